// The library screen in a started main window: the user switch, the
// saved selection and its keep rules, the keyboard, panel widths and the
// publication-year bounds.
#include "auth/auth_test_support.h"
#include "auth/fake_user_pool.h"

#include "app/my_app.h"
#include "app/my_app_home.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "features/sync/local_sync_service.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/book_manage_panel_widths.h"
#include "features/book_library/presentation/widgets/book_view_grid.h"
#include "features/book_library/presentation/widgets/connection_graph_sheet.h"
#include "features/notifications/unread_badge.h"
#include "features/books/book_service.h"
#include "platform/preferences_store.h"
#include "services/ai_chat_service.h"
#include "shared/widgets/guidance_target.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/started_main_window.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A user pool with two users and the settings that point the window at it.
struct Accounts
{
    // Both servers are declared before the environment variables that point at them. Members go in
    // reverse order, so the variables are dropped while the servers still run.
    FakeUserPool pool;
    FakeHttpServer s3;
    // Held by pointer because the value contains the server's address, which is put together in
    // the constructor's body.
    std::unique_ptr<ScopedEnv> configUrl;
    std::unique_ptr<ScopedEnv> endpoint;

    // Has to be created before the window, as each test that signs in does, so that the settings
    // are in place when the window starts.
    Accounts()
    {
        pool.addUser("ann@example.com", "Password1");
        pool.addUser("bob@example.com", "Password2");
        // The window learns the pool and client ids from this answer, and the address of the pool
        // itself from the second variable.
        s3.on("GET", "/config.json",
              FakeResponse::json(200, poolSettingsJson(FakeUserPool::poolId, FakeUserPool::clientId)));
        configUrl = std::make_unique<ScopedEnv>("QUORVEL_IDENTITY_CONFIG_URL", s3.url("/config.json").toString().toUtf8());
        endpoint = std::make_unique<ScopedEnv>("QUORVEL_USER_POOL_ENDPOINT", pool.endpoint().toString().toUtf8());
    }
};

struct MainWindow : StartedMainWindow
{
    using StartedMainWindow::StartedMainWindow;

    AppDatabase &db() const { return *context->database(); }
    BookService &books() const { return *context->bookService(); }

    // Waits until no user switch is queued or running.
    bool settle() const
    {
        // The screen may not exist yet, so it is checked first; a null screen counts as not
        // settled. Call it again after anything that starts a switch, since it says nothing about
        // later ones.
        return QTest::qWaitFor([this] { return screen() && !screen()->isSwitchingUser(); }, 15000);
    }

    // Writes the row straight to the database, past the import and the book service, so the screen
    // learns of it only as a change in the data. The book is read back, which gives the test the
    // id and the defaults of the stored row.
    Book addBook(const QString &title, const QString &userId = QStringLiteral("guest"), BooksCompanion others = {})
    {
        // The parameter wins over an owner set in the other fields, so a book without an explicit
        // user belongs to the guest.
        others.userId = userId;
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const qint64 id = db().addBook(BooksCompanion::insert(uuid, title, QStringLiteral("/nowhere/") + uuid + ".epub",
                                                              QStringLiteral("epub"), others));
        return db().selectSingle(db().books(), Where::eq(QStringLiteral("id"), id));
    }

    // Reads the row anew, because a Book held by the test is a copy and would still name the old
    // owner after a merge.
    QString ownerOf(const QString &uuid) const
    {
        return db().selectSingle(db().books(), Where::eq(QStringLiteral("uuid"), uuid)).userId;
    }

    // Returns once the account is signed in; the screen's own switch to that user may still be
    // running, so tests wait for it separately. A failed ASSERT in here ends only this helper, not
    // the test that called it.
    void signIn(const QString &email, const QString &password)
    {
        // Signing in before the stored session has been read could mix the two, so the start of
        // the sign-in service is awaited first.
        ASSERT_TRUE(QTest::qWaitFor([this] { return auth().isInitialized() && !auth().isLoading(); }, 10000));
        const auto outcome = awaitOutcome(auth().signIn(email, password));
        ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
        ASSERT_TRUE(auth().isSignedIn());
    }
};

