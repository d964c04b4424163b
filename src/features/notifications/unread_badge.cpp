#include "features/notifications/unread_badge.h"

#include "core/theme/themed_style.h"

#include <QLabel>
#include <QtMath>


UnreadBadge::UnreadBadge(QWidget *child, int count, int size, std::optional<qreal> top, std::optional<qreal> right,
                         QWidget *parent)
    : QWidget(parent)
    , _child(child)
    , _count(count)
    , _size(size)
    , _topOffset(top)
    , _rightOffset(right)
{
    if (_child)
        _child->setParent(this);
    _badge = new QLabel(this);
    _badge->setObjectName(QStringLiteral("unreadBadge"));
    _badge->setAlignment(Qt::AlignCenter);
    _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    _updateBadge();
}

qreal UnreadBadge::_top() const
{
    return _topOffset.value_or(-_size / 3.0);
}

qreal UnreadBadge::_right() const
{
    return _rightOffset.value_or(-_size / 3.0);
}

void UnreadBadge::setCount(int count)
{
    if (count == _count)
        return;
    _count = count;
    _updateBadge();
}

QString UnreadBadge::badgeText() const
{
    if (_count <= 0)
        return QString();
    return _count > 99 ? QStringLiteral("99+") : QString::number(_count);
}

void UnreadBadge::_updateBadge()
{
    _badge->setText(badgeText());
    _badge->setVisible(_count > 0);
    const qreal radius = _size / 2.0;
    ThemedStyle::set(_badge, QStringLiteral("QLabel#unreadBadge { background: {error}; color: {onError};"
                                            " border: 1.5px solid {surface}; border-radius: %1px; padding: 0px 4px;"
                                            " font-weight: 700; font-size: %2px; }")
                                 .arg(radius)
                                 .arg(0.6 * _size));
    _badge->setMinimumSize(_size, _size);
    _badge->setMaximumHeight(_size);
    _badge->adjustSize();
    updateGeometry();
    _place();
}

QSize UnreadBadge::sizeHint() const
{
    QSize childSize(0, 0);
    if (_child) {
        childSize = _child->sizeHint().expandedTo(_child->minimumSizeHint());
        childSize = childSize.expandedTo(_child->minimumSize()).boundedTo(_child->maximumSize());
    }
    if (_count <= 0)
        return childSize;
    const int extraTop = qMax(0, qCeil(-_top()));
    const int extraRight = qMax(0, qCeil(-_right()));
    return childSize + QSize(extraRight, extraTop);
}

QSize UnreadBadge::minimumSizeHint() const
{
    return sizeHint();
}

void UnreadBadge::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _place();
}

void UnreadBadge::_place()
{
    const int extraTop = _count > 0 ? qMax(0, qCeil(-_top())) : 0;
    const int extraRight = _count > 0 ? qMax(0, qCeil(-_right())) : 0;
    const QSize area = size() - QSize(extraRight, extraTop);
    if (_child)
        _child->setGeometry(0, extraTop, qMax(0, area.width()), qMax(0, area.height()));
    if (_count <= 0)
        return;
    const QSize badgeSize = _badge->sizeHint().expandedTo(QSize(_size, _size));
    // Offsets are measured from the child's top and right edges.
    const int childRight = qMax(0, area.width());
    const int x = qRound(childRight - _right()) - badgeSize.width();
    const int y = qRound(extraTop + _top());
    _badge->setGeometry(x, y, badgeSize.width(), _size);
    _badge->raise();
}
