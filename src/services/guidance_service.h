#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <array>

class PreferencesStore;

// The gestures that first-use guidance teaches, in their stored order. The
// enumerator names are part of the preference keys.
enum class GuidanceTaskId {
    importBook,
    doubleClickOpenBook,
    doubleClickQuickSelect,
    clickOutsideCancelSelection,
    longPressDragSelect,
    mobileClickOutsideAiHide,
    clickAiSessionTextFocus,
    oneClickToggleBars,
};

inline constexpr std::array<GuidanceTaskId, 8> kAllGuidanceTasks = {
    GuidanceTaskId::importBook,          GuidanceTaskId::doubleClickOpenBook,
    GuidanceTaskId::doubleClickQuickSelect, GuidanceTaskId::clickOutsideCancelSelection,
    GuidanceTaskId::longPressDragSelect, GuidanceTaskId::mobileClickOutsideAiHide,
    GuidanceTaskId::clickAiSessionTextFocus, GuidanceTaskId::oneClickToggleBars,
};

// Remembers which teaching tasks the user has performed. One instance per
// window, over the process-wide preferences store: completed tasks are
// stored ("guidance_completed_<task>", not per user) and shared by every
// window, but each window reads them once in init(), so a task completed in
// one window shows as completed in another only after that window restarts.
// Dismissed tips live in memory only, for the life of the window.
//
// Preference store failures are not caught here; they reach the caller.
class GuidanceService : public QObject
{
    Q_OBJECT
public:
    explicit GuidanceService(PreferencesStore &preferences, QObject *parent = nullptr);

    static QString taskName(GuidanceTaskId task);
    static QString preferenceKey(GuidanceTaskId task);

    // Loads the completed tasks once; later calls do nothing.
    void init();
    bool isInitialised() const { return _initialised; }
    // Marks the task done (initialising first when needed); stores and
    // notifies only when it was not done yet. There is no way back.
    void completeTask(GuidanceTaskId task);
    // False until init() has run, whatever is stored.
    bool isCompleted(GuidanceTaskId task) const;

    bool isTipDismissed(GuidanceTaskId task) const;
    // Hides the task's tips until the window closes; notifies the first time.
    void dismissTip(GuidanceTaskId task);

signals:
    void changed();

private:
    PreferencesStore &_preferences;
    bool _initialised = false;
    QHash<GuidanceTaskId, bool> _completed;
    QSet<GuidanceTaskId> _dismissedTips;
};
