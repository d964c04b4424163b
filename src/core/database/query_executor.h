#pragma once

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
// read-only folder), it is opened as a read-only snapshot instead and
// readOnlyReason() says why. Writes then fail at once with that reason
// (see AppDatabase); reopenWritable() tries the normal opening again, so
// that a write succeeds once space has been freed.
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
    // On a read-only snapshot: tries the normal opening again and, when it
    // works, uses it from now on. Answers whether the connection can be
    // written. Only call it outside a transaction.
    bool reopenWritable();
    // The error a write on the read-only snapshot is refused with: SQLITE_FULL
    // for a full disk, SQLITE_READONLY otherwise, with the original text.
    [[noreturn]] void throwReadOnly() const;

private:
    std::unique_ptr<SqliteConnection> _openWritable(const QString &file);

    PathResolver _resolvePath;
    QString _path;
    std::unique_ptr<SqliteConnection> _connection;
    std::function<void(const QString &)> _hook;
    std::optional<WriteFailure> _readOnlyReason;
};
