/*
 * Checks what the first use of an AppDatabase does to its SQLite file: where the file appears,
 * which tables and indexes a new one gets, and how a newer, damaged or unreachable file is turned
 * down. The database object opens its file lazily, so a test can put a prepared file in place
 * after constructing the object and before its first operation. That order matters, because the
 * first query or setting read is what triggers opening, creation and the version check. Later
 * states are read back through plain SqliteConnection or QFile objects, or through a second window
 * on the same file.
 */
#include "database_test_support.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// The expected text of every table definition, in the order a new file gets
// them. SQLite keeps the CREATE text minus "IF NOT EXISTS".
const std::vector<std::pair<QString, QString>> kExpectedTables = {
    {"books",
     R"sql(CREATE TABLE "books" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "uuid" TEXT NOT NULL UNIQUE, "title" TEXT NOT NULL, "author" TEXT NULL, "description" TEXT NULL, "publisher" TEXT NULL, "publish_date" INTEGER NULL, "language" TEXT NULL, "file_path" TEXT NOT NULL, "cover_path" TEXT NULL, "format" TEXT NOT NULL, "tags" TEXT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "last_read_at" INTEGER NULL, "progress" REAL NOT NULL DEFAULT 0.0, "rate" INTEGER NOT NULL DEFAULT 0, "tts_location" TEXT NULL, "is_synced" INTEGER NOT NULL DEFAULT 0 CHECK ("is_synced" IN (0, 1)), "cloud_id" TEXT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "source_md5" TEXT NULL, "collection" TEXT NULL, "import_status" TEXT NULL, "import_error" TEXT NULL, "is_pinned" INTEGER NOT NULL DEFAULT 0 CHECK ("is_pinned" IN (0, 1)), "custom_toc_json" TEXT NULL))sql"},
    {"book_sync_records",
     R"sql(CREATE TABLE "book_sync_records" ("uuid" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "title" TEXT NOT NULL, "author" TEXT NULL, "description" TEXT NULL, "publisher" TEXT NULL, "publish_date" INTEGER NULL, "language" TEXT NULL, "format" TEXT NOT NULL, "tags" TEXT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "last_read_at" INTEGER NULL, "progress" REAL NOT NULL DEFAULT 0.0, "rate" INTEGER NOT NULL DEFAULT 0, "tts_location" TEXT NULL, "cloud_file_id" TEXT NULL, "cloud_file_path" TEXT NULL, "cloud_file_size" INTEGER NULL, "cloud_file_format" TEXT NULL, "cloud_file_status" TEXT NULL, "update_time" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "is_deleted" INTEGER NOT NULL DEFAULT 0 CHECK ("is_deleted" IN (0, 1)), "is_synced" INTEGER NOT NULL DEFAULT 0 CHECK ("is_synced" IN (0, 1)), "collection" TEXT NULL, "is_pinned" INTEGER NOT NULL DEFAULT 0 CHECK ("is_pinned" IN (0, 1)), "custom_toc_json" TEXT NULL, PRIMARY KEY ("uuid")))sql"},
    {"book_local_records",
     R"sql(CREATE TABLE "book_local_records" ("book_uuid" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "file_path" TEXT NULL, "cover_path" TEXT NULL, "is_file_available" INTEGER NOT NULL DEFAULT 1 CHECK ("is_file_available" IN (0, 1)), "import_status" TEXT NULL, "cache_path" TEXT NULL, "ui_state_json" TEXT NULL, "storage_state_json" TEXT NULL, "legacy_is_synced" INTEGER NOT NULL DEFAULT 0 CHECK ("legacy_is_synced" IN (0, 1)), "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), PRIMARY KEY ("book_uuid")))sql"},
    {"annotations",
     R"sql(CREATE TABLE "annotations" ("id" TEXT NOT NULL, "book_uuid" TEXT NULL, "page_number" INTEGER NULL, "content_id" TEXT NULL, "type" TEXT NOT NULL, "color" TEXT NULL, "highlighted_text" TEXT NULL, "note_content" TEXT NULL, "start_node_id" TEXT NULL, "start_offset" INTEGER NULL, "end_node_id" TEXT NULL, "end_offset" INTEGER NULL, "location_data" TEXT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "is_deleted" INTEGER NOT NULL DEFAULT 0 CHECK ("is_deleted" IN (0, 1)), "server_timestamp" INTEGER NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', PRIMARY KEY ("id")))sql"},
    {"highlight_sync_records",
     R"sql(CREATE TABLE "highlight_sync_records" ("uuid" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "book_uuid" TEXT NULL, "page_number" INTEGER NULL, "content_id" TEXT NULL, "type" TEXT NOT NULL, "color" TEXT NULL, "highlighted_text" TEXT NULL, "note_content" TEXT NULL, "start_node_id" TEXT NULL, "start_offset" INTEGER NULL, "end_node_id" TEXT NULL, "end_offset" INTEGER NULL, "location_data" TEXT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "update_time" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "is_deleted" INTEGER NOT NULL DEFAULT 0 CHECK ("is_deleted" IN (0, 1)), PRIMARY KEY ("uuid")))sql"},
    {"annotation_embeddings",
     R"sql(CREATE TABLE "annotation_embeddings" ("id" TEXT NOT NULL, "annotation_id" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "part" TEXT NOT NULL, "model_id" TEXT NOT NULL, "content_hash" TEXT NOT NULL, "chunk_index" INTEGER NOT NULL DEFAULT 0, "chunk_text_hash" TEXT NOT NULL DEFAULT '', "source_start_offset" INTEGER NOT NULL DEFAULT 0, "source_end_offset" INTEGER NOT NULL DEFAULT 0, "dimension" INTEGER NOT NULL, "embedding" BLOB NOT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), PRIMARY KEY ("id")))sql"},
    {"chapter_embeddings",
     R"sql(CREATE TABLE "chapter_embeddings" ("id" TEXT NOT NULL, "book_uuid" TEXT NOT NULL, "chapter_path" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "model_id" TEXT NOT NULL, "content_hash" TEXT NOT NULL, "chunk_index" INTEGER NOT NULL DEFAULT 0, "chunk_text_hash" TEXT NOT NULL DEFAULT '', "start_paragraph" INTEGER NOT NULL DEFAULT 0, "end_paragraph" INTEGER NOT NULL DEFAULT 0, "source_start_offset" INTEGER NOT NULL DEFAULT 0, "source_end_offset" INTEGER NOT NULL DEFAULT 0, "dimension" INTEGER NOT NULL, "embedding" BLOB NOT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), PRIMARY KEY ("id")))sql"},
    {"book_metadata_embeddings",
     R"sql(CREATE TABLE "book_metadata_embeddings" ("id" TEXT NOT NULL, "book_uuid" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "model_id" TEXT NOT NULL, "content_hash" TEXT NOT NULL, "dimension" INTEGER NOT NULL, "embedding" BLOB NOT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), PRIMARY KEY ("id")))sql"},
    {"dictionary_lookup_sync_records",
     R"sql(CREATE TABLE "dictionary_lookup_sync_records" ("uuid" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "term" TEXT NOT NULL, "base_form" TEXT NULL, "reading" TEXT NULL, "definition_json" TEXT NULL, "source_language" TEXT NULL, "target_language" TEXT NULL, "context_json" TEXT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "update_time" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "is_deleted" INTEGER NOT NULL DEFAULT 0 CHECK ("is_deleted" IN (0, 1)), "source" TEXT NULL, PRIMARY KEY ("uuid")))sql"},
    {"sync_dirty_records",
     R"sql(CREATE TABLE "sync_dirty_records" ("sync_type" TEXT NOT NULL, "uuid" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "marked_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), PRIMARY KEY ("sync_type", "uuid", "user_id")))sql"},
    {"sync_state_entries",
     R"sql(CREATE TABLE "sync_state_entries" ("sync_type" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "last_pull_time" INTEGER NULL, PRIMARY KEY ("sync_type", "user_id")))sql"},
    {"setting_entries",
     R"sql(CREATE TABLE "setting_entries" ("key" TEXT NOT NULL, "value" TEXT NULL, PRIMARY KEY ("key")))sql"},
    {"book_op_logs",
     R"sql(CREATE TABLE "book_op_logs" ("id" TEXT NOT NULL, "book_uuid" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "field_name" TEXT NOT NULL, "field_value" TEXT NULL, "update_time" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), PRIMARY KEY ("id")))sql"},
    {"chapter_resources",
     R"sql(CREATE TABLE "chapter_resources" ("id" TEXT NOT NULL, "book_uuid" TEXT NOT NULL, "chapter_path" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "resource_type" TEXT NOT NULL, "resource_key" TEXT NOT NULL DEFAULT 'default', "resource_value" TEXT NULL, "resource_blob" BLOB NULL, "content_hash" TEXT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), PRIMARY KEY ("id")))sql"},
    {"book_name_extractions",
     R"sql(CREATE TABLE "book_name_extractions" ("id" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "title_key" TEXT NOT NULL, "display_title" TEXT NOT NULL, "status" TEXT NOT NULL DEFAULT 'active', "recommendation_text" TEXT NULL, "recommendation_updated_at" INTEGER NULL, "linked_book_uuid" TEXT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), PRIMARY KEY ("id")))sql"},
    {"mentioned_books",
     R"sql(CREATE TABLE "mentioned_books" ("uuid" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "title_key" TEXT NOT NULL, "display_title" TEXT NOT NULL, "side_title" TEXT NULL, "status" TEXT NOT NULL DEFAULT 'active', "recommendation_text" TEXT NULL, "recommendation_updated_at" INTEGER NULL, "linked_book_uuid" TEXT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "is_deleted" INTEGER NOT NULL DEFAULT 0 CHECK ("is_deleted" IN (0, 1)), PRIMARY KEY ("uuid")))sql"},
    {"agent_chat_threads",
     R"sql(CREATE TABLE "agent_chat_threads" ("id" TEXT NOT NULL, "book_uuid" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "title" TEXT NOT NULL, "session_history_json" TEXT NOT NULL, "transcript_json" TEXT NOT NULL, "refs_json" TEXT NOT NULL, "unread_access_granted" INTEGER NOT NULL DEFAULT 0 CHECK ("unread_access_granted" IN (0, 1)), "is_fiction" TEXT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), PRIMARY KEY ("id")))sql"},
    {"ai_chat_session_records",
     R"sql(CREATE TABLE "ai_chat_session_records" ("id" TEXT NOT NULL, "book_uuid" TEXT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "chapter_path" TEXT NULL, "session_json" TEXT NOT NULL, "created_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "updated_at" INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), PRIMARY KEY ("id")))sql"},
    {"reading_session_records",
     R"sql(CREATE TABLE "reading_session_records" ("uuid" TEXT NOT NULL, "book_uuid" TEXT NOT NULL, "user_id" TEXT NOT NULL DEFAULT 'guest', "start_at" INTEGER NOT NULL, "last_active_at" INTEGER NOT NULL, "end_at" INTEGER NULL, "active_seconds" INTEGER NOT NULL DEFAULT 0, "start_progress" REAL NOT NULL DEFAULT 0.0, "end_progress" REAL NOT NULL DEFAULT 0.0, "is_finished" INTEGER NOT NULL DEFAULT 0 CHECK ("is_finished" IN (0, 1)), "is_uploaded" INTEGER NOT NULL DEFAULT 0 CHECK ("is_uploaded" IN (0, 1)), PRIMARY KEY ("uuid")))sql"},
};

