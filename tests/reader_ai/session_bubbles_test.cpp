// The compact reader's floating bubbles for AI sessions off screen: which
// sessions each direction shows, the on-screen test in each reading view, the
// scroll throttle, the appear animation, positions and taps.
#include "reader_ai/fake_answers.h"
#include "selection/selection_support.h"

#include "epub/reader_utils.h"
#include "features/reader_ai/ai_session_floating_bubbles.h"
#include "features/reader_chrome/reading_view.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/theme_manager.h"
#include "shared/widgets/item_positions_listener.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct BubbleReader : SelectionReader
{
    AIConversationManager &manager() const { return w.context->aiConversationManager(); }
    // A session waiting for its answer on the paragraph's first characters.
    AIConversationSession *waiting(const QString &node, const QString &selected = QStringLiteral("Filler"),
                                   const std::optional<QString> &term = std::nullopt)
    {
        const QString path = node.left(node.lastIndexOf(QLatin1Char('_')));
        AIConversationSession *session = manager().startNewSessionDeferred(
            uuid, path, QStringLiteral("context"), at(node, 0), at(node, 3), QStringLiteral("en"),
            QStringLiteral("Explain"), selected, term);
        session->setGenerating(true);
        return session;
    }
    AISessionFloatingBubbles *bubble(bool up) const
    {
        const QList<AISessionFloatingBubbles *> bubbles = reader->sessionBubbles();
        return bubbles.size() == 2 ? bubbles[up ? 0 : 1] : nullptr;
    }
};

// A bubble of its own over a plain area, with the test's position, view
// and timers.
struct LoneBubble
{
    FakeClock clock;
    FakeTimerSource timers{clock};
    QWidget area;
    std::optional<QString> current;
    ReadingView *view = nullptr;
    QList<AIConversationSession *> tapped;
    std::unique_ptr<AISessionFloatingBubbles> bubble;

    void make(BubbleReader &r, bool up, bool vertical = false)
    {
        area.resize(480, 820);
        AISessionFloatingBubbles::Inputs inputs;
        inputs.bookUuid = r.uuid;
        inputs.up = up;
        inputs.vertical = vertical;
        inputs.manager = &r.manager();
        inputs.spine = r.reader->resolver()->spine();
        inputs.currentNodeId = [this] { return current; };
        inputs.view = [this] { return view; };
        inputs.chapterPathOf = [](const QString &nodeId) { return chapterPathOfNodeId(nodeId); };
        inputs.compareNodeIds = [](const QString &a, const QString &b) { return ::compareNodeIds(a, b); };
        inputs.onTap = [this](AIConversationSession *session) { tapped << session; };
        inputs.timers = [this]() -> TimerSource * { return &timers; };
        bubble = std::make_unique<AISessionFloatingBubbles>(inputs, &area);
    }
};

} // namespace

