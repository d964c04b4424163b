/*
 * Checks where a book's stored size comes from: the cache first, then the cloud size in the book's
 * sync record, then the length of the local file. Sizes are written straight into
 * book_sync_records, behind the service's back, so a test can tell a cached answer from a fresh
 * read. A statement hook on the database counts the SELECTs on that table or makes them fail. A
 * size of 0 is a special case: it is cached but left out of the preload result.
 */
#include "book_library/book_library_test_support.h"
#include "support/task_outcome.h"

#include <gtest/gtest.h>

namespace {

struct BookFileSizesTest : LibraryFixture, ::testing::Test
{
    // Only updates, so it relies on the sync row that adding the book has made. It matches on uuid
    // and user together, and a record held by another user keeps its size.
    void setCloudSize(const Book &book, std::optional<qint64> size)
    {
        BookSyncRecordsCompanion fields;
        fields.cloudFileSize = size;
        db.update(db.bookSyncRecords(), fields,
                  Where::eq(QStringLiteral("uuid"), book.uuid) && Where::eq(QStringLiteral("user_id"), book.userId));
    }

    // Counts the statements that read book_sync_records.
    int *countSyncReads()
    {
        // The count is shared between the hook and the fixture, so the raw pointer handed back
        // stays valid after the hook is removed.
        auto counter = std::make_shared<int>(0);
        _counters.push_back(counter);
        db.executor().setStatementHook([counter](const QString &sql) {
            if (sql.startsWith(QStringLiteral("SELECT")) && sql.contains(QStringLiteral("book_sync_records")))
                ++*counter;
        });
        return counter.get();
    }

    QHash<QString, qint64> preload(const std::vector<Book> &list)
    {
        return *awaitOutcome(books->preloadStoredBookFileSizes(list)).value;
    }

