// The reader screen's navigation: contents, in-book search, links and
// footnotes, pictures, keys and the side panels, over a small book.
#include "navigation_book.h"
#include "reader_screen_support.h"

#include "reader_stores/reader_settings_manager.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/epub_reader_floating_toolbar.h"
#include "features/reader_chrome/footnote_overlay.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader_ai/reader_desktop_side_panel.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/reader_chrome/reader_toc_panel.h"
#include "features/reader/presentation/widgets/views/full_screen_image_viewer.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "platform/preferences_store.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Full paths inside the archive with spaces decoded, which is the form currentChapterPath()
// answers and node ids start with.
const QString kNavigationCh1 = QStringLiteral("OEBPS/xhtml/ch1.xhtml");
const QString kCh2 = QStringLiteral("OEBPS/text/ch 2.xhtml");
const QString kNotes = QStringLiteral("OEBPS/xhtml/notes.xhtml");

// Does nothing unless QUORVEL_TEST_SHOTS names a folder, so the tests can call it unconditionally.
// It grabs the whole window.
void saveNavigationShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS");
    if (!dir.isEmpty())
        widget->window()->grab().save(QDir(dir).filePath(name));
}

// A reader on the navigation book.
struct NavigationReader
{
    ReaderWindow w;
    // Null until open() has run; the tests read it after asserting that open() succeeded.
    EPUBReader *r = nullptr;

    // Adds the book, saves the view setting and opens the reader, in that order, since the setting
    // has to be stored before the screen is built. Returns false when the screen does not settle,
    // so callers wrap it in ASSERT_TRUE.
    bool open(QSize size = QSize(1300, 800), BooksCompanion row = {}, bool paginated = true)
    {
        // A caller may pass a row for another column, such as customTocJson, and still gets an
        // English book; a language that was given is kept.
        if (!row.language.present())
            row.language = QStringLiteral("en");
        const QString uuid = w.addBookBytes(QStringLiteral("navigation.epub"), NavigationBook::build(), row);
        ReaderWindow::saveSettings({{"reader_horizontal_pagination", paginated ? "true" : "false"}});
        r = w.open(uuid, size);
        return ReaderWindow::waitSettled(r);
    }
    // Blocks until the coroutine is done while the event loop goes on. A jump can still be
    // settling after that, so tests that look at the position call waitJumpSettled as well.
    void run(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }
    // Answers at once when no search is running. A test that needs the outcome of one particular
    // query therefore has to wait for more than this.
    bool searchFinished()
    {
        return QTest::qWaitFor([this] { return !r->isSearching(); }, 20000);
    }
};

// A contents entry as a book would have it: neither a uuid nor the user-created mark is set, and
// tests that need a user's entry add them afterwards.
TocItem entry(const QString &title, const QString &path, QList<TocItem> children = {})
{
    TocItem item;
    item.title = title;
    item.path = path;
    item.children = children;
    return item;
}

} // namespace

// --- contents -----------------------------------------------------------------------------

TEST(ReaderTocPanel, SelectsTheExactPathElseTheSameFile)
{
    // The current path is itself an entry, so that entry alone is selected. Its parent lies in the
    // same file but is merely active, because the selected entry is among its children.
    ReaderTocPanel exact({entry("One", "c1.xhtml", {entry("S2", "c1.xhtml#s2")}), entry("Two", "c2.xhtml")},
                         QStringLiteral("c1.xhtml#s2"), false, {});
    EXPECT_TRUE(exact.isSelected(entry("S2", "c1.xhtml#s2")));
    EXPECT_FALSE(exact.isSelected(entry("One", "c1.xhtml")));
    EXPECT_TRUE(exact.isActive(entry("One", "c1.xhtml", {entry("S2", "c1.xhtml#s2")})));

    // Here no entry has the path c1.xhtml#s2, so the fragment is ignored and the entries of
    // c1.xhtml count as selected, even the one with a different anchor.
    ReaderTocPanel sameFile({entry("One", "c1.xhtml"), entry("S9", "c1.xhtml#s9"), entry("Two", "c2.xhtml")},
                            QStringLiteral("c1.xhtml#s2"), false, {});
    EXPECT_TRUE(sameFile.isSelected(entry("One", "c1.xhtml")));
    EXPECT_TRUE(sameFile.isSelected(entry("S9", "c1.xhtml#s9")));
    EXPECT_FALSE(sameFile.isSelected(entry("Two", "c2.xhtml")));
}

