/*
 * Paints the tab's small line icons in code and hands them out as pixmaps or icons. icon() wraps
 * pixmap(), which prepares a transparent canvas, scales the painter so that 24 grid units span the
 * requested size, and lets draw() paint the chosen shape. Nothing is cached: each call paints anew
 * in the colour it is given, so new theme colours need a new call.
 */
#include "features/book_library/presentation/widgets/annotation_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace AnnotationIcons {

namespace {

void draw(QPainter &p, Kind kind, const QColor &color)
{
    // The width is in grid units, so strokes scale with the icon: at size 18 they are 2 * 18 / 24
    // = 1.5 logical pixels wide.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF square(4, 4, 16, 16);
    switch (kind) {
    case note: {
        QPainterPath page;
        page.moveTo(5, 3);
        page.lineTo(15, 3);
        page.lineTo(19, 7);
        page.lineTo(19, 21);
        page.lineTo(5, 21);
        page.closeSubpath();
        p.drawPath(page);
        p.drawLine(QPointF(8, 11), QPointF(16, 11));
        p.drawLine(QPointF(8, 15), QPointF(16, 15));
        break;
    }
    case chat: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
        p.drawPath(bubble);
        QPainterPath tail;
        tail.moveTo(7, 17);
        tail.lineTo(6, 21);
        tail.lineTo(11, 17);
        p.drawPath(tail);
        // A point has no length; the pen's round cap is what turns each one into a visible dot.
        p.drawPoint(QPointF(8, 10.5));
        p.drawPoint(QPointF(12, 10.5));
        p.drawPoint(QPointF(16, 10.5));
        break;
    }
    case addContext:
        p.drawRoundedRect(square, 3, 3);
        p.drawLine(QPointF(12, 8), QPointF(12, 16));
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
        break;
    case partialContext: {
        p.drawRoundedRect(square, 3, 3);
        QPainterPath half;
        half.addRoundedRect(square, 3, 3);
        // The clip keeps the fill to the lower half, y 12 to 20, with the rounded bottom corners
        // intact. Without the restore() the plus drawn afterwards would lose its upper arm.
        p.save();
        p.setClipRect(QRectF(4, 12, 16, 8));
        QColor fill = color;
        fill.setAlphaF(fill.alphaF() * 0.45);
        p.fillPath(half, fill);
        p.restore();
        p.drawLine(QPointF(12, 7.5), QPointF(12, 16.5));
        p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
        break;
    }
    case inContext:
        p.drawRoundedRect(square, 3, 3);
        p.drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9)}));
        break;
    case dropDown: {
        QPainterPath arrow;
        arrow.moveTo(7, 10);
        arrow.lineTo(17, 10);
        arrow.lineTo(12, 15);
        arrow.closeSubpath();
        p.fillPath(arrow, color);
        break;
    }
    case palette:
        p.drawRoundedRect(QRectF(6, 3, 14, 16), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(4, 7), QPointF(4, 21), QPointF(16, 21)}));
        p.drawLine(QPointF(9, 8), QPointF(17, 8));
        p.drawLine(QPointF(9, 12), QPointF(17, 12));
        break;
    }
}

} // namespace

QPixmap pixmap(Kind kind, const QColor &color, int size)
{
    const qreal scale = 2.0;
    QPixmap result(int(size * scale), int(size * scale));
    result.fill(Qt::transparent);
    // Set before the painter opens, because the painter takes its logical coordinates from it.
    // Size 18 gives 36 by 36 real pixels that still lay out as 18 by 18.
    result.setDevicePixelRatio(scale);
    QPainter p(&result);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    draw(p, kind, color);
    return result;
}

QIcon icon(Kind kind, const QColor &color, int size)
{
    return QIcon(pixmap(kind, color, size));
}

} // namespace AnnotationIcons
