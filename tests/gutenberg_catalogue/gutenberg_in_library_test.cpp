// The Project Gutenberg page inside the library's Explore tab of a wide
// window, over a catalogue of two pages: what Open lists, and that nothing
// of the Explore pages lies under the floating tab switcher.
#include "app/window_context.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/desktop_tab_switcher.h"
#include "features/book_library/presentation/widgets/library_collection_actions.h"
#include "features/book_library/presentation/widgets/library_collection_tile.h"
#include "features/book_library/presentation/widgets/library_collections_controller.h"
#include "features/book_library/presentation/widgets/library_collections_view.h"
#include "features/gutenberg/gutenberg_filter_controller.h"
#include "features/gutenberg/presentation/gutenberg_screen.h"
#include "gutenberg_fixture.h"
#include "services/theme_manager.h"
#include "shared/widgets/page_controller_bar.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QAbstractScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// 40 books: two pages of 32.
std::vector<GutenbergRow> twoPagesOfBooks()
{
    std::vector<GutenbergRow> rows;
    for (int i = 1; i <= 40; ++i) {
        GutenbergRow row = listedBook(1000 + i, QStringLiteral("Book %1").arg(i), 1000 - i);
        row.deathYear = 1900;
        rows.push_back(row);
    }
    rows.front().title = QStringLiteral("Pride and Prejudice");
    return rows;
}

// The part of a widget the user sees, in the library screen's coordinates.
QRect shownRect(QWidget *widget, QWidget *screen)
{
    const QRect visible = widget->visibleRegion().boundingRect();
    return QRect(widget->mapTo(screen, visible.topLeft()), visible.size());
}

} // namespace

// A theme chosen in a running window restyles all of it, the Explore pages
// too, shown or not yet; they still end above the switcher.
struct SwitcherCase
{
    const char *name;
    QString themeChosenOnTheLibraryTab; // empty: the theme the window started with
};

class GutenbergInLibrary : public ::testing::TestWithParam<SwitcherCase>
{
};

TEST_P(GutenbergInLibrary, OpenListsTheWholeCatalogueAndNothingLiesUnderTheSwitcher)
{
    TempDocuments docs;
    StartedMainWindow w(QSize(1200, 760));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.screen() != nullptr; }, 15000));
    BookManageScreen *screen = w.screen();
    writeGutenbergCatalogue(w.context->gutenbergDatabaseService()->databasePath(), twoPagesOfBooks());
    // The user sizes the window on the Library tab, then picks a theme
    // before ever opening Explore.
    w.host.resize(1280, 800);
    QTest::qWait(0);
    if (const QString id = GetParam().themeChosenOnTheLibraryTab; !id.isEmpty()) {
        [](ThemeManager &themes, QString id) -> QCoro::Task<> { co_await themes.setThemeId(id); }(
            w.context->themeManager(), id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.context->themeManager().themeId() == id; }, 5000));
        QTest::qWait(0);
    }
    screen->setCurrentTab(BookManageScreen::exploreTab);
    QTest::qWait(0);
    const QRect switcher = screen->tabSwitcher()->geometry();
    ASSERT_TRUE(screen->tabSwitcher()->isVisible());

    // The start page: its scrolling cards end above the switcher.
    auto *explore = screen->findChild<LibraryCollectionsView *>();
    ASSERT_TRUE(explore);
    LibraryCollectionTile *card = explore->tile(LibraryCollectionsController::gutenbergId);
    ASSERT_TRUE(card);
    EXPECT_FALSE(shownRect(card, screen).intersects(switcher))
        << "card " << shownRect(card, screen).bottom() << " switcher top " << switcher.top();
    saveWidgetSnapshot(&w.host, QStringLiteral("library_explore_start_1280x800_") + QLatin1String(GetParam().name));

    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        emit card->actions()->openRequested();
        GutenbergScreen *gutenberg = screen->gutenbergScreen();
        ASSERT_TRUE(gutenberg);
        ASSERT_TRUE(QTest::qWaitFor([&] { return gutenberg->total() == 40 && gutenberg->pager()->isVisible(); }, 10000))
            << "Open lists the whole catalogue; total " << gutenberg->total();
        EXPECT_TRUE(screen->gutenbergFilterController()->searchText().isEmpty());
        // The layout places the pager once it has pages.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                auto *next = gutenberg->pager()->findChild<QWidget *>(QStringLiteral("nextPage"));
                return gutenberg->pager()->width() >= gutenberg->pager()->minimumSizeHint().width() && next
                       && next->isVisible() && next->x() > 0;
            },
            5000));
        const QRect pager = shownRect(gutenberg->pager(), screen);
        EXPECT_EQ(pager.size(), gutenberg->pager()->size()) << "the pager is shown whole";
        EXPECT_FALSE(pager.intersects(switcher)) << "pager bottom " << pager.bottom() << " switcher top "
                                                 << switcher.top();
        if (open == 1)
            saveWidgetSnapshot(&w.host, QStringLiteral("library_explore_gutenberg_1280x800_")
                                             + QLatin1String(GetParam().name));
        screen->closeCataloguePages();
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, GutenbergInLibrary,
                         ::testing::Values(SwitcherCase{"asStarted", QString()},
                                           SwitcherCase{"darkChosen", QStringLiteral("dark")},
                                           SwitcherCase{"trueDarkChosen", QStringLiteral("true_dark_red")}),
                         [](const ::testing::TestParamInfo<SwitcherCase> &info) { return std::string(info.param.name); });
