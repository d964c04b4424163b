// Paginates the largest fixture book whole at 800 x 1000, the way the
// paginated view measures chapters: build the block boxes, lay them out at
// the page content width, collect atoms, cut pages.
// Counters: pages, pages_per_second.
#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_v2_resolver.h"
#include "layout/views/paged_book_layout.h"

#include <QFile>

#include <benchmark/benchmark.h>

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
        // Parse every chapter once so that the benchmark measures pagination.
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

EpubBuildContext lightContext()
{
    LinuxFallbackFonts::ensureBundledFontRegistered();
    const AppThemeData theme = AppTheme::forThemeId(QStringLiteral("light"));
    EpubBuildContext c;
    c.palette = ReaderThemePalette::resolve(theme.colorScheme, QStringLiteral("light"));
    c.fallbackFamilies = LinuxFallbackFonts::families();
    return c;
}

void BM_PaginateBook(benchmark::State &state)
{
    EpubV2Resolver &resolver = book();
    const PagedBookLayout layout(resolver, QSizeF(800, 1000), lightContext());
    double seconds = 0;
    qint64 pages = 0;
    for (auto _ : state) {
        pages = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const QString &path : resolver.spine()) {
            const auto chapter = layout.measureChapter(path);
            if (chapter)
                pages += chapter->pageCount();
            benchmark::DoNotOptimize(chapter);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["chapters"] = double(resolver.spine().size());
    state.counters["pages"] = double(pages);
    state.counters["pages_per_second"] = double(pages) * double(state.iterations()) / seconds;
}
BENCHMARK(BM_PaginateBook)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
