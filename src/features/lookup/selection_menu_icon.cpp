/*
 * Draws one icon into a box of whatever size by scaling a 24-unit grid to the box's width; the
 * height is not looked at, so the box should be square. Copy, Dictionary and Delete are handed to
 * MaterialGlyphs, the others are built here from paths, arcs and text. The painter is saved before
 * the switch and restored after it, so a case may change pen, brush or font freely but must leave
 * through break.
 */
#include "features/lookup/selection_menu_icon.h"

#include "shared/widgets/material_glyphs.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace SelectionMenuIcon {

void paint(QPainter &painter, const QRectF &box, Icon icon, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The paths below use a 24-unit grid, as the icon font does.
    const double s = box.width() / 24.0;
    // For a box 18 wide at left 0, s is 0.75 and grid x 12 lands at 9.
    const auto p = [&](double x, double y) { return QPointF(box.left() + x * s, box.top() + y * s); };
    QPen pen(color, 2.0 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (icon) {
    case Copy:
        MaterialGlyphs::paint(painter, box, MaterialGlyphs::ContentCopy, color);
        break;
    case Dictionary:
        MaterialGlyphs::paint(painter, box, MaterialGlyphs::MenuBook, color);
        break;
    case Delete:
        MaterialGlyphs::paint(painter, box, MaterialGlyphs::Delete, color);
        break;
    case Note: {
        // A pencil over a line.
        QPainterPath pencil;
        pencil.moveTo(p(4, 17.3));
        pencil.lineTo(p(15.1, 6.2));
        pencil.lineTo(p(17.8, 8.9));
        pencil.lineTo(p(6.7, 20));
        pencil.lineTo(p(4, 20));
        pencil.closeSubpath();
        painter.fillPath(pencil, color);
        QPainterPath tip;
        tip.moveTo(p(16.2, 5.1));
        tip.lineTo(p(17.6, 3.7));
        tip.lineTo(p(20.3, 6.4));
        tip.lineTo(p(18.9, 7.8));
        tip.closeSubpath();
        painter.fillPath(tip, color);
        break;
    }
    case Translate: {
        QFont font = painter.font();
        // The size is cut to whole pixels (box 19: 8.7 becomes 8) and kept at 1 or more, since
        // QFont refuses a pixel size of 0.
        font.setPixelSize(qMax(1, int(11 * s)));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(color);
        // The two 14-unit boxes sit in opposite corners and overlap from 10 to 14.
        painter.drawText(QRectF(p(0, 0), p(14, 14)), Qt::AlignCenter, QStringLiteral("文"));
        painter.drawText(QRectF(p(10, 10), p(24, 24)), Qt::AlignCenter, QStringLiteral("A"));
        break;
    }
    case AI: {
        // A four-pointed spark and a small one.
        const auto spark = [&](double cx, double cy, double r) {
            // Each curve has the centre as its control point, which pulls the sides inwards
            // between the four tips.
            QPainterPath path;
            path.moveTo(p(cx, cy - r));
            path.quadTo(p(cx, cy), p(cx + r, cy));
            path.quadTo(p(cx, cy), p(cx, cy + r));
            path.quadTo(p(cx, cy), p(cx - r, cy));
            path.quadTo(p(cx, cy), p(cx, cy - r));
            painter.fillPath(path, color);
        };
        spark(10, 13, 8);
        spark(18.5, 5.5, 3.5);
        break;
    }
    case Speaker: {
        QPainterPath body;
        body.moveTo(p(3, 9));
        body.lineTo(p(7, 9));
        body.lineTo(p(12, 4));
        body.lineTo(p(12, 20));
        body.lineTo(p(7, 15));
        body.lineTo(p(3, 15));
        body.closeSubpath();
        painter.fillPath(body, color);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree from three o'clock, so this runs from -60
        // to +60 degrees and opens towards the body.
        painter.drawArc(QRectF(p(9, 8.5), p(16.5, 15.5)), -60 * 16, 120 * 16);
        painter.drawArc(QRectF(p(8, 4.5), p(20.5, 19.5)), -60 * 16, 120 * 16);
        break;
    }
    case Stop:
        painter.fillRect(QRectF(p(6, 6), p(18, 18)), color);
        break;
    case Back:
        painter.setPen(pen);
        painter.drawLine(p(20, 12), p(5, 12));
        painter.drawLine(p(5, 12), p(11, 6));
        painter.drawLine(p(5, 12), p(11, 18));
        break;
    }
    painter.restore();
}

} // namespace SelectionMenuIcon
