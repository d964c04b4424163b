// The account pieces as a window's start-up wires them: the user-pool
// client behind the window's AuthService, the login pop-up and the settings
// screen of the main window, and the local half of delete-all.
#include "auth_test_support.h"
#include "fake_user_pool.h"

#include "app/my_app.h"
#include "app/my_app_home.h"
#include "app/sub_window_app.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "features/auth/login_popup_overlay.h"
#include "features/auth/login_screen.h"
#include "features/books/book_service.h"
#include "language/speech/tts_manager.h"
#include "features/reader_chrome/tts_language_setup_dialog.h"
#include "features/settings/settings_screen.h"
#include "features/settings/tts_config_view.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "platform/cognito_identity_client.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"
#include "support/fixture_books.h"
#include "support/scoped_env.h"
#include "support/started_main_window.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The main window of one context, shown, with its start-up finished.
struct MainWindow : StartedMainWindow
{
    // The host leaves room around the settings screen, which a later test finds to be 850 by 650,
    // so snapshotWithDialog() can draw it with a margin on all sides.
    MainWindow()
        : StartedMainWindow(QSize(1100, 760))
    {
    }
};

// Only waits for the dialog; the caller must already have asked for it by shortcut, button or
// openSettings(). The wait's own result is dropped and the last lookup is returned, so the answer
// is null when no such child turned up within three seconds.
QDialog *openSettingsDialog(QWidget *window)
{
    QDialog *dialog = nullptr;
    (void)QTest::qWaitFor([&] {
        dialog = window->findChild<QDialog *>("settingsDialog");
        return dialog && dialog->isVisible();
    }, 3000);
    return dialog;
}

// The main window with its dialog drawn where it stands (a dialog is a
// window of its own, which grabbing the main window leaves out).
void snapshotWithDialog(QWidget *window, QWidget *dialog, const QString &name)
{
    // With a null dialog the picture is just the window, without the dimming.
    QPixmap picture = window->grab();
    if (dialog) {
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), QColor(0, 0, 0, 90));
        // Centred over the window, as the desktop places it (the offscreen
        // screen is smaller than the window and pushes it to its edge).
        const QPoint at = window->rect().center() - dialog->rect().center();
        // For an 1100 by 760 window and an 850 by 650 dialog the centres are (549, 379) and (424,
        // 324), so the dialog lands at (125, 55).
        painter.drawPixmap(at, dialog->grab());
    }
    // The painter ended with the block above, so nothing is still drawing on the pixmap when the
    // label takes it. The label is there because saveWidgetSnapshot() is given a widget.
    QLabel frame;
    frame.setPixmap(picture);
    frame.resize(picture.size());
    saveWidgetSnapshot(&frame, name);
}

} // namespace

// Seeds a remembered sign-in, lets the settings download fail, and checks that the two are kept
// apart: the client stays unconfigured while the cached identity goes on serving the window and
// its library.
TEST(WindowWiring, OfflineStartKeepsTheCachedUser)
{
    // The test main points the settings download at a closed local port.
    TempDocuments docs;
    {
        // The values must be stored before the window is built, because its start-up is what picks
        // them up. The inner scope ends this store first.
        PreferencesStore prefs;
        prefs.setBool("auth_is_signed_in", true);
        prefs.setString("auth_user_id", "cached-sub");
        prefs.setString("auth_email", "cached@example.com");
    }
    MainWindow w;
    // Being offline does not count as a start-up error: the identity client exists, it just has no
    // pool settings.
    ASSERT_TRUE(w.context->startupError().isEmpty());
    ASSERT_NE(w.context->identityClient(), nullptr);
    // Failure is the outcome wanted here. Awaiting init() also makes sure the attempt is over
    // before the state below is read.
    auto init = awaitOutcome(w.auth().init());
    ASSERT_TRUE(init.error) << "the settings server is unreachable";
    EXPECT_FALSE(w.auth().isInitialized());
    EXPECT_FALSE(w.context->identityClient()->isConfigured());
    EXPECT_TRUE(w.auth().isSignedIn());
    EXPECT_EQ(w.auth().userId(), QString("cached-sub"));
    EXPECT_EQ(w.auth().email(), QString("cached@example.com"));
    const auto token = awaitOutcome(w.auth().getIdToken());
    // The outcome has two layers: a set value means the call finished without an error, and the
    // optional inside it tells whether there is a token. Offline, the first is set and the second
    // is empty.
    ASSERT_TRUE(token.value);
    EXPECT_FALSE(token.value->has_value()) << "no session offline";
    EXPECT_FALSE(w.auth().isLoading());
    ASSERT_TRUE(w.home());
    // The user id reaches the book service on a later turn of the event loop, so it is polled
    // rather than read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.context->bookService()->currentUserId() == "cached-sub"; }, 5000))
        << "the library acts for the remembered user, not the guest";

    // The profile button tells why no sign-in can be offered.
    QTest::mouseClick(w.home()->profileButton(), Qt::LeftButton);
    CopyableSnackBar *bar = nullptr;
    // The lambda both assigns and tests bar, so after a successful wait bar points at the message
    // that ended it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (bar = CopyableSnackBar::current(&w.host)) != nullptr; }, 5000));
    EXPECT_TRUE(bar->message().startsWith("Failed to connect to authentication service: ")) << bar->message().toStdString();
    EXPECT_FALSE(w.auth().showLoginPopup());
    EXPECT_TRUE(w.host.findChildren<QDialog *>("connectingDialog").isEmpty());
}

