// The library screen as a user meets it: the text of an empty filter
// result, the window narrowed and widened again (floating buttons, the
// drawer's sidebar), Escape on the drawer, a language chosen while the
// window is open, the themes' menus and corpus bar, and the search's
// vectors read when the search field opens.
#include "app/my_app.h"
#include "app/my_app_home.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/book_library/presentation/book_library_search.h"
#include "features/book_library/presentation/book_manage_compact_layout.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/book_manage_top_bar.h"
#include "features/book_library/presentation/widgets/ai_chat_panel.h"
#include "features/book_library/presentation/widgets/annotation_filter_controller.h"
#include "features/book_library/presentation/widgets/annotations_filter_sidebar.h"
#include "features/book_library/presentation/widgets/book_manage_sidebar.h"
#include "features/book_library/presentation/widgets/book_view_grid.h"
#include "features/book_library/presentation/widgets/desktop_tab_switcher.h"
#include "features/book_library/presentation/widgets/library_drawer.h"
#include "features/books/book_service.h"
#include "services/theme_manager.h"
#include "shared/widgets/guidance_target.h"
#include "services/ui_settings_manager.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QAbstractAnimation>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A started window whose constructor returns once the library screen exists and has stopped
// switching users, so a test can take screen() straight away. A constructor cannot hold one of the
// fatal ASSERT checks, hence EXPECT_TRUE: running past 15 seconds marks the test as failed, but
// its body still runs.
struct InUseWindow : StartedMainWindow
{
    explicit InUseWindow(QSize size = QSize(1120, 800))
        : StartedMainWindow(size)
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return screen() && !screen()->isSwitchingUser(); }, 15000));
    }

    AppDatabase &db() const { return *context->database(); }
    BookService &books() const { return *context->bookService(); }

    // The row goes straight into the database and not through the book service, so the screen
    // learns of it a little later; tests wait on orderedBooks() or on a panel before they rely on
    // it. The owner is set to guest whatever the caller's companion says. Only the row exists, as
    // no file is made at its path.
    Book addBook(const QString &title, BooksCompanion others = {})
    {
        others.userId = QStringLiteral("guest");
        // One bare uuid is both the book's key and its file name, so two books with the same title
        // still differ in both.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const qint64 id = db().addBook(BooksCompanion::insert(uuid, title, QStringLiteral("/nowhere/") + uuid + ".epub",
                                                              QStringLiteral("epub"), others));
        // The row is read back by its new id so that the caller holds what the database stored,
        // including the uuid made here.
        return db().selectSingle(db().books(), Where::eq(QStringLiteral("id"), id));
    }

    // Lets the layouts of a resize settle.
    void resizeTo(QSize size)
    {
        // The wait runs the event loop, which delivers the resize and the layout work it posts;
        // geometry read right after resize() could still be the old one.
        host.resize(size);
        QTest::qWait(100);
    }
};

// Widgets with different parents have positions that cannot be compared. This puts them all in the
// screen's coordinates. The widget must sit somewhere below the screen, since mapTo needs an
// ancestor.
QRect inScreen(const QWidget *widget, const BookManageScreen *screen)
{
    return QRect(widget->mapTo(screen, QPoint(0, 0)), widget->size());
}

} // namespace

