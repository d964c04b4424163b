#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

// A child widget with a count badge at its top-right corner. The badge hangs
// outside the child's corner (by a third of its size unless offsets are
// given); the widget grows by that much so nothing is clipped. A count of 0
// or less shows the child alone.
class UnreadBadge : public QWidget
{
    Q_OBJECT
public:
    UnreadBadge(QWidget *child, int count, int size, std::optional<qreal> top = std::nullopt,
                std::optional<qreal> right = std::nullopt, QWidget *parent = nullptr);

    int count() const { return _count; }
    void setCount(int count);
    // "", the count, or "99+" above 99.
    QString badgeText() const;
    QLabel *badge() const { return _badge; }
    QWidget *child() const { return _child; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    qreal _top() const;
    qreal _right() const;
    void _updateBadge();
    void _place();

    QPointer<QWidget> _child;
    QLabel *_badge = nullptr;
    int _count = 0;
    int _size = 16;
    std::optional<qreal> _topOffset;
    std::optional<qreal> _rightOffset;
};