// Finds the question about the guest's data by its object name, or gives null if it isn't there.
// Tests use this both to wait for the dialog and to show that none was opened.
QDialog *guestDialog(QWidget *host)
{
    // The dialog may be a window of its own, and then only a visible one counts. Otherwise it is
    // looked for among the children of the host.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("guestDataOwnershipDialog") && widget->isVisible())
            return static_cast<QDialog *>(widget);
    }
    return host->findChild<QDialog *>("guestDataOwnershipDialog");
}

} // namespace

// Covers the two steps of the width rules: fitting a stored pair of widths into a window, and
// applying one drag to it.
TEST(BookManagePanelWidthsTest, ClampsAndDrags)
{
    using W = BookManagePanelWidths;
    // A narrow desktop window still computes A = 450.
    EXPECT_EQ(W::library(700, 250, 300), (W::Pair{200, 250}));
    // Both widths fit and are kept as they are. In the next line the sidebar gets 1040 - 250 = 790
    // at most, which leaves the detail panel its minimum.
    EXPECT_EQ(W::library(1400, 250, 300), (W::Pair{250, 300}));
    EXPECT_EQ(W::library(1400, 900, 900), (W::Pair{790, 250})) << "A = 1040: sidebar ≤ 790, detail ≥ 250";
    EXPECT_EQ(W::chat(700, 250, 400), (W::Pair{200, 300}));
    EXPECT_EQ(W::chat(1600, 250, 400), (W::Pair{250, 400}));
    // With only one side panel there is no pair to share the space, so the result is a single
    // width.
    EXPECT_EQ(W::explore(500, 250), 200);

    struct Drag
    {
        const char *name;
        double result;
        double expected;
    };
    // A sidebar at the left grows with a positive distance, a panel at the right with a negative
    // one: 300 - (-50) = 350. The limits come after that: 300 + 400 = 700 becomes 500, 400 + 500 =
    // 900 becomes 600, and 250 - 100 = 150 becomes 200.
    const Drag drags[] = {
        {"library sidebar +40", W::dragLibrarySidebar(1400, 250, 300, 40), 290},
        {"library sidebar capped at 400", W::dragLibrarySidebar(1400, 250, 300, 400), 400},
        {"library sidebar in a narrow window", W::dragLibrarySidebar(700, 250, 300, 100), 200},
        {"library detail grows leftwards", W::dragLibraryDetail(1400, 250, 300, -50), 350},
        {"library detail at least 250", W::dragLibraryDetail(1400, 250, 300, 200), 250},
        {"library detail capped at 500", W::dragLibraryDetail(1400, 250, 300, -400), 500},
        {"chat sidebar", W::dragChatSidebar(1400, 250, 400, -100), 200},
        {"chat panel capped at 600", W::dragChatPanel(1600, 250, 400, -500), 600},
        {"chat panel at least 300", W::dragChatPanel(1600, 250, 400, 300), 300},
        {"explore sidebar", W::dragExploreSidebar(1000, 250, 500), 400},
    };
    for (const Drag &drag : drags)
        EXPECT_DOUBLE_EQ(drag.result, drag.expected) << drag.name;
}

// With no rows of the guest there is nothing to decide, so the switch must run through to its end
// without the dialog.
TEST(BookManageScreenSwitch, SignInFromGuestWithoutGuestRowsMergesWithoutAsking)
{
    TempDocuments docs;
    Accounts accounts;
    MainWindow w;
    ASSERT_TRUE(w.screen());
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.screen()->currentUserId(), QString("guest"));
    // The sync runs only for a signed-in user; this is the state that the end of the test is
    // compared with.
    EXPECT_FALSE(w.context->localSyncService()->isStarted());

    // Set up before the sign-in, so the end of the switch is caught however early it comes.
    QSignalSpy finished(w.screen(), &BookManageScreen::userSwitchFinished);
    w.signIn("ann@example.com", "Password1");
    const QString ann = accounts.pool.subOf("ann@example.com");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 15000));
    EXPECT_EQ(finished.at(0).at(0).toString(), ann);
    // Checked after the switch has finished, when a dialog would have had its chance to appear.
    EXPECT_EQ(guestDialog(&w.host), nullptr);
    // The user is held in several places, the screen, the book service and the chat service, and
    // one switch has to bring them all along.
    EXPECT_EQ(w.books().currentUserId(), ann);
    EXPECT_EQ(w.context->aiChatService()->userId(), ann);
    EXPECT_TRUE(w.context->localSyncService()->isStarted());
}

