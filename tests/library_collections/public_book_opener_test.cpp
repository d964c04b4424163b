// Opening public catalogue works end to end: a fake back end and file host,
// the real book service over a temporary library, and a view that records
// what the user would see.
#include "book_import/import_test_support.h"
#include "core/network/client_headers.h"
#include "core/network/network_http_client.h"
#include "core/network/signed_in_account.h"
#include "core/utils/book_folders.h"
#include "features/books/public_import/public_book_import_progress_holder.h"
#include "features/books/public_import/public_book_import_dialog.h"
#include "features/books/public_import/public_book_opener.h"
#include "features/books/public_import/public_book_opener_widget_view.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "platform/window_registry.h"
#include "services/reader_window_arguments.h"
#include "support/fake_http_server.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The number also stands in literals further down, such as the cloud id aozora:127 and the path
// /cache/127.zip, which have to change along with it.
const QString kWorkId = QStringLiteral("127");
// The fake account reports this id and the fixture sets it as the book service's current user. The
// two must agree, because library() reads the rows of this user.
const QString kUserId = QStringLiteral("user-1");

// Takes the place of a screen and writes down what the opener tells it. The opener owns it, so the
// fixture's pointer to it is good as long as that opener lives.
class RecordingOpenerView : public PublicBookOpenerView
{
public:
    class RecordedDialog : public Dialog
    {
    public:
        explicit RecordedDialog(RecordingOpenerView *view)
            : _view(view)
        {
        }
        // Closing turns off a flag in the view, so a test can still ask whether the dialog is open
        // after the dialog object itself is gone.
        void close() override { _view->dialogOpen = false; }

    private:
        RecordingOpenerView *_view;
    };

    std::unique_ptr<Dialog> showImportDialog(const QString &title, const QString &author,
                                             PublicBookImportProgressHolder *progress,
                                             std::function<void()> onCancel) override
    {
        ++dialogs;
        dialogOpen = true;
        titles << title + QStringLiteral(" / ") + author;
        // Kept so that a test can cancel at a moment of its own choice, as the dialog's close
        // button would.
        cancel = std::move(onCancel);
        // The value at the time of the call is stored by hand, because changed reports later
        // values and the first message would be lacking from the record.
        records.push_back(progress->value());
        // The holder is the context as well as the sender, so the connection ends together with it
        // and the lambda cannot run with a pointer to a destroyed holder.
        QObject::connect(progress, &PublicBookImportProgressHolder::changed, progress,
                         [this, progress] { records.push_back(progress->value()); });
        return std::make_unique<RecordedDialog>(this);
    }
    void showMessage(const QString &message) override { messages << message; }
    // Keeps the technical text and then calls the base class, which turns the event into plain
    // words and passes them to showMessage. Without that call messages would stay empty and the
    // tests could not compare what the user reads.
    void showAccountServiceUnreachable(const QString &technical) override
    {
        details << technical;
        PublicBookOpenerView::showAccountServiceUnreachable(technical);
    }
    bool isShown() const override { return shown; }
    void openInWindowReader(const Book &book) override { inWindow.push_back(book); }

    QStringList messagesOf() const { return messages; }
    // Neighbouring repeats are folded into one, so a download with many progress records appears
    // as a single "Downloading...". A message that comes back after a different one would be
    // listed again.
    QStringList recordedMessages() const
    {
        QStringList out;
        for (const PublicBookImportProgress &record : records)
            if (out.isEmpty() || out.back() != record.message)
                out << record.message;
        return out;
    }

    int dialogs = 0;
    bool dialogOpen = false;
    // Set to false to stand for a screen that has been left. The opener has to ask isShown before
    // it puts a reader into the screen's window.
    bool shown = true;
    QStringList titles;
    std::function<void()> cancel;
    std::vector<PublicBookImportProgress> records;
    QStringList messages;
    // The technical texts handed over beside a message.
    QStringList details;
    std::vector<Book> inWindow;
};

class FakeOpenerAccount : public SignedInAccount
{
public:
    bool isSignedIn() const override { return signedIn; }
    std::optional<QString> userId() const override
    {
        return signedIn ? std::optional<QString>(kUserId) : std::nullopt;
    }
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        ++tokenRequests;
        const std::optional<QString> answer = token;
        co_return answer;
    }
    // A call that hides the pop-up leaves no trace, and a pop-up without a prompt is noted as an
    // empty string, so the size of prompts is the number of times it was shown.
    void setShowLoginPopup(bool show, std::optional<QString> prompt) override
    {
        if (show)
            prompts << prompt.value_or(QString());
    }

    bool signedIn = true;
    // Emptied by a test to get a user who is signed in but for whom no token can be had, which is
    // a different failure from being signed out.
    std::optional<QString> token = QStringLiteral("id-token");
    int tokenRequests = 0;
    QStringList prompts;
};

// The co_return is not reached, but it makes this a coroutine. The exception is then stored in the
// task and raised where the opener awaits it; in a plain function it would leave the call itself.
QCoro::Task<> failingAuthStart()
{
    throw std::runtime_error("user pool unreachable");
    co_return;
}

// An Aozora work archive of about the given size (a stored entry is padded).
QByteArray aozoraZip(qint64 size = 3072)
{
    const QByteArray head = QByteArray("<html><head><meta charset=\"utf-8\"></head><body>")
        + QStringLiteral("羅生門").toUtf8() + "</body></html>";
    // The archive is first built with the bare page to learn its size, and the page is then padded
    // with spaces. As the entry is stored uncompressed, each space adds one byte to the archive,
    // so asking for 3072 gives exactly 3072. A size below that of the bare archive adds no
    // padding.
    const qint64 bare = ZipBuilder().add(QStringLiteral("rashomon/rashomon.html"), head, true).build().size();
    QByteArray html = head + QByteArray(std::max<qint64>(0, size - bare), ' ');
    return ZipBuilder().add(QStringLiteral("rashomon/rashomon.html"), html, true).build();
}

AozoraBook rashomon(const QString &workId = kWorkId)
{
    AozoraBook work;
    work.workId = workId;
    work.title = QStringLiteral("羅生門");
    work.authors = {QStringLiteral("芥川 竜之介")};
    work.htmlFileUrl = QStringLiteral("https://www.aozora.gr.jp/cards/000879/files/127_15260.html");
    return work;
}

