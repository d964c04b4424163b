/*
 * Drives the settings screen, its pages and the delete-all flow against fake HTTP servers, then
 * checks visible texts, stored settings and the requests the server recorded. A test builds one
 * fixture, registers the answers its page will ask for, and hands the fixture's services to a
 * widget as a bundle of borrowed pointers. Results arrive asynchronously, so tests spin the event
 * loop until a condition holds and then assert it. Failures and confirmations surface as a snack
 * bar on the fixture's window, which the tests read back as text.
 */
#include "auth_test_support.h"

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/theme/app_theme.h"
#include "features/books/book_service.h"
#include "features/settings/account_config_view.h"
#include "features/settings/general_config_view.h"
#include "features/settings/reading_region_card.h"
#include "features/settings/settings_screen.h"
#include "features/settings/ui_config_view.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "services/ai_config_settings_link.h"
#include "services/general_settings_manager.h"
#include "services/theme_manager.h"
#include "services/ui_settings_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "support/task_outcome.h"
#include "support/widget_snapshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Stands in for the link that both settings managers need: the user is a fixed "guest" and a sync
// request completes at once, so changing a setting starts no sync work here.
class FakeAIConfig final : public AIConfigSettingsLink
{
public:
    QString activeSettingsUserId() const override { return QStringLiteral("guest"); }
    QCoro::Task<> triggerSettingsSync() override { co_return; }
};

// A window's settings services over a fake back end, signed in or not.
struct SettingsFixture : ServiceFixture
{
    // Answers and records the /v1 calls of the pages, apart from the s3 server that serves the
    // sign-in configuration. Members are initialised in declaration order, so this one and
    // apiResources must stay above apiConfig, which reads both.
    FakeHttpServer api;
    QTemporaryDir apiResources;
    FakeAIConfig aiLink;
    std::unique_ptr<AppConfig> apiConfig = makeAppConfig(apiResources, "test", api.baseUrl().toString());
    GeneralSettingsManager general{*prefs, aiLink};
    UISettingsManager ui{*prefs, aiLink};
    ThemeManager themes;
    // Filled by the local-clearing callback set in the constructor. An empty list therefore means
    // that local data was not touched.
    QStringList clearedUsers;
    // Must stay above database, whose file path is built from it. Being destroyed in reverse
    // order, the directory also outlives the database.
    QTemporaryDir documents;
    AppDatabase database{QueryExecutor::forFile(documents.filePath(QStringLiteral("books.db")))};
    std::unique_ptr<BookService> books;
    std::unique_ptr<AuthService> auth;
    // Declared last so that it is destroyed first: pages parented to the window are deleted while
    // the services they point to still exist.
    std::unique_ptr<QWidget> window;

    // The configuration answer, session and user are put in place before init() runs, so the
    // service starts in the wanted sign-in state. Signed out differs from signed in by the
    // isSignedIn flag and the missing token.
    explicit SettingsFixture(bool signedIn)
    {
        s3.on("GET", "/config.json", FakeResponse::json(200, poolSettingsJson("eu-west-1_A", "c")));
        client.session.isSignedIn = signedIn;
        client.session.isUserPoolSession = true;
        if (signedIn)
            client.session.idToken = QStringLiteral("token-1");
        client.user = IdentityUser{"sub-1", "me@x.org"};
        auth = make();
        EXPECT_FALSE(awaitOutcome(auth->init()).error);
        BookService::LocalData local;
        // Records the user instead of erasing anything, which lets the tests tell whether the
        // local step of a deletion ran and for whom.
        local.clearAllUserData = [this](const QString &user) { clearedUsers << user; };
        books = std::make_unique<BookService>(database, documents.path());
        books->setApiBaseUrl(apiConfig->apiBaseUrl());
        books->setHttpClient(http.get());
        books->setLocalData(local);
        books->setCurrentUserId("sub-1");
        window = std::make_unique<QWidget>();
        // Fixes the window to English, because the tests compare the shown texts with English
        // literals.
        AppLocalizations::attach(window.get(), &lookupAppLocalizations(AppLocale::parse("en")));
        window->resize(1000, 760);
        window->show();
    }

