// AppDatabase: one window's connection to the shared "quorvel.sqlite".
//
// Invariants
//  1. Nothing touches the disk before the first operation. The first
//     operation (any read, write, transaction or connection()) runs
//     _ensureOpen(); until it succeeds the object stays Closed and the next
//     operation tries again.
//  2. After _ensureOpen() the file is at schema version 32 (PRAGMA
//     user_version), holds all 19 tables and the read indexes, and the
//     embedding clean-up has run once for this object. A file newer than 32 is refused, never touched.
//  3. Every value reaches SQLite as a bound variable. SQL text is built only
//     from descriptor names and code constants.
//  4. Validation runs before any SQL: an insert or update that breaks a
//     column rule throws InvalidDataError and writes nothing.
//  5. Transactions nest by depth on this object's connection. Only the
//     outermost level talks to SQLite (BEGIN IMMEDIATE / COMMIT / ROLLBACK);
//     a failure at any depth makes the whole transaction roll back.
//  6. tablesUpdated() is emitted only for committed writes made through this
//     object: at once outside a transaction, once after COMMIT inside one,
//     never after ROLLBACK. Writes of other windows (other AppDatabase
//     objects on the same file) are visible to reads but not announced.
//  7. The connection belongs to the window's thread. Operations are short
//     and synchronous; nothing suspends inside a transaction, because other
//     windows on the same thread hold connections of their own and would
//     wait on our write lock.
//
// Life cycle (function performing each transition in brackets)
//
//   Closed ──first operation──▶ Opening [_ensureOpen]
//     Opening: open file, lock wait (gives up after 5 s without a commit),
//              PRAGMA journal_mode=WAL
//              [QueryExecutor::connection]
//       user_version 0   ──▶ create 19 tables, set 32   [_onCreate]
//       user_version <32 ──▶ migration ladder, set 32   [_migrate]
//       user_version 32  ──▶ (nothing)
//       user_version >32 ──▶ error, stays Closed
//       any error        ──▶ error reaches the caller, stays Closed
//     then embedding de-duplication, indexes             [_beforeOpen]
//   Open ◀──────────────────────────┐
//     │ transaction() depth 0→1      │ depth 1→0: COMMIT, emit pending tables
//     ▼ BEGIN IMMEDIATE              │ [_commitTransaction]
//   InTransaction (depth ≥ 1) ───────┤
//     inner exception: mark rollback │ depth 1→0 with failure: ROLLBACK,
//     [_abortTransaction]            │ drop pending tables [_abortTransaction]
//                                    └──────────────────────────────────────

#include "core/database/app_database.h"

#include "core/database/schema_migrator.h"
#include "core/utils/log_categories.h"
#include "platform/platform_folders.h"

#include <QDir>
#include <QStringList>

namespace {

const QString kDatabaseFileName = QStringLiteral("quorvel.sqlite");

// Kept verbatim: rows repeating the logical identity of an embedding are
// removed, the oldest (smallest rowid) survives.
const QString kDedupAnnotationEmbeddings = QStringLiteral(
    "DELETE FROM annotation_embeddings WHERE rowid NOT IN (\n"
    "  SELECT MIN(rowid) FROM annotation_embeddings\n"
    "  GROUP BY annotation_id, user_id, part, model_id,\n"
    "           content_hash, chunk_index, chunk_text_hash\n"
    ")");
const QString kDedupChapterEmbeddings = QStringLiteral(
    "DELETE FROM chapter_embeddings WHERE rowid NOT IN (\n"
    "  SELECT MIN(rowid) FROM chapter_embeddings\n"
    "  GROUP BY book_uuid, chapter_path, user_id, model_id,\n"
    "           content_hash, chunk_index, chunk_text_hash\n"
    ")");

// Indexes for the library's frequent reads, made on opening when missing, so that a
// file created or upgraded before they existed gets them too. They change no
// table and no row, and older programs simply ignore them.
//  - the annotation collection: per-book pages by newest change, and the
//    count and order of books over the user's live annotations (covering);
//  - the saved look-ups: pages by newest change, with and without a
//    language, and their counts.
struct ReadIndex
{
    const char *name;
    const char *table;
    const char *columns;
};
const ReadIndex kIndexes[] = {
    {"idx_annotations_user_book_updated", "annotations",
     "\"user_id\", \"is_deleted\", \"book_uuid\", \"updated_at\", \"type\", \"color\", \"created_at\""},
    {"idx_dictionary_lookups_user_language_time", "dictionary_lookup_sync_records",
     "\"user_id\", \"is_deleted\", \"source_language\", \"update_time\""},
    {"idx_dictionary_lookups_user_time", "dictionary_lookup_sync_records",
     "\"user_id\", \"is_deleted\", \"update_time\""},
};

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Joins path parts with "/" the way a path joiner does: no doubled separator.
QString joinPath(const QString &base, const QString &part)
{
    if (base.isEmpty())
        return part;
    if (base.endsWith(QLatin1Char('/')))
        return base + part;
    return base + QLatin1Char('/') + part;
}

std::vector<SqlValue> valuesOf(const ColumnSource &source)
{
    std::vector<SqlValue> values;
    values.reserve(source.entries().size());
    for (const auto &entry : source.entries())
        values.push_back(entry.second);
    return values;
}

} // namespace

