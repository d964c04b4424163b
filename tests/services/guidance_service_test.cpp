/*
 * Checks how GuidanceService remembers finished tasks and dismissed tips over a PreferencesStore
 * in a temporary folder. A finished task goes into the service's own map and into a
 * guidance_completed_ key, and another service learns of it only through its own init(). A
 * dismissed tip stays in the service object and is never stored. A spy on changed tells real
 * changes from repeated calls.
 */
#include "platform/preferences_store.h"
#include "services/guidance_service.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class GuidanceServiceTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with an empty folder.
    QString prefsPath() const { return _dir.filePath(QStringLiteral("preferences.ini")); }
    QTemporaryDir _dir;
};

TEST_F(GuidanceServiceTest, FreshInstallationHasEveryTaskOpen)
{
    PreferencesStore prefs(prefsPath());
    GuidanceService service(prefs);
    QSignalSpy changed(&service, &GuidanceService::changed);
    service.init();
    EXPECT_TRUE(service.isInitialised());
    EXPECT_EQ(changed.count(), 1);
    for (GuidanceTaskId task : kAllGuidanceTasks)
        EXPECT_FALSE(service.isCompleted(task)) << GuidanceService::taskName(task).toStdString();
    service.init(); // loads once
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(GuidanceServiceTest, CompletionIsStoredPerTaskAndNotifiesOnce)
{
    {
        // This scope ends the first service and its store, so the checks after it see only what
        // reached the file.
        PreferencesStore prefs(prefsPath());
        GuidanceService service(prefs);
        QSignalSpy changed(&service, &GuidanceService::changed);
        // completeTask initialises first when needed (one notification for that).
        service.completeTask(GuidanceTaskId::doubleClickOpenBook);
        EXPECT_EQ(changed.count(), 2);
        EXPECT_TRUE(service.isCompleted(GuidanceTaskId::doubleClickOpenBook));
        EXPECT_EQ(prefs.getBool(QStringLiteral("guidance_completed_doubleClickOpenBook")), std::optional<bool>(true));

        // Removing the key behind the service's back makes a second write visible. The key stays
        // away, which is also why the next service finds this task open.
        prefs.remove(QStringLiteral("guidance_completed_doubleClickOpenBook"));
        service.completeTask(GuidanceTaskId::doubleClickOpenBook);
        EXPECT_EQ(changed.count(), 2) << "a second completion neither notifies";
        EXPECT_FALSE(prefs.contains(QStringLiteral("guidance_completed_doubleClickOpenBook")))
            << "nor writes the key again";
        service.completeTask(GuidanceTaskId::importBook);
        prefs.reload();
    }
    // Another window (or the next run) reads the stored tasks in its own init.
    PreferencesStore prefs(prefsPath());
    GuidanceService next(prefs);
    EXPECT_FALSE(next.isCompleted(GuidanceTaskId::importBook)) << "false until init has run";
    next.init();
    EXPECT_TRUE(next.isCompleted(GuidanceTaskId::importBook));
    EXPECT_FALSE(next.isCompleted(GuidanceTaskId::doubleClickOpenBook));
    EXPECT_FALSE(next.isCompleted(GuidanceTaskId::oneClickToggleBars));
    EXPECT_EQ(prefs.getBool(QStringLiteral("guidance_completed_importBook")), std::optional<bool>(true));
}

TEST_F(GuidanceServiceTest, WindowsKeepTheirOwnMapUntilRestart)
{
    // Both services share one store, yet a completion in one leaves the other's map as init()
    // filled it.
    PreferencesStore prefs(prefsPath());
    GuidanceService mainWindow(prefs);
    GuidanceService readerWindow(prefs);
    mainWindow.init();
    readerWindow.init();
    mainWindow.completeTask(GuidanceTaskId::longPressDragSelect);
    EXPECT_FALSE(readerWindow.isCompleted(GuidanceTaskId::longPressDragSelect));
}

TEST_F(GuidanceServiceTest, DismissedTipsLastOnlyForTheWindow)
{
    PreferencesStore prefs(prefsPath());
    {
        GuidanceService service(prefs);
        QSignalSpy changed(&service, &GuidanceService::changed);
        EXPECT_FALSE(service.isTipDismissed(GuidanceTaskId::doubleClickQuickSelect));
        // One notification in total: the repeated call is silent and, unlike completeTask,
        // dismissTip does not run init() first.
        service.dismissTip(GuidanceTaskId::doubleClickQuickSelect);
        service.dismissTip(GuidanceTaskId::doubleClickQuickSelect);
        EXPECT_TRUE(service.isTipDismissed(GuidanceTaskId::doubleClickQuickSelect));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_FALSE(service.isCompleted(GuidanceTaskId::doubleClickQuickSelect));
    }
    GuidanceService reopened(prefs);
    reopened.init();
    EXPECT_FALSE(reopened.isTipDismissed(GuidanceTaskId::doubleClickQuickSelect));
    EXPECT_TRUE(prefs.keys().filter(QStringLiteral("guidance")).isEmpty());
}

} // namespace
