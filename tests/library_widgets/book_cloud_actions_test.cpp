/*
 * Drives the library's cloud actions (download, upload, delete everywhere, open) against a main
 * window and its database, with HTTP answers scripted on fake servers. Each test calls makeAuth
 * first and addBook after it, because a new row takes the user id the book service has at that
 * moment. It then sets routes on the fake back end, runs a handler coroutine and checks sync
 * states, rows, files and request counts. A handler that asks a question is started without being
 * awaited, so that the test can click the dialog while the handler is suspended.
 */
#include "app/my_app.h"
#include "app/my_app_home.h"
#include "services/reader_window_arguments.h"
#include "app/test_windows.h"
#include "auth/auth_test_support.h"
#include "core/database/app_database.h"
#include "features/book_library/presentation/book_actions.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QDialog>
#include <QLabel>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include "support/fixture_books.h"

namespace {

const QByteArray kCloudPoolSettings = poolSettingsJson("eu-west-1_Abc", "client-1");

QByteArray jsonOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The main window, an account service of the test's own and a fake back end
// for the window's book service.
struct BookCloudActionsTest : ::testing::Test
{
    TempDocuments docs;
    TestWindows windows;
    WindowContext *main = nullptr;
    ServiceFixture account;
    FakeHttpServer api;
    // Declared last so that it is destroyed first: the service is built by the account fixture and
    // works on that fixture's fake client.
    std::unique_ptr<AuthService> auth;

    void SetUp() override
    {
        main = windows.startMain({}, false);
        ASSERT_NE(main, nullptr);
        windows.mainWindow->resize(900, 700);
        windows.mainWindow->show();
        // Has to happen before a handler runs, since the book service builds its requests on this
        // base URL.
        main->bookService()->setApiBaseUrl(api.baseUrl().toString());
        account.s3.on("GET", "/config.json", FakeResponse::json(200, kCloudPoolSettings));
        api.on("GET", "/v1/user/storage", FakeResponse::json(200, "{}"));
        api.on("GET", "/v1/user/db-usage", FakeResponse::json(200, "{}"));
    }

    // Signed in as user-1 (token "token-1") from the start, or signed out.
    void makeAuth(bool signedIn)
    {
        account.client.attributes = {IdentityUserAttribute{"email", false, "alice@example.com"}};
        if (signedIn) {
            account.client.user = IdentityUser{"user-1", "alice"};
            account.client.session = IdentitySession{true, true, QStringLiteral("token-1"), std::nullopt};
        }
        // Set for signed-out tests too, so that a later signIn gets the same token-1 session.
        account.client.sessionAfterSignIn = IdentitySession{true, true, QStringLiteral("token-1"), std::nullopt};
        auth = account.make();
        // A failed ASSERT leaves only this helper, not the calling test, which would then go on
        // with a service in the wrong state.
        ASSERT_FALSE(awaitOutcome(auth->init()).error.has_value());
        ASSERT_EQ(auth->isSignedIn(), signedIn);
    }

    // These accessors dereference without a check, so they hold only after SetUp has started the
    // window.
    QWidget *home() const { return qobject_cast<MyApp *>(main->root())->home(); }
    BookService &books() const { return *main->bookService(); }
    AppDatabase &db() const { return *main->database(); }

    // Stores a row and reads it back, so the caller gets the book as the database holds it.
    // Without withFile the folder exists but book.epub does not, which is how a cloud-only book
    // looks. A cloudId of nullopt and one holding an empty string are stored as given; one test
    // depends on the difference.
    Book addBook(const QString &title, bool withFile, bool isSynced = false,
                 std::optional<QString> cloudId = std::nullopt)
    {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = QDir(docs.documentsFolder()).filePath("books/" + uuid);
        QDir().mkpath(folder);
        const QString filePath = folder + "/book.epub";
        if (withFile)
            QFile::copy(fixturePath("books/epub/idpf-moby-dick.epub"), filePath);
        BooksCompanion others;
        // The owner is fixed here: a book added while signed out belongs to "guest". The lookup
        // below uses the same id, otherwise it would dereference an empty optional.
        others.userId = books().currentUserId();
        others.isSynced = isSynced;
        others.cloudId = cloudId;
        db().addBook(BooksCompanion::insert(uuid, title, filePath, "epub", others));
        return *db().getBookByUuid(uuid, books().currentUserId());
    }

    int requestsTo(const QString &path) const
    {
        int count = 0;
        for (const RecordedRequest &request : api.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    // Answers the next confirmation question.
    void answerConfirmation(bool yes)
    {
        // The handler opens its dialog some time after it was started, so this polls for up to 5
        // seconds. Both checks are needed, as a dialog can be found before it is shown. The
        // handler has to be running already when this is called.
        QDialog *dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            dialog = windows.mainWindow->findChild<QDialog *>("bookActionConfirmDialog");
            return dialog && dialog->isVisible();
        }, 5000));
        QTest::mouseClick(dialog->findChild<QPushButton *>(yes ? "confirmYes" : "confirmNo"), Qt::LeftButton);
    }
};