TEST(LibraryScreenInUse, AnEmptyResultNamesTheSearchOrTheFilterValue)
{
    // Declared before the window, so it is destroyed after it: the documents folder outlasts
    // everything that uses it. The other tests keep the same order.
    TempDocuments docs;
    InUseWindow w;
    BookManageScreen *screen = w.screen();
    // Three stars, so that the one-star chip in the cases below excludes the only book and leaves
    // an empty result.
    BooksCompanion rated;
    rated.rate = 3;
    w.addBook(QStringLiteral("Kokoro"), rated);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->orderedBooks().size() == 1; }, 5000));

    // Both fields are set on each call, an empty one too, so that no text from an earlier case
    // takes part. Setting a typed query does not search by itself; performSearch() has to come
    // last to apply it.
    auto search = [&](const QString &title, const QString &author) {
        screen->openSearch();
        screen->librarySearch()->setTypedTitleQuery(title);
        screen->librarySearch()->setTypedAuthorQuery(author);
        screen->performSearch();
    };
    const QString noResults = QStringLiteral("No results found");
    // Each case starts and ends on the full grid: apply must lead to the noMatch state, undo must
    // bring the grid back. An undo that leaves a chip or a search behind would spoil the case
    // after it.
    const struct
    {
        const char *what;
        std::function<void()> apply, undo;
        QString shown;
    } cases[] = {
        // A typed search that finds nothing is about the search, not a filter.
        {"a title search and no filter", [&] { search(QStringLiteral("no such title"), QString()); },
         [&] { screen->closeSearch(); }, noResults},
        {"an author search and no filter", [&] { search(QString(), QStringLiteral("no such author")); },
         [&] { screen->closeSearch(); }, noResults},
        {"the one-star chip", [&] { w.books().toggleFilter(QStringLiteral("rating"), QStringLiteral("1")); },
         [&] { w.books().clearFilters(); }, QStringLiteral("No books match the filter \"1\".")},
        {"the cloud-only chip",
         [&] { w.books().toggleFilter(QStringLiteral("storageStatus"), QStringLiteral("cloud_only")); },
         [&] { w.books().clearFilters(); }, QStringLiteral("No books match the filter \"cloud_only\".")},
        {"a search and a chip: the chip is named",
         [&] {
             // The title matches the only book, so the search alone would find it. Its three stars
             // fail the filter "1", which makes the chip the reason for the empty result and the
             // thing the message has to name.
             w.books().toggleFilter(QStringLiteral("rating"), QStringLiteral("1"));
             search(QStringLiteral("Kokoro"), QString());
         },
         [&] {
             // Both have to go: the chip left on would keep the book out, and the wait for the
             // grid would run out.
             screen->closeSearch();
             w.books().clearFilters();
         },
         QStringLiteral("No books match the filter \"1\".")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.apply();
        // The result arrives later than the call, so the state is awaited before the text is read.
        // A failed ASSERT leaves the whole test, not only this case.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return screen->libraryContent() == BookManageScreen::LibraryContent::noMatch; }, 5000));
        EXPECT_EQ(screen->libraryMessage()->text(), c.shown);
        c.undo();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->libraryContent() == BookManageScreen::LibraryContent::grid; },
                                    5000));
    }
}

// The stored vectors are read when the search field opens, on a worker
// thread, and not before: start-up and the first paint never wait on them.
TEST(LibraryScreenInUse, OpeningTheSearchReadsTheVectorsAhead)
{
    TempDocuments docs;
    InUseWindow w;
    BookManageScreen *screen = w.screen();
    const Book kokoro = w.addBook(QStringLiteral("Kokoro"));
    BookMetadataEmbedding row;
    // The embedding's own id and its book reference are both the book's uuid.
    row.id = kokoro.uuid;
    row.bookUuid = kokoro.uuid;
    row.userId = QStringLiteral("guest");
    row.modelId = EmbeddingProviderResolver::cloudModelId; // the default choice
    row.contentHash = QStringLiteral("h");
    row.dimension = 2;
    row.createdAt = QDateTime::currentDateTimeUtc();
    row.updatedAt = row.createdAt;
    // The blob is the raw memory of the floats: two of four bytes each, 8 bytes in all, which has
    // to agree with the dimension of 2 above. QByteArray copies them, so the array need not
    // outlive the row.
    const float vector[2] = {1.0f, 0.5f};
    row.embedding = QByteArray(reinterpret_cast<const char *>(vector), sizeof(vector));
    w.db().upsertBookMetadataEmbedding(row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->orderedBooks().size() == 1; }, 5000));
    const BookVectorCache &cache = screen->librarySearch()->vectorCache();
    // The stored row and a painted grid are both there by now, so a count of zero shows that
    // neither of them caused a read.
    EXPECT_EQ(cache.reads(), 0);
    EXPECT_FALSE(cache.isReadingAhead());
    screen->openSearch();
    // The count has gone up as soon as openSearch() returns, while the worker may still be busy.
    // It therefore tells that a read began; isReadingAhead() tells when it is over.
    EXPECT_EQ(cache.reads(), 1);
    ASSERT_TRUE(waitFor([&] { return !cache.isReadingAhead(); }));
    screen->closeSearch();
    // Still one: neither finishing the read nor closing the search starts another.
    EXPECT_EQ(cache.reads(), 1);
}