TEST(BookManageScreenSwitch, DismissedGuestDialogMerges)
{
    TempDocuments docs;
    Accounts accounts;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    // This row is what makes the switch ask; without it the sign-in would merge silently, as in
    // the test above.
    const Book guestBook = w.addBook("Guest book");

    w.signIn("ann@example.com", "Password1");
    QDialog *dialog = nullptr;
    // The condition also stores the dialog it found, so the pointer is valid once the wait has
    // succeeded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = guestDialog(&w.host)) != nullptr; }, 10000));
    EXPECT_EQ(dialog->windowTitle(), "Merge Local Data?");
    dialog->reject(); // closed without choosing
    ASSERT_TRUE(w.settle());
    // Closing the dialog counts as the answer to merge: the row now belongs to the new user and is
    // not left behind unseen under the guest.
    EXPECT_EQ(w.ownerOf(guestBook.uuid), accounts.pool.subOf("ann@example.com"));
}

TEST(BookManageScreenSwitch, KeepLocalLeavesTheGuestRows)
{
    TempDocuments docs;
    Accounts accounts;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    const Book guestBook = w.addBook("Guest book");

    w.signIn("ann@example.com", "Password1");
    QDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = guestDialog(&w.host)) != nullptr; }, 10000));
    saveWidgetSnapshot(dialog, "library_guest_data_dialog");
    // The button is found by its object name, so the test doesn't depend on its text.
    QTest::mouseClick(dialog->findChild<QPushButton *>("keepLocalButton"), Qt::LeftButton);
    ASSERT_TRUE(w.settle());
    // Only the owner of the row tells this answer from a merge; the switch to the new user goes
    // through either way.
    EXPECT_EQ(w.ownerOf(guestBook.uuid), "guest");
    EXPECT_EQ(w.books().currentUserId(), accounts.pool.subOf("ann@example.com"));
}

// A session remembered from an earlier run is not a sign-in by the user, so it neither asks nor
// merges, even though the guest has a book.
TEST(BookManageScreenSwitch, StartWithARememberedUserLeavesTheGuestRows)
{
    TempDocuments docs;
    QString guestUuid;
    {
        // The first window is closed at the end of this block, before the next one opens the same
        // documents. Only the uuid is carried over.
        MainWindow guest;
        ASSERT_TRUE(guest.settle());
        guestUuid = guest.addBook("Kept local").uuid;
    }
    {
        // The remembered session is written while no window is open, and the block ends before the
        // next one starts and reads it.
        PreferencesStore prefs;
        prefs.setBool("auth_is_signed_in", true);
        prefs.setString("auth_user_id", "cached-sub");
        prefs.setString("auth_email", "cached@example.com");
    }
    MainWindow w;
    ASSERT_TRUE(w.screen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.books().currentUserId() == "cached-sub"; }, 10000));
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(guestDialog(&w.host), nullptr);
    EXPECT_EQ(w.ownerOf(guestUuid), "guest") << "a remembered start moves none of the guest's data";
    EXPECT_TRUE(w.context->localSyncService()->isStarted());
}

// Going from one user to another must not bring up the guest's data, although a guest row is there
// that would raise the question for a switch from the guest.
TEST(BookManageScreenSwitch, UserToUserRestartsTheSyncWithoutAsking)
{
    TempDocuments docs;
    Accounts accounts;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    w.signIn("ann@example.com", "Password1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.books().currentUserId() == accounts.pool.subOf("ann@example.com"); }, 15000));
    ASSERT_TRUE(w.settle());
    // One book for each kind of owner, so the second sign-in meets both the previous user's rows
    // and the guest's.
    w.addBook("Ann's book", accounts.pool.subOf("ann@example.com"));
    w.addBook("A guest book");

    QSignalSpy syncChanges(w.context->localSyncService(), &LocalSyncService::changed);
    w.signIn("bob@example.com", "Password2");
    const QString bob = accounts.pool.subOf("bob@example.com");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.screen()->currentUserId() == bob; }, 15000));
    // The screen takes the new id before its switch is complete, so the services are looked at
    // only after it has settled.
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(guestDialog(&w.host), nullptr);
    EXPECT_EQ(w.books().currentUserId(), bob);
    EXPECT_EQ(w.context->aiChatService()->userId(), bob);
    EXPECT_TRUE(w.context->localSyncService()->isStarted());
}

