#pragma once

#include "platform/speech/speech_synthesizer.h"
#include "platform/speech/spoken_text.h"

#include <QPointer>
#include <QHash>

#include <functional>
#include <optional>

class EspeakEngine;

// A window's synthesiser over the process's espeak-ng engine. The only
// engine is "espeak-ng"; a locale is available when a voice lists it or its
// primary language. Rate r becomes 175 * r / 0.5 words a minute (80 - 450),
// pitch p 50 * p (0 - 100), volume v 100 * v.
//
// textFilter, when set, rewrites a text before it is spoken (Japanese kanji
// to katakana readings); it gets the locale and the text's own readings. progressed() reports each word
// as it sounds, as offsets of the text given to speak(): words of a
// rewritten part stand for that part's original.
class EspeakSpeechSynthesizer : public SpeechSynthesizer
{
    Q_OBJECT
public:
    static constexpr const char *kEngineName = "espeak-ng";

    explicit EspeakSpeechSynthesizer(EspeakEngine &engine, QObject *parent = nullptr);

    std::function<QCoro::Task<SpokenText>(QString text, QString locale, QList<TextReading> readings)> textFilter;

    QCoro::Task<> speak(QString text) override;
    QCoro::Task<> speakWithReadings(QString text, QList<TextReading> readings) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> setEngine(QString engine) override;
    QCoro::Task<> setLanguage(QString locale) override;
    QCoro::Task<> setVoice(SpeechVoice voice) override;
    QCoro::Task<> setVolume(double volume) override;
    QCoro::Task<> setPitch(double pitch) override;
    QCoro::Task<> setSpeechRate(double rate) override;
    QCoro::Task<QVariant> isLanguageAvailable(QString locale) override;
    QCoro::Task<QVariant> getEngines() override;
    QCoro::Task<QVariant> getVoices() override;

    // The voice the current language and voice choice speak with ("" for
    // espeak-ng's default).
    QString voiceIdentifier() const;
    // The text handed to the engine last (after the filter).
    QString lastSpokenText() const { return _lastSpokenText; }

    static int wordsPerMinute(double rate);
    static int pitchValue(double pitch);
    static int volumeValue(double volume);
    // The voice speaks the locale: its own locale or language is the
    // locale or the locale's language ("en-US", "en"); a bare language
    // ("fr") is also spoken by any voice of it ("fr-FR", "fr-BE"), never by
    // one of a longer code ("ko" is not Konkani's "kok").
    static bool voiceServes(const SpeechVoice &voice, const QString &locale);

private:
    void _onStarted(quint64 id);
    void _onWord(quint64 id, int start, int end);
    void _onFinished(quint64 id, int outcome, const QString &message);

    // The host's engine; it may go before the last window at exit.
    QPointer<EspeakEngine> _engine;
    EspeakEngine &_checkedEngine() const;
    QString _locale;
    std::optional<SpeechVoice> _voice;
    double _volume = 1.0;
    double _pitch = 1.0;
    double _rate = 0.5;
    struct Running
    {
        SpokenText text;
        int wordEnd = 0; // of the last word reported, in the original
    };
    // This window's utterances that have not ended: each reports its own
    // words and end.
    QHash<quint64, Running> _utterances;
    // Raised by every speak and stop: a speak still rewriting its text
    // gives up when it moved on.
    int _speakRequests = 0;
    QString _lastSpokenText;
};