// The window ends at the size it started with, so any place or parent left over from the narrow
// layout shows up as a button in the wrong spot.
TEST(LibraryScreenInUse, NarrowThenWideKeepsTheImportButtonOverTheList)
{
    TempDocuments docs;
    InUseWindow w(QSize(1120, 800));
    BookManageScreen *screen = w.screen();
    w.addBook(QStringLiteral("Kokoro"));
    // The detail panel has to be showing beside the list before the window narrows, otherwise
    // there is nothing for the button to cover afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->detailPanelSlot()->isVisible(); }, 5000));
    // 700 by 800 is taller than wide and 1120 by 800 is wider than tall. Each size settles before
    // the next one, so both layouts are really built.
    for (const QSize size : {QSize(700, 800), QSize(1120, 800)})
        w.resizeTo(size);
    ASSERT_FALSE(screen->isCompact());
    ASSERT_TRUE(screen->detailPanelSlot()->isVisible());
    const QRect button = inScreen(screen->importButtonTarget(), screen);
    const QRect detail = inScreen(screen->detailPanelSlot(), screen);
    const QRect list = inScreen(screen->grid(), screen);
    EXPECT_LE(button.right(), detail.left()) << "the button covers the detail panel";
    // QRect::right() is the last column inside the rectangle. Both sides use it, so the difference
    // is the plain gap: with the list ending at column 799 the button has to end at 775.
    EXPECT_EQ(button.right(), list.right() - 24) << "24 from the list's right edge";
    saveWidgetSnapshot(&w.host, QStringLiteral("library-after-narrow-and-wide"));
}

TEST(LibraryScreenInUse, TheDrawerClosesOnEscapeAndWideningGivesTheSidebarBack)
{
    TempDocuments docs;
    InUseWindow w(QSize(700, 1000));
    BookManageScreen *screen = w.screen();
    ASSERT_TRUE(screen->isCompact());
    // The drawer belongs to the compact layout, and the sidebar it shows is the same widget the
    // wide layout uses. The two layouts hand that one widget back and forth, which the end of this
    // test checks.
    LibraryDrawer *drawer = screen->compactLayout()->drawer();
    QWidget *sidebar = screen->librarySidebarSlot();

    screen->openDrawer();
    ASSERT_TRUE(drawer->isOpen());
    // The slide is given its full time plus 50 ms, so that Escape meets a drawer that has come to
    // rest.
    QTest::qWait(LibraryDrawer::kSlideMs + 50);
    // The key is sent to the sidebar and not to the drawer itself: the drawer has to close even
    // when a widget inside it receives the key.
    QTest::keyClick(sidebar, Qt::Key_Escape);
    EXPECT_FALSE(drawer->isOpen()) << "Escape closes the drawer";
    // Closing has two steps. isOpen() turns false at once, while the widget may stay visible until
    // it has slid out, so the second step is awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawer->isHidden(); }, 3000));

    screen->openDrawer();
    ASSERT_TRUE(drawer->isOpen());
    QTest::qWait(LibraryDrawer::kSlideMs + 50);
    EXPECT_EQ(sidebar->width(), drawer->panel()->width()) << "the sidebar fills the drawer";
    saveWidgetSnapshot(&w.host, QStringLiteral("library-compact-drawer-open"));
    // The window widens while the drawer is still open, the hardest moment for the hand-over: the
    // drawer has to hide and the sidebar has to leave its panel for the wide layout.
    w.resizeTo(QSize(1400, 900));
    ASSERT_FALSE(screen->isCompact());
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawer->isHidden(); }, 3000));
    EXPECT_NE(sidebar->parentWidget(), drawer->panel());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar->isVisible(); }, 2000))
        << "the wide layout shows its filter sidebar";
    // A sidebar squeezed to a sliver would still count as visible, so its width is checked as
    // well.
    EXPECT_GE(sidebar->width(), 200);
    saveWidgetSnapshot(&w.host, QStringLiteral("library-wide-after-drawer"));
}