// The opener is declared after the registry, the windows, the account and the server it points to,
// so it is destroyed before them. The constructor's body runs after the members are set up, so
// makeOpener already finds stallTimeout filled in.
struct OpenerFixture : LibraryFixture
{
    FakeHttpServer server;
    FakeOpenerAccount account;
    ClientHeaders clientHeaders{[] { return ClientHeaders::AppInfo{QStringLiteral("2.1.0"), QStringLiteral("42")}; }};
    // Set when makeOpener builds a recording view. A test that passes a view of its own must not
    // use it afterwards.
    RecordingOpenerView *view = nullptr;
    bool autoSync = false;
    WindowRegistry registry;
    std::vector<std::unique_ptr<QWidget>> windows;
    bool windowsFail = false;
    std::unique_ptr<PublicBookOpener> opener;
    // Long enough that a loaded machine never takes a healthy download (the
    // fake server pauses up to 250 ms between chunks) for a stalled one; the
    // stall test sets its own.
    std::chrono::milliseconds stallTimeout{15000};

    OpenerFixture()
    {
        books->setCurrentUserId(kUserId);
        books->setApiBaseUrl(server.baseUrl().toString());
        // The registry gets a bare pointer, while the fixture keeps the widget in windows, so the
        // windows live as long as the fixture.
        registry.setWindowFactory([this](WindowId, const QString &) -> QWidget * {
            // No widget means that the reader window could not be opened, which sends the opener
            // to openInWindowReader of its view. The flag is read when a window is asked for, so
            // it can be set after the opener was made.
            if (windowsFail)
                return nullptr;
            windows.push_back(std::make_unique<QWidget>());
            return windows.back().get();
        });
        opener = makeOpener();
    }

    // The settings are copied into the opener here, so a test that changes stallTimeout or needs
    // another account start has to call this again and replace opener. Doing so destroys the
    // earlier opener together with its view.
    std::unique_ptr<PublicBookOpener> makeOpener(std::function<QCoro::Task<>()> startAccount = {},
                                                 std::unique_ptr<PublicBookOpenerView> otherView = nullptr)
    {
        PublicBookOpener::Dependencies deps;
        deps.books = books.get();
        deps.database = &db;
        deps.account = &account;
        deps.startAccount = std::move(startAccount);
        deps.apiBaseUrl = server.baseUrl().toString();
        deps.clientHeaders = &clientHeaders;
        // Handed over as a question and not as a value, so a test may still set autoSync after the
        // opener exists.
        deps.autoCloudSync = [this] { return autoSync; };
        deps.registry = &registry;
        deps.downloadStallTimeout = stallTimeout;
        if (otherView)
            return std::make_unique<PublicBookOpener>(deps, std::move(otherView));
        auto recording = std::make_unique<RecordingOpenerView>();
        // The pointer is taken before the view moves into the opener, since recording is null
        // afterwards.
        view = recording.get();
        return std::make_unique<PublicBookOpener>(deps, std::move(recording));
    }

    QString zipUrl(const QString &name = QStringLiteral("/cache/127.zip")) const
    {
        return server.url(name).toString();
    }

