// The reader's overlays and navigation chrome: placement rules, the bottom
// drawer's drag rules, the app bar's controls, the return bubble's wording,
// the progress card's texts, the magnet and the footnote popup's block.
#include "reader_stores/reader_settings_manager.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "language/speech/tts_state.h"
#include "features/reader_chrome/book_progress_slider.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/epub_reader_app_bar.h"
#include "features/reader_chrome/epub_reader_floating_toolbar.h"
#include "features/reader_chrome/footnote_overlay.h"
#include "features/reader_chrome/magnet_painter.h"
#include "features/reader_chrome/magnifier_layout.h"
#include "features/reader_chrome/reader_magnet_switch.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "features/reader_chrome/return_progress_bubble.h"
#include "features/reader_chrome/hover_opacity_button.h"
#include "features/reader_ai/mobile_bottom_drawer.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_ai/reader_desktop_side_panel.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/reader_chrome/reader_navigation_tabs.h"
#include "features/reader_chrome/reader_panel_resize_handle.h"
#include "features/reader_chrome/reader_panel_row_layout.h"
#include "core/theme/reader_theme_palette.h"
#include "core/theme/app_theme.h"
#include "shared/widgets/scheme_colors.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"

#include <QDir>
#include <cmath>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSignalSpy>
#include <QLineEdit>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QVariantAnimation>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Writes a picture of the widget into the directory named by QUORVEL_TEST_SHOTS and does nothing
// when that variable is unset or empty. The result of save() is not looked at, so a missing
// directory cannot fail a test.
void saveShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS");
    if (!dir.isEmpty())
        widget->grab().save(QDir(dir).filePath(name));
}

// --- placement rules ---------------------------------------------------------------------

struct FootnoteCase
{
    // Printed with a failed expectation, so the row at fault can be told from the others in the
    // table.
    const char *name;
    QSize screen;
    QPointF tap;
    // The height asked for, not the one granted: the narrow row asks for 500 and gets 280.
    int height;
    QRect expected;
};

TEST(FootnotePlacement, BelowTheTapWhenItFitsElseAboveAndInsideTheMargins)
{
    // Rows trace as follows. "below": left is 500 - 560 / 2 = 220, top 400 + 10 = 410. "above":
    // top is 450 - 10 - 150 = 290, so the real height counts there. "left edge": 10 - 280 is
    // negative, so the margin of 16 takes over. "right edge": 990 - 280 = 710 would run off the
    // screen and is pulled back to 1000 - 16 - 560 = 424.
    const FootnoteCase cases[] = {
        // 400 + 10 + 280 < 800 - 16: below, centred on the tap.
        {"below", QSize(1000, 800), QPointF(500, 400), 200, QRect(220, 410, 560, 200)},
        // Near the bottom of a short window: the lower edge 10 above the tap.
        {"above near the bottom", QSize(700, 500), QPointF(300, 450), 150, QRect(20, 290, 560, 150)},
        // 10 px from the left edge: the left margin holds.
        {"left edge", QSize(1000, 800), QPointF(10, 100), 120, QRect(16, 110, 560, 120)},
        {"right edge", QSize(1000, 800), QPointF(990, 100), 120, QRect(424, 110, 560, 120)},
        // A narrow window: the width is the screen less both margins.
        {"narrow", QSize(400, 900), QPointF(200, 100), 500, QRect(16, 110, 368, 280)},
    };
    for (const FootnoteCase &c : cases)
        EXPECT_EQ(FootnoteOverlay::popupRect(c.screen, c.tap, c.height), c.expected) << c.name;
}

struct MagnifierCase
{
    const char *name;
    bool vertical;
    QPointF pointer;
    // In the coordinates of the box, like the pointer; the box of text is 800 by 600 throughout.
    QRectF expected;
};

TEST(MagnifierPlacement, AboveTheFingerInHorizontalTextBesideItInVerticalText)
{
    const QSizeF box(800, 600);
    // Horizontal text takes a 160 by 90 lens 20 px clear of the finger: left 400 - 80 = 320, top
    // 300 - 20 - 90 = 190. Vertical text turns it to 90 by 160 and puts it on the left: 400 - 20 -
    // 90 = 290. Along the line of text the lens is clamped to the box, so a pointer at x = 30
    // gives 0 rather than -50, and one at y = 590 gives 600 - 160 = 440. The pair 119 and 120
    // fixes the side of the limit: 120 itself still goes above.
    const MagnifierCase cases[] = {
        {"horizontal", false, QPointF(400, 300), QRectF(320, 190, 160, 90)},
        // Less than 120 px below the top: below the finger.
        {"horizontal near the top", false, QPointF(400, 119), QRectF(320, 139, 160, 90)},
        {"horizontal at 120", false, QPointF(400, 120), QRectF(320, 10, 160, 90)},
        {"horizontal near the left", false, QPointF(30, 300), QRectF(0, 190, 160, 90)},
        {"vertical", true, QPointF(400, 300), QRectF(290, 220, 90, 160)},
        // Less than 120 px from the left: to the right of the finger.
        {"vertical near the left", true, QPointF(100, 300), QRectF(120, 220, 90, 160)},
        {"vertical near the bottom", true, QPointF(400, 590), QRectF(290, 440, 90, 160)},
    };
    for (const MagnifierCase &c : cases) {
        const MagnifierLayout layout = MagnifierLayout::fromLocalPosition(box, c.pointer, c.vertical);
        EXPECT_EQ(layout.rect, c.expected) << c.name;
        // The focal point is the pointer's offset from the lens centre, which keeps the magnified
        // spot right when the lens has been clamped. Near the left edge the centre is (80, 235),
        // so the pointer (30, 300) gives (-50, 65); unclamped it would be (0, 65).
        EXPECT_EQ(layout.focalPoint, c.pointer - c.expected.center()) << c.name;
    }
}

// --- bottom drawer -------------------------------------------------------------------------

struct DrawerHost
{
    // At 800 high it gives a sheet of 400, which makes the closing quarter 100 px in the tests
    // below.
    QWidget host;
    QListWidget *list = new QListWidget;
    // Raised by the drawer's callback. Tests poll for it, because isClosing() turns true as soon
    // as the gesture is judged while the callback may come later.
    int closedCalls = 0;
    // Null until the constructor has shown the host.
    MobileBottomDrawer *drawer = nullptr;

    // Returns once the opening animation is over, so a test starts with the sheet at offset 0 and
    // the barrier at full strength. The check is an EXPECT because googletest's ASSERT macros
    // cannot be used in a constructor. The lambdas hold `this`, so the object must stay where it
    // was built.
    DrawerHost()
    {
        host.resize(400, 800);
        // Far more rows than 400 px can hold: the drag rules depend on whether the list is
        // scrolled, so its scroll bar needs a range.
        for (int i = 0; i < 200; ++i)
            list->addItem(QStringLiteral("Answer line %1").arg(i));
        host.show();
        drawer = new MobileBottomDrawer(list, [this] { ++closedCalls; }, nullptr, &host);
        EXPECT_TRUE(QTest::qWaitFor([this] { return drawer->controllerValue() == 1.0; }, 3000));
    }
};

