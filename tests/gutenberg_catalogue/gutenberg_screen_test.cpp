// The Gutenberg screen over a catalogue written by the test, and over a
// catalogue whose answers the test releases in any order.
#include "gutenberg_fixture.h"

#include "core/theme/app_theme.h"
#include "features/books/public_import/public_book_opener.h"
#include "features/books/public_import/public_book_opener_view.h"
#include "features/gutenberg/filter_autocomplete.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "features/gutenberg/gutenberg_filter_controller.h"
#include "features/gutenberg/gutenberg_filter_sidebar.h"
#include "catalogues/gutenberg/gutenberg_filter_values.h"
#include "features/gutenberg/presentation/gutenberg_book_tile.h"
#include "features/gutenberg/presentation/gutenberg_database_catalog.h"
#include "features/gutenberg/presentation/gutenberg_filter_panel.h"
#include "features/gutenberg/presentation/gutenberg_header.h"
#include "features/gutenberg/presentation/gutenberg_screen.h"
#include "features/gutenberg/presentation/gutenberg_screen_catalog.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "services/asset_manager.h"
#include "shared/widgets/compact_filter_chip.h"
#include "shared/widgets/page_controller_bar.h"
#include "support/fake_clock.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// Keeps the order of the books, so comparing the result with a literal list checks order as well
// as membership.
QList<qint64> bookIds(const QList<GutenbergBook> &books)
{
    QList<qint64> out;
    for (const GutenbergBook &book : books)
        out << book.id;
    return out;
}

// The least a listed book needs in these tests: an id, a title and one EPUB address made from the
// id. The test for a book without an EPUB starts from this one and replaces its formats.
GutenbergBook catalogueBook(qint64 id, const QString &title)
{
    GutenbergBook book;
    book.id = id;
    book.title = title;
    book.formats = {{QStringLiteral("application/epub+zip"), QStringLiteral("https://x/%1.epub").arg(id)}};
    return book;
}

// A catalogue whose page answers wait until the test releases them.
class ControlledCatalog : public GutenbergScreenCatalog
{
public:
    // One request as the screen made it, together with the promise that will answer it. The test
    // reads the first fields to see what was asked and uses the last to decide when the answer
    // comes.
    struct Fetch
    {
        int page = 0;
        QString query;
        bool isAdmin = false;
        // Shared because a QPromise cannot be copied, while both the suspended fetchBooks() and
        // this record must keep it until the answer is given.
        std::shared_ptr<QPromise<GutenbergSearchResult>> answer;
    };

    // Runs up to the co_await inside the caller's own call, so the request is in the list as soon
    // as the screen has asked, with no event loop in between. The position in the list is
    // therefore the order of the calls. The filters are ignored; the page, the query and the
    // administrator flag are recorded.
    QCoro::Task<GutenbergSearchResult> fetchBooks(GutenbergBookFilters, bool isAdmin, int page, QString query) override
    {
        auto promise = std::make_shared<QPromise<GutenbergSearchResult>>();
        // Started before the future is taken, so the screen waits on a computation that counts as
        // running until the test finishes it.
        promise->start();
        QFuture<GutenbergSearchResult> future = promise->future();
        fetches.push_back(Fetch{page, query, isAdmin, promise});
        // Suspends here until answer() or fail() finishes the promise. A stored exception is
        // thrown again at this point and so leaves through the task to the screen.
        GutenbergSearchResult result = co_await future;
        co_return result;
    }
    // Answers without suspending, and gives administrators and others the same number.
    QCoro::Task<qint64> totalAvailableBooksCount(bool) override
    {
        const qint64 count = available;
        co_return count;
    }
    QCoro::Task<QStringList> availableCategories() override
    {
        // Counted at the call, so a test can tell whether a load that was dropped still went on to
        // ask for the options.
        ++optionLoads;
        const QStringList out = categories;
        co_return out;
    }
    QCoro::Task<QStringList> availableBookshelves() override
    {
        const QStringList out = bookshelves;
        co_return out;
    }

    // The index is the position of the request in call order, starting at 0. The result is added
    // before finish(), because a finished promise takes no more results. Using at() turns a
    // request that was not made into an exception instead of a read outside the vector.
    void answer(size_t index, const GutenbergSearchResult &result)
    {
        fetches.at(index).answer->addResult(result);
        fetches.at(index).answer->finish();
    }
    // Ends the request with an exception instead of a result; the message is what the screen's
    // error is compared with later. As in answer(), finish() comes last, since the waiting task
    // resumes only once the future is finished.
    void fail(size_t index, const char *message)
    {
        fetches.at(index).answer->setException(std::make_exception_ptr(std::runtime_error(message)));
        fetches.at(index).answer->finish();
    }

    std::vector<Fetch> fetches;
    qint64 available = 0;
    QStringList categories;
    QStringList bookshelves;
    int optionLoads = 0;
};

// Records nothing: the openings here never get as far as a dialog.
class SilentOpenerView : public PublicBookOpenerView
{
public:
    // Gives the opener no dialog to work with. The messages shown are kept in the list below, in
    // the order they came.
    std::unique_ptr<Dialog> showImportDialog(const QString &, const QString &, PublicBookImportProgressHolder *,
                                             std::function<void()>) override
    {
        return nullptr;
    }
    void showMessage(const QString &message) override { messages << message; }
    bool isShown() const override { return true; }
    void openInWindowReader(const Book &) override {}

    QStringList messages;
};

// A free function taking the future by value keeps its own copy in the coroutine frame. A lambda
// that was itself the coroutine would reach its capture through the lambda object, which can be
// gone when the wait ends.
QCoro::Task<> gutenbergTestGate(QFuture<void> gate)
{
    co_await gate;
}