    // The size in this answer stays 3072 whatever archive is served. The progress shown comes from
    // the download itself: a chunked archive of 2048 bytes is shown without a total.
    void serveAozoraCache(const QString &path = QStringLiteral("/cache/127.zip"))
    {
        server.on(QStringLiteral("POST"), QStringLiteral("/v1/book/aozora/cache"),
                  FakeResponse::json(200, QByteArray(R"({"url": ")") + zipUrl(path).toUtf8() + R"(", "size": 3072})"));
    }

    // The bytes are not checked, so a test can serve something that is no archive under an
    // archive's content type.
    void serveZip(const QByteArray &zip, const QString &path = QStringLiteral("/cache/127.zip"))
    {
        FakeResponse file;
        file.contentType = "application/zip";
        file.body = zip;
        server.on(QStringLiteral("GET"), path, file);
    }

    // Runs the opening to its end while the event loop turns. A failure is expected in the
    // result's error field, so an exception counts against the test; the empty result returned in
    // that case lets the caller's own checks fail in an orderly way.
    PublicBookOpening openAozora(const AozoraBook &work = rashomon())
    {
        const TaskOutcome<PublicBookOpening> outcome = awaitOutcome(opener->openAozoraWork(work));
        EXPECT_FALSE(outcome.error) << "an opening never raises";
        return outcome.value.value_or(PublicBookOpening());
    }

    PublicBookOpening openGutenberg(const GutenbergBook &book)
    {
        const TaskOutcome<PublicBookOpening> outcome = awaitOutcome(opener->openGutenbergBook(book));
        EXPECT_FALSE(outcome.error) << "an opening never raises";
        return outcome.value.value_or(PublicBookOpening());
    }

    int requestsTo(const QString &method, const QString &path) const
    {
        int count = 0;
        for (const RecordedRequest &request : server.requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }

    // This gives the user's rows together with those whose import status is still set, so a row
    // here is not yet proof of a finished import.
    std::vector<Book> library() { return db.getAllBooks(kUserId); }

    QVariantMap lastWindowArguments() const
    {
        const QList<WindowEntry> entries = registry.windows();
        // Without a window the map is empty and each lookup gives an invalid value, so a
        // comparison fails instead of the test crashing on back().
        return entries.isEmpty() ? QVariantMap() : ReaderWindowArguments::decode(entries.back().arguments);
    }
};

// The default address belongs to the public site, so it serves tests whose opening ends before a
// download; the others pass an address of the fake server. An empty address leaves the book
// without an EPUB format.
GutenbergBook mobyDick(const QString &epubUrl = QStringLiteral("https://www.gutenberg.org/ebooks/2701.epub3.images"))
{
    GutenbergBook book;
    book.id = 2701;
    book.title = QStringLiteral("Moby Dick");
    book.authors = {GutenbergAuthor{QStringLiteral("Melville, Herman")}};
    book.languages = {QStringLiteral("en")};
    if (!epubUrl.isEmpty())
        book.formats = {{QStringLiteral("application/epub+zip"), epubUrl}};
    return book;
}

} // namespace

TEST(PublicBookOpener, AnAozoraWorkIsCachedDownloadedImportedAndOpenedInAReaderWindow)
{
    OpenerFixture f;
    const QByteArray zip = aozoraZip(3072);
    // The sizes in the progress records below, 3.0 KB, depend on this exact length.
    ASSERT_EQ(zip.size(), 3072);
    f.serveAozoraCache();
    f.serveZip(zip);

    const PublicBookOpening opening = f.openAozora();
    ASSERT_TRUE(opening.book) << opening.error.value_or(QString()).toStdString();
    EXPECT_FALSE(opening.error);
    EXPECT_TRUE(opening.downloaded);
    EXPECT_FALSE(opening.restored);

    // The request to the cache has to come first, because its answer holds the address of the
    // archive.
    const RecordedRequest cache = f.server.requests().front();
    EXPECT_EQ(cache.path, QStringLiteral("/v1/book/aozora/cache"));
    EXPECT_EQ(cache.headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer id-token"));
    EXPECT_EQ(cache.headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
    EXPECT_EQ(cache.headers.value(QStringLiteral("x-client-version")), QStringLiteral("2.1.0+42"));
    EXPECT_EQ(cache.headers.value(QStringLiteral("x-client-platform")), QString::fromLatin1(ClientHeaders::platform));
    // The body is compared as text, so the order of the keys and the unescaped Japanese characters
    // count as well.
    EXPECT_EQ(QString::fromUtf8(cache.body),
              QStringLiteral(R"({"book_id":"127","html_file_url":"https://www.aozora.gr.jp/cards/000879/files/)"
                             R"(127_15260.html","title":"羅生門","author":"芥川 竜之介"})"));

    const RecordingOpenerView &view = *f.view;
    EXPECT_EQ(view.titles, QStringList{QStringLiteral("羅生門 / 芥川 竜之介")});
    EXPECT_EQ(view.recordedMessages(),
              (QStringList{QStringLiteral("Initializing..."), QStringLiteral("Requesting book cache..."),
                           QStringLiteral("Downloading book..."), QStringLiteral("Downloading..."),
                           QStringLiteral("Importing to library...")}));
    // Searched from the back to get the last record of the download, in which 3072 of 3072 bytes
    // have come in and the fraction is 1.0.
    const auto downloading = std::find_if(view.records.rbegin(), view.records.rend(), [](const auto &record) {
        return record.message == QStringLiteral("Downloading...");
    });
    EXPECT_EQ(downloading->detail, QStringLiteral("3.0 KB / 3.0 KB"));
    EXPECT_EQ(downloading->progress, std::optional<double>(1.0));
    // During the import the bar stays full and the detail changes from the pair of sizes to the
    // plain size.
    EXPECT_EQ(view.records.back(),
              (PublicBookImportProgress{1.0, QStringLiteral("Importing to library..."), QStringLiteral("3.0 KB")}));
    EXPECT_FALSE(view.dialogOpen);
    EXPECT_TRUE(view.messages.isEmpty());

    const Book book = *opening.book;
    EXPECT_EQ(book.cloudId, QStringLiteral("aozora:127"));
    EXPECT_EQ(book.format, QStringLiteral("aozora"));
    EXPECT_TRUE(QFileInfo(book.filePath).isFile());
    // The slash belongs to the test: without it a folder whose name merely starts with this uuid
    // would pass too.
    EXPECT_TRUE(book.filePath.startsWith(BookFolders::bookFolder(f.documents, book.uuid) + QLatin1Char('/')));
    EXPECT_EQ(f.library().size(), 1u);
    // The two requests are the one to the cache and the download. An upload would add at least a
    // third.
    EXPECT_EQ(f.server.requestCount(), 2) << "no upload without automatic cloud sync";
    EXPECT_EQ(f.books->getSyncState(book.uuid), QStringLiteral("idle"));

    const QVariantMap arguments = f.lastWindowArguments();
    EXPECT_EQ(arguments.value(QStringLiteral("type")), QStringLiteral("reader"));
    EXPECT_EQ(arguments.value(QStringLiteral("bookUuid")), book.uuid);
    EXPECT_EQ(arguments.value(QStringLiteral("filePath")), book.filePath);
    EXPECT_EQ(arguments.value(QStringLiteral("format")), QStringLiteral("aozora"));
    EXPECT_EQ(arguments.value(QStringLiteral("title")), QStringLiteral("羅生門"));
    EXPECT_EQ(arguments.value(QStringLiteral("userId")), kUserId);
    EXPECT_TRUE(f.view->inWindow.empty());
    // The work leaves the list of running openings when it ends, or a later click on it would be
    // ignored.
    EXPECT_TRUE(f.opener->openings().isEmpty());
}

// The second time the work is found by its source id: the cache is still
// asked, nothing is downloaded. Without a reader window the reader opens
// in the screen's own window.
TEST(PublicBookOpener, AnAozoraWorkInTheLibraryOpensWithoutADownloadAndFallsBackToTheWindow)
{
    OpenerFixture f;
    f.serveAozoraCache();
    f.serveZip(aozoraZip());
    f.windowsFail = true;
    // Declared outside the block so that the log collector covers the first opening alone while
    // the result stays at hand.
    std::optional<PublicBookOpening> first;
    {
        LogCollector log;
        first = f.openAozora();
        EXPECT_TRUE(log.contains(QStringLiteral("Failed to open multi-window reader: ")));
    }
    ASSERT_TRUE(first->book);
    ASSERT_EQ(f.view->inWindow.size(), 1u);
    EXPECT_EQ(f.view->inWindow.front().uuid, first->book->uuid);

    const PublicBookOpening again = f.openAozora();
    ASSERT_TRUE(again.book);
    EXPECT_EQ(again.book->uuid, first->book->uuid);
    EXPECT_FALSE(again.downloaded);
    EXPECT_EQ(f.requestsTo(QStringLiteral("POST"), QStringLiteral("/v1/book/aozora/cache")), 2);
    EXPECT_EQ(f.requestsTo(QStringLiteral("GET"), QStringLiteral("/cache/127.zip")), 1);
    EXPECT_EQ(f.library().size(), 1u);
    EXPECT_EQ(f.view->inWindow.size(), 2u);

    // A screen that is gone by then pushes nothing.
    f.view->shown = false;
    f.openAozora();
    EXPECT_EQ(f.view->inWindow.size(), 2u);
}

// The recorded path may come from another device: the archive goes into
// the book's own folder, only the path columns are written, and nothing is
// ever written at the recorded place.
TEST(PublicBookOpener, AMissingAozoraFileIsRestoredIntoTheBooksOwnFolder)
{
    OpenerFixture f;
    f.serveAozoraCache();
    f.serveZip(aozoraZip());
    QTemporaryDir elsewhere;
    // This folder is named but not created. The temporary directory makes just its own root, so if
    // the folder exists at the end, the opening has made it.
    const QString foreignFolder = elsewhere.filePath(QStringLiteral("Other Device/books/x"));
    BooksCompanion others;
    others.userId = kUserId;
    others.cloudId = std::optional<QString>(QStringLiteral("aozora:127"));
    others.author = std::optional<QString>(QStringLiteral("芥川 竜之介"));
    // A column that has nothing to do with the file, so it shows whether the restore rewrites more
    // of the row than it should.
    others.rate = 4;
    const QString uuid = UuidUtils::v4();
    f.db.addBook(BooksCompanion::insert(uuid, QStringLiteral("羅生門"),
                                        foreignFolder + QStringLiteral("/rashomon.html"), QStringLiteral("aozora"),
                                        others));

    const PublicBookOpening opening = f.openAozora();
    ASSERT_TRUE(opening.book) << opening.error.value_or(QString()).toStdString();
    EXPECT_TRUE(opening.restored);
    // "Restoring book..." stands where a first opening says "Downloading book...", and no import
    // message follows, since the row exists already and just its file is fetched.
    EXPECT_EQ(f.view->recordedMessages(),
              (QStringList{QStringLiteral("Initializing..."), QStringLiteral("Requesting book cache..."),
                           QStringLiteral("Restoring book..."), QStringLiteral("Downloading...")}));
    const Book restored = bookRow(f.db, uuid);
    EXPECT_TRUE(restored.filePath.startsWith(BookFolders::bookFolder(f.documents, uuid) + QLatin1Char('/')))
        << restored.filePath.toStdString();
    EXPECT_TRUE(QFileInfo(restored.filePath).isFile());
    EXPECT_EQ(restored.rate, 4) << "the rest of the row is left as it is";
    // The path is read in two ways, through bookRow and through localRow, and both have to give
    // the new place. If they differed, the file would be found by one reader of the database and
    // missed by another.
    EXPECT_EQ(localRow(f.db, uuid)->filePath, restored.filePath);
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("Other Device"))))
        << "nothing is written at the recorded path";
    EXPECT_EQ(f.lastWindowArguments().value(QStringLiteral("filePath")), restored.filePath);
    EXPECT_EQ(f.library().size(), 1u);
}

