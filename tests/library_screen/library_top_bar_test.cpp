// The library top bar: the sort menu, the year picker round trips, the sync
// button, the profile button for a guest and for a signed-in user (usage
// figures from the back end, the account dialog, Sign Out) and both faces.
#include "auth/auth_test_support.h"
#include "auth/fake_user_pool.h"

#include "app/my_app.h"
#include "app/my_app_home.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "features/sync/local_sync_service.h"
#include "core/theme/app_theme.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/book_library/presentation/book_library_search.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/account_energy_bar.h"
#include "features/book_library/presentation/widgets/account_profile_dialog.h"
#include "features/book_library/presentation/widgets/ai_search_status_banner.h"
#include "features/book_library/presentation/widgets/fancy_progress_bar.h"
#include "features/book_library/presentation/widgets/animated_sync_button.h"
#include "features/book_library/presentation/widgets/book_manage_top_bar.h"
#include "features/books/book_service.h"
#include "features/notifications/message_inbox_service.h"
#include "features/notifications/unread_badge.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/started_main_window.h"
#include "support/task_outcome.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Finds the first visible window of the given type, and of the given object name if there is one.
// Hidden windows are passed over, so a dialog that has closed but is not yet deleted counts as
// gone; pick() relies on this to see the picker close.
template<typename T>
T *topLevel(const QString &objectName = {})
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *typed = qobject_cast<T *>(widget); typed && widget->isVisible()
                                                       && (objectName.isEmpty() || widget->objectName() == objectName))
            return typed;
    }
    return nullptr;
}

// A bar on its own, with a book service for the sort menu.
struct LoneBar
{
    // The order of the members matters, since they are made from top to bottom and destroyed in
    // reverse. The database needs the folder's path and the service needs the database. The host
    // comes after all three, so the bar, as its child, goes before the service it points to.
    QTemporaryDir dir;
    AppDatabase db{QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite")))};
    BookService books{db, dir.path()};
    QWidget host;
    BookManageTopBar *bar;

    // A window taller than wide is the narrow layout.
    explicit LoneBar(int width = 1100, int height = 120)
    {
        // The language is fixed to English and attached before the bar is made, because the tests
        // compare English texts.
        AppLocalizations::attach(&host, &lookupAppLocalizations(AppLocale::parse(QStringLiteral("en"))));
        BookManageTopBarServices services;
        services.bookService = &books;
        bar = new BookManageTopBar(services, &host);
        // The host's shape decides the face: the default 1100 by 120 is wider than tall and so
        // gives the wide one. The bar itself is 120 high whatever the height of the host.
        host.resize(width, height);
        bar->setGeometry(0, 0, width, 120);
        host.show();
    }

    // Opens the picker from the bar, lets `act` work it, and answers the
    // texts the bar reported (none when it reported nothing).
    std::optional<QString> pick(const std::function<void(YearRangePickerDialog &)> &act)
    {
        // The spy listens before the picker opens, so no report can slip by. The answer tells two
        // things apart: nullopt means that nothing was reported, an empty string means that an
        // empty text was.
        QSignalSpy reported(bar, &BookManageTopBar::yearTextChanged);
        bar->_showYearRangePicker();
        YearRangePickerDialog *dialog = nullptr;
        // The predicate also stores the dialog it finds. A fatal ASSERT needs a function that
        // returns void, so a missing dialog is recorded here and left through the return below.
        EXPECT_TRUE(QTest::qWaitFor([&] { return (dialog = topLevel<YearRangePickerDialog>()) != nullptr; }, 5000));
        if (!dialog)
            return std::nullopt;
        // The callback has to close the dialog itself, by OK, Cancel or Clear; otherwise the next
        // wait runs its full five seconds and fails.
        act(*dialog);
        EXPECT_TRUE(QTest::qWaitFor([&] { return topLevel<YearRangePickerDialog>() == nullptr; }, 5000));
        QTest::qWait(20); // the picker's answer resumes in a later turn
        if (reported.isEmpty())
            return std::nullopt;
        return reported.last().at(0).toString();
    }
};

TEST(LibraryTopBar, SortChoices)
{
    LoneBar f;
    // The field is set to something known first, so that a choice of direction that also touched
    // the field would be noticed.
    f.books.setSortField(BookSortField::title);
    f.bar->chooseSort(QStringLiteral("__desc__"));
    EXPECT_EQ(f.books.sortField(), BookSortField::title) << "the direction alone changes";
    EXPECT_FALSE(f.books.sortAscending());
    f.bar->chooseSort(QStringLiteral("__asc__"));
    EXPECT_TRUE(f.books.sortAscending());
    f.bar->chooseSort(QStringLiteral("fileSize"));
    EXPECT_EQ(f.books.sortField(), BookSortField::fileSize);
    EXPECT_TRUE(f.books.sortAscending());
    // An unknown value is ignored: the field chosen just before stays.
    f.bar->chooseSort(QStringLiteral("nonsense"));
    EXPECT_EQ(f.books.sortField(), BookSortField::fileSize);

    // The menu: seven fields in order, the current one marked, then the two
    // directions with the current one checked.
    f.bar->sortButton()->click();
    QMenu *menu = f.bar->sortMenu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    QStringList values;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            values.append(action->data().toString());
    }
    EXPECT_EQ(values, (QStringList{"title", "author", "publishYear", "importDate", "readDateTime", "readingProgress",
                                   "fileSize", "__asc__", "__desc__"}));
    // These positions include the separator, unlike the list above. The fields take 0 to 6, the
    // separator 7, and the directions 8 and 9. So 1 is Author, 6 is the file size chosen above,
    // and 8 is Ascending.
    EXPECT_EQ(menu->actions().at(1)->text(), "Author");
    EXPECT_TRUE(menu->actions().at(6)->property("current").toBool());
    EXPECT_TRUE(menu->actions().at(8)->isChecked()) << "ascending";
    saveWidgetSnapshot(menu, QStringLiteral("library_sort_menu"));
    // Triggering an entry tests the whole way from the menu to the book service, where the calls
    // above went to chooseSort() directly.
    menu->actions().at(0)->trigger();
    EXPECT_EQ(f.books.sortField(), BookSortField::title);
    menu->close();
}