// Joins the real service and the real database catalogue to a temporary directory, so these tests
// go from the written rows to the widgets. A test usually writes a catalogue with install(), sets
// the search text, makes the screen and calls load(); some leave out or repeat steps to test just
// that.
class GutenbergScreenTest : public ::testing::Test
{
protected:
    // The members are built in the order they are declared, not in the order written here, so home
    // exists before the paths made from it and the assets before the service that takes them. The
    // backend address is on this machine's loopback interface, so a request would not leave the
    // machine.
    GutenbergScreenTest()
        : preferences(home.root() + QStringLiteral("/preferences.ini"))
        , assets(preferences, BackendEndpoints{QString(), QStringLiteral("http://127.0.0.1:9")}, clock)
        , service(assets, nullptr, clock, home.root() + QStringLiteral("/support"))
    {
    }

    // Writes to the path the service itself reports, so both agree on the place. It may be called
    // while a screen already exists: the tests do so to install a catalogue after a failed load or
    // after uninstalling.
    void install(const std::vector<GutenbergRow> &rows, const GutenbergCatalogueOptions &options = {})
    {
        writeGutenbergCatalogue(service.databasePath(), rows, options);
    }

    // The screen gets plain pointers to the fixture's service and controller, so it must be
    // destroyed before the fixture. A unique_ptr local to the test body is. The administrator flag
    // is captured by value, because the function outlives this call.
    std::unique_ptr<GutenbergScreen> makeScreen(bool admin = false, std::unique_ptr<PublicBookOpener> opener = {})
    {
        return std::make_unique<GutenbergScreen>(std::make_unique<GutenbergDatabaseCatalog>(&service),
                                                 [admin] { return admin; }, std::move(opener), &controller);
    }

    // Starts page 1 and waits for its answer.
    void load(GutenbergScreen &screen)
    {
        screen.start();
        // Loading also ends when the load fails, so callers check error() for themselves. A failed
        // ASSERT here returns from this helper only, and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.isLoading(); }, 10000));
    }

    // Declared first so that it is built first and destroyed last: the directory is there for as
    // long as the members that hold paths into it.
    TempDocuments home;
    // A fixed time, so that whatever asks this clock gets the same answer on whichever day the
    // tests run.
    FakeClock clock{QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC)};
    PreferencesStore preferences;
    AssetManager assets;
    GutenbergDatabaseService service;
    GutenbergFilterController controller;
};

TEST_F(GutenbergScreenTest, PagesOfThirtyTwoWithTheHeaderCounts)
{
    // 65 books fill two pages of 32 and leave one for a third. The numbers are padded to two
    // digits, as in "Book 01", so that sorting by title and by number agree.
    std::vector<GutenbergRow> rows;
    for (int i = 1; i <= 65; ++i)
        rows.push_back(listedBook(i, QStringLiteral("Book %1").arg(i, 2, 10, QLatin1Char('0')), 1000 + i));
    // Differs in two ways: its title lacks the word searched for, which keeps it out of the 65
    // matches, and its contributor's year of death keeps it out of the available count. Without it
    // the available count would be 65 whether or not that rule worked.
    rows.push_back(listedBook(90, QStringLiteral("Recent Author"), 5));
    rows.back().deathYear = 2000;
    install(rows);
    controller.setSearchText(QStringLiteral("Book"));
    auto screen = makeScreen();
    screen->resize(900, 700);
    screen->show();
    {
        // The search runs on the global pool: hold its only thread so that a
        // quick worker cannot finish the load inside start().
        QThreadPool *pool = QThreadPool::globalInstance();
        // Lets earlier work finish before the limit is set, so that the one remaining thread is
        // free for the blocking task and not held by something else.
        pool->waitForDone();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore gate;
        // Takes the only thread and keeps it until the semaphore is released. The search that
        // start() queues must wait behind it, which holds the loading state still for the checks
        // and the snapshot.
        pool->start([&gate] { gate.acquire(); });
        screen->start();
        EXPECT_TRUE(screen->isLoading());
        EXPECT_TRUE(controller.isLoading());
        EXPECT_EQ(screen->header()->summary()->text(), QStringLiteral("Searching catalog"));
        saveWidgetSnapshot(screen.get(), "gutenberg_screen_loading");
        // Has to come before the wait that follows: the search could not run while this thread is
        // held, and the wait would reach its time limit.
        gate.release();
        pool->setMaxThreadCount(threads);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000));
    saveWidgetSnapshot(screen.get(), "gutenberg_screen_pages");

    EXPECT_FALSE(screen->error());
    // The total counts the matches on all pages, while books and tiles hold the current page only:
    // 65 against 32. Rounded up, 65 / 32 gives the 3 pages of the pager.
    EXPECT_EQ(screen->total(), 65);
    EXPECT_EQ(screen->books().size(), 32);
    EXPECT_EQ(screen->tiles().size(), 32);
    EXPECT_EQ(controller.resultCount(), 65);
    EXPECT_FALSE(controller.isLoading());
    EXPECT_EQ(screen->pager()->totalPages(), 3);
    EXPECT_TRUE(screen->pager()->isVisible());
    EXPECT_EQ(screen->header()->summary()->text(), QStringLiteral("65 matching EPUB books"));
    EXPECT_EQ(screen->header()->available()->text(), QStringLiteral("65 books available"))
        << "the book of a contributor who died in 2000 is not available to a non-administrator";

    // The last page holds the 65th book.
    emit screen->pager()->pageChanged(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000));
    // The pager counts pages from 0 and the screen from 1, so index 2 is page 3. Two full pages
    // hold 64 books, which leaves 65 - 64 = 1 here.
    EXPECT_EQ(screen->page(), 3);
    EXPECT_EQ(screen->books().size(), 1);
    EXPECT_EQ(screen->pager()->currentPage(), 2);

    // Reload asks for the page shown again.
    const int loads = screen->loadCount();
    screen->header()->reloadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000));
    EXPECT_EQ(screen->loadCount(), loads + 1);
    EXPECT_EQ(screen->page(), 3);

    // A new revision (Enter) starts again at page 1.
    controller.submitSearch();
    // This wait returns at once if nothing is loading, so it relies on submitSearch() having
    // started the load before returning. If the load began later, the page checked next would
    // still be 3. The text is unchanged: Enter searches again even so.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000));
    EXPECT_EQ(screen->page(), 1);
}

