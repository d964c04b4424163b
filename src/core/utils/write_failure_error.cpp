#include "core/utils/write_failure_error.h"

WriteFailureError::WriteFailureError(WriteFailure failure)
    : std::runtime_error(failure.detail.toStdString())
    , _failure(std::move(failure))
{
}

WriteFailureError WriteFailureError::atPath(const QString &path, const QString &detail)
{
    return WriteFailureError(WriteFailure::fromFileError(path, detail));
}
