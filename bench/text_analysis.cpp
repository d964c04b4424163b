// The local text analyser as the reader calls it:
// - analyzeSegments over the language runs of the Kusamakura fixture's running
//   text (Japanese through the bridge and MeCab, placed on the text), beside
//   the mecab program with the same dictionary on the same text (CPU time,
//   start-up included; skipped without the program: apt-get install mecab);
// - one line of the Analects through the traditional-Chinese path (proxy,
//   segmenter, tags, cut back out of the original);
// - loading the Chinese segmenter and its tag table: time, and the heap the
//   two keep (counter heapMB).
// Throughputs count the UTF-8 bytes of the text.
#include "language/chinese/chinese_pos_table.h"
#include "language/chinese/chinese_segmenter.h"
#include "language/chinese/chinese_segmenter_loader.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/language_detector.h"
#include "language/local_text_analyser_impl.h"
#include "kusamakura_text.h"
#include "native_bridge/native_bridge.h"
#include "support/child_process_time.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>

namespace {

const QString &text()
{
    static const QString loaded = kusamakuraText();
    return loaded;
}

struct Analyser
{
    NativeBridge bridge;
    DictionaryManager dictionaries{QString(), nullptr, &bridge};
    LocalTextAnalyserImpl analyser{bridge, dictionaries};
    QString error;
};

QCoro::Task<> prepare(Analyser *a)
{
    try {
        co_await a->bridge.init();
        co_await a->analyser.preload();
    } catch (const std::exception &e) {
        a->error = QString::fromUtf8(e.what());
    }
}

// One analyser for the program, preloaded; null when Japanese cannot be
// analysed here.
Analyser *analyser(QString *error)
{
    static Analyser *ready = nullptr;
    static QString why;
    static const bool once = [] {
        auto *made = new Analyser;
        made->bridge.setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
        QCoro::waitFor(prepare(made));
        why = made->error;
        if (why.isEmpty() && !made->analyser.hasJapaneseTokenizer())
            why = made->bridge.isAvailable() ? QStringLiteral("the Japanese tokenizer is not ready (mecab-ipadic-utf8)")
                                             : made->bridge.loadError();
        ready = made;
        return true;
    }();
    (void)once;
    *error = why;
    return why.isEmpty() ? ready : nullptr;
}

QCoro::Task<> analyse(LocalTextAnalyserImpl *analyser, QList<LanguageSegment> segments, size_t *tokens, QString *error)
{
    try {
        const QList<SegmentAnalysisResult> results = co_await analyser->analyzeSegments(segments);
        *tokens = 0;
        for (const SegmentAnalysisResult &result : results) {
            if (!result.error.isEmpty())
                *error = result.error;
            *tokens += size_t(result.tokens.size());
        }
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
    }
}

void runAnalysis(benchmark::State &state, const QString &input, const QList<LanguageSegment> &segments)
{
    QString error;
    Analyser *a = analyser(&error);
    if (!a || input.isEmpty()) {
        state.SkipWithError(("cannot analyse: " + (error.isEmpty() ? QStringLiteral("no fixture text") : error))
                                .toStdString()
                                .c_str());
        return;
    }
    size_t tokens = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QCoro::waitFor(analyse(&a->analyser, segments, &tokens, &error));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
    state.counters["tokens"] = double(tokens);
    state.counters["segments"] = double(segments.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * input.toUtf8().size());
}

void BM_AnalyzeSegments_kusamakura(benchmark::State &state)
{
    runAnalysis(state, text(), LanguageDetector::detectMultipleLanguages(text()));
}
BENCHMARK(BM_AnalyzeSegments_kusamakura)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MecabProgram_kusamakura(benchmark::State &state)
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
        const double seconds =
            runTimed(mecab, {QStringLiteral("-d"), DictionaryManager::defaultJapaneseTokenizerFolder(),
                             QStringLiteral("-o"), QStringLiteral("/dev/null"), input});
        if (seconds < 0) {
            state.SkipWithError("mecab failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_MecabProgram_kusamakura)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AnalyzeSegments_traditionalAnalects(benchmark::State &state)
{
    const QString line = QString::fromUtf16(u"學而時習之，不亦說乎？有朋自遠方來，不亦樂乎？人不知而不慍，不亦君子乎？");
    runAnalysis(state, line, {LanguageSegment{DetectedLanguage::chineseTraditional, 0, int(line.size()), line}});
}
BENCHMARK(BM_AnalyzeSegments_traditionalAnalects)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Loading on the calling thread, as the loader's worker does; the heap the
// segmenter and the table keep is what stays allocated while they live.
void BM_LoadChineseSegmenterAndTable(benchmark::State &state)
{
    const QString dictionary = ChineseSegmenter::defaultDictionaryPath();
    const QString model = ChineseSegmenter::defaultHmmModelPath();
    double heapMB = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        std::unique_ptr<ChineseSegmenter> segmenter;
        try {
            segmenter = ChineseSegmenter::load(dictionary, model);
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            return;
        }
        QFile file(dictionary);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot read the dictionary");
            return;
        }
        const ChinesePosTable table = ChinesePosTable::parse(file.readAll());
        heapMB = double(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(table.size());
        state.PauseTiming();
        segmenter.reset();
        state.ResumeTiming();
    }
    state.counters["heapMB"] = heapMB;
}
BENCHMARK(BM_LoadChineseSegmenterAndTable)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
