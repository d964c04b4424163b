/*
 * Draws a fixed-size picture glyph as a leaf box. Layout settles the content size, painting passes
 * that rectangle to the static paintIcon, and hit testing answers for the same rectangle.
 * paintIcon uses no box state, so other boxes can call it with their own rectangle.
 */
#include "layout/placeholder_box.h"

#include <QPainter>
#include <QPainterPath>

qreal PlaceholderBox::layoutContent(qreal contentWidth)
{
    // Only the width shrinks: at contentWidth 10 the content is 10 wide and still 24 high, and
    // paintIcon centres a 10 px glyph in it.
    _contentWidth = std::min(contentWidth, kIconSize);
    return kIconSize;
}

void PlaceholderBox::paintIcon(QPainter *painter, const QRectF &rect, const QColor &color)
{
    // A frame with a mountain and a sun, the usual "image" glyph.
    const qreal s = std::min(rect.width(), rect.height());
    const QRectF r(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(color, s / 12);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // For s = 24 the inset is 3 px a side, leaving an 18 px frame under a 2 px pen.
    const QRectF frame = r.adjusted(s * 0.125, s * 0.125, -s * 0.125, -s * 0.125);
    painter->drawRoundedRect(frame, s / 16, s / 16);
    QPainterPath mountain;
    mountain.moveTo(frame.left() + s * 0.08, frame.bottom() - s * 0.1);
    mountain.lineTo(frame.left() + s * 0.28, frame.top() + s * 0.4);
    mountain.lineTo(frame.left() + s * 0.42, frame.bottom() - s * 0.25);
    mountain.lineTo(frame.left() + s * 0.5, frame.top() + s * 0.48);
    mountain.lineTo(frame.right() - s * 0.08, frame.bottom() - s * 0.1);
    mountain.closeSubpath();
    painter->setBrush(color);
    painter->setPen(Qt::NoPen);
    painter->drawPath(mountain);
    painter->drawEllipse(QPointF(frame.right() - s * 0.2, frame.top() + s * 0.2), s * 0.07, s * 0.07);
    painter->restore();
}

void PlaceholderBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &) const
{
    paintIcon(painter, QRectF(contentOrigin, QSizeF(_contentWidth, _contentHeight)), _color);
}

std::optional<LayoutHit> PlaceholderBox::hitTestContent(const QPointF &point) const
{
    if (!QRectF(0, 0, _contentWidth, _contentHeight).contains(point))
        return std::nullopt;
    LayoutHit hit;
    hit.target = LayoutHitTarget::block;
    // The point arrives in content coordinates, but the hit reports its rectangle in the box's
    // own, hence contentOffset().
    hit.boxRect = QRectF(contentOffset(), QSizeF(_contentWidth, _contentHeight));
    return hit;
}
