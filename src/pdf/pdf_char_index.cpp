#include "pdf/pdf_char_index.h"

std::optional<int> pdfCharIndexAt(const PdfPageText &pageText, QPointF pagePoint, double tolerance)
{
    const double x = pagePoint.x();
    const double y = pagePoint.y();
    const double limit = tolerance * tolerance;
    std::optional<int> nearest;
    double nearestDistance = limit;
    const auto &rects = pageText.charRects;
    for (int i = 0; i < rects.size(); ++i) {
        const PdfTextRect &rect = rects[i];
        if (!(rect.left < rect.right) || !(rect.top > rect.bottom))
            continue;
        if (x >= rect.left && x <= rect.right && y >= rect.bottom && y <= rect.top)
            return i;
        const double dx = (rect.left + rect.right) / 2 - x;
        const double dy = (rect.top + rect.bottom) / 2 - y;
        const double distance = dx * dx + dy * dy;
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = i;
        }
    }
    return nearest;
}
