/*
 * Turns a WriteFailure into an exception whose what() is the detail, copied before the failure is
 * moved.
 */
#include "core/utils/write_failure_error.h"

WriteFailureError::WriteFailureError(WriteFailure failure)
    : std::runtime_error(failure.detail.toStdString())
    , _failure(std::move(failure))
{
}

WriteFailureError::WriteFailureError(const QString &path, const QString &errorString)
    : WriteFailureError(WriteFailure::fromFileError(path, errorString))
{
}
