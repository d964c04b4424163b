/*
 * Tests the two timer sources behind TimerSource handles. The fake one runs from a FakeClock:
 * nothing fires until the test moves the clock, and due callbacks then run inside that call, so
 * results can be checked at once without an event loop. The system one needs the Qt event loop,
 * which qWaitFor spins. In both, the test must hold on to the returned handle, since cancelling or
 * destroying it stops the timer.
 */
#include "core/utils/timer_source.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(FakeTimerSourceTest, TimersFireInTimeOrderAsTheClockMoves)
{
    FakeClock clock;
    FakeTimerSource timers(clock);
    const QDateTime start = clock.now();
    std::vector<std::pair<QString, qint64>> fired; // name, ms after start
    // Reads the clock inside the callback, so the recorded times show that the clock stands at
    // each timer's due moment and not at the end of the move.
    const auto record = [&](const QString &name) { fired.emplace_back(name, start.msecsTo(clock.now())); };

    auto once = timers.startSingleShot(5000ms, [&] { record("once"); });
    auto tick = timers.startPeriodic(3000ms, [&] { record("tick"); });
    // One millisecond short of the single shot.
    clock.advanceMs(4999);
    EXPECT_EQ(fired.size(), 1u); // the tick at 3 s
    // From 4999 to 9999 ms: one move passes 5000, 6000 and 9000, but not the tick at 12000.
    clock.advanceSeconds(5);
    const std::vector<std::pair<QString, qint64>> expected{
        {"tick", 3000}, {"once", 5000}, {"tick", 6000}, {"tick", 9000}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(start.msecsTo(clock.now()), 9999);
    EXPECT_FALSE(once->isActive());
    EXPECT_TRUE(tick->isActive());
    EXPECT_EQ(timers.activeCount(), 1);
}

TEST(FakeTimerSourceTest, CancelledOrDroppedTimersNeverFire)
{
    FakeClock clock;
    FakeTimerSource timers(clock);
    int fired = 0;
    auto cancelled = timers.startSingleShot(1000ms, [&] { ++fired; });
    auto dropped = timers.startPeriodic(1000ms, [&] { ++fired; });
    cancelled->cancel();
    dropped.reset();
    clock.advanceSeconds(10);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(cancelled->isActive());
    EXPECT_EQ(timers.activeCount(), 0);
}

TEST(FakeTimerSourceTest, ACallbackMayDropItsHandleAndStartAnotherTimer)
{
    FakeClock clock;
    FakeTimerSource timers(clock);
    std::unique_ptr<TimerSource::Handle> first;
    std::unique_ptr<TimerSource::Handle> second;
    int secondFired = 0;
    // The reset destroys the handle whose callback is running, and the next line still reads the
    // lambda's captures, so the source must keep the callable alive until it returns. The new
    // timer starts at 1000 ms and is due at 1500, within the move to 2000.
    first = timers.startPeriodic(1000ms, [&] {
        first.reset();
        second = timers.startSingleShot(500ms, [&] { ++secondFired; });
    });
    // Both fall inside one move: the new timer fires in the same move.
    clock.advanceMs(2000);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(secondFired, 1);
    EXPECT_EQ(timers.activeCount(), 0);
}

TEST(FakeTimerSourceTest, AClockMovedBackwardsFiresNothing)
{
    FakeClock clock;
    FakeTimerSource timers(clock);
    int fired = 0;
    auto timer = timers.startSingleShot(1000ms, [&] { ++fired; });
    clock.advanceSeconds(-60);
    EXPECT_EQ(fired, 0);
    // Back at the start time: the due moment was fixed when the timer started and is still 1000 ms
    // ahead.
    clock.advanceSeconds(60);
    EXPECT_EQ(fired, 0);
    clock.advanceSeconds(1);
    EXPECT_EQ(fired, 1);
}

TEST(SystemTimerSourceTest, FiresOnTheEventLoopAndStopsWithItsHandle)
{
    SystemTimerSource timers;
    int once = 0;
    int cancelled = 0;
    int periodic = 0;
    auto single = timers.startSingleShot(10ms, [&] { ++once; });
    auto stopped = timers.startSingleShot(1ms, [&] { ++cancelled; });
    stopped->cancel();
    // Declared before the timer starts, because the callback captures it by reference and resets
    // it.
    std::unique_ptr<TimerSource::Handle> repeating;
    // The periodic callback drops its own handle on the third tick.
    repeating = timers.startPeriodic(5ms, [&] {
        if (++periodic == 3)
            repeating.reset();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return once == 1 && repeating == nullptr; }, 10000));
    EXPECT_FALSE(single->isActive());
    // A later timer has fired, so the cancelled and dropped ones had their time.
    bool later = false;
    auto marker = timers.startSingleShot(30ms, [&] { later = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return later; }, 10000));
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(periodic, 3);
    EXPECT_EQ(once, 1);
}

} // namespace
