// Builds and lays out every chapter of the largest fixture book at 600 px.
// Counters: chars (UTF-16 units of paragraph text laid out) and
// ms_per_10k_chars.
#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_paths.h"
#include "epub/epub_v2_resolver.h"
#include "layout/builder/epub_widget_builder.h"
#include "layout/epub_image_box.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// The chapters and paths lists run in parallel: entry i of one belongs to entry i of the other,
// and the benchmarks index both with the same i.
struct LoadedBook
{
    EpubV2Resolver resolver;
    std::vector<std::shared_ptr<const EpubNode>> chapters;
    QStringList paths;
    qint64 characters = 0;
};

LoadedBook &book()
{
    // Both statics are built on the first call and shared by the two benchmarks, which fetch the
    // book before their timed loops, so loading never counts.
    static LoadedBook b;
    static bool loaded = [] {
        QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/epub/idpf-moby-dick.epub"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("fixture book missing");
        b.resolver._applyLoadResult(EpubV2Resolver::_runLoadWorker(file.readAll()));
        for (const QString &path : b.resolver.spine()) {
            try {
                // The order matters: if getChapter throws, neither list has grown yet, so a
                // chapter that can't be read is left out of both and they stay aligned.
                b.chapters.push_back(b.resolver.getChapter(path));
                b.paths << path;
                b.characters += b.resolver.getChapterTextLength(path);
            } catch (const std::exception &) {
            }
        }
        return true;
    }();
    (void)loaded;
    return b;
}

EpubBuildContext context()
{
    LinuxFallbackFonts::ensureBundledFontRegistered();
    const AppThemeData theme = AppTheme::forThemeId(QStringLiteral("light"));
    EpubBuildContext c;
    c.palette = ReaderThemePalette::resolve(theme.colorScheme, QStringLiteral("light"));
    c.fallbackFamilies = LinuxFallbackFonts::families();
    // The layouts below use a width of 600 and a height of 852, each 48 less than this size.
    c.screenSize = QSizeF(648, 900);
    return c;
}

void BM_BuildAndLayoutBook(benchmark::State &state)
{
    LoadedBook &b = book();
    const EpubBuildContext ctx = context();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < b.chapters.size(); ++i) {
            EpubWidgetBuilder builder(EpubPaths::dirName(b.paths[qsizetype(i)]), b.paths[qsizetype(i)],
                                      &b.resolver.archive, ctx);
            auto root = builder.buildChapter(*b.chapters[i], 852);
            // The wait comes before layout and inside the timed span, so time spent waiting for
            // pictures counts towards the result.
            EpubImageBox::waitForPictures(*root);
            root->layout(600);
            benchmark::DoNotOptimize(root->size());
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["chapters"] = double(b.chapters.size());
    state.counters["chars"] = double(b.characters);
    // The seconds are summed over all iterations, hence the division: 6 s over 3 iterations of
    // 1,200,000 characters is 2000 ms per pass, and over 120 blocks of 10,000 about 16.7 ms.
    state.counters["ms_per_10k_chars"] = seconds * 1000 / double(state.iterations()) / (double(b.characters) / 10000);
}
BENCHMARK(BM_BuildAndLayoutBook)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AtomsOfBook(benchmark::State &state)
{
    LoadedBook &b = book();
    const EpubBuildContext ctx = context();
    // The trees are built and laid out once here and kept, so the loop below times the atoms()
    // calls alone.
    std::vector<std::unique_ptr<LayoutBox>> roots;
    for (size_t i = 0; i < b.chapters.size(); ++i) {
        EpubWidgetBuilder builder(EpubPaths::dirName(b.paths[qsizetype(i)]), b.paths[qsizetype(i)], &b.resolver.archive,
                                  ctx);
        roots.push_back(builder.buildChapter(*b.chapters[i], 852));
        EpubImageBox::waitForPictures(*roots.back());
        roots.back()->layout(600);
    }
    for (auto _ : state) {
        size_t count = 0;
        for (const auto &root : roots)
            count += root->atoms().size();
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_AtomsOfBook)->Unit(benchmark::kMillisecond);

} // namespace
