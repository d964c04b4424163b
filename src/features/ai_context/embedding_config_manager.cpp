/*
 * Keeps one embedding choice in memory and in step with the preferences, where provider and model
 * lie under separate keys for each settings user. Loading replaces the choice in memory and
 * reports it; setting writes both keys first and takes the choice over only when both writes
 * succeed. Switching the user loads again, as does a change made elsewhere in the process. Moving
 * a guest's choice touches only the preferences, so it shows here after the next load.
 */
#include "features/ai_context/embedding_config_manager.h"

#include "features/ai_context/embedding_model_option.h"

#include "platform/preferences_store.h"
#include "services/settings_user_keys.h"
#include "services/ai_config_manager.h"

EmbeddingConfigManager::EmbeddingConfigManager(PreferencesStore &preferences, AIConfigManager &aiConfig,
                                               QObject *parent)
    : QObject(parent)
    , _preferences(preferences)
    , _aiConfig(aiConfig)
{
    // Another window of the process chose another embedding provider.
    connect(&_preferences, &PreferencesStore::changedElsewhere, this, [this](const QString &key) {
        if (key.startsWith(QLatin1String("embedding_")))
            load();
    });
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
    const std::optional<QString> storedProvider = _preferences.getString(SettingsUserKeys::scopedKey(kProviderKey, user));
    const EmbeddingProvider provider =
        EmbeddingProviders::fromName(storedProvider.value_or(QString())).value_or(EmbeddingProvider::quorvelAI);
    const std::optional<QString> storedModel = _preferences.getString(SettingsUserKeys::scopedKey(kModelNameKey, user));
    // A stored model is kept as written; only a blank one falls back.
    const QString model = storedModel && !storedModel->trimmed().isEmpty() ? *storedModel : defaultModelNameFor(provider);
    _config = EmbeddingConfig{provider, model};
    // Sent after the choice is in place, so listeners read the new one, and sent even when nothing
    // differs from before.
    emit changed();
    co_return;
}

QCoro::Task<std::optional<WriteFailure>> EmbeddingConfigManager::setConfig(EmbeddingConfig config, bool triggerSync)
{
    config.modelName = config.modelName.trimmed();
    if (config.modelName.isEmpty())
        config.modelName = defaultModelNameFor(config.provider);
    const QString user = activeSettingsUserId();
    const QString providerName = EmbeddingProviders::name(config.provider);
    if (!_preferences.setString(SettingsUserKeys::scopedKey(kProviderKey, user), providerName)
        || !_preferences.setString(SettingsUserKeys::scopedKey(kModelNameKey, user), config.modelName)) {
        // The default value makes the answer non-empty even if the store names no reason, so a
        // caller can still tell that the write failed. The reason is read before load() uses the
        // store again.
        const WriteFailure failure = _preferences.lastWriteFailure().value_or(WriteFailure{});
        co_await load();
        co_return failure;
    }
    _config = config;
    // Listeners hear of the choice before the sync starts and do not wait for it.
    emit changed();
    if (triggerSync)
        co_await _aiConfig.triggerAiConfigSync();
    co_return std::nullopt;
}

QString EmbeddingConfigManager::defaultModelNameFor(EmbeddingProvider provider)
{
    // The first option is the default, so the order of the options matters; a provider without
    // options gets an empty name.
    const QList<EmbeddingModelOption> options = EmbeddingModelOption::optionsFor(provider);
    return options.isEmpty() ? QString() : options.first().modelName;
}

bool EmbeddingConfigManager::isProviderUsable(EmbeddingProvider provider) const
{
    switch (provider) {
    case EmbeddingProvider::openai: return _aiConfig.isProviderConfigured(AIProvider::openai);
    case EmbeddingProvider::googleAI: return _aiConfig.isProviderConfigured(AIProvider::googleAI);
    // These need no API key here, so the answer is true for them, for disabled as well: true does
    // not mean that vectors can be made.
    case EmbeddingProvider::local:
    case EmbeddingProvider::quorvelAI:
    case EmbeddingProvider::disabled:
        break;
    }
    return true;
}

QCoro::Task<> EmbeddingConfigManager::setActiveSettingsUserId(const QString &userId)
{
    _activeSettingsUserId = SettingsUserKeys::normalizeUserId(userId);
    co_await load();
}

QCoro::Task<> EmbeddingConfigManager::transferGuestSettingsToUser(const QString &userId)
{
    const QString user = SettingsUserKeys::normalizeUserId(userId);
    // For the guest, source and target would be the same key, and the removal below would delete
    // the choice.
    if (user == SettingsUserKeys::guest)
        co_return;
    // Each key moves on its own, and a value the guest has replaces the one the user already had.
    for (const QString &key : {kProviderKey, kModelNameKey}) {
        const QString guestKey = SettingsUserKeys::scopedKey(key, SettingsUserKeys::guest);
        if (const std::optional<QString> value = _preferences.getString(guestKey)) {
            // The guest keeps a choice the user's copy could not take.
            if (!_preferences.setString(SettingsUserKeys::scopedKey(key, user), *value))
                continue;
        }
        _preferences.remove(guestKey);
    }
}
