/*
 * Drives a real chapter view over fixture books and checks what it shows, when it rebuilds its
 * column and how it maps points to text. A test fills a config, builds a view from it and a set of
 * fake stores, then spins the event loop until the view leaves its loading state. Only then are
 * keys, rectangles or build counts read, since a chapter may still be parsing when the constructor
 * returns. The stores share one mention status cache, and a change reaches the view either through
 * a new config or through a store signal.
 */
#include "chapter_test_support.h"

#include "reader_stores/book_mention_status_cache.h"
#include "layout/layout_box.h"
#include "features/reader/presentation/widgets/views/chapter_view.h"
#include "layout/views/flatten_to_blocks.h"
#include "support/widget_snapshot.h"
#include "support/fixture_books.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Holds what a view only points at: the resolver, the fake stores and the status cache. Views are
// locals of the test bodies, so they are gone before these members are destroyed. `store` is
// declared after `statuses` because its sources keep a pointer to the cache, and members are
// destroyed in reverse order.
class ChapterViewTest : public ::testing::Test
{
protected:
    EpubV2Resolver *resolver = nullptr;
    BookMentionStatusCache statuses;
    std::unique_ptr<FakeStores> store = std::make_unique<FakeStores>();

    void SetUp() override
    {
        QUORVEL_SKIP_WITHOUT_FIXTURES();
        resolver = &sharedBook(kMetamorphosis);
        ASSERT_TRUE(resolver->spine().contains(kChapterOne));
        store->sources.bookMentionStatuses = &statuses;
    }

    // Builds the config that the tests then alter one field at a time. The chapter index is looked
    // up in the shared book's spine, so a path that the spine lacks gets -1, which is what the
    // unknown chapter test passes on.
    ChapterViewConfig config(const QString &path = kChapterOne, int segment = 0)
    {
        ChapterViewConfig c;
        c.resolver = resolver;
        c.chapterPath = path;
        c.bookUuid = QStringLiteral("book-1");
        c.chapterIndex = int(resolver->spine().indexOf(path));
        c.segmentIndex = segment;
        return c;
    }

    // The height is asked for right after construction, when the chapter may still be loading, so
    // it can be the placeholder's height. Tests that need the whole column laid out resize again
    // once the content has arrived.
    std::unique_ptr<ChapterView> makeView(ChapterViewConfig c)
    {
        auto view = std::make_unique<ChapterView>(std::move(c), &store->sources);
        view->resize(600, view->heightForWidth(600));
        return view;
    }

    // Waits for loading to end rather than for content to appear, so a chapter that fails returns
    // false at once instead of using up the ten seconds. The second check is what tells an error
    // from success.
    static bool waitForContent(ChapterView &view)
    {
        return QTest::qWaitFor([&] { return view.state() != ChapterView::State::loading; }, 10000)
               && view.state() == ChapterView::State::content;
    }
};

// One end in the chapter is enough to keep a selection, so a selection that runs across a chapter
// boundary is kept by the chapters at both its ends. A selection with a missing end is dropped
// even when the other end lies here.
TEST_F(ChapterViewTest, SelectionForChapterKeepsSelectionsTouchingThisChapter)
{
    auto view = makeView(config());
    const SelectionPosition here{kChapterOne + "_3", 2, {}, {}};
    const SelectionPosition there{kChapterTwo + "_1", 0, {}, {}};
    struct Case
    {
        const char *name;
        SelectionState in;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"both ends here", {here, here}, true},
        {"start elsewhere, end here", {there, here}, true},
        {"start here, end elsewhere", {here, there}, true},
        {"wholly in another chapter", {there, there}, false},
        {"no end", {here, std::nullopt}, false},
        {"no start", {std::nullopt, here}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A rejected selection has to equal a default one, not merely differ from the input,
        // because that makes all foreign selections look the same to the view. A kept one comes
        // back whole, with the end in the other chapter untouched.
        EXPECT_EQ(view->_selectionForChapter(c.in), c.kept ? c.in : SelectionState{});
    }
}

