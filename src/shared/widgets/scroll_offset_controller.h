#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>

class PositionedItemList;

// Scrolls a positioned list by a pixel offset (positive = towards the end).
// Owned by whoever drives the list; a no-op while no list is attached.
class ScrollOffsetController : public QObject
{
    Q_OBJECT
public:
    explicit ScrollOffsetController(QObject *parent = nullptr) : QObject(parent) {}

    bool isAttached() const;
    PositionedItemList *list() const;

    void animateScroll(double offset, int durationMs, const QEasingCurve &curve = QEasingCurve(QEasingCurve::Linear));

private:
    friend class PositionedItemList;
    QPointer<PositionedItemList> _list;
};
