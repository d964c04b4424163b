/*
 * Computes where the tiles and headers of the book grid lie, without touching a widget. The
 * constructor puts pinned books first and stacks the sections from top to bottom; the queries then
 * work on positions in that display order, not on indexes into the book list. tileRect() defines
 * the geometry, and positionAt() and positionsIn() narrow the candidates by division before they
 * confirm them against it.
 */
#include "features/book_library/presentation/widgets/book_grid_layout.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds the rows up and counts gaps only between them: 7 books in 3 columns make 3 rows and 2
// gaps. An empty section is 0 high, where the formula would give minus one gap.
double rowsHeight(int count, const BookGridLayout::Metrics &metrics)
{
    if (count <= 0)
        return 0;
    const int rows = (count + metrics.columns - 1) / metrics.columns;
    return rows * metrics.cellHeight + (rows - 1) * BookGridLayout::kGap;
}

} // namespace

BookGridLayout::Metrics BookGridLayout::metricsFor(double availableWidth)
{
    Metrics metrics;
    // Keeps the arithmetic on a positive width when the window is narrower than its padding.
    const double available = std::max(availableWidth, 1.0);
    // n cells of maximum width with their gaps take n * (kMaxCellWidth + kGap) - kGap. Rounding up
    // therefore finds the fewest columns whose cells do not exceed that maximum.
    metrics.columns = std::max(1, int(std::ceil((available + kGap) / (kMaxCellWidth + kGap))));
    metrics.cellWidth = (available - (metrics.columns - 1) * kGap) / metrics.columns;
    metrics.cellHeight = metrics.cellWidth / kAspect;
    return metrics;
}

// Aims to put the tile's row in the middle of the viewport height. The result is not clamped and
// can be negative for the first rows.
double BookGridLayout::scrollOffsetFor(double width, double height, int position, int pinnedCount)
{
    const Metrics metrics = metricsFor(width - 2 * kSidePadding);
    int row = 0;
    if (pinnedCount == 0 || position < pinnedCount)
        row = position / metrics.columns;
    else
        row = (pinnedCount + metrics.columns - 1) / metrics.columns + (position - pinnedCount) / metrics.columns;
    return row * (metrics.cellHeight + kGap) + kGap - (height - metrics.cellHeight) / 2;
}

BookGridLayout::BookGridLayout(double width, const std::vector<Book> &books, bool narrow, double floatingInset)
    : _width(width)
    , _metrics(metricsFor(width - 2 * kSidePadding))
{
    // Two passes keep the given order within the pinned books and within the others.
    _order.reserve(books.size());
    for (int i = 0; i < int(books.size()); ++i) {
        if (books[size_t(i)].isPinned)
            _order.push_back(i);
    }
    _pinned = int(_order.size());
    for (int i = 0; i < int(books.size()); ++i) {
        if (!books[size_t(i)].isPinned)
            _order.push_back(i);
    }
    // The floating inset replaces the usual bottom space only when it is larger.
    const double bottom = std::max(narrow ? 24.0 : 80.0, floatingInset);
    const int others = count() - _pinned;
    if (_pinned == 0) {
        _sections.push_back({0, others, kSidePadding});
        _height = kSidePadding + rowsHeight(others, _metrics) + bottom;
        return;
    }
    double y = 24;
    _headers.push_back({HeaderKind::pinned, QRectF(kHeaderSidePadding, y, width - 2 * kHeaderSidePadding, kHeaderTextHeight)});
    y += kHeaderTextHeight + 8 + 8;
    _sections.push_back({0, _pinned, y});
    y += rowsHeight(_pinned, _metrics) + 32;
    _headers.push_back({HeaderKind::allBooks, QRectF(kHeaderSidePadding, y, width - 2 * kHeaderSidePadding, kHeaderTextHeight)});
    y += kHeaderTextHeight + 12 + 12;
    // Added even when every book is pinned; it then has a count of 0, which the queries pass over.
    _sections.push_back({_pinned, others, y});
    _height = y + rowsHeight(others, _metrics) + bottom;
}

QRectF BookGridLayout::tileRect(int position) const
{
    for (const Section &section : _sections) {
        if (position < section.first || position >= section.first + section.count)
            continue;
        // Rows and columns restart in each section, so the other books begin on a new row even if
        // the last pinned row is not full.
        const int local = position - section.first;
        const int row = local / _metrics.columns;
        const int column = local % _metrics.columns;
        return QRectF(kSidePadding + column * (_metrics.cellWidth + kGap),
                      section.top + row * (_metrics.cellHeight + kGap), _metrics.cellWidth, _metrics.cellHeight);
    }
    return {};
}

// Finds the cell by dividing by the tile pitch, then lets tileRect() reject points in the gaps. A
// point below the pinned tiles gives a local index past that section's count, and the search moves
// on to the next section.
std::optional<int> BookGridLayout::positionAt(const QPointF &point) const
{
    for (const Section &section : _sections) {
        if (section.count == 0 || point.y() < section.top)
            continue;
        const double pitchY = _metrics.cellHeight + kGap;
        const double pitchX = _metrics.cellWidth + kGap;
        const int row = int((point.y() - section.top) / pitchY);
        const double x = point.x() - kSidePadding;
        if (x < 0)
            return std::nullopt;
        const int column = int(x / pitchX);
        if (column >= _metrics.columns)
            continue;
        const int local = row * _metrics.columns + column;
        if (local >= section.count)
            continue;
        if (tileRect(section.first + local).contains(point))
            return section.first + local;
    }
    return std::nullopt;
}

// Visits only the rows that the area can touch and returns the positions in ascending order.
std::vector<int> BookGridLayout::positionsIn(const QRectF &area) const
{
    std::vector<int> positions;
    const double pitchY = _metrics.cellHeight + kGap;
    for (const Section &section : _sections) {
        if (section.count == 0)
            continue;
        const int rows = (section.count + _metrics.columns - 1) / _metrics.columns;
        const int firstRow = std::max(0, int(std::floor((area.top() - section.top) / pitchY)));
        // floor() matters for an area that ends just above the section: -0.2 becomes -1 and the
        // loop does not run, while a plain cast would give row 0.
        const int lastRow = std::min(rows - 1, int(std::floor((area.bottom() - section.top) / pitchY)));
        for (int row = firstRow; row <= lastRow; ++row) {
            for (int column = 0; column < _metrics.columns; ++column) {
                const int local = row * _metrics.columns + column;
                if (local >= section.count)
                    break;
                if (tileRect(section.first + local).intersects(area))
                    positions.push_back(section.first + local);
            }
        }
    }
    return positions;
}
