// Local embeddings in quorvel_native's runtime (llama.cpp on the CPU).
//
// - the tests' tiny nomic-bert model: 64 short texts as 64 single calls and
//   as one batch, on 1 and 4 threads, which shows the cost around the model;
// - the real model file, when QUORVEL_REAL_EMBED_MODEL names it: 900-character
//   chunks of English prose per second on 1 and 2 threads.
#include "support/tiny_nomic_bert.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#ifdef QUORVEL_NATIVE_LOCAL_EMBEDDINGS
#include "local_embedder.h"

namespace {

// Both indexes repeat every eight steps, so the 64 texts are eight distinct ones, each eight
// times. Text 0 is "the whale deep sea", text 1 "deep sea a book". The two indexes never meet, so
// no text holds the same phrase twice.
std::vector<std::string> shortTexts()
{
    const char *words[] = {"the whale", "deep sea", "old ship", "tax law", "a book", "blue ocean", "white captain",
                           "night moon"};
    std::vector<std::string> texts;
    for (int i = 0; i < 64; ++i)
        texts.push_back(std::string(words[i % 8]) + " " + words[(i * 3 + 1) % 8]);
    return texts;
}

const std::string &tinyModelPath()
{
    // Must be declared before the path, whose initializer writes into it. Being static, the
    // directory lasts until the program exits, so the returned path stays valid for every
    // benchmark.
    static QTemporaryDir dir;
    static const std::string path = [] {
        const QString file = dir.filePath(QStringLiteral("tiny.gguf"));
        // Closed and flushed by its destructor when the lambda returns, so the file is complete
        // before a caller sees the path.
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(TinyNomicBert().file());
        return file.toStdString();
    }();
    return path;
}

void BM_TinyModelSingleCalls(benchmark::State &state)
{
    LocalEmbedder embedder(unsigned(state.range(0)));
    const std::vector<std::string> texts = shortTexts();
    std::vector<std::vector<float>> out;
    // One untimed call first, so that one-time work such as loading the model stays out of the
    // measurement. An empty string means success; on an error the return also leaves out the rate
    // counter.
    if (const std::string error = embedder.embed(tinyModelPath(), {"warm"}, false, out); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        for (const std::string &text : texts)
            embedder.embed(tinyModelPath(), {text}, false, out);
    // The rate is 64 texts times the iterations, divided by the measured time.
    state.counters["texts_per_s"] = benchmark::Counter(double(texts.size()) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
// Wall-clock time is used because the calling thread's CPU time would not count work done on other
// threads.
BENCHMARK(BM_TinyModelSingleCalls)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TinyModelOneBatch(benchmark::State &state)
{
    LocalEmbedder embedder(unsigned(state.range(0)));
    const std::vector<std::string> texts = shortTexts();
    std::vector<std::vector<float>> out;
    if (const std::string error = embedder.embed(tinyModelPath(), {"warm"}, false, out); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    // All 64 texts go through one call, so one iteration does the same texts as the single-call
    // benchmark and the two rates compare directly.
    for (auto _ : state)
        embedder.embed(tinyModelPath(), texts, false, out);
    state.counters["texts_per_s"] = benchmark::Counter(double(texts.size()) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TinyModelOneBatch)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealModelChunks(benchmark::State &state)
{
    const QByteArray model = qgetenv("QUORVEL_REAL_EMBED_MODEL");
    if (model.isEmpty()) {
        state.SkipWithError("QUORVEL_REAL_EMBED_MODEL not set");
        return;
    }
    const std::string paragraph =
        "Call me Ishmael. Some years ago, never mind how long precisely, having little or no money in my purse, "
        "and nothing particular to interest me on shore, I thought I would sail about a little and see the watery "
        "part of the world. ";
    std::vector<std::string> chunks;
    for (int i = 0; i < 8; ++i) {
        std::string chunk;
        // Chunk i starts 7 * i characters into the paragraph, so the eight chunks differ: chunk 0
        // begins with "Call me", chunk 1 with " Ishmael". The loop overshoots and the cut below
        // brings each to exactly 900; the prose is ASCII, so the cut cannot split a character.
        while (chunk.size() < 900)
            chunk += paragraph.substr(size_t(i * 7) % paragraph.size()) + paragraph;
        chunks.push_back(chunk.substr(0, 900));
    }
    LocalEmbedder embedder(unsigned(state.range(0)));
    std::vector<std::vector<float>> out;
    if (const std::string error = embedder.embed(model.toStdString(), {"warm"}, false, out); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        embedder.embed(model.toStdString(), chunks, false, out);
    state.counters["chunks_per_s"] = benchmark::Counter(double(chunks.size()) * state.iterations(),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RealModelChunks)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

#endif
