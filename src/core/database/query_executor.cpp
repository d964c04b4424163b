#include "core/database/query_executor.h"

#include "core/database/database_error.h"

namespace {

// A lock held this long with no commit belongs to a stuck writer.
constexpr int kBusyStallMs = 5000;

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

SqliteConnection &QueryExecutor::connection()
{
    if (_connection)
        return *_connection;
    const QString file = path();
    if (file.isEmpty())
        throw DatabaseError(QStringLiteral("No database path: the documents folder is unavailable"));
    auto connection = std::make_unique<SqliteConnection>(file);
    // The wait first: switching to WAL reads the file, which another
    // process may be writing.
    connection->setBusyWait(kBusyStallMs);
    connection->executeScript(QStringLiteral("PRAGMA journal_mode=WAL;"));
    connection->setStatementHook(_hook);
    _connection = std::move(connection);
    return *_connection;
}

void QueryExecutor::setStatementHook(std::function<void(const QString &sql)> hook)
{
    _hook = std::move(hook);
    if (_connection)
        _connection->setStatementHook(_hook);
}
