/*
 * Implements TimerSource on QTimer, one heap-allocated timer to a handle. The callback may destroy
 * the handle that is running it, so the destructor and _fire() share two members: _firing delays
 * the timer's deletion, and _alive lets the destructor tell _fire() that the object is gone.
 */
#include "core/utils/timer_source.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

namespace {

class QtTimerHandle final : public TimerSource::Handle
{
public:
    QtTimerHandle(std::chrono::milliseconds delay, bool periodic, std::function<void()> callback)
        : _timer(new QTimer)
        , _callback(std::move(callback))
    {
        _timer->setSingleShot(!periodic);
        // A periodic timer of 0 ms would fire on every pass of the event loop, hence the minimum
        // of 1.
        _timer->setInterval(periodic ? std::max(delay, std::chrono::milliseconds(1)) : delay);
        QObject::connect(_timer, &QTimer::timeout, _timer, [this] { _fire(); });
        _timer->start();
    }

    ~QtTimerHandle() override
    {
        _timer->stop();
        QObject::disconnect(_timer, nullptr, nullptr, nullptr);
        // A callback that drops its own handle is still inside the timer's
        // signal: the timer goes once that returns.
        if (_firing)
            _timer->deleteLater();
        else
            delete _timer;
        if (_alive)
            *_alive = false;
    }

    void cancel() override { _timer->stop(); }
    bool isActive() const override { return _timer->isActive(); }

private:
    void _fire()
    {
        // The callback may destroy this handle: work on copies.
        bool alive = true;
        // Points at a local of this call, which outlives the handle if the callback destroys it.
        _alive = &alive;
        _firing = true;
        // Running the member itself would destroy the function while it executes if the handle
        // went away.
        const std::function<void()> callback = _callback;
        if (callback)
            callback();
        // The handle is gone here, so no member may be touched.
        if (!alive)
            return;
        _firing = false;
        _alive = nullptr;
    }

    QTimer *_timer;
    std::function<void()> _callback;
    bool _firing = false;
    bool *_alive = nullptr;
};

} // namespace

std::unique_ptr<TimerSource::Handle> SystemTimerSource::startSingleShot(std::chrono::milliseconds delay,
                                                                        std::function<void()> callback)
{
    // A negative delay counts as 0, which fires once control is back in the event loop.
    return std::make_unique<QtTimerHandle>(std::max(delay, std::chrono::milliseconds(0)), false, std::move(callback));
}

std::unique_ptr<TimerSource::Handle> SystemTimerSource::startPeriodic(std::chrono::milliseconds interval,
                                                                      std::function<void()> callback)
{
    return std::make_unique<QtTimerHandle>(interval, true, std::move(callback));
}