TEST(LibraryTopBar, YearTextAndPickerRange)
{
    struct Case
    {
        const char *text;
        std::optional<int> start;
        std::optional<int> end;
    };
    // One year fills both ends. A single dash splits the text into start and end, and an empty
    // side stays unset, so "-500" has no start and the end 500. With two dashes, as in "1-2-3", or
    // without a number, both ends stay unset.
    for (const Case &c : {Case{"1990", 1990, 1990}, Case{"1990 - 2000", 1990, 2000}, Case{"-500", std::nullopt, 500},
                          Case{"", std::nullopt, std::nullopt}, Case{"abc", std::nullopt, std::nullopt},
                          Case{"1-2-3", std::nullopt, std::nullopt}}) {
        const YearRange range = BookManageTopBar::yearRangeFromText(QString::fromLatin1(c.text));
        EXPECT_EQ(range.start, c.start) << c.text;
        EXPECT_EQ(range.end, c.end) << c.text;
    }
    // The way back is not an exact mirror. Equal ends become one year, a missing end leaves the
    // start alone, and a missing start gives an empty text, so a lone "To" year is lost. The round
    // trips in the next test rest on this.
    EXPECT_EQ(BookManageTopBar::yearTextFromRange({1990, 1990}), "1990");
    EXPECT_EQ(BookManageTopBar::yearTextFromRange({1990, 2000}), "1990 - 2000");
    EXPECT_EQ(BookManageTopBar::yearTextFromRange({1990, std::nullopt}), "1990");
    EXPECT_EQ(BookManageTopBar::yearTextFromRange({std::nullopt, 2000}), "");
}

