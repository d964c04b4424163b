/*
 * Brings an existing SQLite database up to the current schema in one transaction. The version is
 * read again under the write lock, then every step above that version runs in ascending order, and
 * the new version is set before the commit, so a failure leaves the old schema and version in
 * place. Tables and columns are built from the current descriptors rather than from historic ones,
 * which is why later steps often find their column already there and skip it. Data copies rely on
 * the columns and tables that earlier steps add.
 */
#include "core/database/schema_migrator.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/utils/log_categories.h"
#include "core/utils/uuid_utils.h"

#include <QDateTime>
#include <QStringList>

namespace {

// Step 11: copy books and annotations into the split sync tables; rows whose
// key is already present are skipped.
const QString kBooksToSyncRecords = QStringLiteral(
    "INSERT OR IGNORE INTO book_sync_records (\n"
    "  uuid, user_id, title, author, description, publisher, publish_date,\n"
    "  language, format, tags, created_at, last_read_at, progress,\n"
    "  cloud_file_id, cloud_file_path, cloud_file_format, update_time,\n"
    "  is_deleted\n"
    ")\n"
    "SELECT\n"
    "  uuid, user_id, title, author, description, publisher, publish_date,\n"
    "  language, format, tags, created_at, last_read_at, progress,\n"
    "  cloud_id, cloud_id, format, created_at, 0\n"
    "FROM books");
// A book counts as having its file when file_path is neither NULL nor empty. created_at fills both
// time columns, and the old is_synced value is kept as legacy_is_synced.
const QString kBooksToLocalRecords = QStringLiteral(
    "INSERT OR IGNORE INTO book_local_records (\n"
    "  book_uuid, user_id, file_path, cover_path, is_file_available,\n"
    "  legacy_is_synced, created_at, updated_at\n"
    ")\n"
    "SELECT\n"
    "  uuid, user_id, file_path, cover_path,\n"
    "  CASE WHEN file_path IS NULL OR file_path = '' THEN 0 ELSE 1 END,\n"
    "  is_synced, created_at, created_at\n"
    "FROM books");
// The annotation's id becomes the uuid of the sync record. Deleted annotations are copied too,
// with their is_deleted flag.
const QString kAnnotationsToHighlightSyncRecords = QStringLiteral(
    "INSERT OR IGNORE INTO highlight_sync_records (\n"
    "  uuid, user_id, book_uuid, page_number, content_id, type, color,\n"
    "  highlighted_text, note_content, start_node_id, start_offset,\n"
    "  end_node_id, end_offset, location_data, created_at, update_time,\n"
    "  is_deleted\n"
    ")\n"
    "SELECT\n"
    "  id, user_id, book_uuid, page_number, content_id, type, color,\n"
    "  highlighted_text, note_content, start_node_id, start_offset,\n"
    "  end_node_id, end_offset, location_data, created_at, updated_at,\n"
    "  is_deleted\n"
    "FROM annotations");
// Reads the sync table, not books, so it has to run after the copy. strftime returns text, hence
// the cast to store marked_at as an integer of Unix seconds.
const QString kSeedBookDirtyMarks = QStringLiteral(
    "INSERT OR IGNORE INTO sync_dirty_records (sync_type, uuid, user_id, marked_at)\n"
    "SELECT 'book_sync', uuid, user_id, CAST(strftime('%s', 'now') AS INTEGER)\n"
    "FROM book_sync_records\n"
    "WHERE is_deleted = 0");
// Highlights copied with is_deleted set get no mark.
const QString kSeedHighlightDirtyMarks = QStringLiteral(
    "INSERT OR IGNORE INTO sync_dirty_records (sync_type, uuid, user_id, marked_at)\n"
    "SELECT 'highlight_sync', uuid, user_id, CAST(strftime('%s', 'now') AS INTEGER)\n"
    "FROM highlight_sync_records\n"
    "WHERE is_deleted = 0");
// Step 12.
const QString kCopySyncedFlag = QStringLiteral(
    "UPDATE book_sync_records\n"
    "SET is_synced = (\n"
    "  SELECT is_synced FROM books WHERE books.uuid = book_sync_records.uuid LIMIT 1\n"
    ")\n"
    "WHERE EXISTS (\n"
    "  SELECT 1 FROM books WHERE books.uuid = book_sync_records.uuid\n"
    ");");

// Written in lower case because it is compared with a lower-cased tag.
const QString kCollectionPrefix = QStringLiteral("collection:");

// Does not double a quote inside the name, so the name must not contain one.
QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Result of taking the collection out of a book's tag list: the collection's name and what is left
// of the tags.
struct CollectionMove
{
    // May be empty, when the tag is just "collection:" with nothing after it.
    QString collection;
    // nullopt when no tags remain; the caller then stores NULL instead of an empty string.
    std::optional<QString> tags;
};

// "fiction, Collection: Classics ,en" -> collection "Classics", tags
// "fiction, en". nullopt when the tags name no collection.
std::optional<CollectionMove> splitCollectionTag(const QString &tags)
{
    // Traced for "fiction, Collection: Classics ,en": the trimmed parts are "fiction",
    // "Collection: Classics" and "en". The second matches the prefix, and cutting its 11
    // characters leaves " Classics", trimmed to "Classics". The others are joined again as
    // "fiction, en".
    QStringList parts = tags.split(QLatin1Char(','));
    for (QString &part : parts)
        part = part.trimmed();
    std::optional<QString> collection;
    QStringList remaining;
    for (const QString &part : parts) {
        if (part.toLower().startsWith(kCollectionPrefix)) {
            // The first collection tag wins. Later ones are dropped from the tags as well:
            // "collection:A,collection:B,x" gives collection "A" and tags "x".
            if (!collection)
                collection = part.mid(kCollectionPrefix.size()).trimmed();
        } else {
            // "a,,collection:B" therefore leaves "a, ".
            remaining << part; // empty parts stay
        }
    }
    if (!collection)
        return std::nullopt;
    const QString joined = remaining.join(QStringLiteral(", "));
    return CollectionMove{*collection, joined.isEmpty() ? std::nullopt : std::optional<QString>(joined)};
}

} // namespace

