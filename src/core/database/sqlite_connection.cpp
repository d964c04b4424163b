/*
 * Opens an SQLite file in one of several modes and runs SQL on it. A statement with variables goes
 * through the hook, the cache of prepared statements, binding and then stepping, and is reset on
 * the way out so that its next use starts afresh; scripts skip the cache and go straight to
 * sqlite3_exec. Failures surface as DatabaseError, read from the connection before another call
 * can replace them. While another connection holds a lock, a busy handler decides from the clock
 * and the state of the files whether to try again.
 */
#include "core/database/sqlite_connection.h"

#include "core/database/database_error.h"
#include "core/utils/log_categories.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// The cache holds this many statements between calls: preparing a 65th distinct SQL text drops the
// one unused for longest.
constexpr size_t kStatementCacheSize = 64;

// Resets a statement however the step loop ends, so a cached statement never
// keeps a read transaction open.
struct StatementReset
{
    sqlite3_stmt *statement;
    ~StatementReset()
    {
        sqlite3_reset(statement);
        // sqlite3_reset keeps the bound values, so they are cleared too: a cached statement would
        // otherwise hold on to its copy of a large text or blob until its next use.
        sqlite3_clear_bindings(statement);
    }
};

SqlValue columnValue(sqlite3_stmt *statement, int index)
{
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, index);
    case SQLITE_TEXT: {
        // The text is fetched before its size: the first call converts the value to UTF-16, and
        // the byte count then describes that converted form. "abc" gives 6 bytes, hence 3 code
        // units.
        const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(statement, index));
        const int bytes = sqlite3_column_bytes16(statement, index);
        return QString::fromUtf16(text, bytes / 2);
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(statement, index));
        const int bytes = sqlite3_column_bytes(statement, index);
        return QByteArray(data, bytes);
    }
    default:
        return SqlValue{};
    }
}

// Size and modification time of the database and its write-ahead log:
// every commit of another connection changes one of them.
QByteArray filesState(const QString &path)
{
    QByteArray state;
    for (const QString &file : {path, path + QStringLiteral("-wal")}) {
        struct stat info = {};
        // A file that is missing, as the log often is, counts as all zeros, so two looks at a
        // missing file compare equal and its appearance shows as a change.
        if (::stat(QFile::encodeName(file).constData(), &info) != 0)
            info = {};
        for (const qint64 field : {qint64(info.st_size), qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec)})
            state.append(reinterpret_cast<const char *>(&field), sizeof field);
    }
    return state;
}

// Milliseconds on a clock that does not follow changes to the system time, so they serve for
// measuring intervals and not as a date.
qint64 monotonicMs()
{
    return QDeadlineTimer::current().deadline();
}

} // namespace

SqliteConnection::SqliteConnection(const QString &path, OpenMode mode)
    : _path(path)
{
    QByteArray file = path.toUtf8();
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::createReadWrite:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::readWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::readOnly:
    case OpenMode::ownReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case OpenMode::snapshot:
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        // A URI names the file: its "%", "?" and "#" are escaped.
        file = QByteArray("file:") + QUrl::toPercentEncoding(path, "/") + "?immutable=1";
        // Must look at the log now, since the immutable open ignores it. A missing or empty log
        // has size 0 and leaves nothing out.
        _leavesOutLog = QFileInfo(path + QStringLiteral("-wal")).size() > 0;
        break;
    case OpenMode::ownReadOnlyPrivateIndex:
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        // "unix-none" takes no locks: an exclusive locking mode (below)
        // then costs nothing, and only that mode keeps the index in memory.
        file = QByteArray("file:") + QUrl::toPercentEncoding(path, "/") + "?vfs=unix-none";
        break;
    }
    // SQLite usually hands back a handle even when opening fails, and it holds the detailed
    // message; it must still be closed. Without a handle, the message comes from the bare result
    // code, and closing null does nothing.
    const int rc = sqlite3_open_v2(file.constData(), &_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int code = _db ? sqlite3_extended_errcode(_db) : rc;
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw DatabaseError(QStringLiteral("Cannot open database %1: %2").arg(path, message), code, path);
    }
    // From here on, result codes carry their detailed form, for instance which kind of I/O error
    // occurred rather than just SQLITE_IOERR.
    sqlite3_extended_result_codes(_db, 1);
    const auto closeAndThrow = [this](const DatabaseError &error) {
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw error;
    };
    if (mode == OpenMode::createReadWrite || mode == OpenMode::readWrite) {
        try {
            executeScript(QStringLiteral("PRAGMA secure_delete=ON"));
        } catch (const DatabaseError &error) {
            closeAndThrow(error);
        }
    }
    if (mode == OpenMode::ownReadOnlyPrivateIndex) {
        try {
            // Has to be set before the first read of the file: SQLite decides when it first opens
            // the log whether the index goes into shared memory or into the connection's own.
            executeScript(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
        } catch (const DatabaseError &error) {
            closeAndThrow(error);
        }
    }
    // Read-only opens are of files that came from a server (dictionaries,
    // catalogues): SQLite's defensive mode, an untrusted schema (no
    // functions or virtual tables called from it) and triggers and views
    // off, so that a hostile schema runs nothing.
    if (mode == OpenMode::readOnly) {
        // Each call writes the setting now in force into this variable, so both the result code
        // and the value are checked. One refusal is enough to give up the opening.
        int applied = 0;
        const bool hardened = sqlite3_db_config(_db, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) == SQLITE_OK && applied == 1
                              && sqlite3_db_config(_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied) == SQLITE_OK
                              && applied == 0
                              && sqlite3_db_config(_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &applied) == SQLITE_OK
                              && applied == 0
                              && sqlite3_db_config(_db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &applied) == SQLITE_OK
                              && applied == 0;
        if (!hardened) {
            sqlite3_close_v2(_db);
            _db = nullptr;
            throw DatabaseError(QStringLiteral("Cannot open database %1: defensive settings refused").arg(path),
                                SQLITE_ERROR);
        }
        try {
            executeScript(QStringLiteral("PRAGMA trusted_schema=OFF"));
        } catch (...) {
            sqlite3_close_v2(_db);
            _db = nullptr;
            throw;
        }
    }
}

