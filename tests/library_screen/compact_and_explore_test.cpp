// The library screen in a compact window (the book's page, the drawer, the
// AI button and the chat page) and the Explore tab's catalogue filters.
#include "app/my_app.h"
#include "app/my_app_home.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "features/aozora_bunko/aozora_filter_controller.h"
#include "features/aozora_bunko/aozora_filter_sidebar.h"
#include "features/aozora_bunko/presentation/aozora_bunko_screen.h"
#include "features/book_library/presentation/book_detail_screen.h"
#include "features/book_library/presentation/widgets/metadata_panel.h"
#include "features/book_library/presentation/book_manage_compact_layout.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/ai_chat_panel.h"
#include "features/book_library/presentation/widgets/book_view_grid.h"
#include "features/book_library/presentation/widgets/catalogue_results_page.h"
#include "features/book_library/presentation/widgets/corpus_sidebar_placeholder.h"
#include "features/book_library/presentation/widgets/library_chat_page.h"
#include "features/book_library/presentation/widgets/library_drawer.h"
#include "features/gutenberg/gutenberg_filter_controller.h"
#include "features/gutenberg/gutenberg_filter_sidebar.h"
#include "platform/preferences_store.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Each window test builds on this fixture: it starts the main window at the given size, and width
// decides the layout under test, 700 giving the compact one and 1400 the wide one. Books go
// straight into the window's own database, so the screen has to notice them by itself.
struct Window : StartedMainWindow
{
    explicit Window(QSize size)
        : StartedMainWindow(size)
    {
        // The null check comes first because the predicate may run before there is a screen. On a
        // timeout the failure is recorded but the test body still runs, since a fatal assertion
        // cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitFor([this] { return screen() && !screen()->isSwitchingUser(); }, 15000));
    }

    AppDatabase &db() const { return *context->database(); }

    // Inserts a row and reads it back by id, so the returned Book holds what the database stored
    // and can be passed to updateBook later. No file is created for the path, and the fresh uuid
    // keeps paths distinct even when titles repeat.
    Book addBook(const QString &title)
    {
        BooksCompanion others;
        others.userId = QStringLiteral("guest");
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const qint64 id = db().addBook(BooksCompanion::insert(uuid, title, QStringLiteral("/nowhere/") + uuid + ".epub",
                                                              QStringLiteral("epub"), others));
        return db().selectSingle(db().books(), Where::eq(QStringLiteral("id"), id));
    }
};

} // namespace

TEST(BookManageScreenCompact, ATapOpensTheBooksPageThatFollowsTheRow)
{
    // Declared before the window so that it is destroyed after it; swapping the two would remove
    // it while the window still exists.
    TempDocuments docs;
    Window w(QSize(700, 1000));
    BookManageScreen *screen = w.screen();
    ASSERT_TRUE(screen->isCompact());
    const Book book = w.addBook("Alpha");
    // The insert returns before the grid is sure to list the book, and the tile rectangle below is
    // only useful once it does. Expecting exactly one also relies on the library starting empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->grid()->books().size() == 1; }, 5000));
    const QRect tile = screen->grid()->tileRect(book.uuid);
    QTest::mouseClick(screen->grid()->viewport(), Qt::LeftButton, {}, tile.center());
    BookManageCompactLayout *compact = screen->compactLayout();
    ASSERT_TRUE(QTest::qWaitFor([&] { return compact->detailScreen() != nullptr; }, 3000));
    // A guarded pointer, because the page is destroyed when it closes: the last check of this test
    // waits for it to turn null, where a raw pointer would dangle.
    QPointer<BookDetailScreen> page = compact->detailScreen();
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Alpha"));
    EXPECT_FALSE(screen->grid()->tileRect(book.uuid).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isTransitionComplete(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isVisible(); }, 3000));
    saveWidgetSnapshot(&w.host, "library_compact_book_page");

    // After the slide the page follows the row.
    QSignalSpy changed(page.data(), &BookDetailScreen::currentBookChanged);
    // The copy keeps the row's id, so the update hits the same row, while book itself keeps the
    // old title.
    Book renamed = book;
    renamed.title = QStringLiteral("Alpha, revised");
    w.db().updateBook(renamed);
    // The wait only notices signals that arrive while it runs. If updateBook had already triggered
    // the change, the wait would time out, and the count still accepts it.
    ASSERT_TRUE(changed.wait(3000) || changed.count() > 0);
    EXPECT_EQ(page->currentBook().title, QStringLiteral("Alpha, revised"));
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Alpha, revised"));
    // The page keeps two books apart: book() stays as opened, while currentBook() and the title
    // label follow the database.
    EXPECT_EQ(page->book().title, QStringLiteral("Alpha")) << "the book it was opened with stays";
    // The page's body is the library's metadata panel, following the row.
    auto *panel = qobject_cast<MetadataPanel *>(page->panel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->book().has_value());
    EXPECT_EQ(panel->book()->title, QStringLiteral("Alpha, revised"));

    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    // Hiding the page would not be enough here; the pointer clears only when the page object is
    // really destroyed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.isNull(); }, 3000));
}