TEST(LibraryTopBar, YearPickerRoundTrips)
{
    LoneBar f;
    // The bounds set the length of both lists: 1800 to 2026 with both ends counted is 2026 - 1800
    // + 1 = 227 rows. The newest year is on top, so a year's row is 2026 minus the year.
    f.bar->setYearBounds(1800, 2026);

    // 1990 opens selected in both lists, scrolled to it, and comes back.
    f.bar->setYearText(QStringLiteral("1990"));
    EXPECT_EQ(f.pick([](YearRangePickerDialog &d) {
                  EXPECT_EQ(d.selectedStart(), 1990);
                  EXPECT_EQ(d.selectedEnd(), 1990);
                  EXPECT_EQ(d.startList()->count(), 227);
                  EXPECT_EQ(d.endList()->count(), 227);
                  EXPECT_EQ(d.startList()->item(0)->text(), "2026");
                  // Rows are 48 pixels high and 1990 is row 36, so the list should stand at 36 *
                  // 48 = 1728, or at the end of its range if that comes sooner.
                  EXPECT_EQ(d.startList()->verticalScrollBar()->value(),
                            std::min((2026 - 1990) * 48, d.startList()->verticalScrollBar()->maximum()));
                  saveWidgetSnapshot(&d, QStringLiteral("library_year_picker"));
                  d.okButton()->click();
              }),
              QStringLiteral("1990"));

    // Start 2000 disables 1990 in "To"; a later start moves an earlier end.
    EXPECT_EQ(f.pick([](YearRangePickerDialog &d) {
                  d.tapStart(2000);
                  EXPECT_EQ(d.selectedEnd(), 2000) << "the end 1990 moved up to the start";
                  EXPECT_FALSE(d.isEndYearEnabled(1990));
                  // Row 36 again, this time in the "To" list: the item itself is disabled, so the
                  // user cannot pick it either.
                  EXPECT_FALSE(d.endList()->item(2026 - 1990)->flags() & Qt::ItemIsEnabled);
                  d.tapEnd(1990);
                  EXPECT_EQ(d.selectedEnd(), 2000) << "1990 cannot be taken";
                  // 2005 lies after the start 2000 and is accepted. The later start 2010 then
                  // pushes it up to 2010, and as both ends are now equal the bar gets the single
                  // year "2010".
                  d.tapEnd(2005);
                  d.tapStart(2010);
                  EXPECT_EQ(d.selectedEnd(), 2010);
                  d.okButton()->click();
              }),
              QStringLiteral("2010"));
    EXPECT_EQ(f.bar->yearText(), "2010");

    // Cancel keeps the text and reports nothing.
    EXPECT_EQ(f.pick([](YearRangePickerDialog &d) {
                  // The start is changed before Cancel, so the test shows that a choice already
                  // made in the dialog is dropped.
                  d.tapStart(1850);
                  d.cancelButton()->click();
              }),
              std::nullopt);
    EXPECT_EQ(f.bar->yearText(), "2010");

    // Clear empties it.
    EXPECT_EQ(f.pick([](YearRangePickerDialog &d) { d.clearButton()->click(); }), QString());
    EXPECT_EQ(f.bar->yearText(), "");

    // Only a "To" year clears the text.
    EXPECT_EQ(f.pick([](YearRangePickerDialog &d) {
                  EXPECT_FALSE(d.selectedStart());
                  // The text is empty at this point, so the dialog opens without a start. A range
                  // with only an end turns into an empty text, and that is reported, unlike a
                  // cancel.
                  d.tapEnd(1999);
                  d.okButton()->click();
              }),
              QString());

    // -500: no start and 500 as end (outside the lists); OK clears.
    f.bar->setYearText(QStringLiteral("-500"));
    EXPECT_EQ(f.pick([](YearRangePickerDialog &d) {
                  EXPECT_FALSE(d.selectedStart());
                  // The lists begin at 1800, so 500 has no row in them, yet the dialog keeps it as
                  // the selected end.
                  EXPECT_EQ(d.selectedEnd(), 500);
                  d.okButton()->click();
              }),
              QString());
}