TEST(PublicBookOpener, FailuresEndInOneMessageAndImportNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(OpenerFixture &)> serve;
        // When empty, the exact text is not compared; the common start of the message still is.
        QString message;
    };
    const auto zipAt = [](const QString &address) {
        // The address is captured by value because this function is called later, in the loop,
        // when the string given to zipAt no longer exists.
        return [address](OpenerFixture &f) {
            f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/book/aozora/cache"),
                        FakeResponse::json(200, QByteArray(R"({"url": ")") + address.toUtf8() + R"("})"));
        };
    };
    const std::vector<Case> cases = {
        {"cache 500",
         [](OpenerFixture &f) {
             f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/book/aozora/cache"),
                         FakeResponse::text(500, "cache down"));
         },
         QStringLiteral("Error loading book: Cache request failed: HTTP 500 - cache down")},
        {"download 404",
         [](OpenerFixture &f) {
             f.serveAozoraCache(QStringLiteral("/gone.zip"));
             f.server.on(QStringLiteral("GET"), QStringLiteral("/gone.zip"), FakeResponse::text(404, "no"));
         },
         QStringLiteral("Error loading book: Failed to download book: HTTP 404")},
        {"empty body",
         [](OpenerFixture &f) {
             f.serveAozoraCache(QStringLiteral("/empty.zip"));
             f.server.on(QStringLiteral("GET"), QStringLiteral("/empty.zip"), FakeResponse::text(200, ""));
         },
         QStringLiteral("Error loading book: Downloaded file is empty.")},
        {"not an archive",
         [](OpenerFixture &f) {
             f.serveAozoraCache(QStringLiteral("/junk.zip"));
             f.serveZip("this is no zip", QStringLiteral("/junk.zip"));
         },
         QString()},
        {"file address", zipAt(QStringLiteral("file:///etc/hostname")), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so the messages, rows and windows found below belong to
        // this failure and not to an earlier one.
        OpenerFixture f;
        c.serve(f);
        const PublicBookOpening opening = f.openAozora();
        ASSERT_TRUE(opening.error);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(*opening.error, c.message);
        }
        EXPECT_TRUE(opening.error->startsWith(QStringLiteral("Error loading book: ")));
        EXPECT_EQ(f.view->messages, QStringList{*opening.error});
        EXPECT_FALSE(f.view->dialogOpen);
        EXPECT_FALSE(opening.book);
        // A failed import may leave a row behind, but its import status is then still set, which
        // keeps it apart from a book that can be read.
        for (const Book &book : f.library())
            EXPECT_TRUE(book.importStatus.has_value()) << "no ready book: " << book.title.toStdString();
        EXPECT_TRUE(f.registry.windows().isEmpty());
        EXPECT_TRUE(f.opener->openings().isEmpty()) << "the work's id is free again";
    }
}

