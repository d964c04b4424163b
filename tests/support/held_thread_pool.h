#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

// Holds the global thread pool's only thread while it lives, so that work a
// test starts there cannot finish before the test has looked at the state
// shown while it runs. On a loaded machine the main thread can be put aside
// long enough for a quick worker to finish inside the call that started it,
// and an awaited future that is already done resumes at once.
class HeldThreadPool
{
public:
    HeldThreadPool()
        : _pool(QThreadPool::globalInstance())
    {
        _pool->waitForDone();
        _threads = _pool->maxThreadCount();
        _pool->setMaxThreadCount(1);
        // The gate outlives this object: the held task may start after release().
        _pool->start([gate = _gate] { gate->acquire(); });
    }
    ~HeldThreadPool() { release(); }
    HeldThreadPool(const HeldThreadPool &) = delete;
    HeldThreadPool &operator=(const HeldThreadPool &) = delete;

    void release()
    {
        if (_released)
            return;
        _released = true;
        _gate->release();
        _pool->setMaxThreadCount(_threads);
    }

private:
    QThreadPool *_pool;
    std::shared_ptr<QSemaphore> _gate = std::make_shared<QSemaphore>();
    int _threads = 0;
    bool _released = false;
};
