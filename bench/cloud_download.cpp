// A 50 MB book file downloaded from the local fake storage host through the
// book service (streamed, with progress after every chunk). Besides the
// throughput it reports how long the window's thread was busy at a stretch
// while the body streamed: a 0 ms probe timer notes the longest gap between
// its runs, which is the longest stretch one chunk (reading it, handing it
// to the worker that writes the file, publishing the progress) kept the
// thread from everything else; the goal is under 16 ms, one frame. The
// gap is counted in the thread's CPU time (longest_ui_chunk_cpu_ms): on a
// shared machine the wall-clock gap (longest_ui_gap_wall_ms) also holds the
// time the thread waited for a processor.
#include "core/database/app_database.h"
#include "core/utils/uuid_utils.h"
#include "features/books/book_service.h"
#include "support/fake_http_server.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <time.h>

namespace {

constexpr qint64 kFileBytes = 50LL * 1024 * 1024;
const QString kUser = QStringLiteral("bench-user");

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

QCoro::Task<> download(BookService &books, Book book, BookService::DownloadProgress progress, QString *failure)
{
    try {
        co_await books.downloadBookFromCloud(book, QStringLiteral("token"), progress);
    } catch (const std::exception &e) {
        *failure = QString::fromUtf8(e.what());
    }
}

void BM_CloudDownloadFiftyMegabytes(benchmark::State &state)
{
    QTemporaryDir dir;
    AppDatabase db(QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite"))));
    FakeHttpServer server;
    QByteArray body(kFileBytes, '\0');
    for (qint64 i = 0; i < kFileBytes; ++i)
        body[i] = static_cast<char>((i * 131) ^ (i >> 9));
    FakeResponse answer = FakeResponse::text(200, body);
    answer.contentType = "application/octet-stream";
    server.on("GET", "/files/big.bin", answer);

    const QString uuid = UuidUtils::v4();
    BooksCompanion others;
    others.userId = kUser;
    others.isSynced = true;
    others.cloudId = std::optional<QString>(uuid);
    const qint64 id = db.addBook(BooksCompanion::insert(uuid, QStringLiteral("Big"), QString(), QStringLiteral("bin"), others));
    const Book book = db.selectSingle(db.books(), Where::eq(QStringLiteral("id"), id));
    BookSyncRecord record = *db.selectSingleOrNull(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), uuid));
    record.cloudFilePath = server.url(QStringLiteral("/files/big.bin")).toString();
    db.upsertBookSyncRecord(record, false);

    BookService books(db, dir.path());
    books.setApiBaseUrl(server.baseUrl().toString());
    books.setCurrentUserId(kUser);

    double longestGapMs = 0;
    double longestCpuMs = 0;
    qint64 chunks = 0;
    for (auto _ : state) {
        bool streaming = false;
        qint64 chunkCount = 0;
        QElapsedTimer sinceProbe;
        double cpuAtProbe = 0;
        double gapMs = 0;
        double cpuMs = 0;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const double cpu = threadCpuMs();
            if (streaming && sinceProbe.isValid()) {
                gapMs = std::max(gapMs, sinceProbe.nsecsElapsed() / 1e6);
                cpuMs = std::max(cpuMs, cpu - cpuAtProbe);
            }
            sinceProbe.restart();
            cpuAtProbe = cpu;
        });
        const BookService::DownloadProgress progress = [&](qint64 received, qint64 total) {
            if (received == 0) {
                streaming = true;
                sinceProbe.restart();
                cpuAtProbe = threadCpuMs();
                return;
            }
            ++chunkCount;
            if (received >= total)
                streaming = false;
        };
        probe.start();
        QString failure;
        QCoro::waitFor(download(books, book, progress, &failure));
        probe.stop();
        if (!failure.isNull()) {
            state.SkipWithError(failure.toUtf8().constData());
            return;
        }
        longestGapMs = std::max(longestGapMs, gapMs);
        longestCpuMs = std::max(longestCpuMs, cpuMs);
        chunks = chunkCount;
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.counters["longest_ui_chunk_cpu_ms"] = longestCpuMs;
    state.counters["longest_ui_gap_wall_ms"] = longestGapMs;
    state.counters["chunks"] = static_cast<double>(chunks);
}

} // namespace

BENCHMARK(BM_CloudDownloadFiftyMegabytes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