TEST(PublicBookOpener, SignInProblemsNeverShowTheDialog)
{
    {
        OpenerFixture f;
        // Signed out, the opener asks for the login pop-up and gives the reason in the result, but
        // shows no message of its own, so the user is not told twice.
        f.account.signedIn = false;
        const PublicBookOpening opening = f.openAozora();
        EXPECT_EQ(f.account.prompts, QStringList{QStringLiteral("Please login to read Aozora Bunko books")});
        EXPECT_EQ(f.openGutenberg(mobyDick()).error, QStringLiteral("Please login to read Project Gutenberg books"));
        EXPECT_EQ(f.account.prompts.size(), 2);
        EXPECT_TRUE(opening.error);
        EXPECT_EQ(f.view->dialogs, 0);
        EXPECT_EQ(f.server.requestCount(), 0);
        EXPECT_TRUE(f.view->messages.isEmpty()) << "the prompt is the sign-in pop-up";
    }
    {
        OpenerFixture f;
        // Signed in but without a token, the user gets a message and no pop-up. No request goes
        // out, as it would lack its authorization header.
        f.account.token = std::nullopt;
        const PublicBookOpening opening = f.openAozora();
        EXPECT_EQ(f.view->messages, QStringList{QStringLiteral("Authentication failed. Please login again.")});
        EXPECT_EQ(f.view->dialogs, 0);
        EXPECT_EQ(f.server.requestCount(), 0);
    }
    {
        OpenerFixture f;
        // The account start is fixed when an opener is built, so a new one replaces the fixture's.
        // f.view now points to the new opener's view.
        f.opener = f.makeOpener(failingAuthStart);
        LogCollector log;
        const PublicBookOpening opening = f.openAozora();
        // Plain words on screen; the technical line in the log and behind
        // the details.
        const QString technical =
            QStringLiteral("Failed to connect to authentication service: user pool unreachable");
        const QString said = AppLocalizations::english().readingNeedsAccountService();
        EXPECT_TRUE(log.contains(technical));
        EXPECT_EQ(opening.error, said);
        EXPECT_EQ(opening.details, technical);
        EXPECT_EQ(f.view->messages, QStringList{said}) << "an unreachable account service is said on screen";
        EXPECT_EQ(f.view->details, QStringList{technical});
        EXPECT_EQ(f.openGutenberg(mobyDick()).error, said);
        EXPECT_EQ(f.view->messages, (QStringList{said, said}));
        // The account start comes before the token is asked for, so its failure ends the opening
        // at the first step.
        EXPECT_EQ(f.account.tokenRequests, 0);
        EXPECT_EQ(f.view->dialogs, 0);
        EXPECT_EQ(f.server.requestCount(), 0);
        EXPECT_TRUE(f.opener->openings().isEmpty());
    }
}

// A cancel closes the dialog at once and ends the opening without a word,
// also while a request waits for an answer that does not come; the work can
// be opened again right away.
TEST(PublicBookOpener, CancelEndsTheOpeningAtOnceAndFreesTheWork)
{
    struct Case
    {
        const char *name;
        std::function<void(OpenerFixture &)> serve;
        // The request during which the cancel comes: 1 is the cache request that is still
        // unanswered, 2 is the download that follows it.
        int requestsBeforeCancel;
    };
    const std::vector<Case> cases = {
        {"chunked download",
         [](OpenerFixture &f) {
             f.serveAozoraCache();
             FakeResponse slow;
             slow.contentType = "application/zip";
             slow.chunks = {QByteArray(512, 'a'), QByteArray(512, 'b'), QByteArray(512, 'c')};
             // The pauses leave room to cancel in the middle of the file, and they are far below
             // the fixture's stall limit of 15 seconds, so the end seen by the test is the cancel
             // and not a timeout.
             slow.delayBetweenChunks = std::chrono::milliseconds(250);
             f.server.on(QStringLiteral("GET"), QStringLiteral("/cache/127.zip"), slow);
         },
         2},
        {"stalled head",
         [](OpenerFixture &f) {
             FakeResponse stalled = FakeResponse::json(200, "{}");
             // Longer than the 1000 ms the test allows for the end of the opening, so an opening
             // that waited for this answer would fail the test.
             stalled.delayBeforeResponse = std::chrono::milliseconds(1500);
             f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/book/aozora/cache"), stalled);
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenerFixture f;
        c.serve(f);
        bool done = false;
        PublicBookOpening outcome;
        const AozoraBook work = rashomon();
        // The coroutine reads its captures through the lambda object, so the lambda is kept in a
        // named variable that lives until the coroutine is done. Starting it as a temporary would
        // leave it with captures that no longer exist.
        auto run = [&]() -> QCoro::Task<> {
            QCoro::Task<PublicBookOpening> opening = f.opener->openAozoraWork(work);
            outcome = co_await opening;
            done = true;
        };
        // Runs up to its first suspension and then returns, so the test body can act while the
        // opening is under way. The task has to be kept, as it holds the coroutine.
        QCoro::Task<> running = run();
        ASSERT_TRUE(f.server.waitForRequests(c.requestsBeforeCancel));
        if (c.requestsBeforeCancel == 2) {
            // The server having received the request does not mean that bytes have arrived.
            // Waiting for this message makes sure the cancel meets a running download.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return f.view->recordedMessages().contains(QStringLiteral("Downloading...")); }, 3000));
        }
        EXPECT_TRUE(f.opener->isOpening(QStringLiteral("aozora:127")));
        EXPECT_FALSE(f.openAozora().started) << "a second click while it runs is ignored";
        ASSERT_TRUE(f.view->cancel);
        f.view->cancel();
        EXPECT_FALSE(f.view->dialogOpen) << "the dialog closes at once";
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 1000)) << "the opening ends without waiting for the server";
        EXPECT_TRUE(outcome.canceled);
        EXPECT_FALSE(outcome.error);
        EXPECT_TRUE(f.view->messages.isEmpty());
        EXPECT_TRUE(f.library().empty());
        EXPECT_TRUE(f.registry.windows().isEmpty());
        EXPECT_FALSE(f.opener->isOpening(QStringLiteral("aozora:127")));

        // The slow routes are removed first, so that the second opening of the same work meets
        // prompt answers.
        f.server.clearRoutes();
        f.serveAozoraCache();
        f.serveZip(aozoraZip());
        EXPECT_TRUE(f.openAozora().book) << "the work opens afterwards";
    }
}