// The way back to the guest: the sync stops, both services return to the guest, and the guest's
// last selection is there again.
TEST(BookManageScreenSwitch, SignOutStopsTheSyncAndRestoresForTheGuest)
{
    TempDocuments docs;
    Accounts accounts;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    const Book first = w.addBook("First guest book");
    const Book second = w.addBook("Second guest book");
    // The key ends in the user's id, so each user has a saved selection of their own, and signing
    // in as another user doesn't overwrite this one.
    w.context->preferences().setString("selected_book_uuid_guest", second.uuid);
    w.signIn("ann@example.com", "Password1");
    QDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = guestDialog(&w.host)) != nullptr; }, 10000));
    // Keeping the data local matters here: after a merge the books would belong to ann, and the
    // guest would have nothing to select.
    QTest::mouseClick(dialog->findChild<QPushButton *>("keepLocalButton"), Qt::LeftButton);
    ASSERT_TRUE(w.settle());
    const QString ann = accounts.pool.subOf("ann@example.com");
    ASSERT_EQ(w.books().currentUserId(), ann);
    ASSERT_TRUE(w.context->localSyncService()->isStarted());

    // Created only after the first switch has settled, so its first entry belongs to the sign-out
    // and not to the sign-in.
    QSignalSpy finished(w.screen(), &BookManageScreen::userSwitchFinished);
    ASSERT_FALSE(awaitOutcome(w.auth().signOut()).error);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 15000));
    EXPECT_EQ(finished.at(0).at(0).toString(), "guest");
    EXPECT_FALSE(w.context->localSyncService()->isStarted());
    EXPECT_EQ(w.books().currentUserId(), "guest") << "the book service signed the previous user out";
    EXPECT_EQ(w.context->aiChatService()->userId(), "guest");
    // The guest's saved selection is restored (the guest's own books).
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.screen()->selectedBook().has_value(); }, 5000));
    EXPECT_EQ(w.screen()->selectedBook()->uuid, second.uuid);
    Q_UNUSED(first);
}

// Two switches overlap: the one to ann waits for an answer while the user is already signing out.
// The last one has to win in the screen, the services and the sync.
TEST(BookManageScreenSwitch, ALaterSwitchIsNotUndoneByAnEarlierOne)
{
    TempDocuments docs;
    Accounts accounts;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    w.addBook("Guest book");
    w.signIn("ann@example.com", "Password1");
    QDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = guestDialog(&w.host)) != nullptr; }, 10000));
    // The first switch waits on its dialog while the user signs out.
    ASSERT_FALSE(awaitOutcome(w.auth().signOut()).error);
    // The screen follows the account at once, even while the earlier switch is still held up by
    // its dialog.
    EXPECT_EQ(w.screen()->currentUserId(), QString("guest"));
    // Answering "merge" now lets the outdated switch go on. It must not put ann back or start her
    // sync, which the checks below would reveal.
    QTest::mouseClick(dialog->findChild<QPushButton *>("mergeButton"), Qt::LeftButton);
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.books().currentUserId(), "guest");
    EXPECT_FALSE(w.context->localSyncService()->isStarted());
    EXPECT_EQ(w.context->aiChatService()->userId(), "guest");
}

// --- selection, keyboard, years (as the guest) ---------------------------------------

