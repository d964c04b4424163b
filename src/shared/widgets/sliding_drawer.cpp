/*
 * Slides a panel in from the left over a darkened parent. One fraction, from 0 for closed to 1 for
 * open, sets both the panel's position and the darkness, and the animation moves it. The open flag
 * changes as soon as a slide is asked for, and the opened and closed signals go out then too;
 * hiding and closedFully wait for the end of the closing slide.
 */
#include "shared/widgets/sliding_drawer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

class DrawerPanel : public QWidget
{
public:
    DrawerPanel(SlidingDrawer::PanelColor color, QWidget *parent)
        : QWidget(parent), _color(std::move(color))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colour is asked for at each paint, so a changed one shows at the next repaint.
        if (_color)
            QPainter(this).fillRect(rect(), _color(this));
    }
    // A tap on the panel is not one on the scrim.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

private:
    SlidingDrawer::PanelColor _color;
};

} // namespace

SlidingDrawer::SlidingDrawer(PanelColor panelColor, const QEasingCurve &curve, QWidget *parent)
    : QWidget(parent), _curve(curve)
{
    _panel = new DrawerPanel(std::move(panelColor), this);
    auto *layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // The drawer covers its parent without a layout, so it has to follow the parent's resizing
    // itself.
    if (parent)
        parent->installEventFilter(this);
    _place();
    hide();
}

void SlidingDrawer::slideOpen()
{
    if (_open)
        return;
    _open = true;
    show();
    raise();
    _animateTo(1.0);
    emit opened();
}

void SlidingDrawer::close()
{
    if (!_open)
        return;
    _open = false;
    _animateTo(0.0);
    emit closed();
}

void SlidingDrawer::_animateTo(qreal target)
{
    // An animation stopped early does not emit finished, so a closing slide cut short by reopening
    // cannot hide the drawer.
    if (_animation)
        _animation->stop();
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kSlideMs);
    // Starting at the current fraction lets a slide turn round midway without a jump.
    animation->setStartValue(_fraction);
    animation->setEndValue(target);
    animation->setEasingCurve(_curve);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _fraction = value.toReal();
        _place();
        update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        _fraction = _open ? 1.0 : 0.0;
        _place();
        if (!_open) {
            hide();
            closedFully();
        }
    });
    _animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SlidingDrawer::_place()
{
    if (QWidget *p = parentWidget())
        setGeometry(p->rect());
    // At least 56 pixels stay free for the tap that closes: a parent 300 wide allows a panel of at
    // most 244.
    const int width = std::min(kMaxWidth, std::max(0, this->width() - 56));
    // At a width of 244 the left edge goes from -244 through -122 at half way to 0.
    _panel->setGeometry(int(std::round(-width + width * _fraction)), 0, width, height());
}

void SlidingDrawer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.54 * 255 * _fraction)));
}

void SlidingDrawer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    close();
}

bool SlidingDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}
