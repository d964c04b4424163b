// A 50 MB book file downloaded from the local fake storage host through the
// book service (streamed, with progress after every chunk). The fake host
// serves from threads of its own, so the figures below count only the
// window's thread (its CPU time) apart from the wall-clock gaps.
// - BM_CloudDownloadFiftyMegabytes: the book service alone.
// - BM_CloudDownloadWithLibraryShown: the same download in a started main
//   window whose library screen is shown, with everything that listens to
//   the book service, as a user meets it.
// Counters (the goal for the chunks is under 16 ms, one frame):
// - longest_ui_chunk_cpu_ms / longest_ui_gap_wall_ms: the longest stretch
//   between two turns of a probe re-posted to the window's thread at the
//   priority of input and paint events: what one chunk (reading it, handing
//   it to the worker that writes the file, publishing the progress, and
//   whatever listens) kept the thread from them.
// - longest_idle_gap_cpu_ms: the same for a 0 ms timer, which Qt runs only
//   when nothing else is pending: the longest run of back-to-back work,
//   however small its pieces.
// - library_notices: the book service's change notices during the download.
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/utils/uuid_utils.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/books/book_service.h"
#include "support/fake_http_server.h"
#include "support/private_home.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <time.h>

namespace {

constexpr qint64 kFileBytes = 50LL * 1024 * 1024;
constexpr int kLibraryBooks = 500;
const QString kUser = QStringLiteral("bench-user");

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void settleUntil(const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QCoro::Task<> download(BookService &books, Book book, BookService::DownloadProgress progress, QString *failure)
{
    try {
        co_await books.downloadBookFromCloud(book, QStringLiteral("token"), progress);
    } catch (const std::exception &e) {
        *failure = QString::fromUtf8(e.what());
    }
}

// The fake storage host with the book's bytes.
struct BigFile
{
    FakeHttpServer server;

    BigFile()
    {
        QByteArray body(kFileBytes, '\0');
        for (qint64 i = 0; i < kFileBytes; ++i)
            body[i] = static_cast<char>((i * 131) ^ (i >> 9));
        FakeResponse answer = FakeResponse::text(200, body);
        answer.contentType = "application/octet-stream";
        server.on("GET", "/files/big.bin", answer);
    }
};

// A cloud book of `db` whose file lies on the fake host.
Book addCloudBook(AppDatabase &db, const QString &user, const FakeHttpServer &server)
{
    const QString uuid = UuidUtils::v4();
    BooksCompanion others;
    others.userId = user;
    others.isSynced = true;
    others.cloudId = std::optional<QString>(uuid);
    const qint64 id = db.addBook(BooksCompanion::insert(uuid, QStringLiteral("Big"), QString(), QStringLiteral("bin"), others));
    const Book book = db.selectSingle(db.books(), Where::eq(QStringLiteral("id"), id));
    BookSyncRecord record = *db.selectSingleOrNull(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), uuid));
    record.cloudFilePath = server.url(QStringLiteral("/files/big.bin")).toString();
    db.upsertBookSyncRecord(record, false);
    return book;
}

// The longest stretch between two runs of a probe on the window's thread
// while the body streams, in thread CPU and in wall-clock time.
struct Stretch
{
    bool running = false;
    QElapsedTimer sinceProbe;
    double cpuAtProbe = 0;
    double cpuMs = 0;
    double wallMs = 0;

    void start()
    {
        running = true;
        sinceProbe.restart();
        cpuAtProbe = threadCpuMs();
    }
    void probe()
    {
        const double cpu = threadCpuMs();
        if (running && sinceProbe.isValid()) {
            wallMs = std::max(wallMs, sinceProbe.nsecsElapsed() / 1e6);
            cpuMs = std::max(cpuMs, cpu - cpuAtProbe);
        }
        sinceProbe.restart();
        cpuAtProbe = cpu;
    }
};

// Re-posts itself to the event queue of the window's thread: it runs again
// once everything posted before it ran, as an input or paint event would.
class PostedProbe : public QObject
{
public:
    explicit PostedProbe(Stretch &stretch)
        : _stretch(stretch)
    {
    }
    void start() { _post(); }
    void stop() { _stopped = true; }

private:
    void _post()
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (_stopped)
                    return;
                _stretch.probe();
                _post();
            },
            Qt::QueuedConnection);
    }
    Stretch &_stretch;
    bool _stopped = false;
};

