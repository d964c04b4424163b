#pragma once

#include "core/utils/write_failure.h"
#include "services/mobi_conversion_choice.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AIConfigSettingsLink;
class PreferencesStore;

// Small settings of the person using the app, one value per user in the
// preferences store (key scheme in SettingsUserKeys). One instance per window
// engine; a write of another window of the process loads them again.
//
// Every setter updates the property (and its signal) before it writes the
// store, so listeners see the new value at once; the store is written for the
// settings user active at the time of the write. A write that does not
// reach the file puts back the values in force (with their signals), starts
// no sync, and answers why; a setter answers nothing when it was saved.
class GeneralSettingsManager : public QObject
{
    Q_OBJECT
public:
    GeneralSettingsManager(PreferencesStore &store, AIConfigSettingsLink &aiConfig,
                           QObject *parent = nullptr);

    bool autoCloudSync() const { return _autoCloudSync; }
    bool isAskedAutoCloudSync() const { return _isAskedAutoCloudSync; }
    bool briefAiResponses() const { return _briefAiResponses; }
    bool contextAware() const { return _contextAware; }
    MobiConversionChoice mobiConversionChoice() const { return _mobiConversionChoice; }
    QString auxLanguage() const { return _auxLanguage; }
    QString activeSettingsUserId() const { return _activeSettingsUserId; }

    // Reads all six settings of the active settings user.
    QCoro::Task<> load();
    QCoro::Task<> setActiveSettingsUserId(const QString &userId);

    QCoro::Task<std::optional<WriteFailure>> setAutoCloudSync(bool value, bool triggerSync = true);
    QCoro::Task<std::optional<WriteFailure>> setIsAskedAutoCloudSync(bool value);
    QCoro::Task<std::optional<WriteFailure>> setBriefAiResponses(bool value, bool triggerSync = true);
    QCoro::Task<std::optional<WriteFailure>> setContextAware(bool value);
    QCoro::Task<std::optional<WriteFailure>> setMobiConversionChoice(MobiConversionChoice choice);
    QCoro::Task<std::optional<WriteFailure>> setAuxLanguage(const QString &languageCode, bool triggerSync = true);

    // Moves the guest's per-user preferences (also those of other managers
    // that share the key scheme) to the user; overwrites the user's values.
    // Errors end the transfer and are logged; keys already moved stay moved,
    // and a guest's value is removed only once the user's copy is written.
    QCoro::Task<> transferGuestSettingsToUser(const QString &userId);

    static QString briefAiInstructionForLanguage(const std::optional<QString> &languageCode);
    // The prompt (trailing white space removed) with the instruction appended
    // once; a prompt that already holds any instruction is left as it is.
    static QString appendBriefAiInstruction(const QString &prompt,
                                            const std::optional<QString> &languageCode);

    // The operating system's language as a short code ("en", "zh_Hant").
    static QString systemLanguageCode();
    static QString languageCodeForLocale(const QLocale &locale);

signals:
    void briefAiResponsesChanged(bool value);
    void contextAwareChanged(bool value);
    void auxLanguageChanged(const QString &value);

private:
    QString _key(const QString &key) const;
    // After a write: nothing when it reached the file, else the values in
    // force loaded again and the failure.
    std::optional<WriteFailure> _written(bool stored);
    void _setBriefAiResponses(bool value);
    void _setContextAware(bool value);
    void _setAuxLanguage(const QString &value);

    PreferencesStore &_store;
    AIConfigSettingsLink &_aiConfig;

    bool _autoCloudSync = false;
    bool _isAskedAutoCloudSync = false;
    bool _briefAiResponses = false;
    bool _contextAware = true;
    MobiConversionChoice _mobiConversionChoice = MobiConversionChoice::ask;
    QString _auxLanguage = QStringLiteral("system");
    QString _activeSettingsUserId = QStringLiteral("guest");
};