// The limit is exclusive: 100 of 400 px springs back and 101 closes. Each half builds its own
// host, so the second starts fully open and with a call count of zero.
TEST(MobileBottomDrawer, AQuarterSpringsBackAndALittleMoreCloses)
{
    {
        DrawerHost h;
        EXPECT_EQ(h.drawer->sheetHeight(), 400);
        EXPECT_NEAR(h.drawer->barrierOpacity(), 0.68, 1e-9);
        // A drag is start, then update, then end; the verdict falls in handleDragEnd(), from the
        // distance and the speed given there.
        h.drawer->handleDragStart();
        h.drawer->handleDragUpdate(100); // exactly a quarter
        EXPECT_EQ(h.drawer->sheetOffset(), 100);
        // The barrier fades along with the sheet instead of waiting for the release.
        EXPECT_LT(h.drawer->barrierOpacity(), 0.68);
        // Speed 0 leaves the distance alone to decide.
        h.drawer->handleDragEnd(0);
        EXPECT_FALSE(h.drawer->isClosing());
        // isClosing() can be read at once, but the way back is animated and has to be waited for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return h.drawer->sheetOffset() == 0; }, 3000));
        EXPECT_EQ(h.closedCalls, 0);
    }
    {
        DrawerHost h;
        h.drawer->handleDragStart();
        h.drawer->handleDragUpdate(101);
        h.drawer->handleDragEnd(0);
        EXPECT_TRUE(h.drawer->isClosing());
        EXPECT_TRUE(QTest::qWaitFor([&] { return h.closedCalls == 1; }, 3000));
    }
}

// 12 px is 3 % of the sheet, far short of the quarter, so it must be the speed that closes it. The
// test shows that 251 is enough, not where the limit lies.
TEST(MobileBottomDrawer, AFastFlingClosesFromASmallDrag)
{
    DrawerHost h;
    h.drawer->handleDragStart();
    h.drawer->handleDragUpdate(12);
    h.drawer->handleDragEnd(251);
    EXPECT_TRUE(h.drawer->isClosing());
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.closedCalls == 1; }, 3000));
}

// Five gestures on one drawer, each finished by an up or a cancel before the next down. In the
// first three the content keeps the gesture, so the sheet must not start to drag; the last two
// reach the sheet.
TEST(MobileBottomDrawer, ContentDragsMoveTheSheetOnlyDownwardFromTheTop)
{
    DrawerHost h;
    // Upward: the content scrolls, the sheet stays.
    h.drawer->contentPointerDown(QPointF(100, 500));
    h.drawer->contentPointerMove(QPointF(100, 450));
    EXPECT_FALSE(h.drawer->isDragging());
    h.drawer->contentPointerUp();
    // Downward while the content is scrolled down: the same.
    h.list->verticalScrollBar()->setValue(40);
    h.drawer->contentPointerDown(QPointF(100, 500));
    // The finger moves down 60 px, but the list stands at 40 and has content above to scroll back
    // to first.
    h.drawer->contentPointerMove(QPointF(100, 560));
    EXPECT_FALSE(h.drawer->isDragging());
    h.drawer->contentPointerUp();
    // Sideways more than down: not a drag either.
    h.list->verticalScrollBar()->setValue(0);
    h.drawer->contentPointerDown(QPointF(100, 500));
    // 60 px sideways against 30 px down.
    h.drawer->contentPointerMove(QPointF(160, 530));
    EXPECT_FALSE(h.drawer->isDragging());
    h.drawer->contentPointerUp();
    // Downward from the top: the sheet follows, and a cancel puts it back.
    h.drawer->contentPointerDown(QPointF(100, 500));
    h.drawer->contentPointerMove(QPointF(100, 560));
    EXPECT_TRUE(h.drawer->isDragging());
    // Tells a drag that began in the content from one made through handleDragStart().
    EXPECT_TRUE(h.drawer->isContentDrag());
    // The sheet has moved by the full 60 px of the finger: nothing is taken off for the distance
    // it took to recognise the drag.
    EXPECT_EQ(h.drawer->sheetOffset(), 60);
    saveShot(&h.host, QStringLiteral("drawer-dragged.png"));
    // At 60 px, under the quarter, the sheet would return after a plain release too; what is shown
    // here is that a cancel ends the drag and leaves the drawer open.
    h.drawer->contentPointerCancel();
    EXPECT_FALSE(h.drawer->isDragging());
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.drawer->sheetOffset() == 0; }, 3000));
    EXPECT_EQ(h.closedCalls, 0);
    // Released beyond a quarter: closes.
    h.drawer->contentPointerDown(QPointF(100, 300));
    // 120 px of 400 is 30 %, past the quarter, so the release that follows closes without needing
    // any speed.
    h.drawer->contentPointerMove(QPointF(100, 420));
    h.drawer->contentPointerUp();
    EXPECT_TRUE(h.drawer->isClosing());
}

TEST(MobileBottomDrawer, ABarrierTapCloses)
{
    DrawerHost h;
    // The sheet takes the lower 400 of the host's 800 px, so y = 100 lies on the barrier above it.
    QTest::mouseClick(h.drawer, Qt::LeftButton, {}, QPoint(200, 100));
    EXPECT_TRUE(QTest::qWaitFor([&] { return h.closedCalls == 1; }, 3000));
}

// --- app bar, toolbar ----------------------------------------------------------------------

TEST(ReaderAppBar, FiveControlsWithoutAskTheBookAndSixWithIt)
{
    QWidget area;
    area.resize(420, 800);
    area.show();
    int asks = 0;
    // Declared after its parent so that it is destroyed first. In the other order the parent's
    // destructor would try to delete an object that lives on the stack.
    EpubReaderAppBar plain({}, &area);
    EXPECT_EQ(plain.controls().size(), 5);
    EpubReaderAppBar::Callbacks callbacks;
    // Setting this callback is what adds the sixth control; it is set before the bar is built, as
    // the bar above, given none, has five.
    callbacks.onAskBook = [&] { ++asks; };
    EpubReaderAppBar withAsk(callbacks, &area);
    const QList<QWidget *> controls = withAsk.controls();
    // An ASSERT, since controls[3] is read further down and must exist.
    ASSERT_EQ(controls.size(), 6);
    QStringList tips;
    for (QWidget *w : controls)
        tips << w->toolTip();
    // The order of the list is part of the check: index 3, clicked next, is the Ask the Book
    // button. The second control carries no tooltip.
    EXPECT_EQ(tips, QStringList({"Table of Contents", "", "Search Book", "Ask the Book (Beta)", "Layout Settings",
                                 "App Settings"}));
    // The cast is unchecked and holds only while the control at this index is a QAbstractButton.
    static_cast<QAbstractButton *>(controls[3])->click();
    EXPECT_EQ(asks, 1);
    // The title shown before any has been set.
    EXPECT_EQ(withAsk.titleLabel()->text(), QStringLiteral("Loading..."));

    // Hidden: fully above the area; shown: at the top, 56 high.
    EXPECT_LE(withAsk.geometry().bottom(), -10);
    // With false as the second argument the bar is in place at once, so its geometry can be read
    // on the next line without waiting for a slide.
    withAsk.setShown(true, false);
    EXPECT_EQ(withAsk.geometry(), QRect(0, 0, 420, 56));
    withAsk.setSearchOpen(true);
    EXPECT_EQ(withAsk.searchButton()->icon(), ReaderChromeStyle::Icon::SearchOff);
}

TEST(ReaderAppBar, TheBackdropIsABlurOfThePage)
{
    QImage stripes(64, 32, QImage::Format_ARGB32_Premultiplied);
    // Bands 4 px wide, white at x 0 to 3, black at 4 to 7 and so on: fine enough for the blur to
    // mix neighbouring bands.
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 32; ++y)
            stripes.setPixel(x, y, (x / 4) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    const QImage blurred = EpubReaderAppBar::blurred(stripes, EpubReaderAppBar::kBlurSigma);
    // The blur must keep the size of its input; the pixel reads below rely on it.
    ASSERT_EQ(blurred.size(), stripes.size());
    // Sharp stripes become an even grey.
    for (int x = 8; x < 56; x += 5)
        EXPECT_NEAR(qRed(blurred.pixel(x, 16)), 127, 40) << x;
}

