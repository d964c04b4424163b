#include "layout/note_dot_box.h"

#include <QPainter>

NoteDotBox::NoteDotBox(const QColor &color, qreal ascent, qreal descent)
    : LayoutBox(Kind::column), _color(color), _ascent(ascent), _descent(descent)
{
}

qreal NoteDotBox::layoutContent(qreal)
{
    // Inline objects stand on the baseline: the box reaches up by the
    // ascent and the dot is centred between ascent and descent.
    _contentWidth = kDiameter + 2 * kSpace;
    return std::max(_ascent, kDiameter);
}

void NoteDotBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &) const
{
    const qreal height = std::max(_ascent, kDiameter);
    const qreal centreY = contentOrigin.y() + height - (_ascent - _descent) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(_color);
    painter->drawEllipse(QPointF(contentOrigin.x() + kSpace + kDiameter / 2, centreY), kDiameter / 2, kDiameter / 2);
    painter->restore();
}
