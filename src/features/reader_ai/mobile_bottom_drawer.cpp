/*
 * Shows content in a sheet over the lower half of the parent, above a dark barrier, and lets the
 * reader drag it down to dismiss it. Progress runs in _controller from 0 (hidden) to 1 (open); the
 * sheet's offset and the barrier's opacity are derived from it and, during a drag, from
 * _dragOffset, and _place() turns them into geometry. Mouse input arrives through the event
 * filter, which drives one set of drag methods for the handle and another for the content. A
 * finished drag of either kind ends in settle(), which closes the sheet or runs it back open. The
 * owner's callback runs only after the closing animation has finished.
 */
#include "features/reader_ai/mobile_bottom_drawer.h"

#include "features/reader_chrome/reader_chrome_style.h"
#include "services/guidance_service.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// The sheet: surface, top corners rounded 16, a shadow above it.
class DrawerSheet : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
        QPainterPath path;
        const QRectF r(rect());
        // The path starts and ends one pixel below the widget, so the antialiased bottom edge is
        // clipped away and leaves no faint line.
        path.moveTo(r.left(), r.bottom() + 1);
        path.lineTo(r.left(), r.top() + 16);
        path.quadTo(r.topLeft(), QPointF(r.left() + 16, r.top()));
        path.lineTo(r.right() - 16, r.top());
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + 16));
        path.lineTo(r.right(), r.bottom() + 1);
        path.closeSubpath();
        painter.fillPath(path, colors.scheme.surface);
    }
    // QWidget ignores presses by default, which would pass them up to the drawer and close it;
    // accepting them here keeps a tap on the sheet from counting as a tap on the barrier.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
};

// The grab bar: 60 x 6, fully rounded, onSurfaceVariant at 35 %.
class DrawerHandle : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SchemeColors::withOpacity(ReaderChromeStyle::of(this).scheme.onSurfaceVariant, 0.35));
        // Centred across the width: in a 360 px wide handle the bar starts at x = 150 and covers y
        // from 16 to 22.
        painter.drawRoundedRect(QRectF((width() - 60) / 2.0, 16, 60, 6), 3, 3);
    }
};

} // namespace

