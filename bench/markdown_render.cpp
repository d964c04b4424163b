// Drawing an answer while it streams in:
// - BM_StreamAnswer: a 50 KB answer arriving in 2,000 chunks, the boxes
//   updated and laid out at 600 px after every chunk (no coalescing);
// - BM_RebuildAnswerPerChunk: the same chunks, each drawn by a fresh parse
//   and a fresh set of boxes.
// Counters: total_ms (all chunks), max_update_ms (the longest single
// update), over_16ms (updates longer than a frame) and first_update_ms (the
// first, which loads fonts and the highlighter).
#include "shared/markdown/streamdown.h"

#include "core/theme/app_theme.h"

#include <QFont>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// An upper bound on the updates in one run, not their exact number, because the step is rounded up
// to whole characters: 51,200 characters give a step of 26 and 1,970 updates.
constexpr int kRenderBenchChunks = 2000;

// Appends whole blocks until the length reaches 51,200 UTF-16 units, so the text runs slightly
// over and ends on a finished block. It is all ASCII, which makes its UTF-8 size equal to its
// length.
QString renderBenchAnswer()
{
    QString text;
    int i = 0;
    while (text.size() < 50 * 1024) {
        // Six kinds of block in turn. The counter also goes into the text, as in "Section 6", so
        // repeats differ, except for the list block, which stays the same.
        switch (i % 6) {
        case 0:
            text += QStringLiteral("## Section %1\n\n").arg(i);
            break;
        case 1:
            text += QStringLiteral("A paragraph with **bold**, *italic*, `code` and a [link](https://example.org/%1). "
                                   "It goes on for a while so that it wraps over a few lines at six hundred pixels, "
                                   "as the paragraphs of a real answer do.\n\n")
                        .arg(i);
            break;
        case 2:
            text += QStringLiteral("- first point\n- second point with *emphasis*\n- [x] a task\n\n");
            break;
        case 3:
            text += QStringLiteral("```python\ndef f(x):\n    # a comment\n    return x * %1\n\nprint(f(2))\n```\n\n").arg(i);
            break;
        case 4:
            text += QStringLiteral("| name | value | note |\n|---|:-:|--:|\n| a | %1 | x |\n| b | 2 | y |\n\n").arg(i);
            break;
        case 5:
            text += QStringLiteral("> A quoted remark on %1, with a second sentence.\n\n").arg(i);
            break;
        }
        ++i;
    }
    return text;
}

StreamdownStyle renderBenchStyle()
{
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(15);
    return StreamdownStyle::fromTheme(AppTheme::light(), font);
}

// Update must offer reset(), called before each run, and a call operator that takes the whole text
// so far, not just the new chunk.
template <typename Update>
void runRenderBenchChunks(benchmark::State &state, Update update)
{
    const QString text = renderBenchAnswer();
    const qsizetype step = (text.size() + kRenderBenchChunks - 1) / kRenderBenchChunks;
    double totalMs = 0;
    double longestMs = 0;
    double firstMs = 0;
    int over = 0;
    int runs = 0;
    for (auto _ : state) {
        // Outside the clock behind total_ms, but still inside the time the benchmark library
        // reports for the iteration.
        update.reset();
        double runLongest = 0;
        const auto runStart = std::chrono::steady_clock::now();
        // The bound lies one step past the end so that a short last chunk is still drawn. With
        // 51,210 characters and a step of 26, the last position is 51,220, and min() cuts it to
        // the full text.
        for (qsizetype at = step; at < text.size() + step; at += step) {
            const auto start = std::chrono::steady_clock::now();
            update(text.left(std::min(at, text.size())));
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            runLongest = std::max(runLongest, ms);
            if (at == step)
                firstMs = ms;
            // Added up over all runs, while total_ms is averaged per run.
            if (ms > 16)
                ++over;
        }
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - runStart).count();
        longestMs = std::max(longestMs, runLongest);
        ++runs;
    }
    state.counters["total_ms"] = totalMs / std::max(1, runs);
    state.counters["max_update_ms"] = longestMs;
    state.counters["over_16ms"] = over;
    state.counters["first_update_ms"] = firstMs;
    state.counters["bytes"] = double(text.toUtf8().size());
}

struct StreamedRenderUpdate
{
    std::unique_ptr<Streamdown> streamdown;
    // operator() dereferences this object, so reset() has to come first. The style is built here,
    // outside the timed updates; the fresh variant builds it within each one.
    void reset() { streamdown = std::make_unique<Streamdown>(renderBenchStyle()); }
    void operator()(const QString &text)
    {
        streamdown->setText(text);
        streamdown->layout(600);
    }
};

struct FreshRenderUpdate
{
    void reset() {}
    void operator()(const QString &text)
    {
        Streamdown streamdown(renderBenchStyle());
        streamdown.setText(text);
        streamdown.layout(600);
        benchmark::DoNotOptimize(streamdown.height());
    }
};

void BM_StreamAnswer(benchmark::State &state)
{
    runRenderBenchChunks(state, StreamedRenderUpdate{});
}
// One iteration is already a whole streamed answer.
BENCHMARK(BM_StreamAnswer)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RebuildAnswerPerChunk(benchmark::State &state)
{
    runRenderBenchChunks(state, FreshRenderUpdate{});
}
BENCHMARK(BM_RebuildAnswerPerChunk)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
