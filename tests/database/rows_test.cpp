/*
 * Checks how rows travel between C++ structs, companions, SQLite columns and JSON, including the
 * defaults filled in on insert and the errors raised for bad data. Companions are validated before
 * SQL runs and report their faults as InvalidDataError; faults found by SQLite or while mapping a
 * row back come as DatabaseError. Most tests insert with few columns and read the row back, so the
 * values compared are those the database really holds. Two distinctions run through the checks: an
 * absent column is not the same as a present null, and times lose their fraction of a second when
 * stored.
 */
#include "database_test_support.h"

#include "core/database/embedding_blob.h"

#include <QTimeZone>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Returns the row as read back and not as passed in, so defaults and the assigned id are visible.
// When the insert throws, the exception goes to the caller before any read.
Book insertBook(AppDatabase &db, const QString &uuid, BooksCompanion others = {})
{
    db.insert(db.books(), BooksCompanion::insert(uuid, QStringLiteral("Title ") + uuid,
                                                 QStringLiteral("/docs/books/") + uuid + QStringLiteral("/book.epub"),
                                                 QStringLiteral("epub"), others));
    return db.selectSingle(db.books(), Where::eq(QStringLiteral("uuid"), uuid));
}

TEST(RowTypesTest, InsertWithOnlyRequiredColumnsTakesTheDefaults)
{
    FreshDatabase f;
    // The clock is read on both sides of the insert, so the default creation time can be bounded
    // without a fixed tolerance. Both readings are in whole seconds, like the stored value.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Book book = insertBook(*f.db, QStringLiteral("u1"));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(book.id, 1);
    EXPECT_EQ(book.progress, 0.0);
    EXPECT_EQ(book.rate, 0);
    EXPECT_FALSE(book.isSynced);
    EXPECT_FALSE(book.isPinned);
    EXPECT_EQ(book.userId, QStringLiteral("guest"));
    EXPECT_GE(book.createdAt.toSecsSinceEpoch(), before);
    EXPECT_LE(book.createdAt.toSecsSinceEpoch(), after);
    // Nullable columns have no default and come back as empty optionals, not as empty strings or
    // zero.
    EXPECT_EQ(book.author, std::nullopt);
    EXPECT_EQ(book.lastReadAt, std::nullopt);
    EXPECT_EQ(book.cloudId, std::nullopt);
    EXPECT_EQ(book.customTocJson, std::nullopt);

    // Ids are never reused, even after the highest row is deleted.
    insertBook(*f.db, QStringLiteral("u2"));
    f.db->deleteWhere(f.db->books(), Where::eq(QStringLiteral("uuid"), QStringLiteral("u2")));
    // u2 had id 2 and was the highest row. Taking the largest remaining id plus one would give 2
    // again; the table must remember that 2 was used and give 3.
    EXPECT_EQ(insertBook(*f.db, QStringLiteral("u3")).id, 3);
}

