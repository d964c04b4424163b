// The selection controller over a reader of a small book: positions in each
// view, word selection, drags, smart drags over tokens, auto-scroll.
#include "selection_support.h"

#include "reader_stores/reader_settings_manager.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "shared/widgets/positioned_item_list.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QPointF toGlobal(SelectionReader &t, const QPointF &viewPoint)
{
    return QPointF(t.view()->mapToGlobal(QPoint(0, 0))) + viewPoint;
}

// --- positions ------------------------------------------------------------------------------

struct ViewCase
{
    const char *name;
    const char *pagination;
    const char *writingMode;
};

class PositionsInEachView : public ::testing::TestWithParam<ViewCase>
{
};

TEST_P(PositionsInEachView, TheFarHalfOfACharacterGivesTheOffsetAfterIt)
{
    const ViewCase c = GetParam();
    SelectionReader t;
    ASSERT_TRUE(t.open(c.pagination, c.writingMode));
    // On the first page in every view.
    const QString node = t.nodeStarting(QStringLiteral("私は"));
    ASSERT_FALSE(node.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.charBox(node, 1).has_value(); }, 5000));

    const auto nearHalf = t.controller()->getSelectionPositionFromGlobal(toGlobal(t, *t.charPoint(node, 1, 0.25)));
    ASSERT_TRUE(nearHalf);
    EXPECT_EQ(nearHalf->nodeId, node);
    EXPECT_EQ(nearHalf->offset, 1);
    EXPECT_EQ(nearHalf->charIndex, 1);
    EXPECT_EQ(nearHalf->character, QStringLiteral("は"));

    const auto farHalf = t.controller()->getSelectionPositionFromGlobal(toGlobal(t, *t.charPoint(node, 1, 0.75)));
    ASSERT_TRUE(farHalf);
    EXPECT_EQ(farHalf->offset, 2);
    EXPECT_EQ(farHalf->charIndex, 1);
    // The horizontal views give the character at the offset; the vertical
    // view's answer (the unit's own character) is taken as it is.
    EXPECT_EQ(farHalf->character, t.reader->verticalView() ? QStringLiteral("は") : QStringLiteral("漢"));

    // A double-click there selects the word of the character under the
    // pointer, not the word its far edge touches (漢字).
    ASSERT_TRUE(QCoro::waitFor(t.controller()->selectWordAt(*farHalf)));
    const auto [start, end] = t.range();
    EXPECT_LE(start, 1);
    EXPECT_GT(end, 1);
}