std::shared_ptr<QueryExecutor> AppDatabase::openConnection()
{
    return std::make_shared<QueryExecutor>(
        [] { return QDir(PlatformFolders::documentsFolder()).filePath(kDatabaseFileName); });
}

AppDatabase::AppDatabase(std::shared_ptr<QueryExecutor> executor, QObject *parent)
    : QObject(parent)
    , _executor(std::move(executor))
{
}

AppDatabase::~AppDatabase() = default;

std::vector<const TableDescriptor *> AppDatabase::allSchemaEntities() const
{
    return {&_books,
            &_bookSyncRecords,
            &_bookLocalRecords,
            &_annotations,
            &_highlightSyncRecords,
            &_annotationEmbeddings,
            &_chapterEmbeddings,
            &_bookMetadataEmbeddings,
            &_dictionaryLookupSyncRecords,
            &_syncDirtyRecords,
            &_syncStateEntries,
            &_settingEntries,
            &_bookOpLogs,
            &_chapterResources,
            &_bookNameExtractions,
            &_mentionedBooks,
            &_agentChatThreads,
            &_aiChatSessionRecords,
            &_readingSessionRecords};
}

// --- opening -------------------------------------------------------------------

SqliteConnection &AppDatabase::connection()
{
    _ensureOpen();
    return _executor->connection();
}

void AppDatabase::_ensureOpen()
{
    if (_opened)
        return;
    SqliteConnection &connection = _executor->connection();
    const int version = connection.userVersion();
    if (version > kSchemaVersion) {
        throw DatabaseError(QStringLiteral("The database %1 has schema version %2, newer than this program's %3")
                                .arg(connection.path())
                                .arg(version)
                                .arg(kSchemaVersion));
    }
    if (_executor->isReadOnly() && version != kSchemaVersion) {
        // A read-only snapshot can be neither created nor upgraded: the
        // reason it could not be opened for writing is the error.
        _executor->throwReadOnly();
    }
    if (version == 0)
        _onCreate(connection);
    else if (version < kSchemaVersion)
        _migrate(connection, version);
    if (!_executor->isReadOnly())
        _beforeOpen(connection);
    _opened = true;
}

void AppDatabase::_ensureWritable()
{
    _ensureOpen();
    if (_transactionDepth > 0 || !_executor->isReadOnly())
        return;
    // Space may have been freed since the snapshot was opened.
    if (_executor->reopenWritable()) {
        qCInfo(lcDatabase) << "Database: writing again after a read-only start";
        return;
    }
    _executor->throwReadOnly();
}

bool AppDatabase::isReadOnly()
{
    _ensureOpen();
    return _executor->isReadOnly();
}

std::optional<WriteFailure> AppDatabase::readOnlyReason() const
{
    return _executor->readOnlyReason();
}

void AppDatabase::suspendForRepair()
{
    _executor->suspendForRepair();
    _opened = false;
}

void AppDatabase::resumeAfterRepair()
{
    _executor->resumeAfterRepair();
}

void AppDatabase::_onCreate(SqliteConnection &connection)
{
    // One transaction: a crash half-way leaves version 0 and the next
    // opening creates everything again (the DDL is IF NOT EXISTS).
    connection.executeScript(QStringLiteral("BEGIN IMMEDIATE;"));
    try {
        // Another window may have created the file meanwhile.
        if (connection.userVersion() != 0) {
            connection.executeScript(QStringLiteral("COMMIT;"));
            return;
        }
        for (const TableDescriptor *table : allSchemaEntities())
            connection.execute(table->createTableSql());
        connection.setUserVersion(kSchemaVersion);
        connection.executeScript(QStringLiteral("COMMIT;"));
    } catch (...) {
        if (connection.inTransaction())
            connection.executeScript(QStringLiteral("ROLLBACK;"));
        throw;
    }
}