TEST(LibraryScreenInUse, AChosenLanguageAppliesWithoutARestart)
{
    TempDocuments docs;
    InUseWindow w;
    BookManageScreen *screen = w.screen();
    // The English text first: only with this known start does the Japanese text below prove a
    // change. The pill existed before the language was chosen, so it has to be updated in place.
    ASSERT_EQ(screen->tabSwitcher()->pill(0)->text(), QStringLiteral("Library"));
    // QCoro::waitFor runs the event loop until the coroutine has finished, so the language is set
    // before the tab changes.
    QCoro::waitFor(w.context->uiSettingsManager().updateLanguage(QStringLiteral("ja"), false));
    screen->setCurrentTab(BookManageScreen::annotationsTab);
    QTest::qWait(100);
    // A missing label gives a text of its own, so a failure tells a label that was not found from
    // one that was not translated.
    const auto shown = [&](const QString &name) {
        const QLabel *label = screen->findChild<QLabel *>(name);
        return label ? label->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(screen->tabSwitcher()->pill(0)->text(), QStringLiteral("ライブラリ"));
    EXPECT_EQ(shown(QStringLiteral("aiChatTitle")), QStringLiteral("AI チャットアシスタント"));
    const auto *filters = screen->findChild<AnnotationsFilterSidebar *>();
    ASSERT_NE(filters, nullptr);
    // The texts of all labels in the sidebar are gathered and one of them has to be the Japanese
    // heading. The whole list goes into the failure message, which shows what stood there instead.
    QStringList texts;
    for (const QLabel *label : filters->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("フィルター"))) << texts.join(" | ").toStdString();
    saveWidgetSnapshot(&w.host, QStringLiteral("library-annotations-ja"));
}

// Each theme gets a window of its own, destroyed at the end of its round, so no colour from the
// theme before can linger and pass a check. Every colour is only sorted into light or dark, which
// lets a theme change its shades without breaking the test.
TEST(LibraryScreenInUse, MenusAndTheCorpusBarTakeTheTheme)
{
    for (const char *theme : {"light", "dark", "true_dark_red"}) {
        SCOPED_TRACE(theme);
        TempDocuments docs;
        InUseWindow w;
        BookManageScreen *screen = w.screen();
        QCoro::waitFor(w.context->themeManager().setThemeId(QString::fromLatin1(theme)));
        QTest::qWait(50);
        const ColorScheme scheme = AppTheme::of(screen).colorScheme;
        // Whether the theme is dark is read from its surface colour and not from its name.
        // Lightness runs from 0 for black to 1 for white, so a near-black surface of 0.07 counts
        // as dark and a near-white one of 0.98 does not.
        const bool dark = scheme.surface.lightnessF() < 0.5;

        screen->topBar()->sortButton()->click();
        QMenu *menu = screen->topBar()->sortMenu();
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 3000));
        // Comparing with dark covers both kinds of theme in one line: a dark one needs a
        // background below 0.5 and text above it, a light one needs the reverse of each.
        EXPECT_EQ(menu->palette().color(QPalette::Window).lightnessF() < 0.5, dark) << "the sort menu's background";
        EXPECT_EQ(menu->palette().color(QPalette::WindowText).lightnessF() > 0.5, dark) << "the sort menu's text";
        saveWidgetSnapshot(menu, QStringLiteral("library-sort-menu-%1").arg(QLatin1String(theme)));
        // A visible popup menu takes the mouse and the keys, so it is closed before the tab
        // changes.
        menu->close();

        screen->setCurrentTab(BookManageScreen::corpusTab);
        QTest::qWait(50);
        auto *selector = screen->findChild<QComboBox *>(QStringLiteral("corpusLanguageSelector"));
        ASSERT_NE(selector, nullptr);
        // Text colours as the style sheets give them: the language selector
        // and the empty corpus's title.
        const auto sheetColor = [](const QWidget *widget) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("color: rgba\\((\\d+),(\\d+),(\\d+),"))
                                                  .match(widget ? widget->styleSheet() : QString());
            return m.hasMatch() ? QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()) : QColor();
        };
        const QColor selectorText = sheetColor(selector);
        // An invalid QColor has the values of black and would pass as dark text in a light theme,
        // so the match is proved before its lightness counts.
        ASSERT_TRUE(selectorText.isValid()) << selector->styleSheet().toStdString();
        EXPECT_EQ(selectorText.lightnessF() > 0.5, dark) << "the language selector's text";
        // The title may not exist yet when the tab opens, so it is looked up again on each try and
        // once more after the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->findChild<QLabel *>(QStringLiteral("corpusEmptyTitle")); }, 3000));
        const QColor emptyTitle = sheetColor(screen->findChild<QLabel *>(QStringLiteral("corpusEmptyTitle")));
        ASSERT_TRUE(emptyTitle.isValid());
        EXPECT_EQ(emptyTitle.lightnessF() > 0.5, dark) << "the empty corpus's title";
        saveWidgetSnapshot(&w.host, QStringLiteral("library-corpus-%1").arg(QLatin1String(theme)));
        screen->setCurrentTab(BookManageScreen::annotationsTab);
        QTest::qWait(50);
        // The chat's hint under its title, in an empty conversation.
        const auto *chat = screen->findChild<AIChatPanel *>();
        ASSERT_NE(chat, nullptr);
        const auto *hint = chat->findChild<QLabel *>(QStringLiteral("aiChatEmptyText"));
        // The hint is compared with the panel's placeholder colour, which has a meaning only while
        // the conversation is empty and its empty state is on show. name() gives the colour as
        // #rrggbb, so a difference in alpha alone does not count.
        ASSERT_TRUE(hint && chat->emptyState()->isVisible());
        // The colour its rules give the hint's text, whatever notation they resolve to.
        EXPECT_EQ(hint->palette().color(QPalette::WindowText).name(), chat->palette().color(QPalette::PlaceholderText).name())
            << "the chat's hint keeps the colour of the theme it was made in";
        saveWidgetSnapshot(&w.host, QStringLiteral("library-annotations-%1").arg(QLatin1String(theme)));
        screen->setCurrentTab(BookManageScreen::libraryTab);
    }
}

