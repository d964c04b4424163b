/*
 * Turns a dialog's signals into the resumption of a waiting coroutine. Both signals run one shared
 * closure, which posts the wake-up to the event loop.
 */
#include "features/reader_chrome/dialog_end.h"

#include <QApplication>
#include <QTimer>

#include <memory>

void DialogEnd::await_suspend(std::coroutine_handle<> waiter)
{
    // Finished and destroyed both come when a finished dialog is deleted:
    // resume once.
    auto resumed = std::make_shared<bool>(false);
    const auto resume = [waiter, resumed] {
        if (*resumed)
            return;
        *resumed = true;
        QTimer::singleShot(0, qApp, [waiter] { waiter.resume(); });
    };
    // Points into the awaiter, which the suspended coroutine keeps alive until it is resumed.
    int *answer = &result;
    QObject::connect(
        dialog, &QDialog::finished, qApp,
        [answer, resume](int value) {
            *answer = value;
            resume();
        },
        Qt::SingleShotConnection);
    // Without a finished signal before it, result keeps its initial Rejected.
    QObject::connect(dialog, &QObject::destroyed, qApp, [resume] { resume(); });
}
