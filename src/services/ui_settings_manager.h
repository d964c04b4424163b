#pragma once

#include "core/utils/write_failure.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AIConfigSettingsLink;
class PreferencesStore;

// The language of the app's texts. Stored per user under "ui_language", for
// the AI configuration's settings user (which the book service switches
// together with the general settings' user). One instance per window engine.
class UISettingsManager : public QObject
{
    Q_OBJECT
public:
    UISettingsManager(PreferencesStore &store, AIConfigSettingsLink &aiConfig, QObject *parent = nullptr);

    // Code of the chosen UILanguage; "system" at first.
    QString languageCode() const { return _languageCode; }
    // The chosen language's locale; none follows the system.
    std::optional<QLocale> locale() const { return _locale; }

    QCoro::Task<> load();
    // An unknown code selects "system". A choice that could not be saved
    // leaves the language in force and answers why.
    QCoro::Task<std::optional<WriteFailure>> updateLanguage(const QString &code, bool triggerSync = true);
    QCoro::Task<> transferGuestSettingsToUser(const QString &userId);

signals:
    // The window rebuilds its texts when this changes.
    void localeChanged(const std::optional<QLocale> &locale);

private:
    void _apply(const std::optional<QString> &code);

    PreferencesStore &_store;
    AIConfigSettingsLink &_aiConfig;
    QString _languageCode = QStringLiteral("system");
    std::optional<QLocale> _locale;
};
