/*
 * Checks the geometry and painting of a page turn, and the safe area insets used around a page. A
 * fractional position is turned into a frame, which says which two pages are involved, how far the
 * upper one has slid and how strong its shadow is. The frame tests check those numbers alone,
 * while the painting tests compose flat coloured pages into an image and read single pixels. The
 * page with the lower index is the one that slides, and the higher one lies still beneath it.
 */
#include "features/reader/presentation/widgets/views/reader_page_turn_stack.h"
#include "layout/views/reader_safe_area_insets.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct FrameCase
{
    const char *name;
    qreal position;
    int itemCount;
    ReaderPageTurnDirection direction;
    int current;
    int next;
    bool turning;
    qreal progress;
    // Equals the progress until 0.18 of the turn is left, then is scaled down by the remainder
    // over 0.18. At 0.95 that is 0.95 * (0.05 / 0.18), about 0.264; at 0.82 the fade is only about
    // to begin and the strength is still 0.82.
    qreal strength;
    qreal dx; // for a width of 400
};

class PageTurnFrameTest : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(PageTurnFrameTest, FrameForPosition)
{
    const FrameCase &c = GetParam();
    const auto frame = ReaderPageTurnStack::frameFor(c.position, c.itemCount, 400, c.direction);
    // The frame is optional, so the test must stop here rather than read through an empty one.
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->current, c.current);
    EXPECT_EQ(frame->next, c.next);
    EXPECT_EQ(frame->turning, c.turning);
    // This tolerance is far smaller than the 5e-7 by which the settled cases miss a whole number,
    // so they pass only if the position is snapped to that page.
    EXPECT_NEAR(frame->progress, c.progress, 1e-9);
    EXPECT_NEAR(frame->shadowStrength, c.strength, 1e-3);
    EXPECT_NEAR(frame->dx, c.dx, 1e-6);
}

const auto kRtl = ReaderPageTurnDirection::rightToLeft;
const auto kLtr = ReaderPageTurnDirection::leftToRight;

// While turning, current is the whole part of the position, progress the fraction, and dx the
// progress times the width of 400: negative for right to left, positive for left to right.
// Positions are clamped to the range from 0 to itemCount - 1, so 7.3 of five items rests on 4, and
// a single item rests on 0 wherever the position is.
INSTANTIATE_TEST_SUITE_P(
    Positions, PageTurnFrameTest,
    ::testing::Values(
        FrameCase{"SettledWithinEpsilonShowsOnePage", 2.9999995, 5, kRtl, 3, 3, false, 0, 0, 0},
        FrameCase{"SettledJustAboveInteger", 3.0000004, 5, kRtl, 3, 3, false, 0, 0, 0},
        FrameCase{"HalfTurnRightToLeftSlidesLeft", 2.5, 5, kRtl, 2, 3, true, 0.5, 0.5, -200},
        FrameCase{"HalfTurnLeftToRightSlidesRight", 2.5, 5, kLtr, 2, 3, true, 0.5, 0.5, 200},
        FrameCase{"ShadowFadesAtTheEndOfATurn", 2.95, 5, kRtl, 2, 3, true, 0.95, 0.95 * (0.05 / 0.18), -380},
        FrameCase{"ShadowFullBeforeTheFade", 0.82, 5, kRtl, 0, 1, true, 0.82, 0.82, -328},
        FrameCase{"PastTheLastItemClampsToIt", 7.3, 5, kRtl, 4, 4, false, 0, 0, 0},
        FrameCase{"BeforeTheFirstItemClampsToIt", -0.4, 5, kRtl, 0, 0, false, 0, 0, 0},
        FrameCase{"SingleItemNeverTurns", 0.5, 1, kRtl, 0, 0, false, 0, 0, 0}),
    [](const ::testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.name); });

TEST(PageTurnStack, NoItemsShowsNothing)
{
    EXPECT_FALSE(ReaderPageTurnStack::frameFor(0, 0, 400, kRtl).has_value());
    EXPECT_FALSE(ReaderPageTurnStack::frameFor(1.5, -1, 400, kRtl).has_value());
}

TEST(PageTurnStack, ShadowAlphaDependsOnPalette)
{
    // At strength 0.5 an alpha of 0.09 is 0.18 of the strength, and the dark palette's 0.175 is
    // 0.35 of it. The tolerance is one step of an 8-bit channel.
    EXPECT_NEAR(ReaderPageTurnStack::shadowColor(0.5, false).alphaF(), 0.09, 1.0 / 255);
    EXPECT_NEAR(ReaderPageTurnStack::shadowColor(0.5, true).alphaF(), 0.175, 1.0 / 255);
    EXPECT_EQ(ReaderPageTurnStack::shadowColor(0.5, true).rgb() & 0xFFFFFF, 0u);
}

TEST(PageTurnStack, ShadowStripSitsAtTheSlidingEdge)
{
    // At half a turn the sliding page covers -200 to 200, so its trailing edge is at x = 200 and
    // the 24 pixel strip starts there. Left to right the page covers 200 to 600, and the strip
    // ends at its left edge: 200 - 24 = 176.
    const auto rtl = *ReaderPageTurnStack::frameFor(2.5, 5, 400, kRtl);
    EXPECT_EQ(ReaderPageTurnStack::shadowRect(rtl, 400, 300, 24, kRtl), QRectF(200, 0, 24, 300));
    const auto ltr = *ReaderPageTurnStack::frameFor(2.5, 5, 400, kLtr);
    EXPECT_EQ(ReaderPageTurnStack::shadowRect(ltr, 400, 300, 24, kLtr), QRectF(176, 0, 24, 300));
}

