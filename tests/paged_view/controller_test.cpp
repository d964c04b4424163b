// The paginated view's state machine driven with fake chapters and fake
// measurements: no widget, no pixels.
#include "layout/views/paginated_pager_controller.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include <map>
#include <memory>
#include <tuple>

namespace {

// One pageChanged call as the host received it. The defaulted comparison covers all four fields,
// so a test can match a whole report at once.
struct PageReport
{
    QString path;
    int page = 0;
    // Zero while the chapter is measured in part, when no total is known yet.
    int count = 0;
    // Despite its name this holds the last block starting on the page. With ten blocks on four
    // pages, blocks 0, 1 and 2 start on page 0 and the report carries the id ending in "_2". It is
    // empty before the chapter is measured.
    std::optional<QString> first;
    bool operator==(const PageReport &) const = default;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of PageReport
// for failures to print readable fields.
void PrintTo(const PageReport &r, std::ostream *os)
{
    *os << r.path.toStdString() << " page " << r.page << "/" << r.count << " first "
        << r.first.value_or(QStringLiteral("none")).toStdString();
}

// A paragraph block with its own index.
std::shared_ptr<const EpubNode> paragraph(int index)
{
    auto node = std::make_shared<EpubNode>();
    node->tag = QStringLiteral("p");
    node->logicalIndex = index;
    return node;
}

// A list block (no index of its own) holding paragraphs first..last.
std::shared_ptr<const EpubNode> list(int first, int last)
{
    // Both ends are included, so list(1, 3) has three items. The paragraphs sit two levels down,
    // below li, so finding one by index means searching inside the block.
    auto node = std::make_shared<EpubNode>();
    node->tag = QStringLiteral("ul");
    for (int i = first; i <= last; ++i) {
        EpubNode li;
        li.tag = QStringLiteral("li");
        EpubNode p;
        p.tag = QStringLiteral("p");
        p.logicalIndex = i;
        li.children.push_back(p);
        node->children.push_back(li);
    }
    return node;
}

// Plays the host for the controller. The callbacks capture the fixture and read its members when
// called, so a test can change blocks, settings or the clock after the controller exists. The
// controllers are locals of the test bodies and so are gone before the fixture.
class ControllerTest : public ::testing::Test
{
protected:
    static constexpr int kChapters = 4;

    void SetUp() override
    {
        for (int i = 0; i < kChapters; ++i) {
            spine << QStringLiteral("c%1.xhtml").arg(i);
            // Chapters count as parsed by default, so neighbours can be preloaded without a
            // callback. A test that needs a slow or failing parse removes the index first.
            parsed.insert(i);
            // Ten one-paragraph blocks per chapter unless a test says otherwise.
            EpubBlockList blocks;
            for (int p = 0; p < 10; ++p)
                blocks.push_back(paragraph(p));
            chapterBlocks[i] = blocks;
        }
    }

    // Takes the spine as it is at this moment, so a test that changes the spine does so before
    // calling this.
    std::unique_ptr<PaginatedPagerController> make(int chapter, std::optional<QString> initialNode = std::nullopt)
    {
        PaginatedPagerController::Host host;
        host.isChapterParsed = [this](int i) { return parsed.contains(i); };
        // Nothing is parsed here. The callback is stored, and the test decides when it runs, with
        // success or failure, or never runs it.
        host.parseChapter = [this](int i, std::function<void(bool)> done) { parses[i].push_back(std::move(done)); };
        // No value stands for a chapter that is parsed but cannot be read, which differs from a
        // chapter with an empty block list.
        host.blocksOf = [this](int i) -> std::optional<EpubBlockList> {
            if (unreadable.contains(i))
                return std::nullopt;
            return chapterBlocks[i];
        };
        // Cuts at the last underscore: "c1.xhtml_6" gives "c1.xhtml". Without an underscore the
        // index is -1 and left() returns the whole string, which then matches no spine entry.
        host.chunkPathForNode = [](const QString &id) { return id.left(id.lastIndexOf(u'_')); };
        host.logicalChapterKey = [](const QString &path) { return path; };
        // Joins path and text settings, such as "c1.xhtml|16". A new settingsKey therefore gives
        // the same chapter a different key.
        host.layoutKeyFor = [this](const QString &path) { return path + u'|' + settingsKey; };
        // Only counted, not acted on: frame() reads the counter to decide whether another pass is
        // due.
        host.rebuild = [this] { ++rebuilds; };
        host.pageChanged = [this](const QString &path, int page, int count, const std::optional<QString> &first) {
            reports.push_back(PageReport{path, page, count, first});
        };
        host.jumpFinished = [this](const QString &id, int) { finished << id; };
        host.pagerJumped = [this] { ++pagerJumps; };
        host.trimCaches = [this](const std::optional<QStringList> &keep) { trims.push_back(keep); };
        host.nowMs = [this] { return nowMs; };
        // The inner name is the fixture's std::function, empty unless a test sets it. Calling an
        // empty one would throw, so it is tested first and answered with no value.
        host.pageOfOffset = [this](const QString &node, int offset, int startPage) -> std::optional<int> {
            return pageOfOffset ? pageOfOffset(node, offset, startPage) : std::nullopt;
        };
        // The path is recorded before the handler runs. The handler may deliver the measurement
        // straight back into the controller, so the controller can be re-entered from within this
        // call.
        host.finishMeasurement = [this](const QString &path) {
            finishedMeasurements << path;
            if (onFinishMeasurement)
                onFinishMeasurement(path);
        };
        return std::make_unique<PaginatedPagerController>(spine, chapter, std::move(initialNode), host);
    }

    // What the view does per frame: a layout pass, then the after-frame
    // step, repeated while the controller asks for another pass.
    void frame(PaginatedPagerController &c)
    {
        // The limit of six passes keeps a controller that never stops asking for rebuilds from
        // hanging the test. The counter is cleared at the start of each pass, so a request made
        // before frame() adds no pass of its own.
        for (int i = 0; i < 6; ++i) {
            rebuilds = 0;
            c.build();
            c.afterFrame();
            if (rebuilds == 0)
                return;
        }
    }