// The label handed to the constructor becomes the tooltip of the third button, so the caller
// chooses its language.
TEST(ReaderFloatingToolbar, SitsAtTheTopRightAndSlidesUpWhenHidden)
{
    QWidget area;
    area.resize(900, 700);
    area.show();
    EpubReaderFloatingToolbar bar({}, QStringLiteral("Réglages"), &area);
    EXPECT_EQ(bar.buttons().at(2)->toolTip(), QStringLiteral("Réglages"));
    bar.setShown(true, false);
    // pillRect() is in the bar's own coordinates; the shift by pos() brings it into those of the
    // area, where the margins are measured.
    const QRect pill = bar.pillRect().translated(bar.pos());
    EXPECT_EQ(pill.top(), 20);
    // QRect::right() is the last pixel inside the rectangle, hence the -1: in an area 900 wide the
    // pill ends at pixel 879, with 20 free pixels after it.
    EXPECT_EQ(area.width() - 1 - pill.right(), 20);
    bar.setShown(false, false);
    EXPECT_FALSE(bar.isVisible());
}

// --- return bubble -------------------------------------------------------------------------

TEST(ReturnProgressBubble, WordingByLanguageWithAWholePercent)
{
    // 0.426 tells rounding from cutting off: it must read 43, where truncation would give 42.
    // German has no wording of its own here and gets the English one.
    const std::pair<const char *, QString> cases[] = {
        {"zh", QStringLiteral("返回到阅读进度 43%")},
        {"ja", QStringLiteral("元の位置に戻る 43%")},
        {"fr", QStringLiteral("Retourner à 43%")},
        {"en", QStringLiteral("Return to reading progress 43%")},
        {"de", QStringLiteral("Return to reading progress 43%")},
    };
    for (const auto &[code, label] : cases)
        EXPECT_EQ(ReturnProgressBubble::labelFor(0.426, QString::fromLatin1(code)), label) << code;
    // The upper end of the range, with three digits.
    EXPECT_EQ(ReturnProgressBubble::labelFor(1.0, QStringLiteral("en")), QStringLiteral("Return to reading progress 100%"));
}

TEST(ReturnProgressBubble, TheLabelReturnsAndTheCrossDismisses)
{
    QWidget area;
    area.resize(800, 600);
    area.show();
    int taps = 0, dismissals = 0;
    ReturnProgressBubble bubble([&] { ++taps; }, [&] { ++dismissals; }, &area);
    bubble.setLanguageCode(QStringLiteral("en"));
    bubble.setProgress(0.426);
    bubble.setShown(true, false);
    // QRect::center() works in whole pixels, so the middle may be off by one.
    EXPECT_NEAR(bubble.geometry().center().x(), area.width() / 2, 1);
    // Both counters are read after both clicks, so a click that set off the other part's callback
    // as well would show up as a count of 2.
    QTest::mouseClick(&bubble, Qt::LeftButton, {}, bubble.returnPartRect().center());
    QTest::mouseClick(&bubble, Qt::LeftButton, {}, bubble.closePartRect().center());
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(dismissals, 1);
    saveShot(&bubble, QStringLiteral("return-bubble.png"));
}

TEST(ReturnProgressBubble, RisesAboveTheProgressCardOnlyWhereTheyWouldMeet)
{
    QWidget area;
    area.show();
    // Declared before the overlay that is handed its address, so it outlives it; for the same
    // reason the overlay comes before the bubble that keeps clear of it.
    TtsState tts;
    ReaderProgressOverlay overlay(BookProgressSlider::Callbacks{}, &tts, &area);
    ReturnProgressBubble bubble([] {}, [] {}, &area);
    bubble.setLanguageCode(QStringLiteral("en"));
    bubble.setProgress(0.426);
    // The resting distance between the pill and the lower edge of the area.
    bubble.setBottom(100);
    bubble.setKeepClearOf(&overlay);
    bubble.setShown(true, false);
    // The visible pill in the area's coordinates, built from its two parts. It is asked for anew
    // in each case, since both the rectangles and the position can change.
    const auto pillOf = [&] { return bubble.returnPartRect().united(bubble.closePartRect()).translated(bubble.pos()); };
    struct Case
    {
        const char *name;
        int width;
        bool cardShown;
        bool lifted;
    };
    // The card is 340 wide with a margin of 24. At 1400 it starts at 1400 - 24 - 340 = 1036, well
    // right of a pill centred on 700. At 800 it starts at 436, only 36 px right of the pill's
    // centre, so the two would overlap. The third row has the same width without the card, which
    // shows that a hidden card lifts nothing.
    const Case cases[] = {
        {"wide: the card is right of the pill", 1400, true, false},
        {"narrow: the pill would cover the card", 800, true, true},
        {"narrow, card hidden", 800, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        area.resize(c.width, 700);
        overlay.setShown(c.cardShown, false);
        // Called after the area's size and the card's state are set, because the pill is placed
        // against both as they stand now.
        bubble.place();
        // The area is 700 high, so an unlifted pill has bottom() + 1 at 600 or more, and a smaller
        // value counts as lifted.
        const QRect pill = pillOf();
        EXPECT_NEAR(pill.center().x(), c.width / 2, 2);
        // The overlay keeps a geometry while hidden, so an overlap counts only when the card is
        // shown.
        EXPECT_FALSE(c.cardShown && pill.intersects(overlay.geometry()));
        // 100 above the bottom where there is room.
        EXPECT_EQ(pill.bottom() + 1 < area.height() - 100, c.lifted) << pill.bottom();
        if (c.lifted) {
            EXPECT_LT(pill.bottom(), overlay.geometry().top());
        }
    }
}

// --- progress card -------------------------------------------------------------------------

// Between two open side panels the reading area can be narrower than the
// card's 340: the card narrows to keep its margins instead of reaching
// under the left panel, and its chapter title is cut to the narrower card.
TEST(ReaderProgressOverlay, NarrowsInsideANarrowReadingArea)
{
    QWidget area;
    area.show();
    TtsState tts;
    BookProgressSlider::Callbacks callbacks;
    // The same long title for every value, so the widths of the area are the one thing that
    // changes the cut.
    callbacks.detailsForValue = [](double) {
        return ProgressDetails{QStringLiteral("A chapter title long enough to be cut in a narrow card"), 0.5,
                               std::nullopt};
    };
    ReaderProgressOverlay overlay(callbacks, &tts, &area);
    overlay.card()->setValues(0.5, 0.5, std::nullopt);
    overlay.setShown(true, false);
    // The card takes the area less two margins of 24, up to 340: 388 - 48 is exactly 340, 342
    // gives 294, 248 gives 200. The last row goes from the narrowest area back to a wide one, so a
    // card that could shrink but not grow again would fail.
    const struct
    {
        int areaWidth;
        int cardWidth;
    } cases[] = {{1400, 340}, {388, 340}, {342, 294}, {300, 252}, {248, 200}, {900, 340}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.areaWidth);
        area.resize(c.areaWidth, 700);
        // Lets layout work still waiting in the event queue run before the geometry is read.
        QCoreApplication::processEvents();
        // The card's geometry is relative to the overlay, and the overlay's position to the area.
        const QRect card = overlay.card()->geometry().translated(overlay.pos());
        EXPECT_EQ(card.width(), c.cardWidth);
        EXPECT_EQ(area.width() - 1 - card.right(), 24);
        EXPECT_GE(card.left(), 24);
        // Found by object name, so the label has to keep it.
        auto *title = overlay.card()->findChild<QLabel *>(QStringLiteral("progressChapterTitle"));
        ASSERT_TRUE(title);
        // text() is the title as already cut. Its drawn width must fit the label, or the end would
        // be clipped without an ellipsis.
        EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
    }
}


