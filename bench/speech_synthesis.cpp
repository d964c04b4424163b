// Read-aloud synthesis: the five test sentences of the speech settings
// through the app's espeak-ng engine to a null output (wall time from speak
// to the completion event; counter startMs: from speak to the start event),
// beside the espeak-ng program with the same voice writing the same sentence
// to /dev/null (its CPU time, start-up included; skipped without the program:
// apt-get install espeak-ng). The Japanese sentence goes as written to both.
#include "language/speech/tts_language.h"
#include "language/speech/tts_manager.h"
#include "platform/speech/espeak_engine.h"
#include "platform/speech/espeak_speech_synthesizer.h"
#include "platform/speech/null_audio_output.h"
#include "support/child_process_time.h"

#include <QEventLoop>
#include <QStandardPaths>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// The synthesizer is built on the engine, so the engine must stay the first member: it is then
// constructed before the synthesizer and destroyed after it.
struct Engine
{
    EspeakEngine engine{std::make_unique<NullAudioOutput>()};
    EspeakSpeechSynthesizer synth{engine};
};

// Built on the first call, which comes from a running benchmark and so after main has made its
// QApplication; later benchmarks share the same engine. It is not deleted, so no destructor runs
// after the application object is gone.
Engine &engine()
{
    static Engine *made = new Engine;
    return *made;
}

// The small coroutines here give QCoro::waitFor a task to run. The string is taken by value, so it
// lives in the coroutine's frame across the suspension.
QCoro::Task<> prepare(EspeakSpeechSynthesizer *synth, QString locale)
{
    co_await synth->setLanguage(locale);
}

QCoro::Task<> speak(EspeakSpeechSynthesizer *synth, QString text)
{
    co_await synth->speak(text);
}

void BM_EspeakEngine(benchmark::State &state, TtsLanguage language)
{
    Engine &e = engine();
    if (!e.engine.initError().isEmpty()) {
        state.SkipWithError(e.engine.initError().toStdString().c_str());
        return;
    }
    QCoro::waitFor(prepare(&e.synth, TtsLanguages::locale(language)));
    const QString text = TtsManager::testSentence(language);
    double startMs = 0;
    for (auto _ : state) {
        QEventLoop loop;
        bool ended = false;
        bool failed = false;
        const auto begin = std::chrono::steady_clock::now();
        auto started = QObject::connect(&e.synth, &SpeechSynthesizer::started, [&] {
            startMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        });
        auto done = QObject::connect(&e.synth, &SpeechSynthesizer::completed, [&] {
            ended = true;
            loop.quit();
        });
        auto error = QObject::connect(&e.synth, &SpeechSynthesizer::errorOccurred, [&] {
            ended = failed = true;
            loop.quit();
        });
        QCoro::waitFor(speak(&e.synth, text));
        // The completion or error signal can arrive while waitFor is still turning the event loop.
        // A quit on a loop that is not running yet is lost, and exec would then wait for a signal
        // that has already come.
        if (!ended)
            loop.exec();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        // The lambdas hold references to this iteration's loop and flags, so they must be
        // disconnected before the next iteration makes new ones.
        QObject::disconnect(started);
        QObject::disconnect(done);
        QObject::disconnect(error);
        if (failed) {
            state.SkipWithError("synthesis failed");
            return;
        }
    }
    // startMs is a sum over the iterations until here: two starts after 12 and 18 ms give 15.
    state.counters["startMs"] = startMs / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}

void BM_EspeakProgram(benchmark::State &state, TtsLanguage language)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    if (program.isEmpty()) {
        state.SkipWithError("the espeak-ng program is not installed (apt-get install espeak-ng)");
        return;
    }
    // Nothing is synthesized through the engine here: it turns the locale into the voice name
    // passed on the command line.
    Engine &e = engine();
    QCoro::waitFor(prepare(&e.synth, TtsLanguages::locale(language)));
    const QString voice = e.synth.voiceIdentifier();
    const QString text = TtsManager::testSentence(language);
    for (auto _ : state) {
        const double seconds = runTimed(program, {QStringLiteral("-v"), voice, QStringLiteral("-w"),
                                                  QStringLiteral("/dev/null"), text});
        if (seconds < 0) {
            state.SkipWithError("espeak-ng failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}

// Runs during static initialization, so the benchmarks are registered before main starts running
// them; the bool only gives the lambda something to initialize.
const bool registered = [] {
    for (TtsLanguage language : TtsLanguages::all()) {
        const std::string code = TtsLanguages::code(language).toStdString();
        benchmark::RegisterBenchmark(("BM_EspeakEngine/" + code).c_str(), BM_EspeakEngine, language)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_EspeakProgram/" + code).c_str(), BM_EspeakProgram, language)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
