#pragma once

#include "services/ai_config_settings_link.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class PreferencesStore;

// The AI configuration of one window for its settings user: the active
// provider and model. changed() fires on every change of the configuration
// and at the end of every loadConfig(); the main window forwards it to the
// reader windows, which reload from the shared preferences file.
class AIConfigManager : public QObject, public AIConfigSettingsLink
{
    Q_OBJECT
public:
    explicit AIConfigManager(PreferencesStore &preferences, QObject *parent = nullptr);

    // With fetchModels the main window would refresh model lists in the
    // background; reloadFromStorage re-reads the preferences file first.
    QCoro::Task<> loadConfig(bool fetchModels, bool reloadFromStorage = false);
    QCoro::Task<> setActiveSettingsUserId(const QString &userId);
    // Chooses the active provider (and optionally its model) for the settings user.
    QCoro::Task<> setActiveProvider(const QString &provider, const QString &modelName = {});

    QString activeSettingsUserId() const override { return _activeSettingsUserId; }
    QCoro::Task<> triggerSettingsSync() override;

    QString provider() const { return _provider; }
    QString activeModel() const { return _activeModel; }
    bool isFetchingModelLists() const { return _fetchModelLists; }

    static QString normalizeSettingsUserId(const QString &userId);

signals:
    void changed();

private:
    QString _scopedPrefKey(const QString &key) const;

    PreferencesStore &_preferences;
    QString _activeSettingsUserId = QStringLiteral("guest");
    QString _provider = QStringLiteral("quorvelAI");
    QString _activeModel;
    bool _fetchModelLists = false;
};
