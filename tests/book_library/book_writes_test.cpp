/*
 * Covers the service's writes of rating, pin and collection to books already stored. Each test
 * calls the service, awaits the outcome and reads the row again, because the Book values it holds
 * are copies that do not follow the database. Where it matters, a spy counts the changed signals:
 * one for a successful call, none for a failed one.
 */
#include "book_library/book_library_test_support.h"
#include "support/task_outcome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct BookWritesTest : LibraryFixture, ::testing::Test
{
};

TEST_F(BookWritesTest, RatingIsClampedToZeroToFive)
{
    const Book book = addBook();
    // Pairs of given and stored rating: 7 becomes 5 and -1 becomes 0, while both ends of the range
    // stay as they are.
    const std::vector<std::pair<qint64, qint64>> cases{{7, 5}, {-1, 0}, {3, 3}, {5, 5}, {0, 0}};
    for (const auto &[given, stored] : cases) {
        EXPECT_FALSE(awaitOutcome(books->updateBookRating(book, given)).error);
        EXPECT_EQ(reload(book).rate, stored) << given;
    }
}

TEST_F(BookWritesTest, PinAndRatingFromAHeldCopyKeepChangesMadeMeanwhile)
{
    const Book held = addBook();
    // A pull renames the book while a menu still holds the old value.
    db.updateBookFields(held.uuid, held.userId, BooksCompanion{.title = QStringLiteral("Pulled title")});
    QSignalSpy changed(books.get(), &BookService::changed);
    // The held copy still has the old title. Writing it back whole would undo the pull, so each
    // call may write only its own column.
    EXPECT_FALSE(awaitOutcome(books->updateBookPin(held, true)).error);
    EXPECT_FALSE(awaitOutcome(books->updateBookRating(held, 4)).error);
    const Book stored = reload(held);
    EXPECT_EQ(stored.title, "Pulled title");
    EXPECT_TRUE(stored.isPinned);
    EXPECT_EQ(stored.rate, 4);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(BookWritesTest, CollectionGoesToTheCurrentUsersBooksOnly)
{
    books->setCurrentUserId("user-1");
    BooksCompanion mine;
    mine.userId = QStringLiteral("user-1");
    const Book a = addBook(UuidUtils::v4(), mine);
    const Book b = addBook(UuidUtils::v4(), mine);
    const Book guests = addBook(); // guest's
    QSignalSpy changed(books.get(), &BookService::changed);
    // The guest's book and the unknown uuid are passed over without an error, and the whole batch
    // gives one signal.
    EXPECT_FALSE(
        awaitOutcome(books->updateBooksCollection({a.uuid, b.uuid, guests.uuid, "missing"}, QStringLiteral("Classics")))
            .error);
    EXPECT_EQ(reload(a).collection, QStringLiteral("Classics"));
    EXPECT_EQ(reload(b).collection, QStringLiteral("Classics"));
    EXPECT_EQ(reload(guests).collection, std::nullopt);
    EXPECT_EQ(changed.count(), 1);

    // No value clears the collection.
    EXPECT_FALSE(awaitOutcome(books->updateBooksCollection({a.uuid}, std::nullopt)).error);
    EXPECT_EQ(reload(a).collection, std::nullopt);
}

TEST_F(BookWritesTest, DatabaseFailuresPassToTheCallerWithoutNotifying)
{
    const Book a = addBook();
    const Book b = addBook();
    QSignalSpy changed(books.get(), &BookService::changed);
    int updates = 0;
    // The second book's write fails: the first one is undone with it.
    db.executor().setStatementHook([&updates](const QString &sql) {
        // The counter moves only for updates of books, since && stops at the first false part;
        // other statements pass uncounted.
        if (sql.startsWith(QStringLiteral("UPDATE \"books\"")) && ++updates == 2)
            throw DatabaseError(QStringLiteral("injected failure"));
    });
    EXPECT_TRUE(awaitOutcome(books->updateBooksCollection({a.uuid, b.uuid}, QStringLiteral("X"))).error);
    clearStatementHook(db);
    EXPECT_EQ(reload(a).collection, std::nullopt);
    failStatementsContaining(db, "UPDATE \"books\"");
    EXPECT_TRUE(awaitOutcome(books->updateBookPin(a, true)).error);
    EXPECT_TRUE(awaitOutcome(books->updateBookRating(a, 3)).error);
    clearStatementHook(db);
    // The spy spans all three failed calls.
    EXPECT_EQ(changed.count(), 0);
}

} // namespace
