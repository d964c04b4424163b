#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QPointer>

class PositionedItemList;

// Jumps or scrolls a positioned list to an item index. Owned by whoever
// drives the list (the reader screen); attached while a list uses it, and
// every call is a no-op while detached.
class ItemScrollController : public QObject
{
    Q_OBJECT
public:
    explicit ItemScrollController(QObject *parent = nullptr) : QObject(parent) {}

    bool isAttached() const;
    PositionedItemList *list() const;

    // Shows item `index` with its leading edge at `alignment` × viewport
    // height from the top (0.0 top, 0.5 middle, 1.0 bottom), at once.
    void jumpTo(int index, double alignment = 0.0);
    // The same over `durationMs` with `curve`.
    void scrollTo(int index, double alignment, int durationMs,
                  const QEasingCurve &curve = QEasingCurve(QEasingCurve::Linear));

private:
    friend class PositionedItemList;
    QPointer<PositionedItemList> _list;
};