INSTANTIATE_TEST_SUITE_P(Views, PositionsInEachView,
                         ::testing::Values(ViewCase{"paginated", "true", "horizontal-tb"},
                                           ViewCase{"continuous", "false", "horizontal-tb"},
                                           ViewCase{"vertical", "true", "vertical-rl"}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- word selection ---------------------------------------------------------------------------

TEST(SelectWordAt, WhitespaceRubyCodeAndBlankParagraphs)
{
    SelectionReader t;
    ASSERT_TRUE(t.open("true"));
    EpubSelectionController *c = t.controller();
    auto select = [&](const QString &node, int offset) {
        const bool ok = QCoro::waitFor(c->selectWordAt(SelectionPosition{node, offset, std::nullopt, std::nullopt}));
        return std::make_pair(ok, t.range());
    };
    const QString latin = t.nodeStarting(QStringLiteral("Hello"));
    // The engine collapses runs of white space.
    ASSERT_EQ(c->getParagraphText(latin), QStringLiteral("Hello brave new world"));
    // Whitespace snaps to the nearest word, the right side first.
    EXPECT_EQ(select(latin, 11), std::make_pair(true, std::make_pair(12, 15)));
    EXPECT_EQ(select(latin, 5), std::make_pair(true, std::make_pair(6, 11)));
    EXPECT_EQ(c->getSmartWordBoundsSync(latin, QStringLiteral("ab cd"), 2), std::make_pair(3, 5));
    EXPECT_EQ(c->getSmartWordBoundsSync(latin, QStringLiteral("ab   cd"), 3), std::make_pair(5, 7));
    EXPECT_EQ(c->getSmartWordBoundsSync(latin, QStringLiteral("ab   cd"), 2), std::make_pair(0, 2));
    EXPECT_EQ(c->getSmartWordBoundsSync(latin, QStringLiteral("   "), 1), std::make_pair(1, 1));
    EXPECT_EQ(c->getSelectedText(), QStringLiteral("brave"));
    EXPECT_EQ(t.selection().anchorStart()->offset, 6);
    EXPECT_EQ(t.selection().anchorEnd()->offset, 11);

    // A ruby base is selected whole, never part of it.
    const QString ruby = t.nodeStarting(QStringLiteral("私は"));
    ASSERT_TRUE(c->getParagraphText(ruby).startsWith(QStringLiteral("私は漢字を読みます。")));
    EXPECT_EQ(select(ruby, 3), std::make_pair(true, std::make_pair(2, 4)));
    EXPECT_EQ(c->getSelectedText(), QStringLiteral("漢字"));

    // Inline code is selected one character at a time.
    const QString code = t.nodeStarting(QStringLiteral("Call"));
    EXPECT_EQ(c->codeRanges(code), (QList<std::pair<int, int>>{{5, 10}}));
    EXPECT_EQ(select(code, 7), std::make_pair(true, std::make_pair(7, 8)));

    // A paragraph of white space only (the engine keeps no text of it)
    // selects nothing and clears the selection.
    const QString blank = t.node(2);
    ASSERT_TRUE(c->getParagraphText(blank).trimmed().isEmpty());
    EXPECT_EQ(select(blank, 1).first, false);
    EXPECT_FALSE(t.state().start.has_value());
    EXPECT_FALSE(t.state().end.has_value());
}

TEST(SelectionText, SentenceContextAndOffsets)
{
    SelectionReader t;
    ASSERT_TRUE(t.open("true"));
    EpubSelectionController *c = t.controller();
    const QString ruby = t.nodeStarting(QStringLiteral("私は"));
    const QString code = t.nodeStarting(QStringLiteral("Call"));
    t.selection().updateSelection(SelectionPosition{code, 5, std::nullopt, std::nullopt},
                                  SelectionPosition{ruby, 12, std::nullopt, std::nullopt});
    // Ends in either order; paragraphs joined by a newline.
    EXPECT_EQ(c->getSelectedText(), QStringLiteral("がなです。\nCall "));
    EXPECT_EQ(c->getSelectionSentenceContext(), QStringLiteral("ひらがなです。"));
    EXPECT_EQ(c->getSelectionStartOffsetInSentence(), 2);
    EXPECT_EQ(c->getSelectedContext(),
              QStringLiteral("私は漢字を読みます。ひら<target>がなです。\nCall </target>foo() now"));
    EXPECT_TRUE(c->selectionHasVisibleText());
    Highlight h;
    h.startNodeId = ruby;
    h.startOffset = 2;
    h.text = QStringLiteral("漢字");
    EXPECT_EQ(c->getSelectionText(h), QStringLiteral("漢字"));
    EXPECT_EQ(c->getSelectionSentenceContext(h), QStringLiteral("私は漢字を読みます。"));
}

// --- drags --------------------------------------------------------------------------------------

TEST(SelectionDrag, AcrossParagraphsWithTheMouse)
{
    SelectionReader t;
    // Tall enough for the paragraph after the picture to share the first
    // page beside the side panels.
    ASSERT_TRUE(t.open("true", "horizontal-tb", "false", QStringLiteral("en"), QSize(1200, 1000)));
    const QString first = t.nodeStarting(QStringLiteral("Hello"));
    const QString later = t.nodeStarting(QStringLiteral("東京駅"));
    // Once the picture above it has its size, the paragraph sits below it
    // and a point on its text hits the text, not the picture.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto point = t.charPoint(later, 1, 0.75);
            const auto hit = point ? t.view()->hitTest(*point) : std::nullopt;
            return hit && hit->target != LayoutHitTarget::image && hit->nodeId == later;
        },
        10000));
    QSignalSpy menu(t.gestures(), &ReadingSurfaceGestures::menuRequested);
    t.press(*t.charPoint(first, 1));
    EXPECT_EQ(t.state().start->offset, 1);
    t.move(*t.charPoint(later, 1, 0.75));
    t.release(*t.charPoint(later, 1, 0.75));
    ASSERT_TRUE(t.state().hasBothEnds());
    EXPECT_EQ(t.state().start->nodeId, first);
    EXPECT_EQ(t.state().end->nodeId, later);
    EXPECT_EQ(t.state().end->offset, 2);
    EXPECT_EQ(menu.count(), 1);
    EXPECT_TRUE(t.controller()->getSelectedText().endsWith(QStringLiteral("\n東京")));
}