TEST(BookProgressSlider, TheParenthesisedTextWhileDraggingIsTheDraggedChapterProgressAndNoLink)
{
    TtsState tts;
    BookProgressSlider::Callbacks callbacks;
    // The chapter changes at 0.5, and neither 0.25 nor 0.75 is passed to the card elsewhere, so a
    // text showing one of them can only come from this callback.
    callbacks.detailsForValue = [](double value) {
        return ProgressDetails{value < 0.5 ? QStringLiteral("One") : QStringLiteral("Two"), value < 0.5 ? 0.25 : 0.75,
                               std::nullopt};
    };
    // Needed for a link to be possible at all; the checks below then show when the text is one.
    callbacks.onPercentageTap = [] {};
    BookProgressSlider card(callbacks, &tts);
    // The arguments are the progress in the chapter, the progress in the book and an optional page
    // label. The second drives the percentage and the slider, and the label, where there is one,
    // takes the place of the first in the parentheses.
    card.setValues(0.4, 0.3, QStringLiteral("3 / 10"));
    EXPECT_EQ(card.chapterTitleText(), QStringLiteral("One"));
    EXPECT_EQ(card.parenthesisedText(), QStringLiteral("(3 / 10)"));
    EXPECT_TRUE(card.parenthesisedIsLink());
    EXPECT_EQ(card.percentageText(), QStringLiteral("30.0%"));
    // The slider counts in thousandths: 0.3 becomes 300.
    EXPECT_EQ(card.slider()->value(), 300);

    // A preview overrides the reader's place: 0.8 falls in chapter Two, whose progress 0.75
    // replaces the page label, as the label belongs to the page being read and not to the one
    // dragged to.
    card.setDragPreview(0.8);
    EXPECT_EQ(card.chapterTitleText(), QStringLiteral("Two"));
    EXPECT_EQ(card.parenthesisedText(), QStringLiteral("(75.0%)"));
    EXPECT_FALSE(card.parenthesisedIsLink());
    EXPECT_EQ(card.percentageText(), QStringLiteral("80.0%"));

    // Without a page label: the chapter progress of the reader.
    card.setDragPreview(std::nullopt);
    // The callback would answer 0.25 for 0.3, so 42.6 % shows that without a drag the chapter
    // progress is the one given to setValues(). It is no link although a tap callback is set: that
    // takes a page label.
    card.setValues(0.426, 0.3, std::nullopt);
    EXPECT_EQ(card.parenthesisedText(), QStringLiteral("(42.6%)"));
    EXPECT_FALSE(card.parenthesisedIsLink());
}

TEST(BookProgressSlider, ButtonsFollowReadAloudAndFadeWhenUnavailable)
{
    TtsState tts;
    BookProgressSlider card({}, &tts);
    EXPECT_EQ(card.playButton()->toolTip(), QStringLiteral("Play TTS"));
    // Only the shared state is changed; the card has to pick it up by itself, and at once, since
    // no events are processed before the check.
    tts.setPlaying(true);
    EXPECT_EQ(card.playButton()->toolTip(), QStringLiteral("Pause TTS"));
    EXPECT_EQ(card.playButton()->icon(), ReaderChromeStyle::Icon::Pause);
    card.setFollowing(true);
    EXPECT_EQ(card.followButton()->toolTip(), QStringLiteral("Disable TTS auto-follow"));
    card.setReadAloudUnavailable(true);
    // An exact comparison works here because QColor keeps alpha in 16 bits and 0.40 x 65535 is a
    // whole number, 26214. Another opacity might come back slightly changed.
    EXPECT_EQ(card.playButton()->iconColor()->alphaF(), 0.40f);
}

