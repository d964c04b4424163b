/*
 * Stands in for a platform speech engine so a test can script its answers and inspect what was
 * asked of it. Each overridden call notes itself in a log or counter first, then waits one turn in
 * later(), and only then consults the public fields for its failure or result. A test sets those
 * fields directly, and a change made while a call is waiting still affects that call.
 */
#pragma once

#include "platform/speech/speech_synthesizer.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

// A scripted synthesiser: records every call, answers each in a later
// event-loop turn, fails where told to, and sends events only when the test
// says so.
class FakeSpeechSynthesizer : public SpeechSynthesizer
{
public:
    // Entries are in call order, as the method name with its argument after a colon. getEngines
    // and getVoices are counted below instead.
    QStringList calls;
    QString currentEngine = QStringLiteral("alpha");
    QStringList engines{QStringLiteral("alpha"), QStringLiteral("beta")};
    // engine -> locale -> answer of isLanguageAvailable (missing: false).
    QHash<QString, QHash<QString, QVariant>> availability;
    QSet<QString> failingEngines;
    QSet<QString> failingLocales;
    bool availabilityFails = false;
    bool enginesFail = false;
    bool voicesFail = false;
    QVariant voices = QVariantList{};
    int engineQueries = 0;
    int voiceQueries = 0;

    // The readings each speakWithReadings was given.
    QList<QList<TextReading>> readings;
    // Goes through speak, so the call is logged as "speak:" plus the text and spoken() includes
    // it.
    QCoro::Task<> speakWithReadings(QString text, QList<TextReading> given) override
    {
        readings << given;
        co_await speak(std::move(text));
    }
    QCoro::Task<> speak(QString text) override
    {
        calls << QStringLiteral("speak:") + text;
        co_await later();
    }
    QCoro::Task<> stop() override
    {
        calls << QStringLiteral("stop");
        co_await later();
    }
    QCoro::Task<> setEngine(QString engine) override
    {
        calls << QStringLiteral("setEngine:") + engine;
        co_await later();
        // A refused engine stays in calls, but currentEngine keeps its former value.
        if (failingEngines.contains(engine))
            throw std::runtime_error("engine refused");
        currentEngine = engine;
    }
    QCoro::Task<> setLanguage(QString locale) override
    {
        calls << QStringLiteral("setLanguage:") + locale;
        co_await later();
        // Only failingLocales decides this; availability is not consulted, so a locale reported as
        // unavailable can still be set.
        if (failingLocales.contains(locale))
            throw std::runtime_error("locale refused");
    }
    QCoro::Task<> setVoice(SpeechVoice voice) override
    {
        calls << QStringLiteral("setVoice:") + voice.value(QStringLiteral("name"));
        co_await later();
    }
    QCoro::Task<> setVolume(double v) override
    {
        // Numbers print in their short form: 1.0 is logged as "setVolume:1", 0.5 as
        // "setVolume:0.5".
        calls << QStringLiteral("setVolume:%1").arg(v);
        co_await later();
    }
    QCoro::Task<> setPitch(double p) override
    {
        calls << QStringLiteral("setPitch:%1").arg(p);
        co_await later();
    }
    QCoro::Task<> setSpeechRate(double r) override
    {
        calls << QStringLiteral("setSpeechRate:%1").arg(r);
        co_await later();
    }
    QCoro::Task<QVariant> isLanguageAvailable(QString locale) override
    {
        calls << QStringLiteral("isLanguageAvailable:") + locale;
        co_await later();
        if (availabilityFails)
            throw std::runtime_error("no answer");
        // The engine is looked up after the wait, so a setEngine that finishes meanwhile changes
        // the answer.
        co_return availability.value(currentEngine).value(locale, QVariant(false));
    }
    QCoro::Task<QVariant> getEngines() override
    {
        ++engineQueries;
        co_await later();
        if (enginesFail)
            throw std::runtime_error("engines unavailable");
        co_return QVariant(QVariantList(engines.cbegin(), engines.cend()));
    }
    QCoro::Task<QVariant> getVoices() override
    {
        ++voiceQueries;
        co_await later();
        if (voicesFail)
            throw std::runtime_error("voices unavailable");
        co_return voices;
    }

    QStringList spoken() const { return calls.filter(QRegularExpression(QStringLiteral("^speak:"))); }

private:
    // Even a zero timer suspends the caller until the event loop runs, so code that wrongly
    // expects an immediate answer shows up.
    static QCoro::Task<> later() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }
};