TEST(SelectionDrag, ClampedToTheAnchorsChapter)
{
    SelectionReader t;
    ASSERT_TRUE(t.open("true"));
    EpubSelectionController *c = t.controller();
    const QString first = t.nodeStarting(QStringLiteral("Hello"));
    const SelectionPosition anchor{first, 2, std::nullopt, std::nullopt};
    t.selection().setAnchors(anchor, anchor);
    t.selection().updateSelection(anchor, anchor);
    // Into the next chapter: the end of this chapter's last paragraph.
    c->updateSelectionDrag(SelectionPosition{t.chapterTwo() + QStringLiteral("_1"), 3, std::nullopt, std::nullopt});
    const SelectionPosition end = *t.state().end;
    EXPECT_EQ(c->getChapterPathFromNodeId(end.nodeId), t.chapter());
    EXPECT_TRUE(c->getParagraphText(end.nodeId).startsWith(QStringLiteral("Filler paragraph number 11")));
    EXPECT_EQ(end.offset, c->getParagraphText(end.nodeId).size());

    // From chapter two back into chapter one: offset 0 of chapter two's paragraph 0.
    const SelectionPosition second{t.chapterTwo() + QStringLiteral("_1"), 4, std::nullopt, std::nullopt};
    t.selection().setAnchors(second, second);
    t.selection().updateSelection(second, second);
    c->updateSelectionDrag(SelectionPosition{first, 1, std::nullopt, std::nullopt});
    EXPECT_EQ(t.state().end->nodeId, t.chapterTwo() + QStringLiteral("_0"));
    EXPECT_EQ(t.state().end->offset, 0);
}

TEST(SelectionDrag, PlainVerticalDragIncludesTheCharacterUnderThePointer)
{
    SelectionReader t;
    ASSERT_TRUE(t.open("true", "vertical-rl"));
    const QString node = t.nodeStarting(QStringLiteral("私は"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.charBox(node, 1).has_value(); }, 5000));
    t.press(*t.charPoint(node, 0, 0.25));
    EXPECT_EQ(t.selection().anchorEnd()->offset, 1); // one character after the press
    EXPECT_EQ(t.range(), std::make_pair(0, 0));      // the selection starts collapsed
    t.move(*t.charPoint(node, 1, 0.25));
    EXPECT_EQ(t.range(), std::make_pair(0, 2));
    t.release(*t.charPoint(node, 1, 0.25));
    EXPECT_EQ(t.controller()->getSelectedText(), QStringLiteral("私は"));
}

struct SmartReader : SelectionReader
{
    QString paragraph;
    bool openSmart()
    {
        analyser.scripted.insert(
            QStringLiteral("私は漢字を読みます。ひらがなです。"),
            {AnalyzedToken{QStringLiteral("私"), QStringLiteral("名詞"), {}, {}, -1, -1},
             AnalyzedToken{QStringLiteral("は"), QStringLiteral("助詞"), {}, {}, -1, -1},
             AnalyzedToken{QStringLiteral("漢字を"), QStringLiteral("名詞"), {}, {}, -1, -1}, // crosses a base
             AnalyzedToken{QStringLiteral("読み"), QStringLiteral("動詞"), {}, {}, -1, -1},
             AnalyzedToken{QStringLiteral("ます"), QStringLiteral("助動詞"), {}, {}, -1, -1},
             AnalyzedToken{QStringLiteral("。"), QStringLiteral("記号"), {}, {}, -1, -1},
             AnalyzedToken{QStringLiteral("ひらがな"), QStringLiteral("名詞"), {}, {}, -1, -1},
             AnalyzedToken{QStringLiteral("です"), QStringLiteral("助動詞"), {}, {}, -1, -1}});
        if (!open("true", "horizontal-tb", "true", QStringLiteral("ja")))
            return false;
        paragraph = nodeStarting(QStringLiteral("私は"));
        return !paragraph.isEmpty();
    }
};