namespace {

// Relative luminance as WCAG defines it, from 0 for black to 1 for white, as the three weights add
// up to 1. Alpha plays no part.
double relativeLuminance(const QColor &c)
{
    // Undoes the sRGB curve, which is a straight line near black and a power above it; the weights
    // are valid for linear light only.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// From 1 for equal colours to 21 for black on white, (1 + 0.05) / (0 + 0.05). Sorting the two
// luminances makes the order of the arguments irrelevant.
double contrast(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The follow crosshair and play button are drawn in colours of the theme the
// card's window shows, whether the card was made before or after the window
// took that theme; a black crosshair on a dark page could not be seen.
TEST(BookProgressSlider, ReadAloudButtonsStandOutInTheWindowsTheme)
{
    struct Case {
        const char *before; // theme of the window when the card is made; "" for none
        const char *after;
    };
    // Pairs that stay in one theme stand beside those that change it, so a card that picks up its
    // colours only on a change is caught too.
    const Case cases[] = {
        {"", "dark"},           {"", "true_dark_red"},     {"light", "dark"},  {"dark", "light"},
        {"dark", "dark"},       {"true_dark_red", "true_dark_red"}, {"light", "true_dark_red"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        TtsState tts;
        QWidget window;
        window.resize(400, 120);
        if (*c.before)
            AppTheme::apply(&window, AppTheme::forThemeId(QString::fromLatin1(c.before)));
        // The surface of the new theme is the background the icons are measured against.
        const SchemeColors scheme = SchemeColors::fromPalette(AppTheme::paletteFor(AppTheme::forThemeId(QString::fromLatin1(c.after))));
        // The window is shared by both passes: in the first the card is made under `before`, in
        // the second the window already has `after`. The theme is applied again in either case.
        for (const bool following : {false, true}) {
            SCOPED_TRACE(following ? "following" : "not following");
            auto *card = new BookProgressSlider({}, &tts, &window);
            card->setFollowing(following);
            AppTheme::apply(&window, AppTheme::forThemeId(QString::fromLatin1(c.after)));
            // Checked first because an empty optional must not be dereferenced below.
            ASSERT_TRUE(card->followButton()->iconColor().has_value());
            EXPECT_GE(contrast(*card->followButton()->iconColor(), scheme.surface), 3.0);
            EXPECT_GE(contrast(*card->playButton()->iconColor(), scheme.surface), 3.0);
            // Takes the card off the window before the next one is made; should the ASSERT above
            // leave early, the window deletes it as its child.
            delete card;
        }
    }
}

// --- magnet ----------------------------------------------------------------------------------

TEST(ReaderMagnetSwitch, FollowsTheStoreWithTheFixedTooltipsAndPoleColours)
{
    ReaderSettingsManager settings;
    int toggles = 0;
    // A click only calls back, and the callback flips the store. That isOn() has changed
    // afterwards shows that the switch reads the store and keeps no state of its own apart from
    // it.
    ReaderMagnetSwitch magnet(settings, [&] {
        ++toggles;
        settings.setSmartSelection(!settings.smartSelectionEnabled());
    });
    // Read instead of assumed, so the test holds whichever value the store starts with.
    const bool start = settings.smartSelectionEnabled();
    EXPECT_EQ(magnet.toolTip(), ReaderMagnetSwitch::tooltipFor(start));
    magnet.click();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(magnet.isOn(), !start);
    EXPECT_EQ(magnet.toolTip(), ReaderMagnetSwitch::tooltipFor(!start));
    // Literal texts, the same whatever the language of the app; no language is passed to
    // tooltipFor().
    EXPECT_EQ(ReaderMagnetSwitch::tooltipFor(true), QStringLiteral("磁吸選詞：開啟 (選取時自動擴展至完整詞彙)"));
    EXPECT_EQ(ReaderMagnetSwitch::tooltipFor(false), QStringLiteral("磁吸選詞：關閉 (以字為單位選取)"));

    // The poles are red and blue whatever colour is given, and the given colour shows in the bend.
    // Passing inactiveGrey() is what switches the poles to two greys.
    const MagnetPainter active(QColor(0x21, 0x96, 0xF3));
    EXPECT_EQ(active.leftPoleColor(), QColor(0xFF, 0x52, 0x52));
    EXPECT_EQ(active.rightPoleColor(), QColor(0x44, 0x8A, 0xFF));
    const MagnetPainter inactive(MagnetPainter::inactiveGrey());
    EXPECT_EQ(inactive.leftPoleColor(), QColor(0xBD, 0xBD, 0xBD));
    EXPECT_EQ(inactive.rightPoleColor(), QColor(0xE0, 0xE0, 0xE0));
    // The poles are painted where the drawing puts them.
    QImage image(100, 100, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, and a painter adds to what is there.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    active.paint(painter, QSizeF(100, 100));
    // Ends the painting before pixels are read, and before the image can go out of scope under its
    // painter.
    painter.end();
    // The sampled points lie inside flat areas of colour, away from edges where antialiasing would
    // mix them.
    EXPECT_EQ(QColor(image.pixel(25, 21)), QColor(0xFF, 0x52, 0x52));
    EXPECT_EQ(QColor(image.pixel(75, 21)), QColor(0x44, 0x8A, 0xFF));
    EXPECT_EQ(QColor(image.pixel(50, 84)), QColor(0x21, 0x96, 0xF3)); // the bend at the bottom
}

// --- panels ----------------------------------------------------------------------------------

TEST(ReaderPanels, TogglesFadeInOnHoverAndTheHandleReportsDrags)
{
    QWidget window;
    window.resize(900, 600);
    int closes = 0;
    auto *tabs = new ReaderNavigationTabs(new QLabel(QStringLiteral("contents")), new QLabel(QStringLiteral("highlights")),
                                          false, [] {});
    auto *left = new ReaderDesktopNavigationPanel(tabs, 250, [&] { ++closes; }, &window);
    left->setGeometry(0, 0, 250, 600);
    auto *handle = new ReaderPanelResizeHandle(&window);
    handle->setGeometry(250, 0, 8, 600);
    window.show();
    // The counterpart is in the drawer test below, where the same constructor argument is true and
    // so is the property.
    EXPECT_FALSE(tabs->contentsPanel()->property("inDrawer").toBool());
    EXPECT_EQ(tabs->tabBar()->count(), 2);
    HoverOpacityButton *toggle = left->closeToggle();
    // On the panel's right edge, halfway down: x = 214, y = 255.
    EXPECT_EQ(toggle->geometry(), QRect(250 - 36, (600 - 90) / 2, 36, 90));
    EXPECT_EQ(toggle->opacity(), HoverOpacityButton::kIdleOpacity);
    // Sent by hand, so the hover does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(toggle, &enter);
    EXPECT_TRUE(toggle->isHovered());
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->opacity() == 1.0; }, 2000));
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(closes, 1);

    // Both spies are connected before the press, so no signal of the drag is missed.
    QSignalSpy updates(handle, &ReaderPanelResizeHandle::dragUpdated);
    QSignalSpy ends(handle, &ReaderPanelResizeHandle::dragEnded);
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(4, 100));
    // Built by hand to state the held left button and a global position that matches the local
    // one. x = 34 is outside the 8 px handle, as it is in any real drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(34, 100), handle->mapToGlobal(QPointF(34, 100)), Qt::LeftButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(34, 100));
    // The release happens where the move ended, so it must add no second update.
    ASSERT_EQ(updates.count(), 1);
    // The distance from the press: 34 - 4 = 30.
    EXPECT_EQ(updates.at(0).at(0).toReal(), 30);
    EXPECT_EQ(ends.count(), 1);
    saveShot(&window, QStringLiteral("left-panel.png"));
}

TEST(ReaderPanelRow, PanelsNarrowThenGiveWayToTheirStripsWhileTheReadingAreaKeepsItsMinimum)
{
    using Side = ReaderPanelRowLayout::Side;
    using SideFit = ReaderPanelRowLayout::SideFit;
    struct Case
    {
        const char *name;
        int width;
        bool leftOpen;
        bool rightOpen;
        // The stored width asked for; the right panel asks for 300 in every row.
        int leftWidth;
        // The side that narrows first and, when narrowing is not enough, is first replaced by its
        // strip.
        Side yieldsFirst;
        SideFit left;
        SideFit right;
        // What is left for the text: at least 592 as long as a panel shows, and less only when
        // both are strips and the row itself is short. It stops at 0, as in the last row, where 60
        // - 2 x 36 is negative.
        int reading;
    };
    // Handles 8, strips 36, a reading minimum of 592 (the default EPUB page),
    // wanted widths 250 (180 at least) and 300 (200 at least).
    const Case cases[] = {
        {"wide: both at their widths", 1400, true, true, 250, Side::Right, {true, 250}, {true, 300}, 834},
        {"the first to yield narrows first", 1000, true, true, 250, Side::Right, {true, 192}, {true, 200}, 592},
        {"both at their narrowest, the first gives way", 860, true, true, 250, Side::Right, {true, 224}, {}, 592},
        {"both give way", 760, true, true, 250, Side::Right, {}, {}, 688},
        {"the kept panel is the right one", 860, true, true, 250, Side::Left, {}, {true, 224}, 592},
        {"a closed panel leaves its strip", 900, true, false, 250, Side::Right, {true, 250}, {}, 606},
        {"a stored width under the minimum stays", 1000, true, true, 120, Side::Right, {true, 120}, {true, 272}, 592},
        {"a row narrower than its strips", 60, true, true, 250, Side::Right, {}, {}, 0},
    };
    // An open panel costs its width and a handle of 8, a closed one a strip of 36. At 1000 the
    // panels share 1000 - 16 - 592 = 392: the right goes down to its 200 and the left takes 192.
    // At 860 both minimums would need 180 + 200 + 16 + 592 = 988, so the right becomes a strip and
    // the left gets 860 - 36 - 8 - 592 = 224. At 760 that sum is 124, under 180, so both go. With
    // 120 stored, the right gets 1000 - 16 - 592 - 120 = 272.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReaderPanelRowLayout::Request request;
        // In order: whether the side exists, whether it is open, the wanted width and the minimum.
        // A default request has neither side, so not even a strip is taken off, as the last check
        // shows.
        request.left = {true, c.leftOpen, c.leftWidth, 180};
        request.right = {true, c.rightOpen, 300, 200};
        request.minimumReadingWidth = 592;
        request.yieldsFirst = c.yieldsFirst;
        const ReaderPanelRowLayout::Fit fit = ReaderPanelRowLayout::fit(c.width, request);
        // An empty SideFit stands for a panel that is not shown, with no width.
        EXPECT_EQ(fit.left, c.left);
        EXPECT_EQ(fit.right, c.right);
        EXPECT_EQ(fit.readingWidth, c.reading);
    }
    // Without panels the reading area has the row.
    EXPECT_EQ(ReaderPanelRowLayout::fit(700, {}).readingWidth, 700);
}

