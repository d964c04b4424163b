#pragma once

#include "pdf/pdf_engine.h"

#include <QFuture>
#include <QPromise>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A thread that owns one PDF engine and runs jobs on it one at a time, in the
// order they came. The engine's document is opened, used and closed on this
// thread only; no other thread ever touches it.
//
// stop() drains: the job under way finishes, every job still queued answers
// its "nothing" value without running, and the thread is joined. Jobs
// submitted after stop() answer nothing at once. So every future it hands out
// finishes with exactly one result.
class PdfDocumentWorker : public QThread
{
public:
    PdfDocumentWorker();
    ~PdfDocumentWorker() override;

    template <typename T>
    QFuture<T> submit(std::function<T(PdfEngine &)> job, T nothing = T())
    {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        _enqueue([promise, job = std::move(job), nothing = std::move(nothing)](PdfEngine *engine) {
            T result = nothing;
            if (engine) {
                try {
                    result = job(*engine);
                } catch (...) {
                    result = nothing;
                }
            }
            promise->addResult(std::move(result));
            promise->finish();
        });
        return future;
    }

    void stop();

protected:
    void run() override;

private:
    void _enqueue(std::function<void(PdfEngine *)> job);

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void(PdfEngine *)>> _queue;
    bool _stopping = false;
    PdfEngine _engine; // touched by run() only
};
