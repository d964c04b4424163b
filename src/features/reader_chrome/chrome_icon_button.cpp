/*
 * Paints a round, flat icon button that can switch its icon at once or fade from one to the next.
 * The setters store the icon, the colour and the fade state and request a repaint; paintEvent
 * combines them with the hover and pressed states. Theme colours are looked up at each paint, so
 * they are not stored here.
 */
#include "features/reader_chrome/chrome_icon_button.h"

#include <QPainter>
#include <QVariantAnimation>

ChromeIconButton::ChromeIconButton(ReaderChromeStyle::Icon icon, const QString &tooltip, int iconSize, QWidget *parent)
    : QAbstractButton(parent), _icon(icon), _iconSize(iconSize)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ChromeIconButton::setIcon(ReaderChromeStyle::Icon icon)
{
    if (_icon == icon)
        return;
    _icon = icon;
    update();
}

void ChromeIconButton::setIconCrossFading(ReaderChromeStyle::Icon icon, int ms)
{
    if (_icon == icon)
        return;
    // The outgoing icon is kept until the fade reaches 1.0, when the handler below drops it and
    // paintEvent is back to a single icon.
    _previous = _icon;
    _icon = icon;
    _fade = 0.0;
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(ms);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _fade = value.toReal();
        if (_fade >= 1.0)
            _previous.reset();
        update();
    });
    // The animation deletes itself when it ends, so no pointer to it is kept.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    update();
}

void ChromeIconButton::setIconColor(std::optional<QColor> color)
{
    _color = color;
    update();
}

QSize ChromeIconButton::sizeHint() const
{
    // Leaves 8 pixels around the icon for the hover circle: a 24-pixel icon asks for 40 by 40.
    return QSize(_iconSize + 16, _iconSize + 16);
}

void ChromeIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    if (_hovered || isDown()) {
        painter.setPen(Qt::NoPen);
        // Pressed outranks hovered, so a button held down gets the stronger tint.
        painter.setBrush(SchemeColors::withOpacity(colors.scheme.onSurface, isDown() ? 0.12 : 0.08));
        painter.drawEllipse(rect());
    }
    const QRectF box(QPointF((width() - _iconSize) / 2.0, (height() - _iconSize) / 2.0), QSizeF(_iconSize, _iconSize));
    // Without a colour of its own the icon takes the theme's onSurface.
    const QColor color = _color.value_or(colors.scheme.onSurface);
    if (_previous && _fade < 1.0) {
        // The two opacities add up to 1: at a fade of 0.25 the old icon is painted at 75 % and the
        // new one over it at 25 %.
        painter.setOpacity(1.0 - _fade);
        ReaderChromeStyle::paintIcon(painter, box, *_previous, color);
        painter.setOpacity(_fade);
    }
    ReaderChromeStyle::paintIcon(painter, box, _icon, color);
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
