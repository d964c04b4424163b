// In-book search on the largest fixture book (Moby-Dick), for a frequent and
// a rare query:
// - BM_ServiceSearch: BookSearchService::search with at most 50 matches, on a
//   loaded engine whose chapters are parsed already (the assistant's case).
// - BM_ScreenSearch: the reader screen's own run (_runSearch) in a started
//   reader window: every chapter, no limit, one event-loop turn per chapter,
//   until it publishes its list.
// Counters: ms per search (manual time for the screen's run), hits.
#include "app/app_shell.h"
#include "services/reader_window_arguments.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/book_search_service.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader/presentation/screens/epub_reader.h"
#include "support/wait_for_state.h"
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

const char *kBook = "books/epub/idpf-moby-dick.epub";

QByteArray readFixture()
{
    QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/") + QLatin1String(kBook));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The engine with every chapter parsed once.
EpubV2Resolver &engine()
{
    static EpubV2Resolver *resolver = [] {
        auto *r = new EpubV2Resolver;
        bool done = false;
        [](EpubV2Resolver *r, QByteArray bytes, bool *done) -> QCoro::Task<> {
            co_await r->load(bytes);
            *done = true;
        }(r, readFixture(), &done);
        waitForState([&] { return done; }, 60000);
        for (const QString &path : r->spine())
            r->getChapter(path);
        return r;
    }();
    return *resolver;
}

// One reader window on the book, in a home of its own.
struct ReaderBench
{
    QTemporaryDir home;
    QWidget window;
    QPointer<WindowContext> context;

    ReaderBench()
    {
        usePrivateHome(home.path());
        LinuxFallbackFonts::ensureBundledFontRegistered();
        const QString source = QStringLiteral(QUORVEL_FIXTURES_DIR "/") + QLatin1String(kBook);
        const QString path = QDir(home.path()).filePath(QFileInfo(source).fileName());
        QFile::copy(source, path);
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            AppDatabase db(AppDatabase::openConnection());
            db.addBook(BooksCompanion::insert(uuid, QFileInfo(path).completeBaseName(), path, "epub", {}));
        }
        ReaderWindowArguments arguments;
        arguments.bookUuid = uuid;
        arguments.filePath = path;
        arguments.format = "epub";
        window.resize(1000, 800);
        context = new WindowContext({QStringLiteral("standalone_reader"), arguments.toJson()}, nullptr, &window,
                                    WindowChannels{}, &window);
        window.show();
        context->main();
        waitForState([this] { return reader() && !reader()->isLoading() && reader()->initialPositionApplied(); }, 60000);
    }

    EPUBReader *reader() const
    {
        auto *shell = context ? qobject_cast<AppShell *>(context->root()) : nullptr;
        return shell ? qobject_cast<EPUBReader *>(shell->currentPage()) : nullptr;
    }
};

ReaderBench &readerBench()
{
    static ReaderBench *instance = new ReaderBench;
    return *instance;
}

void BM_ServiceSearch(benchmark::State &state, const char *query)
{
    EpubV2Resolver &resolver = engine();
    const QString q = QString::fromUtf8(query);
    qsizetype hits = 0;
    for (auto _ : state) {
        const QList<BookSearchMatch> matches =
            BookSearchService::search(resolver, q, 50, [](const QString &path) { return path; });
        hits = matches.size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
}

void BM_ScreenSearch(benchmark::State &state, const char *query)
{
    EPUBReader *reader = readerBench().reader();
    if (!reader) {
        state.SkipWithError("the reader did not open");
        return;
    }
    const QString q = QString::fromUtf8(query);
    // The first run parses the chapters; the measured ones find them cached.
    reader->_toggleSearchPanel();
    auto run = [&] {
        bool done = false;
        QMetaObject::Connection c = QObject::connect(reader, &EPUBReader::searchRunFinished, [&] { done = true; });
        reader->_onSearchChanged(q);
        waitForState([&] { return done; }, 120000);
        QObject::disconnect(c);
    };
    run();
    for (auto _ : state) {
        reader->_clearSearchState();
        QElapsedTimer timer;
        timer.start();
        run();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["hits"] = double(reader->searchResults().size());
    reader->_closeSearchPanel();
}

} // namespace

BENCHMARK_CAPTURE(BM_ServiceSearch, frequent_whale, "whale")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ServiceSearch, rare_ivory_leg, "ivory leg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScreenSearch, frequent_whale, "whale")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScreenSearch, rare_ivory_leg, "ivory leg")->UseManualTime()->Unit(benchmark::kMillisecond);