TEST_F(BookCloudActionsTest, TwoQuickDownloadsStartOne)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    makeAuth(true);
    const Book book = addBook("Moby-Dick", false, false, QStringLiteral("c-1"));
    QFile epub(fixturePath("books/epub/idpf-moby-dick.epub"));
    ASSERT_TRUE(epub.open(QIODevice::ReadOnly));
    api.on("GET", "/v1/book/meta/c-1",
           FakeResponse::json(200, R"({"file_list":[{"format":"epub","key":"books/c-1/book.epub"}]})"));
    api.on("GET", "/v1/book/file/download-url",
           FakeResponse::json(200, jsonOf({{"downloadURL", api.url("/files/c-1").toString()}})));
    FakeResponse file = FakeResponse::text(200, epub.readAll());
    file.contentType = "application/epub+zip";
    // Keeps the first download in flight while the second call is awaited; a quick answer could
    // finish it before the two overlap.
    file.delayBeforeResponse = std::chrono::milliseconds(200);
    api.on("GET", "/files/c-1", file);
    CachedFileExistence &existence = main->cachedFileExistence();
    const int revision = existence.invalidationRevision();

    // The outer optional stays empty while the coroutine runs, the inner one is the handler's own
    // result. Shared ownership keeps the slot valid for the coroutine even if a failed ASSERT ends
    // the test early.
    auto first = std::make_shared<std::optional<std::optional<QString>>>();
    // Everything is passed as a parameter because a coroutine copies its parameters into its
    // frame. Captures would live in the temporary lambda object, which is gone after this
    // statement while the coroutine is still suspended.
    QCoro::Task<> running = [](QWidget *context, Book b, AuthService *a, BookService *s,
                               std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
        *out = co_await handleCloudDownload(context, b, *a, *s);
    }(home(), book, auth.get(), &books(), first);
    // A QCoro task runs at once up to its first suspension, so the state is already set without a
    // turn of the event loop.
    EXPECT_EQ(books().getSyncState(book.uuid), "syncing");
    const auto second = awaitOutcome(handleCloudDownload(home(), book, *auth, books()));
    // The outer value says the second call finished without an error, the empty inner one that it
    // produced no path.
    EXPECT_EQ(second.value, std::optional<std::optional<QString>>(std::optional<QString>()));

    ASSERT_TRUE(QTest::qWaitFor([&] { return first->has_value(); }, 20000));
    ASSERT_TRUE(first->value().has_value());
    EXPECT_TRUE(QFileInfo(*first->value()).isFile());
    EXPECT_EQ(books().getSyncState(book.uuid), "synced");
    EXPECT_EQ(requestsTo("/v1/book/meta/c-1"), 1);
    EXPECT_EQ(requestsTo("/files/c-1"), 1);
    EXPECT_GE(existence.invalidationRevision(), revision + 2); // old and new path forgotten
}

TEST_F(BookCloudActionsTest, AStorageLimitStopsTheBatchAndTheUntriedBooksAreIdleAgain)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    makeAuth(true);
    const std::vector<Book> batch = {addBook("One", true), addBook("Two", true), addBook("Three", true)};
    // The message of this answer has to reach the sync error of the first book word for word.
    api.on("GET", "/v1/book/file/upload-url",
           FakeResponse::json(403, R"({"message":"Storage limit exceeded: 500 MB"})"));
    // The handler reports failures through the sync states; the coroutine itself ends without an
    // error.
    EXPECT_FALSE(awaitOutcome(handleCloudSync(home(), batch, *auth, books())).error.has_value());
    EXPECT_EQ(requestsTo("/v1/book/file/upload-url"), 1);
    EXPECT_EQ(books().getSyncState(batch[0].uuid), "failed");
    EXPECT_EQ(books().getSyncError(batch[0].uuid), "Storage limit exceeded: 500 MB");
    EXPECT_EQ(books().getSyncState(batch[1].uuid), "idle");
    EXPECT_EQ(books().getSyncState(batch[2].uuid), "idle");

    // Any other failure goes on with the next book.
    api.clearRoutes();
    api.on("GET", "/v1/book/file/upload-url", FakeResponse::json(500, R"({"message":"try later"})"));
    EXPECT_FALSE(awaitOutcome(handleCloudSync(home(), batch, *auth, books())).error.has_value());
    // The count runs on across clearRoutes: 1 request from the stopped batch plus 3 from this one.
    EXPECT_EQ(requestsTo("/v1/book/file/upload-url"), 4);
    for (const Book &book : batch)
        EXPECT_EQ(books().getSyncState(book.uuid), "failed");
}

// The cloud id is present but empty. A test for presence alone would take the book for an uploaded
// one and ask for a sign-in.
TEST_F(BookCloudActionsTest, DeletingEverywhereABookWithAnEmptyCloudIdAsksForNoSignIn)
{
    makeAuth(false);
    const Book book = addBook("Local Only", true, false, QString());
    // Starting the account service may already have made requests, so the test compares with this
    // count instead of with zero.
    const int s3Requests = account.s3.requestCount();
    QCoro::Task<> deleting = handleDeleteEverywhere(home(), book, *auth, books());
    answerConfirmation(true);
    // The row disappearing is the sign that the deletion went through; the event loop has to turn
    // for the handler to resume after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !db().getBookByUuid(book.uuid, books().currentUserId()); }, 10000));
    EXPECT_FALSE(auth->showLoginPopup());
    EXPECT_EQ(account.s3.requestCount(), s3Requests);
    EXPECT_EQ(api.requestCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(book.filePath));
}