TEST(GutenbergScreenPaging, PageCountRoundsUp)
{
    // The totals lie on both sides of each page border: 32 books still fit one page and 33 need a
    // second. No books give 0 pages, not one empty page.
    const std::vector<std::pair<qint64, int>> cases = {{0, 0}, {1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
    for (const auto &[total, pages] : cases)
        EXPECT_EQ(GutenbergScreen::pageCount(total), pages) << total;
}

TEST_F(GutenbergScreenTest, AdministratorsSeeMoreBooksAvailable)
{
    install(sampleGutenbergCatalogue());
    controller.setSearchText(QString());
    auto user = makeScreen(false);
    load(*user);
    // A screen writes its loading state and result count into its controller, so the second screen
    // gets one of its own and the two cannot overwrite each other. It is declared before that
    // screen, so it is also destroyed after it.
    GutenbergFilterController adminFilters;
    adminFilters.setSearchText(QString());
    GutenbergScreen admin(std::make_unique<GutenbergDatabaseCatalog>(&service), [] { return true; }, nullptr,
                          &adminFilters);
    admin.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !admin.isLoading(); }, 10000));
    // Both loads must have succeeded before the counts are compared; after a failure the numbers
    // would say nothing about the rule.
    ASSERT_FALSE(user->error());
    ASSERT_FALSE(admin.error());
    EXPECT_LT(user->availableCount(), admin.availableCount())
        << "the book of a contributor who died in 1957 is hidden from a non-administrator";
    // Book 200 is the one that the administrator flag decides: the same catalogue and the same
    // search text list it for one screen and not for the other.
    EXPECT_FALSE(bookIds(user->books()).contains(200));
    EXPECT_TRUE(bookIds(admin.books()).contains(200));
}

// Opened without its catalogue (an Explore sample chip opens it too), the
// screen says how to install it, as the Aozora screen does, with neither
// Reload nor filters, which could do nothing there.
TEST_F(GutenbergScreenTest, WithoutACatalogueTheScreenSaysHowToInstallItAndDownloadsNothing)
{
    auto screen = makeScreen();
    // Taller than wide, the shape in which the filter panel normally shows. The panel being hidden
    // below is then due to the missing catalogue and not to the window.
    screen->resize(480, 900);
    // A child of a window that is not shown is never visible, so without this the checks for
    // hidden widgets would pass whatever the screen did.
    screen->show();
    load(*screen);
    ASSERT_TRUE(screen->error());
    // The error keeps the message as it was raised, while the label shows a text written for the
    // user. The missing catalogue is the case in which the two differ; another failure shows its
    // own message.
    EXPECT_EQ(*screen->error(), QStringLiteral("Project Gutenberg index database is not installed."));
    EXPECT_TRUE(screen->isCatalogueMissing());
    EXPECT_EQ(screen->errorLabel()->text(),
              QStringLiteral("Project Gutenberg is not installed. Install it from Explore first."));
    EXPECT_TRUE(screen->errorLabel()->isVisible());
    EXPECT_FALSE(screen->header()->isVisible());
    EXPECT_FALSE(screen->filterPanel()->isVisible());
    EXPECT_FALSE(screen->pager()->isVisible());
    EXPECT_FALSE(controller.isLoading());
    // Looking for the catalogue must leave nothing behind either: a file created here would look
    // like an installed catalogue the next time.
    EXPECT_FALSE(QFileInfo::exists(service.databasePath()));
    saveWidgetSnapshot(screen.get(), "gutenberg_screen_not_installed");

    // Installed meanwhile, the screen opened again lists the books.
    install(sampleGutenbergCatalogue());
    // The same screen object starts again, so this also checks that the earlier error and the
    // hidden widgets are put back by a load that succeeds.
    load(*screen);
    EXPECT_FALSE(screen->error());
    EXPECT_FALSE(screen->isCatalogueMissing());
    EXPECT_TRUE(screen->header()->isVisible());
    EXPECT_TRUE(screen->filterPanel()->isVisible());
    EXPECT_FALSE(screen->books().isEmpty());
}

// Uninstalled while the program runs, the catalogue leaves the sidebar no
// count of its last search beside the notice.
TEST_F(GutenbergScreenTest, AnUninstalledCatalogueLeavesTheSidebarNoCount)
{
    install(sampleGutenbergCatalogue());
    controller.setSearchText(QString());
    // The sidebar and the screen know each other only through the controller they share. The
    // screen writes the result count there and the sidebar's label follows it.
    QWidget host;
    auto *row = new QHBoxLayout(&host);
    auto *sidebar = new GutenbergFilterSidebar(&controller, &host);
    row->addWidget(sidebar);
    auto screen = makeScreen();
    // Adding it to the layout makes the host its parent, though the unique_ptr still owns it. The
    // pointer is declared after the host, so it is destroyed first and takes the screen out of the
    // host, which then does not delete it again.
    row->addWidget(screen.get());
    host.resize(1300, 900);
    host.show();
    load(*screen);
    ASSERT_FALSE(screen->error());
    auto *count = sidebar->findChild<QLabel *>(QStringLiteral("gutenbergResultCount"));
    ASSERT_TRUE(count);
    // The text expected next is the plural form, so the sample has to give more than one book.
    ASSERT_GT(screen->total(), 1);
    EXPECT_EQ(count->text(), QStringLiteral("%1 results").arg(screen->total()));

    // The outcome is waited for and checked first, because the load that follows must find the
    // catalogue already gone.
    ASSERT_FALSE(awaitOutcome(service.uninstall()).error);
    load(*screen);
    ASSERT_TRUE(screen->isCatalogueMissing());
    EXPECT_FALSE(controller.resultCount());
    // Without a search there is nothing to count, so the label is empty and does not read "0
    // results".
    EXPECT_EQ(count->text(), QString());
    saveWidgetSnapshot(&host, "gutenberg_uninstalled_sidebar");

    // Installed again, the count is the new search's.
    install(sampleGutenbergCatalogue());
    load(*screen);
    EXPECT_EQ(count->text(), QStringLiteral("%1 results").arg(screen->total()));
}

