/*
 * Keeps the selection's two ends and announces each write to them through changed(). The ends can
 * be replaced together or singly, and clearing also resets the drag anchors and tap flag before
 * listeners run.
 */
#include "reader_stores/selection_notifier.h"

#include "core/utils/log_categories.h"
#include "services/guidance_service.h"

#include <exception>

SelectionNotifier::SelectionNotifier(GuidanceService *guidance, QObject *parent)
    : QObject(parent)
    , _guidance(guidance)
{
}

void SelectionNotifier::updateSelection(const std::optional<SelectionPosition> &start,
                                        const std::optional<SelectionPosition> &end)
{
    _state = SelectionState{start, end};
    emit changed();
}

void SelectionNotifier::updateStart(const QString &nodeId, int offset, const std::optional<QString> &character)
{
    _state.start = SelectionPosition{nodeId, offset, character, std::nullopt};
    emit changed();
}

void SelectionNotifier::updateEnd(const QString &nodeId, int offset, const std::optional<QString> &character)
{
    _state.end = SelectionPosition{nodeId, offset, character, std::nullopt};
    emit changed();
}

void SelectionNotifier::clear()
{
    // Must be read before the reset below, after which both ends are gone.
    const bool hadSelection = _state.hasBothEnds();
    _state = SelectionState{};
    _suppressNextTap = false;
    _anchorStart.reset();
    _anchorEnd.reset();
    emit changed();
    // The guarded pointer turns null if the service is destroyed first, so it is checked at each
    // clearing.
    if (!hadSelection || !_guidance)
        return;
    // A side task: its failure never stops the clearing.
    try {
        _guidance->completeTask(GuidanceTaskId::clickOutsideCancelSelection);
    } catch (const std::exception &error) {
        qCWarning(lcReader) << "Failed to complete guidance task:" << error.what();
    }
}