    // The pointers in the result are borrowed, so a widget built from it must not outlive the
    // fixture. The const_casts are needed because the method is const while the pages change these
    // services; that is well defined as long as the fixture itself is not a const object.
    SettingsDependencies deps(std::function<std::optional<AppVersionInfo>()> appInfo = {}) const
    {
        SettingsDependencies d;
        d.config = apiConfig.get();
        d.auth = auth.get();
        d.bookService = books.get();
        d.general = const_cast<GeneralSettingsManager *>(&general);
        d.ui = const_cast<UISettingsManager *>(&ui);
        d.themes = const_cast<ThemeManager *>(&themes);
        d.plainHttp = http;
        // An empty function means the default version 1.4.2 with build 37. That differs from
        // passing a function that returns nullopt, which tells the page that the version is
        // unknown.
        d.appInfo = appInfo ? appInfo : [] { return std::optional<AppVersionInfo>(AppVersionInfo{"1.4.2", "37"}); };
        return d;
    }

    // Gives an empty string when no bar is showing, so tests can poll for a non-empty text.
    QString snackText() const
    {
        CopyableSnackBar *bar = CopyableSnackBar::current(window.get());
        return bar ? bar->message() : QString();
    }
};

// Looks the child up again on each poll, since it may be created or replaced while events run.
// After the default five-second timeout it returns the last lookup: null if there was no such
// child, or a child that is still hidden. Callers must check for null.
template<typename W>
W *waitForChild(QWidget *root, const char *name)
{
    W *found = nullptr;
    (void)QTest::qWaitFor([&] {
        found = root->findChild<W *>(name);
        return found && found->isVisible();
    });
    return found;
}

} // namespace

TEST(SettingsScreen, DesktopDialogListsTheSevenPagesInOrder)
{
    SettingsFixture f(true);
    // The account page loads the reading region by itself, so the answer has to be registered
    // before the loop below reaches that page.
    f.api.on("GET", "/v1/user/reading-profile", FakeResponse::json(200, R"({"country":"JP"})"));
    auto *screen = new SettingsScreen(f.deps(), false, SettingsScreen::general, std::nullopt, f.window.get());
    screen->show();
    // The dialog keeps its own size and does not take that of the 1000 by 760 window it is
    // parented to.
    EXPECT_EQ(screen->size(), QSize(850, 650));
    auto *list = screen->findChild<QListWidget *>("settingsSideList");
    ASSERT_TRUE(list);
    QStringList labels;
    for (int i = 0; i < list->count(); ++i)
        labels << list->item(i)->text();
    EXPECT_EQ(labels, (QStringList{"General", "UI", "Text-to-Speech", "AI Settings", "Dictionary", "Account", "About"}));

    const char *pages[] = {"generalConfigView", "uiConfigView", "ttsConfigView", "aiConfigView",
                           "dictionaryConfigView", "accountConfigView", "aboutConfigView"};
    // The loop index serves as list row, page index and position in both pages and labels, so the
    // two lists need an entry for each of the tabCount pages, in the same order.
    for (int i = 0; i < SettingsScreen::tabCount; ++i) {
        list->setCurrentRow(i);
        EXPECT_EQ(screen->selectedIndex(), i);
        EXPECT_EQ(screen->currentPage()->objectName(), pages[i]);
        EXPECT_EQ(screen->findChild<QLabel *>("settingsPageTitle")->text(), labels[i]);
        // The region card loads over HTTP; waiting for it makes the snapshot show the loaded
        // country and not a loading state.
        if (i == SettingsScreen::account)
            (void)QTest::qWaitFor([&] {
                auto *card = screen->findChild<ReadingRegionCard *>();
                return card && !card->isLoading();
            });
        QTest::qWait(30);
        saveWidgetSnapshot(screen, QStringLiteral("settings_desktop_%1").arg(i));
    }
    // The page headings show only in the narrow layout.
    SettingsScreen narrow(f.deps(), true, SettingsScreen::about);
    narrow.resize(420, 800);
    narrow.show();
    QTest::qWait(30);
    saveWidgetSnapshot(&narrow, "settings_mobile_about");
    EXPECT_TRUE(narrow.currentPage()->findChild<QLabel *>() != nullptr);
}