TEST(SessionBubbles, EachDirectionShowsOnlyWaitingSessionsOnItsSide)
{
    BubbleReader r;
    ASSERT_TRUE(r.open("true", "horizontal-tb", "false", QStringLiteral("en"), QSize(480, 820)));
    LoneBubble up;
    LoneBubble down;
    up.make(r, true);
    down.make(r, false);
    const QString one = r.chapter();
    const QString two = r.chapterTwo();

    // A finished session whose answer was opened never gets a bubble.
    AIConversationSession *seen = r.waiting(one + QStringLiteral("_3"));
    seen->setGenerating(false);
    seen->setNotified(true);
    // One answered but not opened, one still answering.
    AIConversationSession *unseen = r.waiting(one + QStringLiteral("_2"));
    unseen->setGenerating(false);
    unseen->setNotified(false);
    AIConversationSession *later = r.waiting(one + QStringLiteral("_12"));

    // Before the first position: everything waiting lies ahead.
    up.bubble->updateSessions();
    down.bubble->updateSessions();
    EXPECT_TRUE(up.bubble->sessions().isEmpty());
    EXPECT_EQ(down.bubble->sessions(), (QList<AIConversationSession *>{unseen, later}));

    // Reading paragraph 5: paragraph 2 is before it, 12 after it.
    up.current = down.current = one + QStringLiteral("_5");
    up.bubble->updateSessions();
    down.bubble->updateSessions();
    EXPECT_EQ(up.bubble->sessions(), (QList<AIConversationSession *>{unseen}));
    EXPECT_EQ(down.bubble->sessions(), (QList<AIConversationSession *>{later}));

    // Reading chapter two: every session of chapter one is up.
    up.current = down.current = two + QStringLiteral("_0");
    r.manager().changed(); // the manager's changes update at once
    EXPECT_EQ(up.bubble->sessions(), (QList<AIConversationSession *>{unseen, later}));
    EXPECT_TRUE(down.bubble->sessions().isEmpty());

    // The session of the reading paragraph itself is down; one without a
    // start in the current chapter is down; one outside the spine nowhere.
    AIConversationSession *here = r.waiting(two + QStringLiteral("_0"));
    AIConversationSession *noStart = r.manager().startNewSessionDeferred(
        r.uuid, two, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("en"), QStringLiteral("Explain"),
        QStringLiteral("Two"));
    noStart->setNotified(false);
    AIConversationSession *elsewhere = r.waiting(QStringLiteral("OEBPS/missing.xhtml_0"));
    EXPECT_EQ(down.bubble->sessions(), (QList<AIConversationSession *>{here, noStart}));
    EXPECT_FALSE(up.bubble->sessions().contains(elsewhere));
    EXPECT_FALSE(down.bubble->sessions().contains(elsewhere));
}

TEST(SessionBubbles, LabelsTakeTwoCjkCharactersOrTheFirstWord)
{
    BubbleReader r;
    ASSERT_TRUE(r.open("true"));
    const QString node = r.chapter() + QStringLiteral("_0");
    struct Case
    {
        QString selected;
        std::optional<QString> term;
        QString label;
    };
    const QList<Case> cases = {
        {QStringLiteral("日本語の文章"), std::nullopt, QStringLiteral("日本")},
        {QStringLiteral("hello world"), std::nullopt, QStringLiteral("hello")},
        {QStringLiteral("  spaced   out "), std::nullopt, QStringLiteral("spaced")},
        {QString(), std::nullopt, QStringLiteral("AI")},
        {QString(), QStringLiteral("look up"), QStringLiteral("look")},
        {QString(), QStringLiteral("漢"), QStringLiteral("漢")},
        {QStringLiteral("中文 text"), std::nullopt, QStringLiteral("中文")},
        // Characters beyond the BMP: two code points, four units.
        {QString::fromUtf8("𠮷𠀋野家"), std::nullopt, QString::fromUtf8("𠮷𠀋")},
        {QString::fromUtf8("𠮷野家です"), std::nullopt, QString::fromUtf8("𠮷野")},
    };
    for (const Case &c : cases) {
        AIConversationSession *session = r.waiting(node, c.selected, c.term);
        EXPECT_EQ(AISessionFloatingBubbles::targetLabel(*session), c.label) << c.selected.toStdString();
    }
}

TEST(SessionBubbles, ScrollReportsUpdateAtMostEvery150msWithOneTrailingUpdate)
{
    BubbleReader r;
    ASSERT_TRUE(r.open("true"));
    LoneBubble lone;
    lone.make(r, false);
    QSignalSpy updates(lone.bubble.get(), &AISessionFloatingBubbles::sessionsUpdated);

    lone.bubble->onScrollChanged();
    EXPECT_EQ(updates.size(), 1) << "the first report updates at once";
    // A session appears without the manager telling (as when its passage
    // scrolls off screen): only the reports can show it.
    const QSignalBlocker quiet(&r.manager());
    AIConversationSession *session = r.waiting(r.chapter() + QStringLiteral("_4"));
    for (int i = 0; i < 3; ++i) {
        lone.clock.advanceMs(40);
        lone.bubble->onScrollChanged();
    }
    EXPECT_EQ(updates.size(), 1) << "reports inside 150 ms wait";
    EXPECT_TRUE(lone.bubble->sessions().isEmpty());
    lone.clock.advanceMs(149);
    EXPECT_EQ(updates.size(), 1);
    lone.clock.advanceMs(1);
    EXPECT_EQ(updates.size(), 2) << "one update 150 ms after the last report";
    EXPECT_EQ(lone.bubble->sessions(), (QList<AIConversationSession *>{session}));
    lone.clock.advanceMs(1000);
    EXPECT_EQ(updates.size(), 2);

    // Steady scrolling (a report every 20 ms for 600 ms) updates at most
    // once per 150 ms, and once more after the last report.
    updates.clear();
    for (int i = 0; i < 30; ++i) {
        lone.bubble->onScrollChanged();
        lone.clock.advanceMs(20);
    }
    const qsizetype whileScrolling = updates.size();
    EXPECT_GE(whileScrolling, 3);
    EXPECT_LE(whileScrolling, 600 / 150 + 1);
    lone.clock.advanceMs(1000);
    EXPECT_EQ(updates.size(), whileScrolling + 1);
}

