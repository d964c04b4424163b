/*
 * Opens database files written by old-version scripts through AppDatabase and checks the schema
 * and rows that come out. A migration starts when the database is first used, not when the object
 * is constructed, so the tests can write the file or set a statement hook beforehand. Schema
 * checks compare against a freshly created database; data checks read the migrated rows through
 * the row classes. The last tests cover missing indexes, two windows racing for one file, and a
 * migration that fails half-way.
 */
#include "database_test_support.h"

#include "core/utils/uuid_utils.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace {

using ColumnInfo = std::tuple<std::string, std::string, bool, std::string, qint64>;

std::set<ColumnInfo> columnsOf(SqliteConnection &connection, const QString &table)
{
    std::set<ColumnInfo> columns;
    for (const QueryRow &row : connection.select(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table))) {
        columns.emplace(row.readString(QStringLiteral("name")).toStdString(), row.readString(QStringLiteral("type")).toStdString(),
                        row.readInt(QStringLiteral("notnull")) != 0,
                        row.readNullableString(QStringLiteral("dflt_value")).value_or(QStringLiteral("<none>")).toStdString(),
                        row.readInt(QStringLiteral("pk")));
    }
    return columns;
}

// Keeps the log's order. A statement is listed once for each prefix it matches, so prefixes that
// overlap would list it twice.
QStringList statementsOf(const QStringList &log, const QStringList &prefixes)
{
    QStringList found;
    for (const QString &sql : log) {
        for (const QString &prefix : prefixes) {
            if (sql.trimmed().startsWith(prefix, Qt::CaseInsensitive))
                found << sql;
        }
    }
    return found;
}

// SQLite stores no SQL for the indexes it makes itself for UNIQUE and PRIMARY KEY, hence the
// nullable read.
QStringList namesAndSql(const std::vector<QueryRow> &rows)
{
    QStringList out;
    for (const QueryRow &row : rows)
        out << row.readString(QStringLiteral("name")) + QLatin1Char(' ')
                   + row.readNullableString(QStringLiteral("sql")).value_or(QString());
    return out;
}

// The file of a FreshDatabase, filled from an old-version script.
struct OldFile
{
    FreshDatabase f;
    // f has already constructed its AppDatabase when the script runs, which works because that
    // object does not open the file before its first use. The folder must be made first, since
    // SQLite creates a missing file but not a missing folder.
    explicit OldFile(const QString &script)
    {
        QDir().mkpath(f.home.documentsFolder());
        createOldFile(f.path(), script);
    }
    // Calling connection() or a query on the result runs the migration. Calling executor() does
    // not, so a hook set through it sees the migration from its first statement.
    AppDatabase &db() { return *f.db; }
};

// The parameter is the name of a script in old_versions, without its ".sql" ending.
class EveryOldVersion : public ::testing::TestWithParam<const char *>
{
};

TEST_P(EveryOldVersion, OpensAtVersion32WithExactlyTheCurrentColumns)
{
    OldFile old(QString::fromLatin1(GetParam()));
    FreshDatabase reference;
    SqliteConnection &migrated = old.db().connection();
    SqliteConnection &fresh = reference.db->connection();
    EXPECT_EQ(migrated.userVersion(), 32);
    // Goes by the tables of the current schema, so a table that a migration step forgot shows up
    // as an empty set on the migrated side.
    for (const TableDescriptor *table : reference.db->allSchemaEntities()) {
        SCOPED_TRACE(table->actualTableName().toStdString());
        EXPECT_EQ(columnsOf(migrated, table->actualTableName()), columnsOf(fresh, table->actualTableName()));
    }
    const QString indexes = QStringLiteral("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name");
    // The SQL text is compared too, so an index must be created with the same wording in a
    // migration as in a new file.
    EXPECT_EQ(namesAndSql(migrated.select(indexes)), namesAndSql(fresh.select(indexes)));
    // Every table's rows can be read as row values.
    AppDatabase &db = old.db();
    EXPECT_NO_THROW({
        db.select(db.books());
        db.select(db.bookSyncRecords());
        db.select(db.bookLocalRecords());
        db.select(db.annotations());
        db.select(db.highlightSyncRecords());
        db.select(db.annotationEmbeddings());
        db.select(db.dictionaryLookupSyncRecords());
        db.select(db.syncDirtyRecords());
        db.select(db.chapterResources());
        db.select(db.bookNameExtractions());
        db.select(db.mentionedBooks());
    });

    // Opening the migrated file again runs nothing but the embedding clean-up.
    QStringList log;
    AppDatabase again(QueryExecutor::forFile(old.f.path()));
    // The hook goes in before connection() is called below; set afterwards, it would miss the
    // statements of the opening.
    again.executor().setStatementHook([&](const QString &sql) { log << sql; });
    EXPECT_EQ(again.connection().userVersion(), 32);
    // DELETE is left out of the list because the clean-up may run it. BEGIN is in it, so even an
    // empty migration transaction would fail the test.
    EXPECT_TRUE(statementsOf(log, {"CREATE", "ALTER", "INSERT", "UPDATE", "DROP", "BEGIN"}).isEmpty()) << log.join("\n").toStdString();
}