// Runs one sign-in from end to end: settings download, a withdrawn request, the form in both
// modes, then the password sign-in and what it changes in the window, the library and the
// preferences.
TEST(WindowWiring, LoginPopupSignsInAgainstTheFakePool)
{
    TempDocuments docs;
    // The pool, the settings server and both environment variables must stand before the window,
    // whose start-up uses them. Being declared earlier, they are also destroyed after it, so the
    // window never outlives its servers.
    FakeUserPool pool;
    pool.addUser("reader@example.com", "Password1");
    FakeHttpServer s3;
    s3.on("GET", "/config.json", FakeResponse::json(200, poolSettingsJson(FakeUserPool::poolId, FakeUserPool::clientId)));
    ScopedEnv configUrl("QUORVEL_IDENTITY_CONFIG_URL", s3.url("/config.json").toString().toUtf8());
    ScopedEnv endpoint("QUORVEL_USER_POOL_ENDPOINT", pool.endpoint().toString().toUtf8());

    MainWindow w;
    AuthService &auth = w.auth();
    // Both conditions are needed: initialized says the settings arrived, and not loading says that
    // no work is still under way that could change the state checked next.
    ASSERT_TRUE(waitFor([&] { return auth.isInitialized() && !auth.isLoading(); }));
    CognitoIdentityClient *identity = w.context->identityClient();
    EXPECT_TRUE(identity->isConfigured());
    EXPECT_EQ(identity->poolId(), FakeUserPool::poolId);
    EXPECT_FALSE(auth.isSignedIn());
    // The cache holds the downloaded text unchanged, under a key that ends in the environment's
    // name, so the comparison is with the server's exact reply.
    EXPECT_EQ(w.context->preferences().getString("s3_config_cache_" + w.context->appConfig().env()),
              QString::fromUtf8(poolSettingsJson(FakeUserPool::poolId, FakeUserPool::clientId)));

    // A click on the barrier withdraws the request and drops the action.
    LoginPopupOverlay *popup = w.home()->loginPopup();
    ASSERT_TRUE(popup);
    EXPECT_FALSE(popup->isVisible());
    // Both pending actions below set this one flag. The first must be gone before the second is
    // stored, which the empty pendingLoginIntent() after the barrier click shows.
    bool replayed = false;
    auth.setPendingLoginIntent([&replayed]() -> QCoro::Task<> {
        replayed = true;
        co_return;
    });
    QTest::mouseClick(w.home()->profileButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); })) << "the profile button asks for the sign-in";
    // The point (5, 5) is in the popup's top left corner, clear of the card, so the click hits the
    // barrier.
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(auth.showLoginPopup());
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(auth.pendingLoginIntent());

    // Sign in through the form; the pending action runs afterwards.
    auth.setPendingLoginIntent([&replayed]() -> QCoro::Task<> {
        replayed = true;
        co_return;
    });
    // This time the request comes from the service itself, with a reason to show, instead of from
    // the profile button. The action was stored first, so it is already waiting when the form
    // opens.
    auth.setShowLoginPopup(true, QStringLiteral("Sign in to back up your books to the cloud."));
    EXPECT_EQ(w.home()->profileButton()->toolTip(), "Profile");
    LoginScreen *form = popup->loginScreen();
    ASSERT_TRUE(form && form->isVisible());
    // The form loads its credentials after it appears. Waiting for that keeps the size checks and
    // the typing below from racing with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->credentialsLoaded(); }, 5000));
    EXPECT_LE(form->width(), 400);
    EXPECT_TRUE(popup->rect().contains(form->geometry()));
    // A click inside the card is not a click on the barrier.
    QTest::mouseClick(form->findChild<QWidget *>("loginTitle"), Qt::LeftButton);
    EXPECT_TRUE(auth.showLoginPopup());
    saveWidgetSnapshot(&w.host, "main_window_login_popup");

    // The card grows with its messages instead of scrolling.
    auto *scroll = form->findChild<QScrollArea *>();
    // The height in sign-in mode is the baseline. The next two clicks switch the mode and submit
    // with nothing typed, which has to make the card taller than this.
    const int signInHeight = form->height();
    QTest::mouseClick(form->findChild<QPushButton *>("loginModeLink"), Qt::LeftButton);
    QTest::mouseClick(form->findChild<QPushButton *>("loginSubmit"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->height() > signInHeight; }, 5000));
    // A scroll bar maximum of 0 means the content fits its viewport, so the growth went into the
    // card.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    saveWidgetSnapshot(&w.host, "main_window_login_popup_sign_up");
    QTest::mouseClick(form->findChild<QPushButton *>("loginModeLink"), Qt::LeftButton);
    EXPECT_EQ(form->mode(), AuthMode::signIn);

    auto *email = form->findChild<QLineEdit *>("loginEmail");
    auto *password = form->findChild<QLineEdit *>("loginPassword");
    QTest::keyClicks(email, "reader@example.com");
    QTest::keyClicks(password, "Password1");
    QTest::mouseClick(form->findChild<QPushButton *>("loginSubmit"), Qt::LeftButton);
    // Success is seen by the service withdrawing its own popup request. The form's error text is
    // read only if the wait fails, to say why.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth.showLoginPopup(); }, 10000)) << form->errorMessage()->toStdString();

    EXPECT_TRUE(auth.isSignedIn());
    EXPECT_EQ(auth.userId(), pool.subOf("reader@example.com"));
    EXPECT_EQ(auth.email(), QString("reader@example.com"));
    // A count of one ties the verified proof to the submit just made; the empty submit in the
    // other mode added none.
    EXPECT_EQ(pool.verifiedProofs(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return replayed; }));
    // The popup does not merely hide, it gives up its form too. The form pointer and the fields
    // found through it must not be used after this wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible() && !popup->loginScreen(); }));
    const auto token = awaitOutcome(auth.getIdToken());
    ASSERT_TRUE(token.value && *token.value);
    // An undecodable token falls back to an empty object, whose sub is an empty string, so the
    // comparison fails instead of the test reading an absent value.
    EXPECT_EQ(CognitoIdentityClient::jwtClaims(**token.value).value_or(QJsonObject()).value("sub").toString(),
              pool.subOf("reader@example.com"));
    // The library follows the user who signed in.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return w.context->bookService()->currentUserId() == pool.subOf("reader@example.com");
    }, 5000));
    QToolButton *profile = w.home()->profileButton();
    EXPECT_EQ(profile->text(), "R");
    EXPECT_EQ(profile->toolTip(), "reader@example.com");
    // Only the sign-in state reaches the preferences, never a token.
    EXPECT_EQ(w.context->preferences().getString("auth_user_id"), pool.subOf("reader@example.com"));
}