SchemaMigrator::SchemaMigrator(SqliteConnection &connection, const AppDatabase &database)
    : _connection(connection)
    , _database(database)
{
}

void SchemaMigrator::migrate(int from, int to)
{
    // Accepts upgrades to the current version only: no downgrade, no intermediate target, and no
    // start below 1.
    if (to != AppDatabase::kSchemaVersion || from >= to || from < 1) {
        throw DatabaseError(QStringLiteral("Cannot migrate the database from version %1 to %2").arg(from).arg(to));
    }
    // IMMEDIATE takes the write lock now rather than at the first write, so the version read next
    // cannot be changed by another connection before the commit. It stands outside the try block:
    // if the lock is not obtained there is nothing to roll back.
    _connection.executeScript(QStringLiteral("BEGIN IMMEDIATE;"));
    try {
        // Another window may have migrated the file between our reading of
        // the version and taking the write lock: read it again under the lock.
        const int current = _connection.userVersion();
        // The other window has finished the whole job; the commit just ends the empty transaction
        // and releases the lock.
        if (current == to) {
            _connection.executeScript(QStringLiteral("COMMIT;"));
            return;
        }
        // Thrown inside the try block on purpose, so that the handler below releases the lock.
        if (current < 1 || current > to)
            throw DatabaseError(QStringLiteral("The database changed to version %1 while opening").arg(current));
        // Start from the version found under the lock. If the caller saw 10 but the file has
        // reached 20 meanwhile, steps 11 to 20 must not run again.
        from = current;
        _runLadder(from);
        // Set within the same transaction as the steps, so schema and version number become
        // visible together or not at all.
        _connection.setUserVersion(to);
        _connection.executeScript(QStringLiteral("COMMIT;"));
    } catch (const std::exception &error) {
        // SQLite ends the transaction by itself on some errors, such as a full disk, and a
        // ROLLBACK would then fail.
        if (_connection.inTransaction()) {
            try {
                _connection.executeScript(QStringLiteral("ROLLBACK;"));
            } catch (const std::exception &rollbackError) {
                // Only logged, so that the rethrow below still reports what made the migration
                // fail and not the failed rollback.
                qCWarning(lcDatabase) << "Failed to roll back the migration:" << rollbackError.what();
            }
        }
        qCWarning(lcDatabase) << "Failed to migrate the database from version" << from << ":" << error.what();
        throw;
    }
}