TEST(LibraryTopBar, SyncButtonStatesAndBadge)
{
    QWidget host;
    AppLocalizations::attach(&host, &lookupAppLocalizations(AppLocale::parse(QStringLiteral("en"))));
    auto *sync = new AnimatedSyncButton(&host);
    host.show();
    EXPECT_EQ(sync->button()->toolTip(), "Sync cloud status");
    EXPECT_TRUE(sync->badge()->badgeText().isEmpty());

    // The three values are whether a sync runs, the error of the last one and the number on the
    // badge. While it runs the button is disabled, so a second sync cannot be started on top of
    // it.
    sync->setState(true, std::nullopt, 5);
    EXPECT_EQ(sync->button()->toolTip(), "Syncing cloud status...");
    EXPECT_FALSE(sync->button()->isEnabled());
    EXPECT_TRUE(sync->isTurning());
    EXPECT_EQ(sync->badge()->badgeText(), "5");
    QSignalSpy pressed(sync, &AnimatedSyncButton::pressed);
    // click() does nothing on a disabled button, so the signal must not come.
    sync->button()->click();
    EXPECT_EQ(pressed.count(), 0);

    // The end of the sync lets the turn finish, then rests.
    sync->setState(false, QStringLiteral("Exception: 500"), 0);
    // The icon does not jump back: the state has already changed, but the turn runs on to its end,
    // where the angle is 0 again.
    EXPECT_TRUE(sync->isTurning()) << "the current turn completes";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sync->isTurning(); }, 5000));
    EXPECT_EQ(sync->angle(), 0);
    EXPECT_EQ(sync->button()->toolTip(), "Sync failed: Exception: 500\nClick to retry");
    // A failed sync leaves the button usable, since a click on it is the way to try again.
    EXPECT_TRUE(sync->button()->isEnabled());
    sync->button()->click();
    EXPECT_EQ(pressed.count(), 1);
}

TEST(LibraryTopBar, FacesWideAndNarrowLightAndDark)
{
    // Desktop 1100 and 700 wide (landscape), and a 700-wide portrait window.
    for (const QSize size : {QSize(1100, 120), QSize(700, 500), QSize(700, 900)}) {
        const int width = size.width();
        for (const bool dark : {false, true}) {
            LoneBar f(width, size.height());
            AppTheme::apply(&f.host, dark ? AppTheme::trueDarkRed() : AppTheme::light());
            QTest::qWait(10);
            const bool narrow = f.bar->isNarrow();
            // Only the shape counts and not the width: 700 by 500 gives the wide face, 700 by 900
            // the narrow one, though both are 700 across.
            EXPECT_EQ(narrow, size.height() > size.width()) << width;
            EXPECT_EQ(!f.bar->menuButton()->isHidden(), narrow);
            // The face is part of the name because two of the sizes share a width: "wide_700_dark"
            // and "narrow_700_dark" would otherwise overwrite each other.
            const QString suffix =
                QStringLiteral("%1_%2_%3").arg(narrow ? "narrow" : "wide").arg(width).arg(dark ? "dark" : "light");
            f.bar->resize(width, BookManageTopBar::barHeight);
            saveWidgetSnapshot(f.bar, QStringLiteral("library_top_bar_") + suffix);
            f.bar->setSearchMode(true);
            f.bar->setTitleText(QStringLiteral("whale"));
            f.bar->setYearText(QStringLiteral("1850 - 1860"));
            f.bar->setAuthorMatchMode(AuthorSearchMode::rag);
            // The narrow face stacks the two search fields and gets 108 pixels for them, while the
            // wide one has them side by side in 56.
            f.bar->resize(width, narrow ? 108 : 56);
            QTest::qWait(10);
            EXPECT_EQ(f.bar->yearField()->width(), BookManageTopBar::yearFieldWidth);
            EXPECT_EQ(f.bar->authorModeButton()->toolTip(), "Author Match Mode: AI RAG Search");
            if (narrow) {
                // The positions are mapped to the bar because the fields may have different
                // parents, whose own coordinates do not compare. Author is below title in the
                // narrow face and level with it in the wide one.
                EXPECT_GT(f.bar->authorField()->mapTo(f.bar, QPoint()).y(), f.bar->titleField()->mapTo(f.bar, QPoint()).y());
            } else {
                EXPECT_EQ(f.bar->authorField()->mapTo(f.bar, QPoint()).y(), f.bar->titleField()->mapTo(f.bar, QPoint()).y());
            }
            saveWidgetSnapshot(f.bar, QStringLiteral("library_top_bar_search_") + suffix);
        }
    }
}

