/*
 * Drives BookService sign-ins and sign-outs and checks who owns the book rows, sync watermarks and
 * per-user embedding settings afterwards. Each test starts a main window on temporary documents,
 * seeds rows with addBook for the guest or an account, waits for login or logout to finish, then
 * reads the owner back from the database with ownerOf. The last two tests add a reader window and
 * check that it takes on the user while the guest's rows stay where they are. Guest data may move
 * only when a login asks for the transfer.
 */
#include "services/desktop_reader_windows.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/utils/uuid_utils.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/books/book_service.h"
#include "features/books/book_sync_status_notifier.h"
#include "platform/preferences_store.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "test_windows.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kGuest = QStringLiteral("guest");

// The main window of a process, with a reader window when a test asks.
class AccountSwitchTest : public ::testing::Test
{
protected:
    // Declared ahead of windows, so the documents folder is set up first and goes away only after
    // the windows are destroyed.
    TempDocuments docs;
    TestWindows windows;
    // Borrowed from windows, as are db and books from this context; the fixture deletes none of
    // them.
    WindowContext *main = nullptr;
    AppDatabase *db = nullptr;
    BookService *books = nullptr;

    void SetUp() override
    {
        main = windows.startMain();
        // A fatal failure in SetUp keeps the test body from running, so the tests use main, db and
        // books without checking them again.
        ASSERT_NE(main, nullptr);
        db = main->database();
        books = main->bookService();
    }

    // Opens a reader window that starts with the given user and returns its context, or null when
    // no reader window exists. The book has a random uuid and a path to no file, which is enough
    // for tests that look only at the window's user. Callers assert on the result.
    WindowContext *openReader(const QString &userId = kGuest)
    {
        ReaderWindowArguments arguments;
        arguments.bookUuid = UuidUtils::v4();
        arguments.filePath = QStringLiteral("/nowhere/book.epub");
        arguments.format = QStringLiteral("epub");
        arguments.title = QStringLiteral("Book");
        arguments.userId = userId;
        const auto opened = awaitOutcome(openDesktopReaderWindow(windows.registry, arguments));
        EXPECT_FALSE(opened.error);
        const QList<WindowId> ids = windows.readerIds();
        // The last id is taken as the window just opened. The empty check comes first because
        // last() must not be called on an empty list.
        return ids.isEmpty() ? nullptr : windows.waitForContext(ids.last());
    }

