// Chapter retrieval and the book's semantic index:
// - BM_ChunkBook: ChapterRagService::chunkChapter over every chapter of the
//   largest fixture book (Moby-Dick), paragraphs read as the index reads
//   them (chapters parsed beforehand). Counters: chapters, chunks; the time
//   is ms for the whole book.
// - BM_TopTenScan: BookSemanticIndex::rankChapters, a top-10 scan of N
//   random vectors of D dimensions (in chapters of 50 chunks) on one core,
//   for N × D = 10,000 × 768 (a very long book) and 100,000 × 384.
#include "features/ai_context/book_semantic_index.h"
#include "features/ai_context/chapter_rag_service.h"
#include "epub/book_search_service.h"
#include "epub/epub_v2_resolver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

namespace {

const char *kRetrievalBook = "books/epub/idpf-moby-dick.epub";

// The bytes are taken by value, so the coroutine holds its own copy while suspended. The flag is
// set after a failed load too, which lets the caller's wait end without a result.
QCoro::Task<> retrievalBenchLoad(EpubV2Resolver *resolver, QByteArray bytes, bool *done)
{
    try {
        co_await resolver->load(bytes);
    } catch (const std::exception &) {
    }
    *done = true;
}

// The book's chapters as a chapter talk asks for them.
const QList<ChapterTalkRequest> &retrievalBenchChapters()
{
    // Built on the first call and kept for the rest of the process. An unreadable file gives an
    // empty list, which is kept as well, and BM_ChunkBook turns it into a skip.
    static const QList<ChapterTalkRequest> *chapters = [] {
        auto *list = new QList<ChapterTalkRequest>;
        QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/") + QLatin1String(kRetrievalBook));
        if (!file.open(QIODevice::ReadOnly))
            return list;
        auto *resolver = new EpubV2Resolver(QCoreApplication::instance());
        bool done = false;
        // A QCoro task starts at once, so this call runs to its first suspension without being
        // awaited, and the flag tells when the rest is over.
        retrievalBenchLoad(resolver, file.readAll(), &done);
        QElapsedTimer timer;
        timer.start();
        // Turning the event loop lets the suspended load resume on this thread; the wait gives up
        // after 60 seconds.
        while (!done && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (const QString &path : resolver->spine()) {
            ChapterTalkRequest request;
            request.bookUuid = QStringLiteral("moby-dick");
            request.bookTitle = QStringLiteral("Moby-Dick");
            request.chapterPath = path;
            request.chapterTitle = path;
            // The paragraphs are stored in the request, so the timed loop works from these
            // requests without going back to the resolver.
            request.paragraphs = BookSearchService::collectParagraphs(path, *resolver);
            *list << request;
        }
        return list;
    }();
    return *chapters;
}

void BM_ChunkBook(benchmark::State &state)
{
    const QList<ChapterTalkRequest> &chapters = retrievalBenchChapters();
    if (chapters.isEmpty()) {
        state.SkipWithError("the fixture book is missing");
        return;
    }
    qsizetype chunks = 0;
    for (auto _ : state) {
        // Reset in each pass, so the counter reports the chunks of one pass over the book and
        // doesn't grow with the iterations.
        chunks = 0;
        for (const ChapterTalkRequest &chapter : chapters)
            chunks += ChapterRagService::chunkChapter(chapter).size();
        benchmark::DoNotOptimize(chunks);
    }
    state.counters["chapters"] = double(chapters.size());
    state.counters["chunks"] = double(chunks);
}

QList<BookSemanticIndex::ChapterVectors> retrievalBenchIndex(int count, int dimension)
{
    // The fixed seed gives the same vectors on every run, so timings can be compared.
    QRandomGenerator random(91);
    QList<BookSemanticIndex::ChapterVectors> chapters;
    const int perChapter = 50;
    // Chapters are added until count is covered, and the last may be short: a count of 120 gives
    // chapters of 50, 50 and 20 chunks, while 10,000 gives 200 full ones.
    for (int c = 0; c * perChapter < count; ++c) {
        BookSemanticIndex::ChapterVectors chapter;
        chapter.path = QStringLiteral("c%1.xhtml").arg(c);
        chapter.title = chapter.path;
        for (int i = 0; i < perChapter && c * perChapter + i < count; ++i) {
            ChapterChunk chunk;
            chunk.index = i;
            chunk.startParagraph = i;
            chunk.text = QStringLiteral("passage");
            QVector<double> vector(dimension);
            for (double &value : vector)
                value = random.generateDouble() - 0.5;
            // Each chunk is added together with its vector, so the two stay paired by position
            // within the chapter.
            chapter.chunks << chunk;
            chapter.addVector(vector);
        }
        chapters << chapter;
    }
    return chapters;
}

void BM_TopTenScan(benchmark::State &state)
{
    const int count = int(state.range(0));
    const int dimension = int(state.range(1));
    const QList<BookSemanticIndex::ChapterVectors> chapters = retrievalBenchIndex(count, dimension);
    QVector<double> query(dimension);
    // The seed must differ from the index's: with 91 the query would draw the same numbers as the
    // first vector and equal it exactly.
    QRandomGenerator random(7);
    for (double &value : query)
        value = random.generateDouble() - 0.5;
    for (auto _ : state) {
        const QList<SemanticMatch> matches = BookSemanticIndex::rankChapters(chapters, query, 10);
        benchmark::DoNotOptimize(matches.size());
    }
    state.counters["vectors"] = double(count);
    state.counters["dimension"] = double(dimension);
}

} // namespace

BENCHMARK(BM_ChunkBook)->Unit(benchmark::kMillisecond);
// The arguments are count, then dimension. The second case scans 38,400,000 values against
// 7,680,000 in the first, five times as many.
BENCHMARK(BM_TopTenScan)->Args({10000, 768})->Args({100000, 384})->Unit(benchmark::kMillisecond);
