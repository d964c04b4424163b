/*
 * Stores the selection before emitting changed(), so listeners read the new state.
 */
#include "features/reader/data/services/selection_notifier.h"

void SelectionNotifier::setState(const SelectionState &state)
{
    if (_state == state)
        return;
    _state = state;
    emit changed();
}

void SelectionNotifier::clear()
{
    setState(SelectionState{});
}