// Widgets made after the window took its theme sit under its style sheet,
// where Qt resolves no palette; dialogs never inherit one. The dark theme
// must still reach the desktop dialog and the pages it scrolls, also those
// shown on a change of page.
TEST(SettingsScreen, DarkThemeReachesTheDesktopDialogAndItsPages)
{
    SettingsFixture f(true);
    f.api.on("GET", "/v1/user/reading-profile", FakeResponse::json(200, R"({"country":"JP"})"));
    const AppThemeData dark = AppTheme::forThemeId(QStringLiteral("dark"));
    // Applied before the dialog is created, which is the order that gives the case described
    // above.
    AppTheme::apply(f.window.get(), dark);
    const QColor text = dark.textTheme.bodyColor;
    auto shown = SettingsScreen::show(f.window.get(), f.deps(), SettingsScreen::general);
    auto *dialog = waitForChild<QDialog>(f.window.get(), "settingsDialog");
    ASSERT_TRUE(dialog);
    auto *screen = dialog->findChild<SettingsScreen *>();
    ASSERT_TRUE(screen);
    EXPECT_EQ(AppTheme::of(screen).colorScheme.surface, dark.colorScheme.surface);
    for (int page : {int(SettingsScreen::general), int(SettingsScreen::ui), int(SettingsScreen::about)}) {
        screen->findChild<QListWidget *>("settingsSideList")->setCurrentRow(page);
        QTest::qWait(30);
        QWidget *current = screen->currentPage();
        ASSERT_TRUE(current);
        QList<QWidget *> inherited{dialog, screen, current};
        for (QWidget *child : current->findChildren<QWidget *>()) {
            // Widgets that set colours of their own are theirs to get right.
            bool own = false;
            // Walks from the child up to, but not including, the page. A palette set on any widget
            // along that path also reaches its descendants, so a label inside a self-coloured card
            // is skipped together with the card.
            for (QWidget *w = child; w && w != current && !own; w = w->parentWidget())
                own = w->testAttribute(Qt::WA_SetPalette) && w != dialog;
            if (!own)
                inherited << child;
        }
        // Background roles are compared with the theme's palette, text roles with its body text
        // colour. The failure message names page, class and object, as the loop covers many
        // unnamed widgets.
        for (QWidget *w : inherited) {
            for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
                EXPECT_EQ(w->palette().color(role), AppTheme::paletteFor(dark).color(role))
                    << page << " " << w->metaObject()->className() << " " << w->objectName().toStdString();
            for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
                EXPECT_EQ(w->palette().color(role), text)
                    << page << " " << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
        saveWidgetSnapshot(dialog, QStringLiteral("settings_dialog_dark_%1").arg(page));
    }
    // A theme chosen while the dialog is open reaches it too.
    ASSERT_NE(f.themes.themeId(), QStringLiteral("true_dark_red"));
    QCoro::waitFor(f.themes.setThemeId(QStringLiteral("true_dark_red")));
    const AppThemeData chosen = AppTheme::forThemeId(QStringLiteral("true_dark_red"));
    ASSERT_NE(AppTheme::paletteFor(chosen).color(QPalette::Window), AppTheme::paletteFor(dark).color(QPalette::Window));
    EXPECT_EQ(AppTheme::of(screen).colorScheme.surface, chosen.colorScheme.surface);
    for (QWidget *w : {static_cast<QWidget *>(dialog), static_cast<QWidget *>(screen), screen->currentPage()})
        EXPECT_EQ(w->palette().color(QPalette::Window), AppTheme::paletteFor(chosen).color(QPalette::Window))
            << w->metaObject()->className();
    // Closes the dialog and keeps events running until the window no longer holds it, so that it
    // is gone before the fixture is torn down.
    dialog->reject();
    (void)QTest::qWaitFor([&] { return f.window->findChild<QDialog *>("settingsDialog") == nullptr; });
}

TEST(SettingsScreen, ScrollArrowFollowsTheChipStrip)
{
    // The cases pin down the margin at the end of the strip: with a maximum of 100, offset 94
    // leaves 6 to scroll and shows the arrow, while 95 leaves 5 and hides it. A maximum of 0 means
    // that everything fits.
    struct Case { int maximum; int offset; bool arrow; };
    for (const Case &c : {Case{0, 0, false}, Case{100, 0, true}, Case{100, 94, true}, Case{100, 95, false},
                          Case{100, 100, false}})
        EXPECT_EQ(SettingsScreen::scrollArrowWanted(c.maximum, c.offset), c.arrow) << c.maximum << "/" << c.offset;

    SettingsFixture f(false);
    SettingsScreen narrow(f.deps(), true, SettingsScreen::general);
    narrow.resize(360, 700);
    narrow.show();
    QTest::qWait(50);
    EXPECT_TRUE(narrow.showScrollArrow()) << "seven chips do not fit 360 pixels";
    QScrollBar *bar = narrow.findChild<QScrollArea *>("settingsChipStrip")->horizontalScrollBar();
    // Stops 3 short of the end, inside the margin of 5, so the arrow must go although the strip is
    // not fully scrolled.
    bar->setValue(bar->maximum() - 3);
    QTest::qWait(50);
    EXPECT_FALSE(narrow.showScrollArrow());
    saveWidgetSnapshot(&narrow, "settings_mobile_general");

    SettingsScreen wide(f.deps(), true, SettingsScreen::general);
    wide.resize(1400, 1500);
    wide.show();
    QTest::qWait(50);
    EXPECT_FALSE(wide.showScrollArrow());
}

TEST(SettingsPages, GeneralPageVersionAndChoices)
{
    SettingsFixture f(false);
    GeneralConfigView page(f.deps(), false);
    EXPECT_EQ(page.versionText(), "1.4.2+37");
    EXPECT_EQ(page.findChild<QLabel *>("appVersionLabel")->text(), "Version 1.4.2+37");
    page.findChild<QCheckBox *>("autoCloudSyncSwitch")->click();
    (void)QTest::qWaitFor([&] { return f.general.autoCloudSync(); });
    EXPECT_TRUE(f.general.autoCloudSync());
    auto *mobi = page.findChild<QComboBox *>("mobiConversionChoice");
    mobi->setCurrentIndex(2);
    // Qt emits activated() for a user's choice and not for setCurrentIndex(), so the test sends
    // the signal itself. The index is set first so that the box already shows the choice when the
    // page reacts.
    emit mobi->activated(2);
    (void)QTest::qWaitFor([&] { return f.general.mobiConversionChoice() == MobiConversionChoice::never; });
    EXPECT_EQ(f.general.mobiConversionChoice(), MobiConversionChoice::never);

    // With no version information the text is empty and the label is hidden, though it still
    // exists.
    GeneralConfigView unknown(f.deps([] { return std::optional<AppVersionInfo>(); }), false);
    EXPECT_TRUE(unknown.versionText().isEmpty());
    EXPECT_TRUE(unknown.findChild<QLabel *>("appVersionLabel")->isHidden());
}

TEST(SettingsPages, LanguageChangeIsAnnouncedInTheNewLanguage)
{
    SettingsFixture f(false);
    auto *page = new UIConfigView(f.deps(), false, f.window.get());
    page->show();
    auto *language = page->findChild<QComboBox *>("uiLanguage");
    const int ja = language->findData("ja");
    // findData() returns -1 for a missing entry; stopping here avoids activating a row that does
    // not exist.
    ASSERT_GE(ja, 0);
    language->setCurrentIndex(ja);
    emit language->activated(ja);
    (void)QTest::qWaitFor([&] { return !f.snackText().isEmpty(); });
    EXPECT_EQ(f.ui.languageCode(), "ja");
    EXPECT_EQ(f.snackText(), lookupAppLocalizations(AppLocale::parse("ja")).languageUpdated());
    // Guards the comparison above, which would also pass if the Japanese lookup returned the
    // English text.
    EXPECT_NE(f.snackText(), "UI language updated.");

    auto *theme = page->findChild<QComboBox *>("uiTheme");
    const int dark = theme->findData("dark");
    theme->setCurrentIndex(dark);
    emit theme->activated(dark);
    (void)QTest::qWaitFor([&] { return f.themes.themeId() == "dark"; });
    EXPECT_EQ(f.themes.themeId(), "dark");
    // The entry is expected in English even though the language was switched to Japanese earlier
    // in this test.
    EXPECT_EQ(theme->itemText(theme->findData("true_dark_red")), "True Dark (Beta)");
}

TEST(SettingsPages, AccountPageFollowsTheSignInState)
{
    SettingsFixture f(false);
    auto *page = new AccountConfigView(f.deps(), false, f.window.get());
    page->show();
    EXPECT_TRUE(page->findChild<QWidget *>("loginRequiredNotice"));
    EXPECT_FALSE(page->findChild<QPushButton *>("deleteDataButton"));
    EXPECT_FALSE(page->findChild<ReadingRegionCard *>());
    // Signed out, the call runs to its end without a confirmation to answer and leaves just the
    // message.
    awaitOutcome(page->handleDeleteAll());
    EXPECT_EQ(f.snackText(), "You must be signed in to perform cloud operations.");

    // Signing in elsewhere switches the page at once.
    f.api.on("GET", "/v1/user/reading-profile", FakeResponse::json(200, R"({"country":"DE"})"));
    // Changes what the fake client reports; the page learns of it through checkAuthStatus() on the
    // shared service and is not built anew.
    f.client.session = IdentitySession{true, true, QString("token-1"), std::nullopt};
    awaitOutcome(f.auth->checkAuthStatus());
    EXPECT_TRUE(waitForChild<QPushButton>(page, "deleteDataButton"));
    EXPECT_TRUE(page->findChild<ReadingRegionCard *>());
}

TEST(SettingsPages, DeleteAllReportsFailedCloudDeletions)
{
    SettingsFixture f(true);
    f.api.on("GET", "/v1/user/reading-profile", FakeResponse::json(200, "{}"));
    // Three kinds of entry: b1 is complete, the second has an empty id and must cause no DELETE,
    // and b3 lacks a title. Since b3 is answered with 500 below, one failure is to be counted.
    f.api.on("GET", "/v1/book/meta",
             FakeResponse::json(200, R"([{"id":"b1","title":"First"},{"id":"","title":"No id"},{"id":"b3"}])"));
    f.api.on("DELETE", "/v1/book/b1", FakeResponse::json(200, "{}"));
    f.api.on("DELETE", "/v1/book/b3", FakeResponse::text(500, "storage down"));
    f.api.on("DELETE", "/v1/sync/clear", FakeResponse::json(204, ""));
    auto *page = new AccountConfigView(f.deps(), false, f.window.get());
    page->show();

    QStringList statuses;
    // The task is started but not awaited yet, because it waits for an answer to the confirmation
    // that this test gives by clicking.
    auto run = page->handleDeleteAll();
    QDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = page->confirmationDialog()) != nullptr; }));
    dialog->findChild<QPushButton *>("confirmDelete")->click();
    (void)QTest::qWaitFor([&] {
        // The poll doubles as a sampler that notes a status text when it differs from the last
        // one. Texts that change between two polls are missed, so the test later asks just for a
        // non-empty list; the exact sequence is checked against the service in the next test.
        if (!page->statusText().isEmpty() && (statuses.isEmpty() || statuses.last() != page->statusText()))
            statuses << page->statusText();
        return !page->isDeleting() && !f.snackText().isEmpty();
    }, 5000);
    // Lets the task finish before the page and fixture go away.
    QCoro::waitFor(run);

    EXPECT_EQ(f.snackText(), "Delete failed: 1 cloud deletion(s) failed; local data was cleared.");
    EXPECT_EQ(f.clearedUsers, QStringList{"sub-1"}) << "local clearing still runs";
    EXPECT_FALSE(statuses.isEmpty());
    const auto requests = f.api.requests();
    QStringList deletes;
    for (const RecordedRequest &r : requests) {
        if (r.method == "DELETE")
            deletes << r.path + (r.query.value("everywhere") == "true" ? "?everywhere" : "");
        if (r.path.startsWith("/v1/book") || r.path.startsWith("/v1/sync")) {
            EXPECT_EQ(r.headers.value("authorization"), "Bearer token-1");
        }
    }
    // The failure of b3 does not stop the run: the sync data is still cleared afterwards. The book
    // deletions carry everywhere=true, the sync call does not.
    EXPECT_EQ(deletes, (QStringList{"/v1/book/b1?everywhere", "/v1/book/b3?everywhere", "/v1/sync/clear"}));
    EXPECT_TRUE(f.auth->isSignedIn());
    EXPECT_TRUE(page->findChild<QPushButton *>("deleteDataButton"));
}