TEST(GutenbergScreenLoads, AnOlderLoadThatEndsLaterIsDropped)
{
    GutenbergFilterController controller;
    auto owned = std::make_unique<ControlledCatalog>();
    // The screen takes over the catalogue, so the test keeps a plain pointer for giving the
    // answers. It is valid for as long as the screen lives.
    ControlledCatalog *catalog = owned.get();
    catalog->available = 77;
    catalog->categories = {QStringLiteral("Poetry")};
    GutenbergScreen screen(std::move(owned), [] { return false; }, nullptr, &controller);

    controller.setSearchText(QStringLiteral("older"));
    screen.start();
    // Setting text does not search by itself; submitSearch() does. That gives exactly two
    // requests, the second made while the first is still open.
    controller.setSearchText(QStringLiteral("newer"));
    controller.submitSearch();
    ASSERT_EQ(catalog->fetches.size(), 2u);
    EXPECT_EQ(catalog->fetches[0].query, QStringLiteral("older"));
    EXPECT_EQ(catalog->fetches[1].query, QStringLiteral("newer"));

    // The second request is answered first. Its total of 40 also makes two pages, which the page
    // changes further down need.
    catalog->answer(1, {{catalogueBook(2, QStringLiteral("Newer"))}, 40});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.isLoading(); }, 5000));
    // The options are asked for after the page has arrived, so the end of loading does not yet
    // mean that they are there. They need a wait of their own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.availableCategories().isEmpty(); }, 5000));
    catalog->answer(0, {{catalogueBook(1, QStringLiteral("Older"))}, 999});
    // An answer that is dropped changes nothing that could be waited for. The event loop runs for
    // a short while instead, so that the late answer has time to arrive and do its harm if it were
    // not dropped.
    QTest::qWait(50);
    EXPECT_EQ(bookIds(screen.books()), QList<qint64>{2});
    EXPECT_EQ(screen.total(), 40);
    EXPECT_EQ(screen.availableCount(), 77);
    EXPECT_EQ(controller.resultCount(), 40);
    EXPECT_EQ(catalog->optionLoads, 1) << "the dropped load does not load the options";
    EXPECT_FALSE(screen.isLoading());

    // The same with a failure and a page change: the older page's failure
    // leaves the newer page and no error.
    emit screen.pager()->pageChanged(1);
    emit screen.pager()->pageChanged(0);
    // The page changes add requests 2 and 3: index 1 asked for page 2, then index 0 asked for page
    // 1. Request 3 is therefore the newer one, and the failure is given to request 2.
    ASSERT_EQ(catalog->fetches.size(), 4u);
    catalog->answer(3, {{catalogueBook(3, QStringLiteral("Page one"))}, 40});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.isLoading(); }, 5000));
    catalog->fail(2, "worker gone");
    QTest::qWait(50);
    EXPECT_FALSE(screen.error());
    EXPECT_EQ(screen.page(), 1);
    EXPECT_EQ(bookIds(screen.books()), QList<qint64>{3});
}

TEST(GutenbergScreenLoads, AFailingLoadShowsItsErrorAndKeepsNothingLoading)
{
    GutenbergFilterController controller;
    auto owned = std::make_unique<ControlledCatalog>();
    ControlledCatalog *catalog = owned.get();
    GutenbergScreen screen(std::move(owned), [] { return false; }, nullptr, &controller);
    screen.start();
    EXPECT_TRUE(controller.isLoading());
    // An ordinary failure: its message reaches both the error and the label unchanged, unlike that
    // of a catalogue that is not installed.
    catalog->fail(0, "database disk image is malformed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.isLoading(); }, 5000));
    ASSERT_TRUE(screen.error());
    EXPECT_EQ(*screen.error(), QStringLiteral("database disk image is malformed"));
    EXPECT_EQ(screen.errorLabel()->text(), QStringLiteral("database disk image is malformed"));
    EXPECT_FALSE(controller.isLoading());
    // This screen is never shown, so isVisible() would be false in any case. isVisibleTo() asks
    // whether the pager would show if the screen did.
    EXPECT_FALSE(screen.pager()->isVisibleTo(&screen));

    // The next successful load clears the error.
    screen.header()->reloadButton()->click();
    // The click has already made request 1, so it can be answered right away. If the load were
    // started later, at() would throw here.
    catalog->answer(1, {{catalogueBook(5, QStringLiteral("Back"))}, 1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.isLoading(); }, 5000));
    EXPECT_FALSE(screen.error());
    EXPECT_EQ(screen.tiles().size(), 1);
}

TEST_F(GutenbergScreenTest, TilesShowShelvesDownloadsAndOpenOnlyEpubBooks)
{
    install(sampleGutenbergCatalogue());
    // The number alone finds three books of the sample, as another test here shows. The second
    // word narrows them to one, so both terms must match.
    controller.setSearchText(QStringLiteral("1342 Story"));
    auto screen = makeScreen();
    load(*screen);
    ASSERT_EQ(screen->tiles().size(), 1);
    GutenbergBookTile *tile = screen->tiles().front();
    EXPECT_EQ(tile->shelfLabels(), QStringList{QStringLiteral("Science-Fiction & Fantasy")});
    EXPECT_EQ(tile->downloads()->text(), QStringLiteral("15,000 downloads"));
    EXPECT_EQ(tile->readButton()->text(), QStringLiteral("Read"));

    // The leading "Category:" goes, together with any number of spaces after it, none included. It
    // is removed only at the very start: "Browsing: Category: Art" has it further on and stays
    // whole.
    const std::vector<std::pair<QString, QString>> shelves = {
        {QStringLiteral("Category: Science Fiction"), QStringLiteral("Science Fiction")},
        {QStringLiteral("Category:   Poetry"), QStringLiteral("Poetry")},
        {QStringLiteral("Category:Humour"), QStringLiteral("Humour")},
        {QStringLiteral("Best Books Ever Listings"), QStringLiteral("Best Books Ever Listings")},
        {QStringLiteral("Browsing: Category: Art"), QStringLiteral("Browsing: Category: Art")},
    };
    for (const auto &[stored, shown] : shelves)
        EXPECT_EQ(GutenbergBookTile::shelfLabel(stored), shown) << stored.toStdString();

    GutenbergBook noEpub = catalogueBook(9, QStringLiteral("Plain text only"));
    noEpub.formats = {{QStringLiteral("text/plain"), QStringLiteral("https://x/9.txt")}};
    GutenbergBookTile plain(noEpub);
    QSignalSpy reads(&plain, &GutenbergBookTile::readRequested);
    // Pressing a disabled button does nothing, so the check holds whether the tile disables the
    // button or ignores the press.
    plain.readButton()->click();
    EXPECT_EQ(reads.count(), 0) << "a book without an EPUB address opens nothing";
}

