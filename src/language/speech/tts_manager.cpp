/*
 * Reads text aloud through a SpeechSynthesizer and keeps the settings of each language. Changes to
 * a language go through _modifyLanguage(), which merges them into the stored JSON and loads the
 * result back. speak() prepares engine, language, voice and parameters in turn; the synthesizer's
 * signals then drive TtsState and the handlers. speak() and stop() take a new _requestSerial, so
 * an older preparation can tell that it was overtaken, and _suppressedTerminalEvents counts the
 * end signals still due from utterances already given up. The object may be gone after a co_await,
 * so coroutines check a QPointer before they touch members again.
 */
#include "language/speech/tts_manager.h"

#include "core/utils/log_categories.h"
#include "l10n/app_localizations.h"
#include "language/speech/tts_state.h"
#include "platform/preferences_store.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <stdexcept>

namespace {

// The store keys below all start with tts_, which is what the listener in the constructor filters
// on: a key named otherwise would not be reloaded when it is changed elsewhere.
const QString kVolumeKey = QStringLiteral("tts_volume");
const QString kPitchKey = QStringLiteral("tts_pitch");
const QString kSpeechRateKey = QStringLiteral("tts_speech_rate");
const QString kLanguageSettingsKey = QStringLiteral("tts_language_settings");
const QString kInitializedLanguagesKey = QStringLiteral("tts_initialized_languages");
const QString kFollowProgressKey = QStringLiteral("tts_follow_progress");
const QString kSkipFootnotesKey = QStringLiteral("tts_skip_footnotes");
// Marks an error that carries a locale, as in unsupported_language:ja-JP. errorMessage() and
// isUnsupportedLanguageError() look for this prefix, so such reports have to be built from this
// constant.
const QString kUnsupportedLanguagePrefix = QStringLiteral("unsupported_language:");

QString voiceText(const SpeechVoice &voice)
{
    QStringList parts;
    for (auto it = voice.cbegin(); it != voice.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

void warn(const QString &message)
{
    qCWarning(lcReader).noquote() << message;
}

} // namespace

TtsManager::TtsManager(TtsState &state, PreferencesStore *preferences, SpeechSynthesizer *synthesizer,
                       QObject *parent)
    : QObject(parent)
    , _state(state)
    , _preferences(preferences)
    , _synthesizer(synthesizer)
{
    for (TtsLanguage language : TtsLanguages::all())
        _languageSettings.insert(language, TtsLanguageSettings{});
    setSynthesizer(synthesizer);
    // Runs before anyone outside can connect to the new object, so the signals raised by this
    // first load reach no listener.
    _loadSettings();
    if (_preferences) {
        connect(_preferences, &PreferencesStore::changedElsewhere, this, [this](const QString &key) {
            if (key.startsWith(QLatin1String("tts_")))
                _reloadFromStore();
        });
    }
}

void TtsManager::setSynthesizer(SpeechSynthesizer *synthesizer)
{
    // Without this, setting the same synthesizer again would deliver its signals twice, and a
    // replaced one could still end the current utterance.
    if (_synthesizer)
        disconnect(_synthesizer, nullptr, this, nullptr);
    _synthesizer = synthesizer;
    if (!synthesizer)
        return;
    connect(synthesizer, &SpeechSynthesizer::started, this, &TtsManager::_onStart);
    connect(synthesizer, &SpeechSynthesizer::completed, this, &TtsManager::_onCompletion);
    connect(synthesizer, &SpeechSynthesizer::cancelled, this, &TtsManager::_onCancel);
    connect(synthesizer, &SpeechSynthesizer::paused, this, &TtsManager::_onPause);
    connect(synthesizer, &SpeechSynthesizer::continued, this, &TtsManager::_onContinue);
    connect(synthesizer, &SpeechSynthesizer::errorOccurred, this, &TtsManager::_onError);
    // Word progress is not followed: the views mark the whole sentence.
}

// Throws when there is no synthesizer. Callers reach it inside their try blocks, so a window
// without one takes the same path as an engine error: a log line and, for the final call in
// speak(), an error report.
SpeechSynthesizer &TtsManager::_synth() const
{
    if (!_synthesizer)
        throw std::runtime_error("no speech synthesizer in this window");
    return *_synthesizer;
}

QString TtsManager::testSentence(TtsLanguage language)
{
    switch (language) {
    case TtsLanguage::japanese: return QStringLiteral("こんにちは、日本語の読み上げテストです。");
    case TtsLanguage::chinese: return QStringLiteral("你好，这是中文语音朗读测试。");
    case TtsLanguage::korean: return QStringLiteral("안녕하세요, 한국어 텍스트 읽기 테스트입니다.");
    case TtsLanguage::english: return QStringLiteral("Hello, this is an English text-to-speech test.");
    case TtsLanguage::spanish: return QStringLiteral("Hola, esto es una prueba de lectura en español.");
    }
    return {};
}

// --- settings ------------------------------------------------------------------------------------

TtsLanguageSettings TtsManager::_baseSettings() const
{
    // The three values that belong to no language serve as the base for all of them: what a
    // language's own entry leaves out comes from here. With nothing stored that is 1.0, 1.0 and
    // 0.5.
    TtsLanguageSettings base;
    if (_preferences) {
        base.volume = _preferences->getDouble(kVolumeKey).value_or(1.0);
        base.pitch = _preferences->getDouble(kPitchKey).value_or(1.0);
        base.speechRate = _preferences->getDouble(kSpeechRateKey).value_or(0.5);
    }
    return base;
}

void TtsManager::_reloadFromStore()
{
    // _loadSettings() replaces these members without announcing it, so copies from before the load
    // are compared with the result and only real differences are signalled. Volume, pitch and rate
    // are not among them because _setLegacy() announces those during the load.
    const QHash<TtsLanguage, TtsLanguageSettings> languages = _languageSettings;
    const QSet<TtsLanguage> initialized = _initializedLanguages;
    const bool follow = _followTtsProgress;
    const bool skip = _skipFootnotes;
    _loadSettings();
    if (languages != _languageSettings)
        emit languageSettingsChanged();
    if (initialized != _initializedLanguages)
        emit initializedLanguagesChanged();
    if (follow != _followTtsProgress)
        emit followTtsProgressChanged(_followTtsProgress);
    if (skip != _skipFootnotes)
        emit skipFootnotesChanged(_skipFootnotes);
}

// Lays each language's stored entry over the base. With tts_volume at 0.8 and {"ja":{"pitch":1.5}}
// stored, Japanese gets 0.8, 1.5 and 0.5, the other languages 0.8, 1.0 and 0.5. Text that is not a
// JSON object is logged and leaves every language at the base. The limits are not applied to what
// is read.
void TtsManager::_loadSettings()
{
    const TtsLanguageSettings base = _baseSettings();
    QHash<TtsLanguage, TtsLanguageSettings> settings;
    for (TtsLanguage language : TtsLanguages::all())
        settings.insert(language, base);
    const std::optional<QString> stored = _preferences ? _preferences->getString(kLanguageSettingsKey) : std::nullopt;
    if (stored) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            warn(QStringLiteral("Error loading TTS language settings: ")
                 + (error.error != QJsonParseError::NoError ? error.errorString()
                                                            : QStringLiteral("not a JSON object")));
        } else {
            const QJsonObject languages = document.object();
            for (TtsLanguage language : TtsLanguages::all()) {
                const QJsonValue entry = languages.value(TtsLanguages::code(language));
                if (entry.isObject())
                    settings.insert(language, TtsLanguageSettings::fromJson(entry.toObject(), base));
            }
        }
    }
    _languageSettings = settings;

