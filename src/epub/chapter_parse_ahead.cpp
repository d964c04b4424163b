/*
 * Parses chapters ahead of need on a thread pool and hands each result over once. start()
 * registers a Job under its path and queues a pool task; take(), takeFuture() and cancel() remove
 * the job from the map and the order list. Job's mutex guards its state, and whoever moves it out
 * of `queued` gets the parse function. The map and the list have no lock, so calls on one object
 * must not overlap.
 */
#include "epub/chapter_parse_ahead.h"

#include "epub/epub_node.h"

#include <QFutureInterface>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

// Held by shared pointer, because a pool task may still count after the ChapterParseAhead is gone.
struct ChapterParseAheadCounters
{
    std::atomic<int> poolParses{0};
};

// The state goes from queued to running to done on the pool, from queued to claimed when take()
// parses itself, and from queued or running to cancelled. Tree and error are written under the
// mutex together with `done`, so whoever sees that state can read them.
struct ChapterParseAhead::Job
{
    enum class State { queued, running, done, claimed, cancelled };

    std::mutex mutex;
    std::condition_variable finished;
    State state = State::queued;
    Parse parse;
    Tree tree;
    std::exception_ptr error;
    QFutureInterface<Tree> result; // finished when the pool's parse ends

    // Hands the pool's parse to whoever holds the future.
    void report(const Tree &made, const std::exception_ptr &failure)
    {
        if (failure)
            result.reportException(failure);
        else
            result.reportResult(made);
        result.reportFinished();
    }
};

ChapterParseAhead::ChapterParseAhead(QThreadPool *pool)
    : _pool(pool ? pool : QThreadPool::globalInstance()), _counters(std::make_shared<ChapterParseAheadCounters>())
{
}

// Does not wait for a running parse. That one finishes later on the pool, so a Parse must own all
// it reads or otherwise keep it alive.
ChapterParseAhead::~ChapterParseAhead()
{
    cancelAll();
}

void ChapterParseAhead::start(const QString &path, Parse parse)
{
    // A path that is already registered keeps its first parse; the new one is ignored.
    if (_parses.contains(path) || !parse)
        return;
    // Makes room by dropping the oldest parse first. cancel() takes the path out of _order, which
    // is what ends this loop.
    while (_order.size() >= kMaxParses)
        cancel(_order.first());
    auto job = std::make_shared<Job>();
    job->parse = std::move(parse);
    job->result.reportStarted();
    _parses.insert(path, job);
    _order.append(path);
    std::shared_ptr<ChapterParseAheadCounters> counters = _counters;
    // The task holds the job and the counters but not `this`, so it can outlive both the map entry
    // and the object.
    _pool->start([job, counters] {
        Parse run;
        {
            std::lock_guard lock(job->mutex);
            if (job->state != Job::State::queued)
                return; // cancelled, or taken and parsed by the taker
            job->state = Job::State::running;
            // The function is moved out and run without the lock, so cancel() does not block for
            // the length of a parse.
            run = std::move(job->parse);
        }
        counters->poolParses.fetch_add(1);
        Tree tree;
        std::exception_ptr error;
        try {
            tree = run();
        } catch (...) {
            error = std::current_exception();
        }
        run = nullptr; // its copies of the source go now, not with the job
        bool kept = false;
        {
            std::lock_guard lock(job->mutex);
            // A cancel() during the parse has changed the state; the tree is then not stored in
            // the job.
            if (job->state == Job::State::running) {
                job->state = Job::State::done;
                job->tree = tree;
                job->error = error;
                kept = true;
            }
        }
        job->finished.notify_all();
        if (kept)
            job->report(tree, error);
        else
            job->result.reportFinished(); // cancelled: nobody holds the future
    });
}

std::optional<ChapterParseAhead::Tree> ChapterParseAhead::take(const QString &path)
{
    const auto it = _parses.find(path);
    if (it == _parses.end())
        return std::nullopt;
    // This copy keeps the job alive once its map entry is erased.
    std::shared_ptr<Job> job = *it;
    _parses.erase(it);
    _order.removeOne(path);

    Parse here;
    {
        std::unique_lock lock(job->mutex);
        // The pool has not begun, so parsing here is quicker than waiting for a free thread. The
        // task later finds the state changed and returns at once.
        if (job->state == Job::State::queued) {
            job->state = Job::State::claimed;
            here = std::move(job->parse);
            job->result.reportFinished(); // the taker has the tree; no future was handed out
        } else {
            // Waiting for `done` alone is enough: the job has left the map, so cancel() can no
            // longer reach it. A parse that is already done passes without waiting, and its error
            // is thrown again on the caller's thread.
            job->finished.wait(lock, [&] { return job->state == Job::State::done; });
            if (job->error)
                std::rethrow_exception(job->error);
            return job->tree;
        }
    }
    return here();
}

std::optional<QFuture<ChapterParseAhead::Tree>> ChapterParseAhead::takeFuture(const QString &path)
{
    const auto it = _parses.find(path);
    if (it == _parses.end())
        return std::nullopt;
    std::shared_ptr<Job> job = *it;
    _parses.erase(it);
    _order.removeOne(path);
    // Out of the map nothing cancels it: the pool runs it and fills the
    // future, whatever state it is in now.
    return job->result.future();
}

void ChapterParseAhead::cancel(const QString &path)
{
    const auto it = _parses.find(path);
    if (it == _parses.end())
        return;
    std::shared_ptr<Job> job = *it;
    _parses.erase(it);
    _order.removeOne(path);
    Parse dropped;
    {
        std::lock_guard lock(job->mutex);
        if (job->state == Job::State::queued) {
            job->state = Job::State::cancelled;
            dropped = std::move(job->parse); // freed below, outside the lock
        } else if (job->state == Job::State::done) {
            // Releases the job's hold on a finished tree that nobody took.
            job->tree.reset();
        }
        // A running parse ends on its own; nobody takes its tree.
        if (job->state == Job::State::running)
            job->state = Job::State::cancelled;
    }
}

void ChapterParseAhead::cancelAll()
{
    // Iterates over a copy, since cancel() removes entries from _order.
    const QStringList paths = _order;
    for (const QString &path : paths)
        cancel(path);
}

int ChapterParseAhead::poolParseCount() const
{
    return _counters->poolParses.load();
}