// Opens the settings by shortcut, by call and by button in turn, and checks that no more than one
// dialog stands at a time.
TEST(WindowWiring, SettingsOpenFromTheButtonAndTheShortcut)
{
    TempDocuments docs;
    MainWindow w;
    MyAppHome *home = w.home();
    ASSERT_TRUE(home && home->settingsButton());
    EXPECT_EQ(home->settingsButton()->toolTip(), "Settings");

    // Window shortcuts need the window to be the active one.
    QApplication::setActiveWindow(&w.host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.host));
    QTest::keyClick(&w.host, Qt::Key_Comma, Qt::ControlModifier);
    QDialog *dialog = openSettingsDialog(&w.host);
    ASSERT_TRUE(dialog) << "Ctrl+, opens the settings";
    auto *screen = dialog->findChild<SettingsScreen *>();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->selectedIndex(), SettingsScreen::general);
    EXPECT_EQ(screen->size(), QSize(850, 650));
    // A second request while it is open opens no second one.
    home->openSettings();
    // The pause lets a wrongly created second dialog come up; counting at once could pass before
    // it existed.
    QTest::qWait(20);
    EXPECT_EQ(w.host.findChildren<QDialog *>("settingsDialog").size(), 1);

    // The account page of a signed-out window asks for a sign-in.
    screen->findChild<QListWidget *>("settingsSideList")->setCurrentRow(SettingsScreen::account);
    // The page is looked up through currentPage() after the row change, since choosing a row is
    // what switches the page.
    EXPECT_TRUE(screen->currentPage()->findChild<QWidget *>("loginRequiredNotice"));
    screen->findChild<QListWidget *>("settingsSideList")->setCurrentRow(SettingsScreen::general);
    // Gives the restored general page time to lay out and paint before it is grabbed.
    QTest::qWait(30);
    snapshotWithDialog(&w.host, dialog, "main_window_settings_dialog");

    QTest::mouseClick(screen->findChild<QToolButton *>("settingsClose"), Qt::LeftButton);
    // Waits until the closed dialog is really gone from the window's children. Otherwise the
    // openSettingsDialog() below could find the old one and prove nothing about the button.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.host.findChildren<QDialog *>("settingsDialog").isEmpty(); }));

    QTest::mouseClick(home->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(openSettingsDialog(&w.host)) << "the settings button opens them again";
}

