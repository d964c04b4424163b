/*
 * Passes scroll requests on to the attached list through a pointer that clears itself when the
 * list is destroyed.
 */
#include "shared/widgets/scroll_offset_controller.h"

#include "shared/widgets/positioned_item_list.h"

void ScrollOffsetController::animateScroll(double offset, int durationMs, const QEasingCurve &curve)
{
    if (_list)
        _list->scrollBy(offset, durationMs, curve);
}

PositionedItemList *ScrollOffsetController::list() const
{
    return _list;
}

bool ScrollOffsetController::isAttached() const
{
    return !_list.isNull();
}
