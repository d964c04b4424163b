// Opening a book in the reader screen: from the screen's creation until its
// content is shown at a saved middle position (progress 0.5 in the book's
// row), for the two fixture books in each of the three views, in a window of
// 1000 x 800. Each iteration creates the screen in a started reader window,
// so the book file is read, the engine loads and parses the initial chapter,
// the view lays it out and jumps, and the content is revealed; the window's
// start-up itself is outside the measure.
// Counters: ms (manual time per opening); cpu_ms, the process CPU time of
// one opening from the screen's creation until the screen is closed again
// and the background work it started has ended (all threads).
#include "app/app_shell.h"
#include "services/reader_window_arguments.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/theme/linux_fallback_fonts.h"
#include "reader_stores/reader_settings_manager.h"
#include "features/reader/presentation/screens/epub_reader.h"
#include "support/wait_for_state.h"
#include "support/private_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace {

// One reader window for the whole program, in a home of its own.
struct Bench
{
    QTemporaryDir home;
    QWidget window;
    QPointer<WindowContext> context;
    QHash<QString, std::pair<QString, QString>> books; // fixture → (uuid, path)

    Bench()
    {
        usePrivateHome(home.path());
        LinuxFallbackFonts::ensureBundledFontRegistered();
        const QString first = add("books/epub/idpf-moby-dick.epub");
        add("books/epub/idpf-kusamakura-japanese-vertical-writing.epub");
        ReaderWindowArguments arguments;
        arguments.bookUuid = first;
        arguments.filePath = books.value("books/epub/idpf-moby-dick.epub").second;
        arguments.format = "epub";
        window.resize(1000, 800);
        context = new WindowContext({QStringLiteral("standalone_reader"), arguments.toJson()}, nullptr, &window,
                                    WindowChannels{}, &window);
        window.show();
        context->main();
        waitForState([this] { return shell() && qobject_cast<EPUBReader *>(shell()->currentPage()); }, 60000);
    }

    QString add(const QString &fixture)
    {
        const QString source = QStringLiteral(QUORVEL_FIXTURES_DIR "/") + fixture;
        const QString path = QDir(home.path()).filePath(QFileInfo(source).fileName());
        QFile::copy(source, path);
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        AppDatabase db(AppDatabase::openConnection());
        BooksCompanion others;
        others.progress = 0.5;
        db.addBook(BooksCompanion::insert(uuid, QFileInfo(path).completeBaseName(), path, "epub", others));
        books.insert(fixture, {uuid, path});
        return uuid;
    }

    AppShell *shell() const { return context ? qobject_cast<AppShell *>(context->root()) : nullptr; }

    void setMode(const QString &uuid, const QString &mode)
    {
        AppDatabase *db = context->database();
        db->saveSetting("reader_" + uuid + "_writing_mode", mode == "vertical" ? "vertical-rl" : "horizontal-tb");
        db->saveSetting("reader_horizontal_pagination", mode == "paged" ? "true" : "false");
        bool done = false;
        [](ReaderSettingsManager &settings, AppDatabase *db, bool *done) -> QCoro::Task<> {
            co_await settings.init(db);
            *done = true;
        }(context->readerSettingsManager(), db, &done);
        waitForState([&] { return done; }, 10000);
    }
};

Bench &bench()
{
    static Bench *instance = new Bench;
    return *instance;
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void BM_OpenAtMiddle(benchmark::State &state, const char *fixture, const char *mode)
{
    Bench &b = bench();
    const auto [uuid, path] = b.books.value(fixture);
    b.setMode(uuid, mode);
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuMs();
        QElapsedTimer timer;
        timer.start();
        auto *reader = new EPUBReader(*b.context, path, uuid, false);
        b.shell()->push(reader);
        QPointer<EPUBReader> r(reader);
        if (!waitForState([&] { return !r || r->isContentRevealed() || r->errorMessage(); }, 60000) || !r ||
            r->errorMessage()) {
            state.SkipWithError("the book did not open");
            break;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        b.shell()->pop();
        waitForState([&] { return r.isNull(); }, 10000);
        QThreadPool::globalInstance()->waitForDone();
        cpuMs += processCpuMs() - cpuStart;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs / double(std::max<benchmark::IterationCount>(1, state.iterations())));
}

} // namespace

BENCHMARK_CAPTURE(BM_OpenAtMiddle, mobyScroll, "books/epub/idpf-moby-dick.epub", "scroll")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenAtMiddle, mobyPaged, "books/epub/idpf-moby-dick.epub", "paged")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenAtMiddle, mobyVertical, "books/epub/idpf-moby-dick.epub", "vertical")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenAtMiddle, kusamakuraScroll, "books/epub/idpf-kusamakura-japanese-vertical-writing.epub",
                  "scroll")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenAtMiddle, kusamakuraPaged, "books/epub/idpf-kusamakura-japanese-vertical-writing.epub",
                  "paged")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenAtMiddle, kusamakuraVertical, "books/epub/idpf-kusamakura-japanese-vertical-writing.epub",
                  "vertical")
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
