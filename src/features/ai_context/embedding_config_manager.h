#pragma once

#include "core/utils/write_failure.h"
#include "features/ai_context/embedding_config.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AIConfigManager;
class PreferencesStore;

// The user's choice of embedding provider and model ("embedding_provider",
// "embedding_model_name", per user). Its settings user follows the AI
// configuration's until a sign-in or sign-out sets its own.
class EmbeddingConfigManager : public QObject
{
    Q_OBJECT
public:
    EmbeddingConfigManager(PreferencesStore &preferences, AIConfigManager &aiConfig, QObject *parent = nullptr);

    // Reads the active user's choice; an unknown provider is `quorvelAI`, a
    // blank model the provider's default.
    QCoro::Task<> load();
    // Stores and writes a choice (a blank model becomes the provider's
    // default); with triggerSync the settings copy is stamped and uploaded.
    // A choice the preferences file could not take is not kept: the choice
    // in force is loaded again, and the answer says why.
    QCoro::Task<std::optional<WriteFailure>> setConfig(EmbeddingConfig config, bool triggerSync = true);
    // Sign-in and sign-out: reads the new user's choice.
    QCoro::Task<> setActiveSettingsUserId(const QString &userId);
    // Moves the guest's choice to a signing-in user (the guest keeps none).
    QCoro::Task<> transferGuestSettingsToUser(const QString &userId);
    QString activeSettingsUserId() const;

    EmbeddingConfig config() const { return _config; }
    EmbeddingProvider provider() const { return _config.provider; }
    QString modelName() const { return _config.modelName; }

    static QString defaultModelNameFor(EmbeddingProvider provider);
    // Online providers need the API key of the AI provider of that name.
    bool isProviderUsable(EmbeddingProvider provider) const;

signals:
    void changed();

private:
    PreferencesStore &_preferences;
    AIConfigManager &_aiConfig;
    EmbeddingConfig _config;
    std::optional<QString> _activeSettingsUserId;
};