TEST(SettingsPages, DeleteAllProgressTextsAndStops)
{
    // The progress texts, straight from the service.
    {
        SettingsFixture f(true);
        // The id may be a number or a string: 7 and "8" both end up in the DELETE paths. The
        // second book has no title and appears as "Unknown Title". The deletions below also show
        // that 204 and 200 with an empty body both count as success.
        f.api.on("GET", "/v1/book/meta", FakeResponse::json(200, R"([{"id":7,"title":"A"},{"id":"8"}])"));
        f.api.on("DELETE", "/v1/book/7", FakeResponse::json(204, ""));
        f.api.on("DELETE", "/v1/book/8", FakeResponse::json(200, ""));
        f.api.on("DELETE", "/v1/sync/clear", FakeResponse::json(200, ""));
        QStringList texts;
        auto outcome = awaitOutcome(f.books->deleteAllAccountData("token-1", [&](const QString &t) { texts << t; }));
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(outcome.value->failedCloudDeletions, 0);
        EXPECT_EQ(texts, (QStringList{"Fetching cloud books metadata...", "Found 2 books in the cloud.",
                                      "Deleting cloud book (1/2): A...", "Deleting cloud book (2/2): Unknown Title...",
                                      "Clearing cloud highlights and dictionary lookups...",
                                      "Clearing local book files...", "Clearing database records...",
                                      "All books deleted successfully!"}));
    }
    // A failed list deletes nothing and says why.
    {
        SettingsFixture f(true);
        f.api.on("GET", "/v1/user/reading-profile", FakeResponse::json(200, "{}"));
        f.api.on("GET", "/v1/book/meta", FakeResponse::text(503, "busy"));
        auto *page = new AccountConfigView(f.deps(), false, f.window.get());
        page->show();
        auto run = page->handleDeleteAll();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->confirmationDialog() != nullptr; }));
        page->confirmationDialog()->findChild<QPushButton *>("confirmDelete")->click();
        (void)QTest::qWaitFor([&] { return !f.snackText().isEmpty(); });
        QCoro::waitFor(run);
        // The server's body "busy" ends up in the message. The failure comes before any local
        // clearing, so the user's local data stays and the status line is empty again.
        EXPECT_EQ(f.snackText(), "Delete failed: Exception: Failed to fetch cloud book list: busy");
        EXPECT_TRUE(f.clearedUsers.isEmpty());
        EXPECT_TRUE(page->statusText().isEmpty());
    }
    // Dismissing the confirmation deletes nothing.
    {
        SettingsFixture f(true);
        f.api.on("GET", "/v1/user/reading-profile", FakeResponse::json(200, "{}"));
        auto *page = new AccountConfigView(f.deps(), false, f.window.get());
        page->show();
        auto run = page->handleDeleteAll();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->confirmationDialog() != nullptr; }));
        saveWidgetSnapshot(page->confirmationDialog(), "settings_delete_confirm");
        page->confirmationDialog()->reject();
        QCoro::waitFor(run);
        // Not even the book list is fetched after a dismissal. The check looks at the path because
        // the region card's own request is expected here.
        for (const RecordedRequest &r : f.api.requests())
            EXPECT_FALSE(r.path.startsWith("/v1/book")) << r.path.toStdString();
        EXPECT_FALSE(page->isDeleting());
    }
}

