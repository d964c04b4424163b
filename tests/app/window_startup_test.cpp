/*
 * Starts whole window contexts from a list of start arguments and checks which steps ran, which
 * root widget came out and what a failure leaves on screen. Each test first creates a
 * TempDocuments and then a window, usually through OneWindow, which runs the start-up and waits
 * for a root before the test looks at anything. The step observer serves two purposes: it records
 * the order of the steps, and by throwing it makes a chosen step fail. Two short tests at the top
 * cover argument parsing and dialog margins without any window.
 */
#include "app/app_shell.h"
#include "app/library_problem_page.h"
#include "app/my_app.h"
#include "app/start_arguments.h"
#include "app/startup_error_page.h"
#include "app/sub_window_app.h"
#include "app/window_context.h"
#include "services/cooldown_listener.h"
#include "core/network/intercepting_http_client.h"
#include "features/auth/auth_service.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/books/book_service.h"
#include "language/local_text_analyser_impl.h"
#include "features/reader/presentation/screens/epub_reader.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/reader/presentation/screens/standalone_book_viewer.h"
#include "native_bridge/native_bridge.h"
#include "platform/platform_folders.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"
#include "support/fixture_books.h"
#include "test_windows.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The order matters: the main window must report exactly this list followed by its own two steps,
// and a reader window must begin with it. A step that is added, renamed or moved in the start-up
// has to be changed here too, or both tests fail.
const QStringList kSharedSteps = {
    "ensureInitialized", "NativeBridge.init", "PdfEngineBinding.init", "AppConfig.load", "AuthService.preLoad",
    "decideRole", "openConnection", "normalizeBookPaths", "BookService", "AIChatService.loadSessions",
    "GuidanceService.init", "ThemeManager.init", "HighlightManager.init", "DictionaryLookupManager.init",
    "ReaderSettingsManager.init", "AIConversationManager.setDatabase", "AIConfigManager.loadConfig",
    "EmbeddingConfigManager.load", "_startAIConfigSubWindowBroadcast", "UISettingsManager.load",
    "GeneralSettingsManager.load", "ThinkController.load", "LocalTextAnalyserImpl.preload",
    "DictionaryManager.loadResources", "AuthService.init", "ReadingTrackerService.init",
    "LocalEmbeddingModelManager.init"};

// Runs one context in a plain window until its root (or error page) is there.
struct OneWindow
{
    QWidget window;
    // A non-owning pointer that turns null once the context is destroyed. Nothing in this struct
    // deletes the context.
    QPointer<WindowContext> context;

    explicit OneWindow(const QStringList &arguments, WindowContext::StepObserver observer = {})
    {
        context = new WindowContext(arguments, nullptr, &window, WindowChannels{}, &window);
        // Set before main() so that the very first step is already seen; the main-window test
        // compares the complete list.
        context->setStepObserver(std::move(observer));
        context->main();
        // An error page counts as a root too, so the wait also ends after a failed start. Tests
        // must therefore check the type of the root and not merely that there is one.
        waitUntil([this] { return context->root() != nullptr; });
    }

    // Gives the shell's current page as T, or null when the root is not an AppShell or shows
    // another kind of page. The page is looked up anew on each call, so a polling lambda can use
    // this to notice one page replacing another.
    template <class T>
    T *home() const
    {
        auto *shell = qobject_cast<AppShell *>(context->root());
        return shell ? qobject_cast<T *>(shell->currentPage()) : nullptr;
    }
};

QString readerArguments(const QString &format, const QString &extra = {})
{
    // %1 stands twice in the template and both places receive the format. The extra text is pasted
    // in as raw JSON and must bring its own leading comma: "epub" with ,"userId":5 ends in
    // "format":"epub","userId":5}. Without extra text the object simply closes after the format.
    return QStringLiteral(R"({"type":"reader","bookUuid":"b-1","filePath":"/nowhere/book.%1","format":"%1"%2})")
        .arg(format, extra);
}