TEST(BookManageScreenCompact, TheDrawerBorrowsTheTabsSidebarAndGivesItBack)
{
    TempDocuments docs;
    Window w(QSize(700, 1000));
    BookManageScreen *screen = w.screen();
    BookManageCompactLayout *compact = screen->compactLayout();
    screen->setCurrentTab(BookManageScreen::corpusTab);
    QWidget *sidebar = screen->sidebarOf(BookManageScreen::corpusTab);
    // Must be read before the drawer opens, because opening moves the sidebar to another parent.
    // It is what the later check of the sidebar's return compares against.
    QWidget *home = sidebar->parentWidget();
    ASSERT_TRUE(compact->hasDrawer());
    screen->openDrawer();
    LibraryDrawer *drawer = compact->drawer();
    ASSERT_TRUE(drawer->isOpen());
    // The same widget is expected, not a second copy, so whatever state the sidebar holds goes
    // with it into the drawer.
    EXPECT_EQ(drawer->content(), sidebar);
    EXPECT_TRUE(sidebar->isVisible());
    // Lets the slide run out, with 100 ms to spare, so the snapshot shows the drawer at rest.
    QTest::qWait(LibraryDrawer::kSlideMs + 100);
    saveWidgetSnapshot(&w.host, "library_compact_drawer");

    // An item of the corpus sample closes the drawer; the sidebar goes home.
    QPushButton *item = sidebar->findChildren<QPushButton *>().value(0);
    // value(0) gives a null pointer when the sidebar has no buttons, so an empty sidebar fails
    // here instead of crashing on the click.
    ASSERT_TRUE(item);
    item->click();
    EXPECT_FALSE(drawer->isOpen());
    // Closing has two stages: isOpen() turns false at once, but the drawer may stay on screen for
    // a while. The sidebar's parent is checked only after the drawer is hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawer->isHidden(); }, 3000));
    EXPECT_EQ(sidebar->parentWidget(), home);
    EXPECT_FALSE(sidebar->isVisible()) << "no side panel in a compact window";

    // The Explore start page has no drawer; an open catalogue page has one.
    screen->setCurrentTab(BookManageScreen::exploreTab);
    EXPECT_FALSE(compact->hasDrawer());
    // A request to open on a tab without a drawer must be ignored, leaving the drawer closed.
    screen->openDrawer();
    EXPECT_FALSE(drawer->isOpen());
    screen->openCataloguePage(BookManageScreen::aozoraCatalogue, std::nullopt);
    EXPECT_TRUE(compact->hasDrawer());
    screen->openDrawer();
    ASSERT_TRUE(drawer->isOpen());
    EXPECT_EQ(drawer->content()->objectName(), QStringLiteral("AozoraSidebarPlaceholder"));
    screen->closeCataloguePages();
    EXPECT_FALSE(drawer->isOpen()) << "the drawer goes with the page";

    // A drag from the left edge opens the drawer too.
    screen->setCurrentTab(BookManageScreen::libraryTab);
    // The drawer closed with the catalogue page may still be leaving the screen, so wait until it
    // is hidden before dragging on the grid.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawer->isHidden(); }, 3000));
    QWidget *target = screen->grid()->viewport();
    // The start point is chosen in screen coordinates, 4 pixels from the left edge, then mapped
    // because the events go to the grid's viewport. If the viewport's corner were at (0, 120) in
    // the screen, (4, 300) would become (4, 180).
    const QPoint edge = target->mapFrom(screen, QPoint(4, 300));
    QTest::mousePress(target, Qt::LeftButton, {}, edge);
    // A move has no button of its own, so the first button argument is NoButton; the second says
    // the left one is held, which makes this a drag. It travels 60 pixels to the right, from x = 4
    // to x = 64 on the screen.
    QMouseEvent move(QEvent::MouseMove, edge + QPoint(60, 0), target->mapToGlobal(edge + QPoint(60, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QTest::mouseRelease(target, Qt::LeftButton, {}, edge + QPoint(60, 0));
    EXPECT_TRUE(drawer->isOpen());
    EXPECT_EQ(drawer->content(), screen->librarySidebarSlot());

    // A wide window has no drawer.
    w.host.resize(1400, 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isCompact(); }, 3000));
    EXPECT_FALSE(drawer->isOpen());
}

TEST(BookManageScreenCompact, TheAIButtonOpensTheChatPage)
{
    TempDocuments docs;
    Window w(QSize(700, 1000));
    BookManageScreen *screen = w.screen();
    BookManageCompactLayout *compact = screen->compactLayout();
    screen->setCurrentTab(BookManageScreen::annotationsTab);
    EXPECT_FALSE(compact->aiButton()->isVisible()) << "only once the annotations view offers the chat";
    screen->setAnnotationChatAvailable(true);
    EXPECT_TRUE(compact->aiButton()->isVisible());
    EXPECT_EQ(compact->aiButton()->toolTip(), QStringLiteral("AI Assistant"));
    screen->setCurrentTab(BookManageScreen::libraryTab);
    // The button needs both conditions, the annotations tab and an available chat. Leaving the tab
    // hides it, but the availability is kept, so returning below is enough to click it without
    // setting it again.
    EXPECT_FALSE(compact->aiButton()->isVisible());
    screen->setCurrentTab(BookManageScreen::annotationsTab);

    QTest::mouseClick(compact->aiButton(), Qt::LeftButton);
    QPointer<LibraryChatPage> page = compact->chatPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isVisible(); }, 3000));
    saveWidgetSnapshot(&w.host, "library_compact_chat_page");
    // Looked up by object name, so renaming the button in the panel makes this null and stops the
    // test at the next line.
    auto *close = page->panel()->findChild<QPushButton *>("aiChatCloseButton");
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.isNull(); }, 3000));

    // The desktop always shows the chat panel: a request changes nothing.
    w.host.resize(1400, 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isCompact(); }, 3000));
    screen->requestAnnotationChat();
    EXPECT_FALSE(compact->chatPage());
    // The annotations tab is still current and the chat still available, so the wide window alone
    // is the reason the button is hidden.
    EXPECT_FALSE(compact->aiButton()->isVisible());
}

