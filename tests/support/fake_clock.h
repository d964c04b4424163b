#pragma once

#include "core/utils/clock.h"

#include <QTimeZone>

#include <algorithm>
#include <vector>

// Something that acts at set times as a FakeClock moves (FakeTimerSource).
class FakeClockWatcher
{
public:
    virtual ~FakeClockWatcher() = default;
    // The earliest time it acts at; an invalid time when nothing is due.
    virtual QDateTime nextDue() const = 0;
    // Acts on the earliest thing due at the clock's now().
    virtual void fireNext() = 0;
};

// A clock that stands still until a test moves it. Moving it forward runs
// its watchers' due work in time order, with now() at each due time.
class FakeClock final : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC))
        : _now(start.toUTC())
    {
    }

    QDateTime now() const override { return _now; }
    void set(const QDateTime &time) { _moveTo(time.toUTC()); }
    void advanceSeconds(qint64 seconds) { _moveTo(_now.addSecs(seconds)); }
    void advanceMs(qint64 ms) { _moveTo(_now.addMSecs(ms)); }

    void addWatcher(FakeClockWatcher *watcher) { _watchers.push_back(watcher); }
    void removeWatcher(FakeClockWatcher *watcher)
    {
        _watchers.erase(std::remove(_watchers.begin(), _watchers.end(), watcher), _watchers.end());
    }

private:
    void _moveTo(const QDateTime &target)
    {
        for (;;) {
            FakeClockWatcher *next = nullptr;
            QDateTime due;
            for (FakeClockWatcher *watcher : _watchers) {
                const QDateTime at = watcher->nextDue();
                if (at.isValid() && at <= target && (!next || at < due)) {
                    next = watcher;
                    due = at;
                }
            }
            if (!next)
                break;
            if (due > _now)
                _now = due;
            next->fireNext();
        }
        _now = target;
    }

    QDateTime _now;
    std::vector<FakeClockWatcher *> _watchers;
};