// Each block "from < N" holds the step to version N, and from stays fixed, so starting at 10 runs
// the blocks for 11 and up. A new schema version needs its block at the end, because later steps
// build on earlier ones. Version 5 has no block.
void SchemaMigrator::_runLadder(int from)
{
    if (from < 2)
        _createTable(QStringLiteral("annotations"));
    if (from < 3)
        _createTable(QStringLiteral("setting_entries"));
    // Matters for a database at version 2 or 3. Coming from version 1, the table was just created
    // with all current columns and these calls do nothing.
    if (from < 4) {
        for (const char *column : {"start_node_id", "start_offset", "end_node_id", "end_offset"})
            _addColumn(QStringLiteral("annotations"), QLatin1String(column));
    }
    if (from < 6)
        _addColumn(QStringLiteral("books"), QStringLiteral("is_synced"));
    if (from < 7)
        _addColumn(QStringLiteral("books"), QStringLiteral("cloud_id"));
    // Replaces the table instead of altering it, so annotations stored before version 8 are not
    // carried over. A failed drop is logged and the create is tried regardless.
    if (from < 8) {
        try {
            _connection.execute(QStringLiteral("DROP TABLE IF EXISTS \"annotations\""));
        } catch (const DatabaseError &error) {
            qCWarning(lcDatabase) << "Failed to drop annotations during migration:" << error.message();
        }
        _createTable(QStringLiteral("annotations"));
    }
    // Step 11 reads user_id from both tables, so it has to exist by then; the same goes for
    // cloud_id from step 7 and tags from step 10.
    if (from < 9) {
        _addColumn(QStringLiteral("books"), QStringLiteral("user_id"));
        _addColumn(QStringLiteral("annotations"), QStringLiteral("user_id"));
    }
    if (from < 10)
        _addColumn(QStringLiteral("books"), QStringLiteral("tags"));
    // The order of the three calls is fixed: the tables must exist before the copy, and the dirty
    // marks are taken from the copied rows.
    if (from < 11) {
        _createStageOneSyncTables();
        _migrateStageOneSyncData();
        _seedStageOneDirtyUuids();
    }
    if (from < 12) {
        _createTableIfMissing(QStringLiteral("book_op_logs"));
        // Already present if step 11 has just created the table. The flag still has to be copied,
        // since the step 11 insert leaves is_synced out.
        _addColumn(QStringLiteral("book_sync_records"), QStringLiteral("is_synced"));
        _copySyncedFlag();
    }
    if (from < 13)
        _addColumn(QStringLiteral("books"), QStringLiteral("source_md5"));
    // The columns come first because _moveCollectionTags writes to collection in both tables.
    if (from < 14) {
        _addColumnIfTableExists(QStringLiteral("books"), QStringLiteral("collection"));
        _addColumnIfTableExists(QStringLiteral("books"), QStringLiteral("rate"));
        _addColumnIfTableExists(QStringLiteral("book_sync_records"), QStringLiteral("collection"));
        _addColumnIfTableExists(QStringLiteral("book_sync_records"), QStringLiteral("rate"));
        if (_tableExists(QStringLiteral("books")))
            _moveCollectionTags();
    }
    if (from < 15) {
        _addColumnIfTableExists(QStringLiteral("books"), QStringLiteral("tts_location"));
        _addColumnIfTableExists(QStringLiteral("book_sync_records"), QStringLiteral("tts_location"));
    }
    if (from < 16)
        _createTableIfMissing(QStringLiteral("annotation_embeddings"));
    // Takes effect for databases that stopped at version 16; a table created by the step above
    // already has these columns.
    if (from < 17) {
        for (const char *column : {"chunk_index", "chunk_text_hash", "source_start_offset", "source_end_offset"})
            _addColumnIfTableExists(QStringLiteral("annotation_embeddings"), QLatin1String(column));
    }
    if (from < 18)
        _addColumn(QStringLiteral("books"), QStringLiteral("import_status"));
    // Step 14 adds the same columns, so this changes only databases that are past 14 and still
    // lack them.
    if (from < 19) {
        _addColumnIfTableExists(QStringLiteral("books"), QStringLiteral("rate"));
        _addColumnIfTableExists(QStringLiteral("book_sync_records"), QStringLiteral("rate"));
    }
    if (from < 20)
        _createTable(QStringLiteral("chapter_resources"));
    if (from < 21)
        _addColumnIfTableExists(QStringLiteral("dictionary_lookup_sync_records"), QStringLiteral("source"));
    if (from < 22)
        _createTableIfMissing(QStringLiteral("chapter_embeddings"));
    if (from < 23)
        _createTableIfMissing(QStringLiteral("book_metadata_embeddings"));
    if (from < 24)
        _createTableIfMissing(QStringLiteral("book_name_extractions"));
    if (from < 25)
        _createTableIfMissing(QStringLiteral("agent_chat_threads"));
    if (from < 26) {
        _addColumnIfTableExists(QStringLiteral("books"), QStringLiteral("is_pinned"));
        _addColumnIfTableExists(QStringLiteral("book_sync_records"), QStringLiteral("is_pinned"));
    }
    // These columns, like linked_book_uuid in step 30, must be in place before step 31 copies them
    // into mentioned_books.
    if (from < 27) {
        _addColumnIfTableExists(QStringLiteral("book_name_extractions"), QStringLiteral("recommendation_text"));
        _addColumnIfTableExists(QStringLiteral("book_name_extractions"), QStringLiteral("recommendation_updated_at"));
        _createTableIfMissing(QStringLiteral("ai_chat_session_records"));
    }
    if (from < 28) {
        _addColumnIfTableExists(QStringLiteral("books"), QStringLiteral("custom_toc_json"));
        _addColumnIfTableExists(QStringLiteral("book_sync_records"), QStringLiteral("custom_toc_json"));
    }
    if (from < 29)
        _addColumnIfTableExists(QStringLiteral("books"), QStringLiteral("import_error"));
    if (from < 30)
        _addColumnIfTableExists(QStringLiteral("book_name_extractions"), QStringLiteral("linked_book_uuid"));
    if (from < 31) {
        // Rows are copied only when the table is new. Each copy gets a fresh uuid, so a second run
        // would insert every entry again under another key.
        if (!_tableExists(QStringLiteral("mentioned_books"))) {
            _createTable(QStringLiteral("mentioned_books"));
            if (_tableExists(QStringLiteral("book_name_extractions")))
                _migrateBookNameExtractionsToMentionedBooks();
        }
    }
    if (from < 32)
        _createTableIfMissing(QStringLiteral("reading_session_records"));
}

