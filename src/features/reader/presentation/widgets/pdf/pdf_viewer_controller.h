#pragma once

#include "features/reader/data/services/pdf/pdf_page_text.h"

#include <QRectF>
#include <QSizeF>

class PdfViewerController
{
public:
    // A rectangle in page points (y up) as a rectangle within a page drawn
    // at viewSize (y down, origin at the page's top left).
    static QRectF calcRectForRectInsidePage(const PdfTextRect &rect, const QSizeF &pageSize, const QSizeF &viewSize);
};
