/*
 * Turns icon and colour names into an enum value and an ARGB number, and draws the icons as vector
 * strokes instead of loading image files. A name goes through iconForName or colorForName first,
 * and the result is handed to paint, which draws into a box of the caller's painter. The icon
 * function runs the same drawing into pixmaps for use where a QIcon is needed. The name lists, the
 * enum and the colour table depend on each other and have to be changed together.
 */
#include "shared/widgets/prompt_template_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QHash>
#include <QPixmap>

namespace PromptTemplateStyle {

const QStringList &iconNames()
{
    // The order must match the Icon enum, because iconForName casts the index found here straight
    // to it.
    static const QStringList names{"lightbulb", "translate", "chat",     "bookmark", "help",
                                   "search",    "edit",      "sparkles", "book",     "school"};
    return names;
}

const QStringList &colorNames()
{
    static const QStringList names{"blue", "green", "orange", "purple", "red", "teal", "indigo", "amber"};
    return names;
}

Icon iconForName(const QString &name)
{
    const int index = iconNames().indexOf(name);
    // For example, "search" is at index 5, which is Icon::search; an unknown name gives -1 and
    // must not reach the cast.
    return index < 0 ? Icon::chat : Icon(index);
}

quint32 colorForName(const QString &name)
{
    // The keys repeat colorNames: a name added there but not here would be drawn in the fallback
    // blue.
    static const QHash<QString, quint32> colors{
        {"blue", 0xFF2196F3u},   {"green", 0xFF4CAF50u}, {"orange", 0xFFFF9800u}, {"purple", 0xFF9C27B0u},
        {"red", 0xFFF44336u},    {"teal", 0xFF009688u},  {"indigo", 0xFF3F51B5u}, {"amber", 0xFFFFC107u},
    };
    return colors.value(name, 0xFF2196F3u);
}

// Each icon is drawn on a grid of 24 by 24 units that is mapped onto the box. The painter's state
// is saved first and restored at the end, so a case may change pen and brush freely, but it has to
// leave by break and not by return.
void paint(QPainter &painter, const QRectF &box, Icon icon, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // The pen is scaled too: its width of 2 units becomes 4 in a box of 48 by 48, and a box that
    // is not square stretches the icon.
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    const QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::lightbulb: {
        QPainterPath bulb;
        bulb.moveTo(9, 17);
        bulb.lineTo(9, 14.5);
        bulb.cubicTo(6.5, 13.2, 5, 11, 5, 8.5);
        bulb.cubicTo(5, 4.8, 8.1, 2, 12, 2);
        bulb.cubicTo(15.9, 2, 19, 4.8, 19, 8.5);
        bulb.cubicTo(19, 11, 17.5, 13.2, 15, 14.5);
        bulb.lineTo(15, 17);
        bulb.closeSubpath();
        painter.drawPath(bulb);
        painter.drawLine(QPointF(9.5, 20), QPointF(14.5, 20));
        // The lowest stroke: with half the pen's width it reaches down to 23.5, still inside the
        // 24 units.
        painter.drawLine(QPointF(10.5, 22.5), QPointF(13.5, 22.5));
        break;
    }
    case Icon::translate: {
        // "A" beside a glyph stroke: the usual translate mark.
        painter.drawLine(QPointF(3, 5), QPointF(13, 5));
        painter.drawLine(QPointF(8, 3), QPointF(8, 5));
        QPainterPath curve;
        curve.moveTo(11, 5);
        curve.cubicTo(10, 9.5, 7, 13, 3.5, 15);
        painter.drawPath(curve);
        painter.drawLine(QPointF(6, 9), QPointF(11, 14));
        painter.drawLine(QPointF(12.5, 21), QPointF(16.5, 11));
        painter.drawLine(QPointF(16.5, 11), QPointF(20.5, 21));
        painter.drawLine(QPointF(14, 17.5), QPointF(19, 17.5));
        break;
    }
    case Icon::chat: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3, 3.5, 18, 13), 3, 3);
        QPainterPath tail;
        tail.moveTo(7, 16);
        tail.lineTo(6, 21);
        tail.lineTo(11.5, 16);
        // The tail starts at 16, above the bubble's lower edge at 16.5, so the two overlap;
        // uniting them removes the edge between them, which would otherwise be stroked across the
        // tail's mouth.
        painter.drawPath(bubble.united(tail));
        painter.drawLine(QPointF(7.5, 8.5), QPointF(16.5, 8.5));
        painter.drawLine(QPointF(7.5, 12), QPointF(13.5, 12));
        break;
    }
    case Icon::bookmark: {
        QPainterPath mark;
        mark.moveTo(6, 3);
        mark.lineTo(18, 3);
        mark.lineTo(18, 21);
        mark.lineTo(12, 16.5);
        mark.lineTo(6, 21);
        mark.closeSubpath();
        painter.drawPath(mark);
        break;
    }
    case Icon::help: {
        painter.drawEllipse(QRectF(2.5, 2.5, 19, 19));
        QPainterPath hook;
        hook.moveTo(9.2, 9.3);
        hook.cubicTo(9.2, 7.5, 10.5, 6.5, 12, 6.5);
        hook.cubicTo(13.7, 6.5, 14.9, 7.6, 14.9, 9.1);
        hook.cubicTo(14.9, 11.2, 12, 11.5, 12, 14);
        painter.drawPath(hook);
        // The dot is filled without an outline, since the pen would add a whole unit to its radius
        // of 1.3.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 17.5), 1.3, 1.3);
        break;
    }
    case Icon::search:
        painter.drawEllipse(QRectF(3.5, 3.5, 12, 12));
        // The circle has its centre at 9.5 and a radius of 6, so it crosses the diagonal at about
        // 13.7; a handle starting at 14 touches the ring without entering the lens.
        painter.drawLine(QPointF(14, 14), QPointF(20.5, 20.5));
        break;
    case Icon::edit: {
        QPainterPath pencil;
        pencil.moveTo(4, 20);
        pencil.lineTo(4.8, 16);
        pencil.lineTo(15.5, 5.3);
        pencil.lineTo(18.7, 8.5);
        pencil.lineTo(8, 19.2);
        pencil.closeSubpath();
        painter.drawPath(pencil);
        painter.drawLine(QPointF(13.5, 7.3), QPointF(16.7, 10.5));
        break;
    }
    case Icon::sparkles: {
        // Four curves join the points at distance r from the centre. Each has the centre as its
        // control point, which pulls the sides inwards and gives a star instead of a diamond.
        auto star = [](QPointF c, qreal r) {
            QPainterPath s;
            s.moveTo(c.x(), c.y() - r);
            s.quadTo(c.x(), c.y(), c.x() + r, c.y());
            s.quadTo(c.x(), c.y(), c.x(), c.y() + r);
            s.quadTo(c.x(), c.y(), c.x() - r, c.y());
            s.quadTo(c.x(), c.y(), c.x(), c.y() - r);
            return s;
        };
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(star(QPointF(10, 13), 8));
        painter.drawPath(star(QPointF(18.5, 5.5), 3.5));
        break;
    }
    case Icon::book: {
        QPainterPath left;
        left.moveTo(12, 6.5);
        left.cubicTo(9.8, 5, 6.5, 4.6, 3, 5.2);
        left.lineTo(3, 19);
        left.cubicTo(6.5, 18.4, 9.8, 18.8, 12, 20.3);
        QPainterPath right;
        right.moveTo(12, 6.5);
        right.cubicTo(14.2, 5, 17.5, 4.6, 21, 5.2);
        right.lineTo(21, 19);
        right.cubicTo(17.5, 18.4, 14.2, 18.8, 12, 20.3);
        painter.drawPath(left);
        painter.drawPath(right);
        // Both page outlines are left open at the spine, and this single line closes the two of
        // them.
        painter.drawLine(QPointF(12, 6.5), QPointF(12, 20.3));
        break;
    }
    case Icon::school: {
        QPainterPath cap;
        cap.moveTo(1.5, 9);
        cap.lineTo(12, 4);
        cap.lineTo(22.5, 9);
        cap.lineTo(12, 14);
        cap.closeSubpath();
        painter.drawPath(cap);
        QPainterPath gown;
        gown.moveTo(5.5, 11);
        gown.lineTo(5.5, 16);
        gown.cubicTo(8, 19, 16, 19, 18.5, 16);
        gown.lineTo(18.5, 11);
        painter.drawPath(gown);
        painter.drawLine(QPointF(22.5, 9), QPointF(22.5, 15));
        break;
    }
    }
    painter.restore();
}

// Holds one image for each pixel ratio, so the icon stays sharp on dense screens: a size of 24
// gives pixmaps of 24 and 48 pixels, both 24 wide in logical units.
QIcon icon(Icon kind, int size, const QColor &color)
{
    QIcon result;
    for (const qreal dpr : {1.0, 2.0}) {
        QPixmap image(QSize(size, size) * dpr);
        // Set before the painter is opened, so that painting uses logical units and the same box
        // fits both images.
        image.setDevicePixelRatio(dpr);
        // A new pixmap's contents are undefined, and the icon covers only part of it.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(painter, QRectF(0, 0, size, size), kind, color);
        // The painter has to let go of the pixmap before the icon takes it.
        painter.end();
        result.addPixmap(image);
    }
    return result;
}

} // namespace PromptTemplateStyle