// Paints each page in its own flat colour and reads the composed stack back.
QImage paintStack(qreal position, ReaderPageTurnDirection direction, bool dark = false)
{
    // Indexed by page number, so it needs as many entries as the item count set below. Page 3 is a
    // light grey because a shadow over it can be measured as a drop in brightness.
    static const QColor colours[] = {Qt::red, Qt::green, Qt::blue, QColor(200, 200, 200), Qt::yellow};
    ReaderPageTurnStack stack;
    stack.resize(400, 100);
    stack.setPageWidth(400);
    stack.setItemCount(5);
    stack.setDirection(direction);
    stack.setDark(dark);
    stack.setPosition(position);
    stack.setPagePainter([](QPainter *p, int page, const QRectF &rect, const std::optional<QColor> &background) {
        EXPECT_FALSE(background.has_value());
        p->fillRect(rect, colours[page]);
    });
    QImage image(400, 100, QImage::Format_ARGB32);
    // Black is not among the page colours, so an area the stack fails to paint would show up in
    // the pixel checks.
    image.fill(Qt::black);
    QPainter painter(&image);
    stack.paintStack(&painter, QRectF(0, 0, 400, 100));
    return image;
}

TEST(PageTurnStack, AtRestPaintsOnlyTheCurrentPage)
{
    const QImage image = paintStack(3.0, kRtl);
    EXPECT_EQ(image.pixelColor(5, 50), QColor(200, 200, 200));
    EXPECT_EQ(image.pixelColor(395, 50), QColor(200, 200, 200));
}

TEST(PageTurnStack, HalfTurnSlidesTheLowerPageOverTheHigherWithAShadow)
{
    // A full alpha of 0.09 over grey 200 gives 200 * 0.91 = 182, which is why the pixel beside the
    // edge must lie between 170 and 200.
    const QImage rtl = paintStack(2.5, kRtl);
    EXPECT_EQ(rtl.pixelColor(50, 50), QColor(Qt::blue));              // page 2, slid left by half
    EXPECT_EQ(rtl.pixelColor(390, 50), QColor(200, 200, 200));        // page 3 underneath
    EXPECT_LT(rtl.pixelColor(201, 50).red(), 200);                    // shadow beside the edge
    EXPECT_GT(rtl.pixelColor(201, 50).red(), 170);                    // alpha 0.09 at most

    const QImage ltr = paintStack(2.5, kLtr);
    EXPECT_EQ(ltr.pixelColor(350, 50), QColor(Qt::blue));             // page 2, slid right
    EXPECT_EQ(ltr.pixelColor(10, 50), QColor(200, 200, 200));
    EXPECT_LT(ltr.pixelColor(198, 50).red(), 200);
}

struct InsetsCase
{
    const char *name;
    QMarginsF padding;
    qreal horizontal;
    qreal vertical;
    ReaderSafeAreaInsets expected;
};

class SafeAreaTest : public ::testing::TestWithParam<InsetsCase>
{
};

TEST_P(SafeAreaTest, OnlyTheExcessOverThePagePaddingCounts)
{
    const InsetsCase &c = GetParam();
    EXPECT_EQ(ReaderSafeAreaInsets::fromWindowPadding(c.padding, c.horizontal, c.vertical), c.expected);
}

// Margins are in the order left, top, right, bottom; left and right lose the horizontal padding,
// top and bottom the vertical. EverySide: 30 - 20 = 10, 50 - 30 = 20, 10 - 20 is cut off at 0, and
// 40 - 30 = 10.
INSTANTIATE_TEST_SUITE_P(
    Paddings, SafeAreaTest,
    ::testing::Values(InsetsCase{"TopBelowPadding", QMarginsF(0, 20, 0, 0), 24, 24, {0, 0, 0, 0}},
                      InsetsCase{"TopAbovePadding", QMarginsF(0, 44, 0, 0), 24, 24, {0, 20, 0, 0}},
                      InsetsCase{"EqualToPadding", QMarginsF(24, 24, 24, 24), 24, 24, {0, 0, 0, 0}},
                      InsetsCase{"EverySide", QMarginsF(30, 50, 10, 40), 20, 30, {10, 20, 0, 10}}),
    [](const ::testing::TestParamInfo<InsetsCase> &info) { return std::string(info.param.name); });

TEST(SafeArea, DesktopWindowHasNoSystemPadding)
{
    QWidget window;
    // Page padding of zero is passed so that nothing is subtracted, and any inset found for the
    // window would be seen.
    EXPECT_EQ(ReaderSafeAreaInsets::of(&window, 0, 0), ReaderSafeAreaInsets{});
}

TEST(PageTurnDirection, TextForm)
{
    EXPECT_EQ(toString(ReaderPageTurnDirection::leftToRight), "ReaderPageTurnDirection.leftToRight");
    EXPECT_EQ(toString(ReaderPageTurnDirection::rightToLeft), "ReaderPageTurnDirection.rightToLeft");
    // Pins the numeric value as well as the text, so reordering the enumerators fails here.
    EXPECT_EQ(int(ReaderPageTurnDirection::rightToLeft), 1);
}

} // namespace
