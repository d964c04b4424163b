// The reading surface's gestures: click tolerance, marks under a click,
// chrome toggling, secondary clicks, double clicks, touch long presses and
// the vertical view's presses.
#include "selection_support.h"

#include "reader_stores/highlight_manager.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "layout/views/vertical_reader_sources.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "services/guidance_service.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Feeds pointer, mouse and touch input to an opened reader and checks what comes out: the
// selection state, the signals, whether the chrome is shown and which guidance tasks are
// completed. A test must open its fixture first, because the points it presses come from the
// laid-out text and are dereferenced unchecked. A plain click takes effect on the chrome only
// after a delay, so tests call settleTaps() before they judge it. The vertical tests build on the
// same fixture with another writing mode, while the continuous test uses the base reader directly.
struct GestureReader : SelectionReader
{
    // Names the text node that starts with "Hello"; the offsets in the paged tests count from its
    // start. It is filled by openPaged().
    QString latin;
    // Answers true only when the chapter opened, the node was found and its first character has a
    // box on screen. Tests assert this result, since charPoint() could otherwise give them nothing
    // to dereference.
    bool openPaged(const char *writingMode = "horizontal-tb")
    {
        if (!open("true", writingMode))
            return false;
        latin = nodeStarting(QStringLiteral("Hello"));
        return !latin.isEmpty() && charBox(latin, 0).has_value();
    }
    // Marks [start, end) within one node and returns the new highlight's id. A failed add comes
    // back as an empty string, so a caller can assert on it before comparing ids.
    QString addHighlight(const QString &node, int start, int end)
    {
        return w.context->highlightManager()
            .addHighlight(chapter(), node, start, node, end, HighlightManager::kDefaultColor, uuid, QStringLiteral("x"))
            .value_or(QString());
    }
};

// Pins both sides of the limit: 7.9 pixels of travel is still a click, while exactly 8.0 is
// already a drag and leaves a selection.
TEST(SurfaceGestures, AReleaseBelowEightPixelsIsAClick)
{
    GestureReader t;
    ASSERT_TRUE(t.openPaged());
    QSignalSpy menu(t.gestures(), &ReadingSurfaceGestures::menuRequested);
    // The raw handlers with exact points (mouse events carry whole pixels).
    const QPointF start = QPointF(t.view()->mapToGlobal(QPoint(0, 0))) + *t.charPoint(t.latin, 0);
    // The handlers take global positions, so the start point is the view's origin mapped to the
    // screen plus the character's point inside the view.
    t.gestures()->pointerDown(start, Qt::LeftButton, false);
    t.gestures()->pointerUp(start + QPointF(7.9, 0), false);
    EXPECT_FALSE(t.state().start.has_value()); // a click on plain text clears
    EXPECT_EQ(menu.count(), 0);

    t.gestures()->pointerDown(start, Qt::LeftButton, false);
    t.gestures()->pointerUp(start + QPointF(8.0, 0), false);
    ASSERT_TRUE(t.state().hasBothEnds()); // the release point is the last drag point
    EXPECT_EQ(t.state().start->offset, 0);
    // No move event was sent between press and release, so an end beyond offset 0 can only come
    // from the release point itself.
    EXPECT_GT(t.state().end->offset, 0);
    EXPECT_EQ(menu.count(), 1);
}

TEST(SurfaceGestures, AClickTogglesTheChromeOnceTheDoubleClickIntervalPassed)
{
    GestureReader t;
    ASSERT_TRUE(t.openPaged());
    // The starting visibility is read, not assumed, so the test holds whichever way the chrome
    // begins.
    const bool shown = t.reader->showAppBar();
    GuidanceService &guidance = t.w.context->guidance();
    t.click(*t.charPoint(t.latin, 2));
    // Right after the click the tap is only pending and the chrome is unchanged, because a second
    // click could still turn it into a double click.
    EXPECT_TRUE(t.gestures()->isTapPending());
    EXPECT_EQ(t.reader->showAppBar(), shown);
    t.settleTaps();
    EXPECT_EQ(t.reader->showAppBar(), !shown);
    EXPECT_TRUE(guidance.isCompleted(GuidanceTaskId::oneClickToggleBars));
}

