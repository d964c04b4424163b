/*
 * Draws a button entirely by itself: the base class's painting is not called, so a QIcon or text
 * set on the button would not show. The setters store the shape or colour and ask for a repaint,
 * and paintEvent() picks the drawing from _icon. Some shapes come from MaterialGlyphs, the others
 * are built here as fractions of the icon size. bookmarkIcon() stands apart and renders into a
 * pixmap of its own.
 */
#include "features/lookup/menu_icon_button.h"

#include "shared/widgets/material_glyphs.h"

#include <QPainter>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>

MenuIconButton::MenuIconButton(Icon icon, const QString &toolTip, int iconSize, QWidget *parent)
    : QToolButton(parent)
    , _icon(icon)
    , _iconSize(iconSize)
{
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    // Leaves 5 pixels on each side of the glyph for the hover disc: an icon of 16 gives a button
    // of 26 by 26.
    setFixedSize(iconSize + 10, iconSize + 10);
}

void MenuIconButton::setIcon(Icon icon)
{
    if (_icon == icon)
        return;
    _icon = icon;
    update();
}

// An invalid colour brings back the palette's text colour, which is also what is used until this
// is first called.
void MenuIconButton::setColor(const QColor &color)
{
    _color = color;
    update();
}

void MenuIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        QColor hover = palette().color(QPalette::WindowText);
        hover.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hover);
        painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }
    const QColor color = _color.isValid() ? _color : palette().color(QPalette::WindowText);
    const qreal s = _iconSize;
    const QRectF box((width() - s) / 2.0, (height() - s) / 2.0, s, s);
    // The stroke grows with the icon but does not get thinner than 1.4: size 16 gives about 1.45,
    // size 12 would give 1.09 and so uses 1.4.
    QPen pen(color, std::max<qreal>(1.4, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (_icon) {
    case Icon::back:
        MaterialGlyphs::paint(painter, box, MaterialGlyphs::ChevronLeft, color);
        break;
    case Icon::copy:
        MaterialGlyphs::paint(painter, box, MaterialGlyphs::ContentCopy, color);
        break;
    case Icon::deleteRecord:
        MaterialGlyphs::paint(painter, box, MaterialGlyphs::Delete, color);
        break;
    case Icon::tryAi:
        MaterialGlyphs::paint(painter, box, MaterialGlyphs::Lightbulb, color);
        break;
    case Icon::manage:
        MaterialGlyphs::paint(painter, box, MaterialGlyphs::Tune, color);
        break;
    case Icon::translate:
    // Both shapes start from the same circle. signIn adds a small circle in its upper half;
    // translate adds a horizontal line and an upright ellipse 44% as wide, which makes a globe.
    case Icon::signIn: {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF r = box.adjusted(s * 0.15, s * 0.15, -s * 0.15, -s * 0.15);
        painter.drawEllipse(r);
        if (_icon == Icon::signIn) {
            painter.drawEllipse(QRectF(r.center().x() - r.width() * 0.17, r.top() + r.height() * 0.2,
                                       r.width() * 0.34, r.height() * 0.34));
        } else {
            painter.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
            painter.drawEllipse(r.adjusted(r.width() * 0.28, 0, -r.width() * 0.28, 0));
        }
        break;
    }
    case Icon::pause:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The bars span 0.25 to 0.42 and 0.58 to 0.75 of the width, so the pair is centred with a
        // gap of 0.16.
        painter.drawRect(QRectF(box.left() + s * 0.25, box.top() + s * 0.2, s * 0.17, s * 0.6));
        painter.drawRect(QRectF(box.left() + s * 0.58, box.top() + s * 0.2, s * 0.17, s * 0.6));
        break;
    case Icon::bookmark:
    case Icon::bookmarkFilled: {
        QPainterPath path;
        const qreal l = box.left() + s * 0.25, r = box.left() + s * 0.75, t = box.top() + s * 0.15,
                    b = box.top() + s * 0.88;
        path.moveTo(l, t);
        path.lineTo(r, t);
        path.lineTo(r, b);
        // The notch of the ribbon: its point lies 0.2 of the size above the two lower corners.
        path.lineTo((l + r) / 2, b - s * 0.2);
        path.lineTo(l, b);
        path.closeSubpath();
        painter.setPen(pen);
        painter.setBrush(_icon == Icon::bookmarkFilled ? QBrush(color) : QBrush(Qt::NoBrush));
        painter.drawPath(path);
        break;
    }
    }
}

QIcon MenuIconButton::bookmarkIcon(const QColor &color, int size)
{
    // Twice the pixels at a device pixel ratio of 2 keep the shape sharp on dense screens while
    // the painter still works in logical units: size 12 makes 24 by 24 pixels, drawn with
    // coordinates from 0 to 12.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    // A new QPixmap has undefined content, so it must be cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const qreal s = size;
    path.moveTo(s * 0.2, 0);
    path.lineTo(s * 0.8, 0);
    path.lineTo(s * 0.8, s);
    path.lineTo(s * 0.5, s * 0.75);
    path.lineTo(s * 0.2, s);
    path.closeSubpath();
    painter.fillPath(path, color);
    // Painting has to finish before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}
