#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>

// co_await SignalOrTimeout{sender, &Class::signal, ms}: suspends until the
// signal fires once, the sender is destroyed or `ms` milliseconds passed,
// whichever comes first, and resumes in a later turn of the event loop.
// Answers true when the signal fired. The reader screen waits for a view's
// jump answer this way; a view that goes away never leaves the wait hanging.
template<typename Sender, typename... Args>
struct SignalOrTimeout
{
    Sender *sender;
    void (Sender::*signal)(Args...);
    int timeoutMs;
    bool fired = false;

    bool await_ready() const noexcept { return sender == nullptr; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // The guard owns every connection; deleting it ends them all.
        auto *guard = new QObject;
        auto done = std::make_shared<bool>(false);
        auto finish = [this, guard, done, waiter](bool viaSignal) {
            if (*done)
                return;
            *done = true;
            fired = viaSignal;
            guard->deleteLater();
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
        };
        QObject::connect(sender, signal, guard, [finish](Args...) { finish(true); });
        QObject::connect(sender, &QObject::destroyed, guard, [finish] { finish(false); });
        QTimer::singleShot(timeoutMs, guard, [finish] { finish(false); });
    }
    bool await_resume() const noexcept { return fired; }
};
