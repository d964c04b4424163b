#pragma once

#include "core/utils/write_failure.h"
#include "language/speech/tts_language.h"
#include "language/speech/tts_language_settings.h"
#include "platform/speech/speech_synthesizer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppLocalizations;
class PreferencesStore;
class TtsState;

// Read-aloud of one window: the one owner of its speech synthesiser. Keeps
// one settings record per read-aloud language, the languages the user has
// set up and the two reading options in the preferences, and speaks one
// text at a time for its callers (the selection menu, the read-aloud
// controller, the settings' test sentence).
//
// Utterance bookkeeping. Every speak and every stop raises _requestSerial.
// A speak remembers its number; when the preparation (engine, language,
// voice, parameters: each an asynchronous synthesiser call) is overtaken by
// a newer speak or a stop, it gives up before speaking.
//
//   idle --speak--> active --completion | cancel | error--> idle
//
// A stop or a newer speak while an utterance is active turns that
// utterance's own terminal event into a suppressed one:
// _suppressedTerminalEvents counts the events still to swallow, so a
// completion reaches completionHandler only for the utterance handed over
// last (with its number, _speakingSerial). _pendingStopSerial lets only
// the latest stop clear TtsState when its cancel arrives. A start event
// counts only while an utterance is active: a stopped one's late start
// would mark TtsState playing with nothing left to clear it.
//
// Without a synthesiser every synthesiser call fails and is logged like any
// other failure.
class TtsManager : public QObject
{
    Q_OBJECT
public:
    TtsManager(TtsState &state, PreferencesStore *preferences, SpeechSynthesizer *synthesizer,
               QObject *parent = nullptr);

    // The window's synthesiser once the host's speech engine is known.
    void setSynthesizer(SpeechSynthesizer *synthesizer);

    // The five test sentences of speakPreview.
    static QString testSentence(TtsLanguage language);

    // readings: what the text itself says some of its parts read as (ruby).
    QCoro::Task<> speak(QString text, QString languageCode, QList<TextReading> readings = {});
    QCoro::Task<> stop();
    QCoro::Task<> speakPreview(TtsLanguage language);

    // Settings are read in the constructor and again whenever another window
    // of the process writes them; a change re-reads the stored settings and
    // writes back only what changed, so a stale copy is never written.
    bool isSettingsLoaded() const { return _settingsLoaded; }
    TtsLanguageSettings settingsFor(TtsLanguage language) const;
    QHash<TtsLanguage, TtsLanguageSettings> languageSettings() const { return _languageSettings; }
    QSet<TtsLanguage> initializedLanguages() const { return _initializedLanguages; }
    double volume() const { return _volume; }
    double pitch() const { return _pitch; }
    double speechRate() const { return _speechRate; }
    bool followTtsProgress() const { return _followTtsProgress; }
    bool skipFootnotes() const { return _skipFootnotes; }

    // Each change answers why it could not be stored; the settings in force
    // (what the file holds) are then what the manager shows.
    std::optional<WriteFailure> updateLanguageSettings(TtsLanguage language, const TtsLanguageSettings &settings);
    std::optional<WriteFailure> setLanguageVolume(TtsLanguage language, double volume);
    std::optional<WriteFailure> setLanguagePitch(TtsLanguage language, double pitch);
    std::optional<WriteFailure> setLanguageSpeechRate(TtsLanguage language, double rate);
    std::optional<WriteFailure> setLanguageVoice(TtsLanguage language, const std::optional<SpeechVoice> &voice);
    std::optional<WriteFailure> setLanguageEngine(TtsLanguage language, const std::optional<QString> &engine);

    // Set up for this run also when it could not be stored.
    std::optional<WriteFailure> markLanguageInitialized(TtsLanguage language);
    bool isLanguageInitialized(TtsLanguage language) const { return _initializedLanguages.contains(language); }
    // The language of a code ("ja", "zh-TW") is set up.
    bool isLanguageInitialized(const QString &languageCode) const
    {
        return isLanguageInitialized(TtsLanguages::fromCode(languageCode));
    }
    std::optional<WriteFailure> setFollowTtsProgress(bool follow);
    std::optional<WriteFailure> setSkipFootnotes(bool skip);
    std::optional<WriteFailure> resetSettings();

