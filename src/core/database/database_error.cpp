/*
 * Builds the errors raised for a library and sorts database errors into the reasons a user is
 * told. The named constructors attach a code, either SQLite's or one of the program's own, and
 * writeFailure() later reads the reason back from it, so a new code needs a change at both ends.
 * Where a code leaves the cause open, the path is probed instead. writeFailureOf() extends this to
 * other exceptions by looking at their dynamic type.
 */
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

// SQLITE_IOERR_CORRUPTFS is compared with the full code because its primary code is SQLITE_IOERR,
// which ordinary I/O errors share.
bool DatabaseError::isDamage() const
{
    return primaryCode() == SQLITE_CORRUPT || primaryCode() == SQLITE_NOTADB
           || _extendedCode == SQLITE_IOERR_CORRUPTFS;
}

DatabaseError DatabaseError::libraryRepairing(const QString &path)
{
    return DatabaseError(QStringLiteral("The library %1 is being repaired").arg(path), kLibraryRepairing, path);
}

DatabaseError DatabaseError::libraryRepairCutShort(const QString &path)
{
    return DatabaseError(QStringLiteral("A repair of the library %1 was cut short and has not been finished").arg(path),
                         kLibraryRepairCutShort, path);
}

DatabaseError DatabaseError::libraryRepairFilesChanged(const QString &path, const QString &changes)
{
    // The changes are appended after arg() has run, so a percent sign in a file name is not taken
    // for a place marker.
    return DatabaseError(QStringLiteral("The repair of the library %1 that was cut short is not finished: ").arg(path)
                             + changes,
                         kLibraryRepairFilesChanged, path);
}

DatabaseError DatabaseError::libraryNotLockable(const QString &path, const QString &why)
{
    // A full disk or a folder that cannot be written is what stops the
    // lock file there, and what the user can act on.
    const WriteFailure::Reason reason = WriteFailure::probe(path, {}, WriteFailure::Reason::libraryNotLockable).reason;
    // With one of SQLite's codes the error goes through the ordinary branches of writeFailure();
    // for SQLITE_READONLY that means the path is probed again when the failure is asked for.
    const int code = reason == WriteFailure::Reason::diskFull      ? SQLITE_FULL
                     : reason == WriteFailure::Reason::notWritable ? SQLITE_READONLY
                                                                   : kLibraryNotLockable;
    // The two-argument arg() fills both places in one pass, so a "%2" within the path stays as it
    // is.
    return DatabaseError(QStringLiteral("The library %1 cannot be locked: %2").arg(path, why), code, path);
}

DatabaseError DatabaseError::libraryInUse(const QString &path)
{
    return DatabaseError(QStringLiteral("The library %1 is open in another window or program").arg(path), kLibraryInUse,
                         path);
}

WriteFailure DatabaseError::writeFailure() const
{
    using Reason = WriteFailure::Reason;
    // The program's own codes must be matched before the primary code: kLibraryRepairCutShort is
    // 14 | (200 << 8), whose low byte 14 is SQLITE_CANTOPEN and would be probed as a file that
    // cannot be written.
    switch (_extendedCode) {
    case kLibraryRepairing:
        return WriteFailure{Reason::libraryRepairing, _path, _message};
    case kLibraryRepairCutShort:
        return WriteFailure{Reason::libraryRepairCutShort, _path, _message};
    case kLibraryRepairFilesChanged:
        return WriteFailure{Reason::libraryRepairFilesChanged, _path, _message};
    case kLibraryInUse:
        return WriteFailure{Reason::libraryInUse, _path, _message};
    case kLibraryNotLockable:
        return WriteFailure{Reason::libraryNotLockable, _path, _message};
    default:
        break;
    }
    // Tested before the switch, where SQLITE_IOERR_CORRUPTFS would end up as a plain I/O error.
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
        // An error with neither a path nor a clear reason gets a second probe, now at the fallback
        // path. A specific reason is kept and only has its empty path filled in below.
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