TEST(RowTypesTest, DefaultsOfTheOtherTables)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.insert(db.bookLocalRecords(), BookLocalRecordsCompanion::insert(QStringLiteral("b1")));
    const auto local = db.selectSingle(db.bookLocalRecords(), {});
    EXPECT_TRUE(local.isFileAvailable);
    EXPECT_FALSE(local.legacyIsSynced);

    // No user is given, so the mark falls to the default user guest; the check for a duplicate
    // below relies on that.
    db.insert(db.syncDirtyRecords(), SyncDirtyRecordsCompanion::insert(QStringLiteral("book_sync"), QStringLiteral("b1")));
    // The user is part of the key: the same uuid can be marked for another user.
    db.insert(db.syncDirtyRecords(), SyncDirtyRecordsCompanion::insert(QStringLiteral("book_sync"), QStringLiteral("b1"),
                                                                       {.userId = QStringLiteral("user-7")}));
    // Sorting by user puts "guest" before "user-7", so marks[0] is the row that was inserted
    // without a user.
    const auto marks = db.select(db.syncDirtyRecords(), {}, QStringLiteral("user_id"));
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].userId, QStringLiteral("guest"));
    // The default time is compared with a clock read later, so a gap of up to two seconds is
    // allowed.
    EXPECT_LE(qAbs(marks[0].markedAt.toSecsSinceEpoch() - QDateTime::currentSecsSinceEpoch()), 2);
    // The same type and uuid with the default user repeats the first mark's full key, so SQLite
    // refuses it.
    EXPECT_THROW(db.insert(db.syncDirtyRecords(), SyncDirtyRecordsCompanion::insert(QStringLiteral("book_sync"), QStringLiteral("b1"))),
                 DatabaseError);

    db.insert(db.syncStateEntries(), SyncStateEntriesCompanion::insert(QStringLiteral("highlight_sync")));
    // A null pull time keeps "never pulled" apart from a real moment such as the epoch.
    EXPECT_EQ(db.selectSingle(db.syncStateEntries(), {}).lastPullTime, std::nullopt);

    db.insert(db.chapterResources(), ChapterResourcesCompanion::insert(QStringLiteral("r1"), QStringLiteral("b1"),
                                                                       QStringLiteral("c1.xhtml"), QStringLiteral("book_mentions")));
    EXPECT_EQ(db.selectSingle(db.chapterResources(), {}).resourceKey, QStringLiteral("default"));

    db.insert(db.mentionedBooks(), MentionedBooksCompanion::insert(QStringLiteral("m1"), QStringLiteral("key"), QStringLiteral("Key")));
    const auto mentioned = db.selectSingle(db.mentionedBooks(), {});
    EXPECT_EQ(mentioned.status, QStringLiteral("active"));
    EXPECT_FALSE(mentioned.isDeleted);
    EXPECT_EQ(mentioned.linkedBookUuid, std::nullopt);
    EXPECT_EQ(mentioned.userId, QStringLiteral("guest"));

    // A fixed whole second serves as both start and last activity, so the required times need no
    // clock.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000);
    db.insert(db.readingSessionRecords(),
              ReadingSessionRecordsCompanion::insert(QStringLiteral("s1"), QStringLiteral("b1"), start, start));
    const auto session = db.selectSingle(db.readingSessionRecords(), {});
    EXPECT_EQ(session.activeSeconds, 0);
    EXPECT_EQ(session.startProgress, 0.0);
    EXPECT_EQ(session.endProgress, 0.0);
    // The end time is the one nullable field here: a new session has none, while its counters
    // start at zero and its flags at false.
    EXPECT_EQ(session.endAt, std::nullopt);
    EXPECT_FALSE(session.isFinished);
    EXPECT_FALSE(session.isUploaded);

    db.insert(db.highlightSyncRecords(), HighlightSyncRecordsCompanion::insert(QStringLiteral("h1"), QStringLiteral("highlight")));
    const auto highlight = db.selectSingle(db.highlightSyncRecords(), {});
    EXPECT_EQ(highlight.userId, QStringLiteral("guest"));
    EXPECT_FALSE(highlight.isDeleted);
    // Neither time was given, and the two defaults must agree, so a new record does not look as if
    // it had been updated after its creation.
    EXPECT_EQ(highlight.createdAt, highlight.updateTime);

    // SQL that leaves out the chunk columns gets their defaults.
    db.customStatement(QStringLiteral("INSERT INTO annotation_embeddings (id, annotation_id, part, model_id, content_hash, "
                                      "dimension, embedding) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                       {QStringLiteral("e1"), QStringLiteral("a1"), QStringLiteral("note"), QStringLiteral("m"),
                        QStringLiteral("h"), qint64(1), QByteArray(4, '\0')});
    // The four bytes inserted above make one float, in line with the dimension of 1.
    const auto embedding = db.selectSingle(db.annotationEmbeddings(), {});
    EXPECT_EQ(embedding.chunkIndex, 0);
    EXPECT_EQ(embedding.chunkTextHash, QString());
    EXPECT_EQ(embedding.sourceStartOffset, 0);
    EXPECT_EQ(embedding.sourceEndOffset, 0);
}