TEST(LibraryScreenInUse, TheSortMenuMarksTheDirection)
{
    TempDocuments docs;
    InUseWindow w;
    BookManageScreen *screen = w.screen();
    // Ascending comes first and descending second, so each of the two entries is seen both with
    // and without the mark.
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        w.books().setSortAscending(ascending);
        screen->topBar()->sortButton()->click();
        QMenu *menu = screen->topBar()->sortMenu();
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 3000));
        // With the separators left out the positions are fixed: 0 to 6 are the sort fields, 7 is
        // Ascending and 8 is Descending. The count of 9 guards the indexes used below.
        QList<QAction *> actions;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                actions.append(action);
        ASSERT_EQ(actions.size(), 9);
        const QImage mark = actions[4]->icon().pixmap(16, 16).toImage(); // read date time, the field by default
        // The menu supplies its own samples: the current field shows the mark, the first field
        // shows none. Were the two images equal, the comparisons after them would prove nothing,
        // hence the ASSERT.
        const QImage blank = actions[0]->icon().pixmap(16, 16).toImage();
        ASSERT_NE(mark, blank);
        EXPECT_EQ(actions[7]->icon().pixmap(16, 16).toImage(), ascending ? mark : blank) << "Ascending";
        EXPECT_EQ(actions[8]->icon().pixmap(16, 16).toImage(), ascending ? blank : mark) << "Descending";
        EXPECT_TRUE(actions[7]->text().startsWith(QStringLiteral("Ascending")));
        menu->close();
    }
}

