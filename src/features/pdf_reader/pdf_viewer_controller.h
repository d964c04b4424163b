#pragma once

#include "pdf/pdf_outline.h"
#include "pdf/pdf_page.h"
#include "pdf/pdf_page_text.h"
#include "pdf/pdf_text_selection.h"

#include <QFuture>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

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
    // Fit width on the destination's page with the destination's top (when
    // it names one) at the top of the view; else the page's top.
    std::optional<QTransform> calcMatrixForFitWidth(const PdfDestination &destination) const;
    // The top a destination names, in page points (y up), if any.
    static std::optional<double> destinationTop(const PdfDestination &destination);
    std::optional<QTransform> calcMatrixForFitPage(int pageNumber) const;
    // durationMs 0 moves at once.
    void goToMatrix(const QTransform &matrix, int durationMs = 0);
    void goToPage(int pageNumber, bool animated = true);
    void goToDest(const PdfDestination &destination);
    // The matrix that puts a document point in the middle of the view at the
    // current zoom (clamped to the content).
    QTransform calcMatrixCentringPoint(const QPointF &documentPoint) const;
    // A rectangle of page text (page points, y up) in document coordinates;
    // nothing for a page outside the document.
    std::optional<QRectF> documentRectForTextRect(int pageNumber, const PdfTextRect &rect) const;
    // Repaints, dropping the page layers (decorations changed).
    void invalidate();
    // Whether any of the page lies in the view.
    bool isPageVisible(int pageNumber) const;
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
    // The bounding box of the boxes [start, end) that are not bare points
    // (a line break's box has no width but still marks its line); nothing
    // when none is left.
    static std::optional<PdfTextRect> boundingRectOf(const QList<PdfTextRect> &charRects, int start, int end);

    QList<PdfPage> pages() const;

    // --- text selection ----------------------------------------------------
    // Where the selection takes the texts of the pages between its ends and a
    // handle drag the text of another page: the document's text layer unless
    // set. The reader gives its text cache, so offsets agree with highlights.
    void setPageTextSource(std::function<QFuture<std::optional<PdfPageText>>(int pageNumber)> source);
    // From start to the inclusive end, in either order (kept in document
    // order); indices are clamped to their texts. Points on pages outside the
    // document are ignored. Finishes right after the change was announced.
    QCoro::Task<> setTextSelectionPointRange(PdfTextSelectionPoint start, PdfTextSelectionPoint end);
    // Finishes right after the change was announced.
    QCoro::Task<> clearTextSelection();
    bool hasTextSelection() const;
    std::optional<PdfTextSelectionPoint> textSelectionStart() const;
    // Inclusive.
    std::optional<PdfTextSelectionPoint> textSelectionEnd() const;
    // One range per page from the first to the last, empty ones left out.
    QList<PdfPageTextRange> selectedTextRanges() const;
    // The ranges' texts joined with "\n".
    QString selectedText() const;
    bool isDraggingSelectionHandle() const;
    // A change is waiting for its announcement (or for page texts).
    bool hasPendingTextSelectionChange() const;

signals:
    // The matrix, the layout or the document changed.
    void changed();
    // Always in an event-loop turn after the change; once more when a
    // handle drag ends.
    void textSelectionChanged();

private:
    bool _validPage(int pageNumber) const;
    PdfViewer &_viewer;
};
