// The drawing kits of AI answers:
// - BM_TypesetLongFormula: a 2,000-character formula (fractions, roots,
//   sums, scripts) parsed and laid out in display style;
// - BM_TypesetShortFormula: a typical inline formula;
// - BM_HighlightCodeBlock: 200 lines of C++ through a fresh CodeHighlighter
//   (nothing cached);
// - BM_HighlightGrowingBlock: the same block growing one line at a time
//   through one highlighter, as an answer's open code block arrives;
//   counter max_update_ms is the longest single update.
#include "shared/code/code_highlighter.h"
#include "shared/math/math_typesetter.h"

#include <QFont>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

QString longFormula()
{
    QString tex;
    while (tex.size() < 2000)
        tex += QStringLiteral("\\frac{a_{i}^{2}+\\sqrt{b_i}}{\\sum_{k=1}^{n} c_k} + ");
    return tex + QStringLiteral("x");
}

QFont textFont()
{
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(16);
    return font;
}

void BM_TypesetLongFormula(benchmark::State &state)
{
    const QString tex = longFormula();
    const QFont font = textFont();
    for (auto _ : state) {
        MathTypesetter::Result result = MathTypesetter::typeset(tex, true, font, Qt::black);
        benchmark::DoNotOptimize(result);
    }
    state.counters["characters"] = double(tex.size());
}
BENCHMARK(BM_TypesetLongFormula)->Unit(benchmark::kMillisecond);

void BM_TypesetShortFormula(benchmark::State &state)
{
    const QString tex = QStringLiteral("\\left( \\frac{a}{b} \\right)^2 + \\sqrt[3]{x_i}");
    const QFont font = textFont();
    for (auto _ : state) {
        MathTypesetter::Result result = MathTypesetter::typeset(tex, false, font, Qt::black);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_TypesetShortFormula)->Unit(benchmark::kMicrosecond);

QString codeBlock()
{
    QString code;
    for (int i = 0; i < 20; ++i) {
        code += QStringLiteral(
            "/* Adds the values\n   of a vector. */\nint sum%1(const std::vector<int> &values) {\n"
            "    int total = 0; // running\n    for (int v : values)\n        total += v * %1;\n"
            "    const char *name = \"sum%1\";\n    return total;\n}\n\n").arg(i);
    }
    return code;
}

void BM_HighlightCodeBlock(benchmark::State &state)
{
    const QString code = codeBlock();
    for (auto _ : state) {
        CodeHighlighter highlighter;
        benchmark::DoNotOptimize(highlighter.highlight(QStringLiteral("cpp"), code));
    }
    state.counters["lines"] = double(code.count(QLatin1Char('\n')));
}
BENCHMARK(BM_HighlightCodeBlock)->Unit(benchmark::kMillisecond);

void BM_HighlightGrowingBlock(benchmark::State &state)
{
    const QString code = codeBlock();
    double longest = 0;
    for (auto _ : state) {
        CodeHighlighter highlighter;
        for (qsizetype end = code.indexOf(QLatin1Char('\n')); end >= 0; end = code.indexOf(QLatin1Char('\n'), end + 1)) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(highlighter.highlight(QStringLiteral("cpp"), code.left(end + 1)));
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.counters["max_update_ms"] = longest;
}
BENCHMARK(BM_HighlightGrowingBlock)->Unit(benchmark::kMillisecond);

} // namespace
