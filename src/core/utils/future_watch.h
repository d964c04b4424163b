#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <optional>
#include <utility>

// Calls `onResult(result)` on `context`'s thread once `future` has finished
// with a result; never once `context` is gone, and not when the future was
// cancelled or failed (as QFuture::then with a value argument).
//
// Not QFuture::then(context, …): Qt 6.4 posts that continuation from the
// thread that finishes the future, which races with the context's
// destruction on its own thread (an event posted to an object being
// destroyed). A child QFutureWatcher stops its callouts, under the future's
// own lock, when the context deletes it.
template<typename T, typename Function>
void watchFuture(QObject *context, QFuture<T> future, Function onResult)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, onResult = std::move(onResult)]() mutable {
                         watcher->deleteLater();
                         QFuture<T> finished = watcher->future();
                         if (finished.isCanceled() || finished.resultCount() == 0)
                             return;
                         std::optional<T> result;
                         try {
                             result.emplace(finished.result());
                         } catch (...) {
                             return; // the failure belongs to whoever reads the future
                         }
                         onResult(*result);
                     });
    watcher->setFuture(std::move(future));
}