TEST(ReaderPanelRow, ShowsTheFitAndHoldsTheWindowToNoWidth)
{
    using Side = ReaderPanelRowLayout::Side;
    QWidget page;
    auto *row = new ReaderPanelRowLayout(&page);
    // Panels with a fixed width, which the row must override: the same widget is expected at 224
    // and at 250 below.
    const auto fixed = [&](int width) {
        auto *w = new QWidget(&page);
        w->setFixedWidth(width);
        return w;
    };
    QWidget *leftStrip = fixed(36), *leftPanel = fixed(250), *leftHandle = fixed(8);
    auto *reading = new QWidget(&page);
    QWidget *rightHandle = fixed(8), *rightPanel = fixed(300), *rightStrip = fixed(36);
    // Insertion order is the order on screen, and the right side mirrors the left, with its strip
    // at the outer edge.
    for (QWidget *w : {leftStrip, leftPanel, leftHandle})
        row->addWidget(w);
    // The reading area alone stretches, so it takes up what the sides leave.
    row->addWidget(reading, 1);
    for (QWidget *w : {rightHandle, rightPanel, rightStrip})
        row->addWidget(w);
    // Tells the row which of its widgets form a side, then the wanted width and the minimum. They
    // have been added to the row already.
    row->setSide(Side::Left, {leftPanel, leftHandle, leftStrip}, 250, 180);
    row->setSide(Side::Right, {rightPanel, rightHandle, rightStrip}, 300, 200);
    row->setMinimumReadingWidth(592);
    // Fixed-width panels ask nothing of the window: it may be made narrow.
    EXPECT_EQ(page.minimumSizeHint().width(), 0);

    // Two rounds of events: showing or hiding a panel in the first can post another layout
    // request, which the second carries out.
    const auto layOut = [&](int width) {
        page.resize(width, 400);
        page.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    layOut(860);
    EXPECT_TRUE(leftPanel->isVisible());
    EXPECT_FALSE(leftStrip->isVisible());
    // 860 - 36 - 8 - 592 = 224, as in the table of the test above.
    EXPECT_EQ(leftPanel->width(), 224);
    EXPECT_FALSE(rightPanel->isVisible());
    EXPECT_FALSE(rightHandle->isVisible());
    EXPECT_TRUE(rightStrip->isVisible());
    EXPECT_EQ(reading->width(), 592);
    // The last pixel of a row 860 wide: the strip is flush with the edge.
    EXPECT_EQ(rightStrip->geometry().right(), 859);

    // Wide again: both come back at their wanted widths.
    layOut(1400);
    EXPECT_TRUE(rightPanel->isVisible());
    EXPECT_FALSE(rightStrip->isVisible());
    EXPECT_EQ(leftPanel->width(), 250);
    EXPECT_EQ(rightPanel->width(), 300);
    // 16 is the two handles; the strips are hidden and take nothing.
    EXPECT_EQ(reading->width(), 1400 - 250 - 300 - 16);
    // A new wanted width is shown by the next layout.
    row->setPanelWidth(Side::Left, 400);
    // Nothing has to yield: 1400 - 400 - 300 - 16 leaves 684, still over 592.
    QCoreApplication::processEvents();
    EXPECT_EQ(leftPanel->width(), 400);
}

// A panel yields no narrower than the floor it is given (where its content
// is whole), whatever its content's size hint says for a moment: read from
// the hint, a panel just rebuilt, asking for more, gave way to its strip and
// stayed there. Where the reading area needs more, it gives way to its strip
// and comes back whole when the row is wide again. A panel the user asks for
// stays at its floor at the row's present width, even where the reading area
// then falls short, until the row's width changes: a tap on its strip never
// does nothing.
TEST(ReaderPanelRow, APanelYieldsToItsFloorAndTheAskedOneStays)
{
    using Side = ReaderPanelRowLayout::Side;
    QWidget page;
    auto *row = new ReaderPanelRowLayout(&page);
    const auto fixed = [&](int width) {
        auto *w = new QWidget(&page);
        w->setFixedWidth(width);
        return w;
    };
    QWidget *leftStrip = fixed(36), *leftPanel = fixed(250), *leftHandle = fixed(8);
    auto *reading = new QWidget(&page);
    QWidget *rightHandle = fixed(8), *rightStrip = fixed(36);
    // Without a fixed width, unlike the left panel, so the minimum of its content could make
    // itself felt.
    auto *rightPanel = new QWidget(&page);
    auto *content = new QHBoxLayout(rightPanel);
    content->setContentsMargins(0, 0, 0, 0);
    // Content that asks for far more than the floor, as a rebuilt panel does.
    auto *buttons = new QWidget(rightPanel);
    buttons->setMinimumWidth(400);
    content->addWidget(buttons);
    for (QWidget *w : {leftStrip, leftPanel, leftHandle})
        row->addWidget(w);
    row->addWidget(reading, 1);
    for (QWidget *w : {rightHandle, rightPanel, rightStrip})
        row->addWidget(w);
    row->setSide(Side::Left, {leftPanel, leftHandle, leftStrip}, 250, 180);
    // The floor of 260 is well under the 400 its content asks for; the row must go by the floor.
    row->setSide(Side::Right, {rightPanel, rightHandle, rightStrip}, 300, 260);
    row->setMinimumReadingWidth(592);
    const auto layOut = [&](int width) {
        page.resize(width, 400);
        page.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    // Room for the reading area once the panel is at its floor.
    layOut(1100);
    EXPECT_TRUE(rightPanel->isVisible());
    // 1100 - 16 - 592 leaves 492 for both panels: 260 for the right, which yields first, and 232
    // for the left.
    EXPECT_EQ(rightPanel->width(), 260);
    EXPECT_EQ(leftPanel->width(), 232);
    EXPECT_EQ(reading->width(), 592);
    // Not enough: it gives way rather than narrow past its floor.
    layOut(1000);
    // 1000 - 16 - 592 = 392 is less than the two floors together, 180 + 260 = 440. With the right
    // one gone, the left has room for its full 250.
    EXPECT_FALSE(rightPanel->isVisible());
    EXPECT_TRUE(rightStrip->isVisible());
    EXPECT_EQ(leftPanel->width(), 250);
    EXPECT_GE(reading->width(), 592);

    // Too narrow for either panel at its floor beside the reading area: the
    // one asked for shows at its floor, the other gives way.
    layOut(800);
    // One panel beside a strip would get 800 - 36 - 8 - 592 = 164, under either floor.
    EXPECT_FALSE(rightPanel->isVisible());
    EXPECT_FALSE(leftPanel->isVisible());
    // Set before showAsked(), so that the left is the one to make room for the panel asked for.
    row->setYieldsFirst(Side::Left);
    row->showAsked(Side::Right);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(rightPanel->isVisible());
    // The reading area is now 800 - 36 - 8 - 260 = 496, knowingly under its 592.
    EXPECT_EQ(rightPanel->width(), 260);
    EXPECT_FALSE(leftPanel->isVisible());
    EXPECT_TRUE(leftStrip->isVisible());
    // The window narrowed further: the reading area's minimum holds again.
    layOut(780);
    // The new width has ended the exception, and 780 - 36 - 8 - 592 = 144 is under the floor of
    // 260.
    EXPECT_FALSE(rightPanel->isVisible());
    EXPECT_TRUE(rightStrip->isVisible());

    layOut(1400);
    EXPECT_TRUE(rightPanel->isVisible());
    // Back at the wanted 300, not at the 260 it last showed: narrowing does not overwrite the
    // stored width.
    EXPECT_EQ(rightPanel->width(), 300);
}

TEST(ReaderPanels, TheDrawerTellsTheContentsItIsInTheDrawerAndTheScrimClosesIt)
{
    QWidget window;
    window.resize(400, 800);
    window.show();
    auto *tabs = new ReaderNavigationTabs(new QLabel(QStringLiteral("contents")), new QLabel(QStringLiteral("highlights")),
                                          true, [] {});
    ReaderNavigationDrawer drawer(tabs, &window);
    EXPECT_TRUE(tabs->contentsPanel()->property("inDrawer").toBool());
    // Attached before opening; the count of 1 at the end therefore also shows that opening emits
    // no close.
    QSignalSpy closed(&drawer, &ReaderNavigationDrawer::closed);
    drawer.open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return drawer.panel()->x() == 0; }, 3000));
    EXPECT_EQ(drawer.panel()->width(), 304);
    // The panel covers x 0 to 303 of the 400 px, so 380 is on the scrim.
    QTest::mouseClick(&drawer, Qt::LeftButton, {}, QPoint(380, 400));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(drawer.isOpen());
}