TEST(BookManageScreenSelection, MissingSavedBookSelectsTheFirstWithoutScrolling)
{
    TempDocuments docs;
    {
        PreferencesStore prefs;
        // A saved uuid for which there is no row, as when the book was deleted since.
        prefs.setString("selected_book_uuid_guest", "gone-uuid");
    }
    MainWindow w;
    ASSERT_TRUE(w.settle());
    // One write: the list arrives whole.
    w.db().transaction([&w] {
        for (int i = 0; i < 3; ++i)
            w.addBook(QStringLiteral("Book %1").arg(i));
    });
    BookManageScreen *screen = w.screen();
    // The book chosen in place of the missing one is a fallback: it fills the panel, but the list
    // stays at the top.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectedBook().has_value(); }, 5000));
    ASSERT_FALSE(screen->orderedBooks().empty());
    EXPECT_EQ(screen->selectedBook()->uuid, screen->orderedBooks().front().uuid);
    EXPECT_FALSE(screen->scrollToUuid()) << "no scroll for a book that is not the saved one";
    EXPECT_EQ(screen->grid()->verticalScrollBar()->value(), 0);
    // The fallback is saved as well, so the uuid that leads nowhere is replaced and not looked for
    // at each start.
    EXPECT_EQ(w.context->preferences().getString("selected_book_uuid_guest"), screen->selectedBook()->uuid);
}

// Follows the selection together with its saved copy: each step that clears or sets the one has to
// do the same to the other.
TEST(BookManageScreenSelection, DismissedPanelStaysClosedAndFilteringToNothingClears)
{
    TempDocuments docs;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    const Book a = w.addBook("Alpha");
    BookManageScreen *screen = w.screen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectedBook().has_value(); }, 5000));

    // Closing the panel clears the selection, notes that this was the user's wish, and removes the
    // saved uuid, so the next start would not bring the book back either.
    screen->closeDetailPanel();
    EXPECT_FALSE(screen->selectedBook());
    EXPECT_TRUE(screen->isPanelDismissed());
    EXPECT_FALSE(w.context->preferences().getString("selected_book_uuid_guest"));
    const Book b = w.addBook("Beta");
    // Waits until the second book is in the list; before that, an empty selection would prove
    // nothing, since the list change had not reached the screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->orderedBooks().size() == 2; }, 5000));
    EXPECT_FALSE(screen->selectedBook()) << "the closed panel stays closed while the list changes";

    // Selecting a book reopens it; filtering to nothing clears it.
    screen->selectBook(b);
    EXPECT_FALSE(screen->isPanelDismissed());
    EXPECT_EQ(w.context->preferences().getString("selected_book_uuid_guest"), b.uuid);
    // Both books are EPUBs, so this filter leaves none.
    w.books().toggleFilter("format", "pdf");
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->libraryContent() == BookManageScreen::LibraryContent::noMatch; }, 5000));
    EXPECT_FALSE(screen->selectedBook());
    EXPECT_FALSE(w.context->preferences().getString("selected_book_uuid_guest"));
    EXPECT_EQ(screen->libraryMessage()->text(), "No books match the filter \"pdf\".");
    Q_UNUSED(a);
}

