#include "core/database/query_executor.h"

#include "core/database/database_error.h"
#include "core/database/library_repair.h"
#include "core/utils/log_categories.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace {

// A lock held this long with no commit belongs to a stuck writer.
constexpr int kBusyStallMs = 5000;

// Failures after which the file is still worth reading: nothing could be
// written beside it. A damaged file, a busy one (another process is writing
// it: a snapshot could read it half-written) or one that is not there are
// reported as they are.
bool cannotWriteBeside(const DatabaseError &error)
{
    if (error.isDamage())
        return false;
    const WriteFailure failure = error.writeFailure();
    return failure.reason == WriteFailure::Reason::diskFull || failure.reason == WriteFailure::Reason::notWritable;
}

} // namespace

QueryExecutor::QueryExecutor(PathResolver resolvePath)
    : _resolvePath(std::move(resolvePath))
{
}

std::shared_ptr<QueryExecutor> QueryExecutor::forFile(const QString &path)
{
    return std::make_shared<QueryExecutor>([path] { return path; });
}

QString QueryExecutor::path()
{
    if (_path.isEmpty())
        _path = _resolvePath();
    return _path;
}

std::unique_ptr<SqliteConnection> QueryExecutor::_openWritable(const QString &file)
{
    auto connection = std::make_unique<SqliteConnection>(file);
    // The wait first: switching to WAL reads the file, which another
    // process may be writing.
    connection->setBusyWait(kBusyStallMs);
    connection->executeScript(QStringLiteral("PRAGMA journal_mode=WAL;"));
    // SQLite opens a file it may not write (another user's, whose log and
    // index can be read) read-only without a word: such a connection is
    // one that cannot write, as if the open had failed so.
    if (connection->isReadOnly()) {
        throw DatabaseError(QStringLiteral("Cannot open database %1 for writing: the file can only be read").arg(file),
                            SQLITE_READONLY, file);
    }
    connection->setStatementHook(_hook);
    return connection;
}

SqliteConnection &QueryExecutor::connection()
{
    if (_connection)
        return *_connection;
    const QString file = path();
    if (file.isEmpty())
        throw DatabaseError(QStringLiteral("No database path: the documents folder is unavailable"));
    if (_suspended)
        throw DatabaseError::libraryRepairing(file);
    std::optional<LibraryLock> lock = LibraryLock::take(file, LibraryLock::Mode::shared);
    if (!lock)
        throw DatabaseError::libraryRepairing(file);
    // Checked under the lock: a repair that finishes meanwhile has removed
    // its journal before letting go.
    if (LibraryRepair::isRepairPending(file)) {
        // Let go first: telling what is pending may set a log aside, which
        // needs the library alone.
        lock.reset();
        throw LibraryRepair::pendingRepairError(file);
    }
    _lock = std::move(*lock);
    if (!_lock.isHeld()) {
        // A write no repair can see could go into a file being kept aside:
        // the library is only read. One that cannot be written anyway (a
        // read-only folder) loses nothing by it.
        const DatabaseError refused = DatabaseError::libraryNotLockable(file, _lock.failure());
        const QFileInfo info(file);
        if (!info.isFile() || info.size() == 0)
            throw refused;
        _openReadOnly(file, refused.writeFailure());
        return *_connection;
    }
    try {
        _connection = _openWritable(file);
    } catch (const DatabaseError &error) {
        const QFileInfo info(file);
        if (!cannotWriteBeside(error) || !info.isFile() || info.size() == 0) {
            _lock.release();
            throw;
        }
        _openReadOnly(file, error.writeFailure());
    }
    return *_connection;
}

void QueryExecutor::_openReadOnly(const QString &file, const WriteFailure &reason)
{
    auto reading = SqliteConnection::openForReading(file);
    // Through the log, a reader may meet a writer of another program.
    reading->setBusyWait(kBusyStallMs);
    reading->setStatementHook(_hook);
    _readOnlyReason = reason;
    qCWarning(lcDatabase).noquote() << QStringLiteral("Database: %1 opened read-only%2: ")
                                               .arg(file, reading->leavesOutLog()
                                                              ? QStringLiteral(" without the changes in its log")
                                                              : QString())
                                           + reason.detail;
    _connection = std::move(reading);
}

void QueryExecutor::suspendForRepair()
{
    // The file is about to be read and kept as it is: closing must not copy
    // the log into it.
    if (_connection)
        _connection->keepLogOnClose();
    _connection.reset();
    _lock.release();
    _readOnlyReason.reset();
    _suspended = true;
}

void QueryExecutor::resumeAfterRepair()
{
    _suspended = false;
}

bool QueryExecutor::reopenWritable()
{
    if (!_readOnlyReason)
        return true;
    if (_suspended)
        return false;
    if (_connection && _connection->inTransaction())
        return false;
    if (!_lock.isHeld()) {
        std::optional<LibraryLock> lock = LibraryLock::take(path(), LibraryLock::Mode::shared);
        if (!lock || !lock->isHeld())
            return false;
        _lock = std::move(*lock);
    }
    try {
        auto writable = _openWritable(path());
        _connection = std::move(writable);
        _readOnlyReason.reset();
        qCInfo(lcDatabase).noquote() << QStringLiteral("Database: %1 can be written again").arg(_path);
        return true;
    } catch (const DatabaseError &error) {
        if (cannotWriteBeside(error))
            _readOnlyReason = error.writeFailure();
        return false;
    }
}

void QueryExecutor::throwReadOnly() const
{
    const WriteFailure reason = _readOnlyReason.value_or(WriteFailure{WriteFailure::Reason::notWritable, _path, {}});
    const int code = reason.reason == WriteFailure::Reason::diskFull             ? SQLITE_FULL
                     : reason.reason == WriteFailure::Reason::libraryNotLockable ? DatabaseError::kLibraryNotLockable
                                                                                 : SQLITE_READONLY;
    throw DatabaseError(QStringLiteral("The library is open read-only: ") + reason.detail, code, _path);
}

void QueryExecutor::setStatementHook(std::function<void(const QString &sql)> hook)
{
    _hook = std::move(hook);
    if (_connection)
        _connection->setStatementHook(_hook);
}