TEST(StartArgumentsTest, DecidesTheRoleFromTheFirstArgument)
{
    struct Case
    {
        QStringList arguments;
        WindowRole role;
        std::optional<WindowId> id;
        QString json;
        std::optional<QString> file;
    };
    // The JSON is the third argument after multi_window but the second after standalone_reader,
    // which carries no window id. An id that is not a number ("x") leaves the id empty without
    // changing the role. A first argument that is no known keyword is taken as a file to open in
    // the main window.
    const Case cases[] = {
        {{}, WindowRole::main, std::nullopt, {}, std::nullopt},
        {{"/books/a.epub"}, WindowRole::main, std::nullopt, {}, QStringLiteral("/books/a.epub")},
        {{"multi_window", "7", "{}"}, WindowRole::multiWindowReader, 7, "{}", std::nullopt},
        {{"multi_window", "x", ""}, WindowRole::multiWindowReader, std::nullopt, {}, std::nullopt},
        {{"standalone_reader", "{\"a\":1}"}, WindowRole::standaloneReader, std::nullopt, "{\"a\":1}", std::nullopt},
    };
    for (const Case &c : cases) {
        const StartArguments parsed = StartArguments::parse(c.arguments);
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(parsed.role, c.role);
        EXPECT_EQ(parsed.windowId, c.id);
        EXPECT_EQ(parsed.argumentJson, c.json);
        EXPECT_EQ(parsed.initialFilePath, c.file);
    }
}

TEST(DialogInsetsTest, CentresDialogsOfAtMost480)
{
    // The side margin is half of what 480 leaves over, but at least 40. For 600 that is (600 -
    // 480) / 2 = 60 and for 1280 it is 400. At 560 both rules meet at 40, and at 300 the negative
    // half gives way to the minimum.
    EXPECT_EQ(AppShell::dialogInsets(560), QMargins(40, 24, 40, 24));
    EXPECT_EQ(AppShell::dialogInsets(600), QMargins(60, 24, 60, 24));
    EXPECT_EQ(AppShell::dialogInsets(1280), QMargins(400, 24, 400, 24));
    EXPECT_EQ(AppShell::dialogInsets(300), QMargins(40, 24, 40, 24));
    EXPECT_EQ(AppShell::dialogWidth(1280), 480);
    // With the minimum margin on both sides, 500 - 2 * 40 = 420 remains, so the dialog gets
    // narrower than 480.
    EXPECT_EQ(AppShell::dialogWidth(500), 420);
}

TEST(WindowStartupTest, MainWindowRunsEveryStepInOrderAndBuildsTheLibrary)
{
    // Declared before the window, so the temporary folder is removed only after the window and its
    // context are gone.
    TempDocuments docs;
    QStringList observed;
    OneWindow w({}, [&](const QString &step) { observed << step; });
    EXPECT_EQ(observed, kSharedSteps + QStringList({"installMessageHandler", "MyApp"}));
    EXPECT_EQ(w.context->startupSteps(), observed);
    EXPECT_TRUE(w.context->startupError().isEmpty());
    EXPECT_NE(qobject_cast<MyApp *>(w.context->root()), nullptr);
    // Providers of the main window: the checked client follows the window's
    // account service; the inbox, cloud sync and cooldown notices are there.
    ASSERT_NE(w.context->interceptingHttpClient(), nullptr);
    // The cast compares the AuthAccess part of the service, whose address may differ from that of
    // the whole object.
    EXPECT_EQ(w.context->interceptingHttpClient()->authService, static_cast<AuthAccess *>(w.context->authService()));
    EXPECT_NE(w.context->messageInboxService(), nullptr);
    EXPECT_NE(w.context->localSyncService(), nullptr);
    EXPECT_NE(qobject_cast<CooldownListener *>(qobject_cast<MyApp *>(w.context->root())->currentPage()), nullptr);
    // The database of the window exists in the documents folder.
    EXPECT_TRUE(QFile::exists(QDir(docs.documentsFolder()).filePath("quorvel.sqlite")));
}

