// The PDF reader's whole-document search beside poppler's pdftotext piped to
// grep, in the same run: the text searcher walking every page through a
// fresh text cache (as on a newly opened document, no recognition) until it
// reports the search finished, against `pdftotext FILE - | grep -c -i WORD`.
// A frequent and a rare word in the two-column fixture and in the generated
// 300-page PDF.
//
// Then the reader itself on a generated 234-page novel ("Elizabeth", 635
// matches): the reader screen with its search panel open, the query typed,
// until the panel lists every match (`firstRowsMs`: until its first result
// rows are made), once with the list left alone and once followed to its
// end as it grows (as a reader scrolling the results does); beside
// `quorvel-pdftool search` on the same file, which runs the same searcher
// without a window.
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/theme/linux_fallback_fonts.h"
#include "core/utils/timer_source.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_text_cache.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "support/wait_for_state.h"
#include "support/generated_pdf.h"
#include "support/private_home.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

QString searchMulticolumnPdf()
{
    return QStringLiteral(QUORVEL_FIXTURES_DIR "/books/pdf/pypdf-sample-026-multicolumn.pdf");
}

// Returns once the document is there or opening has failed; callers tell the two apart by testing
// document() for null.
std::unique_ptr<PdfDocumentRef> openSearchDocument(const QString &path)
{
    auto ref = std::make_unique<PdfDocumentRef>(path, PdfDocumentRef::PasswordProvider());
    QEventLoop loop;
    QObject::connect(ref.get(), &PdfDocumentRef::documentChanged, &loop, &QEventLoop::quit);
    ref->open();
    // Enters the loop only while the outcome is open. If the signal came during open(), its quit()
    // had no effect on a loop not yet running, and exec() would wait for another one.
    if (!ref->document() && !ref->hasFailed())
        loop.exec();
    return ref;
}

// Opens the document once, outside the loop, and measures the search alone. The match count comes
// from the last iteration.
void searcherWholeDocument(benchmark::State &state, const std::function<QString()> &file, const QString &word)
{
    const std::unique_ptr<PdfDocumentRef> ref = openSearchDocument(file());
    PdfDocument *document = ref->document();
    if (!document) {
        state.SkipWithError("the PDF did not open");
        return;
    }
    SystemTimerSource timers;
    qsizetype matches = 0;
    for (auto _ : state) {
        // Source, cache and searcher are new in each iteration, so no page text is carried over
        // from the run before. Their order matters: the searcher's lambda refers to the cache,
        // which is built on the source, and destruction runs in reverse.
        PdfDocumentPageSource source(*document);
        PdfTextCache texts(source, PdfTextCache::OcrPageText(), TextAnalysisHooks{}, timers);
        PdfTextSearcher searcher(nullptr, document->pageCount(), [&texts](int page) { return texts.pageText(page); });
        QEventLoop loop;
        // The signal also arrives while the search is under way, so the loop ends only once the
        // searcher reports that it is no longer searching.
        QObject::connect(&searcher, &PdfTextSearcher::changed, &loop, [&] {
            if (!searcher.isSearching())
                loop.quit();
        });
        // The connection is made before the start so that no change is missed. A search that
        // finishes within this call never enters the loop, which would otherwise have nothing to
        // wake it.
        searcher.startTextSearch(word);
        if (searcher.isSearching())
            loop.exec();
        matches = searcher.matches().size();
    }
    state.counters["pages"] = document->pageCount();
    state.counters["matches"] = double(matches);
}