TEST_F(GutenbergScreenTest, ReadShowsImportingWhileTheOpenerRuns)
{
    install(sampleGutenbergCatalogue());
    controller.setSearchText(QStringLiteral("Pride"));
    // Stands in for a sign-in that takes as long as the test wants. While it is unfinished the
    // opener stays in the middle of an opening, and the importing state can be looked at.
    QPromise<void> signIn;
    signIn.start();
    PublicBookOpener::Dependencies deps;
    QFuture<void> gate = signIn.future();
    // The lambda is not a coroutine itself: it passes its copy of the future on to the gate
    // function, whose frame keeps it.
    deps.startAccount = [gate] { return gutenbergTestGate(gate); };
    auto view = std::make_unique<SilentOpenerView>();
    SilentOpenerView *silent = view.get();
    auto screen = makeScreen(false, std::make_unique<PublicBookOpener>(deps, std::move(view)));
    load(*screen);
    ASSERT_EQ(screen->tiles().size(), 1);
    GutenbergBookTile *tile = screen->tiles().front();
    // The opening must have begun before click() returns, for the checks that follow run with no
    // event loop in between. The disabled button keeps the same book from being opened a second
    // time meanwhile.
    tile->readButton()->click();
    EXPECT_TRUE(screen->opener()->isOpening(QStringLiteral("gutenberg:1342")));
    EXPECT_EQ(tile->readButton()->text(), QStringLiteral("Importing"));
    EXPECT_FALSE(tile->readButton()->isEnabled());
    saveWidgetSnapshot(screen.get(), "gutenberg_screen_importing");

    // Nobody is signed in: the opening ends with the prompt and the tile
    // offers Read again.
    signIn.finish();
    // Finishing the promise only lets the opener go on; the rest happens when the event loop runs,
    // which this wait provides.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tile->isImporting(); }, 5000));
    EXPECT_EQ(tile->readButton()->text(), QStringLiteral("Read"));
    EXPECT_TRUE(tile->readButton()->isEnabled());
    Q_UNUSED(silent);
}

TEST_F(GutenbergScreenTest, CompactPanelChipsSearchAndResetReloadsPageOne)
{
    install(sampleGutenbergCatalogue());
    controller.setSearchText(QString());
    auto screen = makeScreen();
    screen->resize(480, 900);
    screen->show();
    load(*screen);
    GutenbergFilterPanel *panel = screen->filterPanel();
    EXPECT_TRUE(panel->isVisible()) << "a window taller than wide shows the panel";
    EXPECT_EQ(panel->searchField()->placeholderText(), QStringLiteral("Search title or author"));
    ASSERT_TRUE(panel->chip(QStringLiteral("language"), QStringLiteral("All languages")));
    EXPECT_TRUE(panel->chip(QStringLiteral("language"), QStringLiteral("All languages"))->isSelected());

    // A chip is found by the label it shows, while the controller keeps the stored value. "Sci-Fi
    // & Fantasy" here becomes "Science-Fiction & Fantasy" there.
    CompactFilterChip *scienceFiction = panel->chip(QStringLiteral("category"), QStringLiteral("Sci-Fi & Fantasy"));
    ASSERT_TRUE(scienceFiction);
    emit scienceFiction->tapped();
    EXPECT_EQ(controller.categoryTerm(), QStringLiteral("Science-Fiction & Fantasy"));
    EXPECT_EQ(controller.category(), GutenbergCategoryFilter::scienceFiction);
    // Choosing a filter starts a load at once, without Enter, unlike typing in the search field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000));
    EXPECT_TRUE(scienceFiction->isSelected());
    const QList<qint64> found = bookIds(screen->books());
    EXPECT_TRUE(found.contains(100)) << "the bookshelf 'Category: Science-Fiction & Fantasy'";
    EXPECT_FALSE(found.contains(1342));
    EXPECT_TRUE(panel->chipLabels(QStringLiteral("bookshelf")).contains(QStringLiteral("Best Books Ever Listings")))
        << "the catalogue's bookshelves arrive after the page";
    CompactFilterChip *classics = panel->chip(QStringLiteral("bookshelf"), QStringLiteral("Classics of Literature"));
    ASSERT_TRUE(classics) << "bookshelf chips read without the leading 'Category:'";
    emit classics->tapped();
    // The prefix is left out of the chip's label only. The term must keep it, since it is the
    // value as the catalogue stores it.
    EXPECT_EQ(controller.bookshelfTerm(), QStringLiteral("Category: Classics of Literature"));
    EXPECT_TRUE(classics->isSelected());
    emit classics->tapped();
    EXPECT_FALSE(controller.bookshelfTerm()) << "choosing the selected bookshelf again clears it";
    saveWidgetSnapshot(screen.get(), "gutenberg_screen_compact");

    emit panel->chip(QStringLiteral("downloads"), QStringLiteral("10K+ downloads"))->tapped();
    emit screen->pager()->pageChanged(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000));
    // Taken when nothing is loading any more, so that the loads counted from here on come from the
    // reset.
    const int loads = screen->loadCount();
    controller.setSearchText(QStringLiteral("apple"));
    panel->resetButton()->click();
    // The reset clears the category, the downloads filter and the typed text together, yet may
    // start one load only. It is checked before waiting, so the load must begin within the click.
    EXPECT_EQ(screen->loadCount(), loads + 1);
    EXPECT_EQ(screen->page(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000));
    EXPECT_EQ(controller.downloads(), GutenbergDownloadFilter::any);
    EXPECT_TRUE(panel->chip(QStringLiteral("downloads"), QStringLiteral("Any popularity"))->isSelected());
    EXPECT_TRUE(panel->searchField()->text().isEmpty());
    EXPECT_FALSE(controller.categoryTerm());

    // The panel follows the shape of the window: 1200 by 700 is wider than tall. The change may
    // need the event loop, so it is waited for.
    screen->resize(1200, 700);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 2000)) << "wide windows have the sidebar instead";
}