// The split is at the last underscore, since file names may hold some themselves:
// "OEBPS/a_b.xhtml_12" gives "OEBPS/a_b.xhtml", not "OEBPS/a". With no underscore there is no
// chapter, and that is nullopt rather than an empty string.
TEST_F(ChapterViewTest, ChapterOfNodeId)
{
    EXPECT_EQ(ChapterView::_chapterPathFromNodeId(std::nullopt), std::nullopt);
    EXPECT_EQ(ChapterView::_chapterPathFromNodeId(QStringLiteral("OEBPS/a_b.xhtml_12")),
              QStringLiteral("OEBPS/a_b.xhtml"));
    EXPECT_EQ(ChapterView::_chapterPathFromNodeId(QStringLiteral("noscore")), std::nullopt);
}

// Which inputs rebuild the column and which only cost a hash.
TEST_F(ChapterViewTest, ContentKeyDecidesWhichChangesRebuild)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeStores &, ChapterViewConfig &)> change;
        bool rebuilds;
    };
    const std::vector<Case> cases = {
        {"nothing (an ordinary rebuild, a scroll)", [](FakeStores &, ChapterViewConfig &) {}, false},
        {"font size", [](FakeStores &s, ChapterViewConfig &) { s.settings.fontSize = 22; }, true},
        {"line spacing", [](FakeStores &s, ChapterViewConfig &) { s.settings.lineSpacing = 2.0; }, true},
        {"block spacing", [](FakeStores &s, ChapterViewConfig &) { s.settings.blockSpacing = 1.7; }, true},
        {"font family", [](FakeStores &s, ChapterViewConfig &) { s.settings.fontFamily = QStringLiteral("Serif"); },
         true},
        {"text align", [](FakeStores &s, ChapterViewConfig &) { s.settings.textAlign = QStringLiteral("justify"); },
         true},
        {"layout counter", [](FakeStores &s, ChapterViewConfig &) { ++s.layoutRevision; }, true},
        {"theme", [](FakeStores &s, ChapterViewConfig &) { s.themeId = QStringLiteral("true_dark_red"); }, true},
        {"search query", [](FakeStores &, ChapterViewConfig &c) { c.searchQuery = QStringLiteral("Gregor"); }, true},
        {"a highlight", [](FakeStores &, ChapterViewConfig &c) {
             c.highlights << Highlight{QStringLiteral("h"), kChapterOne + "_2", 0, kChapterOne + "_2", 5, 0xFFFFEB3B,
                                       {}, {}};
         },
         true},
        {"selection in this chapter",
         [](FakeStores &s, ChapterViewConfig &) {
             s.selection = {SelectionPosition{kChapterOne + "_2", 0, {}, {}},
                            SelectionPosition{kChapterOne + "_2", 6, {}, {}}};
         },
         true},
        {"selection in another chapter",
         [](FakeStores &s, ChapterViewConfig &) {
             // Both ends lie in chapter two, so the filter tested above turns this into an empty
             // selection for chapter one. That equals the state before the change, and no rebuild
             // follows.
             s.selection = {SelectionPosition{kChapterTwo + "_2", 0, {}, {}},
                            SelectionPosition{kChapterTwo + "_2", 6, {}, {}}};
         },
         false},
        {"precomputed mentions arrive", [](FakeStores &, ChapterViewConfig &c) {
             // An engaged but empty map, which differs from having no map at all. Its arrival
             // alone must not cost a build of a column that is already shown.
             c.precomputedBookMentions = BookMentionsByParagraph{};
         },
         false},
        {"chapter index", [](FakeStores &, ChapterViewConfig &c) { c.chapterIndex += 1; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New stores for each case, or the font size of one case would still be set in the next.
        // The view of the previous round is local to the loop body and already gone here, so
        // nothing points at the stores being replaced.
        store = std::make_unique<FakeStores>();
        store->sources.bookMentionStatuses = &statuses;
        ChapterViewConfig cfg = config();
        auto view = makeView(cfg);
        ASSERT_TRUE(waitForContent(*view));
        const int before = view->buildCount();
        const LayoutBox *column = view->content();
        c.change(*store, cfg);
        // Each case goes through both ways in, a new config and a store signal, whichever of them
        // carries the change. The cases expected not to rebuild therefore show that neither way
        // builds again when the inputs are equal.
        view->setConfig(cfg);
        emit store->sources.marksChanged();
        // Compared with "greater than" because the two triggers may build more than once for one
        // change. The column's address is checked as well: an unchanged key has to keep the very
        // same box, not an equal copy.
        EXPECT_EQ(view->buildCount() > before, c.rebuilds);
        EXPECT_EQ(view->content() != column, c.rebuilds);
    }
}

TEST_F(ChapterViewTest, ThemeSignalAndMentionRevisionDropTheCache)
{
    auto view = makeView(config());
    ASSERT_TRUE(waitForContent(*view));
    EXPECT_TRUE(view->_hasCachedContent());
    int builds = view->buildCount();
    // The theme id in the store stays as it was, so a comparison of inputs alone would find
    // nothing to do. The signal by itself has to cost exactly one build, and so does the new
    // mention revision below.
    emit store->sources.themeIdChanged();
    EXPECT_EQ(view->buildCount(), builds + 1);
    builds = view->buildCount();
    emit statuses.revisionChanged(7);
    EXPECT_EQ(view->buildCount(), builds + 1);
}

TEST_F(ChapterViewTest, SegmentIndexIsClampedAndBlockKeysCountOverTheChapter)
{
    const std::shared_ptr<const EpubNode> root = resolver->getChapter(kChapterOne);
    const EpubBlockList blocks = flattenToBlocks(root);
    const int n = int(blocks.size());
    ASSERT_GT(n, 6);
    // Two segments, blocks 0 to 2 and blocks 3 to n - 1. Index 7 is past the end and falls back to
    // the second segment, and -2 is raised to the first. The check that n is above 6 gives the
    // second segment at least four blocks.
    const QList<int> boundaries{0, 3, n};
    QStringList all;
    // Keys are made with the index in the whole chapter, so the expected keys of a segment are
    // simply a slice of this list. A view that counted from the start of its own segment would
    // fail on the cases starting at block 3.
    for (int i = 0; i < n; ++i)
        all << blockChildId(kChapterOne, *blocks[size_t(i)], i);

    struct Case
    {
        int segment;
        int from;
        int to;
    };
    for (const Case &c : {Case{0, 0, 3}, Case{1, 3, n}, Case{7, 3, n}, Case{-2, 0, 3}}) {
        SCOPED_TRACE(c.segment);
        ChapterViewConfig cfg = config(kChapterOne, c.segment);
        cfg.segmentBoundaries = [boundaries](const QString &, const EpubBlockList &) { return boundaries; };
        auto view = makeView(cfg);
        ASSERT_TRUE(waitForContent(*view));
        EXPECT_EQ(view->blockKeys(), all.mid(c.from, c.to - c.from));
    }
}

TEST_F(ChapterViewTest, BlockKeysOfALaterSegmentUseChapterBlockIndices)
{
    // Five paragraphs and two loose runs give seven blocks: one, two, three, the first loose run,
    // four, the second loose run, five. Segment 1 starts at block 3, so it begins with a paragraph
    // that has no element of its own in the source. The book is declared before the view so that
    // it outlives it.
    const std::unique_ptr<EpubV2Resolver> tiny = tinyBook(QStringLiteral(
        "<p>one</p><p>two</p><p>three</p>loose <i>words</i><p>four</p>more loose words<p>five</p>"));
    const QString path = QStringLiteral("OEBPS/ch.xhtml");
    const EpubBlockList blocks = flattenToBlocks(tiny->getChapter(path));
    ASSERT_EQ(blocks.size(), 7u); // the body's loose runs become two synthetic paragraphs
    ChapterViewConfig cfg = config();
    cfg.resolver = tiny.get();
    cfg.chapterPath = path;
    cfg.segmentBoundaries = [](const QString &, const EpubBlockList &b) { return QList<int>{0, 3, int(b.size())}; };
    cfg.segmentIndex = 1;
    auto view = makeView(cfg);
    ASSERT_TRUE(waitForContent(*view));
    QStringList expected;
    for (int i = 3; i < 7; ++i)
        expected << (blocks[size_t(i)]->logicalIndex
                         ? path + u'_' + QString::number(*blocks[size_t(i)]->logicalIndex)
                         : path + QStringLiteral("_block_") + QString::number(i));
    // (The resolver numbers every block it makes, so the "_block_" form only
    // appears for trees made elsewhere; blockChildId's own tests cover it.)
    EXPECT_EQ(view->blockKeys(), expected);
}

TEST_F(ChapterViewTest, TheBlockListIsComputedOncePerRoot)
{
    auto view = makeView(config());
    ASSERT_TRUE(waitForContent(*view));
    const std::shared_ptr<const EpubNode> root = resolver->getChapter(kChapterOne);
    // A recomputed list would hold new storage (and new synthetic paragraphs).
    const auto *first = view->_blocksFor(root).data();
    EXPECT_EQ(view->_blocksFor(root).data(), first);
    EXPECT_EQ(view->_blocksFor(root).size(), flattenToBlocks(root).size());
}

// A chapter that can't be found ends in the error state, with no column and no hits. The result of
// the wait is dropped because the assertion after it reports which state was reached instead. The
// height has to exceed both paddings together, which leaves room for the text itself.
TEST_F(ChapterViewTest, UnknownChapterShowsTheErrorText)
{
    auto view = makeView(config(QStringLiteral("OEBPS/missing.html")));
    (void)QTest::qWaitFor([&] { return view->state() == ChapterView::State::error; }, 5000);
    ASSERT_EQ(view->state(), ChapterView::State::error);
    EXPECT_TRUE(view->errorText().startsWith(QStringLiteral("Error loading chapter: "))) << view->errorText().toStdString();
    EXPECT_GT(view->heightForWidth(600), int(2 * ChapterView::kErrorPadding));
    EXPECT_EQ(view->content(), nullptr);
    EXPECT_EQ(view->hitTest(QPointF(10, 10)), std::nullopt);
}

TEST_F(ChapterViewTest, LargeChapterShowsThePlaceholderUntilParsed)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // A fresh copy of a book whose biggest chapter parses on a worker.
    EpubV2Resolver fresh;
    QFile file(fixturePath(QStringLiteral("books/epub/idpf-moby-dick.epub")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QCoro::waitFor(fresh.load(file.readAll()));
    const QString big = QStringLiteral("OPS/chapter_054.xhtml");
    ASSERT_TRUE(fresh.spine().contains(big));
    ASSERT_FALSE(fresh.isChapterCached(big));

    ChapterViewConfig cfg = config();
    cfg.resolver = &fresh;
    cfg.chapterPath = big;
    // Every pool thread held until the view has been looked at: a parse
    // that finishes before the view checks its future is shown at once,
    // which would race with the placeholder check below.
    QThreadPool *pool = QThreadPool::globalInstance();
    // Starts with no permits, so each task blocks in acquire() until release(held) hands out one
    // permit per task. With as many tasks as the pool has threads, a parse that is queued
    // afterwards can't start before that.
    QSemaphore gate;
    const int held = pool->maxThreadCount();
    for (int i = 0; i < held; ++i)
        pool->start([&gate] { gate.acquire(); });
    auto view = std::make_unique<ChapterView>(cfg, &store->sources);
    QSignalSpy changes(view.get(), &ChapterView::contentChanged);
    // State and height are stored first and asserted after the release. A failing ASSERT returns
    // from the test at once, and before the release that would leave the pool's threads blocked on
    // a semaphore that no longer exists.
    const ChapterView::State stateWhileParsing = view->state();
    const int heightWhileParsing = view->heightForWidth(600);
    gate.release(held);
    ASSERT_EQ(stateWhileParsing, ChapterView::State::loading);
    EXPECT_EQ(heightWhileParsing, 300);
    ASSERT_TRUE(waitForContent(*view));
    EXPECT_GT(view->heightForWidth(600), 1000);
    EXPECT_GE(changes.count(), 1);
}

TEST_F(ChapterViewTest, GeometryIsAnsweredInViewCoordinates)
{
    auto view = makeView(config());
    ASSERT_TRUE(waitForContent(*view));
    // Resized again because makeView may have measured the placeholder. The test then goes round
    // in a circle: the centre of a node's rectangle must hit that node, and a band one pixel high
    // at its top must list it first.
    view->resize(600, view->heightForWidth(600));
    const QString node = view->blockKeys().value(2);
    const std::optional<QRectF> rect = view->nodeRect(node);
    ASSERT_TRUE(rect);
    const std::optional<LayoutHit> hit = view->hitTest(rect->center());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->nodeId, node);
    EXPECT_FALSE(view->rangeRects(node, 0, 3).isEmpty());
    const QList<VisibleParagraph> visible = view->visibleParagraphs(QRectF(0, rect->top(), 600, 1));
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_EQ(visible.front().nodeId, node);
    EXPECT_EQ(view->blockRect(node), rect);
}

TEST_F(ChapterViewTest, TappingAHighlightReachesTheCallback)
{
    ChapterViewConfig cfg = config();
    // A highlight names its node, and node keys are known only from a view that has loaded. The
    // probe supplies the key, and the view under test is then built with the highlight already in
    // its config.
    auto probe = makeView(cfg);
    ASSERT_TRUE(waitForContent(*probe));
    const QString node = probe->blockKeys().value(3);
    const Highlight mark{QStringLiteral("user-1"), node, 0, node, 12, 0xFFFFEB3B, std::nullopt, std::nullopt};
    cfg.highlights = {mark};
    std::optional<Highlight> tapped;
    cfg.onHighlightTap = [&](const Highlight &h, const QPointF &) { tapped = h; };
    auto view = makeView(cfg);
    ASSERT_TRUE(waitForContent(*view));
    view->resize(600, view->heightForWidth(600));
    // Characters 0 to 4 lie inside the marked range 0 to 12, so the centre of their first
    // rectangle is on highlighted text. The click takes the widget's ordinary mouse path instead
    // of calling the callback directly.
    const QList<QRectF> rects = view->rangeRects(node, 0, 4);
    ASSERT_FALSE(rects.isEmpty());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, rects.front().center().toPoint());
    ASSERT_TRUE(tapped);
    EXPECT_EQ(tapped->id, mark.id);
}