// grep -c counts lines, not occurrences: a line with the word twice counts once. The matchingLines
// counter can therefore differ from the searcher's matches for the same word.
void pdftotextGrep(benchmark::State &state, const std::function<QString()> &file, const QString &word)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        state.SkipWithError("poppler-utils is not installed");
        return;
    }
    // Arguments passed positionally: nothing of the file name or word is
    // read as shell text.
    const QStringList args{QStringLiteral("-c"), QStringLiteral("pdftotext \"$1\" - | grep -c -i -- \"$2\""),
                           QStringLiteral("sh"), file(), word};
    qint64 lines = 0;
    for (auto _ : state) {
        QProcess process;
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("sh"), args);
        // The exit code is not tested here: the shell returns the status of grep, which is 1 when
        // no line matches, and that is a valid result.
        if (!process.waitForFinished(600000)) {
            state.SkipWithError("pdftotext | grep failed");
            return;
        }
        lines = process.readAllStandardOutput().trimmed().toLongLong();
    }
    state.counters["matchingLines"] = double(lines);
}

// One main window in a home of its own, with the novel as a library book.
struct SearchScreenBench
{
    QTemporaryDir home;
    QWidget window;
    QPointer<WindowContext> context;
    QString uuid;
    QString path;

    SearchScreenBench()
    {
        // Switches to the private home before the context is created, so the context does not
        // start in the user's own.
        usePrivateHome(home.path());
        LinuxFallbackFonts::ensureBundledFontRegistered();
        context = new WindowContext({}, nullptr, &window, WindowChannels{}, &window);
        context->main();
        waitForState([this] { return context->root() != nullptr; }, 60000);
        path = novelPdf();
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The empty companion stores no reading progress for the novel, unlike a book that is to
        // open at a saved page.
        context->database()->addBook(
            BooksCompanion::insert(uuid, QStringLiteral("Novel"), path, "pdf", BooksCompanion()));
    }
};

SearchScreenBench &searchScreenBench()
{
    // One instance serves both reader benchmarks. It is not deleted, so its widgets are not
    // destroyed after the application object at exit.
    static SearchScreenBench *instance = new SearchScreenBench;
    return *instance;
}

// Measures from the query reaching the screen to the complete result list. Opening the book and
// closing the screen are excluded by pausing the timer.
void readerSearch(benchmark::State &state, bool followList)
{
    SearchScreenBench &b = searchScreenBench();
    const QString query = QStringLiteral("Elizabeth");
    double firstRowsMs = 0;
    qsizetype rows = 0;
    qsizetype results = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QWidget host;
        host.resize(1400, 900);
        auto *screen = new PdfReaderScreen(*b.context, b.path, b.uuid, true, &host);
        screen->resize(host.size());
        host.show();
        // Waits for the document, a ready controller and the visible pages, so that opening and
        // rendering do not compete with the search being measured.
        const bool shown = waitForState([&] {
            return screen->document() && screen->viewer()->controller().isReady()
                && screen->viewer()->visiblePagesReady();
        }, 60000);
        if (!shown) {
            state.SkipWithError("the novel did not open");
            return;
        }
        // Opens the search panel, which is fetched right after; the panel pointer is used up to
        // the deletion of the screen.
        screen->_toggleSearch();
        ReaderSearchPanel *panel = screen->searchPanel();
        // The query is put into the field while timing is paused. The measured part begins with
        // the direct call to the query handler below.
        panel->field()->setText(query);
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        // A value of -1 means that no row has been seen yet, so the wait below stores the time
        // once. It stays -1 if rows never appear.
        firstRowsMs = -1;
        screen->_onSearchQueryChanged(query);
        // This condition does work as well as testing: at each poll it notes the first rows and,
        // if asked, scrolls the list. The first-row time is therefore as fine as the polling.
        const bool done = waitForState([&] {
            if (firstRowsMs < 0 && !panel->resultRows().isEmpty())
                firstRowsMs = double(clock.nsecsElapsed()) / 1e6;
            // Scrolls to the end again at each poll, because the maximum grows as results are
            // added. The list is looked up by object name and skipped while it does not exist.
            if (followList) {
                if (auto *list = panel->findChild<QScrollArea *>(QStringLiteral("searchResultList")))
                    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            }
            // A finished searcher is not enough, as the panel may lag behind it. The panel must be
            // showing results, and the screen must hold as many of them as the searcher found.
            return screen->textSearcher() && !screen->textSearcher()->isSearching()
                && panel->bodyState() == QStringLiteral("results")
                && screen->searchResults().size() == screen->textSearcher()->matches().size();
        }, 600000);
        if (!done) {
            state.SkipWithError("the search did not finish");
            return;
        }
        state.PauseTiming();
        // Read before the screen is deleted, since the panel goes with it. Rows made and results
        // found are separate counts; the two counters show how many results got a row.
        rows = panel->resultRows().size();
        results = screen->searchResults().size();
        delete screen;
        // A condition that is never true gives a fixed wait of 20 ms before the next screen.
        waitForState([] { return false; }, 20);
        state.ResumeTiming();
    }
    state.counters["matches"] = double(results);
    state.counters["rowsMade"] = double(rows);
    state.counters["firstRowsMs"] = firstRowsMs;
}

