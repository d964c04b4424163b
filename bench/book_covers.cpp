// Covers of a 500-book library: each book's cover image (three real EPUB
// covers, 1200 to 1600 px wide, copied to 500 files) decoded at 360 px on
// worker threads and painted into a 120 × 180 tile, from an empty image
// cache (cold) and from a warm one (cached; the cache limit is raised so
// all 500 fit). A tile counts as shown when its image is decoded and painted.
#include "core/utils/clock.h"
#include "features/book_library/presentation/widgets/book_cover.h"
#include "features/book_library/presentation/widgets/cover_image_cache.h"
#include "features/books/book_metadata_extractor.h"
#include "features/books/cached_file_existence.h"
#include "services/theme_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Times how long 500 cover tiles take to load and paint. library() writes the cover files once,
// and showAll() builds a widget for each book, handles events until all have settled and renders
// them. The two benchmarks differ in the state they leave the shared CoverImageCache in before
// showAll() runs. Both call library() ahead of the loop, so that extracting and writing the covers
// is not timed.
constexpr int kCovers = 500;

struct CoverLibrary
{
    QTemporaryDir dir;
    std::vector<Book> books;

    CoverLibrary()
    {
        const char *fixtures[] = {"books/epub/Metamorphosis-jackson.epub", "books/epub/idpf-moby-dick.epub",
                                  "books/epub/idpf-kusamakura-japanese-vertical-writing.epub"};
        std::vector<QByteArray> images;
        for (const char *fixture : fixtures) {
            QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR) + QStringLiteral("/") + QLatin1String(fixture));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const EpubCover cover = extractEpubCoverBytes(file.readAll());
            if (cover.bytes)
                images.push_back(*cover.bytes);
        }
        const QString bookPath = dir.filePath(QStringLiteral("book.epub"));
        // An empty file is enough: the books all share this path, and it only has to exist.
        QFile book(bookPath);
        (void)book.open(QIODevice::WriteOnly);
        // With no cover extracted the loop does not run and the library stays empty, which also
        // keeps the modulo below from dividing by zero. With three images, cover 4 gets image 1.
        for (int i = 0; i < kCovers && !images.empty(); ++i) {
            const QString coverPath = dir.filePath(QStringLiteral("cover-%1.img").arg(i));
            QFile out(coverPath);
            if (out.open(QIODevice::WriteOnly))
                out.write(images[size_t(i) % images.size()]);
            Book b;
            b.uuid = QStringLiteral("book-%1").arg(i);
            b.title = QStringLiteral("Book %1").arg(i);
            b.format = QStringLiteral("epub");
            b.filePath = bookPath;
            b.coverPath = coverPath;
            books.push_back(b);
        }
    }
};

CoverLibrary &library()
{
    static CoverLibrary *shared = new CoverLibrary;
    return *shared;
}

// Makes the tiles, waits until every image is decoded, paints them all.
void showAll(benchmark::State &state, SystemClock &clock, ThemeManager &themes)
{
    // Declared before the tiles, which are built over it, so it is destroyed after them. It is new
    // on each call, so nothing it holds carries over to the next iteration.
    CachedFileExistence existence(clock);
    QPixmap canvas(120, 180);
    std::vector<std::unique_ptr<BookCover>> covers;
    covers.reserve(kCovers);
    for (const Book &book : library().books) {
        auto cover = std::make_unique<BookCover>(existence, themes);
        cover->resize(120, 180);
        // Both hints are true to fact, because CoverLibrary has written the book file and the
        // covers.
        cover->setFileExistsHint(true);
        cover->setCoverExistsHint(true);
        cover->setBook(book);
        covers.push_back(std::move(cover));
    }
    // Tiles settle while this thread handles events, so the loop alternates between checking them
    // and an event turn limited to 5 ms. After the first unsettled tile, the && skips asking the
    // rest.
    for (;;) {
        bool settled = true;
        for (const auto &cover : covers)
            settled = settled && cover->isSettled();
        if (settled)
            break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    int images = 0;
    for (const auto &cover : covers) {
        // A painter for each tile, ended before the next begins, since a pixmap takes only one
        // active painter at a time.
        QPainter painter(&canvas);
        cover->render(&painter);
        // A tile can settle without an image, so a counter below 500 shows that some covers were
        // not painted as images.
        images += cover->content() == BookCover::Content::image ? 1 : 0;
    }
    state.counters["images"] = images;
}

void BM_Covers500Cold(benchmark::State &state)
{
    SystemClock clock;
    ThemeManager themes;
    library();
    for (auto _ : state) {
        state.PauseTiming();
        // Without this the second iteration would find the images of the first. The clearing
        // itself is kept out of the time.
        CoverImageCache::shared().clear();
        state.ResumeTiming();
        showAll(state, clock, themes);
    }
    state.SetItemsProcessed(state.iterations() * kCovers);
}
// Real time, because the decoding runs on worker threads and the main thread's CPU time would miss
// it.
BENCHMARK(BM_Covers500Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Covers500Cached(benchmark::State &state)
{
    SystemClock clock;
    ThemeManager themes;
    library();
    CoverImageCache &cache = CoverImageCache::shared();
    const qint64 limit = cache.costLimitBytes();
    // Raised before the warming run, or images could be evicted during it. At four bytes a pixel a
    // 360 × 540 image takes 777,600 bytes, so 500 of them need about 389 MB of this 1 GB.
    cache.setCostLimitBytes(1024ll * 1024 * 1024);
    cache.clear();
    showAll(state, clock, themes); // warms the cache
    for (auto _ : state)
        showAll(state, clock, themes);
    state.counters["cached"] = cache.count();
    state.SetItemsProcessed(state.iterations() * kCovers);
    // The cache is shared by the whole process, so it is emptied and its old limit put back for
    // whatever runs next. The count above has to be read first.
    cache.clear();
    cache.setCostLimitBytes(limit);
}
BENCHMARK(BM_Covers500Cached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
