#pragma once

#include "platform/speech/text_reading.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <utility>

// A voice as the synthesiser describes it: "name", "locale", "language" and
// whatever else the engine adds ("identifier").
using SpeechVoice = QMap<QString, QString>;

// The system speech synthesiser of a window: one utterance at a time, with
// the engine, language, voice and parameters set before it. Every call may
// fail (it throws std::exception); answers come asynchronously.
//
// Events: started() when an utterance begins to sound, then exactly one of
// completed(), cancelled() (stopped or replaced by a newer speak) or
// errorOccurred(message). paused() and continued() exist for engines that
// can pause; progressed() reports the word being spoken.
class SpeechSynthesizer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<> speak(QString text) = 0;
    // speak() with the readings the text itself gives for some of its parts
    // (ruby); an engine that cannot use them speaks the text as it is.
    virtual QCoro::Task<> speakWithReadings(QString text, QList<TextReading> readings)
    {
        Q_UNUSED(readings);
        co_await speak(std::move(text));
    }
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> setEngine(QString engine) = 0;
    virtual QCoro::Task<> setLanguage(QString locale) = 0;
    virtual QCoro::Task<> setVoice(SpeechVoice voice) = 0;
    // volume 0..1, pitch 0.5..2, rate 0.1..1 (0.5 is the normal pace).
    virtual QCoro::Task<> setVolume(double volume) = 0;
    virtual QCoro::Task<> setPitch(double pitch) = 0;
    virtual QCoro::Task<> setSpeechRate(double rate) = 0;
    // True (or 1) when the current engine can speak the locale; any other
    // answer means it cannot.
    virtual QCoro::Task<QVariant> isLanguageAvailable(QString locale) = 0;
    // A QVariantList of engine names.
    virtual QCoro::Task<QVariant> getEngines() = 0;
    // A QVariantList of QVariantMaps, one per voice.
    virtual QCoro::Task<QVariant> getVoices() = 0;

signals:
    void started();
    void completed();
    void cancelled();
    void paused();
    void continued();
    void errorOccurred(const QString &message);
    void progressed(const QString &text, int start, int end, const QString &word);
};
