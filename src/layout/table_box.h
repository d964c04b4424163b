#pragma once

#include "layout/layout_box.h"

#include <QColor>

// A table: rows x columns of cell boxes (children, row-major, every row
// filled to the column count). Columns take their cells' intrinsic widths
// (each cell between kMinCellWidth and kMaxCellWidth); a table narrower than
// the column grows every column by the same amount, a wider one keeps its
// width and scrolls horizontally inside its clip (horizontalOffset). Rows
// are as tall as their tallest cell; cells are centred vertically. A 1 px
// border is drawn over every edge and between cells. Page measurement takes
// a table whole.
class TableBox : public LayoutBox
{
public:
    static constexpr qreal kMinCellWidth = 50;
    static constexpr qreal kMaxCellWidth = 350;

    TableBox(int columnCount, const QColor &borderColor, const QColor &background);

    int columnCount() const { return _columns; }
    int rowCount() const;
    // The grid's own width (may exceed the content width).
    qreal gridWidth() const { return _gridWidth; }
    const std::vector<qreal> &columnWidths() const { return _columnWidths; }
    qreal horizontalOffset() const { return _scroll; }
    // Scrolls a wide table; clamped to [0, gridWidth - content width].
    void setHorizontalOffset(qreal offset);

protected:
    qreal layoutContent(qreal contentWidth) override;
    qreal intrinsicContentWidth() const override;
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;
    std::optional<LayoutHit> hitTestContent(const QPointF &point) const override;
    void collectContentAtoms(const QPointF &contentOrigin, std::vector<LayoutAtom> &out) const override;
    void collectContentRangeRects(const QPointF &contentOrigin, const QString &nodeId, int start, int end,
                                  QList<QRectF> &out) const override;
    void collectContentLineRects(const QPointF &contentOrigin, QList<QRectF> &out) const override;

private:
    int _columns;
    QColor _borderColor;
    QColor _background;
    std::vector<qreal> _columnWidths;
    std::vector<qreal> _rowHeights;
    qreal _gridWidth = 0;
    qreal _scroll = 0;
};
