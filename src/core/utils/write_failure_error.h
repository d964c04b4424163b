#pragma once

#include "core/utils/write_failure.h"

#include <stdexcept>

// Raised by a step that writes a file (a download, an unpacked archive, an
// imported book, a file moved into place) when the write did not succeed,
// with what the volume says of it (full, not writable), so that what catches
// it can tell a full or locked disk from a failure of the network or a book
// that cannot be read, which carry no WriteFailure, and say it in plain words.
class WriteFailureError : public std::runtime_error
{
public:
    explicit WriteFailureError(WriteFailure failure);

    const WriteFailure &failure() const { return _failure; }

    // The failure of a file write at path, classified from its volume
    // (WriteFailure::fromFileError).
    static WriteFailureError atPath(const QString &path, const QString &detail);

private:
    WriteFailure _failure;
};
