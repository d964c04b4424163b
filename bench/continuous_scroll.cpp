// Scrolls the continuous horizontal view through the largest fixture book
// from its start to its end in steps of one viewport (800 x 1000), the way a
// reader pages down: each step moves the list, builds the items coming into
// the cache extent, lays them out, drops the ones leaving it and paints the
// window once. Chapters are parsed beforehand, so a step measures the view,
// not the parser.
// Counters: steps, ms_per_step (mean), max_step_ms, items.
#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_v2_resolver.h"
#include "layout/views/horizontal_reader_segmenter.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "layout/views/vertical_reader_sources.h"
#include "shared/widgets/positioned_item_list.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

EpubV2Resolver &book()
{
    static EpubV2Resolver resolver;
    static bool loaded = [] {
        QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/epub/idpf-moby-dick.epub"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("fixture book missing");
        resolver._applyLoadResult(EpubV2Resolver::_runLoadWorker(file.readAll()));
        for (const QString &path : resolver.spine()) {
            try {
                resolver.getChapter(path);
            } catch (const std::exception &) {
            }
        }
        return true;
    }();
    (void)loaded;
    return resolver;
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool atEnd(const PositionedItemList &list)
{
    const ItemPositions positions = list.itemPositions();
    return positions.isEmpty()
           || (positions.last().index == list.itemCount() - 1 && positions.last().itemTrailingEdge <= 1.0 + 1e-9);
}

void BM_ScrollBookByViewport(benchmark::State &state)
{
    LinuxFallbackFonts::ensureBundledFontRegistered();
    EpubV2Resolver &resolver = book();
    HorizontalReaderSegmenter segmenter(resolver);
    VerticalReaderSources sources;
    HorizontalReaderView::Options options;
    options.horizontalPadding = 48.0;
    options.verticalPadding = 24.0;
    HorizontalReaderView view(&resolver, &segmenter, &sources, options);
    AppTheme::apply(&view, AppTheme::forThemeId(QStringLiteral("light")));
    view.resize(800, 1000);
    view.show();
    settle();
    PositionedItemList *list = view.list();
    const double step = list->viewport()->height();

    qint64 steps = 0;
    double seconds = 0.0;
    double maxStep = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        list->jumpTo(0, 0.0);
        settle();
        state.ResumeTiming();
        while (!atEnd(*list)) {
            const auto start = std::chrono::steady_clock::now();
            const int anchor = list->anchorIndex();
            const double offset = list->anchorOffset();
            list->scrollBy(step);
            settle();
            view.repaint();
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            seconds += elapsed;
            maxStep = std::max(maxStep, elapsed);
            ++steps;
            if (list->anchorIndex() == anchor && list->anchorOffset() == offset)
                break; // could not move: the end
        }
    }
    state.counters["items"] = double(list->itemCount());
    state.counters["steps"] = double(steps) / double(state.iterations());
    state.counters["ms_per_step"] = steps ? seconds * 1000.0 / double(steps) : 0.0;
    state.counters["max_step_ms"] = maxStep * 1000.0;
}
BENCHMARK(BM_ScrollBookByViewport)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
