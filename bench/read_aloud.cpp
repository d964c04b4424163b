// Read-aloud on the largest fixture book (Moby-Dick):
// - BM_ExtractChapters: the sentences of every chapter from the parsed
//   engine (chapters parsed beforehand). Counters: ms per chapter,
//   sentences per second, sentences.
// - BM_PlayToFirstStart: in a started reader window with espeak-ng into a
//   silent output, the time from a press of play to the engine's first
//   start event; ten rounds of play and pause.
#include "app/app_shell.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/theme/linux_fallback_fonts.h"
#include "language/speech/epub_tts_extractor.h"
#include "epub/epub_v2_resolver.h"
#include "language/speech/tts_language.h"
#include "language/speech/tts_manager.h"
#include "features/reader/presentation/controllers/epub_tts_controller.h"
#include "features/reader/presentation/screens/epub_reader.h"
#include "platform/speech/espeak_engine.h"
#include "platform/speech/null_audio_output.h"
#include "services/reader_window_arguments.h"
#include "support/private_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

namespace {

const char *kReadAloudBook = "books/epub/idpf-moby-dick.epub";

// Runs the calling thread's event loop in slices until `done()` holds or `ms` have passed. The
// condition is evaluated once more for the return value, so one met by the last slice still counts
// as success. It is called on every pass and has to tolerate that.
bool readAloudWaitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // `processEvents()` can leave `deleteLater()` deletions pending, so they are delivered
        // explicitly; the null receiver means for every object.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// Builds the resolver on the first call and keeps it for the rest of the process. If the file
// cannot be opened nothing is loaded, which the caller notices by an empty spine.
EpubV2Resolver &readAloudEngine()
{
    static EpubV2Resolver *resolver = [] {
        auto *r = new EpubV2Resolver;
        QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/") + QLatin1String(kReadAloudBook));
        if (file.open(QIODevice::ReadOnly))
            r->_applyLoadResult(EpubV2Resolver::_runLoadWorker(file.readAll()));
        // The results are dropped: asking for each chapter here keeps the first parse out of the
        // timed loop.
        for (const QString &path : r->spine())
            r->getChapter(path);
        return r;
    }();
    return *resolver;
}

void BM_ExtractChapters(benchmark::State &state)
{
    EpubV2Resolver &resolver = readAloudEngine();
    const QStringList spine = resolver.spine();
    if (spine.isEmpty()) {
        state.SkipWithError("the book did not load");
        return;
    }
    qsizetype sentences = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the counter reports one pass over the book and not the sum
        // of all passes.
        sentences = 0;
        for (const QString &path : spine)
            sentences += EpubTtsExtractor::extractFromNode(*resolver.getChapter(path), path, true).size();
        benchmark::DoNotOptimize(sentences);
    }
    state.counters["sentences"] = double(sentences);
    state.counters["chapters"] = double(spine.size());
    // Seconds per chapter (shown with its prefix, e.g. "1.06m" for 1.06 ms).
    state.counters["time_per_chapter"] = benchmark::Counter(double(spine.size()) * double(state.iterations()),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Both rates multiply one pass by the iterations and divide by the measured time. With 100
    // chapters, 5000 sentences and 10 iterations in 2 s, this gives 25000 sentences per second;
    // the chapter counter gives 500 per second, inverted to 0.002 s.
    state.counters["sentences_per_s"] =
        benchmark::Counter(double(sentences) * double(state.iterations()), benchmark::Counter::kIsRate);
}

struct ReadAloudBench
{
    QTemporaryDir home;
    std::unique_ptr<EspeakEngine> engine;
    QWidget window;
    QPointer<WindowContext> context;

