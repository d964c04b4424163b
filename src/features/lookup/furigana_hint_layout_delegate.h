#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

// Where the furigana card goes over the reading area: centred on the
// selection, above it (or below with preferBelow, so it sits on the side away
// from the selection menu), flipped when it does not fit, and kept 12 from
// every edge when it fits at all.
class FuriganaHintLayoutDelegate
{
public:
    static constexpr qreal kMargin = 12.0;
    static constexpr qreal kGap = 8.0;

    FuriganaHintLayoutDelegate(const QRectF &selectionRect, bool preferBelow)
        : _selectionRect(selectionRect), _preferBelow(preferBelow)
    {
    }

    // Top-left of a card of `card` size in an area of `area` size.
    QPointF getPositionForChild(const QSizeF &area, const QSizeF &card) const;
    bool shouldRelayout(const FuriganaHintLayoutDelegate &old) const
    {
        return old._selectionRect != _selectionRect || old._preferBelow != _preferBelow;
    }

    QRectF selectionRect() const { return _selectionRect; }
    bool preferBelow() const { return _preferBelow; }

private:
    QRectF _selectionRect;
    bool _preferBelow = false;
};
