/*
 * Exercises updateBookFields, which writes just the columns set in a BooksCompanion and carries
 * them into the sync and local split rows. Most tests start from a tracked book without dirty
 * marks, apply a partial write, then read back the combined row, split rows, op logs and marks.
 * Together they pin down which columns reach which row, when a log or mark is due, and that a
 * throwing write leaves the stored values as they were.
 */
#include "books_test_support.h"

namespace {

// A cloud-tracked book of kUser with its bookkeeping cleared.
Book trackedBook(AppDatabase &db, const QString &uuid)
{
    // The rate of 2 is a baseline that later tests rely on: writing 2 again must log nothing, and
    // a rolled-back 5 must read as 2.
    BooksCompanion others;
    others.userId = kUser;
    others.isSynced = true;
    others.rate = 2;
    db.addBook(importedBook(uuid, others));
    // Adding a synced book leaves a mark of its own, so without this step a later mark could not
    // be credited to the write under test.
    db.clearDirtySyncUuids(QStringLiteral("book_sync"), kUser, {uuid});
    return bookRow(db, uuid);
}

TEST(BookFieldsTest, WritesOnlyTheNamedColumnsSoChangesMadeMeanwhileSurvive)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const Book held = trackedBook(db, QStringLiteral("b1"));
    // Another window (its own connection) renames the book after this one
    // read it.
    auto other = f.second();
    Book renamed = bookRow(*other, QStringLiteral("b1"));
    renamed.title = QStringLiteral("Renamed elsewhere");
    ASSERT_TRUE(other->updateBook(renamed));
    // The rename through the other connection has already logged its title change, so the pin is
    // measured against this list and not against an empty one.
    const QStringList logsBefore = opLogs(db, QStringLiteral("b1"));

    BooksCompanion pin;
    pin.isPinned = true;
    ASSERT_TRUE(db.updateBookFields(held.uuid, held.userId, pin));

    const Book stored = bookRow(db, QStringLiteral("b1"));
    EXPECT_EQ(stored.title, QStringLiteral("Renamed elsewhere"));
    EXPECT_TRUE(stored.isPinned);
    const auto sync = syncRow(db, QStringLiteral("b1"));
    EXPECT_EQ(sync->title, QStringLiteral("Renamed elsewhere"));
    EXPECT_TRUE(sync->isPinned);
    // One op log for the pin, nothing for the title this write never named.
    QStringList expected = logsBefore;
    expected << QStringLiteral("isPinned=true");
    EXPECT_EQ(opLogs(db, QStringLiteral("b1")), expected);
    // Both the rename and the pin touched b1, yet one entry is expected, since a mark is
    // identified by table, uuid and owner.
    EXPECT_EQ(dirtyMarks(db), QStringList{QStringLiteral("book_sync/b1/user-1")});
}

TEST(BookFieldsTest, OpLogsOnlyForChangedSynchronisedFieldsOfTrackedBooks)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    trackedBook(db, QStringLiteral("b1"));
    BooksCompanion fields;
    fields.rate = 2; // unchanged
    fields.collection = std::optional<QString>(QStringLiteral("Classics"));
    fields.importStatus = std::optional<QString>(QStringLiteral("failed")); // not synchronised
    ASSERT_TRUE(db.updateBookFields(QStringLiteral("b1"), kUser, fields));
    // Three columns were set but one log results: rate stays at 2, and importStatus has no place
    // in the sync data.
    EXPECT_EQ(opLogs(db, QStringLiteral("b1")), QStringList{QStringLiteral("collection=\"Classics\"")});
    EXPECT_EQ(syncRow(db, QStringLiteral("b1"))->collection, QStringLiteral("Classics"));
    EXPECT_EQ(bookRow(db, QStringLiteral("b1")).importStatus, QStringLiteral("failed"));

    // A book the cloud never had: mirrored, but no op log and no mark.
    db.addBook(importedBook(QStringLiteral("b2"), {.userId = kUser}));
    BooksCompanion rating;
    rating.rate = 4;
    ASSERT_TRUE(db.updateBookFields(QStringLiteral("b2"), kUser, rating));
    EXPECT_EQ(syncRow(db, QStringLiteral("b2"))->rate, 4);
    EXPECT_TRUE(opLogs(db, QStringLiteral("b2")).isEmpty());
    EXPECT_FALSE(dirtyMarks(db).contains(QStringLiteral("book_sync/b2/user-1")));
}

