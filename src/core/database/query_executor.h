#pragma once

#include "core/database/sqlite_connection.h"

#include <QString>

#include <functional>
#include <memory>

// A lazily opened connection: nothing touches the disk until the first
// statement asks for the connection. Every opening runs the setup pragmas
// (write-ahead log, 5000 ms busy timeout) so several windows can share the
// file.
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

private:
    PathResolver _resolvePath;
    QString _path;
    std::unique_ptr<SqliteConnection> _connection;
    std::function<void(const QString &)> _hook;
};