// A failed import is a row like others and is listed in the whole library, but the selection, the
// tip and filtered lists have to pass over it.
TEST(BookManageScreenSelection, AFailedImportIsNeverTheSelectedBookAndLeavesNarrowedLists)
{
    TempDocuments docs;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    BooksCompanion classics;
    classics.collection = QStringLiteral("Classics");
    BooksCompanion failed;
    failed.importStatus = QStringLiteral("failed");
    failed.importError = QStringLiteral("Not a valid EPUB");
    Book emma;
    Book broken;
    // Both rows go in with one transaction, so the screen never sees a list that holds only the
    // failed import or only the good book.
    w.db().transaction([&] {
        emma = w.addBook(QStringLiteral("Emma"), QStringLiteral("guest"), classics);
        broken = w.addBook(QStringLiteral("broken.epub"), QStringLiteral("guest"), failed);
    });
    BookManageScreen *screen = w.screen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->selectedBook().has_value(); }, 5000));
    // The failed import heads the whole library, where it can be removed,
    // but the panel shows the first book.
    ASSERT_EQ(screen->orderedBooks().size(), 2u);
    EXPECT_EQ(screen->orderedBooks().front().uuid, broken.uuid);
    EXPECT_EQ(screen->selectedBook()->uuid, emma.uuid);
    EXPECT_EQ(w.context->preferences().getString("selected_book_uuid_guest"), emma.uuid);
    // The tip to double-click a book points at the book, not the failed file.
    GuidanceTarget *tip = screen->grid()->firstTileGuidance();
    ASSERT_NE(tip, nullptr);
    // The tip follows the layout of the tiles, so its place is polled and not read once. It has to
    // match the second tile, not the first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tip->geometry() == screen->grid()->tileRect(emma.uuid); }, 5000))
        << "the tip sits over the tile of the failed import";

    // A collection lists its own books only.
    w.books().toggleFilter("collection", "Classics");
    // The list shrinks from two to one: the failed import has no collection and drops out, and the
    // selected book stays selected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->orderedBooks().size() == 1; }, 5000));
    EXPECT_EQ(screen->orderedBooks().front().uuid, emma.uuid);
    EXPECT_EQ(screen->selectedBook()->uuid, emma.uuid);

    // With no book left in the list, nothing is selected, not the failed file.
    screen->closeDetailPanel();
    w.books().clearFilters();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->orderedBooks().size() == 2; }, 5000));
    // Selecting the book by hand undoes the closed panel; otherwise the empty selection at the end
    // could come from the panel and not from the missing book.
    screen->selectBook(emma);
    // Only the failed import is left in the list, so the usual step to the first book finds
    // nothing that may be selected.
    w.db().deleteBook(emma.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->orderedBooks().size() == 1; }, 5000));
    EXPECT_FALSE(screen->selectedBook());
}

