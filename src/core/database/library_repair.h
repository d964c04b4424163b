#pragma once

#include "core/database/library_recovery.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class DatabaseError;
class SqliteConnection;

// What the program does with a library file that is damaged: find the
// damage before anything is written on it, keep the damaged file, and make
// a library again from what can still be read (LibrarySalvage).
//
// Nothing here writes the damaged file: it is read page by page, then
// moved aside with its -wal and -shm files under a name that says when
// ("quorvel.sqlite.damaged-20260314-091502"), never deleted. The books'
// files beside it are never touched.
//
// A repair holds the library alone (LibraryLock, exclusive) from before it
// reads the damaged file until the new one is in place: no window or
// command can write into the file being kept aside, and none opens the
// library half-way through.
//
// Its file steps, and what a start finds when the program died after each
// (finishInterrupted):
//
//   build "<library>.recovering" whole, synced  ── died: the file is removed,
//                                                  the damaged library is
//                                                  where it was
//   write the journal "<library>.repair"        ── the commit point: from
//     (what is done, the kept name, the counts,    here the repair is
//     and what the damaged file, its -wal and      finished at the next start,
//     the new file hold: size, change counter,     if its files still hold
//     digest)                                      what it recorded
//   move -wal, -shm, then the file aside        ── died: the rest is moved
//   rename the new file to the library's name   ── died: renamed then
//   remove the journal                          ── done
//
// "Start a new library" takes the same steps without the new file. Until a
// journal is finished, opening the library is refused (isRepairPending), so
// that no window or command makes an empty library in its place. A start
// that finds a file other than the journal's under one of its names (a
// backup put back by hand) changes nothing of the user's and says which
// and what differs (libraryRepairFilesChanged); setAside then opens the
// library as it is. Only where the file put back stands over the damaged
// one whose log is still beside it does that log (with its index) go to
// its kept name at once: SQLite would replay it into the file put back.
// A kept name that holds the same bytes as the file under the library's
// name (a folder backup put back after the stop) counts as already moved.
// A file is told by what it holds, never by where it lives or when it was
// touched: a folder copied away and back, a touch or a read-only reader
// change nothing. The files are moved aside all or nothing.
class LibraryRepair
{
public:
    using Recovery = LibraryRecovery;
    // Called after each file step with its name ("built", "journal",
    // "kept quorvel.sqlite-wal", ..., "in place", "done"): lets the tests
    // stop the program between two steps.
    using StepObserver = std::function<void(const QString &step)>;
    // Asked while the new file is built (a leaf page of rows at a time) and
    // once more before the journal is written: true stops the repair there,
    // the damaged library where and as it was and nothing left beside it
    // (a window closed, the program told to end). Once the journal is
    // written the repair is finished whatever it answers: only renames are
    // left, and a library half moved would wait for the next start.
    using StopRequested = std::function<bool()>;

    // How long a repair waits for the windows and commands that have the
    // library open to let it go (a command in a loop holds it briefly).
    static constexpr int kLockWaitMs = 5000;

    // Runs PRAGMA quick_check on the file with a connection of its own (read
    // only; safe on a worker thread). Throws a DatabaseError that counts as
    // damage (isDamage()) naming the file and what the check found; any
    // other failure to read it is thrown as it is. A missing or empty file
    // passes: it is a library not made yet.
    static void check(const QString &path);

    // Makes a new library of what can be read of the damaged file at path
    // and puts it in its place; the damaged one is kept beside it. Throws
    // DatabaseError when the library is in use (libraryInUse) or the new
    // file cannot be written (a full disk, a folder that cannot be
    // written), and one of SQLITE_INTERRUPT when stopRequested stopped it;
    // the damaged file then stays where and as it was and nothing is left
    // beside it. When nothing at all can be read, answers schemaRead false
    // and changes nothing.
    static Recovery recover(const QString &path, const QDateTime &now, const StepObserver &afterStep = {},
                            int lockWaitMs = kLockWaitMs, const StopRequested &stopRequested = {});

    // Moves the damaged file aside so that a new library is made in its
    // place at the next opening; answers where it went. Throws as recover.
    static QString startNew(const QString &path, const QDateTime &now, const StepObserver &afterStep = {},
                            int lockWaitMs = kLockWaitMs);

    // A repair that a start found cut short and has now finished.
    struct Interrupted
    {
        enum class Action { recovered, startedNew };
        Action action = Action::recovered;
        Recovery recovery;
        QString keptPath;
    };
    // Whether a repair of the library at path was cut short and waits to be
    // finished: its journal is there, or a finished new file stands where
    // the library is missing (left by an older version of the program).
    static bool isRepairPending(const QString &path);
    // Why the library at path cannot be opened while a repair is pending:
    // libraryRepairFilesChanged when its files are no longer those the
    // journal recorded (finishing it would refuse too), else
    // libraryRepairCutShort (the next start finishes it). Where the
    // library is free and its file was put back over the damaged one, that
    // one's log is set aside first (see above).
    static DatabaseError pendingRepairError(const QString &path);
    // Whether anything of a repair is left beside the library: a pending
    // one, or a new file whose build was cut short (finishInterrupted
    // removes it).
    static bool hasRepairLeftovers(const QString &path);
    // Finishes a repair that was cut short, as its journal says; none when
    // there is none (a half-made new file is removed; a whole one beside a
    // sound library, whose journal was deleted by hand, is renamed
    // "<path>.recovered-yyyyMMdd-HHmmss"). Where the new file
    // is missing too, the damaged file is put back, so the damaged-library
    // page comes again. Throws DatabaseError when the library is in use or
    // cannot be locked, when its files are not those the journal recorded
    // (libraryRepairFilesChanged; nothing is changed), or when the files
    // cannot be moved.
    static std::optional<Interrupted> finishInterrupted(const QString &path, int lockWaitMs = kLockWaitMs);
    // The way on where finishInterrupted refuses because files were changed
    // by hand: the library opens as it is, and the repair's own files are
    // renamed aside, never removed (the journal as
    // "<path>.repair.set-aside-yyyyMMdd-HHmmss", the new file it made as
    // "<path>.recovered-yyyyMMdd-HHmmss"). Where nothing stands under the
    // library's name, the new file goes there, else the damaged file the
    // repair kept, so that no empty library is made in their place.
    // Answers where each file went. Throws DatabaseError as
    // finishInterrupted when the library is in use or a file cannot be
    // renamed.
    static QStringList setAside(const QString &path, const QDateTime &now, int lockWaitMs = kLockWaitMs);

    // The journal of a repair under way: "<path>.repair".
    static QString journalPathFor(const QString &path);

    // "<path>.damaged-yyyyMMdd-HHmmss", with "-2", "-3", ... when that is
    // taken.
    static QString damagedNameFor(const QString &path, const QDateTime &now);

    // The damaged files kept beside the library at path, newest first.
    static QStringList keptDamagedFiles(const QString &path);
    // The title a book had in the newest damaged file kept beside the
    // library at path that still holds it (read as a repair reads it); none
    // when none does.
    static std::optional<QString> keptBookTitle(const QString &path, const QString &uuid);

    // A value of the settings table as far as the file can still be read
    // (the theme the damaged-library page shows in); none when it cannot.
    static std::optional<QString> readSetting(const QString &path, const QString &key);

    // A read-only connection to a file that may be damaged, through its
    // write-ahead log where it can be read (SqliteConnection::
    // openForReading).
    static std::unique_ptr<SqliteConnection> openDamaged(const QString &path);
};
