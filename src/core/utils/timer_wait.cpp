#include "core/utils/timer_wait.h"

#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace {

struct PendingWait
{
    bool fired = false;
    std::coroutine_handle<> waiter;
};

// Awaited as a named local holding a plain pointer (see "Coroutines with
// GCC 12" in docs/architecture.md).
struct PendingWaitAwaiter
{
    PendingWait *wait;
    bool await_ready() const noexcept { return wait->fired; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { wait->waiter = handle; }
    void await_resume() const noexcept {}
};

// Started outside the coroutine body (GCC 12 and capturing lambdas there).
std::unique_ptr<TimerSource::Handle> startWaitTimer(TimerSource &timers, std::chrono::milliseconds delay,
                                                    const std::shared_ptr<PendingWait> &wait)
{
    const std::weak_ptr<PendingWait> weak = wait;
    return timers.startSingleShot(delay, [weak] {
        const std::shared_ptr<PendingWait> shared = weak.lock();
        if (!shared || shared->fired)
            return;
        shared->fired = true;
        if (const std::coroutine_handle<> handle = std::exchange(shared->waiter, {})) {
            // A later turn: the timer's caller may still be on the stack.
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    });
}

} // namespace

QCoro::Task<> TimerWait::pause(TimerSource &timers, std::chrono::milliseconds delay)
{
    auto wait = std::make_shared<PendingWait>();
    std::unique_ptr<TimerSource::Handle> timer = startWaitTimer(timers, delay, wait);
    PendingWaitAwaiter waiting{wait.get()};
    co_await waiting;
}