// --- guards ------------------------------------------------------------------------

bool SchemaMigrator::_tableExists(const QString &table)
{
    // A query that fails counts as "no such table" instead of stopping the migration at this
    // point.
    try {
        return !_connection
                    .select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
                    .empty();
    } catch (const DatabaseError &) {
        return false;
    }
}

bool SchemaMigrator::_columnExists(const QString &table, const QString &column)
{
    try {
        // Table names come from our own descriptors, never from input.
        for (const QueryRow &row : _connection.select(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)))) {
            if (row.readString(QStringLiteral("name")) == column)
                return true;
        }
        return false;
    } catch (const DatabaseError &) {
        return false;
    }
}

// --- actions ------------------------------------------------------------------------

const TableDescriptor &SchemaMigrator::_table(const QString &name) const
{
    // Looks through the current schema, so a table that is dropped from it can no longer be
    // created or altered by an old step.
    for (const TableDescriptor *table : _database.allSchemaEntities()) {
        if (table->actualTableName() == name)
            return *table;
    }
    throw DatabaseError(QStringLiteral("Unknown table %1").arg(name));
}

void SchemaMigrator::_createTable(const QString &table)
{
    _connection.execute(_table(table).createTableSql());
}

void SchemaMigrator::_createTableIfMissing(const QString &table)
{
    if (!_tableExists(table))
        _createTable(table);
}

// Can be repeated without effect once the column exists. The table itself must exist, otherwise
// ALTER TABLE throws and the whole migration is rolled back.
void SchemaMigrator::_addColumn(const QString &table, const QString &column)
{
    if (_columnExists(table, column))
        return;
    const ColumnDescriptor *descriptor = _table(table).column(column);
    if (!descriptor)
        throw DatabaseError(QStringLiteral("Unknown column %1 of %2").arg(column, table));
    // SQLite limits what can be added this way: no PRIMARY KEY or UNIQUE column, and NOT NULL only
    // together with a non-NULL default. A new column's descriptor has to respect that.
    _connection.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quoted(table), descriptor->definitionSql()));
}

// For tables that a database at this version may not have; a missing table is passed over
// silently.
void SchemaMigrator::_addColumnIfTableExists(const QString &table, const QString &column)
{
    if (_tableExists(table))
        _addColumn(table, column);
}

