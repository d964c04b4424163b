// The highlights tab as the reader screen builds it: beside the page and in
// the compact drawer, a tap jumping to the highlight, the drawer closing.
// With QUORVEL_TEST_SHOTS set, the last test saves the panel as PNGs.
#include "reader_screen_support.h"

#include "reader_stores/highlight_manager.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/highlight_list_item.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_chrome/reader_highlights_panel.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/reader_chrome/reader_navigation_tabs.h"
#include "support/fixture_books.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// A path inside the fixture books, so the tests that use it begin with the fixture skip and cannot
// run without that collection.
const QString kPanelMobyDick = QStringLiteral("books/epub/idpf-moby-dick.epub");

// Grabs the whole window around the widget, not just the widget, so a drawer or side panel comes
// out together with the page. An unset or empty QUORVEL_TEST_SHOTS makes the call do nothing. The
// folder must exist already, since saving an image does not create it, and a failed save goes
// unreported.
void savePanelShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS");
    if (!dir.isEmpty())
        widget->window()->grab().save(QDir(dir).filePath(name));
}

// A few highlights with and without notes in the first chapters with text;
// answers the first one's (chapter, start node, offset).
struct Added
{
    // The chapter's path as the spine lists it; the tests compare it with currentChapterPath()
    // after a tap.
    QString chapter;
    // The chapter path, an underscore and the paragraph index, the same form the reader uses for
    // its nodes.
    QString nodeId;
    int offset = 0;
};

// Walks the spine and puts one highlight on the first paragraph of at least 80 characters in a
// chapter, stopping after eight. The returned list is in spine order, and the tests rely on that
// when they pair added.at(n) with the panel's items().at(n). A book with few such chapters gives a
// shorter list, so callers check the size before they index.
QList<Added> addHighlights(EPUBReader *r, HighlightManager &store)
{
    const quint32 colors[] = {0xFFFFEB3B, 0xFF81C784, 0xFF64B5F6, 0xFFF06292};
    // An empty entry means a highlight without a note. The last two hold the word the tests search
    // for, so a search has notes as well as book text to look through.
    const QStringList notes{QStringLiteral("Ishmael introduces himself: the sea as his substitute for pistol and ball."),
                            QString(), QStringLiteral("Whale"),
                            QStringLiteral("Compare with the later chapters on the whale's whiteness.")};
    QList<Added> added;
    int made = 0;
    for (const QString &chapter : r->resolver()->spine()) {
        const QList<QPair<int, QString>> paragraphs = BookSearchService::collectParagraphs(chapter, *r->resolver());
        for (const auto &[index, text] : paragraphs) {
            if (text.size() < 80 || made >= 8)
                continue;
            const QString node = chapter + QLatin1Char('_') + QString::number(index);
            const int start = 0;
            // Even turns mark 60 characters and odd turns up to 140, so short and long excerpts
            // alternate. A 90-character paragraph on an odd turn ends at 90; on an even turn the
            // limit of 80 above guarantees that 60 fits.
            const int end = std::min<int>(int(text.size()), made % 2 ? 140 : 60);
            const QString note = notes.at(made % notes.size());
            // The second argument of mid() is a length, not an end position; passing end is right
            // here because start is 0. An empty note is handed over as no value rather than as an
            // empty string.
            store.addHighlight(chapter, node, start, node, end, colors[made % 4], r->bookUuid(), text.mid(start, end),
                               std::nullopt, note.isEmpty() ? std::nullopt : std::optional<QString>(note));
            added << Added{chapter, node, start};
            ++made;
            break; // one per chapter
        }
        if (made >= 8)
            break;
    }
    return added;
}

// Holds the left button at one point for 150 ms longer than the item's own threshold. qWait keeps
// the event loop running meanwhile, so a timer in the item can fire before the release; a plain
// sleep would block it.
void longPress(QWidget *item)
{
    QTest::mousePress(item, Qt::LeftButton, {}, QPoint(40, 20));
    QTest::qWait(HighlightListItem::kLongPressMs + 150);
    QTest::mouseRelease(item, Qt::LeftButton, {}, QPoint(40, 20));
}

} // namespace

TEST(HighlightsPanelScreen, DesktopTabListsSearchesSelectsAndJumps)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kPanelMobyDick);
    // Saved before the book is opened, so that the reader starts in the paginated view.
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}});
    EPUBReader *r = w.open(uuid, QSize(1300, 800));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    ASSERT_NE(r->leftPanel(), nullptr);
    // Index 1 is the highlights tab, here and in the drawer.
    r->leftPanel()->tabs()->setCurrentIndex(1);
    auto *panel = qobject_cast<ReaderHighlightsPanel *>(r->leftPanel()->tabs()->highlightsPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->emptyMessage(), QStringLiteral("No highlights yet"));
    const QList<Added> added = addHighlights(r, w.context->highlightManager());
    // Four are needed because the tap below uses the entry at index 3.
    ASSERT_GE(added.size(), 4);
    // The store's change reached the panel without a call.
    EXPECT_EQ(panel->items().size(), added.size());
    panel->searchField()->setText(QStringLiteral("whale"));
    EXPECT_FALSE(panel->items().isEmpty());
    // The filter has to go before items() is indexed, otherwise index 3 would count among the hits
    // and not in the full list.
    panel->searchField()->clear();

    // A tap jumps to the highlight's chapter.
    const Added target = added.at(3);
    HighlightListItem *item = panel->items().at(3);
    // Ties the row to the added entry first, so a change in the panel's order fails here and not
    // as a puzzling wrong jump further down.
    ASSERT_EQ(item->highlight().startNodeId, target.nodeId);
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_TRUE(QTest::qWaitFor([&] { return r->currentChapterPath() == target.chapter; }, 20000));
    // Lets the jump finish before the window is torn down at the end of the test.
    ReaderWindow::waitJumpSettled(r);
}

