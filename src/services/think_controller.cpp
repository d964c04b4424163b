/*
 * Caches one preference flag and reads it again when the store reports that key changed elsewhere.
 * Each load() emits changed(), even if the value is the same.
 */
#include "services/think_controller.h"

#include "platform/preferences_store.h"

ThinkController::ThinkController(PreferencesStore &preferences, QObject *parent)
    : QObject(parent)
    , _preferences(preferences)
{
    // The switch flipped in another window of the process.
    connect(&_preferences, &PreferencesStore::changedElsewhere, this, [this](const QString &key) {
        if (key == QLatin1String("disable_thinking"))
            load();
    });
}

QCoro::Task<> ThinkController::load()
{
    _disabled = _preferences.getBool(QStringLiteral("disable_thinking")).value_or(false);
    emit changed();
    co_return;
}