MobileBottomDrawer::MobileBottomDrawer(QWidget *content, std::function<void()> onClosed, GuidanceService *guidance,
                                       QWidget *parent)
    : QWidget(parent), _content(content), _onClosed(std::move(onClosed)), _guidance(guidance)
{
    setObjectName(QStringLiteral("MobileBottomDrawer"));
    _sheet = new DrawerSheet(this);
    _sheet->setObjectName(QStringLiteral("mobileBottomDrawerSheet"));
    auto *column = new QVBoxLayout(_sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _handle = new DrawerHandle(_sheet);
    _handle->setObjectName(QStringLiteral("mobileBottomDrawerHandle"));
    _handle->setFixedHeight(kHandleAreaHeight);
    _handle->setCursor(Qt::SizeVerCursor);
    _handle->installEventFilter(this);
    column->addWidget(_handle);
    // Reparenting hands the content to the sheet, which then deletes it with itself. A null
    // content leaves a sheet with only the handle.
    if (content) {
        content->setParent(_sheet);
        column->addWidget(content, 1);
        _watchContent(content);
    }
    // A child widget isn't told when its parent resizes, so the drawer watches the parent to keep
    // covering it.
    if (parent)
        parent->installEventFilter(this);
    _place();
    show();
    raise();
    // Slides in and fades the barrier in at once.
    _runController(1.0, kOpenMs, false);
}

// stop() doesn't emit finished, so destroying the drawer in the middle of a close doesn't call
// _onClosed.
MobileBottomDrawer::~MobileBottomDrawer()
{
    if (_animation)
        _animation->stop();
}

// Mouse events go first to the innermost child, so the filter is put on the whole subtree. Widgets
// created after this call are not covered by it.
void MobileBottomDrawer::_watchContent(QWidget *widget)
{
    widget->installEventFilter(this);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->installEventFilter(this);
}

bool MobileBottomDrawer::_contentScrolledToTop() const
{
    if (!_contentAtTop)
        return false;
    if (!_content)
        return true;
    // A scroll area in the content decides by its own position.
    QList<QAbstractScrollArea *> areas = _content->findChildren<QAbstractScrollArea *>();
    // findChildren() leaves out the widget it is called on, so content that is itself a scroll
    // area is added by hand, in first place.
    if (auto *self = qobject_cast<QAbstractScrollArea *>(_content))
        areas.prepend(self);
    // The first visible area with something to scroll decides; areas whose content fits are
    // skipped. If none can scroll, the content counts as being at the top.
    for (const QAbstractScrollArea *area : areas)
        if (area->isVisible() && area->verticalScrollBar()->maximum() > 0)
            return area->verticalScrollBar()->value() <= 0;
    return true;
}

qreal MobileBottomDrawer::sheetHeight() const
{
    return height() / 2.0;
}

qreal MobileBottomDrawer::_curved() const
{
    const QEasingCurve curve = _reversing ? ReaderChromeStyle::easeInCubic() : ReaderChromeStyle::easeOutCubic();
    return curve.valueForProgress(std::clamp(_controller, 0.0, 1.0));
}

qreal MobileBottomDrawer::sheetOffset() const
{
    return _dragging ? _dragOffset : (1.0 - _curved()) * sheetHeight();
}

// Dragging dims the barrier by at most 65 %: with the sheet pulled halfway down the factor is 1 -
// 0.65 * 0.5 = 0.675, and fully down it is 0.35.
qreal MobileBottomDrawer::barrierOpacity() const
{
    const qreal h = sheetHeight();
    const qreal f = _dragging && h > 0 ? std::clamp(_dragOffset / h, 0.0, 1.0) : 0.0;
    return kBarrierOpacity * std::clamp(_curved() * (1.0 - 0.65 * f), 0.0, 1.0);
}

// Moves _controller from its present value to target, so a new run takes over where an interrupted
// one stood. The interrupted run's done is dropped, because stop() doesn't emit finished.
void MobileBottomDrawer::_runController(qreal target, int ms, bool reverse, std::function<void()> done)
{
    if (_animation) {
        _animation->stop();
        _animation->deleteLater();
    }
    _reversing = reverse;
    auto *animation = new QVariantAnimation(this);
    // Closing from a progress near 0 can round to 0 ms; the duration is kept at 1 or more.
    animation->setDuration(std::max(1, ms));
    animation->setStartValue(_controller);
    animation->setEndValue(target);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _controller = value.toReal();
        _place();
    });
    QPointer<MobileBottomDrawer> self(this);
    connect(animation, &QVariantAnimation::finished, this, [self, target, done] {
        if (!self)
            return;
        self->_controller = target;
        self->_place();
        if (done)
            done();
    });
    _animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MobileBottomDrawer::animateClose()
{
    if (_closing)
        return;
    _closing = true;
    if (_guidance)
        _guidance->completeTask(GuidanceTaskId::mobileClickOutsideAiHide);
    QPointer<MobileBottomDrawer> self(this);
    // The time shrinks with the distance left: at progress 0.5 the close takes half of kOpenMs.
    _runController(0.0, int(std::round(kOpenMs * _controller)), true, [self] {
        if (self && self->_onClosed)
            self->_onClosed();
    });
}

// --- drags -------------------------------------------------------------------------------

void MobileBottomDrawer::handleDragStart()
{
    _dragging = true;
    _dragOffset = 0.0;
    _place();
}

void MobileBottomDrawer::handleDragUpdate(qreal deltaY)
{
    _dragOffset = std::clamp(_dragOffset + deltaY, 0.0, sheetHeight());
    _place();
}

void MobileBottomDrawer::handleDragEnd(qreal velocityY)
{
    // A fling replaces the dragged distance with 26 % of the sheet's height, whatever it was: 104
    // px for a 400 px sheet. settle() then judges that value.
    if (velocityY > kFlingVelocity)
        _dragOffset = 0.26 * sheetHeight();
    settle();
}

void MobileBottomDrawer::handleDragCancel()
{
    _dragging = false;
    _dragOffset = 0.0;
    _place();
}

void MobileBottomDrawer::contentPointerDown(const QPointF &position)
{
    _pointerDown = position;
    _contentDrag = false;
}