TEST(HighlightsPanelScreen, CompactDrawerTapJumpsAndClosesTheDrawer)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    const QString uuid = w.addBook(kPanelMobyDick);
    ReaderWindow::saveSettings({{"reader_horizontal_pagination", "true"}, {"appTheme", "true_dark_red"}});
    EPUBReader *r = w.open(uuid, QSize(500, 820));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    // Added before the drawer opens, the reverse of the desktop test: here the list has to pick up
    // highlights that exist already.
    const QList<Added> added = addHighlights(r, w.context->highlightManager());
    ASSERT_GE(added.size(), 4);
    r->_toggleTocPanel(true);
    ASSERT_NE(r->navigationDrawer(), nullptr);
    ASSERT_TRUE(r->navigationDrawer()->isOpen());
    r->navigationDrawer()->tabs()->setCurrentIndex(1);
    auto *panel = qobject_cast<ReaderHighlightsPanel *>(r->navigationDrawer()->tabs()->highlightsPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->items().size(), added.size());

    const Added target = added.at(2);
    HighlightListItem *item = panel->items().at(2);
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(40, 20));
    // The drawer closes on its own after the tap, so its state is polled, and the chapter is then
    // polled separately with a longer limit because loading it can take more time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !r->navigationDrawer()->isOpen(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return r->currentChapterPath() == target.chapter; }, 20000));
    ReaderWindow::waitJumpSettled(r);
}

// Only with QUORVEL_TEST_SHOTS: the panel beside the page and in the drawer,
// light and true dark, listing, search hits and selection mode.
TEST(HighlightsPanelScreen, SnapshotsInBothLayoutsAndThemes)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    if (qEnvironmentVariableIsEmpty("QUORVEL_TEST_SHOTS"))
        GTEST_SKIP() << "QUORVEL_TEST_SHOTS is not set";
    // Two layouts by two themes give four rounds with three pictures apiece, twelve files in all.
    // A round has its own window and book, so a search or selection does not carry over to the
    // next.
    for (const bool compact : {false, true}) {
        for (const QString &theme : {QStringLiteral("light"), QStringLiteral("true_dark_red")}) {
            ReaderWindow w;
            const QString uuid = w.addBook(kPanelMobyDick);
            // The light rounds leave appTheme out and so take whatever the reader uses without
            // that setting.
            QList<std::pair<QString, QString>> settings{{"reader_horizontal_pagination", "true"}};
            if (theme != QLatin1String("light"))
                settings.append({"appTheme", theme});
            ReaderWindow::saveSettings(settings);
            EPUBReader *r = w.open(uuid, compact ? QSize(500, 820) : QSize(1300, 800));
            ASSERT_TRUE(ReaderWindow::waitSettled(r));
            addHighlights(r, w.context->highlightManager());
            ReaderNavigationTabs *tabs = nullptr;
            if (compact) {
                r->_toggleTocPanel(true);
                tabs = r->navigationDrawer()->tabs();
            } else {
                tabs = r->leftPanel()->tabs();
            }
            tabs->setCurrentIndex(1);
            auto *panel = qobject_cast<ReaderHighlightsPanel *>(tabs->highlightsPanel());
            ASSERT_NE(panel, nullptr);
            // The compact round in the light theme, for example, writes
            // highlights-compact-light-list.png, then the same name ending in search.png and
            // selection.png.
            const QString prefix = QStringLiteral("highlights-%1-%2-").arg(compact ? "compact" : "desktop", theme);
            // The page's cross-fade and the content's reveal are over.
            ReaderWindow::waitJumpSettled(r);
            EXPECT_TRUE(QTest::qWaitFor([&] { return r->isContentRevealed() && r->contentOpacity() >= 1.0; }, 10000))
                << "the content is revealed before the shot";
            QTest::qWait(1000);
            savePanelShot(r, prefix + QStringLiteral("list.png"));
            panel->searchField()->setText(QStringLiteral("whale"));
            QTest::qWait(100);
            savePanelShot(r, prefix + QStringLiteral("search.png"));
            panel->searchField()->clear();
            // The full list must be back by now, as items 1 and 2 are wanted whether or not they
            // match the search. The long press goes to the second item, and the third is then
            // toggled by its id and chapter, so the picture has two rows to show.
            longPress(panel->items().at(1));
            panel->_toggleSelection(panel->items().at(2)->highlight().id, panel->items().at(2)->chapterPath());
            QTest::qWait(100);
            savePanelShot(r, prefix + QStringLiteral("selection.png"));
        }
    }
}