// Covers two things on one panel: which branches can be collapsed, and which lines the context
// menu offers and what its copy line does.
TEST(ReaderTocPanel, AnActiveParentStaysOpenAndTheMenuFollowsItsCallbacks)
{
    const TocItem parent = entry("One", "c1.xhtml", {entry("S2", "c1.xhtml#s2")});
    const TocItem other = entry("Two", "c2.xhtml", {entry("T1", "c2.xhtml#t1")});
    ReaderTocPanel::Callbacks callbacks;
    // The callbacks are empty because it matters merely that they are set. With all three present,
    // what decides on the Delete line further down is the isUserCreated mark.
    callbacks.onTalkToChapter = [](const TocItem &) {};
    callbacks.onManageResources = [](const TocItem &) {};
    callbacks.onDeleteCustomItem = [](const TocItem &) {};
    ReaderTocPanel panel({parent, other}, QStringLiteral("c1.xhtml#s2"), false, callbacks);
    panel.resize(260, 400);
    panel.show();
    ASSERT_NE(panel.expandButtonFor(parent), nullptr);
    EXPECT_EQ(panel.expandButtonFor(parent)->toolTip(), QStringLiteral("Collapse children"));
    // A click on the active parent's button must change nothing: closing that branch would hide
    // the entry the reader is at.
    panel.expandButtonFor(parent)->click();
    EXPECT_TRUE(panel.isExpanded(parent));
    EXPECT_NE(panel.rowFor(parent.children.first()), nullptr);
    EXPECT_FALSE(panel.isExpanded(other));
    EXPECT_EQ(panel.expandButtonFor(other)->toolTip(), QStringLiteral("Expand children"));
    panel.expandButtonFor(other)->click();
    EXPECT_TRUE(panel.isExpanded(other));

    // A book entry: no "Delete"; a user's entry has it.
    EXPECT_EQ(panel.menuEntriesFor(parent),
              (QStringList{"Copy Name", "Talk to Chapter", "Resource Management"}));
    TocItem mine = entry("Mine", "c1.xhtml");
    mine.isUserCreated = true;
    EXPECT_EQ(panel.menuEntriesFor(mine).last(), QStringLiteral("Delete"));
    // The real menu is built too, so that menuEntriesFor and the actions the user gets cannot
    // drift apart.
    auto *menu = qobject_cast<QMenu *>(panel._showTocItemMenu(parent, panel.mapToGlobal(QPoint(20, 20))));
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Copy Name", "Talk to Chapter", "Resource Management"}));
    // The first action is Copy Name: it puts the bare title on the clipboard, while the message
    // puts quotes around it.
    menu->actions().first()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("One"));
    ASSERT_NE(CopyableSnackBar::current(&panel), nullptr);
    EXPECT_EQ(CopyableSnackBar::current(&panel)->message(), QStringLiteral("Copied \"One\" to clipboard"));
    menu->close();
}

// Checks the rule that turns a paragraph number into a contents entry, without any scrolling: the
// last anchor at or before the paragraph wins, with special cases for paragraph 0 and for shared
// anchors.
TEST(ReaderContents, TheCurrentEntryOfAPosition)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    r->resolver()->getChapter(kNavigationCh1);
    struct Case
    {
        const char *name;
        int paragraph;
        QString expected;
    };
    // Paragraphs: 0 the body (#start), 4 "Section A" (#s2 and #s2b), 8 "Section B" (#s3).
    const QList<Case> cases{
        {"paragraph 0 takes the file entry over an anchor at 0", 0, kNavigationCh1},
        {"an anchor at paragraph 0 counts above it", 3, kNavigationCh1 + "#start"},
        {"two anchors on one paragraph: the earlier entry", 4, kNavigationCh1 + "#s2"},
        {"inside the section", 6, kNavigationCh1 + "#s2"},
        {"the next section", 9, kNavigationCh1 + "#s3"},
    };
    // Paragraph 9 has the anchors at 0, 4 and 8 behind it and takes the last one, #s3. Paragraph 3
    // has just the one at 0 behind it and takes #start, while paragraph 0 itself takes the plain
    // file entry.
    for (const Case &c : cases)
        EXPECT_EQ(r->_resolveTocPathForPosition(kNavigationCh1, c.paragraph), c.expected) << c.name;
    // Without a paragraph number the index comes from the end of the node id: _5 lies between the
    // anchors at 4 and 8, so the answer is #s2.
    EXPECT_EQ(r->_resolveTocPathForPosition(kNavigationCh1, std::nullopt, kNavigationCh1 + "_5"), kNavigationCh1 + "#s2");
    // A chapter without contents entries answers its own path.
    EXPECT_EQ(r->_resolveTocPathForPosition(QStringLiteral("OEBPS/other.xhtml"), 3), QStringLiteral("OEBPS/other.xhtml"));
}

TEST(ReaderContents, AJumpMovesThePanelsEntryAtOnce)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    // Without a panel the loop at the end would have nothing to compare and the test would pass
    // for no reason.
    ASSERT_FALSE(r->tocPanels().isEmpty());
    t.run(r->_jumpToChapter(kCh2));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    ASSERT_EQ(r->currentChapterPath(), kCh2);
    // No extra wait here: once the jump has settled, the panels must already agree with the
    // reader.
    for (ReaderTocPanel *panel : r->tocPanels())
        EXPECT_EQ(panel->currentPath(), r->currentTocPath());
}

TEST(ReaderContents, ANodeJumpMarksTheEntryOfItsTarget)
{
    // A search result, a highlight or a position opened from outside: the
    // views' own reports are held back while the jump runs, so the jump
    // itself moves the mark.
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    ASSERT_EQ(r->tocPanels().size(), 1);
    ReaderTocPanel *panel = r->tocPanels().first();
    // Node to jump to and the entry it should mark. Paragraphs 5 and 6 belong to the section at 4,
    // and 9 to the one at 8. The last two rows leave the first chapter and come back, so the mark
    // has to follow across files as well.
    const std::pair<QString, QString> jumps[] = {
        {kNavigationCh1 + "_6", kNavigationCh1 + "#s2"},
        {kNavigationCh1 + "_9", kNavigationCh1 + "#s3"},
        {kCh2 + "_0", kCh2},
        {kNavigationCh1 + "_5", kNavigationCh1 + "#s2"},
    };
    // Inside this loop entry is the expected path and hides the helper function of the same name.
    for (const auto &[node, entry] : jumps) {
        SCOPED_TRACE(node.toStdString());
        t.run(r->jumpToNode(node));
        ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
        EXPECT_EQ(r->currentTocPath(), entry);
        EXPECT_EQ(panel->currentPath(), entry);
    }
}