void AppDatabase::_migrate(SqliteConnection &connection, int from)
{
    SchemaMigrator migrator(connection, *this);
    migrator.migrate(from, kSchemaVersion);
}

void AppDatabase::_beforeOpen(SqliteConnection &connection)
{
    // Clean-ups and read indexes only: a file that cannot take them now (a
    // full disk) is still opened, and they run at the next opening.
    try {
        _cleanUpAndIndex(connection);
    } catch (const DatabaseError &error) {
        if (error.isDamage())
            throw;
        qCWarning(lcDatabase).noquote() << QStringLiteral("Failed to tidy the database on opening: ") + error.message();
    }
}

void AppDatabase::_cleanUpAndIndex(SqliteConnection &connection)
{
    connection.execute(kDedupAnnotationEmbeddings);
    connection.execute(kDedupChapterEmbeddings);
    // One read when they are all there, so an opening writes nothing.
    QStringList present;
    for (const QueryRow &row : connection.select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'")))
        present << row.readString(QStringLiteral("name"));
    for (const ReadIndex &index : kIndexes) {
        const QString name = QString::fromLatin1(index.name);
        if (present.contains(name))
            continue;
        connection.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                               .arg(quoted(name), quoted(QString::fromLatin1(index.table)),
                                    QString::fromLatin1(index.columns)));
    }
}

// --- reads -----------------------------------------------------------------------

std::vector<QueryRow> AppDatabase::_selectRows(const TableDescriptor &table, const Where &where,
                                               const QString &orderBy, int limit)
{
    _ensureOpen();
    QString sql = QStringLiteral("SELECT ") + table.selectColumnsSql() + QStringLiteral(" FROM ")
                  + quoted(table.actualTableName());
    if (table.isAliased())
        sql += QStringLiteral(" AS ") + quoted(table.aliasedName());
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.sql();
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    if (limit >= 0)
        sql += QStringLiteral(" LIMIT %1").arg(limit);
    return _executor->connection().select(sql, where.args());
}

std::vector<QueryRow> AppDatabase::customSelect(const QString &sql, const std::vector<SqlValue> &args)
{
    _ensureOpen();
    return _executor->connection().select(sql, args);
}

std::unique_ptr<WatchedQuery<std::vector<QueryRow>>>
AppDatabase::watchCustomSelect(const QString &sql, const std::vector<SqlValue> &args, const QSet<QString> &readsFrom)
{
    return std::make_unique<WatchedQuery<std::vector<QueryRow>>>(this, readsFrom,
                                                                 [this, sql, args] { return customSelect(sql, args); });
}

// --- writes ----------------------------------------------------------------------

qint64 AppDatabase::insert(const TableDescriptor &table, const ColumnSource &values, InsertMode mode)
{
    table.validateIntegrity(values, true);
    _ensureWritable();
    QString verb = QStringLiteral("INSERT");
    if (mode == InsertMode::InsertOrReplace)
        verb = QStringLiteral("INSERT OR REPLACE");
    else if (mode == InsertMode::InsertOrIgnore)
        verb = QStringLiteral("INSERT OR IGNORE");
    QString sql;
    if (values.isEmpty()) {
        sql = verb + QStringLiteral(" INTO ") + quoted(table.actualTableName()) + QStringLiteral(" DEFAULT VALUES");
    } else {
        QStringList columns, marks;
        for (const auto &entry : values.entries()) {
            columns << quoted(entry.first);
            marks << QStringLiteral("?");
        }
        sql = verb + QStringLiteral(" INTO ") + quoted(table.actualTableName()) + QStringLiteral(" (")
              + columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", "))
              + QLatin1Char(')');
    }
    SqliteConnection &connection = _executor->connection();
    const int changed = connection.execute(sql, valuesOf(values));
    if (changed == 0)
        return 0;
    _notifyWrite({table.actualTableName()});
    return connection.lastInsertRowId();
}