// Changes a setting on the page and reads it back from the context's manager, then sets up a
// language through a dialog and reads that from the same manager.
TEST(WindowWiring, ReadAloudSettingsUseTheWindowsSpeechManager)
{
    TempDocuments docs;
    MainWindow w;
    MyAppHome *home = w.home();
    ASSERT_TRUE(home);
    TtsManager &tts = w.context->ttsManager();
    home->openSettings();
    QDialog *settings = openSettingsDialog(&w.host);
    ASSERT_TRUE(settings);
    auto *screen = settings->findChild<SettingsScreen *>();
    screen->findChild<QListWidget *>("settingsSideList")->setCurrentRow(SettingsScreen::tts);
    auto *page = qobject_cast<TTSConfigView *>(screen->currentPage());
    ASSERT_TRUE(page);
    // A click flips the switch, so expecting true relies on following being off in a fresh set of
    // preferences.
    page->followSwitch()->click();
    EXPECT_TRUE(tts.followTtsProgress());
    QTest::mouseClick(screen->findChild<QToolButton *>("settingsClose"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.host.findChildren<QDialog *>("settingsDialog").isEmpty(); }));

    // The set-up dialog finds the same manager from any widget of the window.
    std::optional<bool> answer;
    // The lambda captures nothing on purpose: its closure is a temporary that dies at the end of
    // this statement, while the coroutine is still suspended. Parameters are copied into the
    // coroutine's frame, so from and out stay usable.
    auto asking = [](QWidget *from, std::optional<bool> *out) -> QCoro::Task<> {
        // Suspends here until the dialog is answered. Until then answer stays empty, which sets
        // "not answered yet" apart from an answer of false.
        const bool ready = co_await showTtsLanguageSetupDialog(from, QStringLiteral("zh-TW"));
        *out = ready;
    }(home, &answer);
    TtsLanguageSetupDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        dialog = w.host.findChild<TtsLanguageSetupDialog *>();
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->language(), TtsLanguage::chinese);
    dialog->startReadingButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    // The dialog was asked for zh-TW but the manager is queried with zh: the set-up counts for the
    // language, whatever the region.
    EXPECT_TRUE(tts.isLanguageInitialized(QStringLiteral("zh")));
}