// Constructing the database must leave the disk alone; the first operation, even a plain read,
// creates the file in the documents folder.
TEST(SchemaTest, OpenConnectionUsesTheDocumentsFolderOnlyOnFirstUse)
{
    // Has to exist before openConnection(), which takes no path and is expected to end up in this
    // folder. Being declared first, it is also destroyed last, after the database object.
    TempDocuments home;
    const QString file = QDir(home.documentsFolder()).filePath(QStringLiteral("quorvel.sqlite"));
    AppDatabase db(AppDatabase::openConnection());
    // Must stay ahead of the getSetting call below, which is the operation that brings the file
    // into being.
    EXPECT_FALSE(QFileInfo::exists(file));
    // A read is enough to create the file and its tables; a key that was never saved gives nullopt
    // rather than an error.
    EXPECT_EQ(db.getSetting(QStringLiteral("x")), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(file));
    // Compares the path as text, so the executor has to report the same spelling QDir builds, not
    // just an equivalent path.
    EXPECT_EQ(db.executor().path(), file);
}

// Pins the whole layout of a new file. A schema change has to be matched here by the version, the
// expected CREATE texts, the index list and the column total.
TEST(SchemaTest, NewFileGetsEveryTableAtVersion32)
{
    FreshDatabase f;
    // Nothing has used the database yet, so going through its connection has to be enough to open
    // the file and create the schema.
    auto &connection = f.db->connection();
    EXPECT_EQ(connection.userVersion(), 32);
    EXPECT_EQ(connection.select(QStringLiteral("PRAGMA journal_mode;")).front().readString(QStringLiteral("journal_mode")),
              QStringLiteral("wal"));

    // SQLite adds sqlite_sequence by itself because books uses AUTOINCREMENT, so it is left out of
    // the comparison. Ordering by rowid gives the order of creation, which is how kExpectedTables
    // is sorted.
    const auto rows = connection.select(
        QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' ORDER BY rowid"));
    // An ASSERT, since the loop indexes kExpectedTables by the row count: one table too many would
    // read past its end.
    ASSERT_EQ(rows.size(), kExpectedTables.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].readString(QStringLiteral("name")), kExpectedTables[i].first);
        // A comparison of the full text, so a changed default, a moved column or even different
        // spacing fails. The table name is printed because the two long strings are hard to tell
        // apart.
        EXPECT_EQ(rows[i].readString(QStringLiteral("sql")), kExpectedTables[i].second)
            << kExpectedTables[i].first.toStdString();
    }
    // The read indexes of the library's queries; no views or triggers.
    QStringList indexes;
    // The sqlite_autoindex_ entries are those SQLite makes for PRIMARY KEY and UNIQUE constraints,
    // such as the uuid of books, and are skipped. Views and triggers are asked for along with the
    // indexes, so an unexpected one would show up as an extra entry in the list.
    for (const QueryRow &row : connection.select(QStringLiteral("SELECT name, tbl_name FROM sqlite_master WHERE type IN ('index', 'view', 'trigger') AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name")))
        indexes << row.readString(QStringLiteral("tbl_name")) + QLatin1Char('.') + row.readString(QStringLiteral("name"));
    // The order follows the index names, not the tables: "..._user_language_time" comes before
    // "..._user_time" because "l" sorts before "t".
    EXPECT_EQ(indexes, QStringList({QStringLiteral("annotations.idx_annotations_user_book_updated"),
                                    QStringLiteral("dictionary_lookup_sync_records.idx_dictionary_lookups_user_language_time"),
                                    QStringLiteral("dictionary_lookup_sync_records.idx_dictionary_lookups_user_time")}));

    // Counts the columns the C++ descriptors declare, where the checks above looked at what SQLite
    // stored. A column added to only one of the two sides is noticed this way.
    int columns = 0;
    for (const TableDescriptor *table : f.db->allSchemaEntities())
        columns += int(table->columns().size());
    // The sum over the 19 expected tables: 26 for books, 26 for book_sync_records, 12 for
    // book_local_records and so on down to 11 for reading_session_records.
    EXPECT_EQ(columns, 228);
}