    // A book row of userId; with a file under the books folder when content is given.
    Book addBook(const QString &userId, BooksCompanion others = {}, const QByteArray &content = QByteArray())
    {
        const QString uuid = UuidUtils::v4();
        QString path;
        // Tests for null, not for empty: the default argument is null and leaves path empty, which
        // is how a book without a local file is made. A non-null empty array would still create a
        // file of zero bytes.
        if (!content.isNull()) {
            const QString folder = QDir(docs.documentsFolder()).filePath(QStringLiteral("books/") + uuid);
            QDir().mkpath(folder);
            path = QDir(folder).filePath(QStringLiteral("book.epub"));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Set after the caller's fields, so the userId parameter wins over an owner given in
        // others.
        others.userId = userId;
        const qint64 id = db->addBook(BooksCompanion::insert(uuid, QStringLiteral("Book ") + uuid.left(6), path,
                                                             QStringLiteral("epub"), others));
        // Read back by the new row id, so the caller compares against stored values and has the id
        // that ownerOf needs.
        return db->selectSingle(db->books(), Where::eq(QStringLiteral("id"), id));
    }

    // Looks the row up by id because the owner is what changes. An empty result means the row was
    // deleted, which differs from a row that has a new owner.
    std::optional<QString> ownerOf(const Book &book)
    {
        const auto row = db->selectSingleOrNull(db->books(), Where::eq(QStringLiteral("id"), book.id));
        return row ? std::optional<QString>(row->userId) : std::nullopt;
    }

    // Waits until the whole switch is done, so a test can check rows right after it. The assertion
    // leaves only this helper; the test itself goes on.
    void login(BookService *service, const QString &firstId, const QString &userId, bool transfer)
    {
        const auto outcome = awaitOutcome(service->onUserLogin(firstId, userId, transfer));
        ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    }

    void logout(BookService *service, const QString &previous)
    {
        const auto outcome = awaitOutcome(service->onUserLogout(previous));
        ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    }
};

TEST_F(AccountSwitchTest, AnEmailWithoutUserIdIsTheUserAndMigratesNothing)
{
    const Book legacy = addBook(QStringLiteral("me@example.com"));
    // The null user id makes the e-mail the current user, who already owns the legacy row.
    // Transfer is off in both sign-ins, so the later move to sub-1 does not depend on that flag.
    login(books, QStringLiteral("me@example.com"), QString(), false);
    EXPECT_EQ(books->currentUserId(), "me@example.com");
    EXPECT_EQ(ownerOf(legacy), "me@example.com");

    // With the account's id the rows stored under the e-mail follow it.
    login(books, QStringLiteral("me@example.com"), QStringLiteral("sub-1"), false);
    EXPECT_EQ(books->currentUserId(), "sub-1");
    EXPECT_EQ(ownerOf(legacy), "sub-1");
}

TEST_F(AccountSwitchTest, TransferOffLeavesTheGuestTheirBooks)
{
    const Book guestBook = addBook(kGuest, {}, "EPUB");
    main->preferences().setString(QStringLiteral("embedding_provider__owner__guest"), QStringLiteral("openai"));
    login(books, QStringLiteral("me@example.com"), QStringLiteral("sub-1"), false);
    EXPECT_EQ(ownerOf(guestBook), kGuest);
    // The account has no stored provider and gets quorvelAI, not the guest's openai. After the
    // sign-out the guest's key is read again and openai is back.
    EXPECT_EQ(main->embeddingConfigManager().provider(), EmbeddingProvider::quorvelAI);
    EXPECT_TRUE(main->preferences().getString(QStringLiteral("embedding_provider__owner__guest")));

    logout(books, QStringLiteral("sub-1"));
    EXPECT_EQ(books->currentUserId(), kGuest);
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(db->getAllBooks(kGuest).size(), 1u);
    EXPECT_EQ(db->getAllBooks(kGuest).front().uuid, guestBook.uuid);
    EXPECT_EQ(main->embeddingConfigManager().provider(), EmbeddingProvider::openai);
}

TEST_F(AccountSwitchTest, TheHandOverMovesGuestRowsByItsRulesAndDropsTheirCloudState)
{
    const Book guestBook = addBook(kGuest, BooksCompanion{.isSynced = true, .cloudId = std::optional<QString>("guest-cloud")},
                                   "EPUB");
    // Both own a pull watermark of the same kind: the account's stays and
    // the guest's is dropped instead of being left behind.
    const QDateTime guestPull = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    // The two times differ so that the check can tell them apart: 2000 must survive for sub-1, and
    // 1000 there would mean that the guest's row replaced it.
    const QDateTime userPull = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
    db->saveLastPullTime(QStringLiteral("book_sync"), kGuest, guestPull);
    db->saveLastPullTime(QStringLiteral("book_sync"), QStringLiteral("sub-1"), userPull);
    main->preferences().setString(QStringLiteral("embedding_model_name__owner__guest"), QStringLiteral("mini"));

    login(books, QStringLiteral("me@example.com"), QStringLiteral("sub-1"), true);
    EXPECT_EQ(ownerOf(guestBook), "sub-1");
    const Book moved = *db->getBookByUuid(guestBook.uuid, QStringLiteral("sub-1"));
    EXPECT_FALSE(moved.isSynced) << "the guest's cloud copy belonged to no account";
    EXPECT_FALSE(moved.cloudId);
    EXPECT_EQ(db->getLastPullTime(QStringLiteral("book_sync"), QStringLiteral("sub-1")), userPull);
    EXPECT_FALSE(db->getLastPullTime(QStringLiteral("book_sync"), kGuest));
    // Queries the table directly, so a leftover guest row of another kind than book_sync would be
    // found too.
    EXPECT_TRUE(db->select(db->syncStateEntries(), Where::eq(QStringLiteral("user_id"), kGuest)).empty());
    EXPECT_EQ(main->embeddingConfigManager().modelName(), "mini");
    EXPECT_EQ(main->preferences().getString(QStringLiteral("embedding_model_name__owner__sub-1")), "mini");
    // The setting is moved, not copied: the value mini now sits under the key ending in sub-1 and
    // the guest's key is gone.
    EXPECT_FALSE(main->preferences().getString(QStringLiteral("embedding_model_name__owner__guest")));
}

TEST_F(AccountSwitchTest, SignOutDropsCloudOnlyGuestBooksAndResetsTheTransientState)
{
    login(books, QStringLiteral("me@example.com"), QStringLiteral("sub-1"), false);
    // Five rows cover the rule for deletion. Cloud state without a file goes, whether it is the
    // synced flag or just a cloud id. A synced book with a file stays, a book with neither cloud
    // state nor file stays, and another owner's row is not touched.
    const Book cloudOnly = addBook(kGuest, BooksCompanion{.isSynced = true});
    const Book cloudIdOnly = addBook(kGuest, BooksCompanion{.cloudId = std::optional<QString>("c-2")}, QByteArray());
    const Book syncedWithFile = addBook(kGuest, BooksCompanion{.isSynced = true}, "EPUB");
    const Book localOnly = addBook(kGuest);
    const Book usersOwn = addBook(QStringLiteral("sub-1"), BooksCompanion{.isSynced = true});
    // Transient state is set on a book that will be deleted and on one that will stay, since both
    // have to read idle afterwards.
    books->setSyncState(cloudOnly.uuid, QStringLiteral("failed"), QStringLiteral("boom"));
    books->setSyncState(syncedWithFile.uuid, QStringLiteral("syncing"));
    // Fetched before the sign-out, so the check is on the object a widget would already be
    // listening to: it must be reset in place.
    BookSyncStatusNotifier *listenable = books->syncStatusListenable(syncedWithFile.uuid);
    books->setDownloadProgress(syncedWithFile.uuid, 5, 10);
    books->cacheStoredBookFileSize(syncedWithFile.uuid, 999);
    AccountUsage usage;
    usage.usedBytes = 99;
    books->setUsage(usage);

    logout(books, QStringLiteral("sub-1"));
    EXPECT_FALSE(ownerOf(cloudOnly));
    EXPECT_FALSE(ownerOf(cloudIdOnly));
    EXPECT_EQ(ownerOf(syncedWithFile), kGuest);
    EXPECT_EQ(ownerOf(localOnly), kGuest);
    EXPECT_EQ(ownerOf(usersOwn), "sub-1") << "the account's books wait for its next sign-in";
    EXPECT_EQ(books->getSyncState(cloudOnly.uuid), "idle");
    EXPECT_FALSE(books->getSyncError(cloudOnly.uuid));
    EXPECT_EQ(books->getSyncState(syncedWithFile.uuid), "idle");
    EXPECT_EQ(listenable->value(), BookSyncStatusSnapshot{});
    EXPECT_FALSE(books->getDownloadProgress(syncedWithFile.uuid));
    // The cached size is dropped; the library grid may read the file's real
    // length (4 bytes) again for the guest's list.
    EXPECT_NE(books->getCachedStoredBookFileSize(syncedWithFile), std::optional<qint64>(999));
    EXPECT_EQ(books->usage(), AccountUsage::guest());
}

TEST_F(AccountSwitchTest, AReceivingWindowFollowsWithoutTakingTheGuestsData)
{
    WindowContext *reader = openReader();
    ASSERT_NE(reader, nullptr);
    const Book guestBook = addBook(kGuest, {}, "EPUB");
    // The user declined the hand-over in the main window.
    login(books, QStringLiteral("me@example.com"), QStringLiteral("sub-2"), false);
    // The reader learns of the sign-in by a message between windows, which needs the event loop,
    // so its user is polled after login has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader->bookService()->currentUserId() == "sub-2"; }, 10000));
    EXPECT_EQ(ownerOf(guestBook), kGuest);
    EXPECT_EQ(books->currentUserId(), "sub-2");

    // A message without ":" names the user twice; still nothing moves.
    windows.registry.sendMessage(WindowRegistry::mainWindowId, reader->windowId(), "onUserLogin", "legacy-7");
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader->bookService()->currentUserId() == "legacy-7"; }, 10000));
    EXPECT_EQ(ownerOf(guestBook), kGuest);
    EXPECT_EQ(books->currentUserId(), "sub-2") << "a receiving window sends nothing on";
}

TEST_F(AccountSwitchTest, AReaderWindowStartingWithAUserLeavesTheGuestsData)
{
    // Added before the reader starts, so a start that claimed guest rows for sub-3 would be
    // caught.
    const Book guestBook = addBook(kGuest, {}, "EPUB");
    WindowContext *reader = openReader(QStringLiteral("sub-3"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->bookService()->currentUserId(), "sub-3");
    EXPECT_EQ(ownerOf(guestBook), kGuest);
    EXPECT_EQ(books->currentUserId(), kGuest);
}

} // namespace