TEST(SessionBubbles, PositionsForHorizontalAndVerticalBooks)
{
    BubbleReader r;
    ASSERT_TRUE(r.open("true"));
    struct Case
    {
        bool vertical;
        bool up;
        bool bars;
        QPoint circle;
    };
    // Area 480 x 820, circle 44.
    const QList<Case> cases = {
        {false, true, true, QPoint(16, 64)},   {false, true, false, QPoint(16, 8)},
        {false, false, true, QPoint(16, 606)}, {false, false, false, QPoint(16, 760)},
        {true, true, true, QPoint(420, 64)},   {true, true, false, QPoint(420, 8)},
        {true, false, true, QPoint(16, 64)},   {true, false, false, QPoint(16, 8)},
    };
    for (const Case &c : cases) {
        LoneBubble lone;
        lone.make(r, c.up, c.vertical);
        lone.bubble->setBarsShown(c.bars);
        EXPECT_EQ(lone.bubble->targetCirclePosition(), c.circle)
            << (c.vertical ? "vertical " : "horizontal ") << (c.up ? "up " : "down ") << c.bars;
        const QPoint corner = c.circle - QPoint(AISessionFloatingBubbles::kShadowMargin,
                                                AISessionFloatingBubbles::kShadowMargin);
        EXPECT_TRUE(waitFor([&] { return lone.bubble->pos() == corner; }));
    }
    // Showing the bars moves a shown bubble there in an animation.
    LoneBubble lone;
    lone.make(r, false);
    lone.area.show();
    r.waiting(r.chapter() + QStringLiteral("_4"));
    lone.bubble->setBarsShown(true);
    ASSERT_TRUE(lone.bubble->isVisible());
    EXPECT_EQ(lone.bubble->pos(), QPoint(8, 598));
    lone.bubble->setVertical(true);
    EXPECT_NE(lone.bubble->pos(), QPoint(8, 56)) << "moves over 250 ms, not at once";
    EXPECT_TRUE(waitFor([&] { return lone.bubble->pos() == QPoint(8, 56); }));
}