// A new script is tested only once its name is added here. Version 30 appears twice because its
// file can come with or without a mentioned_books table.
INSTANTIATE_TEST_SUITE_P(MigrationTest, EveryOldVersion,
                         ::testing::Values("v01", "v04", "v07", "v10", "v11", "v12", "v13", "v20", "v30",
                                           "v30_with_mentioned_books"));

TEST(MigrationTest, FromVersion1BooksGetTheirSyncAndLocalRecords)
{
    OldFile old(QStringLiteral("v01"));
    AppDatabase &db = old.db();
    // Ordered by id so that the indexes below name fixed rows.
    const auto books = db.select(db.books(), {}, QStringLiteral("id"));
    ASSERT_EQ(books.size(), 2u);
    EXPECT_EQ(books[0].userId, QStringLiteral("guest"));
    EXPECT_FALSE(books[0].isSynced);
    EXPECT_EQ(books[0].rate, 0);
    EXPECT_EQ(books[0].lastReadAt, QDateTime::fromSecsSinceEpoch(1600000500));

    const auto sync = db.selectSingle(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("b-1")));
    EXPECT_EQ(sync.title, QStringLiteral("Kokoro"));
    EXPECT_EQ(sync.author, QStringLiteral("Natsume Soseki"));
    // The sync record takes its update time from the creation time of the book, not from the
    // moment of migration.
    EXPECT_EQ(sync.updateTime, books[0].createdAt);
    EXPECT_EQ(sync.cloudFileId, std::nullopt);
    EXPECT_EQ(sync.cloudFileFormat, QStringLiteral("epub"));
    EXPECT_FALSE(sync.isDeleted);

    // Ordered by book uuid, so the first row is b-1, whose stored cover path is kept as it was.
    const auto local = db.select(db.bookLocalRecords(), {}, QStringLiteral("book_uuid"));
    ASSERT_EQ(local.size(), 2u);
    EXPECT_TRUE(local[0].isFileAvailable);
    EXPECT_FALSE(local[1].isFileAvailable); // empty file path
    EXPECT_EQ(local[0].coverPath, QStringLiteral("/old/home/books/b-1/cover.png"));

    // One mark for each of the two books.
    EXPECT_EQ(db.select(db.syncDirtyRecords(), Where::eq(QStringLiteral("sync_type"), QStringLiteral("book_sync"))).size(), 2u);
    EXPECT_TRUE(db.select(db.annotations()).empty());
}