TEST(LibraryTopBar, SearchFieldsReportEdits)
{
    LoneBar f;
    f.bar->setSearchMode(true);
    QSignalSpy title(f.bar, &BookManageTopBar::titleQueryChanged);
    QSignalSpy perform(f.bar, &BookManageTopBar::performSearchRequested);
    QSignalSpy mode(f.bar, &BookManageTopBar::authorMatchModeChanged);
    // Typing sends one key at a time, so only the last report is checked, which holds the whole
    // word.
    QTest::keyClicks(f.bar->titleField(), QStringLiteral("sea"));
    EXPECT_EQ(title.last().at(0).toString(), "sea");
    QTest::keyClick(f.bar->titleField(), Qt::Key_Return);
    EXPECT_EQ(perform.count(), 1);
    // The button is searched for under the title field's own parent, so that the clear button of
    // another field is not the one pressed.
    f.bar->titleField()->parentWidget()->findChild<QToolButton *>(QStringLiteral("clearButton"))->click();
    EXPECT_EQ(title.last().at(0).toString(), "");
    // The second entry of the menu is the exact match. The signal has to come exactly once for the
    // choice, and its argument is read back from the spy as the enum.
    f.bar->authorModeMenu()->actions().at(1)->trigger();
    ASSERT_EQ(mode.count(), 1);
    EXPECT_EQ(mode.last().at(0).value<AuthorSearchMode>(), AuthorSearchMode::exact);
    f.bar->performSearchButton()->click();
    // Two in all: the Return key above and this button ask for the search through the same signal.
    EXPECT_EQ(perform.count(), 2);
}

// --- in a started window, with the user pool and the back end -------------------------

struct TopBarAccounts
{
    // The servers are declared before the variables that hold their addresses, so the variables
    // are destroyed first and never name a server that has gone. They are pointers because they
    // are made in the constructor's body, once the routes are in place.
    FakeUserPool pool;
    FakeHttpServer s3;
    FakeHttpServer api;
    std::unique_ptr<ScopedEnv> configUrl;
    std::unique_ptr<ScopedEnv> endpoint;
    std::unique_ptr<ScopedEnv> apiUrl;

    TopBarAccounts()
    {
        pool.addUser("ann@example.com", "Password1");
        s3.on("GET", "/config.json",
              FakeResponse::json(200, poolSettingsJson(FakeUserPool::poolId, FakeUserPool::clientId)));
        // The figures are chosen for the texts expected in the dialog: 41943040 bytes are 40 MB
        // and 52428800 are 50 MB. Credits are sent as what remains, so 5 left of 20 is 15 used,
        // and 40 left of 100 in the week is 60 used.
        api.on("GET", "/v1/user/storage", FakeResponse::json(200, R"({
            "used_bytes": 41943040, "max_bytes": 52428800, "is_admin": false, "used_books": 12, "max_books": 50,
            "ai_credits_remaining": 5, "ai_credits_limit": 20, "ai_credits_remaining_week": 40, "ai_credits_limit_week": 100,
            "embedding_credits_remaining": 150, "embedding_credits_limit": 200, "embedding_credits_limit_week": 0,
            "deepl_chars_remaining": 100, "deepl_chars_limit": 5000, "deepl_chars_limit_week": 0})"));
        api.on("GET", "/v1/user/db-usage", FakeResponse::json(200, R"({"used_bytes": 1048576, "max_bytes": 52428800})"));
        configUrl = std::make_unique<ScopedEnv>("QUORVEL_IDENTITY_CONFIG_URL", s3.url("/config.json").toString().toUtf8());
        endpoint = std::make_unique<ScopedEnv>("QUORVEL_USER_POOL_ENDPOINT", pool.endpoint().toString().toUtf8());
        apiUrl = std::make_unique<ScopedEnv>("QUORVEL_API_BASE_URL", api.url("").toString().toUtf8());
    }
};