TEST(SessionBubbles, TheBubbleScalesInAndOutWithTheBarsAndTapsReachTheHandler)
{
    BubbleReader r;
    ASSERT_TRUE(r.open("true"));
    LoneBubble lone;
    lone.make(r, false);
    lone.area.show();
    AIConversationSession *session = r.waiting(r.chapter() + QStringLiteral("_4"));
    EXPECT_FALSE(lone.bubble->isVisible()) << "bars hidden";
    lone.bubble->setBarsShown(true);
    EXPECT_TRUE(lone.bubble->isVisible());
    EXPECT_TRUE(lone.bubble->isAppearing());
    EXPECT_LT(lone.bubble->appearValue(), 1.0);
    ASSERT_TRUE(waitFor([&] { return lone.bubble->appearValue() >= 1.0; }));

    QTest::mouseClick(lone.bubble.get(), Qt::LeftButton, {}, lone.bubble->rect().center());
    EXPECT_EQ(lone.tapped, (QList<AIConversationSession *>{session}));

    // With the bars hidden it animates out even though the session qualifies.
    lone.bubble->setBarsShown(false);
    EXPECT_EQ(lone.bubble->sessions(), (QList<AIConversationSession *>{session}));
    EXPECT_FALSE(lone.bubble->isAppearing());
    EXPECT_TRUE(lone.bubble->isVisible()) << "fades out first";
    EXPECT_TRUE(waitFor([&] { return !lone.bubble->isVisible(); }));
    EXPECT_EQ(lone.bubble->appearValue(), 0.0);
    // Shown again half-way out, it turns back.
    lone.bubble->setBarsShown(true);
    ASSERT_TRUE(waitFor([&] { return lone.bubble->appearValue() >= 1.0; }));
    lone.bubble->setBarsShown(false);
    ASSERT_TRUE(waitFor([&] { return lone.bubble->appearValue() < 1.0; }));
    lone.bubble->setBarsShown(true);
    EXPECT_TRUE(lone.bubble->isAppearing());
    EXPECT_TRUE(waitFor([&] { return lone.bubble->appearValue() >= 1.0; }));
    EXPECT_TRUE(lone.bubble->isVisible());
}

// The passage on screen gets no bubble in every view; moved off screen,
// the view's reports show it.
TEST(SessionBubbles, APassageOnScreenGetsNoBubbleInEachView)
{
    struct Case
    {
        const char *name;
        const char *pagination;
        const char *writingMode;
    };
    for (const Case &c : {Case{"paginated", "true", "horizontal-tb"}, Case{"continuous", "false", "horizontal-tb"},
                          Case{"vertical", "true", "vertical-rl"}}) {
        SCOPED_TRACE(c.name);
        BubbleReader r;
        ASSERT_TRUE(r.open(c.pagination, c.writingMode, "false", QStringLiteral("en"), QSize(480, 820)));
        r.reader->setShowAppBar(true);
        AISessionFloatingBubbles *up = r.bubble(true);
        AISessionFloatingBubbles *down = r.bubble(false);
        ASSERT_TRUE(up && down);
        // A reading position (a fresh book has none until it moves).
        QCoro::waitFor(r.reader->jumpToNode(r.chapter() + QStringLiteral("_2")));
        r.clock.advanceMs(1000);
        ASSERT_TRUE(r.reader->lastReadNodeId());
        const QList<VisibleParagraph> shown = r.view()->visibleParagraphs();
        ASSERT_FALSE(shown.isEmpty());
        const QString node = shown.first().nodeId;
        ASSERT_TRUE(r.view()->nodeRect(node)) << node.toStdString();
        AIConversationSession *session = r.waiting(node);
        EXPECT_TRUE(up->sessions().isEmpty());
        EXPECT_TRUE(down->sessions().isEmpty());

        // Chapter two on screen: the session is behind, pointed at once the
        // reports settle.
        QCoro::waitFor(r.reader->jumpToNode(r.chapterTwo() + QStringLiteral("_0")));
        ASSERT_TRUE(waitFor(
            [&] {
                const QList<VisibleParagraph> now = r.view()->visibleParagraphs();
                return !now.isEmpty() && now.first().nodeId.startsWith(r.chapterTwo());
            }));
        ASSERT_TRUE(r.reader->lastReadNodeId());
        EXPECT_TRUE(r.reader->lastReadNodeId()->startsWith(r.chapterTwo()));
        r.clock.advanceMs(AISessionFloatingBubbles::kScrollThrottleMs);
        EXPECT_EQ(up->sessions(), (QList<AIConversationSession *>{session}));
        EXPECT_TRUE(down->sessions().isEmpty());
        EXPECT_TRUE(waitFor([&] { return up->isVisible() && up->appearValue() >= 1.0; }));

        // The bottom AI panel hides the bubbles; a tap opens it.
        QTest::mouseClick(up, Qt::LeftButton, {}, up->rect().center());
        EXPECT_TRUE(r.reader->isMobileAIPanelOpen());
        EXPECT_TRUE(waitFor([&] { return !up->isVisible(); }));
        r.manager().deleteSession(session->id());
    }
}

