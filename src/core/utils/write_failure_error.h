#pragma once

#include "core/utils/write_failure.h"

#include <stdexcept>

// Raised by a step that writes a file (a download, an unpacked archive, a
// file moved into place) when the write did not succeed, so that what
// catches it can tell a full or locked disk from a failure of the network
// or of the data, which carry no WriteFailure.
class WriteFailureError : public std::runtime_error
{
public:
    explicit WriteFailureError(WriteFailure failure);

    const WriteFailure &failure() const { return _failure; }

    // The failure of a file write at path, classified from its volume.
    static WriteFailureError atPath(const QString &path, const QString &detail);

private:
    WriteFailure _failure;
};