// The shortcut depends on the tab and the mode, so the same key is sent in each state and the
// search is the only thing looked at.
TEST(BookManageScreenKeys, CtrlFOnlyOnTheLibraryTabOutsideSelectMode)
{
    TempDocuments docs;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    const Book a = w.addBook("Alpha");
    BookManageScreen *screen = w.screen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->libraryContent() == BookManageScreen::LibraryContent::grid; }, 5000));
    // Keys are sent to the grid's viewport throughout, even while another tab is shown, so the
    // differences come from the screen's state and not from the receiver.
    QWidget *target = screen->grid()->viewport();

    screen->setCurrentTab(BookManageScreen::annotationsTab);
    QTest::keyClick(target, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(screen->isSearchOpen()) << "not handled on the Annotations tab";

    screen->setCurrentTab(BookManageScreen::libraryTab);
    screen->enterSelectMode(a.uuid);
    QTest::keyClick(target, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(screen->isSearchOpen()) << "not handled in select mode";

    screen->exitSelectionMode();
    // Meta is accepted as well as Ctrl, for keyboards on which that is the usual key for
    // shortcuts.
    QTest::keyClick(target, Qt::Key_F, Qt::MetaModifier);
    EXPECT_TRUE(screen->isSearchOpen());
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_FALSE(screen->isSearchOpen());
    QTest::keyClick(target, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(screen->isSearchOpen());
    // The search was opened just before, so it is the change of tab that closes it.
    screen->setCurrentTab(BookManageScreen::exploreTab);
    EXPECT_FALSE(screen->isSearchOpen()) << "leaving the Library tab closes the search";
}

TEST(BookManageScreenLibrary, YearBoundsAndEmptyTexts)
{
    TempDocuments docs;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    BookManageScreen *screen = w.screen();
    // An empty library and a filter without matches are different states with texts of their own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->libraryContent() == BookManageScreen::LibraryContent::emptyLibrary; }, 5000));
    EXPECT_EQ(screen->libraryMessage()->text(), "Your library is empty. Drag and drop books here!");

    w.addBook("Undated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->libraryContent() == BookManageScreen::LibraryContent::grid; }, 5000));
    // Without a single dated book there is nothing to take the bounds from, so the fixed range
    // from 1800 to 2026 is used.
    EXPECT_EQ(screen->earliestPublicationYear(), 1800);
    EXPECT_EQ(screen->latestPublicationYear(), 2026);

    BooksCompanion dated;
    // Given in UTC, so the year doesn't shift with the time zone of the machine.
    dated.publishDate = QDateTime(QDate(1905, 3, 1), QTime(0, 0), Qt::UTC);
    w.addBook("Dated", "guest", dated);
    dated.publishDate = QDateTime(QDate(1931, 6, 1), QTime(0, 0), Qt::UTC);
    w.addBook("Dated later", "guest", dated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->orderedBooks().size() == 3; }, 5000));
    // The bounds come from the dated books alone: 1905 and 1931. The undated one is still in the
    // list but doesn't pull them back to the fixed range.
    EXPECT_EQ(screen->earliestPublicationYear(), 1905);
    EXPECT_EQ(screen->latestPublicationYear(), 1931);
}

// Scrolled to its end, the grid shows its last row above the buttons that
// float over it (the connection graph at the left, the import button at
// the right): they used to cover the titles of the last row.
TEST(BookManageScreenLibrary, TheLastRowScrollsClearOfTheFloatingButtons)
{
    // One wide and one narrow window, since the padding and the buttons differ between the two
    // layouts.
    for (const QSize size : {QSize(1200, 720), QSize(500, 900)}) {
        SCOPED_TRACE(size.width());
        TempDocuments docs;
        MainWindow w(size);
        ASSERT_TRUE(w.settle());
        BookManageScreen *screen = w.screen();
        for (int i = 0; i < 14; ++i)
            w.addBook(QStringLiteral("Book %1").arg(i, 2, 10, QLatin1Char('0')));
        BookViewGrid *grid = screen->grid();
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid->books().size() == 14; }, 5000));
        QWidget *graph = screen->findChild<QWidget *>(QStringLiteral("connectionGraphBadge"));
        QWidget *import = screen->findChild<QWidget *>(QStringLiteral("importBookTarget"));
        ASSERT_TRUE(graph && import);
        // If all the books fitted, the maximum would be 0 and the last row would never have to
        // scroll clear of anything.
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid->verticalScrollBar()->maximum() > 0 && graph->isVisible(); }, 5000));
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        // Lets events caused by the scrolling be handled before positions are read.
        QCoreApplication::processEvents();
        int seen = 0;
        for (const Book &book : grid->books()) {
            // tileRect() is relative to the viewport, so tiles scrolled out of view lie outside
            // its rectangle and are skipped.
            const QRect tile = grid->tileRect(book.uuid);
            if (!grid->viewport()->rect().intersects(tile))
                continue;
            ++seen;
            // The tile is moved into the screen's coordinates for the comparison. geometry() is
            // relative to the button's parent, so the check relies on the buttons lying directly
            // in the screen.
            const QRect onScreen(grid->viewport()->mapTo(screen, tile.topLeft()), tile.size());
            for (QWidget *floating : {graph, import}) {
                // The import button may be hidden in a layout, and a hidden button covers nothing.
                if (floating->isVisible()) {
                    EXPECT_FALSE(onScreen.intersects(floating->geometry()))
                        << book.title.toStdString() << " under " << floating->objectName().toStdString();
                }
            }
        }
        // Guards the loop itself: with no tile in view it would check nothing and still pass.
        EXPECT_GT(seen, 0);
    }
}

// The width rules as the screen applies them. At 700 pixels both panels are held at their minimum,
// so dragging either one outwards changes nothing.
TEST(BookManageScreenLibrary, DetailHandleDragsWithinItsBounds)
{
    TempDocuments docs;
    MainWindow w(QSize(700, 600));
    ASSERT_TRUE(w.settle());
    BookManageScreen *screen = w.screen();
    screen->dragLibraryDetail(-500);
    EXPECT_DOUBLE_EQ(screen->detailPanelWidth(), 250) << "W = 700: the detail panel stays at 250";
    screen->dragLibrarySidebar(300);
    EXPECT_DOUBLE_EQ(screen->sidebarWidth(), 200);
}

