/*
 * Paints the library's small icons in a given colour and size. pixmap() sets up a painter on a
 * 24-unit grid with one round pen, then draws the shape chosen by the kind: strokes for the line
 * icons, a filled path for the star, and shared Material glyphs for the book and the delete mark.
 * icon() wraps the same pixmap, so both look alike. A new kind needs its own case, otherwise the
 * pixmap stays transparent.
 */
#include "features/book_library/presentation/widgets/library_icons.h"

#include "shared/widgets/material_glyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace LibraryIcons {

QPixmap pixmap(Kind kind, const QColor &color, int size)
{
    // Twice the pixels at a ratio of 2: for size 24 the pixmap has 48 x 48 pixels while the
    // painter still works in 24 logical units, which keeps strokes sharp on dense screens.
    QPixmap out(size * 2, size * 2);
    out.setDevicePixelRatio(2);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid.
    p.scale(size / 24.0, size / 24.0);
    // The pen's width is in grid units as well: at size 12 the scale is 0.5 and the stroke comes
    // out 1 wide.
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case selectAll:
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(8, 12), QPointF(11, 15), QPointF(16, 9)}));
        break;
    case folder:
    case collection: {
        QPainterPath path;
        path.moveTo(3, 7);
        path.lineTo(3, 19);
        path.lineTo(21, 19);
        path.lineTo(21, 8);
        path.lineTo(12, 8);
        path.lineTo(10, 5);
        path.lineTo(3, 5);
        path.closeSubpath();
        p.drawPath(path);
        if (kind == collection)
            p.drawLine(QPointF(7, 13), QPointF(17, 13));
        break;
    }
    case deleteLocal:
        // The glyph's rectangle is given in the icon's own size, so the grid scale has to go
        // first; with it, a size of 12 would shrink to 6.
        p.resetTransform();
        MaterialGlyphs::paint(p, QRectF(0, 0, size, size), MaterialGlyphs::Delete, color);
        break;
    case clearFilter:
        p.drawPolyline(QPolygonF({QPointF(3, 5), QPointF(17, 5), QPointF(11, 12), QPointF(11, 19), QPointF(8, 17),
                                  QPointF(8, 12), QPointF(3, 5)}));
        p.drawLine(QPointF(15, 14), QPointF(21, 20));
        p.drawLine(QPointF(21, 14), QPointF(15, 20));
        break;
    case book:
        p.resetTransform();
        MaterialGlyphs::paint(p, QRectF(0, 0, size, size), MaterialGlyphs::MenuBook, color);
        break;
    case pdf: {
        QPainterPath page;
        page.moveTo(6, 3);
        page.lineTo(14, 3);
        page.lineTo(19, 8);
        page.lineTo(19, 21);
        page.lineTo(6, 21);
        page.closeSubpath();
        p.drawPath(page);
        p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
        QFont font;
        font.setPixelSize(6);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(6, 11, 13, 8), Qt::AlignCenter, QStringLiteral("PDF"));
        break;
    }
    case star: {
        QPainterPath path;
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 == 0 ? 10 : 4.2;
            // The corners run in steps of 36 degrees from the top, outer and inner radius in turn.
            // The sine is subtracted because y grows downwards: corner 0 is at (12, 2.6), corner 1
            // at about (9.5, 9.2).
            const double a = M_PI / 2 + i * M_PI / 5;
            const QPointF point(12 + r * std::cos(a), 12.6 - r * std::sin(a));
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
        break;
    }
    case add:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case expandLess:
        p.drawPolyline(QPolygonF({QPointF(6, 15), QPointF(12, 9), QPointF(18, 15)}));
        break;
    case expandMore:
        p.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
        break;
    case included:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9.5)}));
        break;
    case excluded:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(6, 18), QPointF(18, 6));
        break;
    }
    return out;
}

QIcon icon(Kind kind, const QColor &color, int size)
{
    return QIcon(pixmap(kind, color, size));
}

} // namespace LibraryIcons