// The tool built beside this program, searching the same file.
void pdftoolSearch(benchmark::State &state, const std::function<QString()> &file, const QString &word)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-pdftool");
    if (!QFileInfo(tool).isExecutable()) {
        state.SkipWithError("quorvel-pdftool is not built");
        return;
    }
    const QStringList args{QStringLiteral("search"), file(), word};
    // For the novel's 635 matches the output has 636 newlines, and the closing line is taken off
    // again.
    qsizetype lines = 0;
    for (auto _ : state) {
        QProcess process;
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(tool, args);
        // Unlike the grep pipeline, a nonzero exit code counts as failure here.
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError("quorvel-pdftool search failed");
            return;
        }
        // One line per match and a closing one.
        lines = process.readAllStandardOutput().count('\n') - 1;
    }
    state.counters["matches"] = double(lines);
}

// Runs during static initialization, before main() starts the benchmarks. The file functions are
// stored uncalled, so the PDFs are not generated at this point.
const bool registered = [] {
    // One input file with a word that occurs often in it and one that occurs rarely. The file is a
    // function so that its path is produced when the benchmark runs.
    struct Input
    {
        const char *name;
        std::function<QString()> file;
        const char *frequent;
        const char *rare;
    };
    const Input inputs[] = {
        {"multicolumn", searchMulticolumnPdf, "et", "habitant"},
        {"text300", longTextPdf, "fox", "237 line 3:"},
    };
    for (const Input &input : inputs) {
        // Two files with two words each, for two programs, give eight benchmarks, with names such
        // as Search/searcher/text300/rare.
        for (const auto &[kind, word] : {std::pair{"frequent", input.frequent}, std::pair{"rare", input.rare}}) {
            const std::string suffix = std::string(input.name) + "/" + kind;
            const QString query = QString::fromUtf8(word);
            // Real time is used because the pdftotext counterpart works in child processes, whose
            // CPU time is not part of this thread's.
            benchmark::RegisterBenchmark(("Search/searcher/" + suffix).c_str(), searcherWholeDocument, input.file,
                                         query)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark(("Search/pdftotextGrep/" + suffix).c_str(), pdftotextGrep, input.file, query)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
    const QString name = QStringLiteral("Elizabeth");
    // A single iteration, as each one opens a complete reader screen. The flag chooses whether the
    // result list is scrolled along.
    benchmark::RegisterBenchmark("Search/reader/novel234/listLeftAlone", readerSearch, false)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("Search/reader/novel234/listFollowed", readerSearch, true)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("Search/pdftool/novel234", pdftoolSearch, novelPdf, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    // No iteration count is fixed here, so the library repeats the search until its timing is
    // steady enough, unlike the single runs above.
    benchmark::RegisterBenchmark("Search/searcher/novel234", searcherWholeDocument, novelPdf, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Search/pdftotextGrep/novel234", pdftotextGrep, novelPdf, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}();

} // namespace
