/*
 * Runs queued jobs on a fixed set of threads that share one deque, with _mutex guarding both the
 * deque and the stop flag.
 */
#include "worker_pool.h"

#include <algorithm>

WorkerPool::WorkerPool(unsigned threadCount)
{
    threadCount = std::max(1u, threadCount);
    _threads.reserve(threadCount);
    for (unsigned i = 0; i < threadCount; ++i)
        _threads.emplace_back([this] { _run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        // Cleared under the same lock that sets the flag, so no worker can take another job.
        _jobs.clear();
    }
    _wake.notify_all();
    for (std::thread &thread : _threads)
        thread.join();
}

unsigned WorkerPool::defaultThreadCount()
{
    // hardware_concurrency may return 0 when unknown, which becomes 1; 16 becomes 4.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

bool WorkerPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(_mutex);
        if (_stopping)
            return false;
        _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
    return true;
}

void WorkerPool::_run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            if (_stopping)
                return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        // Runs unlocked, so other workers can take jobs meanwhile.
        job();
    }
}