TEST(CatalogueFilterControllers, GutenbergTermsRevisionsAndReset)
{
    GutenbergFilterController filters;
    QSignalSpy revisions(&filters, &GutenbergFilterController::revisionChanged);
    EXPECT_TRUE(filters.searchText().isEmpty()) << "the catalogue opens unfiltered";
    filters.setSearchText(QStringLiteral("whale"));
    EXPECT_EQ(revisions.count(), 0) << "typing alone does not search";
    filters.submitSearch();
    EXPECT_EQ(revisions.count(), 1);

    // The chip's exact search value picks the category; other spellings stay
    // a free term.
    filters.setCategoryTerm(QStringLiteral("  Science-Fiction & Fantasy "));
    // Surrounding spaces are trimmed before the comparison, but case counts: the lower-case
    // spelling below matches no category and is kept as a plain term.
    EXPECT_EQ(filters.category(), GutenbergCategoryFilter::scienceFiction);
    EXPECT_EQ(filters.categoryTerm(), QStringLiteral("Science-Fiction & Fantasy"));
    filters.setCategoryTerm(QStringLiteral("science-fiction & fantasy"));
    EXPECT_FALSE(filters.category());
    EXPECT_EQ(filters.categoryTerm(), QStringLiteral("science-fiction & fantasy"));
    const int before = revisions.count();
    filters.setCategoryTerm(QStringLiteral("science-fiction & fantasy"));
    EXPECT_EQ(revisions.count(), before) << "the same term changes nothing";

    filters.setLanguageCode(QStringLiteral("fr"));
    EXPECT_EQ(filters.language(), GutenbergLanguageFilter::french);
    filters.setLanguageCode(QStringLiteral("xx"));
    // An unknown code clears the language chosen before; French does not linger.
    EXPECT_FALSE(filters.language());
    filters.setDownloadsLabel(QStringLiteral("10K+ downloads"));
    EXPECT_EQ(filters.downloads(), GutenbergDownloadFilter::veryPopular);
    filters.setFormatTerm(QStringLiteral("text/plain"));
    EXPECT_EQ(filters.format(), GutenbergFormatFilter::plainText);
    filters.setBookshelfTerm(QStringLiteral("   "));
    // A term of spaces only trims down to nothing and counts as no term.
    EXPECT_FALSE(filters.bookshelfTerm());
    EXPECT_TRUE(filters.hasActiveFilters());

    const int beforeReset = revisions.count();
    filters.resetFilters();
    // Several fields are cleared at once, yet the revision moves by exactly one, so listeners
    // search once per reset.
    EXPECT_EQ(revisions.count(), beforeReset + 1) << "a reset searches again";
    EXPECT_EQ(filters.downloads(), GutenbergDownloadFilter::any);
    EXPECT_TRUE(filters.searchText().isEmpty());
    EXPECT_FALSE(filters.hasActiveFilters());
    EXPECT_FALSE(filters.categoryTerm());

    // Options are trimmed, blanks dropped and duplicates compared without case, the first spelling
    // winning: " Fiction " becomes "Fiction", the empty string goes, "fiction" is a repeat, and
    // "Poetry" is added.
    EXPECT_EQ(GutenbergFilterController::mergeOptions({QStringLiteral(" Fiction "), QString()},
                                                      {QStringLiteral("fiction"), QStringLiteral("Poetry")}),
              (QStringList{QStringLiteral("Fiction"), QStringLiteral("Poetry")}));
    // The count follows the fixed list, so adding a fixed category changes the number expected
    // here.
    EXPECT_EQ(GutenbergFilterController::categoryOptions({QStringLiteral("classics of literature")}).size(), 8)
        << "a catalogue category equal to a fixed one is not repeated";
}