struct TopBarMainWindow : StartedMainWindow
{
    BookManageTopBar *bar() const { return screen()->topBar(); }
    bool settle() const
    {
        // Waits until the screen exists and no change of user is under way. It is needed at the
        // start and again after each sign-in or sign-out, since both change the user.
        return QTest::qWaitFor([this] { return screen() && !screen()->isSwitchingUser(); }, 15000);
    }
    bool initialized() const
    {
        // Being initialized is not enough: the service may still be loading, and a click on the
        // profile button would then meet an unfinished state.
        return QTest::qWaitFor([this] { return auth().isInitialized() && !auth().isLoading(); }, 10000);
    }
};

TEST(LibraryTopBarWindow, GuestGetsTheSignInPopup)
{
    // Made before the window, since the window's services need the addresses in the environment
    // from their start, and destroyed after it.
    TopBarAccounts accounts;
    TopBarMainWindow w;
    ASSERT_TRUE(w.settle());
    ASSERT_TRUE(w.initialized());
    // The home hands out the very widgets of the bar and not copies of them, so the pointers are
    // equal.
    EXPECT_EQ(w.home()->profileButton(), w.bar()->profileButton());
    EXPECT_EQ(w.home()->settingsButton(), w.bar()->settingsButton());
    EXPECT_EQ(w.context->messageInboxService()->unreadCount(), 0);
    EXPECT_TRUE(w.bar()->profileBadge()->badgeText().isEmpty());
    EXPECT_TRUE(w.bar()->profileBadge()->badge()->isHidden());
    EXPECT_EQ(w.bar()->profileButton()->toolTip(), "Profile");
    w.bar()->profileButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.auth().showLoginPopup(); }, 5000));
    // For a guest the same button asks for the sign-in popup and opens no profile dialog.
    EXPECT_FALSE(w.bar()->profileDialog());
    // requests() answers a copy: one list for both ends.
    const auto requests = accounts.api.requests();
    // A guest has no account whose usage could be shown, so the back end must not be asked for it.
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                             [](const RecordedRequest &r) { return r.path == "/v1/user/storage"; }));
}

