/*
 * Draws a border line that grows and changes colour while the handle is active. The mouse handlers
 * pass the event to the base class, update the hover or drag flag and call _animate, which runs a
 * single 0 to 1 animation forwards or backwards. Each new value triggers a repaint, and paintEvent
 * derives width and colour from it.
 */
#include "features/book_library/presentation/widgets/panel_drag_handle.h"

#include "core/theme/app_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

PanelDragHandle::PanelDragHandle(QWidget *parent)
    : ReaderPanelResizeHandle(parent)
    , _animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("PanelDragHandle"));
    setAccessibleName(QStringLiteral("Resize panel"));
    _animation->setDuration(150);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    connect(_animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void PanelDragHandle::_animate()
{
    // During a run only the direction flips, so the line turns back from its present width instead
    // of jumping to an end.
    _animation->setDirection(isActive() ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    if (_animation->state() != QAbstractAnimation::Running)
        _animation->start();
}

void PanelDragHandle::enterEvent(QEnterEvent *event)
{
    ReaderPanelResizeHandle::enterEvent(event);
    _hovered = true;
    _animate();
}

void PanelDragHandle::leaveEvent(QEvent *event)
{
    ReaderPanelResizeHandle::leaveEvent(event);
    _hovered = false;
    _animate();
}

void PanelDragHandle::mousePressEvent(QMouseEvent *event)
{
    ReaderPanelResizeHandle::mousePressEvent(event);
    _dragging = event->button() == Qt::LeftButton;
    _animate();
}

void PanelDragHandle::mouseReleaseEvent(QMouseEvent *event)
{
    ReaderPanelResizeHandle::mouseReleaseEvent(event);
    _dragging = false;
    _animate();
}

void PanelDragHandle::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QVariant value = _animation->currentValue();
    // A stopped animation has no say: the flags alone then choose rest or full width, which also
    // covers the time before the first run.
    const double t = value.isValid() && _animation->state() != QAbstractAnimation::Stopped
                         ? value.toDouble()
                         : (isActive() ? 1.0 : 0.0);
    // The width is 1 at t = 0, 2.5 at t = 0.5 and 4 at t = 1.
    const double lineWidth = 1 + 3 * t;
    QColor rest = scheme.outline;
    rest.setAlphaF(0.35f);
    QColor active = scheme.primary;
    active.setAlphaF(0.3f);
    const QColor color = QColor::fromRgbF(float(rest.redF() + (active.redF() - rest.redF()) * t),
                                          float(rest.greenF() + (active.greenF() - rest.greenF()) * t),
                                          float(rest.blueF() + (active.blueF() - rest.blueF()) * t),
                                          float(rest.alphaF() + (active.alphaF() - rest.alphaF()) * t));
    QPainter painter(this);
    // Centred with fractional coordinates: in a handle 8 wide, the line starts at 3.5 at rest and
    // at 2 when full.
    painter.fillRect(QRectF((width() - lineWidth) / 2, 0, lineWidth, height()), color);
}