    QSet<TtsLanguage> initialized;
    if (_preferences)
        for (const QString &code : _preferences->getStringList(kInitializedLanguagesKey).value_or(QStringList()))
            initialized.insert(TtsLanguages::fromCode(code));
    _initializedLanguages = initialized;
    if (_preferences) {
        _followTtsProgress = _preferences->getBool(kFollowProgressKey).value_or(false);
        _skipFootnotes = _preferences->getBool(kSkipFootnotesKey).value_or(true);
    }
    // The single volume, pitch and rate follow English after a load; _modifyLanguage() afterwards
    // moves them to the language it changed.
    _syncLegacyNotifiers(_languageSettings.value(TtsLanguage::english));
    _settingsLoaded = true;
}

void TtsManager::_setLegacy(double volume, double pitch, double rate)
{
    // The member is set before its signal, so it already holds the new value while the slots run;
    // an unchanged value sends nothing.
    if (_volume != volume) {
        _volume = volume;
        emit volumeChanged(volume);
    }
    if (_pitch != pitch) {
        _pitch = pitch;
        emit pitchChanged(pitch);
    }
    if (_speechRate != rate) {
        _speechRate = rate;
        emit speechRateChanged(rate);
    }
}

void TtsManager::_syncLegacyNotifiers(const TtsLanguageSettings &settings)
{
    _setLegacy(settings.volume, settings.pitch, settings.speechRate);
}

