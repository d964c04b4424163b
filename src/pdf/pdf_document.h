#pragma once

#include "pdf/pdf_outline.h"
#include "pdf/pdf_page.h"
#include "pdf/pdf_page_text.h"
#include "pdf/pdf_render_pool.h"

#include <QColor>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class PdfDocumentWorker;

// An open PDF document as the reader uses it. Made by PdfDocumentRef once the
// file is open and unlocked and its pages are enumerated, so every page is
// loaded when the document exists. Text, outline and links come from the
// document's worker thread, renders from its render threads; this object
// itself lives on the UI thread and never calls the engine.
//
// close() (and the destructor) drains: every pending load and render answers
// nothing, then the threads are joined.
class PdfDocument : public QObject
{
    Q_OBJECT

public:
    PdfDocument(QString filePath, QByteArray password, QString title, QString producer, QList<PdfPage> pages,
                std::unique_ptr<PdfDocumentWorker> worker, int renderThreads = PdfRenderPool::kMaxThreads,
                QObject *parent = nullptr);
    ~PdfDocument() override;

    QString filePath() const { return _filePath; }
    QString title() const { return _title; }
    // PdfEngine::producer of the document.
    QString producer() const { return _producer; }
    int pageCount() const { return int(_pages.size()); }
    const QList<PdfPage> &pages() const { return _pages; }
    // The page with this 1-based number, or nothing.
    std::optional<PdfPage> page(int pageNumber) const;

    // Hands the pages to the callback one per event-loop turn, in order, while
    // it answers true.
    void loadPagesProgressively(std::function<bool(const PdfPage &)> callback);
    // The page once it is loaded (all are, with the document); nothing for a
    // page that does not exist or a closed document.
    QCoro::Task<std::optional<PdfPage>> waitUntilLoaded(int pageNumber);

    // Nothing for a page that does not exist or a closed document; an
    // unreadable page has an empty text.
    QFuture<std::optional<PdfPageText>> textFuture(int pageNumber);
    QCoro::Task<std::optional<PdfPageText>> loadText(int pageNumber);
    // The share of the page that raster pictures cover (0 to 1); 0 for a
    // page that does not exist, an unreadable page or a closed document.
    QFuture<double> pictureCoverageFuture(int pageNumber);
    QFuture<QList<PdfOutlineNode>> outlineFuture();
    QCoro::Task<QList<PdfOutlineNode>> loadOutline();
    QFuture<QList<PdfLink>> linksFuture(int pageNumber);
    QCoro::Task<QList<PdfLink>> loadLinks(int pageNumber);

    // Renders at exactly pixelSize (Format_ARGB32_Premultiplied) on the
    // background colour; a null image answers nothing (missing page, a size
    // above 16,384 px a side or 64 megapixels, a dropped render, a closed
    // document).
    PdfRenderTicket render(int pageNumber, QSize pixelSize, const QColor &background = Qt::white,
                           bool annotations = true);
    // Pages on screen (1-based): their renders go first; queued renders of
    // pages that scrolled away are dropped.
    void setVisiblePages(const QSet<int> &pageNumbers);

    bool isClosed() const { return _closed; }
    void close();

private:
    const QString _filePath;
    const QString _title;
    const QString _producer;
    QList<PdfPage> _pages;
    std::unique_ptr<PdfDocumentWorker> _worker;
    std::unique_ptr<PdfRenderPool> _renderPool;
    bool _closed = false;
};