TEST(CatalogueFilterControllers, AozoraLengthToggleAndReset)
{
    AozoraFilterController filters;
    QSignalSpy searches(&filters, &AozoraFilterController::searchChanged);
    // The sidebar works on the controller it is given, so the controller is declared first and
    // outlives it.
    AozoraFilterSidebar sidebar(&filters);
    EXPECT_TRUE(sidebar.searchField()->text().isEmpty());
    sidebar.lengthChip(AozoraContentLengthFilter::Short)->click();
    EXPECT_EQ(filters.contentLength(), AozoraContentLengthFilter::Short);
    EXPECT_TRUE(sidebar.lengthChip(AozoraContentLengthFilter::Short)->isChecked());
    sidebar.lengthChip(AozoraContentLengthFilter::Short)->click();
    EXPECT_FALSE(filters.contentLength()) << "choosing the selected length again clears it";
    filters.setLoadingAndDownloading(true, false);
    filters.setLoadingAndDownloading(true, false);
    filters.setSearchText(QStringLiteral("夏目漱石"));
    // The text was set on the controller, not typed, so this checks the way from controller to
    // field.
    EXPECT_EQ(sidebar.searchField()->text(), QStringLiteral("夏目漱石"));
    sidebar.resetButton()->click();
    EXPECT_TRUE(filters.searchText().isEmpty());
    EXPECT_TRUE(sidebar.searchField()->text().isEmpty());
    // The spy has counted since the top of the test, so the chip clicks, the loading calls, the
    // text change and the reset all share this total. A change in what any of them emits shifts
    // both counts.
    EXPECT_EQ(searches.count(), 4);
    sidebar.resetButton()->click();
    EXPECT_EQ(searches.count(), 4) << "nothing to reset searches nothing";
}

