#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The library's worker threads: as many as cores, at most 4. Jobs run in the
// order they were queued; Japanese analysis and embeddings share the pool.
// The destructor lets running jobs finish and drops the queued ones.
class WorkerPool
{
public:
    explicit WorkerPool(unsigned threadCount);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    static unsigned defaultThreadCount();

    // False when the pool is shutting down (the job is not queued).
    bool post(std::function<void()> job);

private:
    void _run();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};
