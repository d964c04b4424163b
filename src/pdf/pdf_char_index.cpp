#include "pdf/pdf_char_index.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

namespace {

// How far beside its line (as a share of the line's breadth) a point still
// counts as level with it: the box's top is about where capitals end, and a
// user aims at the letters.
constexpr double kPdfCharIndexLineSlack = 0.25;

// The gaps between a point and a box along a line of the given direction and
// across it, or nothing when the point lies too far across.
std::optional<std::pair<double, double>> pdfCharIndexGaps(const PdfTextRect &rect, QPointF point, bool vertical)
{
    const double x = point.x();
    const double y = point.y();
    const double acrossX = std::max({rect.left - x, x - rect.right, 0.0});
    const double acrossY = std::max({rect.bottom - y, y - rect.top, 0.0});
    if (vertical) {
        if (acrossX > kPdfCharIndexLineSlack * (rect.right - rect.left))
            return std::nullopt;
        return std::make_pair(acrossY, acrossX);
    }
    if (acrossY > kPdfCharIndexLineSlack * (rect.top - rect.bottom))
        return std::nullopt;
    return std::make_pair(acrossX, acrossY);
}

} // namespace

std::optional<int> pdfLineCharIndexBeside(const PdfPageText &pageText, QPointF pagePoint, double reach)
{
    std::optional<int> nearest;
    double nearestDistance = 0;
    const auto consider = [&](int index, const PdfTextRect &rect, bool vertical) {
        if (!(rect.left < rect.right) || !(rect.top > rect.bottom))
            return;
        const std::optional<std::pair<double, double>> gaps = pdfCharIndexGaps(rect, pagePoint, vertical);
        if (!gaps || gaps->first > reach)
            return;
        const double distance = std::hypot(gaps->first, gaps->second);
        if (!nearest || distance < nearestDistance) {
            nearestDistance = distance;
            nearest = index;
        }
    };
    if (pageText.fragments.isEmpty()) {
        for (int i = 0; i < pageText.charRects.size(); ++i)
            consider(i, pageText.charRects[i], false);
        return nearest;
    }
    for (const PdfTextFragment &fragment : pageText.fragments) {
        const bool vertical = fragment.direction == QStringLiteral("vrtl");
        const int end = std::min(fragment.start + fragment.length, int(pageText.charRects.size()));
        for (int i = std::max(fragment.start, 0); i < end; ++i)
            consider(i, pageText.charRects[i], vertical);
    }
    return nearest;
}