TtsLanguageSettings TtsManager::settingsFor(TtsLanguage language) const
{
    return _languageSettings.value(language, TtsLanguageSettings{});
}

void TtsManager::_saveLanguageSettings()
{
    if (!_preferences)
        return;
    // Only the inner object is stored, without the "languages" wrapper, since _loadSettings()
    // looks for the language codes at the top level.
    const QJsonObject languages = toSyncJson().value(QStringLiteral("languages")).toObject();
    _preferences->setString(kLanguageSettingsKey,
                            QString::fromUtf8(QJsonDocument(languages).toJson(QJsonDocument::Compact)));
}

std::optional<WriteFailure> TtsManager::_modifyLanguage(
    TtsLanguage language, const std::function<TtsLanguageSettings(const TtsLanguageSettings &)> &change)
{
    // With no store the change is made in memory and cannot fail; the signal goes out even when
    // the value stays the same.
    if (!_preferences) {
        const TtsLanguageSettings saved = change(settingsFor(language)).clamped();
        _languageSettings.insert(language, saved);
        emit languageSettingsChanged();
        _syncLegacyNotifiers(saved);
        return std::nullopt;
    }
    // The record of every language lives in one value: only this language's
    // entry changes, and only the fields the caller changes, over what is
    // stored now (another window or process may have written since).
    _preferences->reload();
    const TtsLanguageSettings base = _baseSettings();
    const QString code = TtsLanguages::code(language);
    const bool updated = _preferences->updateString(kLanguageSettingsKey, [&](const std::optional<QString> &current) {
        QJsonObject languages;
        if (current) {
            // Text that cannot be read as an object counts as empty, so the write replaces it with
            // one that holds just this language.
            const QJsonDocument document = QJsonDocument::fromJson(current->toUtf8());
            if (document.isObject())
                languages = document.object();
        }
        const QJsonValue entry = languages.value(code);
        const TtsLanguageSettings stored =
            entry.isObject() ? TtsLanguageSettings::fromJson(entry.toObject(), base) : base;
        // The limits are applied last, whatever the change returned: a volume of 1.7 is stored as
        // 1.0. toJson() writes all three numbers, so from its first change on a language no longer
        // follows the base values. Entries under other codes are written back as they were.
        languages.insert(code, change(stored).clamped().toJson());
        return std::optional<QString>(QString::fromUtf8(QJsonDocument(languages).toJson(QJsonDocument::Compact)));
    });
    std::optional<WriteFailure> failure;
    if (!updated) {
        failure = _preferences->lastWriteFailure().value_or(WriteFailure{});
        warn(QStringLiteral("Failed to save TTS language settings: ") + failure->detail);
    }
    // What is stored is in force, whether or not this change got there.
    const QHash<TtsLanguage, TtsLanguageSettings> before = _languageSettings;
    _loadSettings();
    if (before != _languageSettings)
        emit languageSettingsChanged();
    _syncLegacyNotifiers(settingsFor(language));
    return failure;
}

std::optional<WriteFailure> TtsManager::updateLanguageSettings(TtsLanguage language,
                                                               const TtsLanguageSettings &settings)
{
    // Replaces the whole entry, engine and voice included, whatever is stored. The single-field
    // setters below start from the stored entry instead and so keep what another window wrote to
    // the remaining fields.
    return _modifyLanguage(language, [settings](const TtsLanguageSettings &) { return settings; });
}

std::optional<WriteFailure> TtsManager::setLanguageVolume(TtsLanguage language, double volume)
{
    return _modifyLanguage(language, [volume](const TtsLanguageSettings &stored) { return stored.copyWith(volume); });
}

std::optional<WriteFailure> TtsManager::setLanguagePitch(TtsLanguage language, double pitch)
{
    return _modifyLanguage(language,
                           [pitch](const TtsLanguageSettings &stored) { return stored.copyWith(std::nullopt, pitch); });
}

