#pragma once

#include "core/database/chapter_embedding_counts.h"
#include "core/database/column_source.h"
#include "core/database/database_error.h"
#include "core/database/invalid_data_error.h"
#include "core/database/query_executor.h"
#include "core/database/reading_day_stat_row.h"
#include "core/database/tables/all_tables.h"
#include "core/database/watched_query.h"
#include "core/database/where.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

class EmbeddingBlobBatch;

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

    // --- book operations (app_database_books.cpp) -------------------------------
    // Every write of the combined row is mirrored into book_sync_records and
    // book_local_records in the same transaction; cloud-tracked books also get
    // one op log per changed field and a "book_sync" dirty mark.
    qint64 addBook(const BooksCompanion &book);
    // False (and nothing written) when no row has book.id. Writes every
    // column: only for a row read just before, never for a held copy.
    bool updateBook(const Book &book);
    // Writes only the columns present in fields into the books row of uuid
    // and userId, and mirrors exactly those into the split rows; a
    // cloud-tracked book gets one op log per changed synchronised field among
    // them and a dirty mark. One transaction. False (nothing written) when
    // the row does not exist; the key columns cannot be written this way.
    bool updateBookFields(const QString &uuid, const QString &userId, const BooksCompanion &fields);
    std::vector<Book> getAllBooks(const QString &userId);
    std::unique_ptr<WatchedQuery<std::vector<Book>>> watchAllBooks(const QString &userId);
    std::optional<Book> getBookByUuid(const QString &uuid, const QString &userId);
    std::unique_ptr<WatchedQuery<std::optional<Book>>> watchBook(const QString &uuid, const QString &userId);
    std::vector<Book> getBooksByUuids(const QStringList &uuids, const QString &userId);
    // The newest ready match (highest id without an import status) when
    // several books share the digest.
    std::optional<Book> findBookBySourceMd5(const QString &md5, const QString &userId);
    std::vector<Book> getBooksByImportStatus(const QString &importStatus);
    int deleteBook(qint64 id);
    void upsertBookSyncRecord(const BookSyncRecord &record, bool markDirty);
    void markBookSynced(const QStringList &uuids, const QString &userId);
    void softDeleteBookSyncRecord(const QString &uuid, const QString &userId);
    void deleteBookSyncRecordAndLocalRecord(const QString &uuid, const QString &userId);
    void updateBookLocalState(const QString &bookUuid, const QString &userId,
                              const std::optional<QString> &filePath = std::nullopt,
                              const std::optional<QString> &cachePath = std::nullopt,
                              std::optional<bool> isFileAvailable = std::nullopt);
    void clearBookCloudFileState(const QString &bookUuid, const QString &userId);

    // --- sync bookkeeping operations (app_database_sync.cpp) --------------------
    void markDirtySyncUuid(const QString &syncType, const QString &uuid, const QString &userId);
    QStringList getDirtySyncUuids(const QString &syncType, const QString &userId);
    void clearDirtySyncUuids(const QString &syncType, const QString &userId, const QStringList &uuids);
    std::vector<BookSyncRecord> getDirtyBookSyncRecords(const QString &userId);
    std::vector<HighlightSyncRecord> getDirtyHighlightSyncRecords(const QString &userId);
    std::vector<DictionaryLookupSyncRecord> getDirtyDictionaryLookupSyncRecords(const QString &userId);
    std::vector<MentionedBook> getDirtyMentionedBookSyncRecords(const QString &userId);
    std::unique_ptr<WatchedQuery<qint64>> watchDirtySyncRecordCount(const QString &userId);
    std::unique_ptr<WatchedQuery<qint64>> watchDirtyMentionedBookCount(const QString &userId);
    std::unique_ptr<WatchedQuery<qint64>> watchBookOpLogCount(const QString &userId);
    std::vector<BookOpLog> getUnsyncedBookOpLogs(const QString &userId);
    void deleteBookOpLogs(const QStringList &ids);
    void saveLastPullTime(const QString &syncType, const QString &userId, const QDateTime &time);
    std::optional<QDateTime> getLastPullTime(const QString &syncType, const QString &userId);
    // The server wins, except for book fields with pending op logs. Book
    // files of pulled deletions are removed after the commit, and only inside
    // the documents folder's "books" folder.
    void applyPulledBookSyncRecords(const std::vector<BookSyncRecord> &records);
    void applyPulledHighlightSyncRecords(const std::vector<HighlightSyncRecord> &records);
    void applyPulledDictionaryLookupSyncRecords(const std::vector<DictionaryLookupSyncRecord> &records);
    void applyPulledMentionedBookSyncRecords(const std::vector<MentionedBook> &records);
    // Removes accepted deletions (rows flagged deleted only); dirty marks stay.
    void cleanupPushedDeletedSyncRecords(const QString &syncType, const QString &userId, const QStringList &uuids);

