/*
 * Places a widget inside its parent from one number, the shown fraction. setShown moves the
 * fraction to 0 or 1, at once or through an animation, and place() turns it into a geometry after
 * fitTo has had its say. A parent resize runs place() with the fraction as it stands, so a slide
 * under way carries on in the new size.
 */
#include "features/reader_chrome/reader_overlay.h"

#include "features/reader_chrome/reader_chrome_style.h"

#include <QEvent>
#include <QVariantAnimation>

ReaderOverlay::ReaderOverlay(QWidget *parent)
    : QWidget(parent), _animationMs(ReaderChromeStyle::kSlideMs), _curve(ReaderChromeStyle::easeInOutCubic())
{
    if (parent)
        parent->installEventFilter(this);
}

void ReaderOverlay::setShown(bool shown, bool animated)
{
    // The first call passes even when it asks for hidden, which is already the default, so that
    // the widget gets placed.
    if (_placedOnce && shown == _shown)
        return;
    _shown = shown;
    if (_animation) {
        _animation->stop();
        _animation->deleteLater();
    }
    const qreal target = shown ? 1.0 : 0.0;
    if (!animated || !_placedOnce || !parentWidget() || !parentWidget()->isVisible()) {
        _placedOnce = true;
        _fraction = target;
        place();
        return;
    }
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(_animationMs);
    // Starting from the present fraction avoids a jump: a slide reversed at 0.4 goes back from
    // 0.4.
    animation->setStartValue(_fraction);
    animation->setEndValue(target);
    animation->setEasingCurve(_curve);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _fraction = value.toReal();
        place();
        update();
    });
    _animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ReaderOverlay::setAnimation(int ms, const QEasingCurve &curve)
{
    _animationMs = ms;
    _curve = curve;
}

void ReaderOverlay::place()
{
    if (QWidget *p = parentWidget()) {
        fitTo(p->size());
        setGeometry(placement(p->size(), _fraction));
    }
    // Out of view it takes no pointer events and costs no painting.
    setVisible(_fraction > 0.0);
}

bool ReaderOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}