void MobileBottomDrawer::contentPointerMove(const QPointF &position)
{
    if (!_pointerDown)
        return;
    const qreal dy = position.y() - _pointerDown->y();
    const qreal dx = position.x() - _pointerDown->x();
    // A sheet drag begins only on a mostly downward move with the content at its top: 50 down and
    // 40 across starts one, 30 down and 40 across doesn't. Once begun, it isn't tested again.
    if (!_dragging && _contentScrolledToTop() && dy > 0 && dy > std::abs(dx)) {
        _dragging = true;
        _contentDrag = true;
    }
    if (_dragging && _contentDrag) {
        // Measured from the press point rather than added up as for the handle, so moving back
        // above that point holds the offset at 0.
        _dragOffset = std::clamp(dy, 0.0, sheetHeight());
        _place();
    }
}

void MobileBottomDrawer::contentPointerUp()
{
    _pointerDown.reset();
    if (_dragging && _contentDrag)
        settle();
    _contentDrag = false;
}

void MobileBottomDrawer::contentPointerCancel()
{
    _pointerDown.reset();
    if (_dragging && _contentDrag) {
        _dragging = false;
        _contentDrag = false;
        _runController(1.0, kSpringMs, false);
        // The controller runs on its own curve: the spring back is eased.
        if (_animation)
            _animation->setEasingCurve(ReaderChromeStyle::easeOutCubic());
    }
}

void MobileBottomDrawer::settle()
{
    const qreal h = sheetHeight();
    if (_dragOffset > kCloseFraction * h) {
        // Turns the drag into progress before animateClose() reads it for the duration: 300 px of
        // a 400 px sheet gives 0.25.
        _controller = h > 0 ? std::clamp(1.0 - _dragOffset / h, 0.0, 1.0) : 0.0;
        _dragging = false;
        animateClose();
    } else {
        _dragging = false;
        _runController(1.0, kSpringMs, false);
        if (_animation)
            _animation->setEasingCurve(ReaderChromeStyle::easeOutCubic());
    }
    _place();
}

// --- widget ------------------------------------------------------------------------------

void MobileBottomDrawer::_place()
{
    if (QWidget *p = parentWidget())
        setGeometry(p->rect());
    const int h = int(std::round(sheetHeight()));
    // With a drawer 800 high, the sheet is 400 high and rests at y = 400; an offset of 100 puts it
    // at 500.
    _sheet->setGeometry(0, int(std::round(height() - h + sheetOffset())), width(), h);
    update();
    emit geometryStateChanged();
}

void MobileBottomDrawer::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, int(std::round(255 * barrierOpacity()))));
}

void MobileBottomDrawer::mousePressEvent(QMouseEvent *event)
{
    // The barrier: a tap outside the sheet closes it.
    event->accept();
    animateClose();
}

bool MobileBottomDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            _place();
        return false;
    }
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // The sheet moves under the pointer during a drag, so local positions would shift with it;
    // global ones don't.
    const QPointF global = mouse->globalPosition();
    if (watched == _handle) {
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            handleDragStart();
            _lastY = global.y();
            _velocity = 0;
            _moveClock.restart();
        } else if (type == QEvent::MouseMove && _dragging) {
            const qreal dy = global.y() - _lastY;
            // restart() returns the time since the previous move; the minimum of 1 ms avoids
            // dividing by zero. 12 px in 16 ms gives 750 px per second.
            const qint64 ms = std::max<qint64>(1, _moveClock.restart());
            _velocity = dy * 1000.0 / ms;
            _lastY = global.y();
            handleDragUpdate(dy);
        } else if (type == QEvent::MouseButtonRelease && _dragging) {
            // A pause before letting go is no fling.
            handleDragEnd(_moveClock.elapsed() > 100 ? 0.0 : _velocity);
        }
        // Mouse events on the handle stop here, whatever the button, so they don't travel up to
        // the barrier and close the drawer.
        return true;
    }
    // The content: its own scrolling goes on unless a sheet drag began.
    if (type == QEvent::MouseButtonPress)
        contentPointerDown(global);
    else if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton))
        contentPointerMove(global);
    else if (type == QEvent::MouseButtonRelease) {
        // Read before contentPointerUp(), which clears both flags; otherwise the release that ends
        // a sheet drag would also reach the content as a click.
        const bool consumed = _dragging && _contentDrag;
        contentPointerUp();
        return consumed;
    }
    // False for a press, since contentPointerDown() has just cleared _contentDrag; true from the
    // move that starts a sheet drag, so the content stops receiving moves.
    return _dragging && _contentDrag;
}