TEST_F(GutenbergScreenTest, EmptyingTheSearchFieldListsTheWholeCatalogueAgain)
{
    install(sampleGutenbergCatalogue());
    QWidget host;
    auto *row = new QHBoxLayout(&host);
    auto *sidebar = new GutenbergFilterSidebar(&controller, &host);
    row->addWidget(sidebar);
    auto screen = makeScreen();
    row->addWidget(screen.get());
    host.resize(1300, 900);
    host.show();
    load(*screen);
    const qint64 whole = screen->total();
    // The search for "1342" used below finds three books, so the whole catalogue must have more,
    // or the two lists could not be told apart by their totals.
    ASSERT_GT(whole, 3);
    const auto settled = [&] { return QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000); };

    // The field's own clear button, as the user clicks it.
    const auto clearButton = [](QLineEdit *field) {
        // The clear button has no public accessor. Qt gives its action this object name, and the
        // button is the child whose default action it is.
        auto *action = field->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction"));
        ASSERT_TRUE(action);
        QToolButton *button = nullptr;
        for (QToolButton *child : field->findChildren<QToolButton *>())
            if (child->defaultAction() == action)
                button = child;
        ASSERT_TRUE(button);
        button->click();
    };
    const auto backspaces = [](QLineEdit *field) {
        // Puts the cursor behind the last character without selecting anything, so that each
        // Backspace removes one character. The field then passes through "134", "13" and "1"
        // before it is empty.
        field->end(false);
        while (!field->text().isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
    };
    // Crosses the two search fields with several ways of emptying them. Each case leaves its field
    // empty, which the next one needs before it types.
    const struct
    {
        const char *name;
        QLineEdit *field;
        std::function<void(QLineEdit *)> empty;
    } cases[] = {
        {"sidebar clear button", sidebar->searchField(), clearButton},
        {"sidebar text deleted", sidebar->searchField(), backspaces},
        {"panel clear button", screen->filterPanel()->searchField(), clearButton},
        {"panel text selected and deleted", screen->filterPanel()->searchField(),
         [](QLineEdit *field) {
             field->selectAll();
             QTest::keyClick(field, Qt::Key_Delete);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClicks(c.field, QStringLiteral("1342"));
        QTest::keyClick(c.field, Qt::Key_Return);
        ASSERT_TRUE(settled());
        ASSERT_EQ(screen->total(), 3);
        ASSERT_EQ(screen->header()->summary()->text().toStdString(), "3 matching EPUB books");

        // No Enter follows: the field becoming empty must start the load by itself.
        c.empty(c.field);
        EXPECT_TRUE(c.field->text().isEmpty());
        ASSERT_TRUE(settled());
        EXPECT_EQ(screen->total(), whole);
        // Equal only because the sample fits on one page, that is, has no more than 32 books.
        EXPECT_EQ(screen->books().size(), whole);
        EXPECT_EQ(screen->header()->summary()->text().toStdString(), std::to_string(whole) + " matching EPUB books");
        EXPECT_EQ(screen->page(), 1);
    }

    // Typing without Enter still does not search; text that turns blank
    // lists the whole catalogue (the search reads blanks as no terms), once.
    const int loads = screen->loadCount();
    QTest::keyClicks(sidebar->searchField(), QStringLiteral("zeta"));
    EXPECT_EQ(screen->loadCount(), loads);
    // From "zeta" to blanks the search goes from some terms to none, which starts one load. From
    // blanks to the empty text there are no terms before or after, so the count stays where it is.
    controller.setSearchText(QStringLiteral("  "));
    EXPECT_EQ(screen->loadCount(), loads + 1);
    controller.setSearchText(QString());
    EXPECT_EQ(screen->loadCount(), loads + 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen->total(), whole);
}

// Paging and Reload keep the search the list shows: text typed without
// Enter waits for Enter (it would give a page past its few matches, empty
// and without a pager).
TEST_F(GutenbergScreenTest, PagingAndReloadKeepTheSubmittedSearchNotHalfTypedText)
{
    // 65 and 3 books make 68, which is three pages of 32, 32 and 4. The text "poe" finds the last
    // three only, on a single page, so a page change that used it would show an empty page 2.
    std::vector<GutenbergRow> rows;
    for (int i = 1; i <= 65; ++i)
        rows.push_back(listedBook(i, QStringLiteral("Book %1").arg(i, 2, 10, QLatin1Char('0')), 1000 + i));
    for (int i = 1; i <= 3; ++i)
        rows.push_back(listedBook(100 + i, QStringLiteral("Poe Tale %1").arg(i), 10));
    install(rows);
    controller.setSearchText(QString());
    auto screen = makeScreen();
    screen->resize(480, 900);
    screen->show();
    load(*screen);
    ASSERT_EQ(screen->total(), 68);
    QLineEdit *field = screen->filterPanel()->searchField();
    const auto settled = [&] { return QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000); };
    // The cases build on each other and must stay in this order: Reload expects page 2 because the
    // case before it went there.
    const struct
    {
        const char *name;
        std::function<void()> act;
        int page;
    } cases[] = {
        {"page 2", [&] { emit screen->pager()->pageChanged(1); }, 2},
        {"Reload", [&] { screen->header()->reloadButton()->click(); }, 2},
        {"page 3", [&] { emit screen->pager()->pageChanged(2); }, 3},
    };
    // Typed once before the loop and never submitted, so the same unsent text is in the field
    // during every case.
    QTest::keyClicks(field, QStringLiteral("poe"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        ASSERT_TRUE(settled());
        EXPECT_EQ(screen->page(), c.page);
        EXPECT_EQ(screen->total(), 68);
        EXPECT_FALSE(screen->books().isEmpty());
        EXPECT_EQ(screen->header()->summary()->text().toStdString(), "68 matching EPUB books");
        EXPECT_TRUE(screen->pager()->isVisible());
        EXPECT_EQ(screen->pager()->totalPages(), 3);
        EXPECT_EQ(field->text(), QStringLiteral("poe"));
    }

    // Enter searches the text, from page 1; paging then keeps it.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen->page(), 1);
    EXPECT_EQ(screen->total(), 3);
    // Makes the field read "poet", which no title here contains. A total that is still 3 shows
    // that Reload used the submitted "poe".
    QTest::keyClicks(field, QStringLiteral("t"));
    screen->header()->reloadButton()->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen->total(), 3);
}

TEST(GutenbergFilterLabels, StoredValuesGetTheirEnumerationLabel)
{
    // Holding the function as a pointer lets one table cover the languages, the categories and the
    // formats.
    struct Case
    {
        QString (*labelOf)(const QString &);
        QString stored;
        QString shown;
    };
    // A value without a label of its own is shown as it is stored, such as "la" or
    // "application/pdf", and an empty one stays empty.
    const std::vector<Case> cases = {
        {&gutenberg_filter::languageLabel, QStringLiteral("en"), QStringLiteral("English")},
        {&gutenberg_filter::languageLabel, QStringLiteral("la"), QStringLiteral("la")},
        {&gutenberg_filter::categoryLabel, QStringLiteral("Science-Fiction & Fantasy"), QStringLiteral("Sci-Fi & Fantasy")},
        {&gutenberg_filter::categoryLabel, QStringLiteral("Poetry"), QStringLiteral("Poetry")},
        {&gutenberg_filter::formatLabel, QStringLiteral("text/plain"),
         gutenberg_filter::label(GutenbergFormatFilter::plainText)},
        {&gutenberg_filter::formatLabel, QStringLiteral("application/pdf"), QStringLiteral("application/pdf")},
        {&gutenberg_filter::formatLabel, QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.labelOf(c.stored), c.shown) << c.stored.toStdString();
}

TEST_F(GutenbergScreenTest, SidebarAutocompletesMatchValueOrLabelAndKeepAll)
{
    // Stored as plain "Poetry", without the "Category:" prefix, so the shelf can be looked for
    // under exactly that name later on.
    GutenbergRow poem = listedBook(800, QStringLiteral("Odes"), 10);
    poem.bookshelves = {QStringLiteral("Poetry"), QStringLiteral("Best Books Ever Listings")};
    std::vector<GutenbergRow> rows = sampleGutenbergCatalogue();
    rows.push_back(poem);
    GutenbergCatalogueOptions options;
    // Given twice on purpose: the field must offer it once.
    options.categories = {QStringLiteral("Ghost Stories"), QStringLiteral("Ghost Stories")};
    install(rows, options);
    controller.setSearchText(QString());
    QWidget host;
    auto *row = new QHBoxLayout(&host);
    auto *sidebar = new GutenbergFilterSidebar(&controller, &host);
    row->addWidget(sidebar);
    auto screen = makeScreen();
    row->addWidget(screen.get());
    host.resize(1300, 900);
    host.show();
    FilterAutocomplete *category = sidebar->categoryField();
    FilterAutocomplete *bookshelf = sidebar->bookshelfField();
    EXPECT_EQ(sidebar->categoryBox()->itemText(0), QStringLiteral("All"));
    // Bookshelves come from the catalogue alone, so there are none before the first page. The
    // "All" entry belongs to the box and is not counted among the options.
    EXPECT_EQ(bookshelf->options(), QStringList());

    load(*screen);
    EXPECT_TRUE(category->options().contains(QStringLiteral("Ghost Stories")))
        << "the catalogue's categories follow the fixed ones once a page arrived";
    EXPECT_EQ(category->options().count(QStringLiteral("Ghost Stories")), 1);
    EXPECT_TRUE(bookshelf->options().contains(QStringLiteral("Poetry")));
    EXPECT_EQ(sidebar->bookshelfBox()->itemText(0), QStringLiteral("All"));

    // Typing narrows to "All" and the options whose value or label match.
    const std::vector<std::pair<QString, QStringList>> typed = {
        {QStringLiteral("Sci-Fi"), {QStringLiteral("All"), QStringLiteral("Science-Fiction & Fantasy")}},
        {QStringLiteral("  science-fiction "), {QStringLiteral("All"), QStringLiteral("Science-Fiction & Fantasy")}},
        {QStringLiteral("ghost"), {QStringLiteral("All"), QStringLiteral("Ghost Stories")}},
        {QStringLiteral("zzz"), {QStringLiteral("All")}},
    };
    for (const auto &[text, expected] : typed)
        EXPECT_EQ(category->suggestions(text), expected) << text.toStdString();
    QLineEdit *edit = sidebar->categoryBox()->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("Sci-Fi"));
    EXPECT_EQ(category->currentSuggestions(),
              (QStringList{QStringLiteral("All"), QStringLiteral("Science-Fiction & Fantasy")}));
    EXPECT_FALSE(controller.categoryTerm()) << "typing alone chooses nothing";

    // The focus rules: leaving returns to the current value.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(edit, &out);
    EXPECT_TRUE(edit->text().isEmpty());

    // Choosing an option, then "All", then Clear.
    const int science = sidebar->categoryBox()->findText(QStringLiteral("Science-Fiction & Fantasy"));
    // Index 0 is "All" and -1 means not found, so a real option has to lie above 0.
    ASSERT_GT(science, 0);
    // Qt emits this signal when the user chooses an entry, not when the index is set by code, so
    // the test emits it itself.
    emit sidebar->categoryBox()->activated(science);
    EXPECT_EQ(controller.category(), GutenbergCategoryFilter::scienceFiction);
    EXPECT_EQ(edit->text(), QStringLiteral("Science-Fiction & Fantasy"));
    EXPECT_TRUE(category->clearAction()->isVisible());
    emit sidebar->categoryBox()->activated(0);
    EXPECT_FALSE(controller.categoryTerm());
    EXPECT_TRUE(edit->text().isEmpty());
    // The other way to choose: the full name of an option typed into the field and confirmed with
    // Enter.
    sidebar->bookshelfBox()->setEditText(QStringLiteral("Poetry"));
    emit sidebar->bookshelfBox()->lineEdit()->returnPressed();
    EXPECT_EQ(controller.bookshelfTerm(), QStringLiteral("Poetry"));
    EXPECT_EQ(bookshelf->clearAction()->text(), QStringLiteral("Clear"));
    bookshelf->clearAction()->trigger();
    EXPECT_FALSE(controller.bookshelfTerm());
    EXPECT_TRUE(sidebar->bookshelfBox()->currentText().isEmpty());
    EXPECT_FALSE(bookshelf->clearAction()->isVisible());

    EXPECT_EQ(bookshelf->openAction()->text(), QStringLiteral("Open"));
    bookshelf->openAction()->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar->bookshelfBox()->view()->isVisible(); }, 2000));
    sidebar->bookshelfBox()->hidePopup();

    controller.setCategoryTerm(QStringLiteral("Ghost Stories"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isLoading(); }, 10000));
    // Leaves half a name in the field so that the snapshot shows it beside a category that has
    // been chosen.
    sidebar->bookshelfBox()->setEditText(QStringLiteral("Best"));
    saveWidgetSnapshot(&host, "gutenberg_screen_sidebar");
}

