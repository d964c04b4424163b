/*
 * Turns a window's speak and stop calls into utterances of a shared engine, and the engine's
 * signals back into the window's own events. Setters only store a value, which is read when an
 * utterance is built, so a change leaves the utterance already playing as it was. The id returned
 * by the engine's speak() keys _utterances, and a signal with an id outside that table is ignored,
 * which keeps windows on one engine apart. An entry leaves the table when the engine reports its
 * end, so stop() only asks, and the cancelled event follows through _onFinished.
 */
#include "platform/speech/espeak_speech_synthesizer.h"

#include "platform/speech/espeak_engine.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

EspeakSpeechSynthesizer::EspeakSpeechSynthesizer(EspeakEngine &engine, QObject *parent)
    : SpeechSynthesizer(parent)
    , _engine(&engine)
{
    connect(&engine, &EspeakEngine::started, this, &EspeakSpeechSynthesizer::_onStarted);
    // With this as the context object, Qt drops the connection when the synthesiser is destroyed,
    // so the captured pointer does not outlive it.
    connect(&engine, &EspeakEngine::word, this,
            [this](quint64 id, int start, int end, int) { _onWord(id, start, end); });
    connect(&engine, &EspeakEngine::finished, this,
            [this](quint64 id, EspeakEngine::Outcome outcome, const QString &message) {
                // The outcome travels as an int because the header only forward declares
                // EspeakEngine, and a nested enum of an incomplete class cannot be named there.
                _onFinished(id, int(outcome), message);
            });
}

// The QPointer turns null when the engine is destroyed; going through here makes that an exception
// instead of a null dereference.
EspeakEngine &EspeakSpeechSynthesizer::_checkedEngine() const
{
    if (!_engine)
        throw std::runtime_error("the speech engine has closed");
    return *_engine;
}

int EspeakSpeechSynthesizer::wordsPerMinute(double rate)
{
    // Rate 0.5 gives 175 and 1.0 gives 350; 0.1 gives 35, which is raised to 80.
    return std::clamp(int(std::lround(175.0 * rate / 0.5)), 80, 450);
}

int EspeakSpeechSynthesizer::pitchValue(double pitch)
{
    return std::clamp(int(std::lround(50.0 * pitch)), 0, 100);
}

int EspeakSpeechSynthesizer::volumeValue(double volume)
{
    // Only the lower end is bounded: 1.5 passes through as 150, while a negative volume becomes 0.
    return std::max(0, int(std::lround(100.0 * volume)));
}

bool EspeakSpeechSynthesizer::voiceServes(const SpeechVoice &voice, const QString &locale)
{
    const QString wanted = locale.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    const QString primary = wanted.section(QLatin1Char('-'), 0, 0);
    const bool bare = wanted == primary;
    for (const QString &key : {QStringLiteral("locale"), QStringLiteral("language")}) {
        const QString listed = voice.value(key).toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
        // An absent key reads as an empty string, which would otherwise match an empty locale.
        if (listed.isEmpty())
            continue;
        // For "pt-BR" a voice listing "pt-br" or plain "pt" passes, but "pt-pt" does not, because
        // the comparison by first section is kept for bare languages.
        if (listed == wanted || listed == primary || (bare && listed.section(QLatin1Char('-'), 0, 0) == primary))
            return true;
    }
    return false;
}

QString EspeakSpeechSynthesizer::voiceIdentifier() const
{
    const QList<SpeechVoice> voices = _checkedEngine().voices();
    // A chosen voice wins over the language, by identifier before name. One the engine does not
    // list is no error: the search falls through to the language.
    if (_voice) {
        for (const QString &key : {QStringLiteral("identifier"), QStringLiteral("name")}) {
            const QString wanted = _voice->value(key);
            if (wanted.isEmpty())
                continue;
            for (const SpeechVoice &voice : voices)
                if (voice.value(key) == wanted)
                    return voice.value(QStringLiteral("identifier"));
        }
    }
    if (_locale.isEmpty())
        return {};
    // The exact locale first, then the language's own voice (its identifier
    // ends in the bare language: "roa/fr" rather than the first of the
    // regional ones, "fr-BE"), then any voice of the language.
    const QString wanted = _locale.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    for (const SpeechVoice &voice : voices)
        if (voice.value(QStringLiteral("locale")).toLower() == wanted)
            return voice.value(QStringLiteral("identifier"));
    const QString primary = wanted.section(QLatin1Char('-'), 0, 0);
    for (const SpeechVoice &voice : voices)
        if (voice.value(QStringLiteral("identifier")).section(QLatin1Char('/'), -1).toLower() == primary)
            return voice.value(QStringLiteral("identifier"));
    for (const SpeechVoice &voice : voices)
        if (voiceServes(voice, _locale))
            return voice.value(QStringLiteral("identifier"));
    return {};
}

// Shares the path with readings, so both forms take part in the same request count.
QCoro::Task<> EspeakSpeechSynthesizer::speak(QString text)
{
    co_await speakWithReadings(std::move(text), {});
}

