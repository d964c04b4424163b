#pragma once

#include "core/utils/write_failure.h"

#include <QString>

#include <exception>
#include <stdexcept>

// A failure reported by SQLite (or by the layer while talking to it). Carries
// SQLite's extended result code so callers can tell, e.g., a busy database
// (SQLITE_BUSY) from a constraint violation (SQLITE_CONSTRAINT_UNIQUE), and
// the database file it happened on, when known.
class DatabaseError : public std::runtime_error
{
public:
    DatabaseError(const QString &message, int extendedCode = 0, const QString &path = {});

    QString message() const { return _message; }
    int extendedCode() const { return _extendedCode; }
    // The primary result code (the low byte of the extended code).
    int primaryCode() const { return _extendedCode & 0xff; }
    QString path() const { return _path; }

    // What a user is told of it: a full disk (SQLITE_FULL, or an I/O error
    // on a volume without room), a file or folder that cannot be written,
    // a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB), or another failure.
    WriteFailure writeFailure() const;
    // The same for anything a write may throw: a DatabaseError or a
    // WriteFailureError classifies itself; any other error probes
    // fallbackPath's volume.
    static WriteFailure writeFailureOf(const std::exception &error, const QString &fallbackPath = {});
    // Whether error is a failed write at all (a database error, or a file
    // write thrown as a WriteFailureError), rather than, say, a book that
    // cannot be read.
    static bool isWriteFailure(const std::exception &error);
    // Whether an error means the file is damaged (the start page's check).
    bool isDamage() const;

    // The library is being repaired: a connection opened meanwhile, or one
    // a window set aside for the repair, is refused with this.
    static DatabaseError libraryRepairing(const QString &path);
    // A repair of the library was cut short (the program was killed between
    // its steps): the library is not opened until the repair is finished.
    static DatabaseError libraryRepairCutShort(const QString &path);
    // The files of a repair that was cut short are not those it left
    // (changes names each file that differs and how): it is not finished.
    static DatabaseError libraryRepairFilesChanged(const QString &path, const QString &changes);
    // A repair needs the library alone and another window or command has it
    // open.
    static DatabaseError libraryInUse(const QString &path);
    // The library's lock cannot be taken (why: LibraryLock::failure()); told
    // as a full disk or a folder that cannot be written where that is why.
    static DatabaseError libraryNotLockable(const QString &path, const QString &why);
    // Our own extended codes for those (SQLite's primary code, with an
    // extension SQLite does not use).
    static constexpr int kLibraryRepairing = 5 | (200 << 8);               // SQLITE_BUSY
    static constexpr int kLibraryInUse = 5 | (201 << 8);                   // SQLITE_BUSY
    static constexpr int kLibraryRepairCutShort = 14 | (200 << 8);         // SQLITE_CANTOPEN
    static constexpr int kLibraryRepairFilesChanged = 14 | (201 << 8);     // SQLITE_CANTOPEN
    static constexpr int kLibraryNotLockable = 8 | (200 << 8);             // SQLITE_READONLY

private:
    QString _message;
    int _extendedCode;
    QString _path;
};
