#pragma once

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

    QCoro::Task<> load();
    // Sign-in and sign-out: reads the new user's choice.
    QCoro::Task<> setActiveSettingsUserId(const QString &userId);
    // Moves the guest's choice to a signing-in user (the guest keeps none).
    QCoro::Task<> transferGuestSettingsToUser(const QString &userId);
    QString activeSettingsUserId() const;

    QString provider() const { return _provider; }
    QString modelName() const { return _modelName; }

signals:
    void changed();

private:
    PreferencesStore &_preferences;
    AIConfigManager &_aiConfig;
    QString _provider = QStringLiteral("local");
    QString _modelName;
    std::optional<QString> _activeSettingsUserId;
};