// Tries the ways from the most complete view of the data to the least. A helper returns null when
// a way fails, which moves on to the next, while damage is rethrown at once because another way of
// opening would meet the same bytes.
std::unique_ptr<SqliteConnection> SqliteConnection::openForReading(const QString &path)
{
    // The first read opens the log and its index: an opening alone reads
    // nothing.
    const auto opened = [&path](OpenMode mode) -> std::unique_ptr<SqliteConnection> {
        try {
            auto connection = std::make_unique<SqliteConnection>(path, mode);
            connection->select(QStringLiteral("PRAGMA schema_version"));
            return connection;
        } catch (const DatabaseError &error) {
            if (error.isDamage())
                throw;
            qCInfo(lcDatabase).noquote() << QStringLiteral("Database: %1 not read that way: ").arg(path) + error.message();
        }
        return nullptr;
    };
    if (auto connection = opened(OpenMode::ownReadOnly))
        return connection;
    // Where the index is there but cannot be opened, its owner may be
    // writing the log: no connection without locks reads it then.
    if (!QFileInfo::exists(path + QStringLiteral("-shm"))) {
        if (auto connection = opened(OpenMode::ownReadOnlyPrivateIndex))
            return connection;
    }
    // No trial read here: this is the last way, so a failure to open goes to the caller, and a
    // failure to read shows up at the caller's first statement.
    return std::make_unique<SqliteConnection>(path, OpenMode::snapshot);
}

bool SqliteConnection::isReadOnly() const
{
    // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name, hence
    // the comparison with 1.
    return sqlite3_db_readonly(_db, "main") == 1;
}

SqliteConnection::~SqliteConnection()
{
    // Statements go first: sqlite3_close_v2 keeps a connection alive in the background for as long
    // as one of its statements is not finalized. The list owns them; the hash holds iterators into
    // it.
    for (auto &entry : _cacheOrder)
        sqlite3_finalize(entry.second);
    if (_db)
        sqlite3_close_v2(_db);
}

// Starts from a blank wait state and registers this object's address with SQLite, which the
// deleted copy operations keep from going stale. A stallMs of 0 or less removes the handler, so a
// locked statement fails at once with SQLITE_BUSY.
void SqliteConnection::setBusyWait(int stallMs, int overallMs)
{
    _busy = BusyWait{};
    _busy.stallMs = stallMs;
    _busy.overallMs = overallMs;
    sqlite3_busy_handler(_db, stallMs > 0 ? &SqliteConnection::onBusy : nullptr, this);
}

// SQLite calls this each time it finds the lock taken, with count being the earlier calls for the
// same wait; 1 means try again, 0 means give up. With stallMs 5000 and overallMs 60000, a lock
// held with no commit ends the wait after about 5 s; a commit seen at 4 s extends that to about 9
// s, and the limit is 60 s however many commits follow.
int SqliteConnection::onBusy(void *self, int count)
{
    BusyWait &busy = static_cast<SqliteConnection *>(self)->_busy;
    const QString &path = static_cast<SqliteConnection *>(self)->_path;
    const qint64 now = monotonicMs();
    QByteArray state = filesState(path);
    if (count == 0)
        busy.startMs = now;
    if (count == 0 || state != busy.filesState) {
        busy.sinceMs = now;
        // Restarts the nap lengths: 1, 2, 4 and 8 ms, then 10 ms each until the files change
        // again.
        busy.naps = 0;
        busy.filesState = std::move(state);
    } else if (now - busy.sinceMs >= busy.stallMs) {
        return 0;
    }
    // Measured from the first call of the wait, and checked even when the files have just changed,
    // since a busy neighbour keeps resetting sinceMs.
    if (now - busy.startMs >= busy.overallMs)
        return 0;
    // Short naps, shortest right after a commit: the lock is free only for
    // the moment between two of the other writer's transactions.
    sqlite3_sleep(busy.naps < 4 ? 1 << busy.naps : 10);
    ++busy.naps;
    return 1;
}

