/*
 * Forwards the calls of a page source to a PdfDocument it does not own. The guarded pointer turns
 * null when the document is destroyed, and each method tests it before use, answering an empty
 * value then. The tasks use the document only before they wait, so it may disappear while a result
 * is pending.
 */
#include "pdf/pdf_document_page_source.h"

#include "pdf/pdf_document.h"

#include <qcoro/qcorofuture.h>

PdfDocumentPageSource::PdfDocumentPageSource(PdfDocument &document)
    : _document(&document)
{
}

std::optional<PdfPage> PdfDocumentPageSource::page(int pageNumber) const
{
    if (!_document)
        return std::nullopt;
    return _document->page(pageNumber);
}

QCoro::Task<std::optional<PdfPage>> PdfDocumentPageSource::waitUntilLoaded(int pageNumber)
{
    if (!_document)
        co_return std::nullopt;
    // The document's task has no wait of its own, so it finishes within this call.
    co_return co_await _document->waitUntilLoaded(pageNumber);
}

QCoro::Task<std::optional<PdfPageText>> PdfDocumentPageSource::loadText(int pageNumber)
{
    if (!_document)
        co_return std::nullopt;
    QFuture<std::optional<PdfPageText>> future = _document->textFuture(pageNumber);
    co_return co_await future;
}

QString PdfDocumentPageSource::producer() const
{
    return _document ? _document->producer() : QString();
}

QCoro::Task<double> PdfDocumentPageSource::pictureCoverage(int pageNumber)
{
    if (!_document)
        co_return 0.0;
    QFuture<double> future = _document->pictureCoverageFuture(pageNumber);
    co_return co_await future;
}

QCoro::Task<QImage> PdfDocumentPageSource::render(int pageNumber, QSize pixelSize, QColor background, bool annotations)
{
    if (!_document)
        co_return QImage();
    // A local of the coroutine, so the ticket lives until the image has arrived. The future copied
    // from it shares the same result.
    const PdfRenderTicket ticket = _document->render(pageNumber, pixelSize, background, annotations);
    QFuture<QImage> image = ticket.image;
    co_return co_await image;
}