TEST(SurfaceGestures, ADoubleClickSelectsAWordAndNeverTogglesTheChrome)
{
    GestureReader t;
    ASSERT_TRUE(t.openPaged());
    const bool shown = t.reader->showAppBar();
    QSignalSpy menu(t.gestures(), &ReadingSurfaceGestures::menuRequested);
    // Offset 8 lies inside "brave": "Hello " takes offsets 0 to 5, so the word is [6, 11).
    t.doubleClick(*t.charPoint(t.latin, 8));
    // The count is looked at first because wait() sees only later emissions; a menu request
    // already made would otherwise run into the timeout.
    ASSERT_TRUE(menu.count() >= 1 || menu.wait(2000));
    EXPECT_EQ(t.range(), std::make_pair(6, 11));
    EXPECT_EQ(t.controller()->getSelectedText(), QStringLiteral("brave"));
    // Letting the tap delay run out shows that the first click of the pair left no toggle behind.
    t.settleTaps();
    EXPECT_EQ(t.reader->showAppBar(), shown);
    EXPECT_TRUE(t.w.context->guidance().isCompleted(GuidanceTaskId::doubleClickQuickSelect));
    // A picture is written only when the variable names a directory; nothing is asserted about it.
    if (const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !dir.isEmpty()) {
        QTest::qWait(800); // the window's opening cross-fade
        t.reader->window()->grab().save(QDir(dir).filePath(QStringLiteral("selection_paginated.png")));
    }
}

TEST(SurfaceGestures, AClickOnAMarkTakesItsActionAndAClickOnTextClears)
{
    GestureReader t;
    ASSERT_TRUE(t.openPaged());
    // The mark covers "Hello", offsets 0 to 5, so the click at offset 2 hits it and the later one
    // at 15 does not.
    const QString id = t.addHighlight(t.latin, 0, 5);
    ASSERT_FALSE(id.isEmpty());
    QSignalSpy marks(t.gestures(), &ReadingSurfaceGestures::markTapped);
    const bool shown = t.reader->showAppBar();
    t.click(*t.charPoint(t.latin, 2));
    ASSERT_EQ(marks.count(), 1);
    EXPECT_EQ(marks.first().at(0).value<Highlight>().id, id);
    EXPECT_EQ(marks.first().at(2).toString(), t.chapter());
    EXPECT_FALSE(t.state().start.has_value());
    t.settleTaps();
    EXPECT_EQ(t.reader->showAppBar(), shown); // the mark used the click up

    // A selection, then a click on plain text: cleared.
    t.selection().updateSelection(SelectionPosition{t.latin, 6, std::nullopt, std::nullopt},
                                  SelectionPosition{t.latin, 11, std::nullopt, std::nullopt});
    // Offset 15 is outside both the mark and the selection [6, 11), so this click counts as one on
    // plain text.
    t.click(*t.charPoint(t.latin, 15));
    EXPECT_FALSE(t.state().start.has_value());
    EXPECT_TRUE(t.w.context->guidance().isCompleted(GuidanceTaskId::clickOutsideCancelSelection));
    // Still one: the second click reported no mark.
    EXPECT_EQ(marks.count(), 1);
}

TEST(SurfaceGestures, AClickWhileTheMenuIsShownHidesItAndStartsAfresh)
{
    GestureReader t;
    ASSERT_TRUE(t.openPaged());
    bool menuShown = true;
    int hidden = 0;
    t.gestures()->hooks().isMenuShown = [&menuShown] { return menuShown; };
    t.gestures()->hooks().hideMenu = [&] {
        menuShown = false;
        ++hidden;
    };
    t.selection().updateSelection(SelectionPosition{t.latin, 6, std::nullopt, std::nullopt},
                                  SelectionPosition{t.latin, 11, std::nullopt, std::nullopt});
    const bool shown = t.reader->showAppBar();
    const QPointF at = *t.charPoint(t.latin, 1);
    t.press(at);
    // Checked before the release, which shows that the press alone hides the menu.
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(t.range(), std::make_pair(1, 1)); // a new collapsed selection at the click
    t.release(at);
    t.settleTaps();
    // The click that closed the menu is used up by that and does not toggle the chrome as well.
    EXPECT_EQ(t.reader->showAppBar(), shown);
    EXPECT_FALSE(t.state().start.has_value());
}

