#pragma once

#include <QDialog>
#include <QPointer>

#include <coroutine>

// co_await DialogEnd{dialog}: resumes once the dialog has finished, with its
// result, or is gone (the window closed under it: Rejected), always in a
// later event-loop turn so the dialog's own finished handlers run first.
struct DialogEnd
{
    QPointer<QDialog> dialog;
    int result = QDialog::Rejected;

    bool await_ready() const noexcept { return !dialog; }
    void await_suspend(std::coroutine_handle<> waiter);
    int await_resume() const noexcept { return result; }
};