// At most one catalogue page is open at a time, and only on the Explore tab; the connection sheet
// belongs to the Library tab.
TEST(BookManageScreenTabs, CataloguePagesAndTheConnectionSheet)
{
    TempDocuments docs;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    BookManageScreen *screen = w.screen();
    screen->setCurrentTab(BookManageScreen::exploreTab);
    screen->openCataloguePage(BookManageScreen::gutenbergCatalogue, QStringLiteral("whale"));
    EXPECT_EQ(screen->openCatalogue(), std::optional<int>(BookManageScreen::gutenbergCatalogue));
    EXPECT_EQ(screen->catalogueQuery(), QStringLiteral("whale"));
    // Opened without a query while the other page is still open, so the new page has to take its
    // place.
    screen->openCataloguePage(BookManageScreen::aozoraCatalogue, std::nullopt);
    EXPECT_EQ(screen->openCatalogue(), std::optional<int>(BookManageScreen::aozoraCatalogue)) << "one page at a time";
    screen->setCurrentTab(BookManageScreen::corpusTab);
    EXPECT_FALSE(screen->openCatalogue()) << "leaving Explore closes the pages";

    // The graph button sits over the Library tab only, outside select mode.
    screen->setCurrentTab(BookManageScreen::libraryTab);
    EXPECT_TRUE(screen->connectionGraphButton()->isVisible());
    const Book a = w.addBook("Alpha");
    // Select mode hides the graph button, and leaving the mode has to bring it back without a
    // change of tab.
    screen->enterSelectMode(a.uuid);
    EXPECT_FALSE(screen->connectionGraphButton()->isVisible());
    screen->exitSelectionMode();
    EXPECT_TRUE(screen->connectionGraphButton()->isVisible());
    screen->openBookConnectionGraph();
    // The sheet deletes itself after it is closed. A QPointer turns null then, where a plain
    // pointer would be left dangling.
    QPointer<ConnectionGraphSheet> sheet = screen->connectionGraphSheet();
    ASSERT_TRUE(sheet);
    EXPECT_DOUBLE_EQ(sheet->extent(), 0.75);
    saveWidgetSnapshot(&w.host, "library_connection_sheet");
    // The sheet takes three quarters of the height from below, so a point 10 pixels from the top
    // lies on the barrier, and a click there closes the sheet.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10)); // the barrier
    // The sheet doesn't vanish during the click, so the pointer is polled until it is null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 3000));
}

// The tips are overlays of the window: they used to stay over the
// connection sheet, and the import tip stayed after books arrived by
// another route than the import button.
TEST(BookManageScreenGuidance, TipsGiveWayToBooksAndToTheConnectionSheet)
{
    TempDocuments docs;
    MainWindow w;
    ASSERT_TRUE(w.settle());
    BookManageScreen *screen = w.screen();
    screen->setCurrentTab(BookManageScreen::libraryTab);
    GuidanceTarget *importTip = screen->importButtonTarget();
    // The import tip depends on what the library shows, so the empty state has to be reached
    // before the tip is looked at.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screen->libraryContent() == BookManageScreen::LibraryContent::emptyLibrary; }, 5000));
    EXPECT_TRUE(importTip->isGuidanceActive()) << "an empty library invites an import";

    // The row goes straight into the database and the import button is never pressed, so the tip
    // has to react to the books themselves.
    w.addBook("Alpha");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return screen->libraryContent() == BookManageScreen::LibraryContent::grid; }, 5000));
    EXPECT_FALSE(importTip->isGuidanceActive()) << "books imported elsewhere count as the import done";
    // With the first book the guidance moves on from the import button to the first tile; the two
    // are not active together.
    GuidanceTarget *firstTile = screen->grid()->firstTileGuidance();
    ASSERT_NE(firstTile, nullptr);
    EXPECT_TRUE(firstTile->isGuidanceActive());

    screen->openBookConnectionGraph();
    QPointer<ConnectionGraphSheet> sheet = screen->connectionGraphSheet();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(firstTile->isGuidanceActive()) << "no tip over the sheet";
    EXPECT_FALSE(importTip->isGuidanceActive());
    // The overlay may not have been created at all. Either way nothing may be visible over the
    // sheet.
    EXPECT_TRUE(!firstTile->tipOverlay() || !firstTile->tipOverlay()->isVisible());
    saveWidgetSnapshot(&w.host, "library_connection_sheet_without_tips");
    sheet->dismiss();
    // The tip is back as soon as the sheet is dismissed, and doesn't wait until the sheet object
    // has been deleted, which the next check allows three seconds for.
    EXPECT_TRUE(firstTile->isGuidanceActive()) << "the tip returns with the library";
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 3000));
}
