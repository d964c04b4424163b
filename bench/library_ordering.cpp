// The Library tab's ordering over 10,000 books: a title query, two group
// filters (an included format and an excluded storage status) and each of
// the seven sorts, ascending and descending. A quarter of the books have
// been read, a tenth are pinned, sizes and file answers are cached for half.
#include "core/database/app_database.h"
#include "core/utils/clock.h"
#include "features/book_library/presentation/book_library_search.h"
#include "features/book_library/presentation/book_library_view_options.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBooks = 10000;

struct Library
{
    QTemporaryDir dir;
    AppDatabase db{QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite")))};
    BookService service{db, dir.path()};
    SystemClock clock;
    CachedFileExistence existence{clock};
    BookLibrarySearch search{&service, &db, {}, {}};
    std::vector<Book> books;

    Library()
    {
        service.setFileExistence(&existence);
        const QDateTime base(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        books.resize(kBooks);
        for (int i = 0; i < kBooks; ++i) {
            Book &b = books[size_t(i)];
            b.id = i + 1;
            b.uuid = QStringLiteral("book-%1").arg(i);
            // One in four titles carries the query's word.
            b.title = (i % 4 == 0 ? QStringLiteral("The Sea Book %1") : QStringLiteral("Mountain Tale %1")).arg((i * 7919) % kBooks);
            b.author = QStringLiteral("Author %1").arg(i % 500);
            b.format = i % 3 == 0 ? QStringLiteral("PDF") : QStringLiteral("epub");
            b.filePath = QStringLiteral("/docs/books/") + b.uuid + QStringLiteral("/book.epub");
            b.createdAt = base.addSecs(qint64(i) * 3600);
            if (i % 4 == 1)
                b.lastReadAt = base.addSecs(qint64((i * 31) % kBooks) * 60);
            b.progress = double(i % 100) / 100.0;
            b.publishDate = QDateTime(QDate(1800 + i % 226, 1, 1), QTime(0, 0), Qt::UTC);
            b.isPinned = i % 10 == 0;
            b.isSynced = i % 2 == 0;
            if (i % 2 == 0) {
                existence.remember(b.filePath, i % 4 == 0);
                service.cacheStoredBookFileSize(b.uuid, 1000 + (i * 37) % 100000);
            }
        }
        service.toggleFilter(QStringLiteral("format"), QStringLiteral("EPUB"));
        service.toggleFilter(QStringLiteral("storageStatus"), QStringLiteral("cloud_only"));
        service.toggleFilter(QStringLiteral("storageStatus"), QStringLiteral("cloud_only")); // exclude
        search.setTypedTitleQuery(QStringLiteral("sea"));
        search.performSearch();
    }
};

void BM_OrderTenThousandBooks(benchmark::State &state)
{
    // One library for every sort, kept to the end of the program.
    static Library &library = *new Library;
    library.service.setSortField(BookSortField(state.range(0)));
    library.service.setSortAscending(state.range(1) != 0);
    const BookLibraryViewOptions options = BookLibraryViewOptions::from(library.service);
    size_t listed = 0;
    for (auto _ : state) {
        const std::vector<Book> ordered = library.search.filterAndSortBooks(library.books, options, library.service);
        listed = ordered.size();
        benchmark::DoNotOptimize(listed);
    }
    static const char *const names[] = {"title", "author", "publishYear", "importDate", "readDateTime",
                                        "readingProgress", "fileSize"};
    state.SetLabel(std::string(names[state.range(0)]) + (state.range(1) ? " asc" : " desc"));
    state.counters["listed"] = double(listed);
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_OrderTenThousandBooks)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})->Unit(benchmark::kMillisecond);

// The same without a query or filters: the whole library sorted.
void BM_OrderWholeLibrary(benchmark::State &state)
{
    Library library;
    library.service.clearFilters();
    library.search.closeSearch();
    library.service.setSortField(BookSortField(state.range(0)));
    const BookLibraryViewOptions options = BookLibraryViewOptions::from(library.service);
    for (auto _ : state)
        benchmark::DoNotOptimize(library.search.filterAndSortBooks(library.books, options, library.service));
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_OrderWholeLibrary)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