TEST_F(BookCloudActionsTest, TheUploadReplayedAfterSignInUsesTheRowsOfTheNewUser)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    makeAuth(false);
    const Book book = addBook("Guest Book", true);
    // The Book object stays a snapshot with the guest id, so the replayed upload has to find the
    // row under the new user by itself.
    ASSERT_EQ(book.userId, "guest");
    EXPECT_FALSE(awaitOutcome(handleCloudSync(home(), {book}, *auth, books())).error.has_value());
    EXPECT_TRUE(auth->showLoginPopup());
    EXPECT_EQ(auth->loginPopupPrompt(), "Please sign in first for cloud operations");
    EXPECT_EQ(books().getSyncState(book.uuid), "failed");
    EXPECT_EQ(books().getSyncError(book.uuid), "Authentication failed or not signed in");
    ASSERT_TRUE(auth->pendingLoginIntent());

    // An upload takes three steps: ask for a URL, PUT the file there, report completion. The
    // upload URL leads back to the fake server, and the uuid in the last answer becomes the row's
    // cloudId.
    api.on("GET", "/v1/book/file/upload-url",
           FakeResponse::json(200, jsonOf({{"uploadURL", api.url("/put/1").toString()}, {"key", "books/k1"}})));
    api.on("PUT", "/put/1", FakeResponse::text(200, ""));
    api.on("POST", "/v1/book/file/complete-upload", FakeResponse::json(200, R"({"uuid":"cloud-1"})"));
    account.client.user = IdentityUser{"user-1", "alice"};
    ASSERT_FALSE(awaitOutcome(auth->signIn("alice@example.com", "secret")).error.has_value());
    ASSERT_TRUE(auth->isSignedIn());
    // The popup is closed by hand and the intent replayed explicitly, so the upload has ended when
    // the awaited call returns.
    auth->setShowLoginPopup(false);
    EXPECT_FALSE(awaitOutcome(auth->replayPendingLoginIntent()).error.has_value());

    EXPECT_EQ(books().currentUserId(), "user-1");
    EXPECT_EQ(requestsTo("/v1/book/file/complete-upload"), 1);
    EXPECT_EQ(books().getSyncState(book.uuid), "synced");
    const std::optional<Book> row = db().getBookByUuid(book.uuid, "user-1");
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(row->isSynced);
    EXPECT_EQ(row->cloudId, "cloud-1");
}

TEST_F(BookCloudActionsTest, OpeningACloudOnlyBookAsksWithTheSizeDownloadsAndOpensTheNewFile)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    makeAuth(true);
    const Book book = addBook("Moby-Dick", false, true, QStringLiteral("c-2"));
    QFile epub(fixturePath("books/epub/idpf-moby-dick.epub"));
    ASSERT_TRUE(epub.open(QIODevice::ReadOnly));
    api.on("GET", "/v1/book/meta/c-2",
           FakeResponse::json(200, R"({"file_list":[{"format":"epub","key":"books/c-2/book.epub"}]})"));
    api.on("GET", "/v1/book/file/download-url",
           FakeResponse::json(200, jsonOf({{"downloadURL", api.url("/files/c-2").toString()}})));
    FakeResponse file = FakeResponse::text(200, epub.readAll());
    file.contentType = "application/epub+zip";
    api.on("GET", "/files/c-2", file);

    auto done = std::make_shared<bool>(false);
    QCoro::Task<> opening = [](QWidget *context, Book b, AuthService *a, BookService *s,
                               std::shared_ptr<bool> out) -> QCoro::Task<> {
        co_await handleOpenBook(context, b, *a, *s);
        *out = true;
    }(home(), book, auth.get(), &books(), done);
    QDialog *question = nullptr;
    // The dialog is awaited here as well as in answerConfirmation, because its text has to be read
    // before the click closes it.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        question = windows.mainWindow->findChild<QDialog *>("bookActionConfirmDialog");
        return question && question->isVisible();
    }, 10000));
    // addBook stores no size and the scripted metadata names none, hence the fallback wording.
    EXPECT_EQ(question->findChild<QLabel *>("confirmBody")->text(),
              "The local file for \"Moby-Dick\" does not exist. Do you want to download it from the cloud to "
              "continue reading?\nEstimated size: Unknown size");
    answerConfirmation(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return *done; }, 20000));
    ASSERT_EQ(windows.readerIds().size(), 1);
    // The stored path had no file when the test began, so a path that exists shows that the reader
    // got the download.
    const QVariantMap arguments = ReaderWindowArguments::decode(windows.registry.windows().last().arguments);
    EXPECT_TRUE(QFileInfo(arguments.value("filePath").toString()).isFile());
    EXPECT_EQ(arguments.value("userId").toString(), "user-1");
}

} // namespace