    QCoro::Task<QStringList> getEngines();
    QCoro::Task<QList<SpeechVoice>> getVoices();
    static QList<SpeechVoice> voicesForLanguage(const QList<SpeechVoice> &voices, TtsLanguage language);

    // {"languages": {code: record, ...}}
    QJsonObject toSyncJson() const;
    void prepareWindowClose();
    bool isWindowClosing() const { return _isClosing; }
    bool canStartSpeaking() const { return !_isClosing; }

    // Gives the synthesiser the locale of a code, else the bare code.
    QCoro::Task<> setLanguage(QString languageCode);
    static QString _localeForLanguageCode(const QString &code);

    // What a user reads for an error the manager reported: the language
    // message for an unsupported language, else "TTS error: " and the text.
    static QString errorMessage(const AppLocalizations &texts, const QString &error);
    // Whether an error is the unsupported-language warning (its message is
    // already plain words).
    static bool isUnsupportedLanguageError(const QString &error);
    // Plain words for any other error: the missing sound output, else the
    // voice that could not be played; errorMessage() goes behind Details.
    static QString failureMessage(const AppLocalizations &texts, const QString &error);

    // Assigned by the reader that reads aloud; dropped by prepareWindowClose.
    std::function<void(int serial)> completionHandler;
    std::function<void()> startHandler;
    std::function<void(const QString &message)> errorHandler;

    // Bookkeeping, for the tests.
    int requestSerial() const { return _requestSerial; }
    bool isUtteranceActive() const { return _utteranceActive; }
    int suppressedTerminalEvents() const { return _suppressedTerminalEvents; }

signals:
    void volumeChanged(double volume);
    void pitchChanged(double pitch);
    void speechRateChanged(double rate);
    void followTtsProgressChanged(bool follow);
    void skipFootnotesChanged(bool skip);
    void languageSettingsChanged();
    void initializedLanguagesChanged();
    // stop() has run.
    void stopped();
    // Every error that also reaches errorHandler. The handler belongs to the
    // reader; other speakers (the settings' test sentence) listen here.
    void errorReported(const QString &error);

private:
    void _loadSettings();
    void _syncLegacyNotifiers(const TtsLanguageSettings &settings);
    void _setLegacy(double volume, double pitch, double rate);
    void _saveLanguageSettings();
    TtsLanguageSettings _baseSettings() const;
    // Read-modify-write of one language's stored record under the store's lock.
    std::optional<WriteFailure> _modifyLanguage(TtsLanguage language,
                         const std::function<TtsLanguageSettings(const TtsLanguageSettings &stored)> &change);
    // _loadSettings, then the signals of what differs.
    void _reloadFromStore();
    QCoro::Task<bool> _isLocaleAvailable(QString locale);
    QCoro::Task<> _resolveEngineForLanguage(QString locale);
    bool _consumeSuppressedTerminal();
    SpeechSynthesizer &_synth() const;

    void _onStart();
    void _onCompletion();
    void _onCancel();
    void _onPause();
    void _onContinue();
    void _onError(const QString &message);
    void _reportError(const QString &message);

    TtsState &_state;
    PreferencesStore *_preferences;
    QPointer<SpeechSynthesizer> _synthesizer;

    double _volume = 1.0;
    double _pitch = 1.0;
    double _speechRate = 0.5;
    bool _followTtsProgress = false;
    bool _skipFootnotes = true;
    QHash<TtsLanguage, TtsLanguageSettings> _languageSettings;
    QSet<TtsLanguage> _initializedLanguages;
    bool _settingsLoaded = false;

    std::optional<QStringList> _engines;
    std::optional<QList<SpeechVoice>> _voices;
    // locale -> the engine that serves it (absent: the current engine).
    QHash<QString, std::optional<QString>> _fallbackEngines;

    int _requestSerial = 0;
    std::optional<int> _pendingStopSerial;
    int _speakingSerial = 0;
    bool _utteranceActive = false;
    int _suppressedTerminalEvents = 0;
    bool _isClosing = false;
};
