#include "features/ai_context/embedding_config_manager.h"

#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"

EmbeddingConfigManager::EmbeddingConfigManager(PreferencesStore &preferences, AIConfigManager &aiConfig,
                                               QObject *parent)
    : QObject(parent)
    , _preferences(preferences)
    , _aiConfig(aiConfig)
{
}

QCoro::Task<> EmbeddingConfigManager::load()
{
    const QString suffix = QStringLiteral("__owner__") + _aiConfig.activeSettingsUserId();
    _provider = _preferences.getString(QStringLiteral("embedding_provider") + suffix).value_or(QStringLiteral("local"));
    _modelName = _preferences.getString(QStringLiteral("embedding_model_name") + suffix).value_or(QString());
    emit changed();
    co_return;
}
