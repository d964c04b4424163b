#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/positioned_item_list.h"
#include "shared/widgets/scroll_offset_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <vector>

namespace {

// An item whose height follows a table the test can change; it announces a
// change like a real item, through updateGeometry().
class FakeItem : public QWidget
{
public:
    FakeItem(int index, std::vector<int> *heights) : _index(index), _heights(heights) {}
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return (*_heights)[size_t(_index)]; }
    QSize sizeHint() const override { return QSize(100, heightForWidth(100)); }
    void setItemHeight(int height)
    {
        (*_heights)[size_t(_index)] = height;
        updateGeometry();
    }
    int index() const { return _index; }

private:
    int _index;
    std::vector<int> *_heights;
};

// The list as the only widget of a 400 × 600 window: the cache extent is
// twice the window height, 1200 px on each side.
class PositionedListTest : public ::testing::Test
{
protected:
    void setUpList(std::vector<int> itemHeights)
    {
        heights = std::move(itemHeights);
        list = std::make_unique<PositionedItemList>();
        list->setItemBuilder([this](int index) {
            ++builds;
            builtIndices.push_back(index);
            return new FakeItem(index, &heights);
        });
        list->setItemCount(int(heights.size()));
        list->resize(400, 600);
        list->show();
        list->layoutNow();
    }

    FakeItem *item(int index) const { return static_cast<FakeItem *>(list->itemWidget(index)); }
    double topOf(int index) const
    {
        const auto rect = list->itemRect(index);
        return rect ? rect->top() : -99999.0;
    }
    void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        list->layoutNow();
    }

    std::vector<int> heights;
    std::unique_ptr<PositionedItemList> list;
    int builds = 0;
    std::vector<int> builtIndices;
};

struct JumpCase
{
    const char *name;
    int index;
    double alignment;
    int expectedIndex;   // the item whose top is checked
    double expectedTop;  // its top in the viewport
};

TEST_F(PositionedListTest, JumpsPlaceTheItemAtItsAlignment)
{
    // 40 items of 150 px, viewport 600 px, 30 px of bottom padding.
    const std::vector<JumpCase> cases = {
        {"top of the viewport", 10, 0.0, 10, 0.0},
        {"middle", 10, 0.5, 10, 300.0},
        {"quarter", 25, 0.25, 25, 150.0},
        {"bottom edge", 10, 1.0, 10, 600.0},
        {"first item cannot come down", 0, 0.5, 0, 0.0},
        {"last item: the end of the content stays at the bottom", 39, 0.0, 39, 600.0 - 30.0 - 150.0},
        {"index past the end is the last item", 400, 0.0, 39, 600.0 - 30.0 - 150.0},
        {"negative index is the first item", -4, 0.0, 0, 0.0},
    };
    setUpList(std::vector<int>(40, 150));
    list->setPadding(QMarginsF(0, 0, 0, 30));
    list->layoutNow();
    for (const JumpCase &c : cases) {
        SCOPED_TRACE(c.name);
        list->jumpTo(c.index, c.alignment);
        EXPECT_DOUBLE_EQ(topOf(c.expectedIndex), c.expectedTop);
    }
}

TEST_F(PositionedListTest, JumpIsExactWhateverTheEstimatesOfItemsBefore)
{
    // Heights vary wildly, so an estimate of the items before the target is
    // wrong; the jump must not depend on it.
    std::vector<int> h;
    for (int i = 0; i < 300; ++i)
        h.push_back(i % 7 == 0 ? 2000 : 40 + i % 5 * 30);
    setUpList(h);
    list->jumpTo(250, 0.3);
    EXPECT_DOUBLE_EQ(topOf(250), 180.0);
    EXPECT_LE(list->itemPositions().first().index, 250);
    ASSERT_TRUE(item(250));
    EXPECT_EQ(item(250)->geometry().top(), 180);
}

