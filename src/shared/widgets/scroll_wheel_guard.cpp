#include "shared/widgets/scroll_wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace {

// A focus policy that lets the wheel focus the control (combo and spin
// boxes have it by default) would hand it the wheel at once: Qt gives the
// focus before the event is delivered.
void scrollWheelGuardKeepWheelFocus(QWidget *widget)
{
    if (ScrollWheelGuard::isGuarded(widget) && widget->focusPolicy() == Qt::WheelFocus)
        widget->setFocusPolicy(Qt::StrongFocus);
}

} // namespace

ScrollWheelGuard::ScrollWheelGuard(QWidget *root)
    : QObject(root)
{
    setObjectName(QStringLiteral("scrollWheelGuard"));
    _watch(root);
}

void ScrollWheelGuard::install(QWidget *root)
{
    if (!root || root->findChild<ScrollWheelGuard *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new ScrollWheelGuard(root);
}

bool ScrollWheelGuard::isGuarded(const QWidget *widget)
{
    if (qobject_cast<const QAbstractSlider *>(widget))
        return !qobject_cast<const QScrollBar *>(widget);
    return qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QComboBox *>(widget);
}

void ScrollWheelGuard::_watch(QWidget *widget)
{
    // Installing twice keeps one filter.
    widget->installEventFilter(this);
    scrollWheelGuardKeepWheelFocus(widget);
    for (QWidget *child : widget->findChildren<QWidget *>()) {
        child->installEventFilter(this);
        scrollWheelGuardKeepWheelFocus(child);
    }
}

bool ScrollWheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        // A child is announced from its base constructor: what kind of
        // control it is shows only once it is polished.
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            _watch(child);
        break;
    case QEvent::Polish:
        if (auto *widget = qobject_cast<QWidget *>(watched))
            scrollWheelGuardKeepWheelFocus(widget);
        break;
    case QEvent::Wheel:
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && isGuarded(widget) && !widget->hasFocus()) {
            // Ignored, the event goes on to the parents (the scroll area).
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
