// The reader's navigation tabs, desktop panel and drawer with the PDF
// reader's panels: the contents from the outline adapter and the PDF
// highlights panel.
#include "core/database/app_database.h"
#include "reader_stores/highlight_manager.h"
#include "pdf/pdf_toc_adapter.h"
#include "features/reader_chrome/hover_opacity_button.h"
#include "features/pdf_reader/pdf_highlights_panel.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/reader_chrome/reader_navigation_tabs.h"
#include "features/reader_chrome/reader_toc_panel.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// The fixture stores its highlight under this id, and makeTabs builds the highlights panel for the
// same id. The two must agree, or the panel would have no tile to click.
const QString kTabsBook = QStringLiteral("pdf-tabs-book");

// Every node built here gets a destination, so a page lookup can land on each of them. The helper
// in the adapter tests takes an optional page instead, for nodes that lead nowhere.
PdfOutlineNode tabsBookmark(const QString &title, int page, QList<PdfOutlineNode> children = {})
{
    return PdfOutlineNode{title, PdfDestination{page, QStringLiteral("XYZ"), {0, 700, 0}}, std::move(children)};
}

// What the PDF screen hands the navigation tabs, and what they call back.
struct PdfNavigationFixture : ::testing::Test
{
    // Members are constructed in this order and destroyed in reverse, so the documents folder
    // object exists before the database connection opens and outlives it. Keep it first.
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    HighlightManager store;
    PdfTocAdapter adapter;
    QStringList tapped;
    QStringList jumps;
    int adds = 0;

    void SetUp() override
    {
        // Blocks until the store's coroutine has finished. The highlight added at the end of SetUp
        // needs a store that already has its database and owner.
        QCoro::waitFor(store.init(&db, QStringLiteral("guest")));
        // Paths come from zero-based positions: "Part One" is outline_1, its second child
        // outline_1_1, and "An interlude", first child of its third child, outline_1_2_0.
        // Inserting a bookmark shifts the paths that the tests below expect.
        adapter = PdfTocAdapter::fromOutline(
            {tabsBookmark("Front matter", 1),
             tabsBookmark("Part One: Beginnings", 3,
                          {tabsBookmark("Chapter 1. The harbour", 3), tabsBookmark("Chapter 2. The lighthouse", 7),
                           tabsBookmark("Chapter 3. Storm", 12, {tabsBookmark("An interlude", 14)})}),
             tabsBookmark("Part Two", 20, {tabsBookmark("Chapter 4", 20)}), tabsBookmark("   ", 30)});
        store.addHighlight(QStringLiteral("pdf"), QStringLiteral("page_7"), 0, QStringLiteral("page_7"), 30,
                           HighlightManager::kDefaultColor, kTabsBook, QStringLiteral("The lamp was lit at dusk."),
                           std::nullopt, QStringLiteral("Compare with the opening."));
    }

    // Builds a new, parentless set of tabs on each call, so the caller has to give it a parent.
    // The callbacks write to the fixture's lists and counter, which sets built one after another
    // share. The current entry is worked out once from the page, so showing another page takes
    // another call.
    ReaderNavigationTabs *makeTabs(bool inDrawer, int page)
    {
        ReaderTocPanel::Callbacks callbacks;
        callbacks.onItemTap = [this](const QString &path) { tapped << path; };
        callbacks.onDeleteCustomItem = [](const TocItem &) {};
        auto *contents = new ReaderTocPanel(adapter.entries(), adapter.findClosestTocPath(page), inDrawer, callbacks);
        auto *highlights = new PdfHighlightsPanel(
            kTabsBook, [this](const Highlight &h) { jumps << h.startNodeId; }, store);
        return new ReaderNavigationTabs(contents, highlights, inDrawer, [this] { ++adds; });
    }
};

