#pragma once

#include <QObject>
#include <QTimer>

#include <coroutine>
#include <tuple>

// co_await SignalWaiter{object, &Class::signal}: suspends until the signal
// fires once and resumes in a later turn of the event loop, with the
// signal's first argument (if any). Used for dialogs and pages that end a
// step when the user closes them.
template<typename Object, typename... Args>
struct SignalWaiter
{
    Object *object;
    void (Object::*signal)(Args...);
    std::tuple<std::decay_t<Args>...> values{};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        QObject::connect(
            object, signal, object,
            [this, waiter](Args... args) {
                values = std::make_tuple(args...);
                QTimer::singleShot(0, [waiter] { waiter.resume(); });
            },
            Qt::SingleShotConnection);
    }
    auto await_resume() const
    {
        if constexpr (sizeof...(Args) > 0)
            return std::get<0>(values);
    }
};
