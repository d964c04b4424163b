/*
 * Tracks per task whether its guidance is completed, which is stored in the preferences, and
 * whether its tip was dismissed, which lives only in this object and is gone with it. The
 * completed state counts only after init(); changed() follows that load and a real change in
 * either state.
 */
#include "services/guidance_service.h"

#include "platform/preferences_store.h"

GuidanceService::GuidanceService(PreferencesStore &preferences, QObject *parent)
    : QObject(parent)
    , _preferences(preferences)
{
}

// The name becomes part of the stored key, as in "guidance_completed_importBook", so altering one
// makes a completed task count as open again.
QString GuidanceService::taskName(GuidanceTaskId task)
{
    switch (task) {
    case GuidanceTaskId::importBook:
        return QStringLiteral("importBook");
    case GuidanceTaskId::doubleClickOpenBook:
        return QStringLiteral("doubleClickOpenBook");
    case GuidanceTaskId::doubleClickQuickSelect:
        return QStringLiteral("doubleClickQuickSelect");
    case GuidanceTaskId::clickOutsideCancelSelection:
        return QStringLiteral("clickOutsideCancelSelection");
    case GuidanceTaskId::longPressDragSelect:
        return QStringLiteral("longPressDragSelect");
    case GuidanceTaskId::mobileClickOutsideAiHide:
        return QStringLiteral("mobileClickOutsideAiHide");
    case GuidanceTaskId::clickAiSessionTextFocus:
        return QStringLiteral("clickAiSessionTextFocus");
    case GuidanceTaskId::oneClickToggleBars:
        return QStringLiteral("oneClickToggleBars");
    }
    return QString();
}

QString GuidanceService::preferenceKey(GuidanceTaskId task)
{
    return QStringLiteral("guidance_completed_") + taskName(task);
}

void GuidanceService::init()
{
    if (_initialised)
        return;
    for (GuidanceTaskId task : kAllGuidanceTasks)
        _completed.insert(task, _preferences.getBool(preferenceKey(task)).value_or(false));
    // Set before the signal, because isCompleted() answers false until then and listeners would
    // miss the loaded values.
    _initialised = true;
    emit changed();
}

void GuidanceService::completeTask(GuidanceTaskId task)
{
    // Without the load, a task completed in an earlier run would be written and announced again,
    // and isCompleted() would go on answering false.
    if (!_initialised)
        init();
    if (_completed.value(task, false))
        return;
    _completed.insert(task, true);
    _preferences.setBool(preferenceKey(task), true);
    emit changed();
}

bool GuidanceService::isCompleted(GuidanceTaskId task) const
{
    return _initialised && _completed.value(task, false);
}

bool GuidanceService::isTipDismissed(GuidanceTaskId task) const
{
    return _dismissedTips.contains(task);
}

void GuidanceService::dismissTip(GuidanceTaskId task)
{
    if (_dismissedTips.contains(task))
        return;
    _dismissedTips.insert(task);
    emit changed();
}