TEST(ReaderContents, UserEntriesAreStoredAndAFailedWriteChangesNothing)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    // Moves to Section A first, since a new user entry takes its path from the current contents
    // entry and not from a parameter.
    t.run(r->_jumpToChapter(kNavigationCh1 + "#s2"));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    ASSERT_EQ(r->currentTocPath(), kNavigationCh1 + "#s2");
    ASSERT_EQ(r->tocPanels().size(), 1);
    ReaderTocPanel *panel = r->tocPanels().first();

    // Added at the current contents entry, anchor kept; stored in the row.
    EXPECT_TRUE(QCoro::waitFor(r->_addCustomTocItem(QStringLiteral("  My place  "))));
    // The title was passed with two spaces on either side and must come back trimmed.
    ASSERT_EQ(r->customToc().size(), 1);
    EXPECT_EQ(r->customToc().first().title, QStringLiteral("My place"));
    EXPECT_EQ(r->customToc().first().path, kNavigationCh1 + "#s2");
    EXPECT_TRUE(r->customToc().first().isUserCreated);
    {
        // Reads the row through a connection of its own, so the check sees what was written and
        // not what the reader holds in memory.
        AppDatabase db(AppDatabase::openConnection());
        const auto row = db.getBookByUuid(r->bookUuid(), QStringLiteral("guest"));
        ASSERT_TRUE(row && row->customTocJson);
        EXPECT_EQ(decodeCustomTocItems(row->customTocJson), r->customToc());
    }
    EXPECT_EQ(panel->items(), r->_displayToc());
    // Merged before the first book entry of a later chapter.
    EXPECT_EQ(r->_displayToc().at(1).title, QStringLiteral("My place"));
    // The first child is Opening, so index 1 is Section A. It must stay selected although the
    // user's entry has the same path.
    const TocItem section = r->toc().first().children.at(1);
    ASSERT_EQ(section.path, kNavigationCh1 + "#s2");
    EXPECT_TRUE(panel->isSelected(section));
    QTest::qWait(400);
    saveNavigationShot(r, QStringLiteral("contents-panel.png"));
    // The menu opens with or without shots being asked for. It is grabbed by itself because a
    // popup is a window of its own and would be absent from a picture of the reader.
    if (QWidget *menu = panel->_showTocItemMenu(section, panel->rowFor(section)->mapToGlobal(QPoint(40, 10)))) {
        const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS");
        if (!dir.isEmpty())
            menu->grab().save(QDir(dir).filePath(QStringLiteral("contents-menu.png")));
        menu->close();
    }

    // A failing write: the list as it was, the error shown.
    const QList<TocItem> before = r->customToc();
    // From here on the writer reports failure. Adding and deleting both go through it, so both
    // must leave the list and the panel as they were.
    r->setCustomTocWriterForTesting([](const QString &) { return false; });
    EXPECT_FALSE(QCoro::waitFor(r->_addCustomTocItem(QStringLiteral("Lost"))));
    EXPECT_EQ(r->customToc(), before);
    EXPECT_EQ(panel->items(), r->_displayToc());
    ASSERT_NE(CopyableSnackBar::current(r), nullptr);
    // Why in plain words; the technical text behind Details.
    const AppLocalizations &l10n = AppLocalizations::english();
    EXPECT_EQ(CopyableSnackBar::current(r)->message(), l10n.customTocSaveFailed(l10n.writeFailureOther()));
    // The message is the localised sentence, while the raw text of the failure is kept apart in
    // the details.
    EXPECT_EQ(CopyableSnackBar::current(r)->content()->details(), QStringLiteral("write failed"));
    EXPECT_FALSE(QCoro::waitFor(r->_deleteCustomTocItem(before.first())));
    EXPECT_EQ(r->customToc(), before);

    // Empty titles add nothing.
    r->setCustomTocWriterForTesting({});
    // The normal writer is back by now, so the refusal comes from the title, which is empty once
    // trimmed, and not from the write.
    EXPECT_FALSE(QCoro::waitFor(r->_addCustomTocItem(QStringLiteral("   "))));
    EXPECT_EQ(r->customToc(), before);
}

// Two entries with the same uuid but different titles and paths show that the uuid alone decides
// what is deleted; the third has another uuid and must survive.
TEST(ReaderContents, DeletingByUuidRemovesEveryCopy)
{
    TocItem a = entry("A", kNavigationCh1);
    a.isUserCreated = true;
    a.uuid = QStringLiteral("same-uuid");
    TocItem b = entry("B", kCh2);
    b.isUserCreated = true;
    b.uuid = QStringLiteral("same-uuid");
    TocItem c = entry("C", kNotes);
    c.isUserCreated = true;
    c.uuid = QStringLiteral("other");
    NavigationReader t;
    // The entries come in through the book's row, so the reader loads them as it would after a
    // restart.
    ASSERT_TRUE(t.open(QSize(1300, 800), BooksCompanion{.customTocJson = encodeCustomTocItems({a, b, c})}));
    ASSERT_EQ(t.r->customToc().size(), 3);
    EXPECT_TRUE(QCoro::waitFor(t.r->_deleteCustomTocItem(a)));
    EXPECT_EQ(t.r->customToc(), QList<TocItem>{c});
}

// --- search -------------------------------------------------------------------------------

