#pragma once

#include "core/database/tables/book.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

// The geometry of the library grid, a pure function of the width, the
// books and the layout kind, so that painting, hit testing and the scroll
// estimate read one answer and tests need no pixels.
//
// Every section uses one cell rule: cells at most 180 wide, 24 apart in both
// directions, width : height = 0.7. Pinned books form a section of their own
// with two header rows; display positions count the pinned books first.
class BookGridLayout
{
public:
    static constexpr double kMaxCellWidth = 180;
    static constexpr double kGap = 24;
    static constexpr double kAspect = 0.7;
    static constexpr double kSidePadding = 24;
    static constexpr double kHeaderSidePadding = 28;
    static constexpr double kHeaderTextHeight = 20;
    // Content kept ready beyond the visible area (subscriptions, covers).
    static constexpr double kPreparedExtent = 800;

    struct Metrics
    {
        int columns = 1;
        double cellWidth = 0;
        double cellHeight = 0;
        bool operator==(const Metrics &) const = default;
    };

    enum class HeaderKind { pinned, allBooks };
    struct Header
    {
        HeaderKind kind;
        QRectF rect; // the row's text area (without its paddings)
    };

    BookGridLayout() = default;
    // books in the screen's order; narrow: the compact layout (bottom padding 24, else 80).
    // floatingInset: how far up from the view's bottom buttons float over the
    // grid; the bottom padding is at least that, so the last row scrolls
    // clear of them.
    BookGridLayout(double width, const std::vector<Book> &books, bool narrow, double floatingInset = 0);

    // The cell rule for the width left between the side paddings.
    static Metrics metricsFor(double availableWidth);
    // The offset that centres the book at position (pinned books first) in a
    // viewport of width × height; the section headers are not counted.
    static double scrollOffsetFor(double width, double height, int position, int pinnedCount);

    const Metrics &metrics() const { return _metrics; }
    // Display order: the pinned books first, each group in the given order.
    const std::vector<int> &displayOrder() const { return _order; }
    int count() const { return int(_order.size()); }
    int pinnedCount() const { return _pinned; }
    const std::vector<Header> &headers() const { return _headers; }
    QRectF tileRect(int position) const;
    double contentHeight() const { return _height; }
    // The display position under the point, or none (gaps, headers, padding).
    std::optional<int> positionAt(const QPointF &point) const;
    // Display positions whose tiles meet the rectangle, in order.
    std::vector<int> positionsIn(const QRectF &area) const;

private:
    struct Section
    {
        int first = 0; // display position of the section's first tile
        int count = 0;
        double top = 0; // y of the first row
    };

    double _width = 0;
    Metrics _metrics;
    std::vector<int> _order;
    int _pinned = 0;
    std::vector<Header> _headers;
    std::vector<Section> _sections;
    double _height = 0;
};