// --- footnote popup ---------------------------------------------------------------------------

std::unique_ptr<EpubV2Resolver> loadResolver(const QString &fixture)
{
    // Checks in this function are EXPECTs, because googletest's ASSERT macros return without a
    // value and cannot be used where one is returned.
    QFile file(fixturePath(fixture));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    auto resolver = std::make_unique<EpubV2Resolver>();
    bool done = false;
    // Everything is passed as an argument and nothing captured: arguments are copied into the
    // coroutine's frame, while the lambda object is gone at the end of this statement, with the
    // coroutine possibly still suspended. An exception from load() is swallowed so that `done` is
    // set in either case and the wait below does not run to its limit.
    [](EpubV2Resolver *r, QByteArray bytes, bool *done) -> QCoro::Task<> {
        try {
            co_await r->load(bytes);
        } catch (...) {
        }
        *done = true;
    }(resolver.get(), file.readAll(), &done);
    // Runs the event loop, which the suspended coroutine may need in order to go on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    return resolver;
}

// Searches depth first, so the result is the first match in document order, the node itself
// included. Null when there is none. The pointer leads into the given tree and is valid only as
// long as that tree lives.
const EpubNode *firstParagraph(const EpubNode &node)
{
    if (node.tag == u"p" && node.logicalIndex)
        return &node;
    for (const EpubNode &child : node.children)
        if (const EpubNode *found = firstParagraph(child))
            return found;
    return nullptr;
}

TEST(FootnoteOverlay, ABlockOfAJapaneseChapterTakesTheChaptersLanguage)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    auto resolver = loadResolver(QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub"));
    // Declared outside the loop because `note` points into this tree: the shared pointer keeps the
    // chapter alive to the end of the test.
    std::shared_ptr<const EpubNode> root;
    const EpubNode *note = nullptr;
    QString chapter;
    for (const QString &path : resolver->spine()) {
        root = resolver->getChapter(path);
        // A chapter that yields no tree or has no such paragraph is passed over, and the search
        // goes on along the spine.
        note = root ? firstParagraph(*root) : nullptr;
        if (note) {
            chapter = path;
            break;
        }
    }
    // Also catches a book that failed to load, if its spine then holds no paragraph.
    ASSERT_NE(note, nullptr);

    QWidget window;
    window.resize(700, 500);
    window.show();
    QStringList links;
    int dismissals = 0;
    FootnoteOverlay::Inputs inputs;
    // A plain pointer into the resolver, which is declared earlier and so outlives the overlay.
    inputs.resources = &resolver->archive;
    inputs.chapterPath = chapter;
    inputs.chapterRoot = root;
    inputs.footnote = note;
    // Below the tap there is no room, as 420 + 10 + 280 is more than 500 - 16, so the popup's
    // lower edge lies at 420 - 10 = 410.
    inputs.tapGlobal = window.mapToGlobal(QPointF(300, 420));
    inputs.context.palette = ReaderThemePalette::resolve(&window, QStringLiteral("light"));
    inputs.onDismiss = [&] { ++dismissals; };
    inputs.onLinkTap = [&](const QString &href, const QString &, const QPointF &) { links << href; };
    FootnoteOverlay overlay(inputs, &window);
    EXPECT_TRUE(overlay.blockIsJapanese());
    ASSERT_NE(overlay.block(), nullptr);
    // Near the bottom of this short window: above the tap.
    EXPECT_EQ(overlay.popup()->geometry().bottom() + 1, 410);
    EXPECT_EQ(overlay.popup()->width(), 560);
    saveShot(&window, QStringLiteral("footnote-popup.png"));
    // A click within the popup, on its border area, must not count as one outside it.
    QTest::mouseClick(overlay.popup(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(dismissals, 0);
    // Outside on both axes: the popup starts at x = 300 - 280 = 20 and ends at y = 410.
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(5, 480));
    EXPECT_EQ(dismissals, 1);
}

} // namespace

// --- search panel ------------------------------------------------------------------------

namespace {

// Three results to a page; number 4 is on page_2 and has the id page_2#4. Each result depends on
// its index alone, so a shorter list is the exact beginning of a longer one, like the growing
// results of one running search. The tests for kept rows rely on that.
QList<SearchResult> searchResults(int count)
{
    QList<SearchResult> results;
    for (int i = 0; i < count; ++i) {
        SearchResult result;
        result.nodeId = QStringLiteral("page_%1").arg(i / 3 + 1);
        result.id = result.nodeId + QLatin1Char('#') + QString::number(i);
        result.paragraphIndex = i;
        result.excerpt = QStringLiteral("… and Elizabeth said %1 …").arg(i);
        result.chapterTitle = QStringLiteral("p. %1").arg(i / 3 + 1);
        results << result;
    }
    return results;
}

} // namespace

TEST(ReaderSearchPanel, ResultsAreListedWhileTheSearchRunsAndRowsAreMadeOnlyAsTheListScrolls)
{
    QWidget host;
    host.resize(900, 900);
    QStringList taps;
    ReaderSearchPanel::Callbacks callbacks;
    callbacks.onResultTap = [&taps](const QString &id) { taps << id; };
    auto *panel = new ReaderSearchPanel(callbacks, &host);
    panel->setAnchor(20, 84);
    host.show();
    panel->field()->setText(QStringLiteral("Elizabeth"));
    const QString query = QStringLiteral("Elizabeth");

    // The first page's matches show at once, above the ring.
    panel->setState(query, searchResults(3), true);
    EXPECT_EQ(panel->bodyState(), QStringLiteral("results"));
    ASSERT_EQ(panel->resultRows().size(), 3);
    // A QPointer becomes null if the row is deleted, so the comparisons below cannot be fooled by
    // a new row at the same address.
    QPointer<QWidget> firstRow = panel->resultRows().first();
    QWidget *ring = panel->findChild<QWidget *>(QStringLiteral("searchBusyRow"));
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());

    // More pages: the rows already made stay, and of thousands of results
    // only a batch is made.
    for (int found : {6, 90, 4000, 10000})
        panel->setState(query, searchResults(found), true);
    EXPECT_EQ(panel->resultRows().first(), firstRow.data());
    // Kept as the index of the first row that scrolling has yet to make.
    const qsizetype made = panel->resultRows().size();
    EXPECT_GE(made, ReaderSearchPanel::kRowBatch);
    EXPECT_LE(made, 5 * ReaderSearchPanel::kRowBatch); // a few batches, not thousands

    // The same results with the search now over: only the ring may go.
    panel->setState(query, searchResults(10000), false);
    EXPECT_FALSE(ring->isVisible());
    EXPECT_EQ(panel->resultRows().first(), firstRow.data());

    // Scrolling to the end of what is made makes the next rows; a tap on
    // one of them names its result.
    auto *list = panel->findChild<QScrollArea *>(QStringLiteral("searchResultList"));
    ASSERT_TRUE(list);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    // An ASSERT, as the row at index `made` is read next.
    ASSERT_GT(panel->resultRows().size(), made);
    EXPECT_LT(panel->resultRows().size(), 10000);
    QWidget *later = panel->resultRows()[int(made)];
    QTest::mouseClick(later, Qt::LeftButton, {}, later->rect().center());
    // The id is rebuilt with the formula of searchResults(); if 30 rows had been made, it would be
    // page_11#30.
    EXPECT_EQ(taps, QStringList{QStringLiteral("page_%1#%2").arg(made / 3 + 1).arg(made)});

    // A new query starts a new list.
    panel->setState(QStringLiteral("Darcy"), searchResults(2), false);
    EXPECT_EQ(panel->resultRows().size(), 2);
    // The old row may be deleted at once or merely hidden until later; either is accepted.
    EXPECT_TRUE(firstRow.isNull() || !firstRow->isVisible());
}