TEST(ReaderSearch, TheScreensRunMatchesTheTextAsTyped)
{
    // Types real keys into the field, so a run starts for a keystroke and not just for the
    // finished query. The blank query, the leading space and the runs overtaken by further typing
    // are checked in turn.
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    r->_toggleSearchPanel();
    ReaderSearchPanel *panel = r->searchPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->bodyState(), QStringLiteral("typeSomething"));

    // Spaces only: done at once, "No results found" (the field is not empty).
    QTest::keyClicks(panel->field(), QStringLiteral("   "));
    ASSERT_TRUE(t.searchFinished());
    EXPECT_TRUE(r->searchResults().isEmpty());
    EXPECT_EQ(panel->bodyState(), QStringLiteral("noResults"));
    EXPECT_EQ(panel->bodyText(), QStringLiteral("No results found"));

    // A leading space stays: "cat begins ..." is not a hit, "The cat" is.
    r->_clearSearchState();
    // Attached after the state was cleared, so that the list compared further down starts with the
    // first key of " cat".
    QSignalSpy finished(r, &EPUBReader::searchRunFinished);
    QTest::keyClicks(panel->field(), QStringLiteral(" cat"));
    // Waits for the run of exactly this query. Waiting for the search to be idle could catch the
    // end of the blank run that comes first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty() && finished.last().at(0) == " cat"; }, 20000));
    QStringList ids;
    for (const SearchResult &hit : r->searchResults())
        ids << hit.nodeId;
    // Paragraph 2 reads "The cat sat" and holds the query with its space. Paragraph 3 starts with
    // "cat", so it would match only if the space were trimmed away.
    EXPECT_TRUE(ids.contains(kNavigationCh1 + "_2"));
    EXPECT_FALSE(ids.contains(kNavigationCh1 + "_3"));
    // The runs of " c" and " ca" gave up at a chapter boundary without
    // publishing (the blank " " ends at once with its empty list).
    QStringList published;
    for (const QList<QVariant> &args : finished)
        published << args.at(0).toString();
    EXPECT_EQ(published, (QStringList{" ", " cat"}));
    EXPECT_EQ(panel->bodyState(), QStringLiteral("results"));
    EXPECT_EQ(panel->resultRows().size(), r->searchResults().size());
    QTest::qWait(300);
    // Every result row fits inside the card (the list's height is taken
    // once the rows are shown).
    for (QWidget *row : panel->resultRows())
        EXPECT_LE(row->mapTo(panel, QPoint(0, row->height())).y(), panel->height()) << row->height();
    saveNavigationShot(r, QStringLiteral("search-results.png"));
}

TEST(ReaderSearch, NextAndPreviousWrapAroundAndEnterSteps)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    r->_toggleSearchPanel();
    ReaderSearchPanel *panel = r->searchPanel();
    QTest::keyClicks(panel->field(), QStringLiteral("cat"));
    // Three paragraphs hold the word, two in the first chapter and one in the second. Paragraph 2
    // has it several times and still counts as one result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r->isSearching() && r->searchResults().size() == 3; }, 20000));
    const QList<SearchResult> hits = r->searchResults();
    // Waits for the node, then for the jump to end and then for it to settle. The next step starts
    // from the reading position, so stepping on too early could count from the old hit.
    auto at = [&](const QString &node) {
        return QTest::qWaitFor([&] { return r->lastReadNodeId() == node && !r->isJumping(); }, 20000) &&
               ReaderWindow::waitJumpSettled(r);
    };
    // Starts at the last hit, where the next step has to wrap.
    t.run(r->_jumpToNode(hits.last().nodeId));
    ASSERT_TRUE(at(hits.last().nodeId));
    // Past the last hit: next wraps to the first.
    r->_jumpToNextSearchResult();
    ASSERT_TRUE(at(hits.first().nodeId));
    EXPECT_EQ(r->activeSearchQuery(), QStringLiteral("cat"));
    // Before the first: previous wraps to the last.
    r->_jumpToPreviousSearchResult();
    ASSERT_TRUE(at(hits.last().nodeId));

    // Enter in the field: next; Shift+Enter: previous; the panel stays whole.
    panel->field()->setFocus();
    // From the last hit Enter wraps to index 0, a second Enter goes to 1, and Shift+Enter goes
    // back to 0.
    QTest::keyClick(panel->field(), Qt::Key_Return);
    ASSERT_TRUE(at(hits.first().nodeId));
    QTest::keyClick(panel->field(), Qt::Key_Return);
    ASSERT_TRUE(at(hits.at(1).nodeId));
    QTest::keyClick(panel->field(), Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_TRUE(at(hits.first().nodeId));
    // A tap on a result shrinks the panel; stepping by key must not, as the field is still in use.
    EXPECT_FALSE(panel->isShrunk());
    EXPECT_EQ(panel->field()->text(), QStringLiteral("cat"));
}

TEST(ReaderSearch, AResultTapShrinksThePanelAndClosingClearsTheMarks)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    // The view is asked directly which query it marks, since what it paints is hard to check from
    // outside.
    PaginatedHorizontalReaderView *paged = r->paginatedView();
    ASSERT_NE(paged, nullptr);
    r->_toggleSearchPanel();
    ReaderSearchPanel *panel = r->searchPanel();
    QTest::keyClicks(panel->field(), QStringLiteral("note"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r->isSearching() && !r->searchResults().isEmpty(); }, 20000));
    // The last result is taken so that it matches the last row, which is clicked below.
    const SearchResult target = r->searchResults().last();
    // Typing alone moves no mark.
    EXPECT_TRUE(paged->_searchInputEquals(std::nullopt, true));
    QTest::mouseClick(panel->resultRows().last(), Qt::LeftButton);
    EXPECT_TRUE(panel->isShrunk());
    EXPECT_TRUE(QTest::qWaitFor([&] { return r->lastReadNodeId() == target.nodeId; }, 20000));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    // The tap is what hands the query to the page; while the text was being typed the view had
    // none.
    EXPECT_TRUE(paged->_searchInputEquals(QStringLiteral("note"), true));
    QTest::qWait(400);
    saveNavigationShot(r, QStringLiteral("search-pill-marks.png"));

    // The pill's search button brings the list back.
    panel->backToResultsButton()->click();
    EXPECT_FALSE(panel->isShrunk());
    // Bringing the list back must not start another search or lose rows.
    EXPECT_EQ(panel->resultRows().size(), r->searchResults().size());

    panel->closeButton()->click();
    EXPECT_FALSE(r->isSearchPanelOpen());
    // Closing drops the results as well as the marks, so opening the panel again starts afresh.
    EXPECT_TRUE(r->searchResults().isEmpty());
    EXPECT_EQ(r->activeSearchQuery(), QString());
    // The flag was true in both checks with the panel open and is false now that it is closed.
    EXPECT_TRUE(r->paginatedView()->_searchInputEquals(std::nullopt, false));
}

