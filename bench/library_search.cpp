// The library's AI search over 10,000 books with 3,072-dimensional metadata
// vectors (the cloud model's size), on one core, with a given query vector:
// - BM_ReadVectorRows: getBookMetadataEmbeddingBlobsForUser (about 123 MB of
//   blobs read from SQLite into one buffer), the read the search runs.
// - BM_ReadWholeRows: getBookMetadataEmbeddingsForUser, the same rows whole
//   (a blob of their own each), for comparison.
// - BM_DecodeVectors: BookSearchRagService::decodeVectors (EmbeddingBlob) of
//   the blobs into the vectors the search ranks.
// - BM_RankCandidates: BookSearchRagService::rankCandidates (the cosine scan,
//   the sort and the cut to 15).
// - BM_WholeVectorSearch: the three together, as a search read them before
//   the vectors were kept.
// - BM_KeptVectorSearch: what a search runs now: BookVectorCache::vectors
//   (the rows' stamp, the blobs only when it changed) and the ranking. The
//   first iteration of a process reads the blobs (run it with a tiny
//   --benchmark_min_time for the first search); "reads" counts blob reads.
// - BM_FirstSearch: the first search of a window, each iteration with a new
//   BookVectorCache: the stamp, the blob read and the decoding on the
//   calling thread, then the ranking.
// - BM_FirstSearchAfterReadAhead: the same search once the read ahead
//   (BookVectorCache::readAhead, started when the search field opens) has
//   finished on a worker thread: the stamp, taking the worker's set and the
//   ranking. The read itself is not timed.
// - BM_FirstSearchDuringReadAhead: a search submitted right after the read
//   ahead started, so it waits for the worker (a reader who types at once).
// - BM_SyncUnchangedBooks/N: a new BookMetadataEmbeddingController's sync
//   of the first N books, all of whose vectors are stored for their current
//   text (what every start-up runs on the window's thread): the signature,
//   the stored rows' lookup and no embedding. The rows of all 10,000 books
//   are in the table either way.
// - BM_DeleteOlderRowsOfOneBook: deleteStaleBookMetadataEmbeddings for one
//   book that has none (nothing is deleted): the pass over the table a sync
//   made after storing every book's vector, and now makes only for a book
//   whose older rows it found.
#include "core/database/app_database.h"
#include "features/ai_context/book_metadata_embedding_controller.h"
#include "features/ai_context/book_metadata_rag_service.h"
#include "features/ai_context/book_search_rag_service.h"
#include "features/ai_context/book_vector_cache.h"
#include "features/ai_context/embedding_vectors.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int kSearchBooks = 10000;
constexpr int kSearchDimension = 3072;
const QString kSearchModel = QStringLiteral("quorvelAI:gemini-embedding-001");
const QString kSearchUser = QStringLiteral("guest");

// Answers every question with the same vector.
class FixedQueryEmbedder final : public TextEmbeddingProvider
{
public:
    explicit FixedQueryEmbedder(QVector<double> vector)
        : _vector(std::move(vector))
    {
    }
    QCoro::Task<QVector<double>> embedDocument(QString) override { co_return _vector; }
    QCoro::Task<QVector<double>> embedQuery(QString) override { co_return _vector; }

private:
    QVector<double> _vector;
};

QVector<double> librarySearchRandomVector(QRandomGenerator &random)
{
    QVector<double> vector(kSearchDimension);
    for (double &value : vector)
        value = random.generateDouble() * 2.0 - 1.0;
    return vector;
}

// One library for every benchmark of the program.
struct SearchLibrary
{
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    std::vector<Book> books;
    QVector<double> query;

