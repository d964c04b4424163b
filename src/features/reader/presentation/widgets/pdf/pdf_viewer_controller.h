#pragma once

#include "features/reader/data/services/pdf/pdf_outline.h"
#include "features/reader/data/services/pdf/pdf_page_text.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

class PdfViewer;

// What the reader screen drives the page view with. Page numbers outside
// 1..page count (a stale contents entry, a synced highlight) are ignored by
// every call.
class PdfViewerController : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPageAnimationMs = 250;

    explicit PdfViewerController(PdfViewer &viewer);

    bool isReady() const;
    // 0 while there is no document.
    int currentPageNumber() const;
    int pageCount() const;
    std::optional<QTransform> calcMatrixForFitWidth(int pageNumber) const;
    std::optional<QTransform> calcMatrixForFitPage(int pageNumber) const;
    // durationMs 0 moves at once.
    void goToMatrix(const QTransform &matrix, int durationMs = 0);
    void goToPage(int pageNumber, bool animated = true);
    void goToDest(const PdfDestination &destination);
    // Repaints, dropping the page layers (decorations changed).
    void invalidate();
    // Pages in document coordinates, index 0 for page 1.
    QList<QRectF> pageRects() const;
    QTransform matrix() const;

    QPointF globalToLocal(const QPoint &global) const;
    QPointF localToGlobal(const QPointF &local) const;
    QPointF localToDocument(const QPointF &local) const;
    QPointF documentToLocal(const QPointF &document) const;
    // A document point as a point on the page in points (y up), and back.
    std::optional<QPointF> documentToPagePoint(int pageNumber, const QPointF &document) const;
    std::optional<QPointF> pagePointToDocument(int pageNumber, const QPointF &pagePoint) const;

    // A rectangle in page points (y up) as a rectangle within a page drawn
    // at viewSize (y down, origin at the page's top left).
    static QRectF calcRectForRectInsidePage(const PdfTextRect &rect, const QSizeF &pageSize, const QSizeF &viewSize);

signals:
    // The matrix, the layout or the document changed.
    void changed();

private:
    bool _validPage(int pageNumber) const;
    PdfViewer &_viewer;
};