    // `pages` pages of 100 px; block b of the chapter on page b * pages / blocks,
    // the first block of a page at its top, the others 10 px apart.
    PagedChapterMeasurement measurement(int chapter, int pages)
    {
        // For ten blocks on four pages, b * 4 / 10 puts the blocks on pages 0 0 0 1 1 2 2 2 3 3.
        // Block 4 is the second on page 1 and gets offset 110. The expected pages in the tests
        // below come from this formula.
        PagedChapterMeasurement m;
        const QString path = spine[chapter];
        for (int p = 0; p < pages; ++p)
            m.pageOffsets << p * 100.0;
        const EpubBlockList &blocks = chapterBlocks[chapter];
        int firstOfPage = 0;
        for (int b = 0; b < int(blocks.size()); ++b) {
            const int page = b * pages / int(blocks.size());
            // A page begins where the rounded-down quotient differs from that of the block before.
            if (b == 0 || page != (b - 1) * pages / int(blocks.size()))
                firstOfPage = b;
            const QString key = blockChildId(path, *blocks[size_t(b)], b);
            m.pageOfKey.insert(key, page);
            m.offsetOfKey.insert(key, page * 100.0 + 10 * (b - firstOfPage));
        }
        // Ends 20 px short of a full last page: four pages give 380.
        m.contentHeight = pages * 100.0 - 20;
        return m;
    }

    // Delivers a complete measurement, then runs the frames in which the controller applies it.
    // Tests that need to look between the two steps call routeLayoutComputed themselves.
    void measure(PaginatedPagerController &c, int chapter, int pages)
    {
        c.routeLayoutComputed(spine[chapter], measurement(chapter, pages));
        frame(c);
    }

    // Drags the pager to `item` and lets it settle there.
    void swipeTo(PaginatedPagerController &c, int item)
    {
        // The item is a pager position, not a page number: with a previous seam, page 1 is item 2.
        // The order copies a real gesture: the position moves while the pager is busy, and the
        // scroll end is signalled after it has gone idle.
        c.setPagerBusy(true);
        c.pagerMoved(item);
        c.setPagerBusy(false);
        c.scrollEnded();
        frame(c);
    }