TEST(WindowStartupTest, ReaderWindowSignsInOnlyForARealUser)
{
    struct Case
    {
        const char *name;
        QString json;
        bool signsIn;
        QString user;
    };
    // A missing userId and the literal "guest" must behave alike: the book service stays on
    // "guest" and no login step is recorded. An empty argument string is accepted as well and
    // starts a guest window.
    const Case cases[] = {
        {"empty argument string", QString(), false, "guest"},
        {"no userId", readerArguments("epub"), false, "guest"},
        {"guest", readerArguments("epub", R"(,"userId":"guest")"), false, "guest"},
        {"user", readerArguments("epub", R"(,"userId":"user-9")"), true, "user-9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDocuments docs;
        OneWindow w({"multi_window", "3", c.json});
        const QStringList steps = w.context->startupSteps();
        EXPECT_EQ(steps.contains("BookService.onUserLogin"), c.signsIn);
        EXPECT_EQ(w.context->bookService()->currentUserId(), c.user);
        EXPECT_TRUE(w.context->bookService()->isReaderWindow());
        EXPECT_NE(w.context->interceptingHttpClient(), nullptr);
        // A reader window keeps the checked HTTP client but has neither inbox nor cloud sync;
        // those belong to the main window.
        EXPECT_EQ(w.context->messageInboxService(), nullptr);
        EXPECT_EQ(w.context->localSyncService(), nullptr);
        // This compares the last list element as a whole, not a text suffix. Together with the
        // next checks it places the login step of a real user after the shared steps and before
        // the root is built.
        EXPECT_TRUE(steps.endsWith("SubWindowApp"));
        EXPECT_EQ(steps.mid(0, kSharedSteps.size()), kSharedSteps);
    }
}

TEST(WindowStartupTest, ReaderWindowChoosesItsScreenByFormatAndType)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments docs;
    {
        // The path in these arguments points to no real file, so the screen must be chosen from
        // the format alone, before the book is opened. Aozora books share the EPUB reader, while
        // PDF has a screen of its own.
        OneWindow epub({"multi_window", "1", readerArguments("epub")});
        EXPECT_NE(epub.home<EPUBReader>(), nullptr);
        OneWindow aozora({"multi_window", "2", readerArguments("aozora")});
        ASSERT_NE(aozora.home<EPUBReader>(), nullptr);
        EXPECT_TRUE(aozora.home<EPUBReader>()->isSubWindow());
        OneWindow pdf({"multi_window", "3", readerArguments("pdf")});
        EXPECT_NE(pdf.home<PdfReaderScreen>(), nullptr);
        EXPECT_EQ(qobject_cast<SubWindowApp *>(pdf.context->root())->title(), "Reader");
    }
    // value(0) gives an empty name when the folder holds no EPUB, where indexing an empty list
    // would be invalid.
    const QString book = docs.copyFixture("books/epub/" + QDir(fixturePath("books/epub")).entryList({"*.epub"}).value(0));
    ASSERT_FALSE(book.isEmpty());
    const QString json = QStringLiteral(R"({"type":"file_loader","filePath":"%1","title":"Loose"})").arg(book);
    OneWindow loose({"standalone_reader", json});
    // The message handler step is missing from a standalone reader, while the main window does
    // record it.
    EXPECT_FALSE(loose.context->startupSteps().contains("installMessageHandler"));
    auto *viewer = loose.home<StandaloneBookViewer>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(qobject_cast<SubWindowApp *>(loose.context->root())->title(), "Loose");
    // The viewer gives way to the reader as the window's home.
    waitUntil([&] { return loose.home<EPUBReader>() != nullptr; });
    EXPECT_TRUE(loose.home<EPUBReader>()->isSubWindow());
}

