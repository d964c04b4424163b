#pragma once

#include <QString>

#include <stdexcept>

// A sync record or answer that cannot be read: a required key missing, null
// or of the wrong type, a time that does not parse, an answer that is not a
// JSON object. The caller fails the whole answer it came with.
class SyncRecordError : public std::runtime_error
{
public:
    explicit SyncRecordError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};