// The marks at the end of a combo box's face: runs of columns with ink in
// its right part, apart from a clear column.
int gutenbergDropDownMarks(QComboBox *box)
{
    const QImage image = box->grab().toImage();
    // The margins keep the border of the box out of the strip, where it would count as ink. For an
    // image 200 wide and 30 high the strip covers columns 120 to 196 and rows 4 to 25.
    const int top = 4;
    const int bottom = image.height() - 5;
    const int left = image.width() * 3 / 5;
    const int right = image.width() - 4;
    // The face: the colour most of the strip has.
    QHash<QRgb, int> counts;
    for (int x = left; x <= right; ++x)
        for (int y = top; y <= bottom; ++y)
            ++counts[image.pixel(x, y)];
    // Taken from the picture and not from the theme, so the same count works on light and dark
    // boxes. It holds as long as the marks cover less of the strip than the background does.
    const QRgb face = std::max_element(counts.cbegin(), counts.cend()).key();
    // One pixel is enough to mark the column. The largest difference in a single channel decides:
    // against a face value of 250, a pixel at 215 differs by 35 and is ignored, one at 205 differs
    // by 45 and counts.
    const auto inked = [&](int x) {
        for (int y = top; y <= bottom; ++y) {
            const QRgb p = image.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(face)), std::abs(qGreen(p) - qGreen(face)),
                          std::abs(qBlue(p) - qBlue(face))}) > 40)
                return true;
        }
        return false;
    };
    // Counts where ink begins, not how many columns have it: clear, ink, ink, clear, ink gives 2
    // marks.
    int marks = 0;
    bool inMark = false;
    for (int x = left; x <= right; ++x) {
        const bool ink = inked(x);
        if (ink && !inMark)
            ++marks;
        inMark = ink;
    }
    return marks;
}

