/*
 * Forwards index-based jumps and scrolls to the attached list, held in a QPointer that turns null
 * when the list is destroyed, so calls after that do nothing.
 */
#include "shared/widgets/item_scroll_controller.h"

#include "shared/widgets/positioned_item_list.h"

void ItemScrollController::jumpTo(int index, double alignment)
{
    if (_list)
        _list->jumpTo(index, alignment);
}

void ItemScrollController::scrollTo(int index, double alignment, int durationMs, const QEasingCurve &curve)
{
    if (_list)
        _list->scrollTo(index, alignment, durationMs, curve);
}

PositionedItemList *ItemScrollController::list() const
{
    return _list;
}

bool ItemScrollController::isAttached() const
{
    return !_list.isNull();
}