// Opening the panel makes the view lay out its page again. The page index must survive that in
// both directions, and the new layout must not be taken for reading progress and saved.
TEST(ReaderSearch, OpeningAndClosingThePanelKeepsThePageAndSavesNothing)
{
    NavigationReader t;
    // The low window makes the chapter run over more pages, so the target is well away from the
    // first one.
    ASSERT_TRUE(t.open(QSize(1300, 500)));
    EPUBReader *r = t.r;
    PaginatedHorizontalReaderView *paged = r->paginatedView();
    ASSERT_NE(paged, nullptr);
    // Node 40 lies among the filler paragraphs, far behind the numbered ones.
    t.run(r->_jumpToNode(kNavigationCh1 + "_40"));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    const int page = paged->pageIndex();
    // On page 0 a view that fell back to the start would go unnoticed.
    ASSERT_GT(page, 0);
    // The jump's own place is saved once it settles; what follows must add nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r->isSavePending(); }, 5000));

    const QString chapter = paged->currentChapterPath();
    // Attached after the jump's own save is through, so a signal counted here comes from opening
    // or closing the panel.
    QSignalSpy saved(r, &EPUBReader::readingStateSaved);
    QSignalSpy pages(paged, &ReadingView::pageChanged);
    r->_toggleSearchPanel();
    // Waiting for a page report shows that the view has reacted to the panel. Without it the
    // checks could pass because nothing had happened yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pages.isEmpty(); }, 5000));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));

    EXPECT_EQ(paged->currentChapterPath(), chapter);
    EXPECT_EQ(paged->pageIndex(), page);
    EXPECT_FALSE(r->isSavePending());
    // Emptied so that the next wait needs a fresh report and is not satisfied by the one from
    // opening.
    pages.clear();
    r->_closeSearchPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pages.isEmpty(); }, 5000));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    EXPECT_EQ(paged->pageIndex(), page);
    EXPECT_FALSE(r->isSavePending());
    EXPECT_TRUE(saved.isEmpty());
}

// --- links and footnotes --------------------------------------------------------------------

TEST(ReaderLinks, WebAndMailLinksLeaveTheAppOtherSchemesDoNothing)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    QList<QUrl> opened;
    // Replaces the opener, so the test records the addresses instead of starting a browser or a
    // mail program.
    r->setUrlOpener([&](const QUrl &url) { opened << url; });
    // Kept so that the end of the test can show that no link moved the reading position.
    const std::optional<QString> node = r->lastReadNodeId();
    for (const char *href : {"http://example.com/", " https://example.com/s ", "mailto:a@example.com",
                             "ftp://example.com/f", "file:///etc/passwd", "javascript:alert(1)"})
        t.run(r->_handleLinkTap(kNavigationCh1, QString::fromLatin1(href), QStringLiteral("x"), QPointF(10, 10)));
    // Three of the six get through, in the order of the taps: http, https with the surrounding
    // spaces trimmed, and mailto. The ftp, file and javascript links are dropped without a jump.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("http://example.com/"), QUrl("https://example.com/s"),
                                   QUrl("mailto:a@example.com")}));
    EXPECT_EQ(r->lastReadNodeId(), node);
    EXPECT_FALSE(r->isJumping());
}

TEST(ReaderLinks, RelativePathsAreDecodedAndNormalised)
{
    // The path is relative to the chapter's folder: from OEBPS/xhtml the two dots lead up to
    // OEBPS, then text is entered, and %20 becomes a space.
    EXPECT_EQ(EPUBReader::_resolveLinkChapterPath(QStringLiteral("OEBPS/xhtml/ch1.xhtml"),
                                                  QStringLiteral("../text/ch%202.xhtml")),
              QStringLiteral("OEBPS/text/ch 2.xhtml"));
    // A link that is a bare fragment has an empty path and stays in its own chapter.
    EXPECT_EQ(EPUBReader::_resolveLinkChapterPath(QStringLiteral("OEBPS/xhtml/ch1.xhtml"), QString()),
              QStringLiteral("OEBPS/xhtml/ch1.xhtml"));
    // A chapter at the top of the archive has no folder to start from; the single dot and the
    // doubled slash both vanish.
    EXPECT_EQ(EPUBReader::_resolveLinkChapterPath(QStringLiteral("ch1.xhtml"), QStringLiteral("./a//b.xhtml")),
              QStringLiteral("a/b.xhtml"));
    // Digits in brackets count as a marker once the outer spaces are gone. A letter among them or
    // an ordinary phrase does not.
    EXPECT_TRUE(EPUBReader::_looksLikeFootnoteMarker(QStringLiteral(" [12] ")));
    EXPECT_FALSE(EPUBReader::_looksLikeFootnoteMarker(QStringLiteral("[12a]")));
    EXPECT_FALSE(EPUBReader::_looksLikeFootnoteMarker(QStringLiteral("see the note")));

    NavigationReader t;
    ASSERT_TRUE(t.open());
    // The same path once more through a real tap, to show that the decoded name is one the reader
    // can open.
    t.run(t.r->_handleLinkTap(kNavigationCh1, QStringLiteral("../text/ch%202.xhtml"), QStringLiteral("next"), QPointF()));
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(t.r));
    EXPECT_EQ(t.r->currentChapterPath(), kCh2);
}

