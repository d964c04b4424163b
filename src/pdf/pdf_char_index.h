#pragma once

#include "pdf/pdf_page_text.h"

#include <QPointF>

#include <optional>

// The character of a page text under a point in page points (y up): the
// first box that holds the point (edges included) at once; otherwise the box
// whose centre is nearest, counting only centres closer than the tolerance
// (the earlier of equals). Boxes without width or height are never hit: line
// breaks and some spaces have such boxes at the edge of their neighbour.
std::optional<int> pdfCharIndexAt(const PdfPageText &pageText, QPointF pagePoint, double tolerance);