// Runs before the statement is prepared, so a hook that throws leaves the database as it was
// before that statement.
void SqliteConnection::runHook(const QString &sql) const
{
    if (_hook)
        _hook(sql);
}

// Reads the last error kept by the connection, so it must be called right after the failing call.
// In the step loops the message is built before StatementReset runs, as that happens only while
// the exception unwinds.
void SqliteConnection::fail(const QString &what, const QString &sql) const
{
    const int code = sqlite3_extended_errcode(_db);
    QString message = what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(_db))
                      + QStringLiteral(" (code %1)").arg(code);
    if (!sql.isEmpty())
        message += QStringLiteral(" while running: ") + sql.simplified().left(300);
    throw DatabaseError(message, code, _path);
}

// Statements run in order up to the first failure. The ones before it stay done unless the caller
// has a transaction open to roll back.
void SqliteConnection::executeScript(const QString &sql)
{
    runHook(sql);
    const QByteArray text = sql.toUtf8();
    char *error = nullptr;
    const int rc = sqlite3_exec(_db, text.constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        // The message belongs to SQLite's allocator and is freed once copied; freeing null is
        // harmless.
        sqlite3_free(error);
        throw DatabaseError(QStringLiteral("SQL failed: %1 (code %2) while running: %3")
                                .arg(message)
                                .arg(sqlite3_extended_errcode(_db))
                                .arg(sql.simplified().left(300)),
                            sqlite3_extended_errcode(_db), _path);
    }
}

// The cache keeps ownership of the statement returned: callers reset it but must not finalize it,
// and must not keep it, as later calls may evict it.
sqlite3_stmt *SqliteConnection::prepare(const QString &sql)
{
    const auto found = _cache.constFind(sql);
    if (found != _cache.constEnd()) {
        // Moves the entry to the front as the most recently used. Splicing leaves list iterators
        // valid, so the one stored in the hash needs no update.
        _cacheOrder.splice(_cacheOrder.begin(), _cacheOrder, found.value());
        return found.value()->second;
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v3(_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &statement, &tail)
        != SQLITE_OK) {
        fail(QStringLiteral("Cannot prepare statement"), sql);
    }
    // Text that is empty or holds just a comment prepares without error but yields no statement.
    if (!statement)
        throw DatabaseError(QStringLiteral("Empty SQL statement: %1").arg(sql));
    // SQLite compiles the first statement and points tail at the rest. "SELECT 1; " passes because
    // the rest is blank, while "SELECT 1; SELECT 2" is refused rather than having its second half
    // silently ignored. The statement is not in the cache yet, so it is finalized here.
    if (tail && QByteArray(tail).trimmed().size() > 0 && QByteArray(tail).trimmed() != ";") {
        sqlite3_finalize(statement);
        throw DatabaseError(QStringLiteral("Only one statement may be run at a time: %1").arg(sql.simplified()));
    }
    _cacheOrder.emplace_front(sql, statement);
    _cache.insert(sql, _cacheOrder.begin());
    if (_cacheOrder.size() > kStatementCacheSize) {
        auto &oldest = _cacheOrder.back();
        // The hash entry goes first, because its key is read from the list node that pop_back
        // destroys. The new statement sits at the front and cannot be the one dropped.
        _cache.remove(oldest.first);
        sqlite3_finalize(oldest.second);
        _cacheOrder.pop_back();
    }
    return statement;
}