// A download publishes its progress through the book service after every
// chunk; the sidebar and the sort menu are built again only when what they
// show changed, not for each chunk.
TEST(LibraryScreenInUse, ADownloadsProgressRebuildsNeitherTheSidebarNorTheSortMenu)
{
    TempDocuments docs;
    InUseWindow w;
    BookManageScreen *screen = w.screen();
    const Book book = w.addBook(QStringLiteral("Kokoro"));
    // Looked up by name on each call, since a rebuilt sidebar has a new widget under the same
    // name. Comparing the result with an earlier one shows whether a rebuild took place.
    const auto sidebarItems = [&] { return screen->findChild<QWidget *>(QStringLiteral("sidebarContent")); };
    // The sidebar's own watch of the books has brought the new one in (the
    // EPUB row counts it): a loaded machine delivers it after any fixed pause.
    const auto sidebarCountsTheBook = [&] {
        QWidget *items = sidebarItems();
        // Any link of this chain may be missing while the sidebar is being built. Each one passes
        // null on, and the answer is then false, so the caller simply tries again.
        auto *sidebar = items ? screen->findChild<BookManageSidebar *>() : nullptr;
        QWidget *epub = sidebar ? sidebar->item(QStringLiteral("format"), QStringLiteral("epub")) : nullptr;
        return epub && epub->property("countText").toString() == QLatin1String("1");
    };
    // The sign-in service's start (which fails here, with no server) also
    // changes what the sidebar shows: wait until nothing changes it through
    // a quiet spell.
    ASSERT_TRUE(waitFor([&] {
        // One try covers 300 ms: the same widget has to stand there before and after, the book has
        // to be counted and the sign-in service has to be done. A rebuild within the pause gives
        // another widget and the try fails.
        QWidget *before = sidebarItems();
        QTest::qWait(300);
        return sidebarCountsTheBook() && !w.auth().isLoading() && sidebarItems() == before;
    })) << "the sidebar never counted the new book and settled";
    QTest::qWait(50);
    // value(0) answers null for an empty menu, where at(0) would stop the program.
    const auto firstSortItem = [&] { return screen->topBar()->sortMenu()->actions().value(0); };
    // A QPointer turns null when its object is destroyed. The checks below need that as well as
    // the address, because a new widget could be given the memory, and so the address, of the old
    // one.
    const QPointer<QWidget> items = sidebarItems();
    const QPointer<QAction> sortItem = firstSortItem();
    ASSERT_TRUE(items);
    ASSERT_TRUE(sortItem);

    // Five reports, from 1000 of 5000 up to 5000 of 5000, so the finished state is among them.
    for (int chunk = 1; chunk <= 5; ++chunk)
        w.books().setDownloadProgress(book.uuid, chunk * 1000, 5000);
    QTest::qWait(50);
    EXPECT_EQ(sidebarItems(), items.data()) << "the sidebar's items were built again";
    EXPECT_TRUE(items) << "the sidebar's items were replaced";
    EXPECT_EQ(firstSortItem(), sortItem.data()) << "the sort menu was built again";
    EXPECT_TRUE(sortItem);

    // A change they show still builds them again.
    w.books().toggleFilter(QStringLiteral("author"), QStringLiteral("Nobody"));
    // The order is flipped from whatever it is now, so this is a real change for any default.
    w.books().setSortAscending(!w.books().sortAscending());
    QTest::qWait(50);
    // This holds whether the old widget is already gone, which makes data() null, or still waits
    // to be deleted.
    EXPECT_NE(sidebarItems(), items.data()) << "a filter shows in the sidebar";
    EXPECT_FALSE(sortItem) << "another order shows in the sort menu";
    w.books().clearDownloadProgress(book.uuid);
}

