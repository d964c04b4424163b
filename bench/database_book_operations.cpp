// Book operations over a library of 10,000 books: adding them (each mirrored
// into its split rows), reading them, the watched read after one update, and
// pulls of 1,000 records.
#include "core/database/app_database.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kBooks = 10000;
constexpr int kPulled = 1000;
const QString kUser = QStringLiteral("user-1");

QString uuidOf(int i)
{
    return QStringLiteral("book-%1").arg(i, 5, 10, QLatin1Char('0'));
}

// Every third book is cloud-tracked, so adds and updates take both paths.
void addBooks(AppDatabase &db)
{
    db.transaction([&] {
        for (int i = 0; i < kBooks; ++i) {
            BooksCompanion others;
            others.author = QStringLiteral("Author %1").arg(i % 97);
            others.tags = QStringLiteral("fiction, en");
            others.progress = 0.25;
            others.userId = kUser;
            others.isSynced = i % 3 == 0;
            db.addBook(BooksCompanion::insert(uuidOf(i), QStringLiteral("Title %1").arg(i),
                                              QStringLiteral("/docs/books/") + uuidOf(i) + QStringLiteral("/book.epub"),
                                              QStringLiteral("epub"), others));
        }
    });
}

std::unique_ptr<AppDatabase> openDatabase(const QTemporaryDir &dir)
{
    auto db = std::make_unique<AppDatabase>(QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite"))));
    db->getSetting(QStringLiteral("warm-up")); // open and create outside the timing
    return db;
}

std::vector<BookSyncRecord> pulledRecords(int first, qint64 updateTime)
{
    std::vector<BookSyncRecord> records;
    records.reserve(kPulled);
    for (int i = first; i < first + kPulled; ++i) {
        BookSyncRecord r;
        r.uuid = uuidOf(i);
        r.userId = kUser;
        r.title = QStringLiteral("Server title %1").arg(i);
        r.author = QStringLiteral("Server author");
        r.format = QStringLiteral("epub");
        r.createdAt = QDateTime::fromSecsSinceEpoch(1700000000);
        r.progress = 0.5;
        r.updateTime = QDateTime::fromSecsSinceEpoch(updateTime);
        r.isSynced = true;
        r.cloudFileId = QStringLiteral("file-%1").arg(i);
        records.push_back(r);
    }
    return records;
}

void BM_AddTenThousandBooks(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = openDatabase(dir);
        state.ResumeTiming();
        addBooks(*db);
    }
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_AddTenThousandBooks)->Unit(benchmark::kMillisecond);

void BM_GetAllBooks(benchmark::State &state)
{
    QTemporaryDir dir;
    auto db = openDatabase(dir);
    addBooks(*db);
    size_t rows = 0;
    for (auto _ : state) {
        const auto books = db->getAllBooks(kUser);
        rows = books.size();
        benchmark::DoNotOptimize(books.data());
    }
    if (rows != size_t(kBooks))
        state.SkipWithError("wrong row count");
    state.SetItemsProcessed(state.iterations() * kBooks);
}
BENCHMARK(BM_GetAllBooks)->Unit(benchmark::kMillisecond);

// One updateBook of a tracked book (op log, mark, mirror) and the watched
// read of all 10,000 books delivering its new result.
void BM_WatchAllBooksAfterOneUpdate(benchmark::State &state)
{
    QTemporaryDir dir;
    auto db = openDatabase(dir);
    addBooks(*db);
    auto watched = db->watchAllBooks(kUser);
    QObject context;
    size_t deliveries = 0;
    watched->listen(&context, [&](const std::vector<Book> &books) {
        deliveries += books.size() == size_t(kBooks) ? 1 : 0;
    });
    Book book = *db->getBookByUuid(uuidOf(0), kUser);
    int step = 0;
    for (auto _ : state) {
        book = book.copyWith({.progress = double(++step % 100) / 100.0});
        db->updateBook(book);
    }
    if (deliveries != size_t(state.iterations()) + 1)
        state.SkipWithError("the watched read did not deliver once per update");
}
BENCHMARK(BM_WatchAllBooksAfterOneUpdate)->Unit(benchmark::kMillisecond);

// 1,000 pulled changes of books the library already has (one in ten with a
// pending op log), newer each round so that none is skipped.
void BM_PullThousandUpdates(benchmark::State &state)
{
    QTemporaryDir dir;
    auto db = openDatabase(dir);
    addBooks(*db);
    for (int i = 0; i < kPulled; i += 10) {
        const Book book = *db->getBookByUuid(uuidOf(i), kUser);
        db->updateBook(book.copyWith({.title = QStringLiteral("Local title %1").arg(i), .isSynced = true}));
    }
    qint64 updateTime = QDateTime::currentSecsSinceEpoch() + 60;
    for (auto _ : state) {
        state.PauseTiming();
        const auto records = pulledRecords(0, ++updateTime);
        state.ResumeTiming();
        db->applyPulledBookSyncRecords(records);
    }
    state.SetItemsProcessed(state.iterations() * kPulled);
}
BENCHMARK(BM_PullThousandUpdates)->Unit(benchmark::kMillisecond);

// 1,000 pulled books new to this machine (sync, local and combined rows made).
void BM_PullThousandNewBooks(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = openDatabase(dir);
        const auto records = pulledRecords(0, 1700000100);
        state.ResumeTiming();
        db->applyPulledBookSyncRecords(records);
    }
    state.SetItemsProcessed(state.iterations() * kPulled);
}
BENCHMARK(BM_PullThousandNewBooks)->Unit(benchmark::kMillisecond);

} // namespace
