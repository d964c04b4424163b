#include "features/ai_context/embedding_config_manager.h"

#include "platform/preferences_store.h"
#include "services/settings_user_keys.h"
#include "services/ai_config_manager.h"

EmbeddingConfigManager::EmbeddingConfigManager(PreferencesStore &preferences, AIConfigManager &aiConfig,
                                               QObject *parent)
    : QObject(parent)
    , _preferences(preferences)
    , _aiConfig(aiConfig)
{
}

namespace {
const QString kProviderKey = QStringLiteral("embedding_provider");
const QString kModelNameKey = QStringLiteral("embedding_model_name");
} // namespace

QString EmbeddingConfigManager::activeSettingsUserId() const
{
    return _activeSettingsUserId.value_or(_aiConfig.activeSettingsUserId());
}

QCoro::Task<> EmbeddingConfigManager::load()
{
    const QString user = activeSettingsUserId();
    _provider = _preferences.getString(SettingsUserKeys::scopedKey(kProviderKey, user)).value_or(QStringLiteral("local"));
    _modelName = _preferences.getString(SettingsUserKeys::scopedKey(kModelNameKey, user)).value_or(QString());
    emit changed();
    co_return;
}

QCoro::Task<> EmbeddingConfigManager::setActiveSettingsUserId(const QString &userId)
{
    _activeSettingsUserId = SettingsUserKeys::normalizeUserId(userId);
    co_await load();
}

QCoro::Task<> EmbeddingConfigManager::transferGuestSettingsToUser(const QString &userId)
{
    const QString user = SettingsUserKeys::normalizeUserId(userId);
    if (user == SettingsUserKeys::guest)
        co_return;
    for (const QString &key : {kProviderKey, kModelNameKey}) {
        const QString guestKey = SettingsUserKeys::scopedKey(key, SettingsUserKeys::guest);
        if (const std::optional<QString> value = _preferences.getString(guestKey))
            _preferences.setString(SettingsUserKeys::scopedKey(key, user), *value);
        _preferences.remove(guestKey);
    }
}
