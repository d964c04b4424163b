// The Aozora Bunko screen inside the library's Explore tab, over a small
// catalogue file: the sidebar beside it in wide windows, its own filter
// panel above the list in compact ones.
#include "app/window_context.h"
#include "core/database/sqlite_connection.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "features/aozora_bunko/aozora_filter_controller.h"
#include "features/aozora_bunko/aozora_filter_sidebar.h"
#include "features/aozora_bunko/presentation/aozora_book_list_item.h"
#include "features/aozora_bunko/presentation/aozora_bunko_screen.h"
#include "features/aozora_bunko/presentation/aozora_filter_panel.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/library_collection_actions.h"
#include "features/book_library/presentation/widgets/library_collection_tile.h"
#include "features/book_library/presentation/widgets/library_collections_controller.h"
#include "features/book_library/presentation/widgets/library_collections_view.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds the catalogue database that both tests search: a works table with two rows, 羅生門 and こころ.
// CREATE TABLE has no IF NOT EXISTS, so the file must not hold that table yet; each window starts
// over its own TempDocuments, and the function is called once per window.
void writeSmallAozoraCatalogue(const QString &path)
{
    // The connection lives only as long as this function, so it is gone before a test opens the
    // catalogue page.
    SqliteConnection db(path);
    db.executeScript(QStringLiteral(
        "CREATE TABLE works (work_id, title TEXT, title_kana TEXT, subtitle TEXT, original_title TEXT, "
        "release_date TEXT, last_modified TEXT, html_file_url TEXT, html_file_size INTEGER, "
        "content_character_count INTEGER, last_name TEXT, first_name TEXT);"
        "INSERT INTO works VALUES ('127', '羅生門', 'らしょうもん', NULL, NULL, '1997-10-11', '2024-01-01', "
        "'https://www.aozora.gr.jp/cards/000879/files/127_15260.html', 6000, 13000, '芥川', '竜之介');"
        "INSERT INTO works VALUES ('773', 'こころ', 'こころ', NULL, NULL, '1999-04-01', '2024-01-01', "
        "'https://www.aozora.gr.jp/cards/000148/files/773_14560.html', 380000, 170000, '夏目', '漱石');"));
}

} // namespace

// Runs one search through the Explore tab at two window sizes. The results must be the same in
// both; only the place of the filters differs.
TEST(AozoraScreenInLibrary, SidebarInWideWindowsPanelInCompactOnes)
{
    // Each round has its own documents and window, so the compact round inherits no catalogue and
    // no open page from the wide one.
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "wide");
        TempDocuments docs;
        StartedMainWindow w(compact ? QSize(700, 1000) : QSize(1400, 900));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.screen() != nullptr; }, 15000));
        BookManageScreen *screen = w.screen();
        // The catalogue is written before the page is opened, so that the search has rows to find.
        writeSmallAozoraCatalogue(w.context->aozoraDatabaseService()->databasePath());
        screen->setCurrentTab(BookManageScreen::exploreTab);
        screen->openCataloguePage(BookManageScreen::aozoraCatalogue, QStringLiteral("羅生門"));
        AozoraBunkoScreen *aozora = screen->aozoraScreen();
        ASSERT_TRUE(aozora);
        ASSERT_TRUE(QTest::qWaitFor([&] { return aozora->state() == AozoraBunkoScreen::State::results; }, 10000));
        // The query matches the title of one row of two: one item is listed, while catalogCount()
        // below still gives the size of the whole catalogue, 2.
        ASSERT_EQ(aozora->items().size(), 1);
        EXPECT_EQ(aozora->items().front()->book().title, QStringLiteral("羅生門"));
        EXPECT_EQ(aozora->catalogCount(), 2);
        EXPECT_TRUE(aozora->items().front()->readButton()->isEnabled());
        EXPECT_EQ(aozora->isCompact(), compact);
        EXPECT_EQ(aozora->filterPanel()->isVisible(), compact);
        // The sidebar has to exist under the screen in both layouts; in the compact one it is
        // hidden, not absent.
        auto *sidebar = screen->findChild<AozoraFilterSidebar *>();
        ASSERT_TRUE(sidebar);
        EXPECT_EQ(sidebar->isVisible(), !compact);
        saveWidgetSnapshot(&w.host, compact ? QStringLiteral("library_explore_aozora_compact")
                                            : QStringLiteral("library_explore_aozora_wide"));
    }
}

// Open on the Explore card lists the whole catalogue, the first time as
// every time after; a sample chip searches for its sample.
TEST(AozoraScreenInLibrary, OpenListsTheWholeCatalogueAndASampleSearchesForIt)
{
    TempDocuments docs;
    StartedMainWindow w(QSize(1280, 800));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.screen() != nullptr; }, 15000));
    BookManageScreen *screen = w.screen();
    writeSmallAozoraCatalogue(w.context->aozoraDatabaseService()->databasePath());
    screen->setCurrentTab(BookManageScreen::exploreTab);
    auto *explore = screen->findChild<LibraryCollectionsView *>();
    ASSERT_TRUE(explore);
    LibraryCollectionTile *card = explore->tile(LibraryCollectionsController::aozoraId);
    ASSERT_TRUE(card);

    // Asks the screen for its Aozora page at each call, because the page is closed and opened
    // again between calls. It doesn't check for null, so settle() has to succeed first.
    const auto shownTitles = [&] {
        QStringList titles;
        for (AozoraBookListItem *item : screen->aozoraScreen()->items())
            titles << item->book().title;
        return titles;
    };
    // Gives false at once when no Aozora page is open, otherwise waits up to ten seconds for its
    // results.
    const auto settle = [&] {
        AozoraBunkoScreen *aozora = screen->aozoraScreen();
        return aozora && QTest::qWaitFor([&] { return aozora->state() == AozoraBunkoScreen::State::results; }, 10000);
    };
    // The second round opens the page after it has been closed, which shows that neither a search
    // text nor a shortened list is left over from the first.
    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        // The card's signal is emitted directly, so the test covers what the screen does with the
        // request and not the button that sends it.
        emit card->actions()->openRequested();
        ASSERT_TRUE(settle());
        EXPECT_EQ(shownTitles().size(), 2) << shownTitles().join(u',').toStdString();
        EXPECT_TRUE(screen->aozoraFilterController()->searchText().isEmpty());
        screen->closeCataloguePages();
    }
    // The sample is the last name 芥川 and the first name 竜之介 joined. No single column of the row
    // holds that text, so the search has to match the author's full name; only work 127 has it.
    emit card->sampleChosen(QStringLiteral("芥川竜之介"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("羅生門")});
}
