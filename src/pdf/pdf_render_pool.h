#pragma once

#include <QByteArray>
#include <QColor>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class PdfRenderJob;

// A render under way: its image (null when it answered nothing) and a way to
// drop it while it has not started.
struct PdfRenderTicket
{
    QFuture<QImage> image;
    std::shared_ptr<std::atomic_bool> cancelled;
    void cancel() const
    {
        if (cancelled)
            cancelled->store(true);
    }
};

// Up to four render threads, each with its own copy of the document opened
// from the same file and password (a poppler document is never shared).
// Renders of visible pages go first, the rest in request order; a render that
// was cancelled, or whose page left the visible pages, is dropped before it
// starts and answers a null image. stop() drains like PdfDocumentWorker.
class PdfRenderPool
{
public:
    static constexpr int kMaxThreads = 4;

    // password: the bytes that unlocked the document (kept in memory only).
    PdfRenderPool(QString filePath, QByteArray password, int threadCount = kMaxThreads);
    ~PdfRenderPool();
    PdfRenderPool(const PdfRenderPool &) = delete;
    PdfRenderPool &operator=(const PdfRenderPool &) = delete;

    int threadCount() const { return int(_threads.size()); }

    // pageIndex counts from 0. An unreadable page renders as the background.
    PdfRenderTicket render(int pageIndex, QSize pixelSize, const QColor &background, bool annotations);
    // The pages now on screen (0-based). Queued renders of pages that were
    // visible and are no longer are dropped.
    void setVisiblePages(const QSet<int> &pageIndexes);
    void stop();

private:
    void _run();
    std::shared_ptr<PdfRenderJob> _next(); // under the lock

    const QString _filePath;
    QByteArray _password;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::shared_ptr<PdfRenderJob>> _queue;
    QSet<int> _visible;
    bool _stopping = false;
    std::vector<std::unique_ptr<QThread>> _threads;
};
