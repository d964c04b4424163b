#pragma once

#include "core/database/column_source.h"
#include "core/database/database_error.h"
#include "core/database/invalid_data_error.h"
#include "core/database/query_executor.h"
#include "core/database/tables/all_tables.h"
#include "core/database/watched_query.h"
#include "core/database/where.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// Anything with toColumns(): value holders and row values.
template <class S>
concept ColumnSourceLike = requires(const S &s) {
    { s.toColumns() } -> std::same_as<ColumnSource>;
};

// The one database object of a window: its own connection to
// "quorvel.sqlite", the 19 table descriptors and the query styles every
// operation is built from. Operations are synchronous on the window's thread;
// failures throw DatabaseError or InvalidDataError. See app_database.cpp for
// the invariants and the life cycle.
class AppDatabase : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 32;

    enum class InsertMode { Insert, InsertOrReplace, InsertOrIgnore };

    // A lazily opened executor over "quorvel.sqlite" in the documents folder.
    static std::shared_ptr<QueryExecutor> openConnection();

    explicit AppDatabase(std::shared_ptr<QueryExecutor> executor, QObject *parent = nullptr);
    ~AppDatabase() override;

    int schemaVersion() const { return kSchemaVersion; }
    // The 19 tables in declared order (the order a new file creates them).
    std::vector<const TableDescriptor *> allSchemaEntities() const;

    // Table descriptors.
    const $BooksTable &books() const { return _books; }
    const $BookSyncRecordsTable &bookSyncRecords() const { return _bookSyncRecords; }
    const $BookLocalRecordsTable &bookLocalRecords() const { return _bookLocalRecords; }
    const $AnnotationsTable &annotations() const { return _annotations; }
    const $HighlightSyncRecordsTable &highlightSyncRecords() const { return _highlightSyncRecords; }
    const $AnnotationEmbeddingsTable &annotationEmbeddings() const { return _annotationEmbeddings; }
    const $ChapterEmbeddingsTable &chapterEmbeddings() const { return _chapterEmbeddings; }
    const $BookMetadataEmbeddingsTable &bookMetadataEmbeddings() const { return _bookMetadataEmbeddings; }
    const $DictionaryLookupSyncRecordsTable &dictionaryLookupSyncRecords() const { return _dictionaryLookupSyncRecords; }
    const $SyncDirtyRecordsTable &syncDirtyRecords() const { return _syncDirtyRecords; }
    const $SyncStateEntriesTable &syncStateEntries() const { return _syncStateEntries; }
    const $SettingEntriesTable &settingEntries() const { return _settingEntries; }
    const $BookOpLogsTable &bookOpLogs() const { return _bookOpLogs; }
    const $ChapterResourcesTable &chapterResources() const { return _chapterResources; }
    const $BookNameExtractionsTable &bookNameExtractions() const { return _bookNameExtractions; }
    const $MentionedBooksTable &mentionedBooks() const { return _mentionedBooks; }
    const $AgentChatThreadsTable &agentChatThreads() const { return _agentChatThreads; }
    const $AiChatSessionRecordsTable &aiChatSessionRecords() const { return _aiChatSessionRecords; }
    const $ReadingSessionRecordsTable &readingSessionRecords() const { return _readingSessionRecords; }

    // --- one-shot reads ----------------------------------------------------
    // orderBy is SQL text from code ("created_at DESC"); limit < 0 = none.
    template <class Row>
    std::vector<Row> select(const TypedTable<Row> &table, const Where &where = {}, const QString &orderBy = {},
                            int limit = -1)
    {
        const auto rows = _selectRows(table, where, orderBy, limit);
        std::vector<Row> result;
        result.reserve(rows.size());
        for (const auto &row : rows)
            result.push_back(Row::fromValues(row.values())); // our select lists the columns in declared order
        return result;
    }
    // Exactly one row must match; throws DatabaseError otherwise.
    template <class Row>
    Row selectSingle(const TypedTable<Row> &table, const Where &where)
    {
        auto row = selectSingleOrNull(table, where);
        if (!row)
            throw DatabaseError(QStringLiteral("Expected exactly one row in %1, found none").arg(table.actualTableName()));
        return *row;
    }
    // At most one row may match; throws DatabaseError when several do.
    template <class Row>
    std::optional<Row> selectSingleOrNull(const TypedTable<Row> &table, const Where &where)
    {
        const auto rows = _selectRows(table, where, QString(), 2);
        if (rows.size() > 1)
            throw DatabaseError(QStringLiteral("Expected at most one row in %1, found several").arg(table.actualTableName()));
        if (rows.empty())
            return std::nullopt;
        return Row::fromValues(rows.front().values());
    }
    // SQL text with "?" variables.
    std::vector<QueryRow> customSelect(const QString &sql, const std::vector<SqlValue> &args = {});

    // --- watched reads -----------------------------------------------------
    // The result is read at once (errors throw here) and again after every
    // write through this object to a table the read uses.
    template <class Row>
    std::unique_ptr<WatchedQuery<std::vector<Row>>> watch(const TypedTable<Row> &table, const Where &where = {},
                                                          const QString &orderBy = {}, int limit = -1)
    {
        const TypedTable<Row> copy = table;
        return std::make_unique<WatchedQuery<std::vector<Row>>>(
            this, QSet<QString>{table.actualTableName()},
            [this, copy, where, orderBy, limit] { return select(copy, where, orderBy, limit); });
    }
    template <class Row>
    std::unique_ptr<WatchedQuery<std::optional<Row>>> watchSingleOrNull(const TypedTable<Row> &table, const Where &where)
    {
        const TypedTable<Row> copy = table;
        return std::make_unique<WatchedQuery<std::optional<Row>>>(
            this, QSet<QString>{table.actualTableName()},
            [this, copy, where] { return selectSingleOrNull(copy, where); });
    }
    // readsFrom: the tables whose writes make the select run again.
    std::unique_ptr<WatchedQuery<std::vector<QueryRow>>> watchCustomSelect(const QString &sql,
                                                                          const std::vector<SqlValue> &args,
                                                                          const QSet<QString> &readsFrom);

    // --- writes ------------------------------------------------------------
    // Validates (as an insert), then inserts. Answers the new row's rowid, or
    // 0 when InsertOrIgnore skipped the row. A key conflict of a plain insert
    // throws DatabaseError (SQLITE_CONSTRAINT_...).
    qint64 insert(const TableDescriptor &table, const ColumnSource &values, InsertMode mode = InsertMode::Insert);
    // Writes every column into the stored row with the same primary key;
    // absent columns get their default (or NULL). Answers whether such a row
    // existed; never inserts.
    bool replace(const TableDescriptor &table, const ColumnSource &values);
    // Inserts, or on a primary-key conflict updates only the columns carried.
    void upsert(const TableDescriptor &table, const ColumnSource &values);
    // Writes the present columns into every matching row; answers the count.
    int update(const TableDescriptor &table, const ColumnSource &values, const Where &where);
    // Removes every matching row; answers the count.
    int deleteWhere(const TableDescriptor &table, const Where &where);
    // SQL text with "?" variables; updates names the tables it writes so that
    // watched reads see the change. Answers the number of changed rows.
    int customStatement(const QString &sql, const std::vector<SqlValue> &args = {}, const QSet<QString> &updates = {});

    template <ColumnSourceLike S>
    qint64 insert(const TableDescriptor &table, const S &values, InsertMode mode = InsertMode::Insert)
    {
        return insert(table, values.toColumns(), mode);
    }
    template <ColumnSourceLike S>
    bool replace(const TableDescriptor &table, const S &values)
    {
        return replace(table, values.toColumns());
    }
    template <ColumnSourceLike S>
    void upsert(const TableDescriptor &table, const S &values)
    {
        upsert(table, values.toColumns());
    }
    template <ColumnSourceLike S>
    int update(const TableDescriptor &table, const S &values, const Where &where)
    {
        return update(table, values.toColumns(), where);
    }

    // --- transactions ------------------------------------------------------
    // Runs action (synchronous; never suspend inside it) in one transaction.
    // Nested calls join the outer transaction. An exception rolls the
    // outermost transaction back and propagates; an inner failure that the
    // caller swallowed still rolls everything back. Watched reads hear of
    // the writes once, after commit.
    template <class F>
    auto transaction(F &&action) -> std::invoke_result_t<F &>
    {
        using Result = std::invoke_result_t<F &>;
        _beginTransaction();
        if constexpr (std::is_void_v<Result>) {
            try {
                action();
            } catch (...) {
                _abortTransaction();
                throw;
            }
            _commitTransaction();
        } else {
            std::optional<Result> result;
            try {
                result.emplace(action());
            } catch (...) {
                _abortTransaction();
                throw;
            }
            _commitTransaction();
            return std::move(*result);
        }
    }
    bool inTransaction() const { return _transactionDepth > 0; }

    // --- operations ----------------------------------------------------------
    // Re-roots stored book, cover and cache paths under documentsFolder.
    void normalizeBookPaths(const QString &documentsFolder);
    // Machine-wide settings in setting_entries.
    void saveSetting(const QString &key, const std::optional<QString> &value);
    std::optional<QString> getSetting(const QString &key);

    // Re-rooting of one stored path (exposed for tests and callers that
    // compute paths the same way).
    static std::optional<QString> rerootPath(const std::optional<QString> &path, const QString &documentsFolder);

    // The open connection (opening, creating or migrating on first use).
    SqliteConnection &connection();
    QueryExecutor &executor() { return *_executor; }

