#pragma once

#include <QString>

#include <exception>

class QFileDevice;

// Why a write to the disk did not succeed, in the terms a user can act on:
// the disk is full, the folder cannot be written, the library file is
// damaged, the library is being repaired (or its repair was cut short and
// waits to be finished, or its files changed since it was cut short), the
// library is open elsewhere while a repair needs it alone, the library
// cannot be locked, or something else went wrong. The technical text (SQLite's or
// the file system's message) travels along for the log and for a details
// control; it is never the whole of what a user reads.
//
// A failure is classified from what the file system says now rather than
// from the error text alone: SQLite reports a full temporary or shared-memory
// file as "disk I/O error", and a read-only folder as several different
// codes, so the folder of the file is asked whether it has room and can be
// written.
struct WriteFailure
{
    enum class Reason {
        diskFull,
        notWritable,
        damaged,
        libraryRepairing,
        libraryRepairCutShort,
        libraryRepairFilesChanged,
        libraryInUse,
        libraryNotLockable,
        other
    };

    Reason reason = Reason::other;
    // The file or folder the write was for (may be empty).
    QString path;
    // The technical text, for the log and the details control.
    QString detail;

    bool operator==(const WriteFailure &) const = default;

    // Below this many free bytes a volume counts as full: a disk that fills
    // up still has a few blocks that no file of ours can use.
    static constexpr qint64 kFullBelowBytes = 512 * 1024;

    // Looks at the file system where path is (the nearest folder that
    // exists): full, read-only or not writable by us; otherwise fallback.
    static WriteFailure probe(const QString &path, const QString &detail, Reason fallback = Reason::other);
    // What the system said of a failed write through file. Qt keeps no
    // reason when a write is cut short (a disk that fills up part-way
    // through a write, a flush or a commit): the device then says only
    // "Unknown error", and the reason is the text of errorNumber, the errno
    // that the failing call left (read right after it).
    static QString fileErrorText(const QFileDevice &file, int errorNumber);
    // A failed file write (QFile, QSaveFile, a copy): the same probe.
    static WriteFailure fromFileError(const QString &path, const QString &errorString);
    // Whatever was thrown by a write: an error that knows its own cause
    // (a database error, see writeFailureOf in core/database) should be
    // classified there; this one probes path.
    static WriteFailure fromException(const std::exception &error, const QString &path = {});

    // The nearest folder of path that exists (path itself when it is one).
    static QString existingFolderOf(const QString &path);
};
