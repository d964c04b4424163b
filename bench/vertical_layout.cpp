// Vertical layout of every chapter of the largest Japanese fixture book on an
// 800 x 1000 page at 16 px: extraction, run merging, line breaking, columns
// and centring. Chapters are parsed once beforehand; only layout is timed.
// Then painting: every page of the book's longest chapter into a page image,
// as a page turn paints the page it turns to.
#include "epub/epub_v2_resolver.h"
#include "layout/vertical/vertical_layout_engine.h"
#include "layout/views/vertical_page_painter.h"

#include <QFile>
#include <QPainter>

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

// One page painted per iteration, turning through the longest chapter; the
// glyph cache is warm after the first pass, as while reading. With marks:
// the chapter's highlights (every 8th paragraph, 12 characters long) and
// look-ups (every other 4th), as the painter gets them for every page.
void paintPages(benchmark::State &state, bool withMarks)
{
    LoadedBook &loaded = book();
    if (loaded.chapters.empty()) {
        state.SkipWithError("fixture book missing");
        return;
    }
    const double f = 16.0;
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    VerticalLayoutEngine::UnitList longest;
    int pages = 0;
    for (const auto &[path, root] : loaded.chapters) {
        const int count =
            engine.layoutChapter(path, units, loaded.resolver->archive, *root, 1.5, f, 1000.0, 800.0, 0.4 * f);
        if (units.size() > longest.size()) {
            longest.swap(units);
            pages = count;
        }
    }
    VerticalPagePainter painter;
    painter.fontSize = f;
    if (withMarks) {
        QString lastNode;
        int paragraphs = 0;
        for (const VerticalTextUnit &unit : longest) {
            if (unit.nodeId == lastNode)
                continue;
            lastNode = unit.nodeId;
            const int paragraph = paragraphs++;
            if (paragraph % 8 == 0)
                painter.highlights.push_back(Highlight{QStringLiteral("h%1").arg(paragraph), unit.nodeId, unit.offset,
                                                       unit.nodeId, unit.offset + 12, 0xFFFFEB3B, std::nullopt,
                                                       std::nullopt});
            else if (paragraph % 4 == 0)
                painter.highlights.push_back(Highlight{QStringLiteral("dict_%1").arg(paragraph), unit.nodeId,
                                                       unit.offset, unit.nodeId, unit.offset + 2, 0xFF9E9E9E,
                                                       std::nullopt, QStringLiteral("漢字")});
        }
        state.counters["marks"] = double(painter.highlights.size());
    }
    int page = 0;
    for (auto _ : state) {
        painter.units = VerticalLayoutEngine::getUnitsForPage(longest, page);
        page = (page + 1) % pages;
        QImage image(800, 1000, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter canvas(&image);
        painter.paint(canvas, QSizeF(800, 1000));
        canvas.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["pages"] = pages;
}

BENCHMARK_CAPTURE(paintPages, Plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paintPages, WithMarks, true)->Unit(benchmark::kMillisecond);

} // namespace
