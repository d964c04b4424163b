// Vertical layout of every chapter of the largest Japanese fixture book on an
// 800 x 1000 page at 16 px: extraction, run merging, line breaking, columns
// and centring. Chapters are parsed once beforehand; only layout is timed.
#include "features/reader/data/services/resolvers/v2/epub_v2_resolver.h"
#include "features/reader/data/services/vertical_layout_engine.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct LoadedBook
{
    std::unique_ptr<EpubV2Resolver> resolver = std::make_unique<EpubV2Resolver>();
    std::vector<std::pair<QString, std::shared_ptr<const EpubNode>>> chapters;
};

LoadedBook &book()
{
    static LoadedBook loaded = [] {
        LoadedBook out;
        QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/epub/idpf-kusamakura-japanese-vertical-writing.epub"));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        QCoro::waitFor(out.resolver->load(file.readAll()));
        for (const QString &path : out.resolver->spine())
            out.chapters.emplace_back(path, out.resolver->getChapter(path));
        return out;
    }();
    return loaded;
}

void layoutAll(benchmark::State &state, bool freshEngine)
{
    LoadedBook &loaded = book();
    if (loaded.chapters.empty()) {
        state.SkipWithError("fixture book missing");
        return;
    }
    const double f = 16.0;
    auto engine = std::make_unique<VerticalLayoutEngine>();
    VerticalLayoutEngine::UnitList units;
    int64_t characters = 0;
    int64_t pages = 0;
    for (auto _ : state) {
        if (freshEngine)
            engine = std::make_unique<VerticalLayoutEngine>();
        for (const auto &[path, root] : loaded.chapters) {
            pages += engine->layoutChapter(path, units, loaded.resolver->archive, *root, 1.5, f, 1000.0, 800.0,
                                           0.4 * f);
            for (const VerticalTextUnit &unit : units)
                characters += unit.text.size();
        }
    }
    state.counters["chars/s"] = benchmark::Counter(double(characters), benchmark::Counter::kIsRate);
    state.counters["pages"] = benchmark::Counter(double(pages), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(layoutAll, KusamakuraWarmEngine, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(layoutAll, KusamakuraFreshEngine, true)->Unit(benchmark::kMillisecond);

} // namespace
