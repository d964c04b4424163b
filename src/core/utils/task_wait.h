#pragma once

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Runs a task to its end in a nested event loop and answers its value; what
// the task raised is raised here, to the caller.
//
// Not QCoro::waitFor: in QCoro 0.8 it quits its loop only after the task
// answered, so a task that raises (a write on a full disk, say) leaves the
// loop running for ever and the program hangs. Every blocking wait for a
// task (the command-line tools above all) goes through this one instead.
namespace task_wait_detail {

template<typename T>
struct Outcome
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr failure;
    bool finished = false;
    QEventLoop *loop = nullptr;
};

// Takes the task by value and the outcome by pointer: GCC 12 mishandles
// references held across a suspension of a coroutine started from a
// template function.
template<typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> task, Outcome<T> *outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value = true;
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->finished = true;
    if (outcome->loop)
        outcome->loop->quit();
}

} // namespace task_wait_detail

template<typename T>
T waitForTask(QCoro::Task<T> task)
{
    task_wait_detail::Outcome<T> outcome;
    QEventLoop loop;
    outcome.loop = &loop;
    QCoro::Task<> running = task_wait_detail::runToEnd<T>(std::move(task), &outcome);
    // A task that ended before its first suspension has quit a loop that
    // was not running yet, which exec() would not see.
    if (!outcome.finished)
        loop.exec();
    outcome.loop = nullptr;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}