private:
    void _upsertSplitBookFromLegacy(const Book &book);
    // onlyFields: op-log field names to consider (all when null).
    void _generateBookOpLogs(const BookSyncRecord &old, const Book &book, const QDateTime &now,
                             const QSet<QString> *onlyFields = nullptr);
    void _markDirty(const QString &syncType, const QString &uuid, const QString &userId, const QDateTime &now);

public:

    // Re-rooting of one stored path (exposed for tests and callers that
    // compute paths the same way).
    static std::optional<QString> rerootPath(const std::optional<QString> &path, const QString &documentsFolder);

    // The open connection (opening, creating or migrating on first use).
    SqliteConnection &connection();
    QueryExecutor &executor() { return *_executor; }
    // Whether the file could only be opened read-only (opens it);
    // readOnlyReason() says why: a full disk, a folder that cannot be
    // written, a lock that cannot be taken. Reading goes on; every write
    // fails with that reason until a write finds that the file can be
    // written again.
    bool isReadOnly();
    std::optional<WriteFailure> readOnlyReason() const;
    // Whether the read-only connection could not read the write-ahead log:
    // the latest changes are then not shown (QueryExecutor).
    bool hidesLatestChanges() const { return _executor->hidesLatestChanges(); }

    // Another window repairs the library: the connection is closed and every
    // operation refused (DatabaseError::libraryRepairing) until
    // resumeAfterRepair(), whose next operation opens the repaired file as a
    // first opening would.
    void suspendForRepair();
    void resumeAfterRepair();

    // --- annotation, highlight and look-up operations -------------------------
    // Colour lists hold the stored colour texts; an empty list means every
    // colour. Start and end dates are inclusive; none means unbounded.
    void upsertHighlightSyncRecord(const HighlightSyncRecord &record, bool markDirty = true);
    void softDeleteHighlightSyncRecord(const QString &uuid, const QString &userId);
    std::vector<Annotation> getAnnotationsForBookFiltered(const QString &bookUuid, const QString &userId,
                                                          const QStringList &colors,
                                                          const std::optional<QDateTime> &startDate,
                                                          const std::optional<QDateTime> &endDate);
    std::vector<Annotation> getAnnotationsForBookPaginated(const QString &bookUuid, const QString &userId,
                                                           const QStringList &colors,
                                                           const std::optional<QDateTime> &startDate,
                                                           const std::optional<QDateTime> &endDate, int limit,
                                                           int offset);
    qint64 getAnnotationsCountForBook(const QString &bookUuid, const QString &userId, const QStringList &colors,
                                      const std::optional<QDateTime> &startDate,
                                      const std::optional<QDateTime> &endDate);
    QStringList getRecentAnnotationBookUuids(const QString &userId, const std::optional<QString> &bookUuid,
                                             const std::optional<QString> &author, const QStringList &colors,
                                             const std::optional<QDateTime> &startDate,
                                             const std::optional<QDateTime> &endDate, int limit);
    qint64 getRecentAnnotationBooksCount(const QString &userId, const std::optional<QString> &bookUuid,
                                         const std::optional<QString> &author, const QStringList &colors,
                                         const std::optional<QDateTime> &startDate,
                                         const std::optional<QDateTime> &endDate);
    // At most 100 rows; the query text matches literally (no wildcards).
    std::vector<Annotation> searchAnnotations(const QString &query, const QString &userId,
                                              const std::optional<QString> &bookUuid,
                                              const std::optional<QString> &author, const QStringList &colors,
                                              const std::optional<QDateTime> &startDate,
                                              const std::optional<QDateTime> &endDate);
    void deleteAnnotation(const QString &id);
    void upsertDictionaryLookupSyncRecord(const DictionaryLookupSyncRecord &record);
    void softDeleteDictionaryLookupSyncRecord(const QString &uuid, const QString &userId);
    // Pages of 20, newest change first.
    std::vector<DictionaryLookupSyncRecord> getDictionaryLookupSyncRecordsPage(
        const QString &userId, int offset, const std::optional<QString> &sourceLanguage = std::nullopt);
    qint64 getDictionaryLookupSyncRecordsCount(const QString &userId,
                                               const std::optional<QString> &sourceLanguage = std::nullopt);
    // The headword (base form, else the term) of every row the count counts,
    // without the definitions and contexts.
    QStringList getDictionaryLookupHeadwords(const QString &userId,
                                             const std::optional<QString> &sourceLanguage = std::nullopt);
    void softDeleteBookRelatedSyncRecords(const QString &bookUuid, const QString &userId, bool markDirty = true);

    // --- embedding operations ---------------------------------------------------
    void upsertAnnotationEmbedding(const AnnotationEmbedding &row);
    std::optional<AnnotationEmbedding> getAnnotationEmbeddingChunk(const QString &annotationId, const QString &userId,
                                                                   const QString &part, const QString &modelId,
                                                                   const QString &contentHash, qint64 chunkIndex,
                                                                   const QString &chunkTextHash);
    std::vector<AnnotationEmbedding> getAnnotationEmbeddingsForIds(const QStringList &annotationIds,
                                                                   const QString &userId, const QString &modelId);
    void upsertChapterEmbedding(const ChapterEmbedding &row);
    std::vector<ChapterEmbedding> getChapterEmbeddingChunks(const QString &bookUuid, const QString &chapterPath,
                                                            const QString &userId, const QString &modelId,
                                                            const QString &contentHash);
    void deleteStaleChapterEmbeddings(const QString &bookUuid, const QString &chapterPath, const QString &userId,
                                      const QString &modelId, const QString &currentContentHash);
    void deleteChapterEmbeddings(const QString &bookUuid, const QString &chapterPath, const QString &userId,
                                 const QString &modelId);
    void deleteChapterEmbeddingsForBook(const QString &bookUuid, const QString &userId);
    ChapterEmbeddingCounts countChapterEmbeddingsForBook(const QString &bookUuid, const QString &userId);
    void upsertBookMetadataEmbedding(const BookMetadataEmbedding &row);
    std::optional<BookMetadataEmbedding> getBookMetadataEmbedding(const QString &bookUuid, const QString &userId,
                                                                  const QString &modelId,
                                                                  const QString &contentHash);
    void deleteStaleBookMetadataEmbeddings(const QString &bookUuid, const QString &userId, const QString &modelId,
                                           const QString &currentContentHash);
    std::vector<BookMetadataEmbedding> getBookMetadataEmbeddingsForUser(const QString &userId,
                                                                        const QString &modelId);
    // The content hashes stored for each book of the user and model, read
    // in one pass without the blobs: what a sync compares every book with.
    // A value that is not text matches no hash, as in the lookup above.
    QHash<QString, QSet<QString>> getBookMetadataEmbeddingHashes(const QString &userId, const QString &modelId);
    // The same rows' book uuids and blobs only, the blobs in one buffer: what
    // the library search reads (some 120 MB for ten thousand cloud vectors).
    // Values of other kinds fail as in the rows above.
    EmbeddingBlobBatch getBookMetadataEmbeddingBlobsForUser(const QString &userId, const QString &modelId);
    // A digest of which of those rows exist (row id, book uuid, content hash,
    // dimension), read without touching the blobs: equal digests mean the
    // blob read would answer the same vectors, so a kept copy stays good.
    QByteArray bookMetadataEmbeddingStamp(const QString &userId, const QString &modelId);
    // The two reads above over a connection of the caller's own (a worker
    // thread's, opened on the same file): they touch nothing of an
    // AppDatabase, and the file must already be open and current.
    static EmbeddingBlobBatch readBookMetadataEmbeddingBlobs(SqliteConnection &connection, const QString &userId,
                                                             const QString &modelId);
    static QByteArray readBookMetadataEmbeddingStamp(SqliteConnection &connection, const QString &userId,
                                                     const QString &modelId);

    // --- chapter resource and mentioned-book operations ------------------------
    void upsertChapterResource(const ChapterResourcesCompanion &resource);
    std::optional<ChapterResource> getChapterResource(const QString &bookUuid, const QString &chapterPath,
                                                      const QString &userId);
    std::vector<ChapterResource> getChapterResources(const QString &bookUuid, const QString &userId);
    std::vector<ChapterResource> getChapterResourcesByType(const QString &userId);
    void deleteChapterResource(const QString &bookUuid, const QString &chapterPath, const QString &userId);
    void deleteChapterResourcesForBook(const QString &bookUuid, const QString &userId);
    std::vector<MentionedBook> getMentionedBooks(const QString &userId);
    void setMentionedBookStatus(const QString &userId, const QString &titleKey, const QString &displayTitle,
                                const QString &status);
    void setMentionedBookLink(const QString &userId, const QString &titleKey, const QString &displayTitle,
                              const std::optional<QString> &sideTitle, const std::optional<QString> &linkedBookUuid);
    void clearMentionedBookLink(const QString &userId, const QString &titleKey);
    void saveMentionedBookRecommendation(const QString &userId, const QString &titleKey, const QString &displayTitle,
                                         const QString &recommendationText,
                                         const std::optional<QString> &sideTitle = std::nullopt);
    void cascadeDeleteMentionedBooksForBook(const QString &bookUuid, const QString &userId);

    // --- AI conversation, agent-thread and reading-session operations ----------
    // A session is an orphan when its window stopped sending heartbeats: no
    // sign of life for twice the reading tracker's 30 s heartbeat.
    static constexpr qint64 kOrphanReadingSessionSeconds = 60;
    void upsertAgentChatThread(const AgentChatThreadsCompanion &thread);
    std::vector<AgentChatThread> getAgentChatThreadsForBook(const QString &bookUuid, const QString &userId);
    void upsertAiChatSessionRecord(const AiChatSessionRecordsCompanion &record);
    std::vector<AiChatSessionRecord> getAiChatSessionRecordsForBook(const QString &bookUuid, const QString &userId);
    void deleteAiChatSessionRecord(const QString &id);
    void clearAiChatSessionRecordsForUser(const QString &userId);
    void clearAiChatSessionRecordsForBook(const QString &bookUuid, const QString &userId);
    qint64 insertReadingSession(const ReadingSessionRecordsCompanion &session);
    void updateReadingSessionHeartbeat(const QString &uuid, qint64 activeSeconds, const QDateTime &lastActiveAt,
                                       double endProgress);
    void finishReadingSession(const QString &uuid, qint64 activeSeconds, const QDateTime &endAt, double endProgress);
    void finishOrphanReadingSessions();
    // Finishes the given unfinished sessions (end = last activity); the
    // tracker names the ones no window still holds. Answers how many.
    int finishOrphanReadingSessions(const QStringList &uuids);
    // Uuids of every unfinished session of every user.
    QStringList getUnfinishedReadingSessionUuids();
    std::vector<ReadingSessionRecord> getFinishedUnuploadedReadingSessions(const QString &userId);
    void markReadingSessionsUploaded(const QStringList &uuids);
    std::vector<ReadingDayStatRow> getLocalReadingDailyStats(const QString &bookUuid, const QString &userId);

    // --- account hand-over operations ------------------------------------------
    void transferGuestDataToUser(const QString &userId);
    void migrateUserEmailToCognitoId(const QString &oldUserId, const QString &newUserId);
    void discardGuestCloudBookSyncState();
    bool hasGuestOwnedData();
    void clearAllUserData(const QString &userId);
    void deleteBookLocallyForLogout(qint64 bookId, const QString &bookUuid);

signals:
    // Tables written through this object, after commit.
    void tablesUpdated(const QSet<QString> &tables);

private:
    void _ensureOpen();
    // _ensureOpen, and outside a transaction on a read-only snapshot: open
    // for writing again, or throw the reason it cannot be written.
    void _ensureWritable();
    void _cleanUpAndIndex(SqliteConnection &connection);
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