TEST(PublicBookOpener, AStalledDownloadTimesOutWithTheMessage)
{
    OpenerFixture f;
    // The limit is copied when an opener is built, so it is set before makeOpener is called again.
    // The server then stays silent for 2000 ms, well over the 400 ms allowed.
    f.stallTimeout = std::chrono::milliseconds(400);
    f.opener = f.makeOpener();
    f.serveAozoraCache();
    FakeResponse silent;
    silent.contentType = "application/zip";
    silent.body = aozoraZip();
    silent.delayBeforeResponse = std::chrono::milliseconds(2000);
    f.server.on(QStringLiteral("GET"), QStringLiteral("/cache/127.zip"), silent);
    const PublicBookOpening opening = f.openAozora();
    ASSERT_TRUE(opening.error);
    EXPECT_TRUE(opening.error->startsWith(QStringLiteral("Error loading book: "))) << opening.error->toStdString();
    EXPECT_TRUE(opening.error->contains(QStringLiteral("timed out"))) << opening.error->toStdString();
    EXPECT_EQ(f.view->messages, QStringList{*opening.error});
    EXPECT_TRUE(f.opener->openings().isEmpty());
}

TEST(PublicBookOpener, ADownloadWithoutALengthShowsOnlyTheReceivedSize)
{
    OpenerFixture f;
    f.serveAozoraCache();
    const QByteArray zip = aozoraZip(2048);
    FakeResponse chunked;
    chunked.contentType = "application/zip";
    // Two halves of 1024 bytes sent as chunks, so the total length is not announced and no
    // fraction can be worked out.
    chunked.chunks = {zip.left(1024), zip.mid(1024)};
    chunked.delayBetweenChunks = std::chrono::milliseconds(30);
    f.server.on(QStringLiteral("GET"), QStringLiteral("/cache/127.zip"), chunked);
    ASSERT_TRUE(f.openAozora().book);
    bool sawDownload = false;
    for (const PublicBookImportProgress &record : f.view->records) {
        if (record.message != QStringLiteral("Downloading..."))
            continue;
        sawDownload = true;
        EXPECT_FALSE(record.progress) << "indeterminate";
        // A slash would stand between the received and the total size, so its absence shows that
        // no total was made up.
        EXPECT_FALSE(record.detail.contains(QLatin1Char('/'))) << record.detail.toStdString();
    }
    // Guards the loop above: without a download record its checks would not have run and the test
    // would pass for nothing.
    EXPECT_TRUE(sawDownload);
}

TEST(PublicBookOpener, GutenbergDownloadAddresses)
{
    const QString publicEpub = QStringLiteral("/public/2701.epub");
    struct Case
    {
        const char *name;
        // An @ in this text and in the cache answer stands for the server's address. It is filled
        // in inside the loop, because the server of each case does not exist yet when the table is
        // built.
        QByteArray status;
        std::optional<FakeResponse> cache; // none: no cache request expected
        QString downloaded;
        bool logsWarmFailure;
        // With a cached address the upload needs no installed catalogue.
        bool autoSync = false;
    };
    // The address is looked for in three steps: the one in the status answer, then the one the
    // cache request returns, then the book's own public address. An answer of cached without an
    // address counts as not cached, and a failing cache request costs a log line but not the
    // opening.
    const std::vector<Case> cases = {
        {"cached with an address", R"({"cached": true, "url": "@/r2/cached.epub"})", std::nullopt,
         QStringLiteral("/r2/cached.epub"), false, true},
        {"not cached", R"({"cached": false, "url": null})",
         FakeResponse::json(200, R"({"url": "@/r2/warmed.epub"})"), QStringLiteral("/r2/warmed.epub"), false},
        {"cached without an address", R"({"cached": true, "url": null})",
         FakeResponse::json(200, R"({"url": "@/r2/warmed.epub"})"), QStringLiteral("/r2/warmed.epub"), false},
        {"cache request fails", R"({"cached": false})", FakeResponse::text(502, "bad gateway"), publicEpub, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenerFixture f;
        f.autoSync = c.autoSync;
        const QByteArray base = f.server.baseUrl().toString().toUtf8();
        f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/book/gutenberg/cache/status"),
                    FakeResponse::json(200, QByteArray(c.status).replace("@", base)));
        if (c.cache) {
            FakeResponse cache = *c.cache;
            cache.body.replace("@", base);
            f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/book/gutenberg/cache"), cache);
        }
        FakeResponse epub;
        epub.contentType = "application/epub+zip";
        epub.body = makeEpub();
        f.server.on(QStringLiteral("GET"), c.downloaded, epub);
        LogCollector log;
        const PublicBookOpening opening = f.openGutenberg(mobyDick(f.server.url(publicEpub).toString()));
        ASSERT_TRUE(opening.book) << opening.error.value_or(QString()).toStdString();
        EXPECT_EQ(f.requestsTo(QStringLiteral("GET"), c.downloaded), 1);
        // A status answer with an address must not lead to a cache request; in the other cases one
        // has to be sent. The table's cache field says which is expected.
        EXPECT_EQ(f.requestsTo(QStringLiteral("POST"), QStringLiteral("/v1/book/gutenberg/cache")) > 0,
                  c.cache.has_value());
        EXPECT_EQ(log.contains(QStringLiteral("Failed to warm Gutenberg R2 cache: ")), c.logsWarmFailure);
        if (c.cache) {
            // Takes the first matching request. If there were none, the empty record would make
            // the comparison below fail, with nothing read out of bounds.
            const RecordedRequest warm = [&f] {
                for (const RecordedRequest &request : f.server.requests())
                    if (request.path == QStringLiteral("/v1/book/gutenberg/cache"))
                        return request;
                return RecordedRequest();
            }();
            // The id is sent as a string although the book holds it as a number, and the address
            // is the public one, from which the cache can be filled.
            EXPECT_EQ(warm.body, QByteArray(R"({"book_id":"2701","epub_url":")") + f.server.url(publicEpub).toString().toUtf8()
                                     + R"(","title":"Moby Dick","author":"Melville, Herman"})");
        }
        EXPECT_EQ(opening.book->cloudId, QStringLiteral("gutenberg:2701"));
        EXPECT_EQ(opening.book->title, QStringLiteral("Moby Dick"));
        EXPECT_EQ(f.lastWindowArguments().value(QStringLiteral("format")), QStringLiteral("epub"));
        EXPECT_EQ(f.view->recordedMessages().mid(0, 3),
                  (QStringList{QStringLiteral("Initializing..."), QStringLiteral("Checking library status..."),
                               QStringLiteral("Checking cache status...")}));
        EXPECT_EQ(f.view->recordedMessages().back(), QStringLiteral("Importing to library..."));
        // Only with automatic cloud sync the book service uploads the book.
        EXPECT_EQ(f.books->getSyncState(opening.book->uuid),
                  c.autoSync ? QStringLiteral("synced") : QStringLiteral("idle"));
        // With automatic sync the status is asked for once by the opening and once more on the way
        // to the upload.
        EXPECT_EQ(f.requestsTo(QStringLiteral("POST"), QStringLiteral("/v1/book/gutenberg/cache/status")),
                  c.autoSync ? 2 : 1);
    }
}

