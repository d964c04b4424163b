/*
 * Runs queued jobs one at a time on a single thread, handing each the engine, or null once
 * stopping has begun; _enqueue(), stop() and run() share _queue and _stopping under _mutex.
 */
#include "pdf/pdf_document_worker.h"

PdfDocumentWorker::PdfDocumentWorker()
{
    setObjectName(QStringLiteral("PdfDocumentWorker"));
    start();
}

PdfDocumentWorker::~PdfDocumentWorker()
{
    stop();
}

void PdfDocumentWorker::_enqueue(std::function<void(PdfEngine *)> job)
{
    {
        std::lock_guard lock(_mutex);
        if (!_stopping) {
            _queue.push_back(std::move(job));
            _wake.notify_one();
            return;
        }
    }
    // Runs on the caller's thread and outside the lock, so a job that submits another one here
    // does not deadlock on _mutex.
    job(nullptr);
}

void PdfDocumentWorker::stop()
{
    {
        std::lock_guard lock(_mutex);
        if (_stopping && !isRunning())
            return;
        _stopping = true;
        _wake.notify_one();
    }
    wait();
}

void PdfDocumentWorker::run()
{
    for (;;) {
        std::function<void(PdfEngine *)> job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            // Stopping wins over a non-empty queue; jobs still waiting get null below.
            if (_stopping)
                break;
            job = std::move(_queue.front());
            _queue.pop_front();
        }
        job(&_engine);
    }
    std::deque<std::function<void(PdfEngine *)>> left;
    {
        std::lock_guard lock(_mutex);
        left.swap(_queue);
    }
    for (std::function<void(PdfEngine *)> &job : left)
        job(nullptr);
    _engine.close();
}
