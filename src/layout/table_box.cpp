/*
 * Lays out a flat, row-major list of cells as a grid and scrolls it sideways when it is wider than
 * the content area. Layout fixes column widths first, then lays out cells to learn row heights,
 * and only then places them, since centring needs the finished height of the row. Painting, hit
 * testing and the rectangle collectors reuse those positions, shifted by the scroll offset.
 */
#include "layout/table_box.h"

#include <QPainter>

#include <algorithm>

// At least one column is kept because the count serves as a divisor and modulus throughout.
TableBox::TableBox(int columnCount, const QColor &borderColor, const QColor &background)
    : LayoutBox(Kind::table), _columns(std::max(1, columnCount)), _borderColor(borderColor), _background(background)
{
}

int TableBox::rowCount() const
{
    // Integer division counts full rows only, so it relies on the caller filling the last row.
    return int(_children.size()) / _columns;
}

void TableBox::setHorizontalOffset(qreal offset)
{
    _scroll = std::clamp<qreal>(offset, 0, std::max<qreal>(0, _gridWidth - _contentWidth));
}

qreal TableBox::intrinsicContentWidth() const
{
    // Takes the same measure as the first step of layoutContent; the two must change together, or
    // the reported width would differ from the grid's.
    std::vector<qreal> widths(size_t(_columns), kMinCellWidth);
    for (size_t i = 0; i < _children.size(); ++i) {
        const qreal w = std::clamp(_children[i]->maxIntrinsicWidth(), kMinCellWidth, kMaxCellWidth);
        widths[i % size_t(_columns)] = std::max(widths[i % size_t(_columns)], w);
    }
    qreal sum = 0;
    for (qreal w : widths)
        sum += w;
    return sum;
}

qreal TableBox::layoutContent(qreal contentWidth)
{
    const int rows = rowCount();
    _columnWidths.assign(size_t(_columns), kMinCellWidth);
    for (size_t i = 0; i < _children.size(); ++i) {
        const qreal w = std::clamp(_children[i]->maxIntrinsicWidth(), kMinCellWidth, kMaxCellWidth);
        qreal &column = _columnWidths[i % size_t(_columns)];
        column = std::max(column, w);
    }
    _gridWidth = 0;
    for (qreal w : _columnWidths)
        _gridWidth += w;
    // Three columns of 100 in a content width of 360 gain 20 each. A grid that is already wider is
    // left alone and scrolls.
    if (_gridWidth < contentWidth) {
        const qreal extra = (contentWidth - _gridWidth) / _columns;
        for (qreal &w : _columnWidths)
            w += extra;
        _gridWidth = contentWidth;
    }
    _rowHeights.assign(size_t(rows), 0);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < _columns; ++c) {
            LayoutBox *cell = _children[size_t(r * _columns + c)].get();
            // Cells stop at kMaxCellWidth even where the column grew past it: a single column
            // stretched to 800 holds a cell laid out at 350, placed at the column's left edge.
            cell->layout(std::clamp(_columnWidths[size_t(c)], kMinCellWidth, kMaxCellWidth));
            _rowHeights[size_t(r)] = std::max(_rowHeights[size_t(r)], cell->size().height());
        }
    }
    qreal y = 0;
    for (int r = 0; r < rows; ++r) {
        qreal x = 0;
        for (int c = 0; c < _columns; ++c) {
            LayoutBox *cell = _children[size_t(r * _columns + c)].get();
            // A 24 px cell in a 40 px row starts 8 px below the row's top.
            cell->setPosition(QPointF(x, y + (_rowHeights[size_t(r)] - cell->size().height()) / 2));
            x += _columnWidths[size_t(c)];
        }
        y += _rowHeights[size_t(r)];
    }
    // New widths can shorten the scroll range, so the old offset is clamped again.
    setHorizontalOffset(_scroll);
    return y;
}

void TableBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const
{
    const QRectF viewport(contentOrigin, QSizeF(_contentWidth, _contentHeight));
    painter->save();
    // Keeps a scrolled grid from painting outside the content area; intersecting preserves the
    // clip already set by the caller.
    painter->setClipRect(viewport, Qt::IntersectClip);
    const QPointF gridOrigin = contentOrigin - QPointF(_scroll, 0);
    const QRectF grid(gridOrigin, QSizeF(_gridWidth, _contentHeight));
    painter->fillRect(grid, _background);
    for (const auto &cell : _children)
        cell->paint(painter, gridOrigin + cell->position(), clip.intersected(viewport));
    // Borders over every edge and between cells, inside the grid.
    painter->setPen(Qt::NoPen);
    painter->setBrush(_borderColor);
    qreal x = grid.left();
    painter->drawRect(QRectF(x, grid.top(), 1, grid.height()));
    for (qreal w : _columnWidths) {
        x += w;
        // Each line takes the last pixel of its column, so the right border stays inside the grid.
        // The min() absorbs rounding when the summed widths pass the grid's edge slightly.
        painter->drawRect(QRectF(std::min(x, grid.right()) - 1, grid.top(), 1, grid.height()));
    }
    qreal y = grid.top();
    painter->drawRect(QRectF(grid.left(), y, grid.width(), 1));
    for (qreal h : _rowHeights) {
        y += h;
        painter->drawRect(QRectF(grid.left(), y - 1, grid.width(), 1));
    }
    painter->restore();
}

std::optional<LayoutHit> TableBox::hitTestContent(const QPointF &point) const
{
    // Cells scrolled out of the visible width must not answer, though their positions would still
    // match.
    if (point.x() < 0 || point.x() > _contentWidth)
        return std::nullopt;
    const QPointF gridPoint = point + QPointF(_scroll, 0);
    for (const auto &cell : _children) {
        if (auto hit = cell->hitTest(gridPoint - cell->position())) {
            // Undoes the shift into cell coordinates, then adds contentOffset() to report the
            // rectangle in the table's own.
            hit->boxRect.translate(cell->position() - QPointF(_scroll, 0) + contentOffset());
            return hit;
        }
    }
    return std::nullopt;
}

void TableBox::collectContentAtoms(const QPointF &contentOrigin, std::vector<LayoutAtom> &out) const
{
    // One atom spans the full height, which is what keeps page measurement from splitting between
    // rows; an empty table adds none.
    if (_contentHeight > 0)
        out.push_back(LayoutAtom{contentOrigin.y(), contentOrigin.y() + _contentHeight});
}

void TableBox::collectContentRangeRects(const QPointF &contentOrigin, const QString &nodeId, int start, int end,
                                        QList<QRectF> &out) const
{
    const QPointF gridOrigin = contentOrigin - QPointF(_scroll, 0);
    // Cells outside the visible width contribute too, as only painting applies the clip.
    for (const auto &cell : _children)
        cell->collectRangeRects(gridOrigin + cell->position(), nodeId, start, end, out);
}

void TableBox::collectContentLineRects(const QPointF &contentOrigin, QList<QRectF> &out) const
{
    const QPointF gridOrigin = contentOrigin - QPointF(_scroll, 0);
    for (const auto &cell : _children)
        cell->collectLineRects(gridOrigin + cell->position(), out);
}