// Every drop-down of the sidebar shows one arrow, in light and dark: the
// autocomplete fields their own Open button, the others the combo box's.
TEST(GutenbergFilterSidebarLook, EveryDropDownShowsOneArrow)
{
    GutenbergFilterController controller;
    for (const char *id : {"light", "dark"}) {
        SCOPED_TRACE(id);
        QWidget host;
        // Applied before the sidebar is made, so its widgets are built under the theme being
        // checked.
        AppTheme::apply(&host, AppTheme::forThemeId(QString::fromLatin1(id)));
        auto *row = new QHBoxLayout(&host);
        auto *sidebar = new GutenbergFilterSidebar(&controller, &host);
        row->addWidget(sidebar);
        host.resize(360, 600);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        // A chosen value would bring up the Clear button, a second mark in the strip, so the count
        // of one below depends on the field being empty.
        EXPECT_TRUE(sidebar->categoryBox()->lineEdit()->text().isEmpty()) << "no value: no Clear button";
        for (QComboBox *box : {sidebar->languageBox(), sidebar->categoryBox(), sidebar->bookshelfBox(),
                               sidebar->downloadsBox(), sidebar->formatBox()}) {
            EXPECT_EQ(gutenbergDropDownMarks(box), 1) << box->objectName().toStdString();
        }
        EXPECT_TRUE(sidebar->categoryField()->openAction()->isVisible());
        saveWidgetSnapshot(sidebar, QStringLiteral("gutenberg_sidebar_") + QString::fromLatin1(id));
    }
}

TEST(GutenbergFilterTexts, SearchHintFollowsTheWindowLanguage)
{
    GutenbergFilterController controller;
    const std::vector<std::pair<QString, QString>> languages = {
        {QStringLiteral("en"), QStringLiteral("Search title or author")},
        {QStringLiteral("ja"), QStringLiteral("タイトルまたは著者を検索")},
        {QStringLiteral("zh_Hant"), QStringLiteral("搜尋書名或作者")},
    };
    for (const auto &[language, hint] : languages) {
        SCOPED_TRACE(language.toStdString());
        QWidget host;
        // Attached to the host before its children are made, so that they can find the language
        // through their parent when they set their texts.
        AppLocalizations::attach(&host, &lookupAppLocalizations(AppLocale::parse(language)));
        // Both widgets have the host as parent but live on the stack. Declared after it, they are
        // destroyed first and leave it, so the host does not delete them.
        GutenbergFilterSidebar sidebar(&controller, &host);
        GutenbergFilterPanel panel(&controller, &host);
        EXPECT_EQ(sidebar.findChild<QLineEdit *>(QStringLiteral("gutenbergSearchField"))->placeholderText(), hint);
        EXPECT_EQ(panel.findChild<QLineEdit *>(QStringLiteral("gutenbergPanelSearch"))->placeholderText(), hint);
    }
}

} // namespace