TEST(MigrationTest, BeforeVersion8AnnotationsAreRecreatedEmptyAndOtherDataStays)
{
    OldFile v4(QStringLiteral("v04"));
    EXPECT_TRUE(v4.db().select(v4.db().annotations()).empty());
    EXPECT_TRUE(v4.db().select(v4.db().highlightSyncRecords()).empty());
    // A setting that survives shows that just the annotation tables were rebuilt, not the whole
    // file.
    EXPECT_EQ(v4.db().getSetting(QStringLiteral("appTheme")), QStringLiteral("dark"));

    // A second old file in the same test is fine: each OldFile has a folder of its own and keeps
    // its path.
    OldFile v7(QStringLiteral("v07"));
    AppDatabase &db = v7.db();
    EXPECT_EQ(db.getSetting(QStringLiteral("reader_font_size")), QStringLiteral("18"));
    const auto sync = db.selectSingle(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("b-1")));
    // The old cloud id fills both cloud file columns; the flag is copied in step 12.
    EXPECT_EQ(sync.cloudFileId, QStringLiteral("cloud-7"));
    EXPECT_EQ(sync.cloudFilePath, QStringLiteral("cloud-7"));
    EXPECT_TRUE(sync.isSynced);
    // The other book stays unsynced, which shows that the flag is copied row by row and not set to
    // one value for the whole table.
    EXPECT_FALSE(db.selectSingle(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("b-2"))).isSynced);
    EXPECT_TRUE(db.selectSingle(db.bookLocalRecords(), Where::eq(QStringLiteral("book_uuid"), QStringLiteral("b-1"))).legacyIsSynced);
}

TEST(MigrationTest, FromVersion10SyncStageTagsAndDirtyMarks)
{
    OldFile old(QStringLiteral("v10"));
    AppDatabase &db = old.db();

    // The collection and tags a book must end up with, both in books and in its sync record.
    struct Expected
    {
        const char *uuid;
        std::optional<QString> collection;
        std::optional<QString> tags;
    };
    // Covers the three outcomes: b-1 has a collection and tags, b-2 a collection alone, b-3 tags
    // alone. The side that is absent must be null, not an empty string.
    const std::vector<Expected> expected = {
        {"b-1", QStringLiteral("Classics"), QStringLiteral("fiction, en")},
        {"b-2", QStringLiteral("Work"), std::nullopt},
        {"b-3", std::nullopt, QStringLiteral("plain, tags")},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.uuid);
        const Where byUuid = Where::eq(QStringLiteral("uuid"), QString::fromLatin1(e.uuid));
        const Book book = db.selectSingle(db.books(), byUuid);
        EXPECT_EQ(book.collection, e.collection);
        EXPECT_EQ(book.tags, e.tags);
        const BookSyncRecord sync = db.selectSingle(db.bookSyncRecords(), byUuid);
        EXPECT_EQ(sync.collection, e.collection);
        EXPECT_EQ(sync.tags, e.tags);
        // Owner and sync flag are compared with the migrated book instead of fixed values, so the
        // two tables must agree for every row.
        EXPECT_EQ(sync.userId, book.userId);
        EXPECT_EQ(sync.isSynced, book.isSynced);
    }
    EXPECT_EQ(db.selectSingle(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("b-2"))).cloudFileId,
              QStringLiteral("cloud-2"));

    // Annotations become highlight sync records: id -> uuid, updated_at -> update_time.
    const auto highlights = db.select(db.highlightSyncRecords(), {}, QStringLiteral("uuid"));
    ASSERT_EQ(highlights.size(), 2u);
    EXPECT_EQ(highlights[0].uuid, QStringLiteral("h-1"));
    EXPECT_EQ(highlights[0].noteContent, QStringLiteral("who is he"));
    EXPECT_EQ(highlights[0].startNodeId, QStringLiteral("ch1.xhtml_2"));
    EXPECT_EQ(highlights[0].updateTime, QDateTime::fromSecsSinceEpoch(1600000400));
    // A deleted annotation is copied as well, with its flag, but it must be missing from the marks
    // expected below.
    EXPECT_TRUE(highlights[1].isDeleted);
    EXPECT_EQ(highlights[1].userId, QStringLiteral("user-1"));

    // Every copied row that is not deleted is marked dirty for its owner.
    std::set<std::tuple<QString, QString, QString>> marks;
    for (const auto &mark : db.select(db.syncDirtyRecords())) {
        marks.emplace(mark.syncType, mark.uuid, mark.userId);
        // Marks carry the time of the migration, not a time from the copied row; five seconds
        // allow for a slow run.
        EXPECT_LE(qAbs(mark.markedAt.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch()), 5);
    }
    // Three books and one live highlight make four marks, and b-2 belongs to user-1 where the
    // others belong to guest.
    const std::set<std::tuple<QString, QString, QString>> expectedMarks = {
        {"book_sync", "b-1", "guest"}, {"book_sync", "b-2", "user-1"}, {"book_sync", "b-3", "guest"}, {"highlight_sync", "h-1", "guest"}};
    EXPECT_EQ(marks, expectedMarks);
}