// Builds a reader window straight from a WindowContext, without the MainWindow helper, and checks
// that it gets the same account pieces and settings shortcut.
TEST(WindowWiring, ReaderWindowHasTheAccountAndOpensTheSettingsWithTheShortcut)
{
    TempDocuments docs;
    QWidget host;
    host.resize(1000, 700);
    host.show();
    // The JSON asks for a reader, which makes main() build a SubWindowApp. The book path leads
    // nowhere, as the test looks at the window around the book and not at its pages.
    auto *context = new WindowContext(
        {"standalone_reader", R"({"type":"reader","bookUuid":"b-1","filePath":"/nowhere/book.epub","format":"epub"})"},
        nullptr, &host, WindowChannels{}, &host);
    context->main();
    // main() returns before the root widget is there, so the root has to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return context->root() != nullptr; }, 10000));
    ASSERT_TRUE(qobject_cast<SubWindowApp *>(context->root()));
    EXPECT_NE(context->identityClient(), nullptr);
    EXPECT_NE(context->authService(), nullptr);

    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QTest::keyClick(&host, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(openSettingsDialog(&host));
}

// Sets up rows that differ in owner and in where their file lies, runs delete-all for one user,
// and checks which rows and files are left.
TEST(WindowWiring, DeleteAllClearsTheLocalLibraryOfTheUser)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments docs;
    MainWindow w;
    BookService *books = w.context->bookService();
    AppDatabase *database = w.context->database();
    // Must come before the import, so that the imported row belongs to sub-1, the user whose data
    // is deleted.
    books->setCurrentUserId("sub-1");
    const QString source = docs.copyFixture("books/epub/Metamorphosis-jackson.epub");
    ASSERT_FALSE(source.isEmpty());
    const auto imported = awaitOutcome(books->importOrReuseFromPath(source));
    ASSERT_TRUE(imported.value && imported.value->first);
    const QString libraryCopy = imported.value->first->filePath;
    // Shows that the import made a copy of its own inside the documents folder; without this the
    // later check that the copy is gone could pass for nothing.
    ASSERT_TRUE(QFile::exists(libraryCopy));
    ASSERT_TRUE(libraryCopy.startsWith(docs.documentsFolder()));
    // A row naming a file outside the library's folder: its row goes, the
    // file is not the library's to delete.
    database->addBook(
        BooksCompanion::insert("outside-1", "Outside", source, "epub", BooksCompanion{.userId = QStringLiteral("sub-1")}));
    // No user id is given, and the last check finds this row under "guest". It names the same file
    // as outside-1, so the file has two owners.
    database->addBook(BooksCompanion::insert("guest-1", "Guest book", source, "epub"));
    // Inside the documents folder but outside its books folder (where the
    // database lives): not the library's to delete either.
    const QString beside = QDir(docs.documentsFolder()).filePath("beside.epub");
    ASSERT_TRUE(QFile::copy(source, beside));
    database->addBook(
        BooksCompanion::insert("beside-1", "Beside", beside, "epub", BooksCompanion{.userId = QStringLiteral("sub-1")}));

    FakeHttpServer api;
    // The cloud lists no books, so there is nothing to delete one by one and the failure count has
    // to be 0; the clear request then succeeds with an empty 204.
    api.on("GET", "/v1/book/meta", FakeResponse::json(200, "[]"));
    api.on("DELETE", "/v1/sync/clear", FakeResponse::json(204, ""));
    books->setApiBaseUrl(api.baseUrl().toString());
    QStringList progress;
    // awaitOutcome() returns when the deletion is over, so the callback can hold progress by
    // reference.
    const auto outcome =
        awaitOutcome(books->deleteAllAccountData("token-1", [&](const QString &text) { progress << text; }));
    ASSERT_TRUE(outcome.value) << outcome.error.value_or("").toStdString();
    EXPECT_EQ(outcome.value->failedCloudDeletions, 0);
    // value() gives an empty string for an index out of range, so a run without progress fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(progress.value(progress.size() - 1), "All books deleted successfully!");
    EXPECT_FALSE(QFile::exists(libraryCopy));
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_TRUE(QFile::exists(beside));
    EXPECT_TRUE(database->getAllBooks("sub-1").empty());
    EXPECT_EQ(database->getAllBooks("guest").size(), 1u) << "other users' rows stay";
}