    // The order matters: the private home comes before the database is opened, and the book's row
    // exists before the window is started with the same uuid and path.
    ReadAloudBench()
    {
        usePrivateHome(home.path());
        LinuxFallbackFonts::ensureBundledFontRegistered();
        const QString source = QStringLiteral(QUORVEL_FIXTURES_DIR "/") + QLatin1String(kReadAloudBook);
        const QString path = QDir(home.path()).filePath(QFileInfo(source).fileName());
        QFile::copy(source, path);
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            // The inner scope closes this connection before the window is created.
            AppDatabase db(AppDatabase::openConnection());
            BooksCompanion others;
            others.language = std::optional<QString>(QStringLiteral("en"));
            db.addBook(BooksCompanion::insert(uuid, QFileInfo(path).completeBaseName(), path, "epub", others));
        }
        engine = std::make_unique<EspeakEngine>(std::make_unique<NullAudioOutput>());
        ReaderWindowArguments arguments;
        arguments.bookUuid = uuid;
        arguments.filePath = path;
        arguments.format = "epub";
        window.resize(1000, 800);
        context = new WindowContext({QStringLiteral("standalone_reader"), arguments.toJson()}, nullptr, &window,
                                    WindowChannels{}, &window);
        window.show();
        context->main();
        // `reader()` stays null until the shell shows the reader page, so it is tested before the
        // loading state.
        readAloudWaitUntil([this] { return reader() && !reader()->isLoading() && reader()->initialPositionApplied(); },
                           60000);
        // Passed by reference: this struct keeps ownership of the engine.
        context->useSpeechEngine(*engine);
        context->ttsManager().markLanguageInitialized(TtsLanguage::english);
    }

    // Looked up afresh on every call; null when the context is gone, its root is not an
    // `AppShell`, or the current page is not an `EPUBReader`.
    EPUBReader *reader() const
    {
        auto *shell = context ? qobject_cast<AppShell *>(context->root()) : nullptr;
        return shell ? qobject_cast<EPUBReader *>(shell->currentPage()) : nullptr;
    }
};

void BM_PlayToFirstStart(benchmark::State &state)
{
    static ReadAloudBench *bench = new ReadAloudBench;
    EPUBReader *reader = bench->reader();
    if (!reader || !reader->ttsController() || !bench->engine->initError().isEmpty()) {
        state.SkipWithError("the reader or the speech engine did not start");
        return;
    }
    EpubTtsController *controller = reader->ttsController();
    for (auto _ : state) {
        // Every press starts from the page shown: no stored position to ask about.
        state.PauseTiming();
        // The position is cleared in the database row and in the reader's own book state, because
        // `book` is only a local copy.
        if (std::optional<Book> book = reader->book()) {
            AppDatabase db(AppDatabase::openConnection());
            BooksCompanion fields;
            fields.ttsLocation = std::optional<QString>();
            db.updateBookFields(book->uuid, book->userId, fields);
            book->ttsLocation.reset();
            reader->updateBookState(*book);
        }
        state.ResumeTiming();
        bool started = false;
        // Connected before the press so that an early start event is not missed. The lambda refers
        // to the local `started`, so the connection must be cut before this iteration's scope
        // ends, also after a timeout.
        QMetaObject::Connection c =
            QObject::connect(bench->engine.get(), &EspeakEngine::started, [&started] { started = true; });
        QElapsedTimer timer;
        timer.start();
        controller->handleTtsPlayPause();
        const bool ok = readAloudWaitUntil([&] { return started; }, 30000);
        // Google Benchmark expects seconds here: 250,000,000 ns becomes 0.25.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QObject::disconnect(c);
        if (!ok) {
            state.SkipWithError("no start event");
            break;
        }
        controller->handleTtsPlayPause(); // pause
        // The engine's own cancel comes later: quiet for 200 ms before the next press.
        QElapsedTimer quiet;
        quiet.start();
        // The condition restarts the timer while playback is still reported, so the 200 ms count
        // from the last moment of playing: if that was at 120 ms, the wait ends shortly after 320
        // ms. After 10 s the next round starts regardless. None of this enters the manual time.
        readAloudWaitUntil([&] {
            if (controller->isPlaying())
                quiet.restart();
            return quiet.elapsed() > 200;
        }, 10000);
    }
}

} // namespace

BENCHMARK(BM_ExtractChapters)->Unit(benchmark::kMillisecond);
// `UseManualTime()` makes the value given to `SetIterationTime()` the reported one, leaving out
// the reset and the pause around each press.
BENCHMARK(BM_PlayToFirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