std::optional<WriteFailure> TtsManager::setLanguageSpeechRate(TtsLanguage language, double rate)
{
    return _modifyLanguage(language, [rate](const TtsLanguageSettings &stored) {
        return stored.copyWith(std::nullopt, std::nullopt, rate);
    });
}

std::optional<WriteFailure> TtsManager::setLanguageVoice(TtsLanguage language, const std::optional<SpeechVoice> &voice)
{
    return _modifyLanguage(language, [voice](const TtsLanguageSettings &stored) {
        // copyWith() reads std::nullopt as "leave this field", so a missing voice has to be passed
        // on as the clear flag.
        return stored.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, voice, false, !voice);
    });
}

std::optional<WriteFailure> TtsManager::setLanguageEngine(TtsLanguage language, const std::optional<QString> &engine)
{
    // What was found for each locale depended on the engine in use at the time. With the findings
    // dropped, the next speak() without a chosen engine probes again.
    _fallbackEngines.clear();
    return _modifyLanguage(language, [engine](const TtsLanguageSettings &stored) {
        return stored.copyWith(std::nullopt, std::nullopt, std::nullopt, engine, std::nullopt, !engine, false);
    });
}

std::optional<WriteFailure> TtsManager::markLanguageInitialized(TtsLanguage language)
{
    QSet<TtsLanguage> next = _initializedLanguages;
    next.insert(language);
    std::optional<WriteFailure> failure;
    if (_preferences) {
        // Merged under the store's lock: languages another window or process
        // set up meanwhile stay set up.
        const auto merge = [&next](const std::optional<QStringList> &stored) {
            // The stored languages are added to next itself, which also becomes
            // _initializedLanguages below. If only ko is stored and Japanese is the one language
            // set up here, the codes written are ja and ko, in the order of all().
            for (const QString &code : stored.value_or(QStringList()))
                next.insert(TtsLanguages::fromCode(code));
            QStringList codes;
            for (TtsLanguage each : TtsLanguages::all())
                if (next.contains(each))
                    codes << TtsLanguages::code(each);
            return std::optional<QStringList>(codes);
        };
        const bool stored = _preferences->updateStringList(kInitializedLanguagesKey, merge);
        if (!stored)
            failure = _preferences->lastWriteFailure().value_or(WriteFailure{});
    }
    // Set up for this run even when it could not be stored: reading aloud
    // does not wait on a write.
    _initializedLanguages = next;
    emit initializedLanguagesChanged();
    return failure;
}

std::optional<WriteFailure> TtsManager::setFollowTtsProgress(bool follow)
{
    // The write comes first: when the store refuses it, the old value stays in force and no signal
    // goes out, so memory does not run ahead of the store.
    if (_preferences && !_preferences->setBool(kFollowProgressKey, follow))
        return _preferences->lastWriteFailure().value_or(WriteFailure{});
    if (_followTtsProgress != follow) {
        _followTtsProgress = follow;
        emit followTtsProgressChanged(follow);
    }
    return std::nullopt;
}

std::optional<WriteFailure> TtsManager::setSkipFootnotes(bool skip)
{
    // As in setFollowTtsProgress(), a refused write leaves the value alone; with no store the flag
    // lives in memory only.
    if (_preferences && !_preferences->setBool(kSkipFootnotesKey, skip))
        return _preferences->lastWriteFailure().value_or(WriteFailure{});
    if (_skipFootnotes != skip) {
        _skipFootnotes = skip;
        emit skipFootnotesChanged(skip);
    }
    return std::nullopt;
}

std::optional<WriteFailure> TtsManager::resetSettings()
{
    _fallbackEngines.clear();
    QHash<TtsLanguage, TtsLanguageSettings> defaults;
    for (TtsLanguage language : TtsLanguages::all())
        defaults.insert(language, TtsLanguageSettings{});
    // Memory takes the defaults before anything is written, because _saveLanguageSettings() below
    // writes out _languageSettings: called earlier, it would store the old values again.
    _languageSettings = defaults;
    emit languageSettingsChanged();
    _setLegacy(1.0, 1.0, 0.5);
    if (_followTtsProgress) {
        _followTtsProgress = false;
        emit followTtsProgressChanged(false);
    }
    // The results of the single writes are not looked at. Comparing this count with the one after
    // the last write tells whether any of them failed, and the latest failure is then returned.
    const quint64 failures = _preferences ? _preferences->writeFailureCount() : 0;
    std::optional<WriteFailure> failure;
    if (_preferences) {
        _preferences->setDouble(kVolumeKey, 1.0);
        _preferences->setDouble(kPitchKey, 1.0);
        _preferences->setDouble(kSpeechRateKey, 0.5);
        _preferences->remove(kFollowProgressKey);
        _preferences->remove(kInitializedLanguagesKey);
    }
    if (!_initializedLanguages.isEmpty()) {
        _initializedLanguages = {};
        emit initializedLanguagesChanged();
    }
    _saveLanguageSettings();
    if (_preferences && _preferences->writeFailureCount() != failures) {
        failure = _preferences->lastWriteFailure().value_or(WriteFailure{});
        // What the file holds is in force (part of the reset may be there).
        _reloadFromStore();
    }
    return failure;
}

