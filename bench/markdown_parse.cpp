// A 50 KB markdown answer arriving in 2,000 chunks, drawn after every chunk
// as if complete:
// - BM_StreamedAnswer: through MarkdownStream (committed state + working copy);
// - BM_FreshParsePerChunk: a new Tokenizer and Parser over the whole text
//   so far on every chunk.
// Counters: total_ms (the whole answer), max_update_ms (the longest single
// chunk), chunks.
// BM_InlinePathological: 100 KB paragraphs of one opener ("[", "`", "$", "<",
// "*", "\\", and all six mixed) through InlineTokenizer with math on.
#include "streamdown/inline_tokenizer.h"
#include "streamdown/markdown_stream.h"
#include "streamdown/parser.h"
#include "streamdown/tokenizer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

// Built once per process from a fixed seed, so both streaming benchmarks parse the same text.
const QString &answer()
{
    static const QString text = [] {
        const QStringList blocks = {
            "## Section %1\n\n",
            "A paragraph %1 with **bold**, _em_, `code`, [a link](http://x.org/%1) and $x_%1$; it runs on for a "
            "while so that the line is as long as a real answer's line tends to be.\nA second line.\n\n",
            "| col | value %1 |\n|:--|--:|\n| a | 1 |\n| b | 2 |\n| c | 3 |\n\n",
            "- item %1\n- [x] task\n- another item with *emphasis*\n\n",
            "1. first %1\n2. second\n3. third\n\n",
            "> quoted %1 text\n> more quote\n\n",
            "```cpp\nint value = %1;\nfor (int i = 0; i < value; ++i)\n    work(i);\n```\n\n",
            "---\n\n",
        };
        std::mt19937 random(50);
        std::uniform_int_distribution<qsizetype> pick(0, blocks.size() - 1);
        QString out;
        // Each block gets its running number in every place that holds %1. The loop stops at or
        // past 50,000 characters and the cut below trims the excess, so the answer may end in the
        // middle of a block.
        for (int k = 0; out.size() < 50000; ++k)
            out += QString(blocks.at(pick(random))).replace(QStringLiteral("%1"), QString::number(k));
        return out.left(50000);
    }();
    return text;
}

constexpr int kChunks = 2000;

// Calls update(QString(), true) to start an answer anew, then update(prefix, false) with the whole
// text so far, not just the new piece. The totals restart in each iteration, so the counters
// describe the last one.
template <class Update>
void runChunks(benchmark::State &state, Update update)
{
    const QString &text = answer();
    // 50,000 / 2,000 gives 25 characters a chunk.
    const qsizetype chunk = text.size() / kChunks;
    double total = 0;
    double longest = 0;
    for (auto _ : state) {
        total = 0;
        longest = 0;
        update(QString(), true);
        for (int k = 1; k <= kChunks; ++k) {
            // The last chunk takes the whole text, so a remainder of the division would not be
            // lost. Copying the prefix happens before the clock starts and counts only in the
            // benchmark's own time.
            const QString prefix = text.left(k == kChunks ? text.size() : k * chunk);
            const auto start = std::chrono::steady_clock::now();
            update(prefix, false);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            total += ms;
            longest = std::max(longest, ms);
        }
    }
    state.counters["total_ms"] = total;
    state.counters["max_update_ms"] = longest;
    state.counters["chunks"] = kChunks;
}

void BM_StreamedAnswer(benchmark::State &state)
{
    // Lives outside the callback so that its state carries over from chunk to chunk; only a reset
    // replaces it.
    MarkdownStream stream;
    runChunks(state, [&](const QString &text, bool reset) {
        if (reset)
            stream = MarkdownStream();
        else
            benchmark::DoNotOptimize(stream.setText(text));
    });
}
BENCHMARK(BM_StreamedAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FreshParsePerChunk(benchmark::State &state)
{
    runChunks(state, [](const QString &text, bool reset) {
        if (reset)
            return;
        Tokenizer tokenizer;
        Parser parser;
        // The order matters: the parser needs the tokens that the tokenizer returns on completion
        // before it is completed itself.
        parser.feed(tokenizer.feed(text));
        parser.feed(tokenizer.complete());
        parser.complete();
        benchmark::DoNotOptimize(parser.document());
    });
}
BENCHMARK(BM_FreshParsePerChunk)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InlinePathological(benchmark::State &state)
{
    // The benchmark's argument is an index into this list, so the range registered below must end
    // at its last entry, 8; a higher index would be out of bounds.
    static const QStringList units = {"[", "`", "$", "<", "*", "\\", "[a](", "``` ``", "mixed"};
    const QString unit = units.at(state.range(0));
    QString text;
    if (unit == QLatin1String("mixed")) {
        // All six openers in a random order.
        const QString openers = QStringLiteral("[`$<*\\");
        std::mt19937 random(100);
        std::uniform_int_distribution<int> pick(0, int(openers.size()) - 1);
        for (int k = 0; k < 100000; ++k)
            text += openers.at(pick(random));
    } else {
        // The division rounds down: "[a](" gives 25,000 copies, while the six-character "``` ``"
        // gives 16,666 copies, or 99,996 characters.
        text = unit.repeated(100000 / unit.size());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(InlineTokenizer::tokenize(text, true));
    // Shows the unit itself in the results, where the argument alone would be a bare number.
    state.SetLabel(unit.toStdString());
}
BENCHMARK(BM_InlinePathological)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

} // namespace