TEST_F(ChapterViewTest, CollectedMentionsAreReportedOnlyWithoutPrecomputedOnes)
{
    int reports = 0;
    ChapterViewConfig cfg = config();
    cfg.onBookMentionsCollected = [&](const QList<BookMentionRecord> &) { ++reports; };
    auto view = makeView(cfg);
    ASSERT_TRUE(waitForContent(*view));
    EXPECT_EQ(reports, 1);

    // The copy keeps the counting callback, so a report from the second build would be noticed.
    // The search query is changed because the precomputed map alone causes no build, and the count
    // would then stay at 1 for the wrong reason.
    ChapterViewConfig precomputed = cfg;
    precomputed.precomputedBookMentions = BookMentionsByParagraph{};
    precomputed.searchQuery = QStringLiteral("Gregor"); // forces a build
    view->setConfig(precomputed);
    EXPECT_EQ(reports, 1);
}

TEST_F(ChapterViewTest, Snapshot)
{
    ChapterViewConfig cfg = config();
    auto probe = makeView(cfg);
    ASSERT_TRUE(waitForContent(*probe));
    const QString node = probe->blockKeys().value(2);
    cfg.highlights = {Highlight{QStringLiteral("user-1"), node, 4, node, 30, 0xFFFFEB3B, QStringLiteral("a note"), {}}};
    cfg.searchQuery = QStringLiteral("Gregor");
    auto view = makeView(cfg);
    ASSERT_TRUE(waitForContent(*view));
    // The height is capped at 900 to keep the picture small, while a shorter chapter keeps its own
    // height. Only the saving is asserted here, through the non-empty result, and not what the
    // picture looks like.
    view->resize(600, std::min(view->heightForWidth(600), 900));
    EXPECT_FALSE(saveWidgetSnapshot(view.get(), QStringLiteral("chapter_view")).isEmpty());
}

} // namespace