// Two things decide between popup and jump: what the anchor points at and what the link's text
// looks like. The four kinds run in one reader, and the spy on jumpEnded tells that a popup came
// without a jump.
TEST(ReaderLinks, NotesOpenInThePopupAndOtherAnchorsJump)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    QSignalSpy jumps(r, &EPUBReader::jumpEnded);
    // The tap is handed over in global coordinates.
    const QPointF tap = r->mapToGlobal(QPointF(300, 200));

    // A fragment into an aside of the same chapter.
    t.run(r->_handleLinkTap(kNavigationCh1, QStringLiteral("#fn3"), QStringLiteral("3"), tap));
    FootnoteOverlay *first = r->footnoteOverlay();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(jumps.isEmpty());
    QTest::qWait(300);
    saveNavigationShot(r, QStringLiteral("footnote-popup.png"));

    // A link inside the popup to a second note replaces it.
    QPointer<FootnoteOverlay> firstGuard(first);
    // Emits the signal that a link in the popup sends, rather than looking for the link's place on
    // the screen.
    emit r->footnoteLinkTapped(kNavigationCh1, QStringLiteral("notes.xhtml#note13"), QStringLiteral("[13]"), tap);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->footnoteOverlay() && r->footnoteOverlay() != first; }, 5000));
    // The old popup must really be destroyed and not just hidden, and that may take a turn of the
    // event loop.
    EXPECT_TRUE(waitFor([&] { return firstGuard.isNull(); }));

    // A plain paragraph: the marker opens the popup, a phrase jumps.
    t.run(r->_handleLinkTap(kNavigationCh1, QStringLiteral("notes.xhtml#note12"), QStringLiteral("[12]"), tap));
    // The target is a plain paragraph, so nothing in the markup says it is a note; the link's text
    // "[12]" does.
    EXPECT_NE(r->footnoteOverlay(), nullptr);
    EXPECT_TRUE(jumps.isEmpty());
    // The anchor table wins over the file the link names.
    t.run(r->_handleLinkTap(kNavigationCh1, QStringLiteral("notes.xhtml#moved"), QStringLiteral("moved"), tap));
    EXPECT_NE(r->footnoteOverlay(), nullptr);
    EXPECT_TRUE(jumps.isEmpty());

    // The same address as with "[12]" above, but the text is a phrase. The link therefore jumps,
    // and the popup still open from the step before has to go.
    t.run(r->_handleLinkTap(kNavigationCh1, QStringLiteral("notes.xhtml#note12"), QStringLiteral("see the note"), tap));
    EXPECT_EQ(r->footnoteOverlay(), nullptr);
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
    EXPECT_EQ(r->currentChapterPath(), kNotes);
}

TEST(ReaderLinks, TheCompactChromeHidesBeforeALinkJump)
{
    struct Case
    {
        const char *name;
        QSize size;
        bool chromeAfter;
    };
    // The two window sizes select the layouts. The compact chrome covers the page and must give
    // way to the target, while the desktop chrome stays.
    for (const Case &c : {Case{"compact", QSize(500, 820), false}, Case{"desktop", QSize(1300, 800), true}}) {
        NavigationReader t;
        ASSERT_TRUE(t.open(c.size)) << c.name;
        // Shown first, since otherwise the compact case could pass with a bar that was hidden all
        // along.
        t.r->setShowAppBar(true);
        t.run(t.r->_handleLinkTap(kNavigationCh1, QStringLiteral("notes.xhtml"), QStringLiteral("notes"), QPointF()));
        EXPECT_EQ(t.r->showAppBar(), c.chromeAfter) << c.name;
        EXPECT_EQ(t.r->currentChapterPath(), kNotes) << c.name;
    }
}

// Finds the pictures by probing, because where they land depends on the layout. A tap on the
// 120-pixel picture is recognised as a picture but opens nothing; the 400-pixel one opens the
// viewer.
TEST(ReaderImages, TheVerticalViewOpensOnlyLargePictures)
{
    NavigationReader t;
    ASSERT_TRUE(t.open(QSize(1300, 900)));
    EPUBReader *r = t.r;
    t.w.context->readerSettingsManager().setWritingMode(QStringLiteral("vertical-rl"));
    // The view for vertical writing is created some time after the setting changes, so the test
    // waits until there is one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->verticalView() != nullptr; }, 10000));
    VerticalReaderView *vertical = r->verticalView();
    // Find the two pictures (paragraphs 2 and 3) by probing their pages.
    std::optional<QPointF> narrow, wide;
    for (const char *node : {"OEBPS/xhtml/images.xhtml_2", "OEBPS/xhtml/images.xhtml_3"}) {
        t.run(r->_jumpToNode(QString::fromLatin1(node)));
        ASSERT_TRUE(ReaderWindow::waitJumpSettled(r));
        // Asked for again after the jump, so that a view replaced in the meantime is not used.
        vertical = r->verticalView();
        QTest::qWait(100);
        // A grid of 8 pixels is coarse enough to be quick and still cannot step over pictures of
        // this size.
        for (int x = 0; x < vertical->width(); x += 8)
            for (int y = 0; y < vertical->height(); y += 8) {
                const auto unit = vertical->hitTestUnit(QPointF(x, y));
                if (!unit || !unit->isImage())
                    continue;
                // 200 separates the two widths. The first hit of either kind is kept, in global
                // coordinates, because the methods called with it expect those and not the view's
                // own.
                if (unit->rect.width() < 200 && !narrow)
                    narrow = vertical->mapToGlobal(QPointF(x, y));
                if (unit->rect.width() >= 200 && !wide)
                    wide = vertical->mapToGlobal(QPointF(x, y));
            }
        // The narrow picture is tested while its own page is showing, as the next round jumps on
        // and the stored point would then lie on something else. The wide one is on the last page
        // visited, so it can wait until after the loop.
        if (std::string(node).back() == '2' && narrow) {
            EXPECT_TRUE(r->isVerticalImageAt(*narrow));
            EXPECT_FALSE(r->_openVerticalImageAt(*narrow));
            EXPECT_EQ(r->imageViewer(), nullptr);
        }
    }
    ASSERT_TRUE(narrow && wide);
    EXPECT_TRUE(r->_openVerticalImageAt(*wide));
    ASSERT_NE(r->imageViewer(), nullptr);
    // The viewer holds the picture at its original size and not as it was scaled for the page.
    EXPECT_EQ(r->imageViewer()->imageSize(), QSize(400, 300));
    EXPECT_EQ(r->imageViewer()->geometry(), r->window()->rect());
    // Guards the pointer, since the viewer is destroyed some time after it asks to be closed.
    QPointer<FullScreenImageViewer> viewer(r->imageViewer());
    emit viewer->closeRequested();
    EXPECT_TRUE(waitFor([&] { return viewer.isNull(); }));
}