TEST(BookFieldsTest, LocalColumnsGoToTheLocalRowOnly)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    trackedBook(db, QStringLiteral("b1"));
    const auto syncBefore = syncRow(db, QStringLiteral("b1"));
    BooksCompanion fields;
    // An empty path is stored as an empty string, not null, and switches isFileAvailable off in
    // the same write.
    fields.filePath = QString();
    fields.coverPath = std::optional<QString>(QStringLiteral("/docs/books/b1/cover.png"));
    ASSERT_TRUE(db.updateBookFields(QStringLiteral("b1"), kUser, fields));
    const auto local = localRow(db, QStringLiteral("b1"));
    EXPECT_EQ(local->filePath, std::optional<QString>(QString()));
    EXPECT_FALSE(local->isFileAvailable);
    EXPECT_EQ(local->coverPath, QStringLiteral("/docs/books/b1/cover.png"));
    // Whole-record equality also catches a sync row that was rewritten with nothing but a new
    // time.
    EXPECT_EQ(syncRow(db, QStringLiteral("b1")), syncBefore);
    EXPECT_TRUE(opLogs(db, QStringLiteral("b1")).isEmpty());
    EXPECT_TRUE(dirtyMarks(db).isEmpty());
}

TEST(BookFieldsTest, AMissingRowAnotherUsersRowAndKeyColumns)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    trackedBook(db, QStringLiteral("b1"));
    BooksCompanion pin;
    pin.isPinned = true;
    // No matching uuid and owner pair is reported by returning false; exceptions are kept for
    // input that cannot be accepted.
    EXPECT_FALSE(db.updateBookFields(QStringLiteral("absent"), kUser, pin));
    EXPECT_FALSE(db.updateBookFields(QStringLiteral("b1"), kGuest, pin));
    EXPECT_FALSE(bookRow(db, QStringLiteral("b1")).isPinned);

    BooksCompanion rekey;
    // The uuid identifies the row and ties it to its split rows, so a partial write may not change
    // it.
    rekey.uuid = QStringLiteral("b9");
    EXPECT_THROW(db.updateBookFields(QStringLiteral("b1"), kUser, rekey), DatabaseError);
    BooksCompanion untitled;
    untitled.title = QString(); // fails validation before any write
    EXPECT_ANY_THROW(db.updateBookFields(QStringLiteral("b1"), kUser, untitled));
    EXPECT_EQ(bookRow(db, QStringLiteral("b1")).title, QStringLiteral("Title b1"));
}

TEST(BookFieldsTest, AFailedMirrorUndoesTheWholeWrite)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    trackedBook(db, QStringLiteral("b1"));
    // Going from 2 to 5 on a tracked book needs an op log, so the blocked insert is certain to be
    // reached.
    failStatementsContaining(db, QStringLiteral("INSERT INTO \"book_op_logs\""));
    BooksCompanion rating;
    rating.rate = 5;
    EXPECT_THROW(db.updateBookFields(QStringLiteral("b1"), kUser, rating), DatabaseError);
    clearStatementHook(db);
    EXPECT_EQ(bookRow(db, QStringLiteral("b1")).rate, 2);
    EXPECT_EQ(syncRow(db, QStringLiteral("b1"))->rate, 2);
}

TEST(BookFieldsTest, ARowWithoutSplitRowsGetsThemMadeFromTheStoredRow)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // A plain insert bypasses addBook and its mirroring, which leaves the combined row without
    // split rows.
    db.insert(db.books(), importedBook(QStringLiteral("b1"), {.userId = kUser}));
    BooksCompanion pin;
    pin.isPinned = true;
    ASSERT_TRUE(db.updateBookFields(QStringLiteral("b1"), kUser, pin));
    ASSERT_TRUE(syncRow(db, QStringLiteral("b1")));
    EXPECT_TRUE(syncRow(db, QStringLiteral("b1"))->isPinned);
    // The companion named only isPinned, so this title can only have come from the stored combined
    // row.
    EXPECT_EQ(syncRow(db, QStringLiteral("b1"))->title, QStringLiteral("Title b1"));
    ASSERT_TRUE(localRow(db, QStringLiteral("b1")));
}

} // namespace