// A write and the outcome expected from validation. The test runs each case on a database of its
// own.
struct ValidationCase
{
    const char *name;
    // Takes the database as an argument because the cases are built before any database exists.
    std::function<void(AppDatabase &)> write;
    // The order counts, since the lists are compared element by element.
    std::vector<InvalidDataError::Failure> failures; // empty: accepted
};

// The letter is a single UTF-16 unit, so count is exactly the length the column limit measures.
QString units(int count)
{
    return QString(count, QLatin1Char('a'));
}

TEST(RowTypesTest, ValidationListsEveryFailingColumnBeforeAnySqlRuns)
{
    // Column names and messages are compared word for word, so changing a message in the validator
    // means changing it here as well.
    const QString notNull = QStringLiteral("This column is not nullable and doesn't have a default value. Null fields thus can't be inserted.");
    const QString required = QStringLiteral("This value was required, but isn't present");
    const QString tooLong = QStringLiteral("Must at most be 255 characters long.");
    const QString tooShort = QStringLiteral("Must at least be 1 characters long.");
    // U+2000B takes two UTF-16 units: 128 of them are 256 units.
    QString wide;
    for (int i = 0; i < 128; ++i)
        wide += QString::fromUcs4(U"\U0002000B");

    // Failures of columns that are present come first, then the missing required ones in table
    // order. With an empty title and no uuid or format, the list is title, uuid, format. An insert
    // needs the required columns, and so does an upsert; an update does not.
    const std::vector<ValidationCase> cases = {
        {"title of 255 units accepted",
         [](AppDatabase &db) { db.insert(db.books(), BooksCompanion::insert("a", units(255), "/p", "epub")); },
         {}},
        {"title of 256 units rejected",
         [](AppDatabase &db) { db.insert(db.books(), BooksCompanion::insert("a", units(256), "/p", "epub")); },
         {{"title", tooLong}}},
        {"length counts UTF-16 units",
         [&](AppDatabase &db) { db.insert(db.books(), BooksCompanion::insert("a", wide, "/p", "epub")); },
         {{"title", tooLong}}},
        {"empty title rejected",
         [](AppDatabase &db) { db.insert(db.books(), BooksCompanion::insert("a", QString(), "/p", "epub")); },
         {{"title", tooShort}}},
        {"sync record title of 256 units rejected",
         [](AppDatabase &db) { db.insert(db.bookSyncRecords(), BookSyncRecordsCompanion::insert("a", units(256), "epub")); },
         {{"title", tooLong}}},
        {"insert lists every missing required column",
         [](AppDatabase &db) { db.insert(db.books(), BooksCompanion{.author = QStringLiteral("x")}); },
         {{"uuid", required}, {"title", required}, {"file_path", required}, {"format", required}}},
        {"bad and missing columns reported together",
         [](AppDatabase &db) { db.insert(db.books(), BooksCompanion{.title = QString(), .filePath = QStringLiteral("/p")}); },
         {{"title", tooShort}, {"uuid", required}, {"format", required}}},
        {"update setting a NOT NULL column to null",
         [](AppDatabase &db) {
             // Both columns are set to null, but only title is reported, because author is
             // nullable.
             db.update(db.books(), ColumnSource{{"title", SqlValue{}}, {"author", SqlValue{}}}, Where());
         },
         {{"title", notNull}}},
        {"update ignores absent required columns",
         [](AppDatabase &db) { db.update(db.books(), BooksCompanion{.author = QStringLiteral("x")}, Where()); },
         {}},
        {"upsert validates as an insert",
         [](AppDatabase &db) { db.upsert(db.settingEntries(), SettingEntriesCompanion{.value = QStringLiteral("v")}); },
         {{"key", required}}},
        {"unknown column never reaches SQL",
         [](AppDatabase &db) { db.update(db.books(), ColumnSource{{"title\" = 'x'; --", QStringLiteral("y")}}, Where()); },
         {{"title\" = 'x'; --", "This column does not exist in books."}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new database per case keeps an accepted book from clashing with, or hiding, the writes
        // of later cases.
        FreshDatabase f;
        // Accepted cases stop here because they may leave a row behind, which the checks for empty
        // tables below would count as a failure.
        if (c.failures.empty()) {
            EXPECT_NO_THROW(c.write(*f.db));
            continue;
        }
        try {
            c.write(*f.db);
            // Reached only when the write returned normally. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "no InvalidDataError";
        } catch (const InvalidDataError &error) {
            EXPECT_EQ(error.failures(), c.failures) << error.message().toStdString();
        }
        // Empty tables show that a refused write left nothing behind, not even the columns that
        // were valid.
        EXPECT_TRUE(f.db->select(f.db->books()).empty());
        EXPECT_TRUE(f.db->select(f.db->settingEntries()).empty());
    }
}

TEST(RowTypesTest, SecondBookWithTheSameUuidIsRejectedBySqlite)
{
    FreshDatabase f;
    insertBook(*f.db, QStringLiteral("same"));
    try {
        // The uuid passes validation, which looks at one row alone; only the database can see that
        // it is already taken.
        insertBook(*f.db, QStringLiteral("same"));
        ADD_FAILURE() << "no error";
    } catch (const DatabaseError &error) {
        // The extended code tells a unique violation from other constraint errors, such as a null
        // or a primary key conflict, which share the same basic code.
        EXPECT_EQ(error.extendedCode(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_TRUE(error.message().contains(QStringLiteral("UNIQUE")));
    }
}

TEST(RowTypesTest, DateTimesAreStoredAsWholeSeconds)
{
    FreshDatabase f;
    // The 750 milliseconds are there to be lost: storing cuts them off, and rounding would give
    // second 31.
    const QDateTime written(QDate(2024, 5, 1), QTime(10, 15, 30, 750));
    insertBook(*f.db, QStringLiteral("u1"), {.createdAt = written});
    const auto raw = f.db->customSelect(QStringLiteral("SELECT created_at FROM books"));
    // A custom select skips the mapping to Book, so this looks at the stored integer itself:
    // seconds since the epoch.
    EXPECT_EQ(raw.front().readInt(QStringLiteral("created_at")), written.toSecsSinceEpoch());

    const Book book = f.db->selectSingle(f.db->books(), {});
    EXPECT_EQ(book.createdAt.time(), QTime(10, 15, 30));
    EXPECT_EQ(book.createdAt.timeSpec(), Qt::LocalTime);
    // copyWith keeps the milliseconds it is given. The copy therefore differs from the stored row,
    // so a caller cannot expect a struct with a fraction to equal its reloaded form.
    EXPECT_NE(book, book.copyWith({.createdAt = written}));
    EXPECT_EQ(book, book.copyWith({.createdAt = QDateTime(QDate(2024, 5, 1), QTime(10, 15, 30))}));
    // Same instant, but UTC instead of local: not equal.
    EXPECT_NE(book, book.copyWith({.createdAt = book.createdAt.toUTC()}));
}

TEST(RowTypesTest, PresentNullDiffersFromAbsent)
{
    FreshDatabase f;
    insertBook(*f.db, QStringLiteral("u1"), {.cloudId = QStringLiteral("cloud-1")});
    const Where byUuid = Where::eq(QStringLiteral("uuid"), QStringLiteral("u1"));

    // cloudId is absent from this companion, so the update must not mention the column and the old
    // value stays.
    f.db->update(f.db->books(), BooksCompanion{.title = QStringLiteral("Renamed")}, byUuid);
    EXPECT_EQ(f.db->selectSingle(f.db->books(), byUuid).cloudId, QStringLiteral("cloud-1"));

    // Here cloudId is present and holds null, so the column is written and cleared. The title set
    // just before is absent this time and must survive.
    f.db->update(f.db->books(), BooksCompanion{.cloudId = std::nullopt}, byUuid);
    const Book book = f.db->selectSingle(f.db->books(), byUuid);
    EXPECT_EQ(book.cloudId, std::nullopt);
    EXPECT_EQ(book.title, QStringLiteral("Renamed"));

    // copyWith: a nullable field can be cleared, an absent one stays.
    const Book withCloud = book.copyWith({.cloudId = QStringLiteral("c2")});
    EXPECT_EQ(withCloud.cloudId, QStringLiteral("c2"));
    EXPECT_EQ(withCloud.copyWith({.title = QStringLiteral("T")}).cloudId, QStringLiteral("c2"));
    EXPECT_EQ(withCloud.copyWith({.cloudId = std::nullopt}).cloudId, std::nullopt);
    // With nothing present there is nothing to replace, so the copy equals its source.
    EXPECT_EQ(withCloud.copyWith({}), withCloud);
}

TEST(RowTypesTest, ToColumnsAndToCompanion)
{
    FreshDatabase f;
    const Book book = insertBook(*f.db, QStringLiteral("u1"));
    // With true, null fields are left out of the map; with false they are carried as SQL NULL. The
    // first form suits an insert that should take defaults, the second a write of the whole row.
    EXPECT_FALSE(book.toColumns(true).contains(QStringLiteral("author")));
    // This has to be an ASSERT because the next line dereferences the value that was looked up.
    ASSERT_TRUE(book.toColumns(false).contains(QStringLiteral("author")));
    EXPECT_TRUE(isSqlNull(*book.toColumns(false).value(QStringLiteral("author"))));
    EXPECT_EQ(book.toColumns(false).size(), 26);
    // SQLite has no boolean type, so false is stored as the integer 0.
    EXPECT_EQ(*book.toColumns().value(QStringLiteral("is_synced")), SqlValue(qint64(0)));

    const BookSyncRecord record{.uuid = QStringLiteral("u1"), .userId = QStringLiteral("guest"), .title = QStringLiteral("T"),
                                .format = QStringLiteral("epub"), .createdAt = QDateTime::fromSecsSinceEpoch(1000),
                                .updateTime = QDateTime::fromSecsSinceEpoch(2000)};
    // With false, a null author becomes a present null, and an update with this companion would
    // clear the column.
    const auto all = record.toCompanion(false);
    EXPECT_TRUE(all.author.present());
    EXPECT_EQ(all.author.value(), std::nullopt);
    EXPECT_EQ(all.toColumns().size(), 26);
    // With true, the null author becomes absent, and the same update would leave the stored author
    // alone. Non-null fields are present either way.
    const auto some = record.toCompanion(true);
    EXPECT_FALSE(some.author.present());
    EXPECT_TRUE(some.title.present());
}

TEST(RowTypesTest, EqualityAndHashCompareBlobsByContent)
{
    QByteArray first = EmbeddingBlob::encode({0.5f, -2.0f});
    QByteArray second;
    // Plain assignment would share the buffer between the two arrays, and a comparison by address
    // would then pass by accident. Appending the raw bytes makes a separate copy.
    second.append(first.constData(), first.size()); // another array, same bytes
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000);
    const ChapterEmbedding a{.id = "e", .bookUuid = "b", .chapterPath = "c", .userId = "guest", .modelId = "m",
                             .contentHash = "h", .dimension = 2, .embedding = first, .createdAt = at, .updatedAt = at};
    ChapterEmbedding b = a.copyWith({.embedding = second});
    EXPECT_EQ(a, b);
    // Equal rows must hash alike, or a QHash or QSet would hold the same row twice.
    EXPECT_EQ(qHash(a), qHash(b));
    // 0.5f is stored as the bytes 00 00 00 3f, so writing 1 changes the first of them. Writing
    // detaches second, so b keeps the old bytes until it is built again below.
    second[0] = char(1);
    b = a.copyWith({.embedding = second});
    EXPECT_NE(a, b);
}

TEST(RowTypesTest, JsonForm)
{
    FreshDatabase f;
    const Book book = insertBook(*f.db, QStringLiteral("u1"));
    const auto json = book.toJson();
    EXPECT_EQ(json.size(), 26u);
    // The JSON object keeps insertion order, so the position of a key is part of the format and
    // can be checked.
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_TRUE(json.at("lastReadAt").is_null());
    EXPECT_TRUE(json.at("createdAt").is_number_integer());
    // JSON carries milliseconds while the database holds seconds. The stored value has no
    // fraction, so multiplying by 1000 is exact.
    EXPECT_EQ(json.at("createdAt").get<qint64>(), book.createdAt.toSecsSinceEpoch() * 1000);
    // In JSON a flag is a real boolean, unlike the 0 or 1 of its SQL column.
    EXPECT_TRUE(json.at("isSynced").is_boolean());
    EXPECT_TRUE(json.at("filePath").is_string());

    const BookSyncRecord record{.uuid = "u1", .title = "T", .publishDate = QDateTime::fromSecsSinceEpoch(86400),
                                .format = "epub", .createdAt = book.createdAt,
                                .updateTime = book.createdAt};
    const auto syncJson = record.toJson();
    std::vector<std::string> keys;
    // Copies the keys in order, since the first and the last are checked by position.
    for (auto it = syncJson.begin(); it != syncJson.end(); ++it)
        keys.push_back(it.key());
    ASSERT_EQ(keys.size(), 26u);
    EXPECT_EQ(keys.front(), "uuid");
    EXPECT_EQ(keys.back(), "customTocJson");
    // One day is 86400 seconds, so 86400000 milliseconds.
    EXPECT_EQ(syncJson.at("publishDate").get<qint64>(), 86400000);

    const ChapterEmbedding embedding{.id = "e", .bookUuid = "b", .chapterPath = "c", .userId = "guest", .modelId = "m",
                                     .contentHash = "h", .dimension = 1, .embedding = EmbeddingBlob::encode({1.0f}),
                                     .createdAt = book.createdAt, .updatedAt = book.createdAt};
    // A blob is written as a list of byte values, not as text. 1.0f is 0x3f800000; with the lowest
    // byte first that gives 00 00 80 3f, or 0, 0, 128, 63.
    EXPECT_EQ(embedding.toJson().at("embedding"), nlohmann::ordered_json::parse("[0, 0, 128, 63]"));

    const ReadingSessionRecord session{.uuid = "s", .bookUuid = "b", .userId = "guest", .startAt = book.createdAt,
                                       .lastActiveAt = book.createdAt, .isFinished = true};
    const auto sessionJson = session.toJson();
    EXPECT_TRUE(sessionJson.at("endAt").is_null());
    EXPECT_EQ(sessionJson.at("isFinished"), true);
    EXPECT_EQ(sessionJson.at("isUploaded"), false);

    // This number is far above 2^53, where a double no longer holds each integer, so a detour
    // through floating point would change its last digits.
    const Annotation annotation{.id = "a", .type = "note", .serverTimestamp = 1234567890123456789LL};
    EXPECT_EQ(annotation.toJson().size(), 18u);
    EXPECT_EQ(annotation.toJson().at("serverTimestamp").get<qint64>(), 1234567890123456789LL);
    EXPECT_EQ(MentionedBook{}.toJson().size(), 12u);
    // Comparing the dumped text fixes key order, spacing and number form at once, which comparing
    // parsed values would not.
    EXPECT_EQ((SyncDirtyRecord{.syncType = "book_sync", .uuid = "u", .userId = "guest", .markedAt = book.createdAt}.toJson().dump()),
              "{\"syncType\":\"book_sync\",\"uuid\":\"u\",\"userId\":\"guest\",\"markedAt\":"
                  + std::to_string(book.createdAt.toMSecsSinceEpoch()) + "}");
}

TEST(RowTypesTest, DebugText)
{
    // A null field prints as the bare word null, and text is shown without quotes.
    EXPECT_EQ((SettingEntry{.key = "appTheme", .value = std::nullopt}.debugText()),
              QStringLiteral("SettingEntry(key: appTheme, value: null)"));
}

TEST(RowTypesTest, EmbeddingBlobs)
{
    std::vector<float> vector(768);
    // The values run from -50 to about 59.6, and most sevenths have no exact binary form, so a
    // round trip through decimal text or fewer bits would show up.
    for (size_t i = 0; i < vector.size(); ++i)
        vector[i] = float(i) / 7.0f - 50.0f;
    const QByteArray blob = EmbeddingBlob::encode(vector);
    // 768 floats of 4 bytes each make 3072, so the blob has no header or length field.
    EXPECT_EQ(blob.size(), 3072);
    EXPECT_EQ(EmbeddingBlob::decode(blob), vector);
    EXPECT_EQ(EmbeddingBlob::encode({1.0f}), QByteArray::fromHex("0000803f")); // least significant byte first
    // Trailing bytes that do not make a whole float are ignored.
    EXPECT_EQ(EmbeddingBlob::decode(QByteArray::fromHex("0000803f0000")), std::vector<float>{1.0f});
}

TEST(RowTypesTest, MapReadsPrefixedColumnsOfAnAliasedTable)
{
    FreshDatabase f;
    insertBook(*f.db, QStringLiteral("u1"));
    // The alias changes only the name used in queries; the actual table name stays, so it can
    // still be told which table is meant.
    const auto alias = f.db->books().createAlias(QStringLiteral("b"));
    EXPECT_EQ(alias.aliasedName(), QStringLiteral("b"));
    EXPECT_EQ(alias.actualTableName(), QStringLiteral("books"));
    QStringList columns;
    // Each column is selected under a name such as "b.title". The double quotes make the dot part
    // of the result name, which lets columns of joined tables with equal names stand side by side.
    for (const auto &column : alias.columns())
        columns << alias.qualified(column.sqlName) + QStringLiteral(" AS \"b.") + column.sqlName + QLatin1Char('"');
    const auto rows = f.db->customSelect(QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "))
                                         + QStringLiteral(" FROM books AS b"));
    ASSERT_EQ(rows.size(), 1u);
    // The prefix makes map look for "b.title" instead of "title". The result must equal a normal
    // read of the same row, so a column missed by the loop would fail here.
    EXPECT_EQ(alias.map(rows.front(), QStringLiteral("b")), f.db->selectSingle(f.db->books(), {}));
}

TEST(RowTypesTest, NullInANotNullColumnFailsTheRead)
{
    FreshDatabase f;
    // The table is used only to map rows. They come from selects of constants, so they can hold a
    // null key that the real table's constraint would refuse.
    const auto &table = f.db->settingEntries();
    // A NULL in a nullable column is a null field; in a NOT NULL column the read fails.
    EXPECT_EQ(table.map(f.db->customSelect(QStringLiteral("SELECT 'k' AS key, NULL AS value")).front()).value, std::nullopt);
    // The key field has no way to hold null, so mapping must throw and not hand out an empty key
    // that looks like real data.
    EXPECT_THROW(table.map(f.db->customSelect(QStringLiteral("SELECT NULL AS key, 'v' AS value")).front()), DatabaseError);
    // A value that cannot be converted fails too.
    EXPECT_THROW(f.db->readingSessionRecords().map(f.db->customSelect(QStringLiteral(
                     "SELECT 's' AS uuid, 'b' AS book_uuid, 'guest' AS user_id, 'yesterday' AS start_at, 0 AS last_active_at, "
                     "NULL AS end_at, 0 AS active_seconds, 0.0 AS start_progress, 0.0 AS end_progress, 0 AS is_finished, "
                     "0 AS is_uploaded")).front()),
                 DatabaseError);
}

} // namespace
