#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

// Where the selection magnifier sits inside the page box: beside the finger
// in vertical text, above it in horizontal text, moved to the other side
// when it would come within 10 px of the edge, and kept inside the box.
struct MagnifierLayout
{
    static constexpr qreal kScale = 1.5;
    static constexpr qreal kLong = 160;
    static constexpr qreal kShort = 90;
    static constexpr qreal kGap = 20;

    QRectF rect;        // in the box's coordinates
    QPointF focalPoint; // the pointer relative to the magnifier's centre

    // `local`: the pointer in the box's coordinates.
    static MagnifierLayout fromLocalPosition(const QSizeF &box, const QPointF &local, bool vertical);
};
