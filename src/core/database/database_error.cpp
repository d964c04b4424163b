#include "core/database/database_error.h"

#include "core/utils/write_failure_error.h"

#include <sqlite3.h>

DatabaseError::DatabaseError(const QString &message, int extendedCode, const QString &path)
    : std::runtime_error(message.toStdString())
    , _message(message)
    , _extendedCode(extendedCode)
    , _path(path)
{
}

bool DatabaseError::isDamage() const
{
    return primaryCode() == SQLITE_CORRUPT || primaryCode() == SQLITE_NOTADB
           || _extendedCode == SQLITE_IOERR_CORRUPTFS;
}

WriteFailure DatabaseError::writeFailure() const
{
    using Reason = WriteFailure::Reason;
    if (isDamage())
        return WriteFailure{Reason::damaged, _path, _message};
    switch (primaryCode()) {
    case SQLITE_FULL:
        return WriteFailure{Reason::diskFull, _path, _message};
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        // A connection opened read-only because the disk was full answers
        // SQLITE_READONLY too: the volume says which it is.
        return WriteFailure::probe(_path, _message, Reason::notWritable);
    case SQLITE_IOERR:
        return WriteFailure::probe(_path, _message, Reason::other);
    default:
        return WriteFailure{Reason::other, _path, _message};
    }
}

WriteFailure DatabaseError::writeFailureOf(const std::exception &error, const QString &fallbackPath)
{
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error)) {
        WriteFailure failure = database->writeFailure();
        if (failure.path.isEmpty() && !fallbackPath.isEmpty() && failure.reason == WriteFailure::Reason::other)
            return WriteFailure::probe(fallbackPath, failure.detail);
        if (failure.path.isEmpty())
            failure.path = fallbackPath;
        return failure;
    }
    // A file write that knows where it failed.
    if (const auto *file = dynamic_cast<const WriteFailureError *>(&error))
        return file->failure();
    return WriteFailure::fromException(error, fallbackPath);
}

bool DatabaseError::isWriteFailure(const std::exception &error)
{
    return dynamic_cast<const DatabaseError *>(&error) || dynamic_cast<const WriteFailureError *>(&error);
}
