#include "services/ai_config_manager.h"

#include "platform/preferences_store.h"

#include <QDateTime>

AIConfigManager::AIConfigManager(PreferencesStore &preferences, QObject *parent)
    : QObject(parent)
    , _preferences(preferences)
{
}

QString AIConfigManager::normalizeSettingsUserId(const QString &userId)
{
    const QString trimmed = userId.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("guest") : trimmed;
}

QString AIConfigManager::_scopedPrefKey(const QString &key) const
{
    return key + QStringLiteral("__owner__") + _activeSettingsUserId;
}

QCoro::Task<> AIConfigManager::loadConfig(bool fetchModels, bool reloadFromStorage)
{
    if (reloadFromStorage)
        _preferences.reload();
    const bool guest = _activeSettingsUserId == QStringLiteral("guest");
    std::optional<QString> provider = _preferences.getString(_scopedPrefKey(QStringLiteral("ai_provider")));
    std::optional<QString> model = _preferences.getString(_scopedPrefKey(QStringLiteral("ai_active_model")));
    // Older versions kept the guest's choice under unscoped keys.
    if (guest && !provider)
        provider = _preferences.getString(QStringLiteral("ai_provider"));
    if (guest && !model)
        model = _preferences.getString(QStringLiteral("ai_active_model"));
    _provider = provider.value_or(QStringLiteral("quorvelAI"));
    _activeModel = model.value_or(QString());
    // The model-list refresh runs only in the main window.
    _fetchModelLists = fetchModels;
    emit changed();
    co_return;
}

QCoro::Task<> AIConfigManager::setActiveSettingsUserId(const QString &userId)
{
    _activeSettingsUserId = normalizeSettingsUserId(userId);
    co_await loadConfig(true, true);
}

QCoro::Task<> AIConfigManager::setActiveProvider(const QString &provider, const QString &modelName)
{
    if (provider == _provider && modelName == _activeModel)
        co_return;
    _provider = provider;
    _activeModel = modelName;
    _preferences.setString(_scopedPrefKey(QStringLiteral("ai_provider")), provider);
    _preferences.setString(_scopedPrefKey(QStringLiteral("ai_active_model")), modelName);
    _preferences.setString(QStringLiteral("ai_config_last_updated"),
                           QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    // Other processes read the file; flush now rather than at exit.
    _preferences.reload();
    emit changed();
}

QCoro::Task<> AIConfigManager::triggerSettingsSync()
{
    _preferences.setString(QStringLiteral("settings_last_updated"),
                           QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    co_return;
}
