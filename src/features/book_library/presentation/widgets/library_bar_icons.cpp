/*
 * Builds icons from vector strokes instead of image files. icon() prepares a transparent pixmap
 * for each of two pixel ratios, scales the painter so that one unit is 1/24 of the icon's side,
 * and lets paintGlyph draw the chosen glyph in those units. Glyph coordinates therefore stay
 * between 0 and 24, whatever size is asked for.
 */
#include "features/book_library/presentation/widgets/library_bar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace LibraryBarIcons {

namespace {

void paintGlyph(QPainter &p, Glyph glyph, const QColor &color)
{
    // The pen width is in grid units too, so strokes thicken with the icon: 2 units become 3
    // pixels at size 36.
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case search:
        p.drawEllipse(QRectF(4, 4, 12, 12));
        // The ring has its centre at (10, 10) and radius 6, so its edge on the diagonal is near
        // 14.24; the handle starts just beyond that, at 14.5.
        p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
        break;
    case settings: {
        // A cog: eight teeth round a ring.
        p.save();
        // With the origin at the centre, each tooth is the same short line after another 45° turn.
        // The restore is needed because the two rings use grid coordinates again.
        p.translate(12, 12);
        for (int i = 0; i < 8; ++i) {
            p.drawLine(QPointF(0, -7), QPointF(0, -9.5));
            p.rotate(45);
        }
        p.restore();
        p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
        p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
        break;
    }
    case account:
    // Both names give the same figure. It is filled, not stroked, so the pen is switched off and
    // the colour moves to the brush.
    case person: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 8), 4, 4);
        QPainterPath body;
        body.moveTo(4, 20);
        body.cubicTo(4, 13.5, 20, 13.5, 20, 20);
        body.closeSubpath();
        p.drawPath(body);
        break;
    }
    case back:
        p.drawLine(QPointF(19, 12), QPointF(5, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
        break;
    case menu:
        for (const qreal y : {6.0, 12.0, 18.0})
            p.drawLine(QPointF(4, y), QPointF(20, y));
        break;
    case sort:
        p.drawLine(QPointF(4, 7), QPointF(20, 7));
        p.drawLine(QPointF(4, 12), QPointF(15, 12));
        p.drawLine(QPointF(4, 17), QPointF(10, 17));
        break;
    case calendar:
        p.drawRoundedRect(QRectF(4, 5.5, 16, 14.5), 2, 2);
        p.drawLine(QPointF(4, 10), QPointF(20, 10));
        p.drawLine(QPointF(8, 3), QPointF(8, 7));
        p.drawLine(QPointF(16, 3), QPointF(16, 7));
        break;
    case clear:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case arrowUp:
        p.drawLine(QPointF(12, 20), QPointF(12, 4));
        p.drawPolyline(QPolygonF({QPointF(6, 10), QPointF(12, 4), QPointF(18, 10)}));
        break;
    case arrowDown:
        p.drawLine(QPointF(12, 4), QPointF(12, 20));
        p.drawPolyline(QPolygonF({QPointF(6, 14), QPointF(12, 20), QPointF(18, 14)}));
        break;
    case check:
        p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
        break;
    }
}

} // namespace

QIcon icon(Glyph glyph, const QColor &color, int size)
{
    QIcon result;
    for (const qreal dpr : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * dpr);
        // Set before the painter opens, so that drawing is in logical pixels: at size 24 the
        // second pixmap has 48 pixels a side but uses the same coordinates.
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 24.0, size / 24.0);
        paintGlyph(painter, glyph, color);
        // Painting has to be finished before the pixmap is handed to the icon.
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace LibraryBarIcons
