#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class AIConfigManager;
class PreferencesStore;

// The user's choice of embedding provider and model ("embedding_provider",
// "embedding_model_name", per user).
class EmbeddingConfigManager : public QObject
{
    Q_OBJECT
public:
    EmbeddingConfigManager(PreferencesStore &preferences, AIConfigManager &aiConfig, QObject *parent = nullptr);

    QCoro::Task<> load();

    QString provider() const { return _provider; }
    QString modelName() const { return _modelName; }

signals:
    void changed();

private:
    PreferencesStore &_preferences;
    AIConfigManager &_aiConfig;
    QString _provider = QStringLiteral("local");
    QString _modelName;
};