    QStringList spine;
    QSet<int> parsed;
    QSet<int> unreadable;
    std::map<int, EpubBlockList> chapterBlocks;
    // Waiting callbacks by chapter. Running them does not remove them from the list.
    std::map<int, std::vector<std::function<void(bool)>>> parses;
    QString settingsKey = QStringLiteral("16");
    int rebuilds = 0;
    int pagerJumps = 0;
    std::vector<PageReport> reports;
    QStringList finished;
    // One entry per trimCaches call. A list names the chapters to keep; no value is what a text
    // setting change passes.
    std::vector<std::optional<QStringList>> trims;
    qint64 nowMs = 1'000'000;
    std::function<std::optional<int>(const QString &, int, int)> pageOfOffset;
    // Questions put to pageOfOffset as node, offset and start page; filled by a test's own
    // handler, not by the host set up in make().
    std::vector<std::tuple<QString, int, int>> asked;
    QStringList finishedMeasurements;
    std::function<void(const QString &)> onFinishMeasurement;
    // Not owned. It lets an onFinishMeasurement handler written before the controller exists reach
    // it later, so it must be set before that handler can run.
    PaginatedPagerController *current = nullptr;
};

// Items are the pages plus one for each neighbouring chapter. Chapter 2 with three pages has 1 + 3
// + 1 = 5 items, and before measurement a single item stands in for its pages.
TEST_F(ControllerTest, PagerItemsAndSeamsFollowTheChapterPosition)
{
    struct Case
    {
        const char *name;
        int chapter;
        int pages;
        // Doubles as the number of previous seams, 0 or 1, in the item count expected before
        // measurement.
        int firstContentPage;
        int itemCount;
    };
    const Case cases[] = {
        {"first chapter: no previous seam", 0, 3, 0, 4},
        {"middle chapter: both seams", 2, 3, 1, 5},
        {"last chapter: no next seam", 3, 2, 1, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto c = make(k.chapter);
        frame(*c);
        EXPECT_EQ(c->pagerPosition(), k.firstContentPage) << "starts on the chapter's first page";
        EXPECT_EQ(c->itemCount(), 1 + k.firstContentPage + (k.chapter < kChapters - 1 ? 1 : 0))
            << "one item until measured";
        measure(*c, k.chapter, k.pages);
        EXPECT_EQ(c->firstContentPage(), k.firstContentPage);
        EXPECT_EQ(c->itemCount(), k.itemCount);
    }

    // A book of one chapter has exactly its pages and no seam items.
    spine = QStringList{QStringLiteral("only.xhtml")};
    // Two blocks on two pages, one each; with no neighbour on either side the item count equals
    // the page count.
    chapterBlocks[0] = {paragraph(0), paragraph(1)};
    auto single = make(0);
    frame(*single);
    single->routeLayoutComputed(spine[0], measurement(0, 2));
    frame(*single);
    EXPECT_EQ(single->itemCount(), 2);
}

TEST_F(ControllerTest, CrossingTheNextSeamRotatesTheSlotsAndLandsOnTheFirstPage)
{
    auto c = make(1);
    frame(*c);
    measure(*c, 1, 3);
    // The neighbours were preloaded (parsed already) and get measured.
    ASSERT_TRUE(c->next().blocks);
    // Results are matched to slots by path, so measurements of the neighbours leave the pages of
    // chapter 1 alone. The items are now the seam of chapter 0, three pages and the seam of
    // chapter 2.
    c->routeLayoutComputed(spine[2], measurement(2, 4));
    c->routeLayoutComputed(spine[0], measurement(0, 2));
    frame(*c);
    EXPECT_EQ(c->itemContent(0), (PaginatedPagerController::ItemContent{
                                     PaginatedPagerController::ItemContent::Kind::previous, 1}));
    EXPECT_EQ(c->itemContent(4), (PaginatedPagerController::ItemContent{
                                     PaginatedPagerController::ItemContent::Kind::next, 0}));

    swipeTo(*c, 3); // last page of chapter 1
    EXPECT_EQ(c->pageIndex(), 2);
    // Cleared so that the checks below see just what crossing the seam caused.
    reports.clear();
    trims.clear();
    swipeTo(*c, 4); // the next chapter's seam page
    EXPECT_EQ(c->chapterIndex(), 2);
    EXPECT_EQ(c->pageIndex(), 0);
    EXPECT_EQ(c->pageCount(), 4) << "the measured neighbour was rotated in";
    EXPECT_EQ(c->pagerPosition(), 1.0) << "pager re-positioned on page 0 of chapter 2";
    EXPECT_TRUE(c->previous().isMeasured()) << "chapter 1 became the previous slot";
    ASSERT_FALSE(trims.empty());
    // Chapter 2 is now in the middle, so its caches and those of its two neighbours are kept,
    // while chapter 0 falls out.
    EXPECT_EQ(trims.front(), (QStringList{spine[1], spine[2], spine[3]})) << "caches trimmed, not dropped";
    ASSERT_FALSE(reports.empty());
    for (const PageReport &r : reports)
        EXPECT_EQ(r.path, spine[2]) << "no report for the seam item itself";
    EXPECT_EQ(reports.back(), (PageReport{spine[2], 0, 4, spine[2] + QStringLiteral("_2")}))
        << "the last block starting on the page";
}

TEST_F(ControllerTest, TurningPagesWalksThroughADocumentTheSpineListsTwice)
{
    // c0, c1, c2, c1: every page of both places of c1 is reached in order,
    // and a jump by path lands on its first place.
    spine[3] = spine[1];
    // Both places share the same blocks because they are the same document; the list is kept by
    // index, so it has to be copied as well.
    chapterBlocks[3] = chapterBlocks[1];
    auto c = make(2);
    frame(*c);
    measure(*c, 2, 2);
    // Both neighbours of chapter 2 now have this path. The second place must be measured by it
    // too, as the page count of 3 after the crossing shows.
    c->routeLayoutComputed(spine[3], measurement(3, 3));
    frame(*c);
    swipeTo(*c, 2); // chapter 2's last page
    swipeTo(*c, 3); // the seam into the second place of c1
    EXPECT_EQ(c->chapterIndex(), 3);
    EXPECT_EQ(c->chapterPath(), spine[1]);
    EXPECT_EQ(c->pageIndex(), 0);
    EXPECT_EQ(c->pageCount(), 3);
    // Items 2 and 3 are pages 1 and 2, after the seam item at 0. This is the last place in the
    // spine, so no next seam follows.
    swipeTo(*c, 2);
    swipeTo(*c, 3);
    EXPECT_EQ(c->chapterIndex(), 3);
    EXPECT_EQ(c->pageIndex(), 2) << "the last page of the last place";

    c->jumpToNode(spine[1] + QStringLiteral("_0"));
    c->routeLayoutComputed(spine[1], measurement(1, 3));
    frame(*c);
    EXPECT_EQ(c->chapterIndex(), 1);
}

TEST_F(ControllerTest, CrossingThePreviousSeamLandsOnItsLastPage)
{
    auto c = make(2);
    frame(*c);
    measure(*c, 2, 3);
    c->routeLayoutComputed(spine[1], measurement(1, 5));
    frame(*c);
    reports.clear();
    // Item 0 is the seam showing chapter 1. Its five pages are already measured, so the pager can
    // land on page 4 directly.
    swipeTo(*c, 0);
    EXPECT_EQ(c->chapterIndex(), 1);
    EXPECT_EQ(c->pageIndex(), 4);
    EXPECT_EQ(c->pagerPosition(), 5.0) << "item of page 4 with a previous seam before it";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().path, spine[1]);
    EXPECT_EQ(reports.back().page, 4);
    for (const PageReport &r : reports)
        EXPECT_NE(r.path, spine[2]) << "the seam item was not reported as a page of chapter 2";
}

TEST_F(ControllerTest, LastPageIsShownWhenThePreviousChapterIsMeasuredLate)
{
    auto c = make(2);
    frame(*c);
    measure(*c, 2, 3);
    // The previous chapter has no measurement: no rotation.
    swipeTo(*c, 0);
    EXPECT_EQ(c->chapterIndex(), 1);
    // The page count is unknown, so the wish to stand on the last page is remembered and answered
    // by the next measurement, which then clears it.
    EXPECT_TRUE(c->showLastPageAfterMeasurement());
    EXPECT_EQ(c->itemContent(1).kind, PaginatedPagerController::ItemContent::Kind::loading);
    measure(*c, 1, 6);
    EXPECT_EQ(c->pageIndex(), 5);
    EXPECT_FALSE(c->showLastPageAfterMeasurement());
    EXPECT_EQ(c->pagerPosition(), 6.0);

    // A later re-measurement (a picture decoded) keeps the reader on the
    // new last page.
    c->routeLayoutComputed(spine[1], measurement(1, 7));
    // Page 5 was the last of six, so seven pages move the reader to page 6. Keeping the number
    // alone would leave page 5.
    frame(*c);
    EXPECT_EQ(c->pageIndex(), 6);
    // A result within half a pixel is no new result.
    PagedChapterMeasurement near = measurement(1, 7);
    // Both changes, 0.4 and 0.3, stay below the half pixel, so no page report may follow.
    near.contentHeight += 0.4;
    near.pageOffsets[1] += 0.3;
    reports.clear();
    c->routeLayoutComputed(spine[1], near);
    EXPECT_TRUE(reports.empty());
}

// Counterpart of the test above: a chapter opened normally has no wish for its last page, although
// before measurement its one item is first and last at once.
TEST_F(ControllerTest, FirstMeasurementDoesNotJumpToTheLastPage)
{
    auto c = make(1);
    frame(*c);
    measure(*c, 1, 4);
    EXPECT_EQ(c->pageIndex(), 0);
}

// The drag moves the position by dx over the width of 400, against its sign left to right and with
// it when reversed: 1.0 - (-200 / 400) = 1.5. The result is held between 0 and the last item, 4
// for five items.
TEST_F(ControllerTest, ReversedPagerMovesForwardWhenDraggedRight)
{
    struct Case
    {
        const char *name;
        bool reversed;
        qreal dx;
        qreal expected;
    };
    const Case cases[] = {
        {"left-to-right, drag left", false, -200, 1.5},
        {"left-to-right, drag right", false, 200, 0.5},
        {"right-to-left, drag right", true, 200, 1.5},
        {"right-to-left, drag left", true, -200, 0.5},
        {"clamped at the first item", true, -2000, 0.0},
        {"clamped at the last item", false, -4000, 4.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_DOUBLE_EQ(PaginatedPagerController::dragPosition(1.0, k.dx, 400, k.reversed, 5), k.expected);
    }
    // The distance from the start decides, not rounding to the nearest item: 1.2 would round back
    // to 1, yet a move of 0.2 is enough to turn.
    EXPECT_EQ(PaginatedPagerController::settleTarget(1.0, 1.2, 5), 2) << "a short swipe turns";
    EXPECT_EQ(PaginatedPagerController::settleTarget(1.0, 1.1, 5), 1) << "a nudge does not";
    EXPECT_EQ(PaginatedPagerController::settleTarget(1.0, 0.7, 5), 0);
}

TEST_F(ControllerTest, WheelTurnsAtMostOncePer280Ms)
{
    auto c = make(0);
    frame(*c);
    measure(*c, 0, 5);
    struct Step
    {
        const char *name;
        // Time since the previous step, not since the start. After the first turn the steps add up
        // to 100, 279 and 280 ms, so the limit itself already allows a turn.
        qint64 advanceMs;
        QPointF delta;
        std::optional<int> target;
    };
    // The last step comes at the same clock time as the zero delta before it, so an event that
    // turns nothing must not start a new waiting period.
    const Step steps[] = {
        {"first event turns", 0, {0, 120}, 1},
        {"burst is ignored", 100, {0, 120}, std::nullopt},
        {"still within 280 ms", 179, {0, 120}, std::nullopt},
        {"280 ms later turns again", 1, {0, 120}, 1},
        {"mostly horizontal turns nothing", 400, {-150, 40}, std::nullopt},
        {"zero delta turns nothing", 400, {0, 0}, std::nullopt},
        {"upwards goes back", 0, {0, -30}, -1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        nowMs += s.advanceMs;
        // Expected targets are relative, so each step is checked against the position the swipes
        // before it have reached.
        const int before = int(c->pagerPosition());
        const auto target = c->handleWheel(s.delta);
        if (!s.target) {
            EXPECT_FALSE(target);
            continue;
        }
        ASSERT_TRUE(target);
        EXPECT_EQ(*target, before + *s.target);
        swipeTo(*c, *target);
    }
    // At the first item of the book there is nothing before.
    nowMs += 1000;
    // Chapter 0 has no previous seam, so its first page is item 0. The clock was moved on first,
    // so the refusal below comes from the book's start and not from the 280 ms limit.
    c->jumpToNode(spine[0] + QStringLiteral("_0"));
    EXPECT_EQ(c->pagerPosition(), 0.0);
    EXPECT_FALSE(c->handleWheel({0, -50}));
}

TEST_F(ControllerTest, JumpToAParagraphNestedInAList)
{
    // Blocks: p0 | ul(p1..p3) | p4 | ul(p5..p6)
    chapterBlocks[1] = {paragraph(0), list(1, 3), paragraph(4), list(5, 6)};
    auto c = make(1);
    frame(*c);
    measure(*c, 1, 4); // one block per page
    struct Case
    {
        const char *node;
        std::optional<int> page;
    };
    // Paragraphs 2 and 3 are found inside the first list on page 1. An index past the end, 99,
    // falls back to the last page, while a suffix that is no number or another chapter's path
    // gives no page.
    const Case cases[] = {
        {"c1.xhtml_0", 0},        {"c1.xhtml_2", 1},        {"c1.xhtml_3", 1},
        {"c1.xhtml_4", 2},        {"c1.xhtml_6", 3},        {"c1.xhtml_99", 3},
        {"c1.xhtml_x", std::nullopt}, {"c2.xhtml_2", std::nullopt},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.node);
        EXPECT_EQ(c->_findPageForNodeId(QString::fromLatin1(k.node)), k.page);
    }
    c->jumpToNode(QStringLiteral("c1.xhtml_6"));
    EXPECT_EQ(c->pageIndex(), 3);
    EXPECT_EQ(c->pagerPosition(), 4.0);
    // Paragraphs 5 and 6 share one list block and so one page, which makes 5 visible after a jump
    // to 6.
    EXPECT_TRUE(c->isNodeVisible(QStringLiteral("c1.xhtml_5")));
    EXPECT_FALSE(c->isNodeVisible(QStringLiteral("c1.xhtml_4")));
    // The top of a page starting with a list names the list's first
    // paragraph, not a block key.
    c->jumpToNode(QStringLiteral("c1.xhtml_2"));
    ASSERT_TRUE(c->getTopVisiblePosition());
    EXPECT_EQ(c->getTopVisiblePosition()->nodeId, QStringLiteral("c1.xhtml_1"));
    // Both jumps were answered without a frame() call, since the chapter was already measured.
    EXPECT_EQ(finished, (QStringList{QStringLiteral("c1.xhtml_6"), QStringLiteral("c1.xhtml_2")}));
}

TEST_F(ControllerTest, JumpToAnotherChapterWaitsForItsMeasurement)
{
    auto c = make(0);
    frame(*c);
    measure(*c, 0, 2);
    // The host gives no page for the offset here, so the jump ends on the page where block 7
    // starts.
    c->jumpToNode(QStringLiteral("c3.xhtml_7"), 4);
    frame(*c);
    EXPECT_EQ(c->chapterIndex(), 3);
    EXPECT_TRUE(finished.isEmpty()) << "waits for the measurement";
    measure(*c, 3, 5); // block 7 of 10 lies on page 3
    EXPECT_EQ(c->pageIndex(), 3);
    EXPECT_EQ(c->pagerPosition(), 4.0);
    EXPECT_EQ(finished, QStringList{QStringLiteral("c3.xhtml_7")});
}

TEST_F(ControllerTest, JumpThatIsNeverMeasuredIsReleasedAfterFiveSeconds)
{
    auto c = make(0);
    frame(*c);
    measure(*c, 0, 2);
    // Chapter 2 is no neighbour of chapter 0, so the jump itself has to ask for the parse, and its
    // callback is never run here.
    parsed.remove(2); // its parse never finishes
    c->jumpToNode(QStringLiteral("c2.xhtml_1"));
    frame(*c);
    EXPECT_EQ(c->chapterIndex(), 0) << "stays until the chapter is parsed";
    ASSERT_TRUE(c->nextJumpDeadline());
    EXPECT_EQ(*c->nextJumpDeadline(), nowMs + 5000);
    // One millisecond short of the deadline nothing is released; at exactly 5000 ms the wait ends.
    nowMs += 4999;
    c->expireJumpWaits();
    EXPECT_TRUE(finished.isEmpty());
    nowMs += 1;
    c->expireJumpWaits();
    // The jump is reported as finished although it never arrived, so whoever waits for the answer
    // is not left waiting.
    EXPECT_EQ(finished, QStringList{QStringLiteral("c2.xhtml_1")});
    EXPECT_EQ(c->pendingJumpWaits(), 0);
}

TEST_F(ControllerTest, JumpAbandonedWhileItsChapterParsedDoesNotFireLater)
{
    auto c = make(0);
    frame(*c);
    measure(*c, 0, 2);
    parsed.remove(2);
    c->jumpToNode(QStringLiteral("c2.xhtml_1"));
    frame(*c);
    ASSERT_FALSE(parses[2].empty());
    c->jumpToChapter(spine[1]); // the reader moves on meanwhile
    frame(*c);
    ASSERT_EQ(c->chapterIndex(), 1);
    // The parse asked for by the abandoned jump completes late. It may deliver blocks, but it must
    // neither change the chapter nor revive the jump target.
    for (auto &done : parses[2])
        done(true);
    frame(*c);
    EXPECT_EQ(c->chapterIndex(), 1);
    EXPECT_FALSE(c->pendingNodeIdToJump()) << "the given-up jump would fire on reaching the chapter";
}

// The first id has no underscore and the second names a path outside the spine. Both are reported
// as finished inside jumpToNode, before any frame, and the position stays as it was.
TEST_F(ControllerTest, IgnoredJumpsAreAnsweredAtOnce)
{
    auto c = make(1);
    frame(*c);
    measure(*c, 1, 3);
    for (const char *id : {"nounderscore", "missing.xhtml_3"}) {
        SCOPED_TRACE(id);
        finished.clear();
        c->jumpToNode(QString::fromLatin1(id));
        EXPECT_EQ(finished, QStringList{QString::fromLatin1(id)});
        EXPECT_EQ(c->chapterIndex(), 1);
        EXPECT_EQ(c->pageIndex(), 0);
    }
}

TEST_F(ControllerTest, UnreadableChapterKeepsThePageShown)
{
    auto c = make(1);
    frame(*c);
    measure(*c, 1, 3);
    swipeTo(*c, 2); // page 1
    // The chapter still counts as parsed, so the failure comes from reading its blocks and not
    // from waiting for a parse.
    unreadable.insert(2);
    finished.clear();
    c->jumpToNode(QStringLiteral("c2.xhtml_0"));
    frame(*c);
    EXPECT_EQ(c->chapterIndex(), 1);
    EXPECT_EQ(c->pageIndex(), 1);
    EXPECT_EQ(finished, QStringList{QStringLiteral("c2.xhtml_0")}) << "released once nothing is pending";

    // A failed background parse while crossing the seam puts the pager back.
    parsed.remove(2);
    // Made readable again, so that the failed callback is the one reason left for staying in
    // chapter 1.
    unreadable.remove(2);
    // With three pages, item 4 is the next seam. The pager stands on it while the parse is
    // pending, and the failure has to bring it back to item 2, which is page 1.
    swipeTo(*c, 4);
    ASSERT_FALSE(parses[2].empty());
    for (auto &done : parses[2])
        done(false);
    frame(*c);
    EXPECT_EQ(c->chapterIndex(), 1);
    EXPECT_EQ(c->pagerPosition(), 2.0) << "back on page 1";
}

TEST_F(ControllerTest, TextSettingChangeKeepsTheParagraphAtTheTop)
{
    auto c = make(1);
    frame(*c);
    measure(*c, 1, 5); // two blocks per page
    c->jumpToNode(QStringLiteral("c1.xhtml_6"));
    ASSERT_EQ(c->pageIndex(), 3);
    ASSERT_EQ(c->getTopVisiblePosition()->nodeId, QStringLiteral("c1.xhtml_6"))
        << "the block at the top of the page, not the last one starting on it";

    // Set before the controller is told, so that the layout key it asks for already carries the
    // new size.
    settingsKey = QStringLiteral("24"); // larger text
    c->textSettingsChanged();
    frame(*c);
    EXPECT_FALSE(c->current().isMeasured());
    EXPECT_FALSE(c->getTopVisiblePosition()) << "nothing before the new measurement";
    ASSERT_EQ(trims.back(), std::nullopt);
    // Block 6 was at the top of page 3 with two blocks to a page. With one block to a page it is
    // on page 6, item 7 after the seam.
    measure(*c, 1, 10); // one block per page now
    EXPECT_EQ(c->pageIndex(), 6);
    EXPECT_EQ(c->pagerPosition(), 7.0);

    // A padding change restarts the chapter.
    c->layoutInputsChanged();
    frame(*c);
    measure(*c, 1, 10);
    EXPECT_EQ(c->pageIndex(), 0);
}

TEST_F(ControllerTest, APageTopInsideAParagraphNamesThatParagraph)
{
    auto c = make(1);
    frame(*c);
    // Page 1 begins inside block 2, block 3 starts lower on it.
    PagedChapterMeasurement m;
    m.pageOffsets = {0.0, 100.0, 200.0};
    // Pages break at 100 and 200. Block 2 starts at 70 and runs on to 130, so it covers the top of
    // page 1 although it is listed on page 0. Block 5 starts exactly at 200 and belongs to page 2.
    const double tops[] = {0, 40, 70, 130, 160, 200, 220, 240, 260, 280};
    for (int b = 0; b < 10; ++b) {
        const QString key = spine[1] + QStringLiteral("_") + QString::number(b);
        m.offsetOfKey.insert(key, tops[b]);
        m.pageOfKey.insert(key, tops[b] < 100 ? 0 : (tops[b] < 200 ? 1 : 2));
    }
    m.contentHeight = 300;
    c->routeLayoutComputed(spine[1], m);
    frame(*c);
    // The jump finds the page by where block 3 starts, while the top position is the block
    // covering the page's first pixel, so the two name different paragraphs.
    c->jumpToNode(QStringLiteral("c1.xhtml_3"));
    ASSERT_EQ(c->pageIndex(), 1);
    EXPECT_EQ(c->getTopVisiblePosition()->nodeId, QStringLiteral("c1.xhtml_2"));
    c->jumpToNode(QStringLiteral("c1.xhtml_5"));
    ASSERT_EQ(c->pageIndex(), 2);
    EXPECT_EQ(c->getTopVisiblePosition()->nodeId, QStringLiteral("c1.xhtml_5")) << "a block starting at the top";
}

TEST_F(ControllerTest, AJumpToAnOffsetShowsThePageTheHostPlacesItOn)
{
    // Block 2 starts on page 1; its characters from 50 on lie on page 2.
    pageOfOffset = [this](const QString &node, int offset, int startPage) -> std::optional<int> {
        // Recorded before any answer, so that the checks below also see questions answered with no
        // value.
        asked.push_back({node, offset, startPage});
        if (node == QStringLiteral("c1.xhtml_2"))
            return offset >= 50 ? startPage + 1 : startPage;
        if (node == QStringLiteral("c1.xhtml_9"))
            return 99; // beyond the chapter: its last page
        return std::nullopt;
    };
    auto c = make(0);
    frame(*c);
    measure(*c, 0, 2);
    // Into another chapter: applied once it is measured.
    c->jumpToNode(QStringLiteral("c1.xhtml_2"), 60);
    // Chapter 1 is entered but not measured yet, so the offset 60 has to be kept with the jump
    // until the measurement below: block 2 starts on page 1, and the host moves it on to page 2.
    frame(*c);
    measure(*c, 1, 5); // two blocks per page
    EXPECT_EQ(c->pageIndex(), 2);
    EXPECT_EQ(finished, QStringList{QStringLiteral("c1.xhtml_2")});
    c->jumpToNode(QStringLiteral("c1.xhtml_2"), 10);
    EXPECT_EQ(c->pageIndex(), 1);
    c->jumpToNode(QStringLiteral("c1.xhtml_2"), 50);
    EXPECT_EQ(c->pageIndex(), 2);
    EXPECT_EQ(c->pagerPosition(), 3.0);
    // The answer 99 lies beyond the five pages and is limited to the last one, page 4.
    c->jumpToNode(QStringLiteral("c1.xhtml_9"), 5);
    EXPECT_EQ(c->pageIndex(), 4);
    // Offset 0 asks too (a block's top margin may lie on the page before
    // its first line); a host without an answer leaves the block's page.
    asked.clear();
    c->jumpToNode(QStringLiteral("c1.xhtml_6"), 0);
    EXPECT_EQ(c->pageIndex(), 3);
    // Asked exactly once per jump, with the page on which the block starts: 6 * 5 / 10 = 3.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_tuple(QStringLiteral("c1.xhtml_6"), 0, 3));
    asked.clear();
    c->jumpToNode(QStringLiteral("c1.xhtml_4"), 30);
    EXPECT_EQ(c->pageIndex(), 2);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_tuple(QStringLiteral("c1.xhtml_4"), 30, 2));
}

TEST_F(ControllerTest, InitialNodeIsAppliedOnceAfterMeasurement)
{
    auto c = make(2, QStringLiteral("c2.xhtml_9"));
    frame(*c);
    // Before the measurement the pager rests on the chapter's first item, behind the seam, with no
    // top position to report.
    EXPECT_EQ(c->pagerPosition(), 1.0);
    EXPECT_FALSE(c->getTopVisiblePosition());
    EXPECT_EQ(reports.back().first, std::nullopt);
    measure(*c, 2, 4);
    EXPECT_EQ(c->pageIndex(), 3);
    swipeTo(*c, 2);
    // Block 9 would now be on page 4. The reader has swiped to page 1 since, and that page number
    // is kept.
    c->routeLayoutComputed(spine[2], measurement(2, 5));
    frame(*c);
    EXPECT_EQ(c->pageIndex(), 1) << "not applied a second time";
}

TEST_F(ControllerTest, ALaterMeasurementKeepsThePageOfTheJumpTarget)
{
    // Pictures decoded after the first measurement make the chapter longer:
    // the page shown must still hold the target, not the same page number
    // (the last page stayed last before and showed other text).
    struct Case
    {
        const char *name;
        std::optional<QString> initialNode;
        std::optional<QString> jumpTarget;
        int expectedPage; // of 6
    };
    // With two pages, blocks 5 and 7 are both on the last page. With six they move to 5 * 6 / 10 =
    // 3 and 7 * 6 / 10 = 4, so neither keeping the number nor staying on the last page would pass.
    const Case cases[] = {
        {"the opening node", QStringLiteral("c1.xhtml_5"), std::nullopt, 3},
        {"a jump", std::nullopt, QStringLiteral("c1.xhtml_7"), 4},
        {"a jump to the chapter's first node", std::nullopt, QStringLiteral("c1.xhtml_0"), 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        reports.clear();
        auto c = make(1, k.initialNode);
        frame(*c);
        measure(*c, 1, 2);
        if (k.jumpTarget) {
            c->jumpToNode(*k.jumpTarget);
            frame(*c);
        }
        measure(*c, 1, 6);
        EXPECT_EQ(c->pageIndex(), k.expectedPage);
        EXPECT_EQ(c->pagerPosition(), k.expectedPage + c->firstContentPage());
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().page, k.expectedPage);
        EXPECT_EQ(reports.back().count, 6);
    }

    // Once the reader turned the page, a new measurement keeps the page number.
    auto c = make(1, QStringLiteral("c1.xhtml_5"));
    frame(*c);
    measure(*c, 1, 4);
    // Item 2 is page 1. The opening node would pull the view to page 3 of six, so staying on page
    // 1 shows that the swipe released it.
    swipeTo(*c, 1 + 1);
    measure(*c, 1, 6);
    EXPECT_EQ(c->pageIndex(), 1);
}

TEST_F(ControllerTest, PreloadedNeighbourIsDroppedWhenTheChapterChangedMeanwhile)
{
    parsed.remove(2);
    // Three blocks instead of ten, so that the size of the slot tells which chapter it holds.
    chapterBlocks[2] = {paragraph(0), paragraph(1), paragraph(2)};
    auto c = make(1);
    frame(*c);
    measure(*c, 1, 3);
    ASSERT_TRUE(c->isPreloading(2));
    c->jumpToChapter(spine[0]);
    frame(*c);
    // The preload of chapter 2 ends after chapter 1 has taken over the next slot. Its result is
    // discarded, but the preloading mark still has to be cleared, or the chapter would go on
    // counting as being loaded.
    for (auto &done : parses[2])
        done(true);
    EXPECT_FALSE(c->isPreloading(2));
    ASSERT_TRUE(c->next().blocks);
    EXPECT_EQ(c->next().blocks->size(), 10u) << "chapter 0's next slot holds chapter 1, not the late chapter 2";
}

} // namespace

// The first `measured` pages of a chapter of `pages` pages, as a measurement
// stopped part-way gives them: the top of the next page, and only the blocks
// laid out so far.
static PagedChapterMeasurement partOf(const PagedChapterMeasurement &whole, int measured)
{
    // Requires fewer measured pages than the whole has; otherwise the top of the next page does
    // not exist. Four of five pages give the offsets 0 to 400, where 400 is the top of the
    // unmeasured page and also the content height. A part thus has one offset more than it has
    // pages.
    PagedChapterMeasurement m;
    m.complete = false;
    m.pageOffsets = whole.pageOffsets.mid(0, measured + 1);
    for (const auto &[key, page] : whole.pageOfKey) {
        if (page < measured) {
            m.pageOfKey.insert(key, page);
            // The value is dereferenced unchecked, so each key with a page needs an offset too;
            // measurement() inserts the two together.
            m.offsetOfKey.insert(key, *whole.offsetOfKey.value(key));
        }
    }
    m.contentHeight = m.pageOffsets.last();
    return m;
}

TEST_F(ControllerTest, TheFirstMeasurementOfAChapterReachesOnlyAsFarAsThePageToShow)
{
    using Target = PaginatedPagerController::PartialTarget;
    const QString node6 = spine[2] + QStringLiteral("_6");
    {
        SCOPED_TRACE("opening on a saved position: its block");
        auto c = make(2, node6);
        frame(*c);
        // The fields are a page and a block. Page 0 is the fallback, and block 6 is how far the
        // measurement has to reach.
        EXPECT_EQ(c->partialMeasurementTarget(), (Target{0, 6}));
        c->routeLayoutComputed(spine[2], measurement(2, 5));
        EXPECT_EQ(c->partialMeasurementTarget(), std::nullopt) << "measured: nothing to ask";
    }
    {
        SCOPED_TRACE("a jump from another chapter: the target's block");
        auto c = make(0);
        frame(*c);
        measure(*c, 0, 2);
        c->jumpToNode(node6);
        frame(*c);
        EXPECT_EQ(c->partialMeasurementTarget(), (Target{0, 6}));
    }
    {
        SCOPED_TRACE("a chapter entered from its end needs all of it");
        auto c = make(0);
        frame(*c);
        measure(*c, 0, 2);
        // The flag asks for the chapter's end. Which page is last is known only after the whole
        // chapter is measured, so no partial target is offered.
        c->jumpToChapter(spine[2], true);
        frame(*c);
        EXPECT_EQ(c->partialMeasurementTarget(), std::nullopt);
    }
    {
        SCOPED_TRACE("new paddings: the first page");
        auto c = make(2);
        frame(*c);
        measure(*c, 2, 5);
        c->layoutInputsChanged();
        frame(*c);
        // Block -1 means that no block is asked for, so reaching page 0 is enough.
        EXPECT_EQ(c->partialMeasurementTarget(), (Target{0, -1}));
    }
}

TEST_F(ControllerTest, AJumpShowsItsPageFromAPartialMeasurementAndTurningOnMeasuresTheRest)
{
    // Ten blocks over five pages, two a page: block 6 is on page 3.
    const QString node6 = spine[2] + QStringLiteral("_6");
    const PagedChapterMeasurement whole = measurement(2, 5);
    // The handler delivers the whole measurement before it returns, so the code that asked for it
    // continues with the complete chapter. It refers to a local of the test, which outlives the
    // controller because it is declared first.
    onFinishMeasurement = [&](const QString &path) {
        auto *c = current;
        c->routeLayoutComputed(path, whole);
    };
    auto c = make(0);
    current = c.get();
    frame(*c);
    measure(*c, 0, 2);
    c->jumpToNode(node6);
    frame(*c);
    reports.clear();
    // Four pages hold blocks 0 to 7, which is just enough for the target block 6 on page 3.
    c->routeLayoutComputed(spine[2], partOf(whole, 4));
    frame(*c);

    EXPECT_TRUE(c->isMeasuredInPart());
    EXPECT_EQ(c->pageIndex(), 3) << "the target's page is shown at once";
    EXPECT_EQ(c->pageCount(), 4) << "the pages measured so far";
    EXPECT_TRUE(finished.contains(node6)) << "the jump is answered without waiting for the rest";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().page, 3);
    EXPECT_EQ(reports.back().count, 0) << "no total while measured in part";
    EXPECT_EQ(c->itemCount(), 1 + 4 + 1) << "previous seam, four pages, one item for the rest";
    EXPECT_EQ(c->itemContent(5), PaginatedPagerController::ItemContent{})
        << "the item after the measured pages is loading, not the next chapter";

