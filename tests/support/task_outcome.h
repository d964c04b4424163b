#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

// Runs a started task to its end in a nested event loop and keeps either its
// value or the text of what it raised (QCoro::waitFor alone would lose an
// exception and never return).
template<typename T>
struct TaskOutcome
{
    std::optional<T> value;
    std::optional<QString> error;
};

template<>
struct TaskOutcome<void>
{
    bool finished = false;
    std::optional<QString> error;
};

namespace task_outcome_detail {

template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, TaskOutcome<T> *outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->finished = true;
        } else {
            outcome->value = co_await task;
        }
    } catch (const std::exception &error) {
        outcome->error = QString::fromUtf8(error.what());
    } catch (...) {
        outcome->error = QStringLiteral("unknown exception");
    }
}

} // namespace task_outcome_detail

template<typename T>
TaskOutcome<T> awaitOutcome(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome;
    QCoro::Task<> capturing = task_outcome_detail::capture<T>(std::move(task), &outcome);
    QCoro::waitFor(capturing);
    return outcome;
}
