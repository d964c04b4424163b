#pragma once

#include "core/database/library_lock.h"
#include "core/database/sqlite_connection.h"
#include "core/utils/write_failure.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A lazily opened connection: nothing touches the disk until the first
// statement asks for the connection. Every opening runs the setup pragmas
// (write-ahead log, 5000 ms busy timeout) so several windows can share the
// file.
//
// Reading never needs a write: when an existing file cannot be opened for
// writing because nothing can be written beside it (a full disk, a
// read-only folder) or it can only be read itself (another user's file,
// which SQLite opens read-only when asked to write it), it is opened
// read-only instead and readOnlyReason()
// says why. Writes then fail at once with that reason (see AppDatabase);
// reopenWritable() tries the normal opening again, so that a write
// succeeds once space has been freed. A read-only connection reads the
// write-ahead log as SQLite does (SqliteConnection::openForReading); only
// where the log cannot be read at all is it a snapshot of the file, and
// hidesLatestChanges() says so.
//
// While the connection is open it holds the library's lock shared
// (LibraryLock), so that a repair never runs under it. Where the lock
// cannot be taken at all, the file is opened read-only the same way
// (libraryNotLockable): a write a repair cannot see could be lost. The opening is
// refused while a repair holds the lock (DatabaseError::libraryRepairing)
// and while a repair that was cut short waits to be finished
// (libraryRepairCutShort, or libraryRepairFilesChanged where its files
// were changed since): opening would make an empty library where the
// repaired one is about to go. A window sets its connection aside for a
// repair another window of the process runs (suspendForRepair); until
// resumeAfterRepair, every statement is refused the same way.
class QueryExecutor
{
public:
    using PathResolver = std::function<QString()>;

    explicit QueryExecutor(PathResolver resolvePath);
    // An executor over a fixed file (tools, tests).
    static std::shared_ptr<QueryExecutor> forFile(const QString &path);

    bool isOpen() const { return bool(_connection); }
    // Opens on first use; throws DatabaseError when the file cannot be opened.
    SqliteConnection &connection();
    // The file path, resolving it if needed (does not open).
    QString path();

    // Forwarded to the connection, now or when it opens.
    void setStatementHook(std::function<void(const QString &sql)> hook);

    // Why the open connection is a read-only snapshot; none when it is a
    // normal one (or nothing is open).
    std::optional<WriteFailure> readOnlyReason() const { return _readOnlyReason; }
    bool isReadOnly() const { return _readOnlyReason.has_value(); }
    // Whether the read-only connection leaves out the changes still in the
    // file's write-ahead log (it could not be read): the latest changes
    // may be missing from what it reads.
    bool hidesLatestChanges() const { return _connection && _connection->leavesOutLog(); }
    // On a read-only snapshot: tries the normal opening again and, when it
    // works, uses it from now on. Answers whether the connection can be
    // written. Only call it outside a transaction.
    bool reopenWritable();
    // The error a write on the read-only snapshot is refused with: SQLITE_FULL
    // for a full disk, SQLITE_READONLY otherwise, with the original text.
    [[noreturn]] void throwReadOnly() const;

    // Closes the connection and lets go of the lock for a repair; until
    // resumeAfterRepair() every use is refused with libraryRepairing. Only
    // call it outside a transaction.
    void suspendForRepair();
    // The next use opens the (repaired) file again.
    void resumeAfterRepair();
    bool isSuspendedForRepair() const { return _suspended; }

private:
    std::unique_ptr<SqliteConnection> _openWritable(const QString &file);
    void _openReadOnly(const QString &file, const WriteFailure &reason);

    PathResolver _resolvePath;
    QString _path;
    // Held shared while _connection is open: declared before it, so that it
    // is let go only after the connection closed.
    LibraryLock _lock;
    std::unique_ptr<SqliteConnection> _connection;
    bool _suspended = false;
    std::function<void(const QString &)> _hook;
    std::optional<WriteFailure> _readOnlyReason;
};