// A file whose user_version is above the program's own must raise an error on first use, with
// neither its version nor its content changed.
TEST(SchemaTest, FileOfANewerProgramIsRefusedAndLeftAlone)
{
    FreshDatabase f;
    {
        // Lives in its own block so that this connection is closed before f.db opens the file for
        // the first time.
        SqliteConnection raw(f.path());
        // 40 is above the 32 a new file gets, which is what marks the file as newer. The keep
        // table holds one row that any rebuilding of the file would lose.
        raw.executeScript(QStringLiteral("CREATE TABLE keep (x INTEGER); INSERT INTO keep VALUES (7); PRAGMA user_version = 40;"));
    }
    // The key plays no part: the error comes from opening the file, before a setting could be
    // looked up.
    EXPECT_THROW(f.db->getSetting(QStringLiteral("k")), DatabaseError);
    SqliteConnection raw(f.path());
    // Still 40, so the refused opening did not stamp the file with the program's version.
    EXPECT_EQ(raw.userVersion(), 40);
    EXPECT_EQ(raw.select(QStringLiteral("SELECT x FROM keep")).size(), 1u);
}

// Rows that repeat an embedding under another id are removed on opening, and the one inserted
// first stays. Both chapter and annotation embeddings are covered.
TEST(SchemaTest, OpeningRemovesRepeatedEmbeddingsKeepingTheOldest)
{
    FreshDatabase f;
    // The same bytes go into each chapter row, so the vector never sets two of them apart.
    const QByteArray vector = QByteArray::fromHex("0000803f");
    // Builds rows that differ only in id, chapter path and the time of the call. Two calls with
    // the same path therefore make a repeat, and another path makes a separate embedding.
    auto chapter = [&](const QString &id, const QString &path) {
        return ChapterEmbedding{.id = id, .bookUuid = QStringLiteral("b1"), .chapterPath = path, .userId = QStringLiteral("guest"),
                                .modelId = QStringLiteral("m"), .contentHash = QStringLiteral("h"), .chunkIndex = 0,
                                .chunkTextHash = QString(), .startParagraph = 0, .endParagraph = 3, .sourceStartOffset = 0,
                                .sourceEndOffset = 10, .dimension = 1, .embedding = vector,
                                .createdAt = QDateTime::currentDateTime(), .updatedAt = QDateTime::currentDateTime()};
    };
    // "z-first" sorts after "a-second" by id, so only the rowid can tell which is older.
    f.db->insert(f.db->chapterEmbeddings(), chapter(QStringLiteral("z-first"), QStringLiteral("c1.xhtml")));
    // Same chapter path as "z-first" under a new id: this is the repeat that has to go.
    f.db->insert(f.db->chapterEmbeddings(), chapter(QStringLiteral("a-second"), QStringLiteral("c1.xhtml")));
    // Another chapter path with all else alike, so a clean-up that compared too few columns would
    // wrongly remove it.
    f.db->insert(f.db->chapterEmbeddings(), chapter(QStringLiteral("other"), QStringLiteral("c2.xhtml")));
    // Differs only in its annotation: not a repeat.
    f.db->customStatement(QStringLiteral(
        "INSERT INTO annotation_embeddings (id, annotation_id, part, model_id, content_hash, dimension, embedding) "
        "VALUES ('e1', 'a1', 'note', 'm', 'h', 1, x'00'), ('e2', 'a1', 'note', 'm', 'h', 1, x'00'), "
        "('e3', 'a2', 'note', 'm', 'h', 1, x'00')"));
    // All three rows are still there, so the table accepts repeats and the window that wrote them
    // does not remove them. The removal seen below can then only come from the next opening.
    EXPECT_EQ(f.db->select(f.db->chapterEmbeddings()).size(), 3u);

    // The clean-up runs when the next window opens the file.
    auto next = f.second();
    QStringList chapterIds;
    // Sorted by id to give the comparison a fixed order, whatever order the rows are stored in.
    for (const auto &row : next->select(next->chapterEmbeddings(), {}, QStringLiteral("id")))
        chapterIds << row.id;
    // "a-second" is gone although its id sorts first, so age decided and not the id. The
    // parentheses around the list keep the macro from splitting its arguments at the comma inside
    // the braces.
    EXPECT_EQ(chapterIds, (QStringList{QStringLiteral("other"), QStringLiteral("z-first")}));
    QStringList annotationIds;
    for (const auto &row : next->select(next->annotationEmbeddings(), {}, QStringLiteral("id")))
        annotationIds << row.id;
    // e1 and e2 agree in everything but the id, so the later e2 goes; e3 belongs to annotation a2
    // and stays. Here id order and insertion order agree, so only the chapter rows above prove
    // that the oldest wins.
    EXPECT_EQ(annotationIds, (QStringList{QStringLiteral("e1"), QStringLiteral("e3")}));
}