// The open picture takes the keyboard: Escape, sent to the window as a
// keyboard does, closes it as its close button does.
TEST(ReaderImages, EscapeClosesTheOpenPicture)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    // A picture made on the spot spares the test from finding one on a page: the tap handler takes
    // the encoded bytes.
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Puts the focus on the page first, so the check below proves that the viewer took it over.
    r->readingView()->setFocus();
    r->_handleImageTap(bytes);
    QPointer<FullScreenImageViewer> viewer(r->imageViewer());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(r->window()->focusWidget(), viewer.data());
    // Sent to the window and not to the viewer, so Qt delivers the key to whatever has the focus.
    // Sending it straight to the viewer would hide a missing focus.
    QTest::keyClick(r->window()->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return viewer.isNull(); }));
}

// --- keys and panels -------------------------------------------------------------------------

TEST(ReaderKeys, TheSearchKeyOpensOrBringsBackThePanel)
{
    // Follows the key through the panel's states: closed, open with the focus in the field, shrunk
    // to the pill, and closed again while another window has the key.
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    r->readingView()->setFocus();
    // Sent to the page, since it is the page that has the focus while somebody reads.
    QTest::keyClick(r->readingView(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(r->isSearchPanelOpen());
    EXPECT_TRUE(r->showAppBar());
    ReaderSearchPanel *panel = r->searchPanel();
    // The focus may arrive a moment after the panel is there, so it is polled before anything is
    // typed.
    ASSERT_TRUE(waitFor([&] { return panel->field()->hasFocus(); }));

    // In the field the key is the field's: nothing extra happens.
    QTest::keyClicks(panel->field(), QStringLiteral("cat"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r->isSearching() && !r->searchResults().isEmpty(); }, 20000));
    // Control and Meta are both tried. Neither may select the query or type a letter, as the panel
    // is open and in use already.
    for (Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
        // As a keyboard sends it: no text with the modifier.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F, modifier, QString());
        QApplication::sendEvent(panel->field(), &press);
        EXPECT_TRUE(panel->field()->selectedText().isEmpty());
        EXPECT_EQ(panel->field()->text(), QStringLiteral("cat"));
    }

    // Shrunk to the pill: the key brings the list back with the query selected.
    QTest::mouseClick(panel->resultRows().first(), Qt::LeftButton);
    ASSERT_TRUE(panel->isShrunk());
    r->readingView()->setFocus();
    // The pill is brought back with Meta where the panel was opened with Control, so both keys are
    // covered on the page too.
    QTest::keyClick(r->readingView(), Qt::Key_F, Qt::MetaModifier);
    EXPECT_FALSE(panel->isShrunk());
    ASSERT_TRUE(waitFor([&] { return panel->field()->selectedText() == QStringLiteral("cat"); }));

    // A key in another window does not reach this reader.
    r->_closeSearchPanel();
    QLineEdit other;
    other.setReadOnly(false);
    // A separate top-level window; a reader that listened to the whole application without
    // checking the window would open its panel here.
    QWidget plain;
    plain.setFocusPolicy(Qt::StrongFocus);
    plain.show();
    plain.setFocus();
    QTest::keyClick(&plain, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(r->isSearchPanelOpen());
}

// Escape in the search field, or on a button of the panel, closes it and the
// page takes the keys again.
TEST(ReaderKeys, EscapeClosesTheSearchPanelAndThePageTakesTheKeys)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    // The second round opens the panel again after the first has closed it, which also shows that
    // closing leaves it usable.
    for (const bool inField : {true, false}) {
        SCOPED_TRACE(inField ? "in the field" : "on a button");
        r->readingView()->setFocus();
        QTest::keyClick(r->readingView(), Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(r->isSearchPanelOpen());
        ReaderSearchPanel *panel = r->searchPanel();
        ASSERT_TRUE(waitFor([&] { return panel->field()->hasFocus(); }));
        QWidget *target = panel->field();
        if (!inField) {
            // The focus is moved off the field, so Escape has to be handled by the panel as a
            // whole and not just by the field.
            target = panel->clearButton();
            target->setFocus();
        }
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(r->isSearchPanelOpen());
        // Without the focus returning to the page, the page keys would do nothing until the next
        // click.
        EXPECT_TRUE(waitFor([&] { return r->readingView()->hasFocus(); }));
    }
}

// With the search box focused, the copy key copies the page's selection
// unless the box has a selection of its own.
TEST(ReaderKeys, TheCopyKeyInTheSearchBoxCopiesThePagesSelectionUnlessTheBoxHasOne)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    r->readingView()->setFocus();
    QTest::keyClick(r->readingView(), Qt::Key_F, Qt::ControlModifier);
    ReaderSearchPanel *panel = r->searchPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitFor([&] { return panel->field()->hasFocus(); }));
    // A word unlike the page's selection, so the clipboard tells which of the two was copied.
    QTest::keyClicks(panel->field(), QStringLiteral("dog"));
    SelectionNotifier &selection = t.w.context->selectionNotifier();
    const struct
    {
        const char *what;
        bool pageSelection;
        bool boxSelection;
        QString copied;
    } cases[] = {
        {"the page's selection, nothing selected in the box", true, false, QStringLiteral("cat")},
        {"the box's own selection", true, true, QStringLiteral("dog")},
        {"nothing selected anywhere", false, false, QStringLiteral("before")},
    };
    // A round sets both selections from scratch, since the ones left from the round before would
    // change the result.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        selection.clear();
        if (c.pageSelection) {
            SelectionPosition start;
            // Paragraph 2 begins "The cat sat": offsets 4 to 7, with the end not included, give
            // "cat".
            start.nodeId = kNavigationCh1 + "_2";
            start.offset = 4;
            SelectionPosition end = start;
            end.offset = 7;
            selection.updateSelection(start, end);
            ASSERT_EQ(r->_getSelectedText(), QStringLiteral("cat"));
        }
        if (c.boxSelection)
            panel->field()->selectAll();
        else
            panel->field()->deselect();
        panel->field()->setFocus();
        // A known text goes in first, so "nothing was copied" can be told from "the right thing
        // was copied".
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(panel->field(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), c.copied);
        // The copy key must leave the query alone, whichever selection was taken.
        EXPECT_EQ(panel->field()->text(), QStringLiteral("dog"));
    }
}

