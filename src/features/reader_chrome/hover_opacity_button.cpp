/*
 * Wraps a child widget in a button that fades with the pointer and calls _onTap on a left release
 * inside its bounds. The child fills the button but is transparent to the mouse, so the events
 * arrive here. Entering and leaving both go through _fadeTo, which drives the opacity effect.
 */
#include "features/reader_chrome/hover_opacity_button.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

HoverOpacityButton::HoverOpacityButton(QWidget *child, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), _child(child), _onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    child->setParent(this);
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(child);
    // A small widget: the effect's off-screen pass costs little here.
    _effect = new QGraphicsOpacityEffect(this);
    _effect->setOpacity(kIdleOpacity);
    setGraphicsEffect(_effect);
}

qreal HoverOpacityButton::opacity() const
{
    return _effect->opacity();
}

// Starts from the current opacity, so reversing midway does not jump: leaving at 0.7 fades from
// 0.7 to 0.35. A stopped animation deletes itself, and the QPointer _animation then becomes null
// instead of dangling.
void HoverOpacityButton::_fadeTo(qreal target)
{
    if (_animation)
        _animation->stop();
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kFadeMs);
    animation->setStartValue(_effect->opacity());
    animation->setEndValue(target);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _effect->setOpacity(value.toReal()); });
    _animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HoverOpacityButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    _fadeTo(1.0);
    QWidget::enterEvent(event);
}

void HoverOpacityButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    _fadeTo(kIdleOpacity);
    QWidget::leaveEvent(event);
}

void HoverOpacityButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap();
}