    // Turning back stays inside what is measured.
    ASSERT_EQ(c->turnTarget(-1), 3);
    // Page 2 is already measured, so a turn back must not set off the costly rest of the
    // measurement.
    EXPECT_TRUE(finishedMeasurements.isEmpty());

    // Turning forward past the measured part measures the rest first.
    ASSERT_EQ(c->turnTarget(1), 5);
    // The rest is measured inside turnTarget, which names the target without moving the pager.
    // Item 5, the loading item a moment ago, is now page 4 of the whole chapter.
    EXPECT_EQ(finishedMeasurements, QStringList{spine[2]});
    EXPECT_FALSE(c->isMeasuredInPart());
    EXPECT_EQ(c->pageCount(), 5);
    EXPECT_EQ(c->pageIndex(), 3) << "the whole measurement keeps the page shown";
    // The block id is taken from the report itself, so this compares path, page and count but not
    // the block.
    EXPECT_EQ(reports.back(), (PageReport{spine[2], 3, 5, reports.back().first})) << "the total, once known";
    swipeTo(*c, 5);
    EXPECT_EQ(c->chapterIndex(), 2);
    EXPECT_EQ(c->pageIndex(), 4) << "the chapter's fifth page, not the next chapter";
}

TEST_F(ControllerTest, DraggingOntoTheUnmeasuredPartMeasuresItAndAPartNeverReplacesTheWhole)
{
    const PagedChapterMeasurement whole = measurement(2, 5);
    onFinishMeasurement = [&](const QString &path) { current->routeLayoutComputed(path, whole); };
    auto c = make(2);
    current = c.get();
    frame(*c);
    // Page 0 asked for; one page measured, which is also the last measured.
    c->routeLayoutComputed(spine[2], partOf(whole, 1));
    frame(*c);
    ASSERT_TRUE(c->isMeasuredInPart());
    EXPECT_EQ(c->pageIndex(), 0);
    // With one page measured the items are the seam, page 0 and the item for the rest. Once the
    // whole arrives during the swipe, item 2 means page 1.
    swipeTo(*c, 2); // the item for the rest
    EXPECT_EQ(finishedMeasurements, QStringList{spine[2]});
    EXPECT_EQ(c->chapterIndex(), 2) << "still this chapter: it has more pages";
    EXPECT_EQ(c->pageIndex(), 1);

    // A late part after the whole changes nothing.
    c->routeLayoutComputed(spine[2], partOf(whole, 2));
    // Completeness wins over arrival order: two late pages must not cut the five known ones down.
    EXPECT_FALSE(c->isMeasuredInPart());
    EXPECT_EQ(c->pageCount(), 5);

    // The whole after a part keeps the page number when no jump placed it,
    // even on the part's last page (it is not the chapter's last).
    c->layoutInputsChanged();
    frame(*c);
    c->routeLayoutComputed(spine[2], partOf(whole, 1));
    frame(*c);
    c->routeLayoutComputed(spine[2], whole);
    frame(*c);
    // The single page of the part was also its last one. Were it treated like the last page of a
    // complete chapter, the reader would be carried on to page 4.
    EXPECT_EQ(c->pageIndex(), 0);
}