TEST_F(PositionedListTest, ItemAboveTheViewportChangingHeightMovesNothingOnScreen)
{
    setUpList(std::vector<int>(60, 200));
    list->jumpTo(30, 0.0);
    list->scrollBy(70); // the viewport top lies inside item 30
    ASSERT_EQ(list->anchorIndex(), 30);
    ASSERT_DOUBLE_EQ(list->anchorOffset(), 70.0);
    const ItemPositions before = list->itemPositions();

    struct Change
    {
        const char *name;
        int index;
        int height;
    };
    for (const Change &c : {Change{"grows", 28, 900}, Change{"shrinks", 27, 10}, Change{"vanishes", 29, 0}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(item(c.index)) << "the item lies in the cache extent";
        item(c.index)->setItemHeight(c.height);
        settle();
        EXPECT_EQ(list->anchorIndex(), 30);
        EXPECT_DOUBLE_EQ(list->anchorOffset(), 70.0);
        EXPECT_DOUBLE_EQ(topOf(30), -70.0);
        EXPECT_EQ(list->itemPositions(), before);
    }
    // The items above were re-placed around the anchor.
    EXPECT_DOUBLE_EQ(topOf(29), -70.0);
    EXPECT_DOUBLE_EQ(topOf(28), -70.0 - 900.0);
}

TEST_F(PositionedListTest, ItemsBelowTheTopFollowAHeightChange)
{
    setUpList(std::vector<int>(20, 200));
    list->jumpTo(5, 0.0);
    item(5)->setItemHeight(350);
    settle();
    EXPECT_DOUBLE_EQ(topOf(5), 0.0);
    EXPECT_DOUBLE_EQ(topOf(6), 350.0);
    EXPECT_EQ(item(6)->geometry().top(), 350);
}

// A jump near the end while the items after it are still short (pages whose
// text is loading): the end holds the item lower, and it takes its place once
// they grow, also when the viewport grew since the jump, unless the list was
// scrolled meanwhile.
TEST_F(PositionedListTest, AJumpHeldByTheEndTakesItsPlaceWhenTheItemsAfterItGrow)
{
    struct Case
    {
        const char *name;
        double alignment;
        bool smallViewportFirst; // jumped while 100 px tall, then 600
        double scrolledBy;       // 0: not scrolled while held
        double expectedTop;      // < 0: where it was held
    };
    for (const Case &c : {Case{"top", 0.0, false, 0, 0.0}, Case{"middle", 0.5, false, 0, 300.0},
                          Case{"jumped before the viewport took its size", 0.0, true, 0, 0.0},
                          Case{"scrolled while held", 0.0, false, -40, -1.0}}) {
        SCOPED_TRACE(c.name);
        std::vector<int> h(40, 300);
        for (int i = 36; i < 40; ++i)
            h[size_t(i)] = 50;
        setUpList(h);
        if (c.smallViewportFirst) {
            list->resize(400, 100);
            list->layoutNow();
        }
        list->jumpTo(36, c.alignment);
        list->resize(400, 600);
        list->layoutNow();
        // 4 × 50 px cannot fill the 600 px viewport below the item's top.
        EXPECT_DOUBLE_EQ(topOf(36), 600.0 - 200.0);
        if (c.scrolledBy != 0)
            list->scrollBy(c.scrolledBy);
        const double heldTop = topOf(36);
        for (int i = 36; i < 40; ++i)
            item(i)->setItemHeight(300);
        settle();
        EXPECT_DOUBLE_EQ(topOf(36), c.expectedTop >= 0 ? c.expectedTop : heldTop);
        // Later height changes keep the item where it landed.
        item(37)->setItemHeight(280);
        settle();
        EXPECT_DOUBLE_EQ(topOf(36), c.expectedTop >= 0 ? c.expectedTop : heldTop);
    }
}

TEST_F(PositionedListTest, ReportsVisibleItemsWithTheirEdges)
{
    setUpList(std::vector<int>(30, 240));
    ItemPositionsListener listener;
    list->setItemPositionsListener(&listener);
    QSignalSpy spy(&listener, &ItemPositionsListener::itemPositionsChanged);

    list->jumpTo(4, 0.0);
    EXPECT_EQ(listener.itemPositions(), (ItemPositions{{4, 0.0, 0.4}, {5, 0.4, 0.8}, {6, 0.8, 1.2}}));
    EXPECT_EQ(spy.count(), 1);

    list->scrollBy(60);
    EXPECT_EQ(listener.itemPositions(), (ItemPositions{{4, -0.1, 0.3}, {5, 0.3, 0.7}, {6, 0.7, 1.1}}));
    EXPECT_EQ(spy.count(), 2);

    // An item exactly at the bottom edge is not visible.
    list->jumpTo(4, 0.0);
    list->scrollBy(120);
    EXPECT_EQ(listener.itemPositions(), (ItemPositions{{4, -0.2, 0.2}, {5, 0.2, 0.6}, {6, 0.6, 1.0}}));

    // Nothing moved: no report.
    const int reports = spy.count();
    list->scrollBy(0);
    settle();
    EXPECT_EQ(spy.count(), reports);
    EXPECT_EQ(list->itemPositions(), listener.itemPositions());
}

TEST_F(PositionedListTest, BuildsOnlyTheCacheExtentAndDropsTheRest)
{
    setUpList(std::vector<int>(200, 100));
    EXPECT_DOUBLE_EQ(list->cacheExtent(), 1200.0);
    // At the top: items 0..17 reach into [0, 600 + 1200).
    EXPECT_EQ(list->builtItems().first(), 0);
    EXPECT_EQ(list->builtItems().last(), 17);

    builtIndices.clear();
    QPointer<QWidget> first = list->itemWidget(0);
    list->jumpTo(100, 0.0);
    settle();
    // Items intersecting [-1200, 1800]: 88 (top -1200) .. 117 (top 1700).
    EXPECT_EQ(list->builtItems().first(), 88);
    EXPECT_EQ(list->builtItems().last(), 117);
    EXPECT_TRUE(first.isNull()) << "items beyond the extent are deleted";
    for (const int index : builtIndices)
        EXPECT_GE(index, 80) << "a jump builds nothing far from its target";

    // A small scroll builds only the items coming into the extent.
    const int before = builds;
    list->scrollBy(250);
    EXPECT_EQ(builds - before, 3);
    EXPECT_EQ(list->builtItems().first(), 90);
}

TEST_F(PositionedListTest, ScrollByOffsetWalksMeasuredHeights)
{
    setUpList({100, 300, 50, 400, 200, 200, 200, 200, 200, 200});
    struct Step
    {
        double offset;
        int anchor;
        double anchorOffset;
    };
    for (const Step &s : {Step{150, 1, 50}, Step{300, 3, 0}, Step{-60, 1, 290}, Step{-1000, 0, 0}}) {
        list->scrollBy(s.offset);
        EXPECT_EQ(list->anchorIndex(), s.anchor) << s.offset;
        EXPECT_DOUBLE_EQ(list->anchorOffset(), s.anchorOffset) << s.offset;
    }
    // Past the end: the last item's bottom sits on the viewport's bottom.
    list->scrollBy(100000);
    EXPECT_DOUBLE_EQ(topOf(9) + 200, 600.0);
}

TEST_F(PositionedListTest, ShortContentScrollsBackToTheTop)
{
    setUpList({100, 120});
    list->scrollBy(50);
    EXPECT_DOUBLE_EQ(topOf(0), 0.0);
    list->jumpTo(1, 0.0);
    EXPECT_DOUBLE_EQ(topOf(0), 0.0);
    EXPECT_EQ(list->itemPositions(), (ItemPositions{{0, 0.0, 100.0 / 600}, {1, 100.0 / 600, 220.0 / 600}}));
}

TEST_F(PositionedListTest, PaddingFramesTheItems)
{
    setUpList(std::vector<int>(5, 100));
    list->setPadding(QMarginsF(40, 10, 60, 25));
    list->layoutNow();
    EXPECT_EQ(item(0)->geometry(), QRect(40, 10, 300, 100));
    list->jumpTo(4, 0.0);
    // 5 × 100 + 10 + 25 is shorter than the viewport: back at the top.
    EXPECT_DOUBLE_EQ(topOf(0), 10.0);
}

TEST_F(PositionedListTest, NewWidthMeasuresItemsAgain)
{
    heights.clear();
    // Height = 40000 / width, like wrapped text.
    class WrappingItem : public QWidget
    {
    public:
        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int w) const override { return w > 0 ? 40000 / w : 0; }
    };
    list = std::make_unique<PositionedItemList>();
    list->setItemBuilder([](int) { return new WrappingItem; });
    list->setItemCount(10);
    list->resize(400, 600);
    list->show();
    list->layoutNow();
    EXPECT_DOUBLE_EQ(list->itemRect(1)->top(), 100.0);
    list->resize(200, 600);
    EXPECT_DOUBLE_EQ(list->itemRect(1)->top(), 200.0);
}

