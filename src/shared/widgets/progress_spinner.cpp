/*
 * Paints a 270-degree arc that a 50 ms timer turns by 30 degrees a tick, so a full turn takes 12
 * ticks or 600 ms. Show and hide events start and stop that timer, and painting only reads the
 * angle it leaves.
 */
#include "shared/widgets/progress_spinner.h"

#include <QPainter>

ProgressSpinner::ProgressSpinner(int size, std::optional<QColor> color, QWidget *parent)
    : QWidget(parent)
    , _color(std::move(color))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _timer.setInterval(50);
    connect(&_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 30) % 360;
        update();
    });
}

void ProgressSpinner::setColor(const std::optional<QColor> &color)
{
    _color = color;
    update();
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _timer.start();
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _timer.stop();
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double stroke = std::max(1.5, width() / 10.0);
    p.setPen(QPen(_color.value_or(palette().color(QPalette::Highlight)), stroke, Qt::SolidLine, Qt::RoundCap));
    // Half the stroke falls outside the arc's line: at size 20 the stroke is 2 and the inset 1.5.
    const double inset = stroke / 2 + 0.5;
    // Qt counts sixteenths of a degree counter-clockwise, so the minus sign makes the arc turn
    // clockwise.
    p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -_angle * 16, 270 * 16);
}