void SchemaMigrator::_createStageOneSyncTables()
{
    for (const char *table : {"book_sync_records", "book_local_records", "highlight_sync_records",
                              "dictionary_lookup_sync_records", "sync_dirty_records", "sync_state_entries"}) {
        // A table that is already there is kept with its rows, which is why the copies that follow
        // use INSERT OR IGNORE.
        _createTableIfMissing(QLatin1String(table));
    }
}

void SchemaMigrator::_migrateStageOneSyncData()
{
    // OR IGNORE also passes over a row that would break a NOT NULL constraint, so such a row is
    // left out instead of failing the migration.
    _connection.execute(kBooksToSyncRecords);
    _connection.execute(kBooksToLocalRecords);
    _connection.execute(kAnnotationsToHighlightSyncRecords);
}

void SchemaMigrator::_seedStageOneDirtyUuids()
{
    _connection.execute(kSeedBookDirtyMarks);
    _connection.execute(kSeedHighlightDirtyMarks);
}

void SchemaMigrator::_copySyncedFlag()
{
    // The WHERE EXISTS in this statement spares sync records without a matching book; without it
    // their flag would be set to NULL.
    _connection.execute(kCopySyncedFlag);
}

void SchemaMigrator::_moveCollectionTags()
{
    // Asked once, as nothing in the loop creates or drops a table.
    const bool hasSyncRecords = _tableExists(QStringLiteral("book_sync_records"));
    const auto rows = _connection.select(
        QStringLiteral("SELECT id, uuid, tags FROM books WHERE tags IS NOT NULL AND tags <> ''"));
    for (const QueryRow &row : rows) {
        // The query leaves out NULL and empty tags, so there is text to split in every row.
        const auto move = splitCollectionTag(row.readString(QStringLiteral("tags")));
        if (!move)
            continue;
        // A default SqlValue is NULL, so a book whose only tag named the collection ends up
        // without tags.
        const SqlValue tags = move->tags ? SqlValue(*move->tags) : SqlValue();
        _connection.execute(QStringLiteral("UPDATE books SET collection = ?, tags = ? WHERE id = ?"),
                            {move->collection, tags, row.value(QStringLiteral("id"))});
        // Keeps the sync record in step with the book. It is matched by uuid because the numeric
        // id belongs to books alone.
        if (hasSyncRecords) {
            _connection.execute(QStringLiteral("UPDATE book_sync_records SET collection = ?, tags = ? WHERE uuid = ?"),
                                {move->collection, tags, row.value(QStringLiteral("uuid"))});
        }
    }
}

void SchemaMigrator::_migrateBookNameExtractionsToMentionedBooks()
{
    // Taken once, so all marks of this run carry the same time.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto rows = _connection.select(QStringLiteral("SELECT * FROM book_name_extractions"));
    // Columns a damaged or very old extraction table may lack are copied as NULL
    // and then fail loudly on the NOT NULL ones rather than silently.
    auto valueOf = [](const QueryRow &row, const char *column) {
        const QString name = QLatin1String(column);
        return row.contains(name) ? row.value(name) : SqlValue();
    };
    for (const QueryRow &row : rows) {
        // The same new uuid goes into the row and its dirty mark, which ties the two together.
        const QString uuid = UuidUtils::v4();
        _connection.execute(
            QStringLiteral("INSERT INTO mentioned_books (uuid, user_id, title_key, display_title, status, "
                           "recommendation_text, recommendation_updated_at, linked_book_uuid, created_at, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {uuid, valueOf(row, "user_id"), valueOf(row, "title_key"), valueOf(row, "display_title"),
             valueOf(row, "status"), valueOf(row, "recommendation_text"), valueOf(row, "recommendation_updated_at"),
             valueOf(row, "linked_book_uuid"), valueOf(row, "created_at"), valueOf(row, "updated_at")});
        // Marks the new row for syncing in the table created by step 11. The ON CONFLICT clause
        // requires a unique key over exactly these three columns.
        _connection.execute(
            QStringLiteral("INSERT INTO sync_dirty_records (sync_type, uuid, user_id, marked_at) VALUES (?, ?, ?, ?) "
                           "ON CONFLICT (sync_type, uuid, user_id) DO UPDATE SET marked_at = excluded.marked_at"),
            {QStringLiteral("mentioned_book_sync"), uuid, valueOf(row, "user_id"), now});
    }
}