TEST(MigrationTest, FromVersion13CollectionTagsMoveInBothTables)
{
    OldFile old(QStringLiteral("v13"));
    AppDatabase &db = old.db();
    const Where byUuid = Where::eq(QStringLiteral("uuid"), QStringLiteral("b-1"));
    // books and book_sync_records each hold their own copy of collection and tags, so both are
    // checked for the same book.
    EXPECT_EQ(db.selectSingle(db.books(), byUuid).collection, QStringLiteral("Poetry"));
    EXPECT_EQ(db.selectSingle(db.books(), byUuid).tags, QStringLiteral("ja"));
    const auto sync = db.selectSingle(db.bookSyncRecords(), byUuid);
    EXPECT_EQ(sync.collection, QStringLiteral("Poetry"));
    EXPECT_EQ(sync.tags, QStringLiteral("ja"));
    EXPECT_EQ(sync.rate, 0);
    EXPECT_FALSE(sync.isPinned);
    // The sync stage does not run again: the one existing mark stays as it was.
    const auto marks = db.select(db.syncDirtyRecords());
    ASSERT_EQ(marks.size(), 1u);
    // A mark made by this migration would carry the present time, so the old time proves that the
    // row was left alone.
    EXPECT_EQ(marks[0].markedAt, QDateTime::fromSecsSinceEpoch(1600000600));
    const auto lookup = db.selectSingle(db.dictionaryLookupSyncRecords(), {});
    EXPECT_EQ(lookup.term, QStringLiteral("詩"));
    EXPECT_EQ(lookup.source, std::nullopt);
}

TEST(MigrationTest, FromVersion20RowsKeepTheirValues)
{
    OldFile old(QStringLiteral("v20"));
    AppDatabase &db = old.db();
    const Book book = db.selectSingle(db.books(), {});
    // Values other than the defaults, such as a rate of 3, would reveal a table that was rebuilt
    // without copying its rows.
    EXPECT_EQ(book.rate, 3);
    EXPECT_EQ(book.collection, QStringLiteral("Aozora Bunko"));
    EXPECT_EQ(book.ttsLocation, QStringLiteral("ch1.xhtml_4/10"));
    EXPECT_FALSE(book.isPinned);
    EXPECT_EQ(db.selectSingle(db.bookSyncRecords(), {}).rate, 3);
    // The blob is compared byte for byte, so a conversion to text on the way would fail here.
    EXPECT_EQ(db.selectSingle(db.annotationEmbeddings(), {}).embedding, QByteArray::fromHex("0000803f"));
    EXPECT_EQ(db.selectSingle(db.chapterResources(), {}).resourceKey, QStringLiteral("default"));
    EXPECT_TRUE(db.select(db.mentionedBooks()).empty());
}