TEST_F(PdfNavigationFixture, SelectedTabSurvivesRebuilds)
{
    QWidget window;
    window.resize(320, 600);
    int selected = 0;
    auto *tabs = makeTabs(false, 8);
    tabs->setParent(&window);
    tabs->setGeometry(window.rect());
    window.show();
    auto *stack = tabs->findChild<QStackedWidget *>();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(tabs->tabBar()->tabText(0), "ToC");
    EXPECT_EQ(tabs->tabBar()->tabText(1), "Highlights");
    // Page 8 has no entry of its own. The greatest entry page not after it is 7, "Chapter 2",
    // which is outline_1_1.
    EXPECT_EQ(qobject_cast<ReaderTocPanel *>(tabs->contentsPanel())->currentPath().value_or(QString()), "outline_1_1");
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(stack->currentWidget(), tabs->highlightsPanel());

    // The highlights panel rebuilding its list leaves the tab alone.
    store.addHighlight(QStringLiteral("pdf"), QStringLiteral("page_2"), 0, QStringLiteral("page_2"), 5,
                       HighlightManager::kDefaultColor, kTabsBook, QStringLiteral("new"));
    EXPECT_EQ(tabs->currentIndex(), 1);

    // The screen rebuilds the tabs (a new page, a layout change) and hands
    // the new ones the index it kept.
    selected = tabs->currentIndex();
    // Deleting a child widget also removes it from the window's children, so the window does not
    // delete it again. The stack pointer goes stale with it and is looked up anew below.
    delete tabs;
    tabs = makeTabs(false, 14);
    tabs->setParent(&window);
    tabs->setGeometry(window.rect());
    tabs->setCurrentIndex(selected);
    // A child added to a window that is already visible stays hidden until it is shown itself.
    tabs->show();
    stack = tabs->findChild<QStackedWidget *>();
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(stack->currentWidget(), tabs->highlightsPanel());
    // Page 14 is exactly that of "An interlude", which beats its parent "Chapter 3" on page 12, so
    // the nested path is the current one.
    EXPECT_EQ(qobject_cast<ReaderTocPanel *>(tabs->contentsPanel())->currentPath().value_or(QString()), "outline_1_2_0");

    auto *add = tabs->findChild<QAbstractButton *>(QStringLiteral("addToContentsButton"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->toolTip(), "Add to Table of Contents");
    add->click();
    EXPECT_EQ(adds, 1);
}

TEST_F(PdfNavigationFixture, TappedEntriesAndHighlightsReachTheScreen)
{
    QWidget window;
    window.resize(320, 600);
    auto *tabs = makeTabs(false, 8);
    tabs->setParent(&window);
    tabs->setGeometry(window.rect());
    window.show();
    auto *contents = qobject_cast<ReaderTocPanel *>(tabs->contentsPanel());
    TocItem chapter = adapter.entries()[1].children[1];
    QWidget *row = contents->rowFor(chapter);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
    EXPECT_EQ(tapped, QStringList{"outline_1_1"});
    // Closes the circle: the path reported by the tap leads through the adapter back to the page
    // the bookmark was given.
    EXPECT_EQ(adapter.destForPath(tapped[0])->pageNumber, 7);

    tabs->setCurrentIndex(1);
    auto *highlights = qobject_cast<PdfHighlightsPanel *>(tabs->highlightsPanel());
    // Must stop the test on failure, because the next line reads the first tile. SetUp stored one
    // highlight for this book.
    ASSERT_EQ(highlights->tiles().size(), 1);
    QTest::mouseClick(highlights->tiles()[0], Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_EQ(jumps, QStringList{"page_7"});
}

TEST_F(PdfNavigationFixture, DesktopPanelAndDrawerSnapshots)
{
    QWidget window;
    window.resize(900, 620);
    int closes = 0;
    auto *tabs = makeTabs(false, 8);
    auto *left = new ReaderDesktopNavigationPanel(tabs, 300, [&] { ++closes; }, &window);
    left->setGeometry(0, 0, 300, 620);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(tabs->contentsPanel()->property("inDrawer").toBool());
    EXPECT_FALSE(saveWidgetSnapshot(tabs, QStringLiteral("pdf_navigation_tabs_contents")).isEmpty());

    HoverOpacityButton *toggle = left->closeToggle();
    EXPECT_EQ(toggle->opacity(), HoverOpacityButton::kIdleOpacity);
    // The hover is faked by sending the enter event straight to the button, so the result does not
    // depend on where the real pointer is. The opacity changes over time, hence the wait that
    // follows.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(toggle, &enter);
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->opacity() == 1.0; }, 2000));
    EXPECT_FALSE(saveWidgetSnapshot(left, QStringLiteral("pdf_desktop_navigation_panel_hover")).isEmpty());
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(10, 10));
    // The callback handed to the panel only counts, so nothing in the test hides the panel and the
    // highlights tab can still be photographed.
    EXPECT_EQ(closes, 1);

    tabs->setCurrentIndex(1);
    EXPECT_FALSE(saveWidgetSnapshot(left, QStringLiteral("pdf_desktop_navigation_panel_highlights")).isEmpty());

    QWidget phone;
    phone.resize(390, 760);
    // A second set of tabs, built for the drawer. Page 20 belongs to both "Part Two" and its child
    // "Chapter 4"; the first in document order, outline_2, is the current entry.
    auto *drawerTabs = makeTabs(true, 20);
    auto *drawer = new ReaderNavigationDrawer(drawerTabs, &phone);
    phone.show();
    EXPECT_TRUE(drawerTabs->contentsPanel()->property("inDrawer").toBool());
    EXPECT_TRUE(qobject_cast<ReaderTocPanel *>(drawerTabs->contentsPanel())->isInDrawer());
    drawer->open();
    // A fixed pause rather than a condition, so that the picture shows the drawer open and not on
    // its way in.
    QTest::qWait(400);
    EXPECT_FALSE(saveWidgetSnapshot(&phone, QStringLiteral("pdf_navigation_drawer")).isEmpty());
}