TEST(BookManageScreenExplore, CataloguePagesSayWhenNotInstalledAndShareTheirControllers)
{
    TempDocuments docs;
    Window w(QSize(1400, 900));
    BookManageScreen *screen = w.screen();
    screen->setCurrentTab(BookManageScreen::exploreTab);
    EXPECT_FALSE(screen->aozoraFilterController()) << "made on first use";
    screen->openCataloguePage(BookManageScreen::aozoraCatalogue, QStringLiteral("羅生門"));
    ASSERT_TRUE(screen->aozoraFilterController());
    EXPECT_EQ(screen->aozoraFilterController()->searchText(), QStringLiteral("羅生門"));
    AozoraBunkoScreen *aozora = screen->aozoraScreen();
    ASSERT_TRUE(aozora);
    // The message may appear some time after the page opens, so the state is read only once it is
    // visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return aozora->messageLabel()->isVisible(); }, 5000));
    EXPECT_EQ(aozora->state(), AozoraBunkoScreen::State::notInstalled);
    EXPECT_EQ(aozora->messageLabel()->text(),
              QStringLiteral("Aozora Bunko is not installed. Install it from Explore first."));
    auto *sidebar = screen->findChild<AozoraFilterSidebar *>();
    ASSERT_TRUE(sidebar);
    EXPECT_TRUE(sidebar->isVisible()) << "the sidebar shows beside an open catalogue page";
    // Page and sidebar share one controller, so the query handed to the page also shows up in the
    // sidebar's field.
    EXPECT_EQ(sidebar->searchField()->text(), QStringLiteral("羅生門"));
    saveWidgetSnapshot(&w.host, "library_explore_aozora");

    screen->openCataloguePage(BookManageScreen::gutenbergCatalogue, QStringLiteral("whale"));
    GutenbergFilterController *gutenberg = screen->gutenbergFilterController();
    ASSERT_TRUE(gutenberg);
    EXPECT_EQ(gutenberg->searchText(), QStringLiteral("whale"));
    // Setting the text alone leaves the revision at 0, so 1 shows that the query was also
    // submitted, and only once.
    EXPECT_EQ(gutenberg->revision(), 1) << "the start page's query is submitted";
    auto *gutenbergSidebar = screen->findChild<GutenbergFilterSidebar *>();
    ASSERT_TRUE(gutenbergSidebar);
    EXPECT_TRUE(gutenbergSidebar->isVisible());
    // Opening the second catalogue over the first swaps the sidebars; the first one is hidden
    // without its page being closed explicitly.
    EXPECT_FALSE(sidebar->isVisible());
    screen->closeCataloguePages();
    EXPECT_FALSE(gutenbergSidebar->isVisible()) << "no sidebar on the start page";
}
