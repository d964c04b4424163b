#include "shared/widgets/material_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace MaterialGlyphs {

void paint(QPainter &painter, const QRectF &box, Glyph glyph, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glyph) {
    case ContentCopy: {
        // Two overlapping sheets: the front one outlined, the back one as an L.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(8, 7, 12, 14), 1.5, 1.5);
        QPainterPath back;
        back.moveTo(16, 3);
        back.lineTo(5.5, 3);
        back.quadTo(4, 3, 4, 4.5);
        back.lineTo(4, 17);
        painter.drawPath(back);
        break;
    }
    case Check: {
        pen.setWidthF(2.6);
        painter.setPen(pen);
        QPainterPath tick;
        tick.moveTo(4.5, 12.5);
        tick.lineTo(9.5, 17.5);
        tick.lineTo(19.5, 7);
        painter.drawPath(tick);
        break;
    }
    case ChevronLeft:
    case ChevronRight: {
        pen.setWidthF(2.4);
        painter.setPen(pen);
        QPainterPath chevron;
        if (glyph == ChevronLeft) {
            chevron.moveTo(14.5, 6);
            chevron.lineTo(8.5, 12);
            chevron.lineTo(14.5, 18);
        } else {
            chevron.moveTo(9.5, 6);
            chevron.lineTo(15.5, 12);
            chevron.lineTo(9.5, 18);
        }
        painter.drawPath(chevron);
        break;
    }
    case Lightbulb: {
        // Bulb, neck and base.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath bulb;
        bulb.addEllipse(QRectF(5, 2, 14, 14));
        QPainterPath neck;
        neck.addRoundedRect(QRectF(8.5, 12, 7, 5), 1, 1);
        painter.drawPath(bulb.united(neck));
        painter.drawRoundedRect(QRectF(9, 18.2, 6, 1.8), 0.8, 0.8);
        painter.drawRoundedRect(QRectF(10, 20.8, 4, 1.6), 0.8, 0.8);
        break;
    }
    }
    painter.restore();
}

} // namespace MaterialGlyphs