signals:
    // Tables written through this object, after commit.
    void tablesUpdated(const QSet<QString> &tables);

private:
    void _ensureOpen();
    void _onCreate(SqliteConnection &connection);
    void _migrate(SqliteConnection &connection, int from);
    void _beforeOpen(SqliteConnection &connection);
    std::vector<QueryRow> _selectRows(const TableDescriptor &table, const Where &where, const QString &orderBy,
                                      int limit);
    void _notifyWrite(const QSet<QString> &tables);
    void _beginTransaction();
    void _commitTransaction();
    void _abortTransaction();

    std::shared_ptr<QueryExecutor> _executor;
    bool _opened = false;
    int _transactionDepth = 0;
    bool _rollbackOnly = false;
    QSet<QString> _pendingTables;

    $BooksTable _books;
    $BookSyncRecordsTable _bookSyncRecords;
    $BookLocalRecordsTable _bookLocalRecords;
    $AnnotationsTable _annotations;
    $HighlightSyncRecordsTable _highlightSyncRecords;
    $AnnotationEmbeddingsTable _annotationEmbeddings;
    $ChapterEmbeddingsTable _chapterEmbeddings;
    $BookMetadataEmbeddingsTable _bookMetadataEmbeddings;
    $DictionaryLookupSyncRecordsTable _dictionaryLookupSyncRecords;
    $SyncDirtyRecordsTable _syncDirtyRecords;
    $SyncStateEntriesTable _syncStateEntries;
    $SettingEntriesTable _settingEntries;
    $BookOpLogsTable _bookOpLogs;
    $ChapterResourcesTable _chapterResources;
    $BookNameExtractionsTable _bookNameExtractions;
    $MentionedBooksTable _mentionedBooks;
    $AgentChatThreadsTable _agentChatThreads;
    $AiChatSessionRecordsTable _aiChatSessionRecords;
    $ReadingSessionRecordsTable _readingSessionRecords;
};