TEST(MigrationTest, FromVersion30NameExtractionsBecomeMentionedBooks)
{
    OldFile old(QStringLiteral("v30"));
    AppDatabase &db = old.db();
    // The extractions are copied, not moved: the three source rows are still there afterwards.
    EXPECT_EQ(db.select(db.bookNameExtractions()).size(), 3u);
    // The uuids are made during the migration and cannot be predicted, so creation time gives the
    // order that the indexes below rely on.
    const auto mentioned = db.select(db.mentionedBooks(), {}, QStringLiteral("created_at"));
    ASSERT_EQ(mentioned.size(), 3u);
    QSet<QString> uuids;
    for (const auto &book : mentioned) {
        EXPECT_TRUE(UuidUtils::isUuid(book.uuid)) << book.uuid.toStdString();
        EXPECT_FALSE(book.isDeleted);
        EXPECT_EQ(book.sideTitle, std::nullopt);
        uuids.insert(book.uuid);
    }
    // The set drops repeats, so a size of 3 means that each row got a uuid of its own.
    EXPECT_EQ(uuids.size(), 3);
    EXPECT_EQ(mentioned[1].titleKey, QStringLiteral("sanshiro"));
    EXPECT_EQ(mentioned[1].status, QStringLiteral("favored"));
    EXPECT_EQ(mentioned[1].recommendationText, QStringLiteral("Read it next"));
    EXPECT_EQ(mentioned[1].recommendationUpdatedAt, QDateTime::fromSecsSinceEpoch(1600000500));
    EXPECT_EQ(mentioned[1].linkedBookUuid, QStringLiteral("b-1"));
    EXPECT_EQ(mentioned[1].updatedAt, QDateTime::fromSecsSinceEpoch(1600000501));
    EXPECT_EQ(mentioned[2].userId, QStringLiteral("user-1"));

    std::set<std::pair<QString, QString>> marks;
    for (const auto &mark : db.select(db.syncDirtyRecords(), Where::eq(QStringLiteral("sync_type"), QStringLiteral("mentioned_book_sync"))))
        marks.emplace(mark.uuid, mark.userId);
    // Built from the uuids just read, since they differ on each run. Each mark must name the owner
    // of its own row: two for guest, one for user-1.
    const std::set<std::pair<QString, QString>> expected = {
        {mentioned[0].uuid, "guest"}, {mentioned[1].uuid, "guest"}, {mentioned[2].uuid, "user-1"}};
    EXPECT_EQ(marks, expected);
}

TEST(MigrationTest, ExistingMentionedBooksGetNoCopy)
{
    OldFile old(QStringLiteral("v30_with_mentioned_books"));
    AppDatabase &db = old.db();
    const auto mentioned = db.select(db.mentionedBooks());
    ASSERT_EQ(mentioned.size(), 1u);
    EXPECT_EQ(mentioned[0].uuid, QStringLiteral("m-existing"));
    // Skipping the copy must also skip its dirty marks; otherwise the three extractions would
    // leave marks that point to no row.
    EXPECT_TRUE(db.select(db.syncDirtyRecords()).empty());
    EXPECT_EQ(db.select(db.bookNameExtractions()).size(), 3u);
}

// The pages the indexes serve, read the same way before and after.
struct IndexedReads
{
    std::vector<Annotation> bookPage;
    qint64 bookCount = 0;
    std::vector<DictionaryLookupSyncRecord> lookups;
    std::vector<DictionaryLookupSyncRecord> englishLookups;
    qint64 englishCount = 0;
    // Compares member by member, and the lists row by row in order, so a page with the right rows
    // in another order counts as different.
    bool operator==(const IndexedReads &) const = default;
};

// Runs the same reads on whichever database it is given, so two results differ only if the stored
// rows or their order do.
IndexedReads readIndexed(AppDatabase &db)
{
    const QString guest = QStringLiteral("guest");
    return IndexedReads{
        .bookPage = db.getAnnotationsForBookPaginated(QStringLiteral("b1"), guest, {}, std::nullopt, std::nullopt, 5, 1),
        .bookCount = db.getAnnotationsCountForBook(QStringLiteral("b1"), guest, {}, std::nullopt, std::nullopt),
        .lookups = db.getDictionaryLookupSyncRecordsPage(guest, 0, std::nullopt),
        .englishLookups = db.getDictionaryLookupSyncRecordsPage(guest, 1, QStringLiteral("en")),
        .englishCount = db.getDictionaryLookupSyncRecordsCount(guest, QStringLiteral("en")),
    };
}