QCoro::Task<> EspeakSpeechSynthesizer::speakWithReadings(QString text, QList<TextReading> readings)
{
    // The filter may resume after this object is gone or after another speak or stop, so both
    // marks are taken before suspending. If speak A takes 1 and speak B then takes 2, A resumes
    // with 1, sees 2 and cancels.
    QPointer<EspeakSpeechSynthesizer> self(this);
    const int request = ++_speakRequests;
    SpokenText spoken(text);
    if (textFilter) {
        const QString locale = _locale;
        spoken = co_await textFilter(text, locale, readings);
        // This has to precede the request check, which reads a member of an object that may no
        // longer exist.
        if (!self)
            co_return;
        // A stop or a newer speak came while the text was rewritten: this
        // utterance ends before it sounds, with the end it is owed.
        if (request != _speakRequests) {
            emit cancelled();
            co_return;
        }
    }
    // Voice, rate, pitch and volume are read after the filter, so a setting changed while it ran
    // applies to this utterance.
    EspeakEngine::Utterance utterance;
    utterance.text = spoken.text;
    utterance.voice = voiceIdentifier();
    utterance.wordsPerMinute = wordsPerMinute(_rate);
    utterance.pitch = pitchValue(_pitch);
    utterance.volume = volumeValue(_volume);
    _lastSpokenText = spoken.text;
    // The id is known only once the engine's speak() returns, so signals can be matched from here
    // on. Running keeps the text with its pieces for mapping word positions back.
    _utterances.insert(_checkedEngine().speak(utterance), Running{spoken});
}

QCoro::Task<> EspeakSpeechSynthesizer::stop()
{
    // Makes a speak that is still in its filter end as cancelled; it has no engine id yet that
    // could be stopped.
    ++_speakRequests;
    // keys() copies the ids, so an entry removed by _onFinished during the loop does not disturb
    // it. With nothing running, the engine is not touched and a closed one does not throw.
    const QList<quint64> running = _utterances.keys();
    for (quint64 id : running)
        _checkedEngine().stop(id);
    co_return;
}

QCoro::Task<> EspeakSpeechSynthesizer::setEngine(QString engine)
{
    if (engine != QLatin1String(kEngineName))
        throw std::runtime_error(("no speech engine " + engine).toStdString());
    co_return;
}

QCoro::Task<> EspeakSpeechSynthesizer::setLanguage(QString locale)
{
    _locale = locale;
    co_return;
}

QCoro::Task<> EspeakSpeechSynthesizer::setVoice(SpeechVoice voice)
{
    _voice = voice;
    co_return;
}

QCoro::Task<> EspeakSpeechSynthesizer::setVolume(double volume)
{
    _volume = volume;
    co_return;
}

QCoro::Task<> EspeakSpeechSynthesizer::setPitch(double pitch)
{
    _pitch = pitch;
    co_return;
}

QCoro::Task<> EspeakSpeechSynthesizer::setSpeechRate(double rate)
{
    _rate = rate;
    co_return;
}

QCoro::Task<QVariant> EspeakSpeechSynthesizer::isLanguageAvailable(QString locale)
{
    // A failed engine start is thrown, so that it is not mistaken for a language without a voice.
    const QString error = _checkedEngine().initError();
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    for (const SpeechVoice &voice : _checkedEngine().voices())
        if (voiceServes(voice, locale))
            co_return QVariant(true);
    co_return QVariant(false);
}

QCoro::Task<QVariant> EspeakSpeechSynthesizer::getEngines()
{
    co_return QVariant(QVariantList{QString::fromLatin1(kEngineName)});
}

QCoro::Task<QVariant> EspeakSpeechSynthesizer::getVoices()
{
    const QString error = _checkedEngine().initError();
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    QVariantList out;
    for (const SpeechVoice &voice : _checkedEngine().voices()) {
        QVariantMap map;
        for (auto it = voice.cbegin(); it != voice.cend(); ++it)
            map.insert(it.key(), it.value());
        out << map;
    }
    co_return QVariant(out);
}

void EspeakSpeechSynthesizer::_onStarted(quint64 id)
{
    if (_utterances.contains(id))
        emit started();
}

void EspeakSpeechSynthesizer::_onWord(quint64 id, int start, int end)
{
    const auto it = _utterances.find(id);
    if (it == _utterances.end())
        return;
    // If "42 cats" is spoken as "forty two cats", "forty" (0-5) maps to 0-2 and is reported. "two"
    // (6-9) maps to 0-2 again and is dropped, since 0 is below wordEnd 2. "cats" (10-14) maps to
    // 3-7.
    const auto [from, to] = it->text.originalRange(start, end);
    // Several spoken words can read one written word (a number, a kanji
    // word): it is reported once.
    if (from >= to || from < it->wordEnd)
        return;
    it->wordEnd = to;
    emit progressed(it->text.original, from, to, it->text.original.mid(from, to - from));
}

void EspeakSpeechSynthesizer::_onFinished(quint64 id, int outcome, const QString &message)
{
    // Removing the entry before emitting lets a slot that calls speak() or stop() find this
    // utterance already ended, and a second end for the same id is ignored.
    if (!_utterances.remove(id))
        return;
    switch (EspeakEngine::Outcome(outcome)) {
    case EspeakEngine::Outcome::completed: emit completed(); break;
    case EspeakEngine::Outcome::cancelled: emit cancelled(); break;
    case EspeakEngine::Outcome::failed: emit errorOccurred(message); break;
    }
}