QJsonObject TtsManager::toSyncJson() const
{
    QJsonObject languages;
    for (TtsLanguage language : TtsLanguages::all())
        if (_languageSettings.contains(language))
            languages.insert(TtsLanguages::code(language), _languageSettings.value(language).toJson());
    return QJsonObject{{QStringLiteral("languages"), languages}};
}

void TtsManager::prepareWindowClose()
{
    // From here on speak() returns at once, and late synthesizer signals find no handler to call.
    // TtsState is still updated and errorReported still sent.
    _isClosing = true;
    completionHandler = nullptr;
    startHandler = nullptr;
    errorHandler = nullptr;
}

// --- languages and engines -----------------------------------------------------------------------

QString TtsManager::_localeForLanguageCode(const QString &code)
{
    // Matching ignores case, so zh_Hant gives zh-TW. A code not listed, such as fr or ja-JP, is
    // returned exactly as it came.
    const QString lower = code.toLower();
    if (lower == QLatin1String("zh") || lower == QLatin1String("zh_hans") || lower == QLatin1String("zh-cn"))
        return QStringLiteral("zh-CN");
    if (lower == QLatin1String("zh_hant") || lower == QLatin1String("zh-tw") || lower == QLatin1String("zh-hk"))
        return QStringLiteral("zh-TW");
    if (lower == QLatin1String("ja"))
        return QStringLiteral("ja-JP");
    if (lower == QLatin1String("ko"))
        return QStringLiteral("ko-KR");
    if (lower == QLatin1String("en"))
        return QStringLiteral("en-US");
    if (lower == QLatin1String("es"))
        return QStringLiteral("es-ES");
    return code;
}