bool AppDatabase::replace(const TableDescriptor &table, const ColumnSource &values)
{
    table.validateIntegrity(values, true);
    _ensureWritable();
    QStringList assignments, keyTests;
    std::vector<SqlValue> args, keyArgs;
    for (const auto &column : table.columns()) {
        const SqlValue *value = values.value(column.sqlName);
        if (table.primaryKey().contains(column.sqlName)) {
            if (!value)
                throw DatabaseError(QStringLiteral("Cannot replace a row of %1 without its key %2")
                                        .arg(table.actualTableName(), column.sqlName));
            keyTests << quoted(column.sqlName) + QStringLiteral(" = ?");
            keyArgs.push_back(*value);
            continue;
        }
        if (value) {
            assignments << quoted(column.sqlName) + QStringLiteral(" = ?");
            args.push_back(*value);
        } else if (column.hasDefault()) {
            assignments << quoted(column.sqlName) + QStringLiteral(" = ") + column.defaultSql;
        } else {
            assignments << quoted(column.sqlName) + QStringLiteral(" = NULL");
        }
    }
    if (assignments.isEmpty()) {
        // Only key columns: the row "is replaced" by itself when it exists.
        const auto rows = _executor->connection().select(QStringLiteral("SELECT 1 FROM ") + quoted(table.actualTableName())
                                                             + QStringLiteral(" WHERE ") + keyTests.join(QStringLiteral(" AND ")),
                                                         keyArgs);
        return !rows.empty();
    }
    args.insert(args.end(), keyArgs.begin(), keyArgs.end());
    const QString sql = QStringLiteral("UPDATE ") + quoted(table.actualTableName()) + QStringLiteral(" SET ")
                        + assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ")
                        + keyTests.join(QStringLiteral(" AND "));
    const int changed = _executor->connection().execute(sql, args);
    if (changed > 0)
        _notifyWrite({table.actualTableName()});
    return changed > 0;
}

void AppDatabase::upsert(const TableDescriptor &table, const ColumnSource &values)
{
    table.validateIntegrity(values, true);
    _ensureWritable();
    QStringList columns, marks, updates;
    for (const auto &entry : values.entries()) {
        columns << quoted(entry.first);
        marks << QStringLiteral("?");
        if (!table.primaryKey().contains(entry.first))
            updates << quoted(entry.first) + QStringLiteral(" = excluded.") + quoted(entry.first);
    }
    QStringList keys;
    for (const auto &key : table.primaryKey())
        keys << quoted(key);
    QString sql = QStringLiteral("INSERT INTO ") + quoted(table.actualTableName()) + QStringLiteral(" (")
                  + columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", "))
                  + QStringLiteral(") ON CONFLICT (") + keys.join(QStringLiteral(", ")) + QStringLiteral(") DO ");
    sql += updates.isEmpty() ? QStringLiteral("NOTHING") : QStringLiteral("UPDATE SET ") + updates.join(QStringLiteral(", "));
    _executor->connection().execute(sql, valuesOf(values));
    _notifyWrite({table.actualTableName()});
}

int AppDatabase::update(const TableDescriptor &table, const ColumnSource &values, const Where &where)
{
    table.validateIntegrity(values, false);
    if (values.isEmpty())
        return 0;
    _ensureWritable();
    QStringList assignments;
    for (const auto &entry : values.entries())
        assignments << quoted(entry.first) + QStringLiteral(" = ?");
    QString sql = QStringLiteral("UPDATE ") + quoted(table.actualTableName()) + QStringLiteral(" SET ")
                  + assignments.join(QStringLiteral(", "));
    std::vector<SqlValue> args = valuesOf(values);
    if (!where.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where.sql();
        args.insert(args.end(), where.args().begin(), where.args().end());
    }
    const int changed = _executor->connection().execute(sql, args);
    if (changed > 0)
        _notifyWrite({table.actualTableName()});
    return changed;
}

int AppDatabase::deleteWhere(const TableDescriptor &table, const Where &where)
{
    _ensureWritable();
    QString sql = QStringLiteral("DELETE FROM ") + quoted(table.actualTableName());
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.sql();
    const int changed = _executor->connection().execute(sql, where.args());
    if (changed > 0)
        _notifyWrite({table.actualTableName()});
    return changed;
}

int AppDatabase::customStatement(const QString &sql, const std::vector<SqlValue> &args, const QSet<QString> &updates)
{
    _ensureWritable();
    const int changed = _executor->connection().execute(sql, args);
    if (!updates.isEmpty())
        _notifyWrite(updates);
    return changed;
}

// --- transactions --------------------------------------------------------------------

void AppDatabase::_notifyWrite(const QSet<QString> &tables)
{
    if (_transactionDepth > 0) {
        _pendingTables.unite(tables);
        return;
    }
    emit tablesUpdated(tables);
}