TEST(SurfaceGestures, TheRightButtonStartsNothingAndOpensTheSettingsSheet)
{
    GestureReader t;
    ASSERT_TRUE(t.openPaged());
    const QPointF at = *t.charPoint(t.latin, 2);
    t.press(at, Qt::RightButton);
    // Neither the press nor the release of the right button may leave a selection start, so the
    // state is checked after both.
    EXPECT_FALSE(t.state().start.has_value());
    EXPECT_FALSE(t.controller()->isSelecting);
    t.release(at, Qt::RightButton);
    EXPECT_FALSE(t.state().start.has_value());
    ASSERT_NE(t.reader->settingsSheet(), nullptr);
    EXPECT_TRUE(t.reader->settingsSheet()->isVisible());
    // With no tap pending, no chrome toggle can follow behind the sheet.
    EXPECT_FALSE(t.gestures()->isTapPending());
}

TEST(SurfaceGestures, TouchLongPressSelectsAWordWithTheMagnifier)
{
    GestureReader t;
    ASSERT_TRUE(t.openPaged());
    QSignalSpy menu(t.gestures(), &ReadingSurfaceGestures::menuRequested);
    const QPointF at = *t.charPoint(t.latin, 8);
    t.touch(QEvent::TouchBegin, at);
    EXPECT_FALSE(t.state().start.has_value()); // touch selection begins with the long press
    // The clock is advanced by hand: 499 ms is one short of the long press, and the next
    // millisecond completes the 500.
    t.clock.advanceMs(499);
    EXPECT_FALSE(t.state().start.has_value());
    t.clock.advanceMs(1);
    // The selection may arrive through the event loop after the timer fires, so it is polled in
    // real time instead of being read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.controller()->isSelecting; }, 2000));
    EXPECT_EQ(t.range(), std::make_pair(6, 11));
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.controller()->magnifierPosition().has_value(); }, 1000));
    t.touch(QEvent::TouchUpdate, *t.charPoint(t.latin, 15));
    // The word's start at 6 stays as the anchor while the end follows the finger from 11 to 15.
    EXPECT_EQ(t.range(), std::make_pair(6, 15));
    t.touch(QEvent::TouchEnd, *t.charPoint(t.latin, 15));
    // Lifting the finger ends the selecting, takes the magnifier away and asks for the menu once.
    EXPECT_FALSE(t.controller()->isSelecting);
    EXPECT_FALSE(t.controller()->magnifierPosition());
    EXPECT_EQ(menu.count(), 1);
    EXPECT_TRUE(t.w.context->guidance().isCompleted(GuidanceTaskId::longPressDragSelect));
}

// --- vertical view ----------------------------------------------------------------------------

struct VerticalReader : GestureReader
{
    QString node;
    // Opens the chapter in vertical writing and waits up to five seconds for the node's second
    // character to get a box, since the pages may not be laid out when open() returns.
    bool openVertical()
    {
        if (!open("true", "vertical-rl"))
            return false;
        // On the first page.
        node = nodeStarting(QStringLiteral("私は"));
        return QTest::qWaitFor([&] { return charBox(node, 1).has_value(); }, 5000);
    }
};

