/*
 * Runs timers on a FakeClock's time, so tests trigger them by moving the clock. While it moves,
 * the clock asks nextDue() for the earliest time and calls fireNext() until nothing is due up to
 * its target. The source owns the entries and handles refer to them weakly; cancelling just clears
 * a flag, and fireNext() sweeps out inactive entries. The clock must outlive the source, which
 * unregisters itself on destruction.
 */
#include "support/fake_timer_source.h"

#include <algorithm>

namespace {

// Destroying the handle cancels the timer, so the caller must keep it. If the source goes first,
// lock() yields null and cancel() does nothing.
class FakeTimerHandle final : public TimerSource::Handle
{
public:
    explicit FakeTimerHandle(std::weak_ptr<FakeTimerSource::Entry> entry)
        : _entry(std::move(entry))
    {
    }
    ~FakeTimerHandle() override { cancel(); }

    void cancel() override
    {
        if (auto entry = _entry.lock())
            entry->active = false;
    }
    bool isActive() const override
    {
        const auto entry = _entry.lock();
        return entry && entry->active;
    }

private:
    std::weak_ptr<FakeTimerSource::Entry> _entry;
};

} // namespace

FakeTimerSource::FakeTimerSource(FakeClock &clock)
    : _clock(clock)
{
    _clock.addWatcher(this);
}

FakeTimerSource::~FakeTimerSource()
{
    _clock.removeWatcher(this);
}

std::unique_ptr<TimerSource::Handle> FakeTimerSource::startSingleShot(std::chrono::milliseconds delay,
                                                                      std::function<void()> callback)
{
    // A negative delay counts as zero; such a timer fires at the next clock move, even one of 0
    // ms, and not inside this call.
    return _start(std::max(delay, std::chrono::milliseconds(0)), false, std::move(callback));
}

std::unique_ptr<TimerSource::Handle> FakeTimerSource::startPeriodic(std::chrono::milliseconds interval,
                                                                    std::function<void()> callback)
{
    // At least 1 ms, because a zero interval would leave the due time in place and the clock's
    // loop would never end.
    return _start(std::max(interval, std::chrono::milliseconds(1)), true, std::move(callback));
}

std::unique_ptr<TimerSource::Handle> FakeTimerSource::_start(std::chrono::milliseconds delay, bool periodic,
                                                             std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    entry->due = _clock.now().addMSecs(delay.count());
    entry->interval = delay;
    entry->periodic = periodic;
    entry->order = _started++;
    entry->callback = std::move(callback);
    _entries.push_back(entry);
    return std::make_unique<FakeTimerHandle>(entry);
}

int FakeTimerSource::activeCount() const
{
    return int(std::count_if(_entries.begin(), _entries.end(), [](const auto &e) { return e->active; }));
}

std::shared_ptr<FakeTimerSource::Entry> FakeTimerSource::_earliest() const
{
    std::shared_ptr<Entry> best;
    for (const auto &entry : _entries) {
        if (!entry->active)
            continue;
        // Timers due at the same moment fire in the order they were started.
        if (!best || entry->due < best->due || (entry->due == best->due && entry->order < best->order))
            best = entry;
    }
    return best;
}

QDateTime FakeTimerSource::nextDue() const
{
    const auto entry = _earliest();
    return entry ? entry->due : QDateTime();
}

void FakeTimerSource::fireNext()
{
    _entries.erase(std::remove_if(_entries.begin(), _entries.end(), [](const auto &e) { return !e->active; }),
                   _entries.end());
    const auto entry = _earliest();
    if (!entry || entry->due > _clock.now())
        return;
    // State changes before the callback runs, so a single shot already reads as inactive inside
    // it. The next due time builds on the last one: a 10 ms period moved on by 35 ms fires at 10,
    // 20 and 30.
    if (entry->periodic)
        entry->due = entry->due.addMSecs(entry->interval.count());
    else
        entry->active = false;
    // The callback may cancel or start timers, this one included.
    const std::function<void()> callback = entry->callback;
    if (callback)
        callback();
}