TEST(PublicBookOpener, GutenbergFailuresAndIgnoredClicks)
{
    {
        OpenerFixture f;
        // A failing status request ends the opening, while a failing cache request falls back to
        // the public address. The two look alike but are treated differently.
        f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/book/gutenberg/cache/status"),
                    FakeResponse::text(503, "busy"));
        const PublicBookOpening opening = f.openGutenberg(mobyDick());
        EXPECT_EQ(opening.error, QStringLiteral("Error loading book: Failed to check Gutenberg R2 cache: HTTP 503 - busy"));
        EXPECT_TRUE(f.library().empty());
    }
    {
        OpenerFixture f;
        const PublicBookOpening opening = f.openGutenberg(mobyDick(QString()));
        EXPECT_FALSE(opening.started) << "no EPUB address: nothing happens";
        EXPECT_EQ(f.view->dialogs, 0);
        EXPECT_EQ(f.server.requestCount(), 0);
    }
}

// Found by its source MD5 (a row the sync brought with another cloud id),
// opened without a request.
TEST(PublicBookOpener, AGutenbergBookInTheLibraryIsFoundByItsSourceMd5)
{
    OpenerFixture f;
    BooksCompanion others;
    others.userId = kUserId;
    // The field holds the source id here and not a digest. The cloud id is made different on
    // purpose, so the book cannot be found through that one.
    others.sourceMd5 = std::optional<QString>(QStringLiteral("gutenberg:2701"));
    others.cloudId = std::optional<QString>(QStringLiteral("cloud-7"));
    const Book stored = f.addBook(UuidUtils::v4(), others);
    const PublicBookOpening opening = f.openGutenberg(mobyDick());
    ASSERT_TRUE(opening.book);
    EXPECT_EQ(opening.book->uuid, stored.uuid);
    EXPECT_FALSE(opening.downloaded);
    EXPECT_EQ(f.server.requestCount(), 0);
    EXPECT_EQ(f.lastWindowArguments().value(QStringLiteral("bookUuid")), stored.uuid);
}

// A Gutenberg book whose file was deleted comes back from the service's
// cache, else from the user's cloud copy, else from its public address.
TEST(PublicBookOpener, AMissingGutenbergFileIsRestored)
{
    enum class Source { cache, cloud, publicAddress };
    // One pass for each source, in the order in which they are tried. The later a source stands,
    // the more of the earlier ones have to fail in its pass.
    for (const Source source : {Source::cache, Source::cloud, Source::publicAddress}) {
        SCOPED_TRACE(int(source));
        OpenerFixture f;
        const QByteArray base = f.server.baseUrl().toString().toUtf8();
        BooksCompanion others;
        others.userId = kUserId;
        others.cloudId = std::optional<QString>(QStringLiteral("gutenberg:2701"));
        others.sourceMd5 = std::optional<QString>(QStringLiteral("gutenberg:2701"));
        // The empty content leaves the row without a file behind it, as the next line makes sure;
        // a file in place would be opened without a restore.
        const Book stored = f.addBook(UuidUtils::v4(), others, QStringLiteral("book.epub"), QByteArray());
        ASSERT_FALSE(QFileInfo(stored.filePath).isFile());
        FakeResponse epub;
        epub.contentType = "application/epub+zip";
        epub.body = makeEpub();
        // The three addresses serve the same file, so the result does not tell where it came from.
        // The request counts below do.
        f.server.on(QStringLiteral("GET"), QStringLiteral("/r2/cached.epub"), epub);
        f.server.on(QStringLiteral("GET"), QStringLiteral("/cloud/mine.epub"), epub);
        f.server.on(QStringLiteral("GET"), QStringLiteral("/public/2701.epub"), epub);
        f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/book/gutenberg/cache/status"),
                    source == Source::cache
                        ? FakeResponse::json(200, R"({"cached": true, "url": ")" + base + R"(/r2/cached.epub"})")
                        : FakeResponse::json(200, R"({"cached": false})"));
        if (source == Source::cloud)
            f.server.on(QStringLiteral("GET"), QStringLiteral("/v1/book/meta/gutenberg:2701"),
                        FakeResponse::json(200, R"({"file_list": [{"format": "epub", "key": ")" + base
                                                    + R"(/cloud/mine.epub"}]})"));
        // This fails in each pass, so it can not be the source. The log line about it is expected
        // for the public address alone, which shows that the cloud copy is tried before this
        // request is made.
        f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/book/gutenberg/cache"), FakeResponse::text(500, "r2"));
        LogCollector log;
        const PublicBookOpening opening = f.openGutenberg(mobyDick(f.server.url(QStringLiteral("/public/2701.epub")).toString()));
        ASSERT_TRUE(opening.book) << opening.error.value_or(QString()).toStdString();
        EXPECT_TRUE(opening.restored);
        EXPECT_EQ(opening.book->uuid, stored.uuid);
        EXPECT_TRUE(QFileInfo(opening.book->filePath).isFile());
        EXPECT_EQ(f.library().size(), 1u);
        EXPECT_EQ(f.requestsTo(QStringLiteral("GET"), QStringLiteral("/r2/cached.epub")), source == Source::cache ? 1 : 0);
        EXPECT_EQ(f.requestsTo(QStringLiteral("GET"), QStringLiteral("/cloud/mine.epub")), source == Source::cloud ? 1 : 0);
        EXPECT_EQ(f.requestsTo(QStringLiteral("GET"), QStringLiteral("/public/2701.epub")),
                  source == Source::publicAddress ? 1 : 0);
        EXPECT_EQ(log.contains(QStringLiteral("Failed to warm Gutenberg R2 cache in restore: ")),
                  source == Source::publicAddress);
        EXPECT_EQ(f.view->recordedMessages().mid(0, 3),
                  (QStringList{QStringLiteral("Initializing..."), QStringLiteral("Checking library status..."),
                               QStringLiteral("Restoring book...")}));
    }
}

