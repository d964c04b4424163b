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

// The character of a line beside a point, for a drag that starts in the
// margin just before a line (or just after its end): of the characters whose
// line the point is level with (within a quarter of the line's breadth: its
// height for a horizontal line, its width for a vertical one) and whose box
// lies at most reach away along the line, the one whose box is nearest (the
// earlier of equals). Boxes without width or height are never hit. Without
// fragments every box counts as part of a horizontal line.
std::optional<int> pdfLineCharIndexBeside(const PdfPageText &pageText, QPointF pagePoint, double reach);