// A PDF without an outline used to leave the contents tab blank.
TEST_F(PdfNavigationFixture, WithoutAnOutlineTheContentsTabSaysSo)
{
    // Replaces the outline from SetUp. It has to happen before makeTabs, which reads the entries
    // and the closest path from the adapter; without entries there is no closest path.
    adapter = PdfTocAdapter::fromOutline({});
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("ja")}) {
        SCOPED_TRACE(language.toStdString());
        // A new window for each language. It owns the tabs, so they are gone before the next pass
        // attaches other texts.
        QWidget window;
        AppLocalizations::attach(&window, &lookupAppLocalizations(AppLocale::parse(language)));
        window.resize(320, 600);
        auto *tabs = makeTabs(false, 1);
        tabs->setParent(&window);
        tabs->setGeometry(window.rect());
        window.show();
        auto *contents = qobject_cast<ReaderTocPanel *>(tabs->contentsPanel());
        const QString expected = language == QLatin1String("en") ? QStringLiteral("No table of contents")
                                                                 : QStringLiteral("目次はありません");
        EXPECT_EQ(contents->emptyText(), expected);
        EXPECT_TRUE(contents->visibleRows().isEmpty());
        EXPECT_FALSE(contents->scrollArea()->isVisible());
        // The picture's name carries no language, so a second pass would save under the same name.
        if (language == QLatin1String("en")) {
            EXPECT_FALSE(saveWidgetSnapshot(tabs, QStringLiteral("pdf_navigation_tabs_no_outline")).isEmpty());
        }

        // The user's first own entry replaces the message with the list.
        TocItem own;
        own.title = QStringLiteral("Figures");
        // The adapter knows nothing of this path. The panel lists what setItems hands it, without
        // asking for a destination.
        own.path = QStringLiteral("custom_page_4_x");
        own.isUserCreated = true;
        contents->setItems({own});
        EXPECT_TRUE(contents->emptyText().isEmpty());
        EXPECT_TRUE(contents->scrollArea()->isVisible());
        EXPECT_EQ(contents->visibleRows().size(), 1);
    }
}

} // namespace
