/*
 * Paints a 36 x 90 tab with two rounded corners on one side, square ones on the other, and a
 * chevron in the middle.
 */
#include "features/reader_chrome/reader_panel_toggle_button.h"

#include <QPainter>
#include <QPainterPath>

ReaderPanelToggleButton::ReaderPanelToggleButton(ReaderChromeStyle::Icon chevron, bool roundRight, QWidget *parent)
    : QWidget(parent), _chevron(chevron), _roundRight(roundRight)
{
    setFixedSize(36, 90);
}

void ReaderPanelToggleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    // The half-pixel inset puts the 1 px outline on whole pixels and keeps it inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = 16;
    // Rounded on the outer side only.
    QPainterPath path;
    if (_roundRight) {
        path.moveTo(r.topLeft());
        path.lineTo(r.right() - radius, r.top());
        // The rectangle's corner is the control point, so the curve runs from 19.5, 0.5 to 35.5,
        // 16.5 and bends towards 35.5, 0.5.
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
        path.lineTo(r.right(), r.bottom() - radius);
        path.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
        path.lineTo(r.bottomLeft());
    } else {
        // The mirror image: it starts at the square top right corner and runs the other way round.
        path.moveTo(r.topRight());
        path.lineTo(r.left() + radius, r.top());
        path.quadTo(r.topLeft(), QPointF(r.left(), r.top() + radius));
        path.lineTo(r.left(), r.bottom() - radius);
        path.quadTo(r.bottomLeft(), QPointF(r.left() + radius, r.bottom()));
        path.lineTo(r.bottomRight());
    }
    path.closeSubpath();
    painter.setBrush(colors.surfaceContainerHighest);
    painter.setPen(QPen(colors.divider, 1));
    painter.drawPath(path);
    // Centres the 18 px icon, which puts its top left corner at 9, 36.
    ReaderChromeStyle::paintIcon(painter, QRectF((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18), _chevron,
                                 colors.scheme.primary);
}