TEST(SmartDrag, CoversEveryTokenItTouchesAndReversesOverTheAnchor)
{
    SmartReader t;
    ASSERT_TRUE(t.openSmart());
    ASSERT_TRUE(t.reader->isSmartSelectionAllowed());
    EpubSelectionController *c = t.controller();
    const QString text = c->getParagraphText(t.paragraph);
    QCoro::waitFor(c->prepareTokenBoundsCache(t.paragraph, text));
    // Tokens never cross a ruby base; each base is a token.
    EXPECT_EQ(c->cachedTokensFor(t.paragraph),
              (QList<TokenRange>{{0, 1}, {1, 2}, {2, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 9}, {10, 14}, {14, 16}}));

    const SelectionPosition anchor{t.paragraph, 4, std::nullopt, std::nullopt};
    t.selection().setAnchors(anchor, anchor);
    t.selection().updateSelection(anchor, anchor);
    c->desktopSmartSelectionActive = true;
    // Ends inside ます: the whole token is covered.
    c->updateSelectionDrag(SelectionPosition{t.paragraph, 8, std::nullopt, std::nullopt});
    EXPECT_EQ(t.range(), std::make_pair(4, 9));
    // Back over the anchor: the notifier's start stays on the anchor's side.
    c->updateSelectionDrag(SelectionPosition{t.paragraph, 1, std::nullopt, std::nullopt});
    EXPECT_EQ(t.range(), std::make_pair(4, 1));
    // Into another paragraph: both ends snap to words.
    const QString code = t.nodeStarting(QStringLiteral("Call"));
    c->updateSelectionDrag(SelectionPosition{code, 1, std::nullopt, std::nullopt});
    EXPECT_EQ(t.state().start->offset, 4);
    EXPECT_EQ(t.state().end->nodeId, code);
    EXPECT_EQ(t.state().end->offset, 4);
}

