#pragma once

#include <chrono>
#include <functional>
#include <memory>

// Where services get their timers from, so that tests can fire them by
// moving a fake clock instead of waiting. A timer lives as long as its
// handle: destroying the handle (or cancel()) stops it, and a callback never
// runs after that. Callbacks run on the thread that started the timer and
// may destroy their own handle or start new timers.
class TimerSource
{
public:
    class Handle
    {
    public:
        virtual ~Handle() = default;
        virtual void cancel() = 0;
        // False once a single-shot timer fired or the timer was cancelled.
        virtual bool isActive() const = 0;
    };

    virtual ~TimerSource() = default;
    // Fires once after delay.
    virtual std::unique_ptr<Handle> startSingleShot(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    // Fires every interval (at least 1 ms) until cancelled.
    virtual std::unique_ptr<Handle> startPeriodic(std::chrono::milliseconds interval, std::function<void()> callback) = 0;
};

// Timers of the window's event loop (QTimer).
class SystemTimerSource final : public TimerSource
{
public:
    std::unique_ptr<Handle> startSingleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
    std::unique_ptr<Handle> startPeriodic(std::chrono::milliseconds interval, std::function<void()> callback) override;
};