struct Figures
{
    double chunkCpuMs = 0;
    double chunkWallMs = 0;
    double idleCpuMs = 0;
    qint64 chunks = 0;
    int notices = 0;
};

// One download of `book`, measured; empty failure on success.
QString measureDownload(BookService &books, const Book &book, Figures &figures)
{
    Stretch posted;
    Stretch idle;
    qint64 chunkCount = 0;
    int notices = 0;
    bool streaming = false;
    const QMetaObject::Connection counting =
        QObject::connect(&books, &BookService::changed, [&] { notices += streaming ? 1 : 0; });
    QTimer idleProbe;
    idleProbe.setInterval(0);
    QObject::connect(&idleProbe, &QTimer::timeout, [&] { idle.probe(); });
    PostedProbe postedProbe(posted);
    const BookService::DownloadProgress progress = [&](qint64 received, qint64 total) {
        if (received == 0) {
            streaming = true;
            posted.start();
            idle.start();
            return;
        }
        ++chunkCount;
        if (received >= total) {
            streaming = false;
            posted.running = false;
            idle.running = false;
        }
    };
    idleProbe.start();
    postedProbe.start();
    QString failure;
    QCoro::waitFor(download(books, book, progress, &failure));
    idleProbe.stop();
    postedProbe.stop();
    QObject::disconnect(counting);
    QCoreApplication::processEvents();
    figures.chunkCpuMs = std::max(figures.chunkCpuMs, posted.cpuMs);
    figures.chunkWallMs = std::max(figures.chunkWallMs, posted.wallMs);
    figures.idleCpuMs = std::max(figures.idleCpuMs, idle.cpuMs);
    figures.chunks = chunkCount;
    figures.notices = notices;
    return failure;
}

void report(benchmark::State &state, const Figures &figures)
{
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    state.counters["longest_ui_chunk_cpu_ms"] = figures.chunkCpuMs;
    state.counters["longest_ui_gap_wall_ms"] = figures.chunkWallMs;
    state.counters["longest_idle_gap_cpu_ms"] = figures.idleCpuMs;
    state.counters["chunks"] = static_cast<double>(figures.chunks);
    state.counters["library_notices"] = figures.notices;
}

void BM_CloudDownloadFiftyMegabytes(benchmark::State &state)
{
    QTemporaryDir dir;
    AppDatabase db(QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite"))));
    BigFile file;
    const Book book = addCloudBook(db, kUser, file.server);
    BookService books(db, dir.path());
    books.setApiBaseUrl(file.server.baseUrl().toString());
    books.setCurrentUserId(kUser);

    Figures figures;
    for (auto _ : state) {
        const QString failure = measureDownload(books, book, figures);
        if (!failure.isNull()) {
            state.SkipWithError(failure.toUtf8().constData());
            return;
        }
    }
    report(state, figures);
}
BENCHMARK(BM_CloudDownloadFiftyMegabytes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CloudDownloadWithLibraryShown(benchmark::State &state)
{
    QTemporaryDir home;
    usePrivateHome(home.path());
    BigFile file;
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 820);
    QPointer<WindowContext> context = new WindowContext({}, nullptr, window.get(), WindowChannels{}, window.get());
    context->main();
    settleUntil([&] { return context->root() != nullptr; });
    AppDatabase &db = *context->database();
    BookService &books = *context->bookService();
    const QString user = books.currentUserId();
    db.transaction([&] {
        for (int i = 0; i < kLibraryBooks; ++i) {
            BooksCompanion others;
            others.userId = user;
            others.author = QStringLiteral("Author %1").arg(i % 97);
            db.addBook(BooksCompanion::insert(UuidUtils::v4(), QStringLiteral("Book number %1").arg(i),
                                              QStringLiteral("/nowhere/%1.epub").arg(i), QStringLiteral("epub"),
                                              others));
        }
    });
    const Book book = addCloudBook(db, user, file.server);
    books.setApiBaseUrl(file.server.baseUrl().toString());
    window->show();
    auto *screen = new BookManageScreen(*context, window.get());
    screen->resize(window->size());
    screen->show();
    settleUntil([screen] { return screen->libraryContent() == BookManageScreen::LibraryContent::grid; });
    settleUntil([] { return false; }, 500);

    Figures figures;
    for (auto _ : state) {
        const QString failure = measureDownload(books, book, figures);
        if (!failure.isNull()) {
            state.SkipWithError(failure.toUtf8().constData());
            break;
        }
    }
    report(state, figures);
    delete screen;
    window.reset();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_CloudDownloadWithLibraryShown)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