TEST(VerticalGestures, APressOnAHighlightActsAtOnceAndTheTapKeepsTheChrome)
{
    VerticalReader t;
    ASSERT_TRUE(t.openVertical());
    const QString id = t.addHighlight(t.node, 0, 3);
    QSignalSpy marks(t.gestures(), &ReadingSurfaceGestures::markTapped);
    // The press already acts on the mark, so the release that follows must not count as a chrome
    // tap too.
    const bool shown = t.reader->showAppBar();
    const QPointF at = *t.charPoint(t.node, 1, 0.5);
    t.press(at);
    ASSERT_EQ(marks.count(), 1); // at pointer down
    EXPECT_EQ(marks.first().at(0).value<Highlight>().id, id);
    t.release(at);
    t.settleTaps();
    EXPECT_EQ(t.reader->showAppBar(), shown);
}

TEST(VerticalGestures, APressOnAnAISessionAnchorActsAtOnce)
{
    VerticalReader t;
    ASSERT_TRUE(t.openVertical());
    const QString node = t.node;
    // Replaces the reader's session source with one that answers a single anchor over offsets 0 to
    // 2, in whatever chapter is asked for. The node is captured by value, so the callback does not
    // depend on the fixture's member.
    t.reader->sources()->aiSessions = [node](const QString &chapterPath, const std::optional<QString> &) {
        AISessionAnchor anchor;
        anchor.id = QStringLiteral("s1");
        anchor.chapterPath = chapterPath;
        anchor.startPosition = SelectionPosition{node, 0, std::nullopt, std::nullopt};
        anchor.endPosition = SelectionPosition{node, 2, std::nullopt, std::nullopt};
        return QList<AISessionAnchor>{anchor};
    };
    // Session taps are reported by the view, unlike mark taps, which the gestures object reports.
    QSignalSpy sessions(t.view(), &ReadingView::aiSessionTapped);
    const bool shown = t.reader->showAppBar();
    const QPointF at = *t.charPoint(t.node, 0, 0.5);
    t.press(at);
    ASSERT_EQ(sessions.count(), 1);
    EXPECT_EQ(sessions.first().at(0).toString(), QStringLiteral("s1"));
    t.release(at);
    t.settleTaps();
    EXPECT_EQ(t.reader->showAppBar(), shown);
}

TEST(VerticalGestures, ASelectingDragTurnsNoPage)
{
    VerticalReader t;
    ASSERT_TRUE(t.openVertical());
    VerticalReaderView *vertical = t.reader->verticalView();
    ASSERT_NE(vertical, nullptr);
    // The page position is compared both during the drag and after it, because a turn could come
    // from the movement or from the release.
    const double page = vertical->pagePosition();
    const QPointF start = *t.charPoint(t.node, 0);
    t.press(start);
    t.move(start + QPointF(200, 0));
    t.move(start + QPointF(300, 40));
    EXPECT_EQ(vertical->pagePosition(), page);
    t.release(start + QPointF(300, 40));
    // Gives a page turn started by the release time to show in the position.
    QTest::qWait(300);
    EXPECT_EQ(vertical->pagePosition(), page);
    if (const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !dir.isEmpty()) {
        t.selection().updateSelection(SelectionPosition{t.node, 0, std::nullopt, std::nullopt},
                                      SelectionPosition{t.node, 2, std::nullopt, std::nullopt});
        QTest::qWait(50);
        t.reader->window()->grab().save(QDir(dir).filePath(QStringLiteral("selection_vertical.png")));
    }
}

TEST(ContinuousGestures, ADragSelectsAndIsShown)
{
    SelectionReader t;
    ASSERT_TRUE(t.open("false"));
    const QString latin = t.nodeStarting(QStringLiteral("Hello"));
    ASSERT_TRUE(t.charBox(latin, 0).has_value());
    t.press(*t.charPoint(latin, 0));
    // The end lands past the middle of character 10, the last letter of "brave", so that letter is
    // included and eleven characters are selected.
    t.move(*t.charPoint(latin, 10, 0.75));
    t.release(*t.charPoint(latin, 10, 0.75));
    EXPECT_EQ(t.controller()->getSelectedText(), QStringLiteral("Hello brave"));
    if (const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !dir.isEmpty()) {
        QTest::qWait(800); // the window's opening cross-fade
        t.reader->window()->grab().save(QDir(dir).filePath(QStringLiteral("selection_continuous.png")));
    }
}

} // namespace