TEST(SettingsPages, ReadingRegionLoadAndSave)
{
    struct LoadCase
    {
        // Body and status make up the server's answer; expected is the code the card must hold
        // afterwards. A null country, a missing one and a failed load all give an empty code,
        // while XX is kept as stored.
        const char *body;
        int status;
        QString expected;
    };
    for (const LoadCase &c : {LoadCase{R"({"country":"JP"})", 200, "JP"}, LoadCase{R"({"country":"XX"})", 200, "XX"},
                              LoadCase{R"({"country":null})", 200, ""}, LoadCase{"{}", 200, ""},
                              LoadCase{"oops", 500, ""}}) {
        SCOPED_TRACE(c.body);
        SettingsFixture f(true);
        f.api.on("GET", "/v1/user/reading-profile", FakeResponse::json(c.status, c.body));
        ReadingRegionCard card(f.deps());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !card.isLoading(); }));
        EXPECT_EQ(card.countryCode(), c.expected);
        auto *combo = card.findChild<QComboBox *>("readingRegionCombo");
        // Also holds for the 500 case: after a failed load the user can still pick a region.
        EXPECT_TRUE(combo->isEnabled());
        // An unknown stored code shows the automatic entry.
        EXPECT_EQ(combo->currentData().toString(), c.expected == "XX" ? QString() : c.expected);
        EXPECT_EQ(f.api.requests().value(0).headers.value("authorization"), "Bearer token-1");
    }

    SettingsFixture f(true);
    f.api.on("GET", "/v1/user/reading-profile", FakeResponse::json(200, R"({"country":"JP"})"));
    // The two answers for PUT are used in order: the first save, FR, succeeds and the second, DE,
    // fails.
    f.api.on("PUT", "/v1/user/reading-profile", FakeResponse::json(200, "{}"));
    f.api.on("PUT", "/v1/user/reading-profile", FakeResponse::text(500, "nope"));
    auto *card = new ReadingRegionCard(f.deps(), f.window.get());
    card->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->isLoading(); }));
    EXPECT_EQ(card->findChild<QComboBox *>("readingRegionCombo")->count(), 51);
    card->choose("");
    card->choose("JP");
    // Gives a wrongly sent request time to arrive before the count. The one request expected is
    // the initial GET.
    QTest::qWait(50);
    EXPECT_EQ(f.api.requestCount(), 1) << "automatic entry and the same code send nothing";
    EXPECT_EQ(card->countryCode(), "JP");

    card->choose("FR");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->isSaving(); }));
    // Index 1, because the GET that loaded the card is request 0.
    const RecordedRequest put = f.api.requests().value(1);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, R"({"country":"FR"})");
    EXPECT_EQ(put.headers.value("content-type"), "application/json");
    // A successful save shows no message, so the text awaited after the next choice can come just
    // from the failed one.
    EXPECT_TRUE(f.snackText().isEmpty());

    card->choose("DE");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->isSaving() && !f.snackText().isEmpty(); }));
    // The message is made of the status code and the response body.
    EXPECT_EQ(f.snackText(), "500 nope");
    EXPECT_EQ(card->countryCode(), "DE") << "the chosen code stays";
}