TEST(LibraryTopBarWindow, SignedInUserGetsFiguresDialogAndSignsOut)
{
    TopBarAccounts accounts;
    TopBarMainWindow w;
    ASSERT_TRUE(w.settle());
    ASSERT_TRUE(w.initialized());
    const auto outcome = awaitOutcome(w.auth().signIn(QStringLiteral("ann@example.com"), QStringLiteral("Password1")));
    ASSERT_FALSE(outcome.error);
    ASSERT_TRUE(w.settle());
    // settle() alone could return before the switch has begun, when the screen is still at rest
    // with the guest. The user's id is the proof that the switch is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.screen()->currentUserId() != QStringLiteral("guest"); }, 10000));
    EXPECT_TRUE(w.bar()->profileButton()->isEnabled());
    EXPECT_EQ(w.bar()->profileButton()->toolTip(), "ann@example.com");
    LocalSyncService *sync = w.context->localSyncService();
    // Checked here so that the stopped service after the sign-out is a real change.
    ASSERT_TRUE(sync->isStarted());

    // Signing in may already have asked for the figures. Only the requests after this count are
    // searched, so an earlier one cannot pass for the one made by the click.
    const qsizetype before = accounts.api.requests().size();
    w.bar()->profileButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.bar()->profileDialog() && w.bar()->profileDialog()->isVisible(); }, 5000));
    // The figures are asked for again and the card follows them.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<RecordedRequest> requests = accounts.api.requests();
            return std::any_of(requests.begin() + before, requests.end(),
                               [](const RecordedRequest &r) { return r.path == "/v1/user/storage"; });
        },
        10000));
    AccountProfileDialog *dialog = w.bar()->profileDialog();
    // The dialog can be visible before the answer arrives, so the text of the storage row is
    // awaited. Once it is there, the other rows are read without a wait, as they come from the
    // same answer.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog->energyBar()->rowValue(AccountEnergyBar::storageRow) == "40.0/50.0 MB"; }, 10000));
    EXPECT_EQ(dialog->emailLabel()->text(), "ann@example.com");
    EXPECT_EQ(dialog->energyBar()->rowValue(AccountEnergyBar::aiCreditsRow),
              QStringLiteral("day: 15/20 · week: 60/100 requests"));
    // 40 of 50 MB is 80 percent, which the bar shows in orange.
    EXPECT_EQ(dialog->energyBar()->rowBar(AccountEnergyBar::storageRow)->color(), AccountEnergyBar::orangeAccent);
    EXPECT_TRUE(dialog->inboxBadge()->badgeText().isEmpty());
    QTest::qWait(50);
    saveWidgetSnapshot(dialog, QStringLiteral("library_profile_dialog"));

    QSignalSpy signedOut(w.bar(), &BookManageTopBar::signedOut);
    dialog->signOutButton()->click();
    ASSERT_TRUE(signedOut.wait(10000));
    // These are checked without a wait, so signedOut may be sent only after the sync has stopped,
    // the account is gone and the book service is back to the guest. The screen follows later and
    // gets its own wait.
    EXPECT_FALSE(sync->isStarted());
    EXPECT_FALSE(w.auth().isSignedIn());
    EXPECT_EQ(w.context->bookService()->currentUserId(), "guest");
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.screen()->currentUserId(), QStringLiteral("guest"));
    EXPECT_EQ(w.bar()->profileButton()->toolTip(), "Profile");
}

TEST(LibraryTopBarWindow, ScreenSearchRunsThroughTheBar)
{
    TopBarAccounts accounts;
    TopBarMainWindow w;
    ASSERT_TRUE(w.settle());
    // Embeddings switched off: the search cannot rank by meaning.
    QCoro::waitFor(w.context->embeddingConfigManager().setConfig({EmbeddingProvider::disabled, QString()}, false));
    BookManageScreen *screen = w.screen();
    w.bar()->searchButton()->click();
    ASSERT_TRUE(screen->isSearchOpen());
    EXPECT_TRUE(w.bar()->searchMode());
    // The keys go to the bar's field and the result is read from the screen's search, so this
    // covers the link between them. The typed query follows each key, the applied one only changes
    // with Return.
    QTest::keyClicks(w.bar()->titleField(), QStringLiteral("whale"));
    EXPECT_EQ(screen->librarySearch()->typedTitleQuery(), "whale");
    EXPECT_TRUE(screen->librarySearch()->appliedTitleQuery().isEmpty()) << "typing only records";
    QTest::keyClick(w.bar()->titleField(), Qt::Key_Return);
    EXPECT_EQ(screen->librarySearch()->appliedTitleQuery(), "whale");
    // The notice over plain matches.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->librarySearch()->notice().has_value(); }, 5000));
    // The banner follows the notice: shown while there is one, hidden again once the search is
    // closed.
    EXPECT_FALSE(screen->searchBanner()->isHidden());
    // Back undoes all of it in one step: the search closes, the field is emptied and the notice
    // goes, so the next search starts fresh.
    w.bar()->backButton()->click();
    EXPECT_FALSE(screen->isSearchOpen());
    EXPECT_TRUE(w.bar()->titleField()->text().isEmpty());
    EXPECT_FALSE(screen->librarySearch()->notice());
    EXPECT_TRUE(screen->searchBanner()->isHidden());
}

} // namespace
