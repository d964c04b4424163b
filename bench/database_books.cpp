// Inserting 10,000 books (one transaction) and reading them all back.
#include "core/database/app_database.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Both benchmarks work on a database file in a temporary directory and fill it through
// insertBooks, whose rows depend only on the loop index. The insert benchmark makes a new database
// for each iteration and pauses the timer while it is set up. The read benchmark fills one
// database before its loop and then selects the whole table again and again.
constexpr int kBooks = 10000;

void insertBooks(AppDatabase &db)
{
    db.transaction([&] {
        for (int i = 0; i < kBooks; ++i) {
            const QString uuid = QStringLiteral("book-%1").arg(i);
            // Authors repeat after 97 books: book 97 gets "Author 0" again, as book 0 did.
            db.insert(db.books(), BooksCompanion::insert(uuid, QStringLiteral("Title %1").arg(i),
                                                         QStringLiteral("/docs/books/") + uuid + QStringLiteral("/book.epub"),
                                                         QStringLiteral("epub"),
                                                         {.author = QStringLiteral("Author %1").arg(i % 97),
                                                          .tags = QStringLiteral("fiction, en"), .progress = 0.25}));
        }
    });
}

void BM_InsertTenThousandBooks(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        // Declared after dir, so it is destroyed before the directory that holds its file is
        // removed.
        AppDatabase db(QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite"))));
        db.getSetting(QStringLiteral("warm-up")); // open and create outside the timing
        state.ResumeTiming();
        insertBooks(db);
    }
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_InsertTenThousandBooks)->Unit(benchmark::kMillisecond);

void BM_ReadTenThousandBooks(benchmark::State &state)
{
    QTemporaryDir dir;
    AppDatabase db(QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite"))));
    insertBooks(db);
    size_t rows = 0;
    for (auto _ : state) {
        const auto books = db.select(db.books());
        rows = books.size();
        benchmark::DoNotOptimize(books.data());
    }
    // Checked once after the loop, on the row count of the last read, so the check adds nothing to
    // the timing.
    if (rows != size_t(kBooks))
        state.SkipWithError("wrong row count");
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_ReadTenThousandBooks)->Unit(benchmark::kMillisecond);

} // namespace
