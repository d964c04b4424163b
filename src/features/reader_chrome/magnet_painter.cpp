#include "features/reader_chrome/magnet_painter.h"

#include <QPainter>
#include <QPainterPath>

QColor MagnetPainter::leftPoleColor() const
{
    return _color == inactiveGrey() ? QColor(0xBD, 0xBD, 0xBD) : QColor(0xFF, 0x52, 0x52);
}

QColor MagnetPainter::rightPoleColor() const
{
    return _color == inactiveGrey() ? QColor(0xE0, 0xE0, 0xE0) : QColor(0x44, 0x8A, 0xFF);
}

void MagnetPainter::paint(QPainter &painter, const QSizeF &size) const
{
    const qreal w = size.width();
    const qreal h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color, 0.22 * w);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath body;
    body.moveTo(0.25 * w, 0.25 * h);
    body.lineTo(0.25 * w, 0.6 * h);
    // The bottom half of the circle at (0.5 w, 0.6 h), diameter 0.5 w, from
    // the left end round the bottom to the right end (y grows downwards).
    const QRectF circle(0.25 * w, 0.6 * h - 0.25 * w, 0.5 * w, 0.5 * w);
    body.arcTo(circle, 180.0, 180.0);
    body.lineTo(0.75 * w, 0.25 * h);
    painter.drawPath(body);
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRectF(QPointF(0.14 * w, 0.17 * h), QPointF(0.36 * w, 0.25 * h)), leftPoleColor());
    painter.fillRect(QRectF(QPointF(0.64 * w, 0.17 * h), QPointF(0.86 * w, 0.25 * h)), rightPoleColor());
    painter.restore();
}