TEST(WindowStartupTest, BadReaderArgumentsShowAnErrorPageInsteadOfCrashing)
{
    struct Case
    {
        const char *name;
        QString json;
        QString messagePart;
    };
    // The cases go from text that does not parse, through JSON of the wrong shape, to single
    // fields that are missing or of the wrong type. The last column is the part of the message
    // that has to name the culprit, for example "bookUuid" when that key is absent.
    const Case cases[] = {
        {"not JSON", "{nope", "not JSON"},
        {"a JSON list", "[1,2]", "not a JSON object"},
        {"userId not a string", readerArguments("epub", R"(,"userId":5)"), "userId"},
        {"no bookUuid", R"({"type":"reader","filePath":"/a.epub","format":"epub"})", "bookUuid"},
        {"no format", R"({"type":"reader","bookUuid":"b","filePath":"/a.epub"})", "format"},
        {"file_loader without filePath", R"({"type":"file_loader"})", "filePath"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDocuments docs;
        OneWindow w({"multi_window", "4", c.json});
        // The error page may be the root itself or the home page inside the reader's shell,
        // depending on where the arguments are rejected. Both places count, so the second is tried
        // when the first cast gives null.
        auto *page = qobject_cast<StartupErrorPage *>(w.context->root());
        if (!page)
            page = w.home<StartupErrorPage>();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->message().contains(c.messagePart)) << page->message().toStdString();
    }
}

TEST(WindowStartupTest, AFailingAwaitedStepShowsItsErrorAndStopsTheStartUp)
{
    // The chosen steps lie early, in the middle and at the very end; "MyApp" is the building of
    // the root itself, so even a failure there must still leave an error page.
    for (const QString failing : {"AppConfig.load", "ThemeManager.init", "UISettingsManager.load", "MyApp"}) {
        SCOPED_TRACE(failing.toStdString());
        TempDocuments docs;
        // The observer runs as part of the step, so throwing from it counts as the failure of that
        // step. The window lives inside the loop body, so the captured loop variable outlives it.
        OneWindow w({}, [&](const QString &step) {
            if (step == failing)
                throw std::runtime_error(("broken " + step).toStdString());
        });
        auto *page = qobject_cast<StartupErrorPage *>(w.context->root());
        ASSERT_NE(page, nullptr);
        // The page shows the exception text unchanged, with no prefix: a failing "MyApp" step
        // reads "broken MyApp".
        EXPECT_EQ(page->message(), "broken " + failing);
        EXPECT_EQ(w.context->startupError(), "broken " + failing);
        // The failing step is still recorded, and nothing is recorded after it.
        EXPECT_EQ(w.context->startupSteps().last(), failing);
    }
}

TEST(WindowStartupTest, StartedStepsOnlyLogTheirFailures)
{
    // The start-up does not wait for the outcome of these three steps, so an exception in one of
    // them must neither replace the root with an error page nor fill startupError().
    for (const QString failing : {"LocalTextAnalyserImpl.preload", "AuthService.init", "LocalEmbeddingModelManager.init"}) {
        SCOPED_TRACE(failing.toStdString());
        TempDocuments docs;
        OneWindow w({}, [&](const QString &step) {
            if (step == failing)
                throw std::runtime_error("background trouble");
        });
        EXPECT_NE(qobject_cast<MyApp *>(w.context->root()), nullptr);
        EXPECT_TRUE(w.context->startupError().isEmpty());
    }
}