// A reader scrolling the list while a long search fills it: each hand-over
// adds rows at the end, and the rows already made are neither measured nor
// laid out again (a list that re-laid every row at each page of results
// slowed the search the more, the longer the list grew).
TEST(ReaderSearchPanel, RowsAlreadyMadeAreNotLaidOutAgainAsTheListGrows)
{
    QWidget host;
    host.resize(900, 900);
    auto *panel = new ReaderSearchPanel(ReaderSearchPanel::Callbacks{}, &host);
    panel->setAnchor(20, 84);
    host.show();
    const QString query = QStringLiteral("Elizabeth");
    panel->field()->setText(query);
    auto *list = panel->findChild<QScrollArea *>(QStringLiteral("searchResultList"));
    // Scrolls to the end, which makes the next rows, and looks the list up afresh each time. The
    // ASSERT leaves only this lambda, not the test.
    const auto followToTheEnd = [&] {
        list = panel->findChild<QScrollArea *>(QStringLiteral("searchResultList"));
        ASSERT_TRUE(list);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    };
    panel->setState(query, searchResults(40), true);
    QCoreApplication::processEvents();
    followToTheEnd();

    // Resizes of the rows made so far and of their labels.
    struct ResizeCounter : QObject
    {
        int resizes = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // A layout request counts too: it shows that a row was asked to lay itself out even
            // where its size came out the same.
            if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
                ++resizes;
            // False lets the event go on to its widget, so counting changes nothing.
            return false;
        }
    } counter;
    // Taken once the first rows have settled, so their own first layout is not counted.
    const QList<QWidget *> early = panel->resultRows();
    ASSERT_EQ(early.size(), 40);
    QList<QRect> places;
    for (QWidget *row : early) {
        places << row->geometry();
        row->installEventFilter(&counter);
        for (QWidget *child : row->findChildren<QWidget *>())
            child->installEventFilter(&counter);
    }
    // Fourteen hand-overs, from 80 to 600 results; the last one reports the search as finished.
    for (int found = 80; found <= 600; found += 40) {
        panel->setState(query, searchResults(found), found < 600);
        QCoreApplication::processEvents();
        followToTheEnd();
    }
    // Without this a list that had simply stopped growing would pass with zero resizes.
    EXPECT_GT(panel->resultRows().size(), 400);
    EXPECT_EQ(panel->resultRows().mid(0, 40), early);
    EXPECT_EQ(counter.resizes, 0);
    for (int i = 0; i < early.size(); ++i)
        EXPECT_EQ(early[i]->geometry(), places[i]) << i;
}

// A search streams its results page by page: the list takes the height of
// its rows as they arrive (up to its greatest height, then it scrolls), and
// the ring that says the search goes on stays under the last row.
TEST(ReaderSearchPanel, TheListGrowsWithItsRowsAsResultsArrive)
{
    QWidget host;
    host.resize(900, 900);
    auto *panel = new ReaderSearchPanel({}, &host);
    panel->setAnchor(20, 84);
    host.show();
    const QString query = QStringLiteral("Satz");
    panel->field()->setText(query);
    int previous = 0;
    // Each step must make the list taller, so only the last may reach the greatest height: a list
    // already there could not grow again.
    for (const int found : {2, 4, 5, 40}) {
        SCOPED_TRACE(found);
        panel->setState(query, searchResults(found), true);
        QCoreApplication::processEvents();
        auto *list = panel->findChild<QScrollArea *>(QStringLiteral("searchResultList"));
        ASSERT_TRUE(list);
        // The height the rows ask for, against which the list's own is measured.
        const int rows = list->widget()->layout()->sizeHint().height();
        if (rows <= ReaderSearchPanel::kMaxListHeight) {
            EXPECT_EQ(list->height(), rows) << "as tall as its rows";
            EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
        } else {
            EXPECT_EQ(list->height(), ReaderSearchPanel::kMaxListHeight);
        }
        EXPECT_GT(list->height(), previous) << "it grew";
        previous = list->height();
    }
    // Once the card has grown to hold it all.
    EXPECT_TRUE(QTest::qWaitFor(
        [panel] {
            // The card's height is animated, and positions read halfway would not be final. This
            // holds once no animation under the panel is running.
            const auto animations = panel->findChildren<QVariantAnimation *>();
            return std::none_of(animations.begin(), animations.end(),
                                [](QVariantAnimation *a) { return a->state() == QAbstractAnimation::Running; });
        },
        3000));
    auto *list = panel->findChild<QScrollArea *>(QStringLiteral("searchResultList"));
    QWidget *ring = panel->findChild<QWidget *>(QStringLiteral("searchBusyRow"));
    ASSERT_TRUE(ring && ring->isVisible());
    // Both points are mapped to the panel, as the two widgets need not share a parent. The list's
    // point is the first y below it.
    EXPECT_GE(ring->mapTo(panel, QPoint(0, 0)).y(), list->mapTo(panel, QPoint(0, list->height())).y())
        << "the ring lies under the list";
}

namespace {

// The same ratio as contrast() above, for pixels read from an image, whose channels run from 0 to
// 255.
double chromeContrast(QRgb a, QRgb b)
{
    const auto lum = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(BookProgressSlider, TheUnfilledTrackShowsInEveryTheme)
{
    const QStringList themes{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("true_dark_red")};
    for (const QString &themeId : themes)
        for (const bool liveSwitch : {false, true}) {
            // Without a switch the window has the theme from the start; with one it begins light
            // and changes while shown, so colours kept from the first theme would be found out.
            QWidget window;
            // Leaves 20 px of window on either side of the card, which is moved to (20, 20).
            window.resize(BookProgressSlider::kWidth + 40, 120);
            AppTheme::apply(&window, AppTheme::forThemeId(liveSwitch ? QStringLiteral("light") : themeId));
            TtsState tts;
            auto *card = new BookProgressSlider(BookProgressSlider::Callbacks{}, &tts, &window);
            card->move(20, 20);
            // Puts the handle at 30 %, well left of the part that is measured.
            card->setValues(0.3, 0.3, std::nullopt);
            window.show();
            if (liveSwitch)
                AppTheme::apply(&window, AppTheme::forThemeId(themeId));
            QCoreApplication::processEvents();
            // A fixed 32-bit format, so that the pixels compared are plain opaque colours.
            const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QSlider *slider = card->slider();
            // The slider's rectangle in window coordinates, which are those of the grabbed image.
            const QRect track(slider->mapTo(&window, QPoint(0, 0)), slider->size());
            // Right of the handle: only the unfilled track over the card.
            double best = 1.0;
            // From 60 % to 90 % of the width, clear of both the handle and the rounded end.
            for (int x = track.left() + track.width() * 6 / 10; x < track.left() + track.width() * 9 / 10; ++x) {
                // The card's own colour, taken in the same column just inside the slider's top,
                // above the track. Everything further down the column is compared with it.
                const QRgb card = image.pixel(x, track.top() + 1);
                for (int y = track.top() + 2; y < track.bottom() - 1; ++y)
                    best = std::max(best, chromeContrast(image.pixel(x, y), card));
            }
            // `best` starts at 1, the ratio of equal colours, so a track that cannot be told from
            // the card stays there and fails.
            EXPECT_GE(best, 2.0) << themeId.toStdString() << (liveSwitch ? " after a switch" : "");
        }
}
