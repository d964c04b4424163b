// The library's filter test and its size preload over 10,000 books:
// bookMatchesActiveFilters with three active filters (format, rating,
// storage status), and preloadStoredBookFileSizes with an empty cache
// (9,000 sizes from sync records in 18 queries of 500 uuids, 1,000 from
// local file lengths) and with a full one.
#include "core/database/app_database.h"
#include "core/utils/clock.h"
#include "core/utils/uuid_utils.h"
#include "features/books/book_filters.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBooks = 10000;
// Books with an index below this get a real file on disk and no cloud size; the others get a cloud
// size and no file, so each book has one source for its size.
constexpr int kLocalFiles = 1000;

void BM_FilterTenThousandBooks(benchmark::State &state)
{
    SystemClock clock;
    CachedFileExistence existence(clock);
    std::vector<Book> books(kBooks);
    for (int i = 0; i < kBooks; ++i) {
        Book &b = books[size_t(i)];
        b.uuid = QStringLiteral("book-%1").arg(i);
        b.title = QStringLiteral("Title %1").arg(i);
        b.format = i % 3 == 0 ? QStringLiteral("PDF") : QStringLiteral("epub");
        b.rate = i % 7;
        b.isSynced = i % 2 == 0;
        b.filePath = QStringLiteral("/docs/books/") + b.uuid + QStringLiteral("/book.epub");
        // Every fourth book gets a remembered answer, present and absent in turn: 0 and 8 exist, 4
        // and 12 do not. These indices are even, so all of these books are synced; the unsynced
        // ones have no remembered answer.
        if (i % 4 == 0)
            existence.remember(b.filePath, i % 8 == 0);
    }
    const BookFilterStates states{{QStringLiteral("format"), BookFilterState::include},
                                  {QStringLiteral("rating"), BookFilterState::include},
                                  {QStringLiteral("storageStatus"), BookFilterState::exclude}};
    // Epub books are those with i % 3 != 0 and rate 4 falls on i % 7 == 4. In the first 21 books,
    // 4 and 11 have both (18 is a PDF), which makes 952 of the 10,000 before the storage status is
    // looked at.
    const BookFilterValues values{{QStringLiteral("format"), QStringLiteral("epub")},
                                  {QStringLiteral("rating"), QStringLiteral("4")},
                                  {QStringLiteral("storageStatus"), QStringLiteral("cloud_only")}};
    int matched = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the matches of one pass whatever the number
        // of iterations.
        matched = 0;
        for (const Book &b : books)
            matched += bookMatchesActiveFilters(b, states, values, &existence) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = matched;
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_FilterTenThousandBooks)->Unit(benchmark::kMillisecond);

// The folder is declared before the database because the database's initializer asks it for a
// path. Destruction runs in reverse, so the database goes before its folder is removed.
struct SizedLibrary
{
    QTemporaryDir dir;
    AppDatabase db{QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite")))};
    std::vector<Book> books;

    SizedLibrary()
    {
        // One transaction around all inserts, updates and reads; otherwise SQLite would commit
        // each write on its own and the set-up would be far slower.
        db.transaction([&] {
            for (int i = 0; i < kBooks; ++i) {
                const QString uuid = UuidUtils::v4();
                const QString path = dir.filePath(QStringLiteral("books/") + uuid + QStringLiteral("/book.epub"));
                if (i < kLocalFiles) {
                    // QFile does not create missing parent folders, so the book's folder has to
                    // exist before the open.
                    QDir().mkpath(QFileInfo(path).absolutePath());
                    QFile file(path);
                    // Local files are 100 to 1,099 bytes long and the cloud sizes below run from
                    // 2,000 to 10,999, so the two sources never give the same size.
                    if (file.open(QIODevice::WriteOnly))
                        file.write(QByteArray(100 + i, 'x'));
                }
                BooksCompanion others;
                others.userId = QStringLiteral("guest");
                const qint64 id = db.addBook(BooksCompanion::insert(uuid, QStringLiteral("T"), path,
                                                                    QStringLiteral("epub"), others));
                if (i >= kLocalFiles)
                    db.update(db.bookSyncRecords(), BookSyncRecordsCompanion{.cloudFileSize = 1000 + i},
                              Where::eq(QStringLiteral("uuid"), uuid));
                // Read back by id, so the list holds the rows as stored, not the values passed in.
                books.push_back(db.selectSingle(db.books(), Where::eq(QStringLiteral("id"), id)));
            }
        });
    }
};

// Blocks until the coroutine has finished, so a timed call covers the whole preload and not just
// its start.
QHash<QString, qint64> preload(BookService &service, const std::vector<Book> &books)
{
    return QCoro::waitFor(service.preloadStoredBookFileSizes(books));
}

void BM_PreloadSizesEmptyCache(benchmark::State &state)
{
    SizedLibrary library;
    qsizetype found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new service per iteration starts with an empty cache. It is built, and later destroyed
        // by the explicit reset, while the timer is paused, so neither cost is measured.
        auto service = std::make_unique<BookService>(library.db, library.dir.path());
        state.ResumeTiming();
        found = preload(*service, library.books).size();
        state.PauseTiming();
        service.reset();
        state.ResumeTiming();
    }
    if (found != kBooks)
        state.SkipWithError("wrong size count");
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_PreloadSizesEmptyCache)->Unit(benchmark::kMillisecond);

void BM_PreloadSizesFullCache(benchmark::State &state)
{
    SizedLibrary library;
    BookService service(library.db, library.dir.path());
    // Untimed first call that fills the cache; the loop must go on using this same service to find
    // it full.
    preload(service, library.books);
    qsizetype found = 0;
    for (auto _ : state)
        found = preload(service, library.books).size();
    // Checks the last pass only: 10,000 sizes are expected, one per book.
    if (found != kBooks)
        state.SkipWithError("wrong size count");
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_PreloadSizesFullCache)->Unit(benchmark::kMillisecond);

} // namespace