// Without the native library the window starts all the same; Japanese
// tokenisation reports it missing and every native call fails at once with
// the loader's text.
TEST(WindowStartupTest, AMissingNativeLibraryDoesNotStopTheWindow)
{
    TempDocuments docs;
    QWidget window;
    // Built by hand because OneWindow calls main() in its constructor, which leaves no moment to
    // set the library path between creation and start.
    QPointer<WindowContext> context = new WindowContext({}, nullptr, &window, WindowChannels{}, &window);
    context->nativeBridge().setLibraryPath(QStringLiteral("/nonexistent/libquorvel_native.so"));
    context->main();
    waitUntil([&] { return context->root() != nullptr; });
    EXPECT_NE(qobject_cast<MyApp *>(context->root()), nullptr);
    EXPECT_TRUE(context->startupError().isEmpty());
    NativeBridge &bridge = context->nativeBridge();
    // Initialised and available are separate answers: the bridge has finished its attempt to load,
    // and the attempt failed. Code that needs native calls has to ask isAvailable().
    EXPECT_TRUE(bridge.isInitialized());
    EXPECT_FALSE(bridge.isAvailable());
    EXPECT_TRUE(bridge.loadError().contains(QLatin1String("/nonexistent/libquorvel_native.so")));
    // The analyser preloads in the background and may finish after the root appears, so asking
    // about the tokenizer earlier could give an answer that is not final.
    waitUntil([&] { return context->localTextAnalyser().isPreloaded(); });
    EXPECT_FALSE(context->localTextAnalyser().hasJapaneseTokenizer());
    EXPECT_EQ(context->localEmbeddingModelManager().status(), LocalEmbeddingModelManager::Status::unavailable);
    // The call must still complete, with an error in its outcome, and not leave its caller waiting
    // for the missing library.
    const TaskOutcome<std::vector<NativeToken>> tokens = awaitOutcome(bridge.analyzeJapanese(QStringLiteral("猫")));
    ASSERT_TRUE(tokens.error);
    EXPECT_EQ(*tokens.error, bridge.loadError());
}

// The library of this build is found in the build tree and started.
TEST(WindowStartupTest, TheNativeLibraryOfTheBuildIsLoaded)
{
    TempDocuments docs;
    OneWindow w({});
    EXPECT_TRUE(w.context->nativeBridge().isAvailable()) << w.context->nativeBridge().loadError().toStdString();
    waitUntil([&] { return w.context->localTextAnalyser().isPreloaded(); });
    EXPECT_TRUE(w.context->localTextAnalyser().hasJapaneseTokenizer());
    // With the library present the model is merely not downloaded; without it the same manager
    // reports unavailable.
    EXPECT_EQ(w.context->localEmbeddingModelManager().status(), LocalEmbeddingModelManager::Status::notDownloaded);
}

TEST(WindowStartupTest, AnUnreadableDatabaseGivesAnErrorPage)
{
    TempDocuments docs;
    // The folder is asked for after TempDocuments exists, so the damaged file lands where the
    // window will look for its database.
    QFile file(QDir(PlatformFolders::documentsFolder()).filePath("quorvel.sqlite"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An SQLite file starts with a fixed header text, which 4096 letters x do not contain, so
    // opening it as a database must fail.
    file.write(QByteArray(4096, 'x'));
    file.close();
    OneWindow w({});
    // Not a database is damage: the damaged-library page, with the way on.
    auto *page = qobject_cast<LibraryProblemPage *>(w.context->root());
    // This is a page of its own and not the StartupErrorPage that other failing steps produce.
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->kind(), LibraryProblemPage::Kind::damaged);
    EXPECT_FALSE(page->message().isEmpty());
    EXPECT_FALSE(page->details().isEmpty());
    // A fixed size keeps the saved picture independent of the size the window happened to get.
    w.window.resize(720, 480);
    saveWidgetSnapshot(&w.window, "startup-error-page");
    // The start-up stopped at the library, before anything read or wrote it.
    EXPECT_EQ(w.context->startupSteps().last(), "openConnection");
    // Had the book service started, it could have created tables in, or replaced, a file that the
    // user may still want to rescue.
    EXPECT_FALSE(w.context->startupSteps().contains("BookService"));
    // The file the user had is left alone.
    EXPECT_EQ(QFileInfo(file.fileName()).size(), 4096);
}

} // namespace