// Tries the full locale first and then the code as given, so ja-JP and then ja. The second attempt
// stands after the try block because C++ allows no co_await inside a catch handler; that is why
// the error is carried out in a string, here and in the other coroutines. A second failure is only
// logged.
QCoro::Task<> TtsManager::setLanguage(QString languageCode)
{
    QPointer<TtsManager> self(this);
    const QString locale = _localeForLanguageCode(languageCode);
    QString error;
    try {
        co_await _synth().setLanguage(locale);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self || error.isEmpty())
        co_return;
    warn(QStringLiteral("Error setting language %1: %2. Falling back to %3.").arg(locale, error, languageCode));
    try {
        co_await _synth().setLanguage(languageCode);
    } catch (const std::exception &e) {
        if (self)
            warn(QStringLiteral("Error setting language %1: %2").arg(languageCode, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<bool> TtsManager::_isLocaleAvailable(QString locale)
{
    QVariant answer;
    QString error;
    try {
        answer = co_await _synth().isLanguageAvailable(locale);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        // An engine that cannot answer counts as able to speak the locale. False here would start
        // a search through the engines or report the language as unsupported on the strength of a
        // failed query.
        warn(QStringLiteral("Error checking language availability for %1: %2").arg(locale, error));
        co_return true;
    }
    // Only true or 1 count.
    if (answer.typeId() == QMetaType::Bool)
        co_return answer.toBool();
    if (answer.typeId() == QMetaType::Int || answer.typeId() == QMetaType::LongLong
        || answer.typeId() == QMetaType::UInt || answer.typeId() == QMetaType::ULongLong)
        co_return answer.toLongLong() == 1;
    if (answer.typeId() == QMetaType::Double)
        co_return answer.toDouble() == 1.0;
    // Text and an invalid QVariant end up here, so the string "true" does not count as a yes.
    co_return false;
}

QCoro::Task<> TtsManager::_resolveEngineForLanguage(QString locale)
{
    QPointer<TtsManager> self(this);
    // The table keeps one finding per locale: a name means switch to that engine, an empty
    // optional means leave the engine as it is. Later calls for the locale skip the probing until
    // setLanguageEngine() or resetSettings() clears the table.
    if (_fallbackEngines.contains(locale)) {
        const std::optional<QString> cached = _fallbackEngines.value(locale);
        if (cached) {
            const QString engine = *cached;
            QString error;
            try {
                co_await _synth().setEngine(engine);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
            if (self && !error.isEmpty())
                warn(QStringLiteral("Error setting cached fallback TTS engine %1: %2").arg(engine, error));
        }
        co_return;
    }
    const bool current = co_await _isLocaleAvailable(locale);
    if (!self)
        co_return;
    if (current) {
        _fallbackEngines.insert(locale, std::nullopt);
        co_return;
    }
    std::optional<QString> found;
    const QStringList engines = co_await getEngines();
    if (!self)
        co_return;
    // Engines are tried in the order listed, by switching to each and asking again, so the one
    // found is already active when the loop ends. One that fails to switch is passed over, since
    // the question would then go to the engine before it.
    for (const QString &engine : engines) {
        QString error;
        try {
            co_await _synth().setEngine(engine);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        if (!error.isEmpty()) {
            warn(QStringLiteral("Error switching to TTS engine %1 while probing: %2").arg(engine, error));
            continue;
        }
        const bool available = co_await _isLocaleAvailable(locale);
        if (!self)
            co_return;
        if (available) {
            found = engine;
            break;
        }
    }
    if (!found)
        _reportError(kUnsupportedLanguagePrefix + locale);
    _fallbackEngines.insert(locale, found);
}

QCoro::Task<QStringList> TtsManager::getEngines()
{
    if (_engines) {
        const QStringList engines = *_engines;
        co_return engines;
    }
    QPointer<TtsManager> self(this);
    QVariant answer;
    QString error;
    try {
        answer = co_await _synth().getEngines();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    QStringList engines;
    if (!error.isEmpty())
        warn(QStringLiteral("Error loading TTS engines: ") + error);
    else if (answer.typeId() == QMetaType::QVariantList || answer.typeId() == QMetaType::QStringList)
        for (const QVariant &entry : answer.toList())
            engines << entry.toString();
    // Two calls may wait for the answer at the same time. The first to return fills the cache; the
    // other leaves it as it is and returns its own list.
    if (self && !_engines)
        _engines = engines;
    co_return engines;
}

QCoro::Task<QList<SpeechVoice>> TtsManager::getVoices()
{
    if (_voices) {
        const QList<SpeechVoice> voices = *_voices;
        co_return voices;
    }
    QPointer<TtsManager> self(this);
    QVariant answer;
    QString error;
    try {
        answer = co_await _synth().getVoices();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    QList<SpeechVoice> voices;
    if (!error.isEmpty()) {
        warn(QStringLiteral("Error loading TTS voices: ") + error);
    } else if (answer.typeId() == QMetaType::QVariantList) {
        for (const QVariant &entry : answer.toList()) {
            // SpeechVoice holds text only, so the values are converted; an entry that cannot be
            // read as a map gives an empty voice.
            const QVariantMap map = entry.toMap();
            SpeechVoice voice;
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                voice.insert(it.key(), it.value().toString());
            voices << voice;
        }
    }
    // As in getEngines(), a list stored by another call during the wait is kept.
    if (self && !_voices)
        _voices = voices;
    co_return voices;
}

QList<SpeechVoice> TtsManager::voicesForLanguage(const QList<SpeechVoice> &voices, TtsLanguage language)
{
    QList<SpeechVoice> out;
    const QString code = TtsLanguages::code(language);
    for (const SpeechVoice &voice : voices) {
        // A voice is placed by its locale or, without that key, by its language. The lower-cased
        // value must start with the code: ja-JP fits ja. A voice with neither key gives an empty
        // text and is left out.
        const QString locale = voice.contains(QStringLiteral("locale")) ? voice.value(QStringLiteral("locale"))
                                                                        : voice.value(QStringLiteral("language"));
        if (locale.toLower().startsWith(code))
            out << voice;
    }
    return out;
}

// --- speaking ------------------------------------------------------------------------------------

QCoro::Task<> TtsManager::speak(QString text, QString languageCode, QList<TextReading> readings)
{
    if (_isClosing)
        co_return;
    QPointer<TtsManager> self(this);
    // Taken before the first co_await, so the latest request holds the highest number in whatever
    // order the preparations finish. Dropping the pending stop keeps a late cancel signal from
    // clearing the state that this request now uses.
    const int serial = ++_requestSerial;
    _pendingStopSerial.reset();
    // Blank text needs no engine. Its completion is reported at once under its own serial, so a
    // caller that waits for the end is not left waiting.
    if (text.trimmed().isEmpty()) {
        if (completionHandler)
            completionHandler(serial);
        co_return;
    }
    // The settings go by language, the locale by the exact code: zh_Hant uses the Chinese settings
    // but asks for zh-TW.
    const TtsLanguageSettings settings = settingsFor(TtsLanguages::fromCode(languageCode));
    const QString locale = _localeForLanguageCode(languageCode);

    // A chosen engine stays in use even when it does not offer the locale: that is reported and
    // the preparation goes on. The search for another engine is only for languages without a
    // choice.
    if (settings.engine) {
        const QString engine = *settings.engine;
        QString error;
        try {
            co_await _synth().setEngine(engine);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        if (!error.isEmpty())
            warn(QStringLiteral("Error setting TTS engine %1: %2").arg(engine, error));
        const bool available = co_await _isLocaleAvailable(locale);
        if (!self)
            co_return;
        if (!available)
            _reportError(kUnsupportedLanguagePrefix + locale);
    } else {
        co_await _resolveEngineForLanguage(locale);
        if (!self)
            co_return;
    }

    // Comes after the engine step, which may have switched engines: the language has to reach the
    // one that will speak.
    co_await setLanguage(languageCode);
    if (!self)
        co_return;
    if (settings.voice) {
        const SpeechVoice voice = *settings.voice;
        QString error;
        try {
            co_await _synth().setVoice(voice);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        if (!error.isEmpty())
            warn(QStringLiteral("Error setting TTS voice %1: %2").arg(voiceText(voice), error));
    }
    QString error;
    try {
        // One try covers the three calls: when one throws, those after it are skipped, and the
        // text is still spoken.
        co_await _synth().setVolume(settings.volume);
        co_await _synth().setPitch(settings.pitch);
        co_await _synth().setSpeechRate(settings.speechRate);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!error.isEmpty())
        warn(QStringLiteral("Error setting TTS parameters: ") + error);

    // Overtaken by a newer speak or a stop while preparing.
    if (_requestSerial != serial)
        co_return;
    // One end signal is still expected from the utterance being replaced. If A is speaking and B
    // starts, the count goes to 1, A's cancel takes it back to 0, and B's completion then reaches
    // completionHandler with B's serial.
    if (_utteranceActive)
        ++_suppressedTerminalEvents;
    // Set before the call, since the start signal can arrive while it is still awaited and
    // _onStart() ignores a start with no active utterance.
    _utteranceActive = true;
    _speakingSerial = serial;
    error.clear();
    try {
        co_await _synth().speakWithReadings(text, readings);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (self && !error.isEmpty())
        _onError(error);
}

QCoro::Task<> TtsManager::stop()
{
    QPointer<TtsManager> self(this);
    const int serial = ++_requestSerial;
    // Lets _onCancel() clear the state as soon as the engine confirms, without waiting for the
    // call below to return, as long as no newer request comes in between.
    _pendingStopSerial = serial;
    // The utterance ends here and not with the engine's signal: a late start is then ignored, and
    // the end signal still to come is swallowed through the count.
    if (_utteranceActive) {
        _utteranceActive = false;
        ++_suppressedTerminalEvents;
    }
    QString error;
    try {
        // Tested directly, as _synth() would throw: a window without a synthesizer has nothing to
        // stop, and its state is cleared without an error in the log.
        if (_synthesizer)
            co_await _synthesizer->stop();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!error.isEmpty())
        warn(QStringLiteral("TTS stop error: ") + error);
    // A speak() begun during the wait has taken a newer serial, and the state now belongs to it,
    // so it must not be cleared here. The signal below goes out in both cases.
    if (_requestSerial == serial) {
        _state.clear();
        _pendingStopSerial.reset();
    }
    emit stopped();
}

QCoro::Task<> TtsManager::speakPreview(TtsLanguage language)
{
    QPointer<TtsManager> self(this);
    // Awaited so that earlier speech is ended and the state cleared before the test sentence is
    // prepared.
    co_await stop();
    if (!self)
        co_return;
    co_await speak(testSentence(language), TtsLanguages::code(language));
}

bool TtsManager::_consumeSuppressedTerminal()
{
    // Uses up one expected end signal and tells whether there was one. Asking changes the count,
    // so each completion, cancel or error may ask just once.
    if (_suppressedTerminalEvents > 0) {
        --_suppressedTerminalEvents;
        return true;
    }
    return false;
}

// --- synthesiser events --------------------------------------------------------------------------

void TtsManager::_onStart()
{
    // The late start of a stopped utterance: taken, it would mark the state
    // playing after the stop cleared it, with nothing left to clear it again
    // (the next play press would then pause).
    if (!_utteranceActive)
        return;
    // Only the playing flag changes. Node and offsets are handed back as they are, here and on
    // pause and continue, so the place in the text is kept.
    _state.updatePlayingState(true, _state.nodeId(), _state.startOffset(), _state.endOffset());
    if (startHandler)
        startHandler();
}

void TtsManager::_onCompletion()
{
    // The count has to be asked first. After a stop() the utterance is inactive and one end is
    // expected; testing _utteranceActive first would skip the decrement, and the leftover 1 would
    // swallow the completion of the next utterance.
    if (_consumeSuppressedTerminal() || !_utteranceActive)
        return;
    _utteranceActive = false;
    // With a handler set, the state is left alone and the handler, told which request ended,
    // decides what follows. Without one, the state becomes not playing with both offsets at 0 and
    // the node kept.
    if (completionHandler)
        completionHandler(_speakingSerial);
    else
        _state.updatePlayingState(false, _state.nodeId(), 0, 0);
}

void TtsManager::_onCancel()
{
    // A cancel that was expected belongs to an utterance given up earlier, so the current one
    // stays active.
    if (!_consumeSuppressedTerminal())
        _utteranceActive = false;
    // Holds only while the stop is the latest request: a speak() since then has dropped the
    // pending serial and raised the other one.
    if (_pendingStopSerial && *_pendingStopSerial == _requestSerial) {
        _state.clear();
        _pendingStopSerial.reset();
    }
}

void TtsManager::_onPause()
{
    _state.updatePlayingState(false, _state.nodeId(), _state.startOffset(), _state.endOffset());
}

void TtsManager::_onContinue()
{
    _state.updatePlayingState(true, _state.nodeId(), _state.startOffset(), _state.endOffset());
}

void TtsManager::_onError(const QString &message)
{
    // An error ends the utterance like a cancel: left active, the next speak
    // would wait for a terminal event that never comes and swallow its own.
    if (!_consumeSuppressedTerminal())
        _utteranceActive = false;
    // Unlike a pause, an error gives up the place within the node: both offsets go to 0.
    _state.updatePlayingState(false, _state.nodeId(), 0, 0);
    _reportError(message);
}

void TtsManager::_reportError(const QString &message)
{
    // The handler runs before the signal is sent. prepareWindowClose() removes only the handler,
    // so listeners of the signal still hear of errors after it.
    if (errorHandler)
        errorHandler(message);
    emit errorReported(message);
}

QString TtsManager::errorMessage(const AppLocalizations &texts, const QString &error)
{
    // For unsupported_language:ja-JP the prefix is cut off and ja-JP goes into the localized text;
    // other errors are shown as they came, behind a fixed English lead.
    if (error.startsWith(kUnsupportedLanguagePrefix))
        return texts.ttsLanguageUnsupportedOnDevice(error.mid(kUnsupportedLanguagePrefix.size()));
    return QStringLiteral("TTS error: ") + error;
}

bool TtsManager::isUnsupportedLanguageError(const QString &error)
{
    return error.startsWith(kUnsupportedLanguagePrefix);
}

QString TtsManager::failureMessage(const AppLocalizations &texts, const QString &error)
{
    // Goes by the opening words of the error, so if that wording changes, a missing output device
    // is shown as a general playback failure. The raw text is not passed on in either case.
    if (error.startsWith(QLatin1String("No audio output device")))
        return texts.ttsNoAudioOutput();
    return texts.ttsPlaybackFailed();
}