TEST(MigrationTest, AFileOfTheCurrentVersionWithoutIndexesGetsThemAndKeepsItsRows)
{
    FreshDatabase f;
    IndexedReads before;
    {
        // Lives in a block of its own, so this connection is closed before the file is opened
        // again below.
        AppDatabase first(QueryExecutor::forFile(f.path()));
        // Rows of two books, two users and two languages, some deleted.
        for (int i = 0; i < 12; ++i) {
            // Each row gets its own second, so sorting by time has no ties and the pages have one
            // possible order.
            const QDateTime when = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i);
            AnnotationsCompanion others;
            // Rows 0, 3, 6 and 9 go to b2, the other eight to b1. Of those, row 5 belongs to
            // another user and row 7 is deleted.
            others.bookUuid = i % 3 == 0 ? QStringLiteral("b2") : QStringLiteral("b1");
            others.userId = i == 5 ? QStringLiteral("other") : QStringLiteral("guest");
            others.isDeleted = i == 7;
            others.createdAt = when;
            others.updatedAt = when;
            first.insert(first.annotations(), AnnotationsCompanion::insert(QStringLiteral("a%1").arg(i),
                                                                           QStringLiteral("highlight"), others));
            first.upsertDictionaryLookupSyncRecord(DictionaryLookupSyncRecord{
                .uuid = QStringLiteral("l%1").arg(i),
                .userId = QStringLiteral("guest"),
                .term = QStringLiteral("word%1").arg(i),
                .sourceLanguage = i % 2 ? QStringLiteral("en") : QStringLiteral("ja"),
                .createdAt = when,
                .updateTime = when,
                .isDeleted = i == 4});
        }
        // A file written before the indexes existed.
        first.connection().executeScript(QStringLiteral(
            "DROP INDEX idx_annotations_user_book_updated; DROP INDEX idx_dictionary_lookups_user_language_time;"
            " DROP INDEX idx_dictionary_lookups_user_time;"));
        // Read while the indexes are gone, so the comparison at the end sets unindexed reads
        // against indexed ones.
        before = readIndexed(first);
    }
    AppDatabase reopened(QueryExecutor::forFile(f.path()));
    const IndexedReads after = readIndexed(reopened);
    SqliteConnection &connection = reopened.connection();
    // The file was at version 32 before it was reopened, so the indexes must be made on opening
    // and not by a version step.
    EXPECT_EQ(connection.userVersion(), 32);
    EXPECT_EQ(connection.select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'")).size(),
              3u);
    EXPECT_EQ(before.bookPage.size(), 5u);
    // Of the eight rows of b1, rows 5 and 7 drop out, which leaves 1, 2, 4, 8, 10 and 11. The page
    // above asks for five of these six.
    EXPECT_EQ(before.bookCount, 6);
    EXPECT_EQ(before.englishLookups.size(), 5u);
    // The odd rows are English: 1, 3, 5, 7, 9 and 11. The one deleted look-up, row 4, is Japanese
    // and does not lower the count.
    EXPECT_EQ(before.englishCount, 6);
    EXPECT_TRUE(before == after);
}

TEST(MigrationTest, TwoWindowsOpeningAnOldFileAtOnceMigrateItOnce)
{
    OldFile old(QStringLiteral("v10"));
    // Constructed here but not opened; it first touches the file inside the hook below.
    auto other = old.f.second();
    // The first window has read version 10 and is about to take the write
    // lock when the second window migrates the whole file.
    QStringList log;
    bool raced = false;
    old.db().executor().setStatementHook([&](const QString &sql) {
        // The hook runs before its statement is executed, so the write lock is still free and the
        // other window can migrate in full. The flag limits this to the first BEGIN IMMEDIATE.
        if (!raced && sql.startsWith(QLatin1String("BEGIN IMMEDIATE"))) {
            raced = true;
            EXPECT_EQ(other->connection().userVersion(), 32);
        }
        log << sql;
    });
    EXPECT_EQ(old.db().connection().userVersion(), 32);
    EXPECT_TRUE(raced);
    // BEGIN is not in the list, because the first window does take the lock. It must then read the
    // version again and find nothing to do; relying on the version read earlier would repeat the
    // steps.
    EXPECT_TRUE(statementsOf(log, {"CREATE", "ALTER", "INSERT", "UPDATE", "DROP"}).isEmpty()) << log.join("\n").toStdString();
    // Three books give three sync records; a second run of the copy must not add to them.
    EXPECT_EQ(old.db().select(old.db().bookSyncRecords()).size(), 3u);
}

