/*
 * Answers questions about an open PDF by passing them to a worker thread or a render pool, after
 * settling on the spot those that need neither. Calls for a closed document or a missing page get
 * a finished future with an empty value, so callers wait in the same way for either kind. Page
 * numbers count from 1 here and from 0 in the engine and the pool, and the conversion happens at
 * each hand-over. The task versions of the loads just await the matching future.
 */
#include "pdf/pdf_document.h"

#include "pdf/pdf_document_worker.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorofuture.h>

namespace {

// The future shares its state with the promise, so it stays valid and finished after the promise
// is destroyed on return. start() has to come before the result is added.
template <typename T>
QFuture<T> answered(T value)
{
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return future;
}

} // namespace

PdfDocument::PdfDocument(QString filePath, QByteArray password, QString title, QString producer, QList<PdfPage> pages,
                         std::unique_ptr<PdfDocumentWorker> worker, int renderThreads, QObject *parent)
    : QObject(parent)
    , _filePath(std::move(filePath))
    , _title(std::move(title))
    , _producer(std::move(producer))
    , _pages(std::move(pages))
    , _worker(std::move(worker))
    , _renderPool(std::make_unique<PdfRenderPool>(_filePath, std::move(password), renderThreads))
{
    // The pages arrive without this mark; a document exists only once they have all been
    // enumerated.
    for (PdfPage &page : _pages)
        page.loaded = true;
}

PdfDocument::~PdfDocument()
{
    close();
}

// May be called more than once: the destructor calls it again after an explicit close.
void PdfDocument::close()
{
    if (_closed)
        return;
    // Set before the threads stop, so that a call made while they drain is answered at once
    // instead of being queued on a stopping thread.
    _closed = true;
    _renderPool->stop();
    _worker->stop();
}

// Page 1 is _pages[0]; 0 and pageCount() + 1 give nothing. It does not look at _closed, so callers
// that care test that themselves.
std::optional<PdfPage> PdfDocument::page(int pageNumber) const
{
    if (pageNumber < 1 || pageNumber > _pages.size())
        return std::nullopt;
    return _pages[pageNumber - 1];
}

void PdfDocument::loadPagesProgressively(std::function<bool(const PdfPage &)> callback)
{
    if (!callback)
        return;
    // One page per turn keeps the UI responsive on long documents.
    auto step = std::make_shared<std::function<void(int)>>();
    // The document may be destroyed or closed between two turns; each step tests for both before
    // it touches the pages.
    QPointer<PdfDocument> self(this);
    *step = [self, callback = std::move(callback), weakStep = std::weak_ptr(step)](int index) {
        if (!self || self->_closed || index >= self->_pages.size())
            return;
        if (!callback(self->_pages[index]))
            return;
        // The function holds itself only weakly, since a strong reference would be a cycle that is
        // never freed. The pending timer carries the strong one, so the function goes away when no
        // further step is scheduled.
        if (auto next = weakStep.lock())
            QTimer::singleShot(0, self, [next, index] { (*next)(index + 1); });
    };
    QTimer::singleShot(0, this, [step] { (*step)(0); });
}

QCoro::Task<std::optional<PdfPage>> PdfDocument::waitUntilLoaded(int pageNumber)
{
    // Pages are loaded while the document opens, so a page that exists is
    // ready at once.
    if (_closed)
        co_return std::nullopt;
    co_return page(pageNumber);
}

QFuture<std::optional<PdfPageText>> PdfDocument::textFuture(int pageNumber)
{
    const std::optional<PdfPage> target = page(pageNumber);
    if (_closed || !target)
        return answered<std::optional<PdfPageText>>(std::nullopt);
    // An unreadable page exists, so it answers an empty text with its number rather than nothing,
    // and the engine is not asked.
    if (!target->readable) {
        PdfPageText empty;
        empty.pageNumber = pageNumber;
        return answered<std::optional<PdfPageText>>(empty);
    }
    return _worker->submit<std::optional<PdfPageText>>(
        [pageNumber](PdfEngine &engine) { return engine.loadPageText(pageNumber - 1); }, std::nullopt);
}

QCoro::Task<std::optional<PdfPageText>> PdfDocument::loadText(int pageNumber)
{
    QFuture<std::optional<PdfPageText>> future = textFuture(pageNumber);
    // Nothing of this object is used after the wait, so the document may be gone by the time the
    // task resumes.
    co_return co_await future;
}

QFuture<double> PdfDocument::pictureCoverageFuture(int pageNumber)
{
    const std::optional<PdfPage> target = page(pageNumber);
    if (_closed || !target || !target->readable)
        return answered(0.0);
    return _worker->submit<double>([pageNumber](PdfEngine &engine) { return engine.pictureCoverage(pageNumber - 1); },
                                   0.0);
}

QFuture<QList<PdfOutlineNode>> PdfDocument::outlineFuture()
{
    if (_closed)
        return answered(QList<PdfOutlineNode>());
    return _worker->submit<QList<PdfOutlineNode>>([](PdfEngine &engine) { return engine.outline(); });
}

QCoro::Task<QList<PdfOutlineNode>> PdfDocument::loadOutline()
{
    QFuture<QList<PdfOutlineNode>> future = outlineFuture();
    co_return co_await future;
}

// An empty list can mean a page without links, an unreadable or missing page, or a closed
// document.
QFuture<QList<PdfLink>> PdfDocument::linksFuture(int pageNumber)
{
    const std::optional<PdfPage> target = page(pageNumber);
    if (_closed || !target || !target->readable)
        return answered(QList<PdfLink>());
    return _worker->submit<QList<PdfLink>>([pageNumber](PdfEngine &engine) { return engine.links(pageNumber - 1); });
}

QCoro::Task<QList<PdfLink>> PdfDocument::loadLinks(int pageNumber)
{
    QFuture<QList<PdfLink>> future = linksFuture(pageNumber);
    co_return co_await future;
}

PdfRenderTicket PdfDocument::render(int pageNumber, QSize pixelSize, const QColor &background, bool annotations)
{
    // The ticket for a refused render is complete: a null image that is ready and a flag that is
    // already set.
    if (_closed || !page(pageNumber))
        return {answered(QImage()), std::make_shared<std::atomic_bool>(true)};
    return _renderPool->render(pageNumber - 1, pixelSize, background, annotations);
}

void PdfDocument::setVisiblePages(const QSet<int> &pageNumbers)
{
    if (_closed)
        return;
    // Pages 3 and 4 become indexes 2 and 3, the numbering that render() uses towards the pool.
    QSet<int> indexes;
    for (int number : pageNumbers)
        indexes.insert(number - 1);
    _renderPool->setVisiblePages(indexes);
}