    SearchLibrary()
    {
        db = std::make_unique<AppDatabase>(QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite"))));
        QRandomGenerator random(92);
        query = librarySearchRandomVector(random);
        db->transaction([&] {
            for (int i = 0; i < kSearchBooks; ++i) {
                const QString uuid = QStringLiteral("book-%1").arg(i);
                db->insert(db->books(), BooksCompanion::insert(uuid, QStringLiteral("Title %1").arg(i),
                                                               QStringLiteral("/docs/") + uuid + QStringLiteral(".epub"),
                                                               QStringLiteral("epub"), {.userId = kSearchUser}));
            }
        });
        books = db->getAllBooks(kSearchUser);
        // Each row carries its book's current text hash, so a sync finds
        // every book embedded.
        db->transaction([&] {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (const Book &book : books) {
                const QString &uuid = book.uuid;
                BookMetadataEmbedding row;
                row.id = uuid;
                row.bookUuid = uuid;
                row.userId = kSearchUser;
                row.modelId = kSearchModel;
                row.contentHash = EmbeddingVectors::contentHash(BookMetadataRagService::embeddingTextForBook(book));
                row.dimension = kSearchDimension;
                row.embedding = EmbeddingVectors::vectorToBytes(librarySearchRandomVector(random));
                row.createdAt = now;
                row.updatedAt = now;
                db->upsertBookMetadataEmbedding(row);
            }
        });
    }

    EmbeddingBlobBatch read() const { return db->getBookMetadataEmbeddingBlobsForUser(kSearchUser, kSearchModel); }

    static BookSearchRagService::BookVectors decode(EmbeddingBlobBatch batch)
    {
        return BookSearchRagService::decodeVectors(std::move(batch));
    }

    std::vector<BookSearchCandidate> rank(const BookSearchRagService::BookVectors &vectors) const
    {
        BookSearchRagService service(
            ResolvedEmbeddingProvider{std::make_shared<FixedQueryEmbedder>(query), kSearchModel}, nullptr);
        return QCoro::waitFor(service.rankCandidates(QStringLiteral("a quiet book about the sea"), books, vectors));
    }
};

SearchLibrary &searchLibrary()
{
    static SearchLibrary *library = new SearchLibrary;
    return *library;
}

void BM_ReadVectorRows(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    size_t rows = 0;
    for (auto _ : state) {
        const EmbeddingBlobBatch batch = library.read();
        rows = batch.size();
        benchmark::DoNotOptimize(batch.entries().data());
    }
    if (rows != size_t(kSearchBooks))
        state.SkipWithError("wrong row count");
}
BENCHMARK(BM_ReadVectorRows)->Unit(benchmark::kMillisecond);

void BM_ReadWholeRows(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    size_t rows = 0;
    for (auto _ : state) {
        const std::vector<BookMetadataEmbedding> read = library.db->getBookMetadataEmbeddingsForUser(kSearchUser, kSearchModel);
        rows = read.size();
        benchmark::DoNotOptimize(read.data());
    }
    if (rows != size_t(kSearchBooks))
        state.SkipWithError("wrong row count");
}
BENCHMARK(BM_ReadWholeRows)->Unit(benchmark::kMillisecond);

void BM_DecodeVectors(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    const EmbeddingBlobBatch batch = library.read();
    for (auto _ : state) {
        state.PauseTiming();
        EmbeddingBlobBatch copy = batch;
        state.ResumeTiming();
        const BookSearchRagService::BookVectors vectors = library.decode(std::move(copy));
        benchmark::DoNotOptimize(vectors.size());
    }
}
BENCHMARK(BM_DecodeVectors)->Unit(benchmark::kMillisecond);

void BM_RankCandidates(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    const BookSearchRagService::BookVectors vectors = library.decode(library.read());
    size_t candidates = 0;
    for (auto _ : state) {
        const std::vector<BookSearchCandidate> ranked = library.rank(vectors);
        candidates = ranked.size();
        benchmark::DoNotOptimize(ranked.data());
    }
    if (candidates == 0)
        state.SkipWithError("no candidates");
    state.counters["candidates"] = double(candidates);
}
BENCHMARK(BM_RankCandidates)->Unit(benchmark::kMillisecond);

void BM_WholeVectorSearch(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    for (auto _ : state) {
        const BookSearchRagService::BookVectors vectors = library.decode(library.read());
        const std::vector<BookSearchCandidate> ranked = library.rank(vectors);
        benchmark::DoNotOptimize(ranked.data());
    }
}
BENCHMARK(BM_WholeVectorSearch)->Unit(benchmark::kMillisecond);

void BM_KeptVectorSearch(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    BookVectorCache cache(library.db.get());
    for (auto _ : state) {
        const BookSearchRagService::BookVectors vectors = cache.vectors(kSearchUser, kSearchModel);
        const std::vector<BookSearchCandidate> ranked = library.rank(vectors);
        benchmark::DoNotOptimize(ranked.data());
    }
    state.counters["reads"] = double(cache.reads());
}
BENCHMARK(BM_KeptVectorSearch)->Unit(benchmark::kMillisecond);

void BM_FirstSearch(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    int reads = 0;
    for (auto _ : state) {
        {
            BookVectorCache cache(library.db.get());
            const BookSearchRagService::BookVectors vectors = cache.vectors(kSearchUser, kSearchModel);
            const std::vector<BookSearchCandidate> ranked = library.rank(vectors);
            benchmark::DoNotOptimize(ranked.data());
            // The set's memory is given back outside the timing, as a window keeps it.
            state.PauseTiming();
            reads += cache.reads();
        }
        state.ResumeTiming();
    }
    state.counters["reads"] = benchmark::Counter(double(reads), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstSearch)->Unit(benchmark::kMillisecond);

void BM_FirstSearchAfterReadAhead(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    int reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            BookVectorCache cache(library.db.get());
            cache.readAhead(kSearchUser, kSearchModel);
            QThreadPool::globalInstance()->waitForDone();
            while (cache.isReadingAhead())
                QCoreApplication::processEvents();
            state.ResumeTiming();
            const BookSearchRagService::BookVectors vectors =
                QCoro::waitFor(cache.vectorsWhenRead(kSearchUser, kSearchModel));
            const std::vector<BookSearchCandidate> ranked = library.rank(vectors);
            benchmark::DoNotOptimize(ranked.data());
            state.PauseTiming();
            reads += cache.reads();
        }
        state.ResumeTiming();
    }
    state.counters["reads"] = benchmark::Counter(double(reads), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstSearchAfterReadAhead)->Unit(benchmark::kMillisecond);

void BM_FirstSearchDuringReadAhead(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    int reads = 0;
    for (auto _ : state) {
        {
            BookVectorCache cache(library.db.get());
            cache.readAhead(kSearchUser, kSearchModel);
            const BookSearchRagService::BookVectors vectors =
                QCoro::waitFor(cache.vectorsWhenRead(kSearchUser, kSearchModel));
            const std::vector<BookSearchCandidate> ranked = library.rank(vectors);
            benchmark::DoNotOptimize(ranked.data());
            state.PauseTiming();
            reads += cache.reads();
        }
        state.ResumeTiming();
    }
    state.counters["reads"] = benchmark::Counter(double(reads), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstSearchDuringReadAhead)->Unit(benchmark::kMillisecond);

void BM_SyncUnchangedBooks(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    const std::vector<Book> books(library.books.begin(), library.books.begin() + state.range(0));
    QTemporaryDir support;
    LocalEmbeddingModelManager models(support.path());
    auto embedder = std::make_shared<FixedQueryEmbedder>(library.query);
    BookMetadataEmbeddingController::Dependencies deps;
    deps.providers = [embedder]() -> QCoro::Task<std::optional<ResolvedEmbeddingProvider>> {
        co_return ResolvedEmbeddingProvider{embedder, kSearchModel};
    };
    deps.config = [] { return EmbeddingConfig{}; };
    int embedded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // A new controller has no last signature, so its sync looks at every book.
            BookMetadataEmbeddingController controller(models, deps);
            controller.setDebounce(std::chrono::hours(1));
            controller.attach(library.db.get(), kSearchUser);
            state.ResumeTiming();
            QCoro::waitFor(controller.ensureEmbedded(books));
            state.PauseTiming();
            if (controller.status() != BookMetadataEmbeddingStatus::ready)
                state.SkipWithError("the sync did not end ready");
            embedded = controller.embeddedCount();
        }
        state.ResumeTiming();
    }
    if (embedded != int(books.size()))
        state.SkipWithError("not every book was found embedded");
}
BENCHMARK(BM_SyncUnchangedBooks)->Arg(100)->Arg(kSearchBooks)->Unit(benchmark::kMillisecond);

void BM_DeleteOlderRowsOfOneBook(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    const Book &book = library.books.front();
    const QString hash = EmbeddingVectors::contentHash(BookMetadataRagService::embeddingTextForBook(book));
    for (auto _ : state)
        library.db->deleteStaleBookMetadataEmbeddings(book.uuid, kSearchUser, kSearchModel, hash);
}
BENCHMARK(BM_DeleteOlderRowsOfOneBook)->Unit(benchmark::kMillisecond);

void BM_VectorStamp(benchmark::State &state)
{
    SearchLibrary &library = searchLibrary();
    for (auto _ : state)
        benchmark::DoNotOptimize(library.db->bookMetadataEmbeddingStamp(kSearchUser, kSearchModel));
}
BENCHMARK(BM_VectorStamp)->Unit(benchmark::kMillisecond);

} // namespace