TEST(ReaderPanels, StoredWidthsShowAsStoredUntilTheFirstDrag)
{
    ReaderWindow w;
    const QString uuid = w.addBookBytes(QStringLiteral("navigation.epub"), NavigationBook::build(),
                                        BooksCompanion{.language = QStringLiteral("zh-TW")});
    EPUBReader *r = w.open(uuid, QSize(1300, 800));
    ASSERT_TRUE(ReaderWindow::waitSettled(r));
    // Written after the reader has opened, so the panel states have to be loaded again below for
    // the value to count.
    w.context->preferences().setDouble(EPUBReader::panelPreferenceKey("left_panel_width", "guest"), 120);
    r->_loadPanelStates(false);
    // Closing and opening builds the panel with the loaded width, and 120 must be taken as it is
    // although a drag would not allow it.
    r->_closeLeftPanel();
    r->_openLeftPanel();
    ASSERT_NE(r->leftPanel(), nullptr);
    EXPECT_EQ(r->leftPanelWidth(), 120);
    EXPECT_EQ(r->leftPanel()->width(), 120);
    // A drag of one pixel gives 121, which lies below the least width, so the result is 180. The
    // limit takes hold with the first drag and not on loading.
    r->_resizeLeftPanel(1);
    EXPECT_EQ(r->leftPanelWidth(), 180);

    // The desktop toolbar has no contents button.
    r->setShowAppBar(true);
    ASSERT_NE(r->floatingToolbar(), nullptr);
    for (ChromeIconButton *button : r->floatingToolbar()->buttons())
        EXPECT_NE(button->icon(), ReaderChromeStyle::Icon::Contents);
    // No smart selection for a Traditional Chinese book: no magnet.
    ASSERT_NE(r->progressOverlay(), nullptr);
    EXPECT_FALSE(r->progressOverlay()->isExtraWidgetShown());
}

// Separates the two ways of copying: the key leaves the selection in place, the menu's command
// ends it. After that come the key events the screen takes for itself and those it leaves to
// others.
TEST(ReaderKeys, TheCopyKeyKeepsTheSelectionAndTheMenusCopyClearsIt)
{
    NavigationReader t;
    ASSERT_TRUE(t.open());
    EPUBReader *r = t.r;
    SelectionNotifier &selection = t.w.context->selectionNotifier();
    // Selects "cat" in paragraph 2, offsets 4 to 7. It is needed twice, because the menu's copy
    // clears the selection in between.
    auto select = [&] {
        SelectionPosition start;
        start.nodeId = kNavigationCh1 + "_2";
        start.offset = 4;
        SelectionPosition end = start;
        end.offset = 7;
        selection.updateSelection(start, end);
    };
    select();
    ASSERT_EQ(r->_getSelectedText(), QStringLiteral("cat"));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    r->readingView()->setFocus();
    QTest::keyClick(r->readingView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("cat"));
    // Both ends must still be set; a selection with just one of them would have no text.
    EXPECT_TRUE(selection.state().start && selection.state().end);

    // Control+Shift+C copies the same way.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, QString());
    // Passed straight to the handler so that its answer can be read: true means the key is used up
    // and goes no further.
    EXPECT_TRUE(r->_handleGlobalKey(&shifted));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("cat"));

    // The menu's copy clears the selection.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    r->_handleCopy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("cat"));
    EXPECT_FALSE(selection.state().start || selection.state().end);

    // Nothing selected: the clipboard stays, the key is still consumed.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QString());
    // Used up even with nothing to copy, and the clipboard must not be overwritten with an empty
    // text.
    EXPECT_TRUE(r->_handleGlobalKey(&plain));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    // Releases, repeats and keys without Control or Meta are not the screen's.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier, QString());
    EXPECT_FALSE(r->_handleGlobalKey(&release));
    // The last argument marks the event as an auto-repeat, so holding the key down copies once.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QString(), true);
    EXPECT_FALSE(r->_handleGlobalKey(&repeat));
    QKeyEvent bare(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    EXPECT_FALSE(r->_handleGlobalKey(&bare));

    // The AI side panel shows the live selection.
    select();
    // The selection was made again just above, after the menu's copy had cleared it, and the panel
    // must follow it without being told.
    ASSERT_NE(r->rightPanel(), nullptr);
    auto *side = r->rightPanel()->findChild<ReaderSidePanel *>();
    ASSERT_NE(side, nullptr);
    EXPECT_TRUE(side->hasSelection());
    EXPECT_EQ(side->shownText(), QStringLiteral("cat"));
}