// One planned failure: the script to start from, the version it holds, and the statement at which
// the migration is made to break.
struct FailureCase
{
    const char *script;
    int version;
    const char *failingStatement; // the first statement starting with this fails
    int occurrence;               // ... at this occurrence (1 = first)
};

TEST(MigrationTest, AFailedMigrationLeavesTheOldFileAndIsCompletedLater)
{
    const std::vector<FailureCase> cases = {
        {"v10", 10, "INSERT OR IGNORE INTO highlight_sync_records", 1}, // middle of the sync stage
        {"v13", 13, "ALTER TABLE \"book_sync_records\" ADD COLUMN \"tts_location\"", 1},
        {"v30", 30, "INSERT INTO sync_dirty_records", 2}, // half-way through copying extractions
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        OldFile old(QString::fromLatin1(c.script));
        std::set<ColumnInfo> booksBefore;
        {
            // A bare SqliteConnection does not migrate, so this sees the old columns. The block
            // closes it before the migration starts.
            SqliteConnection raw(old.f.path());
            booksBefore = columnsOf(raw, QStringLiteral("books"));
        }
        int seen = 0;
        old.db().executor().setStatementHook([&](const QString &sql) {
            // The counter rises only for statements that match the prefix. For v30 with occurrence
            // 2 the first mark is written and the second throws, so there is partial work to undo.
            if (sql.trimmed().startsWith(QLatin1String(c.failingStatement)) && ++seen == c.occurrence)
                throw DatabaseError(QStringLiteral("injected failure"));
        });
        // The key does not matter; reading any setting is the first use of the database and so
        // starts the migration.
        EXPECT_THROW(old.db().getSetting(QStringLiteral("k")), DatabaseError);
        // No matching statement may follow the failure, so an equal count shows that the ladder
        // stopped at the throw.
        EXPECT_EQ(seen, c.occurrence);

        {
            // Untouched: the old version, the old columns, the old rows, no new tables.
            SqliteConnection raw(old.f.path());
            // The version must be rolled back together with the tables; a raised version on old
            // tables would make the next opening skip the steps still missing.
            EXPECT_EQ(raw.userVersion(), c.version);
            EXPECT_EQ(columnsOf(raw, QStringLiteral("books")), booksBefore);
            EXPECT_FALSE(raw.select(QStringLiteral("SELECT count(*) AS n FROM books")).front().readInt(QStringLiteral("n")) == 0);
            EXPECT_TRUE(columnsOf(raw, QStringLiteral("reading_session_records")).empty());
            if (c.version == 30) {
                // This table belongs to the steps after version 30, so it must have vanished with
                // the rollback.
                EXPECT_TRUE(columnsOf(raw, QStringLiteral("mentioned_books")).empty());
            }
        }

        // The next opening runs the ladder again in full.
        auto later = old.f.second();
        // This object has an executor of its own without the failing hook, so its migration can
        // run through.
        EXPECT_EQ(later->connection().userVersion(), 32);
        if (c.version == 30) {
            // Exactly three, one for each extraction: rows left over from the failed attempt would
            // raise the number, or would make the copy be skipped as for a file that already has
            // mentioned books.
            EXPECT_EQ(later->select(later->mentionedBooks()).size(), 3u);
            EXPECT_EQ(later->select(later->syncDirtyRecords()).size(), 3u);
        }
        if (c.version == 10) {
            // Both annotations arrive, the deleted one included, although the first attempt broke
            // at this very copy.
            EXPECT_EQ(later->select(later->highlightSyncRecords()).size(), 2u);
        }
    }
}

} // namespace
