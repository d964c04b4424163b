/*
 * Runs page renders on a fixed set of threads that share one queue under one mutex. render()
 * queues a job and returns a ticket holding its future. Each thread loops in _run(): it waits for
 * work, lets _next() choose a job, and draws it outside the lock with its own engine. Jobs that
 * setVisiblePages() or stop() take off the queue are answered with a null image, so their futures
 * still finish.
 */
#include "pdf/pdf_render_pool.h"

#include "pdf/pdf_engine.h"

#include <QPromise>

#include <algorithm>

class PdfRenderJob
{
public:
    int pageIndex = 0;
    QSize pixelSize;
    QColor background;
    bool annotations = true;
    std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false);
    QPromise<QImage> promise;

    void answer(QImage image)
    {
        promise.addResult(std::move(image));
        promise.finish();
    }
};

PdfRenderPool::PdfRenderPool(QString filePath, QByteArray password, int threadCount)
    : _filePath(std::move(filePath))
    , _password(std::move(password))
{
    // A request for 0 threads gives 1, and a request for 9 gives 4.
    const int count = std::clamp(threadCount, 1, kMaxThreads);
    for (int i = 0; i < count; ++i) {
        // The thread may enter _run() before this loop ends. That works because _run() uses the
        // mutex, queue and flags, which exist before the constructor body, and never _threads,
        // which is still growing here.
        std::unique_ptr<QThread> thread(QThread::create([this] { _run(); }));
        thread->setObjectName(QStringLiteral("PdfRender%1").arg(i));
        thread->start();
        _threads.push_back(std::move(thread));
    }
}

PdfRenderPool::~PdfRenderPool()
{
    stop();
}

PdfRenderTicket PdfRenderPool::render(int pageIndex, QSize pixelSize, const QColor &background, bool annotations)
{
    auto job = std::make_shared<PdfRenderJob>();
    job->pageIndex = pageIndex;
    job->pixelSize = pixelSize;
    job->background = background;
    job->annotations = annotations;
    job->promise.start();
    PdfRenderTicket ticket{job->promise.future(), job->cancelled};
    {
        std::lock_guard lock(_mutex);
        if (!_stopping) {
            _queue.push_back(job);
            _wake.notify_one();
            return ticket;
        }
    }
    // Reached only once stopping: no thread would take the job, so it is answered here, after the
    // lock is released.
    job->answer({});
    return ticket;
}

void PdfRenderPool::setVisiblePages(const QSet<int> &pageIndexes)
{
    std::deque<std::shared_ptr<PdfRenderJob>> dropped;
    {
        std::lock_guard lock(_mutex);
        for (auto it = _queue.begin(); it != _queue.end();) {
            // With pages {1, 2} visible and renders queued for 1, 5 and 2, a new set {2, 3} drops
            // page 1 alone. Page 5 stays because it was not visible before.
            if (_visible.contains((*it)->pageIndex) && !pageIndexes.contains((*it)->pageIndex)) {
                // Marked as cancelled: the caller may ask again once the page
                // is back, where a page that cannot be drawn is not asked for.
                (*it)->cancelled->store(true);
                dropped.push_back(*it);
                it = _queue.erase(it);
            } else {
                ++it;
            }
        }
        _visible = pageIndexes;
    }
    // Answered after the lock is released: finishing a future can run a continuation on this
    // thread, and one that called render() would block on _mutex.
    for (const std::shared_ptr<PdfRenderJob> &job : dropped)
        job->answer({});
}

void PdfRenderPool::stop()
{
    std::deque<std::shared_ptr<PdfRenderJob>> left;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        left.swap(_queue);
        _wake.notify_all();
    }
    for (const std::shared_ptr<PdfRenderJob> &job : left)
        job->answer({});
    // A render already running is completed, not interrupted, so this can block for as long as
    // that takes.
    for (const std::unique_ptr<QThread> &thread : _threads)
        thread->wait();
    // Comes after the waits because a thread still in _run() may read _password to open its
    // engine.
    _password.fill('\0');
}

// Needs a queue that is not empty, or the erase would be given end(). With pages 7, 3, 4 queued
// and {3, 4} visible, the order is 3, 4, 7.
std::shared_ptr<PdfRenderJob> PdfRenderPool::_next()
{
    auto it = std::find_if(_queue.begin(), _queue.end(),
                           [this](const std::shared_ptr<PdfRenderJob> &job) { return _visible.contains(job->pageIndex); });
    if (it == _queue.end())
        it = _queue.begin();
    std::shared_ptr<PdfRenderJob> job = *it;
    _queue.erase(it);
    return job;
}

void PdfRenderPool::_run()
{
    PdfEngine engine; // this thread's own copy of the document
    bool opened = false;
    for (;;) {
        std::shared_ptr<PdfRenderJob> job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            if (_stopping)
                break;
            job = _next();
        }
        // The last look at the flag: cancelling after this point does not stop the render.
        if (job->cancelled->load()) {
            job->answer({});
            continue;
        }
        // Opening waits for the first job. After a failure, or when the document stays locked,
        // this job gets a null image and the next one tries to open again.
        if (!opened) {
            opened = engine.open(_filePath, _password);
            if (opened && engine.isLocked()) {
                engine.close();
                opened = false;
            }
        }
        QImage image;
        if (opened) {
            image = engine.render(job->pageIndex, job->pixelSize, job->background, job->annotations);
            // A page the engine cannot load shows as an empty sheet.
            if (image.isNull() && engine.pageSizePoints(job->pageIndex).isEmpty()
                && PdfEngine::fitsRenderLimits(job->pixelSize)) {
                // A failed render of a page that does have a size, or of a pixel size outside the
                // limits, stays null.
                image = QImage(job->pixelSize, QImage::Format_ARGB32_Premultiplied);
                image.fill(job->background);
            }
        }
        job->answer(std::move(image));
    }
    engine.close();
}
