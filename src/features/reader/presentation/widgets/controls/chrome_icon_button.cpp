/*
 * Draws a flat icon button entirely by hand: a round highlight under the pointer or while pressed,
 * then the icon centred on top. Setters and hover events only store state and request a repaint;
 * paintEvent reads the theme colours each time, so no colour is cached except an explicit icon
 * colour.
 */
#include "features/reader/presentation/widgets/controls/chrome_icon_button.h"

#include <QPainter>

ChromeIconButton::ChromeIconButton(ReaderChromeStyle::Icon icon, const QString &tooltip, int iconSize, QWidget *parent)
    : QAbstractButton(parent), _icon(icon), _iconSize(iconSize)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    // A click leaves keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

void ChromeIconButton::setIcon(ReaderChromeStyle::Icon icon)
{
    if (_icon == icon)
        return;
    _icon = icon;
    update();
}

void ChromeIconButton::setIconColor(std::optional<QColor> color)
{
    _color = color;
    update();
}

QSize ChromeIconButton::sizeHint() const
{
    // Leaves 8 pixels on each side: an icon of 24 asks for 40 x 40.
    return QSize(_iconSize + 16, _iconSize + 16);
}

void ChromeIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    // Pressed wins over hovered and gives the stronger tint, 0.12 against 0.08.
    if (_hovered || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(SchemeColors::withOpacity(colors.scheme.onSurface, isDown() ? 0.12 : 0.08));
        painter.drawEllipse(rect());
    }
    const QRectF box(QPointF((width() - _iconSize) / 2.0, (height() - _iconSize) / 2.0), QSizeF(_iconSize, _iconSize));
    ReaderChromeStyle::paintIcon(painter, box, _icon, _color.value_or(colors.scheme.onSurface));
}

void ChromeIconButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ChromeIconButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