// The first tile's glow pulses while the library is the window in use. A
// reader window opened over it takes the focus; the library behind must then
// stop repainting its list (the glow's frames repainted the tiles under it
// sixty times a second), keep the glow and tip at rest, and pulse again once
// the user comes back to it.
TEST(LibraryScreenInUse, TheListBehindAnotherWindowStopsRepaintingUntilTheLibraryIsBackInUse)
{
    TempDocuments docs;
    InUseWindow w;
    w.addBook(QStringLiteral("Kokoro"));
    auto *grid = w.screen()->findChild<BookViewGrid *>();
    ASSERT_NE(grid, nullptr);
    // Null until the first tile has its guidance, so the wait below can poll it from the start.
    const auto glow = [&]() -> QWidget * {
        GuidanceTarget *target = grid->firstTileGuidance();
        return target ? target->glowOverlay() : nullptr;
    };
    ASSERT_TRUE(waitFor([&] {
        // All of these have to hold together. The glow pulses only in the active window, and a
        // grid or a sign-in still loading could repaint the list for reasons of its own.
        return glow() && glow()->isVisible() && !grid->isLoading() && !w.auth().isLoading() && w.host.isActiveWindow();
    })) << "the first tile's guidance never showed in the active library";
    GuidanceTarget *target = grid->firstTileGuidance();
    // The scale at rest is 1.0, as checked further down. More than 1.01 is clear of rounding and
    // means that the pulse is moving.
    ASSERT_TRUE(waitFor([&] { return target->glowScale() > 1.01; })) << "the glow pulses in the window in use";

    int paints = 0;
    // Counts paint events and returns false, so each one still reaches the widget and the list is
    // drawn as usual.
    struct PaintCounter : QObject
    {
        int *count;
        explicit PaintCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    // A scroll area draws its content on the viewport, so that is where the paint events arrive.
    grid->viewport()->installEventFilter(&counter);

    // A plain widget without a parent is a window of its own, which is all that is needed to take
    // the focus from the library.
    QWidget reader;
    reader.resize(900, 700);
    reader.show();
    reader.activateWindow();
    ASSERT_TRUE(waitFor([&] { return reader.isActiveWindow() && !w.host.isActiveWindow(); }));
    // What the change of focus itself repaints is done before the count.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // The count starts anew after the repaints of the focus change. At sixty frames a second the
    // 600 ms below would bring about 36 paints, so even a slow pulse would not go unseen.
    paints = 0;
    QTest::qWait(600);
    EXPECT_EQ(paints, 0) << "the list behind the reader kept repainting";
    EXPECT_TRUE(glow()->isVisible()) << "the glow stays, at rest";
    EXPECT_TRUE(target->tipOverlay() && target->tipOverlay()->isVisible());
    // At rest means exactly 1.0, not wherever the pulse happened to be when the focus left.
    EXPECT_DOUBLE_EQ(target->glowScale(), 1.0);

    // The reader is hidden first, so that it cannot hold on to the focus when the library asks for
    // it.
    reader.hide();
    w.host.activateWindow();
    EXPECT_TRUE(waitFor([&] { return target->glowScale() > 1.01; })) << "the library in use pulses again";
    grid->viewport()->removeEventFilter(&counter);
}

// A library left open costs nothing at rest: once the glow of its first task
// has had its cycles, nothing in the window keeps running. A looping
// animation or a repeating timer left on would wake the program for ever.
TEST(LibraryScreenInUse, AnEmptyLibraryAtRestRunsNoAnimationOrTimer)
{
    TempDocuments docs;
    InUseWindow w;
    w.host.activateWindow();
    auto *import = w.screen()->findChild<GuidanceTarget *>();
    // The hint has to be seen pulsing first. Without that, the check at the end that it no longer
    // pulses would also pass for a window where it never began.
    ASSERT_TRUE(waitFor([&] {
        return import && import->isPulsing() && w.host.isActiveWindow() && !w.auth().isLoading();
    })) << "the import hint never pulsed in the active library";

    // Each animation's own clock to its end: the pulse's cycles, anything
    // that slides or fades. One that loops for ever has no end.
    QStringList endless;
    // Moving an animation to its total duration ends it now, without sitting through it: three
    // loops of 1000 ms have a total of 3000. Qt gives -1 as the total of an endless loop, so a
    // negative value picks those out.
    for (QAbstractAnimation *animation : w.host.findChildren<QAbstractAnimation *>()) {
        if (animation->state() != QAbstractAnimation::Running)
            continue;
        if (animation->totalDuration() < 0)
            endless << QString::fromLatin1(animation->parent()->metaObject()->className());
        else
            animation->setCurrentTime(animation->totalDuration());
    }
    EXPECT_EQ(endless.join(u',').toStdString(), "") << "animations that loop at rest";
    QCoreApplication::processEvents();
    // The children are searched again, because the end of one animation can start another and the
    // first list would not hold it.
    QStringList running;
    for (QAbstractAnimation *animation : w.host.findChildren<QAbstractAnimation *>())
        if (animation->state() == QAbstractAnimation::Running)
            running << QString::fromLatin1(animation->parent()->metaObject()->className());
    EXPECT_EQ(running.join(u',').toStdString(), "") << "animations still running after their end";
    QStringList repeating;
    // A single-shot timer fires once and is then quiet, so only repeating ones count. The report
    // names the parent's class and the interval to lead to the owner.
    for (QTimer *timer : w.host.findChildren<QTimer *>())
        if (timer->isActive() && !timer->isSingleShot())
            repeating << QString::fromLatin1(timer->parent()->metaObject()->className()) + QLatin1Char(' ')
                             + QString::number(timer->interval());
    EXPECT_EQ(repeating.join(u',').toStdString(), "") << "timers that repeat at rest";
    EXPECT_FALSE(import->isPulsing());
    EXPECT_TRUE(import->glowOverlay()->isVisible()) << "the hint stays, at rest";
}
