// quorvel-tts: read-aloud through the espeak-ng engine of the app.
//
//   quorvel-tts voices [--lang CODE]
//       one {"name", "locale", "language", "identifier"} line per voice
//       (with --lang, those that speak CODE's language)
//   quorvel-tts speak --lang CODE [--rate R] [--pitch P] [--volume V] [--voice NAME] [--wav OUT.wav] TEXT
//       one {"event", "ms", "message"} line per event, then
//       {"ok", "spokenText", "sampleRate", "samples"}; with --wav the audio
//       goes to the file instead of the sound device
//
// Japanese text is spoken with its kanji as katakana readings when the
// native tokenizer is available. Errors print {"error": "..."} and exit 1;
// a language no installed voice speaks is one (espeak-ng would otherwise
// speak it with its default, English, voice).

#include "language/dictionary/dictionary_manager.h"
#include "language/speech/japanese_speech_text.h"
#include "language/local_text_analyser_impl.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "native_bridge/native_bridge.h"
#include "platform/speech/espeak_engine.h"
#include "platform/speech/espeak_speech_synthesizer.h"
#include "platform/speech/null_audio_output.h"
#include "platform/speech/pc_audio_output.h"
#include "platform/speech/wav_audio_output.h"
#include "core/utils/task_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

namespace {

using ordered_json = nlohmann::ordered_json;

// Joins the outer object by hand because dump() without an indent puts no space after ":" and ",".
// The result looks like {"event": "start", "ms": 12} on one line. The replace handler turns
// invalid UTF-8 in a value into a replacement character, where the default would throw. The flush
// lets a reader on a pipe see each event when it happens.
void printLine(const ordered_json &object)
{
    std::string line = "{";
    bool first = true;
    for (const auto &[key, value] : object.items()) {
        line += (first ? "" : ", ") + nlohmann::json(key).dump() + ": "
            + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        first = false;
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Errors go to stdout as JSON like the results, so a caller has one stream to parse. The returned
// 1 lets commands write "return fail(...)".
int fail(const std::string &message)
{
    printLine({{"error", message}});
    return 1;
}

std::string noVoiceFor(const QString &code)
{
    return "no installed voice speaks " + code.toStdString();
}

int voices(const QStringList &args)
{
    // Listing voices needs an engine but plays nothing, so the null output stands in for a sound
    // device.
    EspeakEngine engine(std::make_unique<NullAudioOutput>());
    if (!engine.initError().isEmpty())
        return fail(engine.initError().toStdString());
    QList<SpeechVoice> list = engine.voices();
    const int lang = int(args.indexOf(QStringLiteral("--lang")));
    if (lang >= 0) {
        if (lang + 1 >= args.size())
            return fail("--lang needs a code");
        const QString code = args[lang + 1];
        QList<SpeechVoice> speaking;
        for (const SpeechVoice &voice : list)
            if (EspeakSpeechSynthesizer::voiceServes(voice, code))
                speaking << voice;
        // A language without voices is an error here, whereas without --lang an empty list prints
        // no lines and exits with 0.
        if (speaking.isEmpty())
            return fail(noVoiceFor(code));
        list = speaking;
    }
    for (const SpeechVoice &voice : list) {
        ordered_json line;
        // ordered_json keeps the order of insertion, so the order of these keys is the order in
        // the printed line.
        for (const char *key : {"name", "locale", "language", "identifier"})
            line[key] = voice.value(QString::fromLatin1(key)).toStdString();
        printLine(line);
    }
    return 0;
}

// Counts what goes through to the real output.
class CountingOutput : public AudioOutput
{
public:
    explicit CountingOutput(std::unique_ptr<AudioOutput> inner)
        : _inner(std::move(inner))
    {
    }
    QString open(int sampleRate) override
    {
        // The rate is noted before the inner output is asked, so it is set even when opening
        // fails. In the same way write() counts the samples offered, whatever the inner write()
        // returns.
        rate = sampleRate;
        return _inner->open(sampleRate);
    }
    bool write(const int16_t *data, size_t count) override
    {
        samples += count;
        return _inner->write(data, count);
    }
    void drain() override { _inner->drain(); }
    void flush() override { _inner->flush(); }
    void close() override { _inner->close(); }

    // Atomic, so speak() can read the totals even if write() is called on another thread.
    std::atomic<int> rate = 0;
    std::atomic<size_t> samples = 0;

private:
    std::unique_ptr<AudioOutput> _inner;
};

// The strings are taken by value because a coroutine may outlive the call expression that made its
// arguments. The pointers must stay valid until the task ends, which speak() ensures by waiting
// for it. An exception is turned into text in *error, and the steps after it are skipped.
QCoro::Task<> prepare(EspeakSpeechSynthesizer *synth, QString locale, std::optional<QString> voice, double rate,
                      double pitch, double volume, QString *error)
{
    try {
        co_await synth->setLanguage(locale);
        if (voice) {
            // --voice gives a single string, so it fills both the name and the identifier.
            const SpeechVoice chosen{{QStringLiteral("name"), *voice}, {QStringLiteral("identifier"), *voice}};
            co_await synth->setVoice(chosen);
        }
        co_await synth->setSpeechRate(rate);
        co_await synth->setPitch(pitch);
        co_await synth->setVolume(volume);
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
    }
}

// Reports a failed start through *error, as prepare() does. How the speech ends is told by the
// synthesizer's signals, not by this task.
QCoro::Task<> startSpeaking(EspeakSpeechSynthesizer *synth, QString text, QString *error)
{
    try {
        co_await synth->speak(text);
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
    }
}

QCoro::Task<> initBridge(NativeBridge *bridge)
{
    co_await bridge->init();
}

int speak(const QStringList &args)
{
    QString code;
    QString wav;
    std::optional<QString> voice;
    double rate = 0.5, pitch = 1.0, volume = 1.0;
    QString text;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Moves the loop's own i forward, so an option and its value are consumed together. With
        // nothing left it returns nullopt and i stays where it is.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        auto number = [&](double *out) {
            const std::optional<QString> v = value();
            bool ok = false;
            if (v)
                *out = v->toDouble(&ok);
            return ok;
        };
        if (arg == QLatin1String("--lang")) {
            code = value().value_or(QString());
        } else if (arg == QLatin1String("--wav")) {
            wav = value().value_or(QString());
        } else if (arg == QLatin1String("--voice")) {
            voice = value();
        } else if (arg == QLatin1String("--rate")) {
            if (!number(&rate))
                return fail("--rate needs a number");
        } else if (arg == QLatin1String("--pitch")) {
            if (!number(&pitch))
                return fail("--pitch needs a number");
        } else if (arg == QLatin1String("--volume")) {
            if (!number(&volume))
                return fail("--volume needs a number");
        } else if (i == args.size() - 1) {
            // Only the last argument can be the text, so it needs quotes when it has spaces:
            // "--lang en hello world" fails with "unknown option hello". The option names are
            // tested first, so a text equal to one of them is not taken as text.
            text = arg;
        } else {
            return fail("unknown option " + arg.toStdString());
        }
    }
    if (code.isEmpty())
        return fail("usage: speak --lang CODE [--rate R] [--pitch P] [--volume V] [--voice NAME] [--wav OUT.wav] TEXT");
    if (text.isEmpty())
        return fail("missing TEXT");

    std::unique_ptr<AudioOutput> inner;
    if (wav.isEmpty())
        inner = std::make_unique<PcAudioOutput>();
    else
        inner = std::make_unique<WavAudioOutput>(wav);
    auto counting = std::make_unique<CountingOutput>(std::move(inner));
    // The plain pointer is taken before the ownership moves into the engine. It is for reading the
    // totals at the end, while the engine is still in scope.
    CountingOutput *output = counting.get();
    EspeakEngine engine(std::move(counting));
    if (!engine.initError().isEmpty())
        return fail(engine.initError().toStdString());

    NativeBridge bridge;
    waitForTask(initBridge(&bridge));
    DictionaryManager dictionaries(QString(), nullptr, &bridge);
    LocalTextAnalyserImpl analyser(bridge, dictionaries);
    EspeakSpeechSynthesizer synth(engine);
    // The filter holds the analyser by reference. The analyser is declared before synth and so is
    // destroyed after it; keep that order.
    synth.textFilter = [&analyser](QString t, QString locale, QList<TextReading> readings) {
        return JapaneseSpeechText::forLocale(&analyser, t, locale, readings);
    };

    const QString locale = TtsManager::_localeForLanguageCode(code);
    // Asked before any setting is made. Any answer other than true counts as no voice.
    if (waitForTask(synth.isLanguageAvailable(locale)) != QVariant(true))
        return fail(noVoiceFor(code));
    QString error;
    waitForTask(prepare(&synth, locale, voice, rate, pitch, volume, &error));
    if (!error.isEmpty())
        return fail(error.toStdString());

    QEventLoop loop;
    QElapsedTimer clock;
    bool ok = false;
    bool ended = false;
    // Prints every event, but only a terminal one sets ended and stops the loop.
    auto event = [&](const char *name, const QString &message, bool terminal) {
        printLine({{"event", name}, {"ms", clock.elapsed()}, {"message", message.toStdString()}});
        if (terminal) {
            ended = true;
            loop.quit();
        }
    };
    QObject::connect(&synth, &SpeechSynthesizer::started, [&] { event("start", {}, false); });
    QObject::connect(&synth, &SpeechSynthesizer::completed, [&] {
        ok = true;
        event("completion", {}, true);
    });
    QObject::connect(&synth, &SpeechSynthesizer::cancelled, [&] { event("cancel", {}, true); });
    QObject::connect(&synth, &SpeechSynthesizer::errorOccurred, [&](const QString &m) { event("error", m, true); });
    // Started after the setup and right before speaking, so "ms" leaves out the time for loading
    // the engine, the tokenizer and the voice.
    clock.start();
    waitForTask(startSpeaking(&synth, text, &error));
    if (!error.isEmpty())
        return fail(error.toStdString());
    // The last event may already arrive while waitForTask() runs. Its loop.quit() then has no
    // effect on a loop not yet started, and exec() would wait for an event that has passed; ended
    // prevents that.
    if (!ended)
        loop.exec();
    // ok is set by completion alone, so a cancel or an error prints false and exits with 1. The
    // casts read the atomics into plain numbers for the JSON.
    printLine({{"ok", ok},
               {"spokenText", synth.lastSpokenText().toStdString()},
               {"sampleRate", int(output->rate)},
               {"samples", size_t(output->samples)}});
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return fail("missing command: voices or speak");
    // Removes the command, so that voices() and speak() see only their own arguments.
    const QString command = args.takeFirst();
    if (command == QLatin1String("voices"))
        return voices(args);
    if (command == QLatin1String("speak"))
        return speak(args);
    return fail("unknown command \"" + command.toStdString() + "\": voices or speak");
}