void AppDatabase::_beginTransaction()
{
    if (_transactionDepth == 0) {
        _ensureWritable();
        // IMMEDIATE takes the write lock up front (waiting up to the busy
        // timeout), so a transaction never fails later on a lock upgrade
        // held by another window.
        _executor->connection().executeScript(QStringLiteral("BEGIN IMMEDIATE;"));
        _rollbackOnly = false;
        _pendingTables.clear();
    }
    ++_transactionDepth;
}

void AppDatabase::_commitTransaction()
{
    if (_transactionDepth > 1) {
        --_transactionDepth;
        return;
    }
    SqliteConnection &connection = _executor->connection();
    if (_rollbackOnly) {
        _transactionDepth = 0;
        _pendingTables.clear();
        _rollbackOnly = false;
        if (connection.inTransaction())
            connection.executeScript(QStringLiteral("ROLLBACK;"));
        throw DatabaseError(QStringLiteral("Transaction rolled back: a nested action failed"));
    }
    try {
        connection.executeScript(QStringLiteral("COMMIT;"));
    } catch (...) {
        _transactionDepth = 0;
        _pendingTables.clear();
        if (connection.inTransaction())
            connection.executeScript(QStringLiteral("ROLLBACK;"));
        throw;
    }
    _transactionDepth = 0;
    const QSet<QString> written = std::exchange(_pendingTables, {});
    if (!written.isEmpty())
        emit tablesUpdated(written);
}

void AppDatabase::_abortTransaction()
{
    if (_transactionDepth > 1) {
        --_transactionDepth;
        _rollbackOnly = true;
        return;
    }
    _transactionDepth = 0;
    _pendingTables.clear();
    _rollbackOnly = false;
    SqliteConnection &connection = _executor->connection();
    if (connection.inTransaction()) {
        try {
            connection.executeScript(QStringLiteral("ROLLBACK;"));
        } catch (const std::exception &error) {
            qCWarning(lcDatabase) << "Failed to roll back transaction:" << error.what();
        }
    }
}

// --- operations ----------------------------------------------------------------------

std::optional<QString> AppDatabase::rerootPath(const std::optional<QString> &path, const QString &documentsFolder)
{
    if (!path || path->isEmpty())
        return path;
    const QString stored = *path;
    // Already under this folder: leave it, so re-rooting twice (or a
    // documents folder that itself contains "/books/") changes nothing.
    const QString ownBooks = joinPath(documentsFolder, QStringLiteral("books/"));
    if (stored.startsWith(ownBooks))
        return stored;
    const QString forward = QString(stored).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype at = forward.indexOf(QStringLiteral("/books/"));
    if (at < 0)
        return stored;
    const QString tail = stored.mid(at + 7);
    return joinPath(joinPath(documentsFolder, QStringLiteral("books")), tail);
}

void AppDatabase::normalizeBookPaths(const QString &documentsFolder)
{
    transaction([&] {
        for (const Book &book : select(_books)) {
            const auto filePath = rerootPath(book.filePath, documentsFolder).value_or(QString());
            const auto coverPath = rerootPath(book.coverPath, documentsFolder);
            if (filePath == book.filePath && coverPath == book.coverPath)
                continue;
            update(_books, BooksCompanion{.filePath = filePath, .coverPath = coverPath}, Where::eq(QStringLiteral("id"), book.id));
        }
        for (const BookLocalRecord &record : select(_bookLocalRecords)) {
            const auto filePath = rerootPath(record.filePath, documentsFolder);
            const auto coverPath = rerootPath(record.coverPath, documentsFolder);
            const auto cachePath = rerootPath(record.cachePath, documentsFolder);
            if (filePath == record.filePath && coverPath == record.coverPath && cachePath == record.cachePath)
                continue;
            update(_bookLocalRecords,
                   BookLocalRecordsCompanion{.filePath = filePath, .coverPath = coverPath, .cachePath = cachePath},
                   Where::eq(QStringLiteral("book_uuid"), record.bookUuid));
        }
    });
}

void AppDatabase::saveSetting(const QString &key, const std::optional<QString> &value)
{
    upsert(_settingEntries, SettingEntriesCompanion{.key = key, .value = value});
}

std::optional<QString> AppDatabase::getSetting(const QString &key)
{
    const auto entry = selectSingleOrNull(_settingEntries, Where::eq(QStringLiteral("key"), key));
    if (!entry)
        return std::nullopt;
    return entry->value;
}