// Screens to look at: up and down bubbles over a horizontal and a
// vertical book, light and dark.
TEST(SessionBubbles, Screenshots)
{
    for (const char *mode : {"horizontal-tb", "vertical-rl"}) {
        for (const bool dark : {false, true}) {
            BubbleReader r;
            ASSERT_TRUE(r.open("true", mode, "false", QStringLiteral("en"), QSize(480, 820)));
            QCoro::waitFor(r.w.context->themeManager().setThemeId(dark ? QStringLiteral("dark")
                                                                        : QStringLiteral("light")));
            r.reader->setShowAppBar(true);
            r.view()->jumpToNode(r.chapter() + QStringLiteral("_10"));
            ASSERT_TRUE(waitFor(
                [&] {
                    const QList<VisibleParagraph> now = r.view()->visibleParagraphs();
                    return !now.isEmpty() && now.first().nodeId != r.chapter() + QStringLiteral("_0");
                }));
            r.clock.advanceMs(2000);
            r.waiting(r.chapter() + QStringLiteral("_0"), QStringLiteral("日本語"));
            AIConversationSession *done = r.waiting(r.chapterTwo() + QStringLiteral("_1"), QStringLiteral("And ends"));
            done->setGenerating(false);
            done->setNotified(false);
            ASSERT_TRUE(waitFor(
                [&] {
                    return r.bubble(true)->appearValue() >= 1.0 && r.bubble(false)->appearValue() >= 1.0;
                }));
            QTest::qWait(300);
            saveWidgetSnapshot(r.w.window.get(), QStringLiteral("session-bubbles-%1-%2")
                                                     .arg(QString::fromLatin1(mode), dark ? "dark" : "light"));
        }
    }
}

// The continuous view's item positions reach the bubbles through the
// throttle.
TEST(SessionBubbles, TheContinuousViewsScrollReportsAreThrottled)
{
    BubbleReader r;
    ASSERT_TRUE(r.open("false", "horizontal-tb", "false", QStringLiteral("en"), QSize(480, 820)));
    r.reader->setShowAppBar(true);
    auto *positions = r.reader->findChild<ItemPositionsListener *>();
    ASSERT_NE(positions, nullptr);
    AISessionFloatingBubbles *down = r.bubble(false);
    ASSERT_NE(down, nullptr);
    // The opening has settled: no jump or restore holds the view's reports
    // back (its end runs on the window's own timers). A first report then
    // goes through the reader and the throttle, so that the reader holds the
    // place the view shows and the burst below moves nothing but the
    // throttle.
    ASSERT_TRUE(waitFor([&] { return !r.reader->isJumping() && !r.reader->suppressScrollUpdates(); }));
    emit positions->itemPositionsChanged();
    r.clock.advanceMs(1000);
    QSignalSpy updates(down, &AISessionFloatingBubbles::sessionsUpdated);
    for (int i = 0; i < 4; ++i) {
        emit positions->itemPositionsChanged();
        r.clock.advanceMs(30);
    }
    EXPECT_EQ(updates.size(), 1);
    r.clock.advanceMs(AISessionFloatingBubbles::kScrollThrottleMs);
    EXPECT_EQ(updates.size(), 2);
}

// Widened out of the compact layout, the bubbles go.
TEST(SessionBubbles, LeavingTheCompactLayoutHidesThem)
{
    BubbleReader r;
    ASSERT_TRUE(r.open("true", "horizontal-tb", "false", QStringLiteral("en"), QSize(480, 820)));
    r.reader->setShowAppBar(true);
    r.waiting(r.chapterTwo() + QStringLiteral("_1"));
    AISessionFloatingBubbles *down = r.bubble(false);
    ASSERT_NE(down, nullptr);
    ASSERT_TRUE(down->isVisible());
    r.w.window->resize(1200, 800);
    ASSERT_TRUE(waitFor([&] { return !r.reader->isCompactLayout(); }));
    EXPECT_FALSE(down->barsShown());
    EXPECT_TRUE(waitFor([&] { return !down->isVisible(); }));
}
