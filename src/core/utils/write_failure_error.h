#pragma once

#include "core/utils/write_failure.h"

#include <stdexcept>

// A file write that did not succeed, thrown with what the volume says of it
// (full, not writable), so that the operation the user started can tell it
// from a book that cannot be read and say it in plain words.
class WriteFailureError : public std::runtime_error
{
public:
    explicit WriteFailureError(WriteFailure failure);
    // Probes the volume of path (WriteFailure::fromFileError).
    WriteFailureError(const QString &path, const QString &errorString);

    const WriteFailure &failure() const { return _failure; }

private:
    WriteFailure _failure;
};
