#include "services/think_controller.h"

#include "platform/preferences_store.h"

ThinkController::ThinkController(PreferencesStore &preferences, QObject *parent)
    : QObject(parent)
    , _preferences(preferences)
{
}

QCoro::Task<> ThinkController::load()
{
    _disabled = _preferences.getBool(QStringLiteral("disable_thinking")).value_or(false);
    emit changed();
    co_return;
}