void SqliteConnection::bind(sqlite3_stmt *statement, const std::vector<SqlValue> &args, const QString &sql)
{
    // Checked up front because SQLite would quietly treat a variable left unbound as NULL.
    const int expected = sqlite3_bind_parameter_count(statement);
    if (expected != int(args.size())) {
        throw DatabaseError(QStringLiteral("Statement takes %1 variables but %2 were given: %3")
                                .arg(expected)
                                .arg(args.size())
                                .arg(sql.simplified()));
    }
    for (int i = 0; i < int(args.size()); ++i) {
        const SqlValue &value = args[size_t(i)];
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(value)) {
            rc = sqlite3_bind_null(statement, i + 1);
        } else if (const auto *n = std::get_if<qint64>(&value)) {
            rc = sqlite3_bind_int64(statement, i + 1, *n);
        } else if (const auto *d = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(statement, i + 1, *d);
        } else if (const auto *s = std::get_if<QString>(&value)) {
            // The length is in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite take
            // its own copy, so the statement does not depend on the lifetime of args. Variables
            // are numbered from 1, the vector from 0.
            rc = sqlite3_bind_text16(statement, i + 1, s->utf16(), int(s->size() * 2), SQLITE_TRANSIENT);
        } else if (const auto *b = std::get_if<QByteArray>(&value)) {
            rc = sqlite3_bind_blob(statement, i + 1, b->constData(), int(b->size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            fail(QStringLiteral("Cannot bind variable %1").arg(i + 1), sql);
    }
}

int SqliteConnection::execute(const QString &sql, const std::vector<SqlValue> &args)
{
    runHook(sql);
    sqlite3_stmt *statement = prepare(sql);
    // Set up before binding, so a failed bind also leaves the cached statement clean for its next
    // user.
    StatementReset reset{statement};
    bind(statement, args, sql);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("SQL failed"), sql);
    // The counter is set by INSERT, UPDATE and DELETE, so the answer has meaning after those.
    return sqlite3_changes(_db);
}

std::vector<QueryRow> SqliteConnection::select(const QString &sql, const std::vector<SqlValue> &args)
{
    runHook(sql);
    sqlite3_stmt *statement = prepare(sql);
    StatementReset reset{statement};
    bind(statement, args, sql);
    const int count = sqlite3_column_count(statement);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString::fromUtf8(sqlite3_column_name(statement, i));
    // The column names are gathered once and handed to each row, instead of being built again for
    // every one.
    const auto columns = QueryRow::makeColumns(names);
    std::vector<QueryRow> rows;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<SqlValue> values;
        values.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            values.push_back(columnValue(statement, i));
        rows.emplace_back(columns, std::move(values));
    }
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("SQL failed"), sql);
    return rows;
}

// The statement stays active while onRow runs, so onRow must not run the same SQL text on this
// connection: it would get this very statement from the cache and reset it. Nor may it run so many
// other texts that this one is evicted. An exception from onRow ends the read, and the reset still
// happens.
void SqliteConnection::selectEach(const QString &sql, const std::vector<SqlValue> &args,
                                  const std::function<void(const SteppedRow &row)> &onRow)
{
    runHook(sql);
    sqlite3_stmt *statement = prepare(sql);
    StatementReset reset{statement};
    bind(statement, args, sql);
    const SteppedRow row(statement);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        onRow(row);
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("SQL failed"), sql);
}

int SqliteConnection::SteppedRow::size() const
{
    return sqlite3_column_count(_statement);
}

SqlValue SqliteConnection::SteppedRow::value(int index) const
{
    return columnValue(_statement, index);
}

bool SqliteConnection::SteppedRow::isBlob(int index) const
{
    return sqlite3_column_type(_statement, index) == SQLITE_BLOB;
}

QByteArrayView SqliteConnection::SteppedRow::blob(int index) const
{
    // Without this check SQLite would convert a number or text to bytes and return those.
    if (!isBlob(index))
        return {};
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_statement, index));
    return QByteArrayView(data, sqlite3_column_bytes(_statement, index));
}

void SqliteConnection::keepLogOnClose()
{
    // Takes effect when the destructor closes the connection, so it must be called before then.
    sqlite3_db_config(_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

qint64 SqliteConnection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(_db);
}

bool SqliteConnection::inTransaction() const
{
    // Autocommit is off from BEGIN until COMMIT or ROLLBACK. Asking SQLite also covers a
    // transaction it rolled back by itself after an error.
    return sqlite3_get_autocommit(_db) == 0;
}

// The flags are promises the function must keep: the same arguments give the same result, and it
// has no side effects. SQLite may then reuse a result instead of calling again. The function
// exists on this connection alone.
void SqliteConnection::createFunction(const QString &name, int argumentCount, SqlFunction function)
{
    const QByteArray utf8 = name.toUtf8();
    const int rc = sqlite3_create_function_v2(_db, utf8.constData(), argumentCount,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, function,
                                              nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(QStringLiteral("Cannot create function %1").arg(name), QString());
}

// A file whose version was never set answers 0.
int SqliteConnection::userVersion()
{
    const auto rows = select(QStringLiteral("PRAGMA user_version;"));
    return rows.empty() ? 0 : int(rows.front().readInt(QStringLiteral("user_version")));
}

// The number is stored in the database file itself, so when set inside a transaction it is
// committed or rolled back with the rest.
void SqliteConnection::setUserVersion(int version)
{
    // PRAGMA takes no variables; the value is an int from code.
    executeScript(QStringLiteral("PRAGMA user_version = %1;").arg(version));
}