TEST_F(ControllerTest, ATextSizeChangeWhileMeasuringInPartStartsOverFromTheTopOfThePage)
{
    const QString node6 = spine[2] + QStringLiteral("_6");
    auto c = make(2, node6);
    current = c.get();
    frame(*c);
    c->routeLayoutComputed(spine[2], partOf(measurement(2, 5), 4));
    frame(*c);
    ASSERT_EQ(c->pageIndex(), 3);
    // The partial measurement was made under the old key, so it cannot be extended at the new size
    // and has to be dropped.
    settingsKey = QStringLiteral("20");
    c->textSettingsChanged();
    frame(*c);
    EXPECT_FALSE(c->current().isMeasured()) << "the part belongs to the old size";
    ASSERT_TRUE(c->partialMeasurementTarget());
    EXPECT_EQ(c->partialMeasurementTarget()->block, 6) << "the block at the top of the page shown";
    // At the new size the chapter has eight pages; block 6 is on page 4.
    c->routeLayoutComputed(spine[2], partOf(measurement(2, 8), 6));
    // 6 * 8 / 10 = 4, which lies within the six pages delivered, so the position is restored
    // without measuring the rest.
    frame(*c);
    EXPECT_EQ(c->pageIndex(), 4);
    EXPECT_TRUE(finishedMeasurements.isEmpty());
}

TEST_F(ControllerTest, AJumpInsideAChapterMeasuredInPartToABlockNotMeasuredYetMeasuresTheRest)
{
    const PagedChapterMeasurement whole = measurement(2, 5);
    onFinishMeasurement = [&](const QString &path) { current->routeLayoutComputed(path, whole); };
    auto c = make(2);
    current = c.get();
    frame(*c);
    c->routeLayoutComputed(spine[2], partOf(whole, 2)); // blocks 0 to 3
    frame(*c);
    ASSERT_TRUE(c->isMeasuredInPart());
    c->jumpToNode(spine[2] + QStringLiteral("_8"));
    // Unlike an index beyond the chapter's end, a block missing from a part may still come later.
    // The controller has to fetch the rest rather than settle for the part's last page, page 1.
    frame(*c);
    EXPECT_EQ(finishedMeasurements, QStringList{spine[2]});
    EXPECT_EQ(c->pageIndex(), 4) << "block 8 is on the fifth page";
    EXPECT_TRUE(finished.contains(spine[2] + QStringLiteral("_8")));
}
