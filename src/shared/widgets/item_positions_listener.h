#pragma once

#include "shared/widgets/item_position.h"

#include <QObject>

class PositionedItemList;

// The visible items of a positioned list, in index order, with their edges
// as fractions of the viewport. itemPositionsChanged() is emitted whenever
// the set or an edge changes (every scroll step, every height change that
// moves an item on screen).
class ItemPositionsListener : public QObject
{
    Q_OBJECT
public:
    explicit ItemPositionsListener(QObject *parent = nullptr) : QObject(parent) {}

    const ItemPositions &itemPositions() const { return _positions; }

signals:
    void itemPositionsChanged();

private:
    friend class PositionedItemList;
    void _set(const ItemPositions &positions)
    {
        if (positions == _positions)
            return;
        _positions = positions;
        emit itemPositionsChanged();
    }
    ItemPositions _positions;
};
