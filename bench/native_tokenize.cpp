// Japanese analysis through the bridge and quorvel_native, over the running
// text of the Kusamakura fixture (one line per paragraph, ruby readings left
// out), against the mecab program with the same dictionary on the same text.
//
// - whole text: one analyzeJapanese call, timed by the wall clock from the
//   post to the decoded tokens on the UI thread;
// - paragraphs: one call per paragraph, each awaited before the next (how
//   the reader's text analysis calls it);
// - the mecab program on a file of the same text, timed by its CPU time,
//   start-up included (the dictionary is mapped, so it is small).
// Throughputs count the UTF-8 bytes of the text.
#include "kusamakura_text.h"
#include "native_bridge/native_bridge.h"
#include "support/child_process_time.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

const QString kDictionary = QStringLiteral("/var/lib/mecab/dic/ipadic-utf8");

const QString &text()
{
    static const QString loaded = kusamakuraText();
    return loaded;
}

// One bridge for the program, with the dictionary open; null when the
// library or the dictionary cannot be used.
NativeBridge *bridge(QString *error)
{
    static NativeBridge *ready = nullptr;
    static QString why;
    static const bool once = [] {
        auto *made = new NativeBridge(QCoreApplication::instance());
        made->setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
        QCoro::waitFor([](NativeBridge *b) -> QCoro::Task<> {
            try {
                co_await b->init();
                if (b->isAvailable())
                    co_await b->initDictionaries(kDictionary);
            } catch (const std::exception &e) {
                why = QString::fromUtf8(e.what());
            }
        }(made));
        if (!made->isAvailable())
            why = made->loadError();
        if (why.isEmpty())
            ready = made;
        return true;
    }();
    (void)once;
    *error = why;
    return ready;
}

QCoro::Task<size_t> analyzeAll(NativeBridge *b, QStringList pieces)
{
    size_t tokens = 0;
    for (const QString &piece : pieces) {
        const std::vector<NativeToken> result = co_await b->analyzeJapanese(piece);
        tokens += result.size();
    }
    co_return tokens;
}

void analyze(benchmark::State &state, const QStringList &pieces)
{
    QString error;
    NativeBridge *b = bridge(&error);
    if (!b || text().isEmpty()) {
        state.SkipWithError(("cannot analyse: " + (error.isEmpty() ? QStringLiteral("no fixture text") : error))
                                .toStdString()
                                .c_str());
        return;
    }
    size_t tokens = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tokens = QCoro::waitFor(analyzeAll(b, pieces));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["tokens"] = double(tokens);
    state.SetBytesProcessed(int64_t(state.iterations()) * text().toUtf8().size());
}

void BM_AnalyzeJapaneseThroughBridge_wholeText(benchmark::State &state)
{
    analyze(state, {text()});
}
BENCHMARK(BM_AnalyzeJapaneseThroughBridge_wholeText)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AnalyzeJapaneseThroughBridge_paragraphs(benchmark::State &state)
{
    QStringList paragraphs = text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    analyze(state, paragraphs);
}
BENCHMARK(BM_AnalyzeJapaneseThroughBridge_paragraphs)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MecabProgram_wholeText(benchmark::State &state)
{
    const QString mecab = QStandardPaths::findExecutable(QStringLiteral("mecab"));
    if (mecab.isEmpty()) {
        state.SkipWithError("the mecab program is not installed (apt-get install mecab)");
        return;
    }
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.txt"));
    const QByteArray bytes = text().toUtf8();
    {
        QFile file(input);
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            state.SkipWithError("cannot write the input file");
            return;
        }
    }
    for (auto _ : state) {
        const double seconds = runTimed(mecab, {QStringLiteral("-d"), kDictionary, QStringLiteral("-o"),
                                                QStringLiteral("/dev/null"), input});
        if (seconds < 0) {
            state.SkipWithError("mecab failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_MecabProgram_wholeText)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