// On a screen: the dialog over the screen's window, whose close button ends
// the opening at once; a failure is one snack bar.
TEST(PublicBookOpener, OnAScreenTheDialogCancelsAndFailuresShowASnackBar)
{
    OpenerFixture f;
    QWidget screen;
    screen.resize(800, 600);
    screen.show();
    // The fixture's first opener is destroyed here and its recording view with it, so f.view must
    // not be used in the rest of this test.
    f.opener = f.makeOpener({}, std::make_unique<PublicBookOpenerWidgetView>(&screen, f.books.get()));
    f.serveAozoraCache();
    FakeResponse slow;
    slow.contentType = "application/zip";
    slow.chunks = {QByteArray(512, 'a'), QByteArray(512, 'b'), QByteArray(512, 'c'), QByteArray(512, 'd')};
    slow.delayBetweenChunks = std::chrono::milliseconds(300);
    f.server.on(QStringLiteral("GET"), QStringLiteral("/cache/127.zip"), slow);

    bool done = false;
    PublicBookOpening outcome;
    const AozoraBook work = rashomon();
    auto run = [&]() -> QCoro::Task<> {
        QCoro::Task<PublicBookOpening> opening = f.opener->openAozoraWork(work);
        outcome = co_await opening;
        done = true;
    };
    QCoro::Task<> running = run();
    PublicBookImportDialog *dialog = nullptr;
    // Waits for the message and not just for the dialog, so the close button is pressed while
    // chunks are still coming in.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dialog = screen.findChild<PublicBookImportDialog *>();
            return dialog && dialog->message() == QStringLiteral("Downloading...");
        },
        3000));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->title(), QStringLiteral("羅生門"));
    // How much has arrived by now depends on timing: one chunk reads 512 B, two read 1.0 KB. The
    // test accepts either unit.
    EXPECT_TRUE(dialog->detail().endsWith(QStringLiteral(" B")) || dialog->detail().endsWith(QStringLiteral("KB")));
    dialog->closeButton()->click();
    EXPECT_FALSE(dialog->isVisible()) << "closed at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 1000));
    EXPECT_TRUE(outcome.canceled);
    EXPECT_EQ(CopyableSnackBar::current(&screen), nullptr) << "a cancel says nothing";
    EXPECT_TRUE(f.library().empty());
    // Hidden at once but possibly destroyed later, so the event loop gets a short turn before the
    // dialog is looked for.
    QTest::qWait(10);
    EXPECT_EQ(screen.findChild<PublicBookImportDialog *>(), nullptr) << "the dialog goes with its opening";

    f.server.clearRoutes();
    f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/book/aozora/cache"), FakeResponse::text(500, "down"));
    // The first opening was canceled, so the same work can be opened again; this one has to fail
    // visibly where the cancel stayed silent.
    const PublicBookOpening failed = f.openAozora();
    ASSERT_TRUE(failed.error);
    CopyableSnackBar *bar = CopyableSnackBar::current(&screen);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), QStringLiteral("Error loading book: Cache request failed: HTTP 500 - down"));
}

// On a screen, an unreachable account service is told in the window's
// language, the technical line behind the bar's details control.
TEST(PublicBookOpener, OnAScreenAnUnreachableAccountServiceIsToldInPlainWords)
{
    OpenerFixture f;
    QWidget screen;
    const AppLocalizations &japanese = lookupAppLocalizations(AppLocale::parse("ja"));
    // The language is attached to the widget the view stands on. The bar has to take its text from
    // there, so English words would show that the wrong source was used.
    AppLocalizations::attach(&screen, &japanese);
    screen.resize(800, 600);
    screen.show();
    f.opener = f.makeOpener(failingAuthStart, std::make_unique<PublicBookOpenerWidgetView>(&screen, f.books.get()));
    const PublicBookOpening failed = f.openAozora();
    ASSERT_TRUE(failed.error);
    CopyableSnackBar *bar = CopyableSnackBar::current(&screen);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), japanese.readingNeedsAccountService());
    // The cause belongs behind the details control; in the sentence itself it would be of no help
    // to the user.
    EXPECT_FALSE(bar->message().contains(QStringLiteral("user pool unreachable")));
    ASSERT_NE(bar->content()->detailsButton(), nullptr);
    EXPECT_EQ(bar->content()->details(),
              QStringLiteral("Failed to connect to authentication service: user pool unreachable"));
    EXPECT_EQ(f.server.requestCount(), 0);
}

// A screen closed while its work downloads takes the opening with it.
TEST(PublicBookOpener, AClosedScreenEndsItsOpenings)
{
    OpenerFixture f;
    f.serveAozoraCache();
    FakeResponse slow;
    slow.contentType = "application/zip";
    slow.chunks = {QByteArray(512, 'a'), QByteArray(512, 'b')};
    // Longer than the 1000 ms allowed below, so the opening cannot pass by simply receiving the
    // second chunk.
    slow.delayBetweenChunks = std::chrono::milliseconds(1500);
    f.server.on(QStringLiteral("GET"), QStringLiteral("/cache/127.zip"), slow);
    bool done = false;
    PublicBookOpening outcome;
    const AozoraBook work = rashomon();
    auto run = [&]() -> QCoro::Task<> {
        QCoro::Task<PublicBookOpening> opening = f.opener->openAozoraWork(work);
        outcome = co_await opening;
        done = true;
    };
    QCoro::Task<> running = run();
    // The second request is the download, so the opener is destroyed while that is running.
    ASSERT_TRUE(f.server.waitForRequests(2));
    // Destroying the opener takes the place of closing the screen. The coroutine in run still
    // awaits its result, so the opening has to end as canceled and resume it; if it were left
    // hanging, done would stay false.
    f.opener.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 1000)) << "the download was not left running";
    EXPECT_TRUE(outcome.canceled);
    EXPECT_TRUE(f.library().empty());
}
