#pragma once

#include "core/utils/timer_source.h"
#include "support/fake_clock.h"

#include <QDateTime>

#include <memory>
#include <vector>

// Timers that fire while a test moves the FakeClock past their due times,
// synchronously inside set()/advance...(), each with the clock at its due
// time. Nothing fires on its own.
class FakeTimerSource final : public TimerSource, private FakeClockWatcher
{
public:
    explicit FakeTimerSource(FakeClock &clock);
    ~FakeTimerSource() override;
    FakeTimerSource(const FakeTimerSource &) = delete;
    FakeTimerSource &operator=(const FakeTimerSource &) = delete;

    std::unique_ptr<Handle> startSingleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
    std::unique_ptr<Handle> startPeriodic(std::chrono::milliseconds interval, std::function<void()> callback) override;

    // Timers started and neither fired (single-shot) nor cancelled.
    int activeCount() const;

    struct Entry
    {
        QDateTime due;
        std::chrono::milliseconds interval{0};
        bool periodic = false;
        bool active = true;
        quint64 order = 0;
        std::function<void()> callback;
    };

private:
    std::unique_ptr<Handle> _start(std::chrono::milliseconds delay, bool periodic, std::function<void()> callback);
    QDateTime nextDue() const override;
    void fireNext() override;
    std::shared_ptr<Entry> _earliest() const;

    FakeClock &_clock;
    std::vector<std::shared_ptr<Entry>> _entries;
    quint64 _started = 0;
};