TEST(SmartDrag, AMissingTokenizerTurnsTheSettingOffWithOneSnackBar)
{
    SmartReader t;
    t.analyser.tokenizerInstalled = false;
    ASSERT_TRUE(t.openSmart());
    ReaderSettingsManager &settings = t.w.context->readerSettingsManager();
    ASSERT_TRUE(settings.smartSelectionEnabled());
    QSignalSpy turnedOff(t.controller(), &EpubSelectionController::smartSelectionTurnedOff);
    const QPointF at = *t.charPoint(t.paragraph, 5);
    t.press(at);
    ASSERT_TRUE(turnedOff.count() == 1 || turnedOff.wait(2000));
    t.release(at);
    EXPECT_FALSE(settings.smartSelectionEnabled());
    CopyableSnackBar *bar = CopyableSnackBar::current(t.reader);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), QStringLiteral("Japanese snap selection was turned off because tokenizer files are missing."));
    EXPECT_EQ(bar->displayDurationMs(), 2000);
    // Later presses use plain word bounds and show nothing more.
    t.press(at);
    t.release(at);
    QTest::qWait(20);
    EXPECT_EQ(turnedOff.count(), 1);
    const bool ok = QCoro::waitFor(t.controller()->selectWordAt(SelectionPosition{t.paragraph, 6, std::nullopt, std::nullopt}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(t.range(), std::make_pair(6, 7));
}

// --- auto-scroll ------------------------------------------------------------------------------------

TEST(AutoScroll, StartsAfterTheDelayTicksAndStopsOutsideTheZone)
{
    SelectionReader t;
    ASSERT_TRUE(t.open("false"));
    QList<double> scrolls;
    bool attached = true;
    EpubSelectionController::Host host;
    host.readingView = [&t] { return t.view(); };
    host.isScrollAttached = [&attached] { return attached; };
    host.animateScroll = [&scrolls](double delta) { scrolls << delta; };
    host.timers = [&t]() -> TimerSource * { return &t.timers; };
    EpubSelectionController c(t.selection(), {}, host);
    const double h = t.view()->height();
    c.isSelecting = true;
    c.currentPointerY = h - 10; // 10 from the bottom edge
    c.checkAutoScroll();
    EXPECT_TRUE(c.isAutoScrollPending());
    t.clock.advanceMs(299);
    EXPECT_FALSE(c.isAutoScrollRunning());
    t.clock.advanceMs(1);
    EXPECT_TRUE(c.isAutoScrollRunning());
    EXPECT_TRUE(scrolls.isEmpty());
    t.clock.advanceMs(50);
    ASSERT_EQ(scrolls.size(), 1);
    EXPECT_NEAR(scrolls[0], 3 + 32 * 50.0 / 60.0, 1e-9);
    c.currentPointerY = h - 60; // the zone's inner border
    t.clock.advanceMs(50);
    EXPECT_NEAR(scrolls.last(), 3.0, 1e-9);
    c.currentPointerY = 0; // the top edge, scrolling back at full speed
    t.clock.advanceMs(50);
    EXPECT_NEAR(scrolls.last(), -35.0, 1e-9);
    c.currentPointerY = h / 2; // out of both zones
    t.clock.advanceMs(50);
    EXPECT_EQ(scrolls.size(), 3);
    EXPECT_FALSE(c.isAutoScrollRunning());
    t.clock.advanceMs(500);
    EXPECT_EQ(scrolls.size(), 3);

    // A pointer that leaves the zone before the delay starts nothing.
    c.currentPointerY = 5;
    c.checkAutoScroll();
    c.currentPointerY = h / 2;
    t.clock.advanceMs(300);
    EXPECT_FALSE(c.isAutoScrollRunning());
    // Ending the drag stops it.
    c.currentPointerY = 5;
    c.checkAutoScroll();
    t.clock.advanceMs(350);
    EXPECT_TRUE(c.isAutoScrollRunning());
    c.isSelecting = false;
    c.checkAutoScroll();
    EXPECT_FALSE(c.isAutoScrollRunning());
}

TEST(AutoScroll, TheReadersContinuousViewScrollsDuringADrag)
{
    SelectionReader t;
    ASSERT_TRUE(t.open("false"));
    PositionedItemList *list = t.reader->continuousView()->list();
    const double before = list->itemPositions().first().itemLeadingEdge;
    const QString node = t.nodeStarting(QStringLiteral("Hello"));
    const QPointF start = *t.charPoint(node, 1);
    t.press(start);
    const QPointF edge(start.x(), t.view()->height() - 5);
    t.move(edge);
    ASSERT_TRUE(t.controller()->isAutoScrollPending());
    t.clock.advanceMs(300);
    for (int tick = 0; tick < 5; ++tick) {
        t.clock.advanceMs(50);
        QTest::qWait(40); // the 25 ms scroll animation of the tick
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->itemPositions().first().itemLeadingEdge < before; }, 3000));
    t.release(edge);
    EXPECT_FALSE(t.controller()->isAutoScrollRunning());
    EXPECT_TRUE(t.state().hasBothEnds());
}

// --- magnifier ---------------------------------------------------------------------------------------

TEST(Magnifier, CoalescedPerFrameWithADeadBand)
{
    SelectionReader t;
    ASSERT_TRUE(t.open("true"));
    EpubSelectionController *c = t.controller();
    const QString node = t.nodeStarting(QStringLiteral("Hello"));
    ASSERT_TRUE(QCoro::waitFor(c->selectWordAt(SelectionPosition{node, 1, std::nullopt, std::nullopt})));
    QSignalSpy published(c, &EpubSelectionController::magnifierPositionChanged);
    c->updateMagnifierPosition(QPointF(10, 10)); // not a touch selection: nothing
    EXPECT_FALSE(c->magnifierPosition());
    c->isSelecting = true;
    c->isTouchSelection = true;
    c->updateMagnifierPosition(QPointF(10, 10));
    c->updateMagnifierPosition(QPointF(20, 10));
    EXPECT_FALSE(c->magnifierPosition()); // published after the frame
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->magnifierPosition().has_value(); }, 1000));
    EXPECT_EQ(*c->magnifierPosition(), QPointF(20, 10));
    const int count = int(published.count());
    c->updateMagnifierPosition(QPointF(20.5, 10.5)); // inside the dead band
    QTest::qWait(10);
    EXPECT_EQ(published.count(), count);
    c->clearMagnifierPosition();
    EXPECT_FALSE(c->magnifierPosition());
}

} // namespace