TEST_F(PositionedListTest, AnimatedScrollsLandExactlyAndAreFramedByStartAndEnd)
{
    std::vector<int> h;
    for (int i = 0; i < 120; ++i)
        h.push_back(80 + (i * 37) % 400);
    setUpList(h);
    ItemScrollController itemController;
    ScrollOffsetController offsetController;
    list->setItemScrollController(&itemController);
    list->setScrollOffsetController(&offsetController);
    QSignalSpy started(list.get(), &PositionedItemList::scrollStarted);
    QSignalSpy ended(list.get(), &PositionedItemList::scrollEnded);

    // Far away (not built): lands exactly.
    itemController.scrollTo(90, 0.5, 120, QEasingCurve(QEasingCurve::InOutCubic));
    EXPECT_TRUE(list->isScrolling());
    ASSERT_TRUE(ended.wait(2000));
    EXPECT_EQ(started.count(), 1);
    EXPECT_DOUBLE_EQ(topOf(90), 300.0);

    // Near (built): a real scroll.
    itemController.scrollTo(92, 0.0, 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 2; }, 2000));
    EXPECT_DOUBLE_EQ(topOf(92), 0.0);

    offsetController.animateScroll(250, 80, QEasingCurve(QEasingCurve::OutCubic));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 3; }, 2000));
    EXPECT_DOUBLE_EQ(topOf(92), -250.0);
    EXPECT_EQ(started.count(), 3);

    // A jump interrupts a running scroll, which still reports its end.
    offsetController.animateScroll(5000, 1000);
    itemController.jumpTo(10, 0.0);
    EXPECT_FALSE(list->isScrolling());
    EXPECT_EQ(ended.count(), 4);
    EXPECT_DOUBLE_EQ(topOf(10), 0.0);
}

TEST_F(PositionedListTest, WheelScrollsTowardsTheEnd)
{
    setUpList(std::vector<int>(50, 100));
    QWheelEvent wheel(QPointF(100, 100), list->mapToGlobal(QPointF(100, 100)), QPoint(0, -45), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    EXPECT_DOUBLE_EQ(topOf(0), -45.0);
}

TEST_F(PositionedListTest, ControllersAreNoOpsWhenDetached)
{
    ItemScrollController itemController;
    ScrollOffsetController offsetController;
    EXPECT_FALSE(itemController.isAttached());
    itemController.jumpTo(3);
    offsetController.animateScroll(10, 0);
    setUpList(std::vector<int>(10, 100));
    list->setItemScrollController(&itemController);
    EXPECT_TRUE(itemController.isAttached());
    list.reset();
    EXPECT_FALSE(itemController.isAttached());
    itemController.scrollTo(3, 0.0, 100);
}

TEST_F(PositionedListTest, EmptyListReportsNothing)
{
    setUpList({});
    list->jumpTo(3, 0.5);
    list->scrollBy(100);
    EXPECT_TRUE(list->builtItems().isEmpty());
    EXPECT_TRUE(list->itemPositions().isEmpty());
}

} // namespace