    std::vector<std::shared_ptr<int>> _counters;
};

TEST_F(BookFileSizesTest, CloudSizeComesFromTheSyncRecordAndIsCached)
{
    const Book book = addBook();
    EXPECT_EQ(*awaitOutcome(books->getCloudFileSize(book)).value, std::nullopt); // no cloud size: absent, not cached
    EXPECT_EQ(books->getCachedStoredBookFileSize(book), std::nullopt);
    setCloudSize(book, 1234);
    EXPECT_EQ(*awaitOutcome(books->getCloudFileSize(book)).value, 1234);
    EXPECT_EQ(books->getCachedStoredBookFileSize(book), 1234);
    // Changing the row directly does not touch the cache, so 1234 coming back rather than 99
    // proves that no second read took place.
    setCloudSize(book, 99);
    EXPECT_EQ(*awaitOutcome(books->getCloudFileSize(book)).value, 1234); // the cache answers
}

TEST_F(BookFileSizesTest, ACloudSizeFailureIsLoggedAndGivesNothing)
{
    const Book book = addBook();
    failStatementsContaining(db, "book_sync_records");
    const auto outcome = awaitOutcome(books->getCloudFileSize(book));
    // A failed read does not fail the task: the outcome has no error and holds a value, and that
    // value is an absent size.
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(*outcome.value, std::nullopt);
}

TEST_F(BookFileSizesTest, PreloadTakesCacheThenCloudSizeThenLocalFileLength)
{
    // The first two files are 5 bytes long, so 77 and 5000 cannot be mistaken for a file length.
    // The last two differ in that "" writes an empty file, while a null QByteArray writes none.
    const Book cached = addBook(UuidUtils::v4(), {}, "book.epub", "12345");
    const Book cloud = addBook(UuidUtils::v4(), {}, "book.epub", "12345");
    const Book local = addBook(UuidUtils::v4(), {}, "book.epub", "1234567");
    const Book empty = addBook(UuidUtils::v4(), {}, "book.epub", "");
    const Book missing = addBook(UuidUtils::v4(), {}, "book.epub", QByteArray());
    books->cacheStoredBookFileSize(cached.uuid, 77);
    setCloudSize(cloud, 5000);

    const QHash<QString, qint64> sizes = preload({cached, cloud, local, empty, missing});
    const QHash<QString, qint64> expected{{cached.uuid, 77}, {cloud.uuid, 5000}, {local.uuid, 7}};
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(books->getCachedStoredBookFileSize(local), 7);
    // A file of 0 bytes is cached as 0, a missing file not at all.
    EXPECT_EQ(books->getCachedStoredBookFileSize(empty), 0);
    EXPECT_EQ(books->getCachedStoredBookFileSize(missing), std::nullopt);
}

TEST_F(BookFileSizesTest, ACachedZeroIsNeitherAnsweredNorLookedUpAgain)
{
    const Book book = addBook();
    // A cached 0 means the size was already looked for. The preload therefore leaves the book out
    // and never sees the 500 in its record.
    books->cacheStoredBookFileSize(book.uuid, 0);
    setCloudSize(book, 500);
    int *reads = countSyncReads();
    EXPECT_TRUE(preload({book}).isEmpty());
    EXPECT_EQ(*reads, 0);
    clearStatementHook(db);
}

TEST_F(BookFileSizesTest, TheCloudSizeOfAnotherUsersRecordIsNotTaken)
{
    // The record's key pairs the uuid with the book's own user.
    BooksCompanion guestOwned;
    guestOwned.userId = QStringLiteral("guest");
    const Book book = addBook(UuidUtils::v4(), guestOwned, "book.epub", "abc");
    // Hands the record to user-9 while the book row stays with guest. The lookup for guest then
    // finds no record, and the size falls back to the 3 bytes of "abc" instead of 900.
    db.update(db.bookSyncRecords(), BookSyncRecordsCompanion{.userId = QStringLiteral("user-9"), .cloudFileSize = 900},
              Where::eq(QStringLiteral("uuid"), book.uuid));
    EXPECT_EQ(preload({book}).value(book.uuid), 3);
}

TEST_F(BookFileSizesTest, APreloadOfTwelveHundredBooksReadsTheSyncRecordsInThreeQueries)
{
    std::vector<Book> list;
    db.transaction([&] {
        for (int i = 0; i < 1200; ++i) {
            const QString uuid = UuidUtils::v4();
            BooksCompanion others;
            others.userId = QStringLiteral("guest");
            // The file path is empty, so these books have no local length to fall back on and
            // their sizes must come from the sync records.
            const qint64 id = db.addBook(BooksCompanion::insert(uuid, QStringLiteral("T"), QString(),
                                                                QStringLiteral("epub"), others));
            list.push_back(db.selectSingle(db.books(), Where::eq(QStringLiteral("id"), id)));
        }
    });
    // An empty condition matches all rows, which gives the 1200 records a size in one statement.
    db.update(db.bookSyncRecords(), BookSyncRecordsCompanion{.cloudFileSize = 10}, Where());
    list.push_back(list.front()); // a repeated book is looked up once
    int *reads = countSyncReads();
    const QHash<QString, qint64> sizes = preload(list);
    // 1200 uuids in three reads means they are looked up in batches; an even batch size from 400
    // to 599 gives this count.
    EXPECT_EQ(*reads, 3);
    EXPECT_EQ(sizes.size(), 1200);
    // Everything is cached now: a second preload reads nothing.
    EXPECT_EQ(preload(list).size(), 1200);
    EXPECT_EQ(*reads, 3);
    clearStatementHook(db);
}

TEST_F(BookFileSizesTest, AFailedCloudReadStillGivesLocalLengths)
{
    const Book book = addBook(UuidUtils::v4(), {}, "book.epub", "1234");
    failStatementsContaining(db, "book_sync_records");
    // The 4 is the length of the file's content: a failing sync read moves the preload on to the
    // local file instead of ending it.
    EXPECT_EQ(preload({book}).value(book.uuid), 4);
    clearStatementHook(db);
}

} // namespace