// A file with foreign content must lead to an error carrying SQLite's code, and must not be
// replaced by a new database.
TEST(SchemaTest, AFileThatIsNotADatabaseIsReportedAndLeftAlone)
{
    FreshDatabase f;
    // QFile does not create missing folders, and f.db has not been used yet, so the folder is made
    // here.
    QDir().mkpath(QFileInfo(f.path()).absolutePath());
    // The content must not be empty, because SQLite takes a file of zero length for a new
    // database.
    const QByteArray garbage("This is not a database, just a text file that happens to have the name.\n");
    {
        // The block closes the file, which flushes the text to disk before the database opens it.
        // Text mode is not used, so the newline is written unchanged on every platform.
        QFile file(f.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    // Written out instead of EXPECT_THROW because the error's code is checked as well; reaching
    // the line after the call counts as a failure.
    try {
        f.db->getSetting(QStringLiteral("k"));
        ADD_FAILURE() << "no error";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.primaryCode(), 26); // SQLITE_NOTADB
    }
    QFile file(f.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Byte for byte the same, so the failed opening wrote nothing into the file.
    EXPECT_EQ(file.readAll(), garbage);
}

// A path that cannot be opened is reported by the first operation and not by the constructor.
TEST(SchemaTest, UnopenableFileFailsTheFirstOperation)
{
    TempDocuments home;
    // SQLite can create a missing file but not the folders above it. This line stands outside
    // EXPECT_THROW, so an error thrown already during construction would fail the test.
    AppDatabase db(QueryExecutor::forFile(home.root() + QStringLiteral("/missing/folder/quorvel.sqlite")));
    EXPECT_THROW(db.getSetting(QStringLiteral("k")), DatabaseError);
}

} // namespace
