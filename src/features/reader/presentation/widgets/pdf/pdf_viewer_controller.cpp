/*
 * Maps a rectangle from page points (y up) to view units (y down): on a page 200 points high drawn
 * 100 high, a top of 180 becomes y = (200 - 180) * 0.5 = 10.
 */
#include "features/reader/presentation/widgets/pdf/pdf_viewer_controller.h"

QRectF PdfViewerController::calcRectForRectInsidePage(const PdfTextRect &rect, const QSizeF &pageSize,
                                                      const QSizeF &viewSize)
{
    // An empty page size would divide by zero, so it gives a null rectangle.
    if (pageSize.width() <= 0 || pageSize.height() <= 0)
        return {};
    const double sx = viewSize.width() / pageSize.width();
    const double sy = viewSize.height() / pageSize.height();
    return QRectF(QPointF(rect.left * sx, (pageSize.height() - rect.top) * sy),
                  QPointF(rect.right * sx, (pageSize.height() - rect.bottom) * sy));
}
