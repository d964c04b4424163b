// The library filter sidebar's facet counts over 10,000 books: the pass
// every rebuild makes (ratings, formats, languages, collections, tags and
// storage status from the cached file answers).
#include "core/utils/clock.h"
#include "features/book_library/presentation/widgets/book_facet_counts.h"
#include "features/books/cached_file_existence.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kBooks = 10000;

void BM_SidebarFacetCountsTenThousandBooks(benchmark::State &state)
{
    SystemClock clock;
    CachedFileExistence existence(clock);
    const QStringList languages = {QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("zh-Hant"),
                                   QStringLiteral("zh_CN"), QStringLiteral("fr-FR"), QStringLiteral("")};
    std::vector<Book> books(kBooks);
    for (int i = 0; i < kBooks; ++i) {
        Book &b = books[size_t(i)];
        b.uuid = QStringLiteral("book-%1").arg(i);
        b.title = QStringLiteral("Title %1").arg(i);
        b.format = i % 3 == 0 ? QStringLiteral("PDF") : QStringLiteral("epub");
        // Ratings run from -1 to 6: book 0 gets -1 and book 7 gets 6, so the input also holds
        // values below zero and above five.
        b.rate = i % 8 - 1;
        b.language = languages[i % languages.size()];
        // Every fifth book stays without a collection. As 40 is a multiple of 5, numbers divisible
        // by 5 never become names, which leaves 32 distinct collections, not 40.
        if (i % 5 != 0)
            b.collection = QStringLiteral("Collection %1").arg(i % 40);
        // The string keeps a stray space and an empty entry, and some books name one tag twice:
        // book 5 gets "tag5, tag5 ,, shared".
        b.tags = QStringLiteral("tag%1, tag%2 ,, shared").arg(i % 97).arg(i % 13);
        b.isSynced = i % 2 == 0;
        if (i % 3 == 0)
            b.cloudId = QStringLiteral("cloud-%1").arg(i);
        b.filePath = QStringLiteral("/docs/books/") + b.uuid + QStringLiteral("/book.epub");
        // A quarter of the paths get a remembered answer: true for book 0, false for book 4, none
        // for books 1 to 3.
        if (i % 4 == 0)
            existence.remember(b.filePath, i % 8 == 0);
    }
    // Declared outside the loop because the counters below read the last result.
    BookFacetCounts counts;
    for (auto _ : state) {
        counts = BookFacetCounts::compute(books, &existence);
        benchmark::DoNotOptimize(counts);
    }
    state.counters["tags"] = double(counts.tags.size());
    state.counters["collections"] = double(counts.collections.size());
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_SidebarFacetCountsTenThousandBooks)->Unit(benchmark::kMillisecond);

} // namespace
