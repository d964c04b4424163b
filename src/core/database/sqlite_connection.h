#pragma once

#include "core/database/query_row.h"
#include "core/database/sql_value.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_stmt;
struct sqlite3_value;

// Our thin wrapper over one SQLite connection: prepare, bind, step, with a
// small cache of prepared statements keyed by SQL text. Every value is bound
// as a parameter; SQL text only ever comes from code. Failures throw
// DatabaseError carrying SQLite's extended result code and message.
class SqliteConnection
{
public:
    // How a file is opened. Only createReadWrite makes a missing file; the
    // other modes fail on it, so that asking about a downloaded database that
    // is not there never leaves an empty one behind. readOnly hardens the
    // connection against a hostile schema (files from a server); snapshot
    // reads our own file where nothing can be written beside it (a full
    // disk, a read-only folder): SQLite's "immutable" open, which takes no
    // lock and needs no shared-memory file, and reads the main file only.
    // ownReadOnly reads our own file without ever writing it (a damaged
    // library): read-only, through its write-ahead log, without the
    // hardening a file from a server gets. ownReadOnlyPrivateIndex does the
    // same where the log's index (the -shm) is not there and cannot be
    // made: it keeps that index in its own memory, which SQLite allows only
    // to a connection that takes no file locks (used only where no other
    // connection has the file open: one in WAL mode always has a -shm).
    //
    // Every connection that can write turns SQLite's secure deletion on,
    // whatever SQLite was built with: a freed page then holds zeros, never
    // rows that were deleted (which a page-by-page repair of a damaged file
    // could otherwise take for live ones).
    enum class OpenMode { createReadWrite, readWrite, readOnly, snapshot, ownReadOnly, ownReadOnlyPrivateIndex };

    // Opens the file (by default creating it when missing). Throws DatabaseError.
    explicit SqliteConnection(const QString &path, OpenMode mode = OpenMode::createReadWrite);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    QString path() const { return _path; }

    // A read-only connection to our own file where it may not be written
    // (no lock can be taken, nothing can be written beside it): through its
    // write-ahead log as SQLite reads it (ownReadOnly, else
    // ownReadOnlyPrivateIndex), and only where neither can read it, an
    // immutable snapshot of the file as last checkpointed. Throws a damage
    // DatabaseError as it is; other failures move on to the next way.
    static std::unique_ptr<SqliteConnection> openForReading(const QString &path);
    // Whether this is an immutable snapshot that leaves out a write-ahead
    // log beside the file: the latest changes may be missing from what it
    // reads.
    bool leavesOutLog() const { return _leavesOutLog; }

    // Runs SQL text that may hold several statements and takes no variables
    // (pragmas, DDL). Result rows are discarded.
    void executeScript(const QString &sql);
    // Runs one statement with positional "?" variables; answers the number of
    // rows it changed.
    int execute(const QString &sql, const std::vector<SqlValue> &args = {});
    // Runs one statement and answers its result rows.
    std::vector<QueryRow> select(const QString &sql, const std::vector<SqlValue> &args = {});

    // The result row a statement stands on, read in place: nothing is copied
    // until asked for, and nothing stays valid after the call it is handed to.
    class SteppedRow
    {
    public:
        explicit SteppedRow(sqlite3_stmt *statement)
            : _statement(statement)
        {
        }
        int size() const;
        // As select() reads it.
        SqlValue value(int index) const;
        bool isBlob(int index) const;
        // A blob column's bytes where SQLite holds them (empty for others).
        QByteArrayView blob(int index) const;

    private:
        sqlite3_stmt *_statement;
    };
    // Runs one statement and hands onRow each result row in turn, so that a
    // large read (embedding blobs) goes straight into its destination instead
    // of through a copy of every row.
    void selectEach(const QString &sql, const std::vector<SqlValue> &args,
                    const std::function<void(const SteppedRow &row)> &onRow);

    // Closing this connection will leave the write-ahead log as it is
    // rather than copy it into the file (as the last connection to close
    // otherwise does): a damaged file must stay as it was until it is kept.
    void keepLogOnClose();

    // Whether SQLite opened the file read-only, asked for writing or not (a
    // file of another user that can only be read is opened so, silently).
    bool isReadOnly() const;

    qint64 lastInsertRowId() const;
    // True while a transaction is open on this connection.
    bool inTransaction() const;

    // Registers a deterministic SQL function written against SQLite's C
    // interface (for work a chain of built-in calls would do too slowly).
    using SqlFunction = void (*)(sqlite3_context *context, int argumentCount, sqlite3_value **arguments);
    void createFunction(const QString &name, int argumentCount, SqlFunction function);

    int userVersion();
    void setUserVersion(int version);

    // How long a statement waits for another connection's lock. The wait
    // lasts while the other connections keep committing (the file changes),
    // and ends with SQLITE_BUSY once the lock has been held for stallMs with
    // no commit: a fixed timeout starves a window whose neighbour writes in
    // a quick loop, since the lock is free only between two transactions.
    // A wait never lasts longer than overallMs, so a neighbour that keeps
    // the lock for minutes does not freeze this window with it.
    void setBusyWait(int stallMs, int overallMs = 60000);

    // Called with the SQL text before every statement runs; may throw to make
    // the statement fail. Lets tests inject a failure in the middle of a
    // multi-statement operation.
    void setStatementHook(std::function<void(const QString &sql)> hook) { _hook = std::move(hook); }

private:
    sqlite3_stmt *prepare(const QString &sql);
    void bind(sqlite3_stmt *statement, const std::vector<SqlValue> &args, const QString &sql);
    [[noreturn]] void fail(const QString &what, const QString &sql) const;
    void runHook(const QString &sql) const;

    static int onBusy(void *self, int count);

    QString _path;
    sqlite3 *_db = nullptr;
    bool _leavesOutLog = false;
    // The current lock wait: since when the files last changed, and how.
    struct BusyWait
    {
        int stallMs = 0;
        int overallMs = 0;
        qint64 startMs = 0;
        qint64 sinceMs = 0;
        // Naps since the files last changed.
        int naps = 0;
        QByteArray filesState;
    };
    BusyWait _busy;
    // Least recently used at the back.
    std::list<std::pair<QString, sqlite3_stmt *>> _cacheOrder;
    QHash<QString, std::list<std::pair<QString, sqlite3_stmt *>>::iterator> _cache;
    std::function<void(const QString &)> _hook;
};
