// The PDF reader's text services beside poppler's pdftotext, in the same run:
// every page's text through the text cache plus its reflow blocks, paging
// from the first page to the last as a reader does, beside `pdftotext FILE -`
// (output to /dev/null); token bounds of every page with the window's text
// analyser; the reflow blocks of every page alone, from texts loaded before.
// Inputs: the two-column fixture and the generated 300-page PDF.
#include "language/dictionary/dictionary_manager.h"
#include "language/local_text_analyser_impl.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_ocr_service.h"
#include "pdf/pdf_reflow_cache.h"
#include "pdf/pdf_reflow_extractor.h"
#include "pdf/pdf_text_cache.h"
#include "core/utils/timer_source.h"
#include "native_bridge/native_bridge.h"
#include "support/generated_pdf.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorofuture.h>

#include <functional>
#include <memory>

namespace {

// Compares the reader's own text path with an external command and times two of its stages alone.
// Each benchmark body receives a function that yields the PDF path, opens the document through an
// event loop and turns futures into plain results with a blocking wait. The cache benchmark loads
// page texts inside the timed loop, while the reflow and token benchmarks load them beforehand.
// Registration happens during static initialisation, and the bodies run later.
QString multicolumnPdf()
{
    return QStringLiteral(QUORVEL_FIXTURES_DIR "/books/pdf/pypdf-sample-026-multicolumn.pdf");
}

// Returns once the open has succeeded or failed, so callers must test document() for null. The
// state is checked before the loop starts, because a signal sent during open() would find no
// running loop to quit and exec() would then wait for another. Callers keep the returned owner for
// as long as they use the document.
std::unique_ptr<PdfDocumentRef> openDocument(const QString &path)
{
    auto ref = std::make_unique<PdfDocumentRef>(path, PdfDocumentRef::PasswordProvider());
    QEventLoop loop;
    QObject::connect(ref.get(), &PdfDocumentRef::documentChanged, &loop, &QEventLoop::quit);
    ref->open();
    if (!ref->document() && !ref->hasFailed())
        loop.exec();
    return ref;
}

// The future is taken by value so that the coroutine frame holds its own copy while suspended.
template <typename T>
QCoro::Task<T> awaited(QFuture<T> future)
{
    co_return co_await future;
}

// Runs an event loop until the result arrives, so work that reports back through this thread's
// events can still finish.
template <typename T>
T wait(QFuture<T> future)
{
    return QCoro::waitFor(awaited(future));
}

// Each page is awaited before the next is asked for, so requests do not overlap.
void cacheAndReflow(benchmark::State &state, const std::function<QString()> &file)
{
    const std::unique_ptr<PdfDocumentRef> ref = openDocument(file());
    PdfDocument *document = ref->document();
    if (!document) {
        state.SkipWithError("the PDF did not open");
        return;
    }
    QTemporaryDir folder;
    SystemTimerSource timers;
    qint64 blocks = 0;
    for (auto _ : state) {
        // Fresh services per pass, as a newly opened document has them; no
        // recognition channel (every page here has a text layer).
        PdfDocumentPageSource source(*document);
        // Each service refers to the one before it: recognition to the source, the text cache to
        // both, reflow to the text cache. Declaration order matters, since destruction runs in
        // reverse and the users go first.
        PdfOcrService ocr(source, folder.path(), [] { return std::optional<QString>(); }, nullptr);
        PdfTextCache texts(
            source, [&ocr](int page, std::function<bool()> wanted) { return ocr.pageTextFor(page, std::move(wanted)); },
            TextAnalysisHooks{}, timers);
        PdfReflowCache reflow(texts);
        // Reset in each pass, so the counter holds one pass's total and not the sum of all.
        blocks = 0;
        for (int page = 1; page <= document->pageCount(); ++page)
            blocks += wait(reflow.blocksForPage(page)).size();
    }
    state.counters["pages"] = document->pageCount();
    state.counters["blocks"] = double(blocks);
}

void pdftotext(benchmark::State &state, const std::function<QString()> &file)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        state.SkipWithError("poppler-utils is not installed");
        return;
    }
    // The path is fetched before the loop, which keeps any work done to produce the file out of
    // the timing.
    const QStringList args{file(), QStringLiteral("-")};
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("pdftotext"), args);
        // A false result covers both a failed start and the limit of 600000 ms, ten minutes. The
        // exit code is read only after the process has finished.
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError("pdftotext failed");
            return;
        }
    }
}

// The extractor's share of a page turn: lines, columns, reading order and
// blocks, without poppler.
void reflowBlocksOnly(benchmark::State &state, const std::function<QString()> &file)
{
    const std::unique_ptr<PdfDocumentRef> ref = openDocument(file());
    PdfDocument *document = ref->document();
    if (!document) {
        state.SkipWithError("the PDF did not open");
        return;
    }
    QList<PdfPageText> pages;
    for (int page = 1; page <= document->pageCount(); ++page) {
        // Pages without text are left out, so the pages counter can be lower than the document's
        // page count.
        if (const std::optional<PdfPageText> text = wait(document->textFuture(page)))
            pages.append(*text);
    }
    const PdfReflowExtractor extractor;
    qint64 blocks = 0;
    for (auto _ : state) {
        blocks = 0;
        for (const PdfPageText &page : std::as_const(pages))
            blocks += extractor.extractFromPageText(page).size();
    }
    state.counters["pages"] = double(pages.size());
    state.counters["blocks"] = double(blocks);
}

void tokenBoundsPerPage(benchmark::State &state, const std::function<QString()> &file)
{
    const std::unique_ptr<PdfDocumentRef> ref = openDocument(file());
    PdfDocument *document = ref->document();
    if (!document) {
        state.SkipWithError("the PDF did not open");
        return;
    }
    QList<QString> pageTexts;
    for (int page = 1; page <= document->pageCount(); ++page) {
        const std::optional<PdfPageText> text = wait(document->textFuture(page));
        // A page without text stays in the list as an empty string, so here the pages counter
        // equals the page count.
        pageTexts.append(text ? text->text : QString());
    }
    NativeBridge bridge;
    DictionaryManager dictionaries(QString(), nullptr, &bridge);
    LocalTextAnalyserImpl analyser(bridge, dictionaries);
    TextAnalysisHooks hooks;
    // A fixed answer, so the result does not vary with what the machine has installed.
    hooks.isJapaneseTokenizerInstalled = []() -> QCoro::Task<bool> { co_return false; };
    // Holds the analyser by reference, so the hooks must not be used after it is gone.
    hooks.analyzeSegments = [&analyser](QList<LanguageSegment> segments) { return analyser.analyzeSegments(segments); };
    qint64 bounds = 0;
    for (auto _ : state) {
        bounds = 0;
        for (const QString &text : pageTexts) {
            const TokenBoundsOptions options = pdfTokenBoundsOptions();
            bounds += QCoro::waitFor(computeTokenBounds(text, hooks, options)).bounds.size();
        }
    }
    state.counters["pages"] = double(pageTexts.size());
    state.counters["bounds"] = double(bounds);
}

// The variable exists to run the lambda before main. Inputs are functions and not paths, so no
// file is produced at that point. Four benchmarks for two inputs make eight registrations.
const bool registered = [] {
    const std::pair<const char *, std::function<QString()>> inputs[] = {
        {"multicolumn", multicolumnPdf},
        {"text300", longTextPdf},
    };
    for (const auto &[name, file] : inputs) {
        const std::string n = name;
        // The input's name ends the benchmark's name, as in PageTexts/cacheAndReflow/text300, so a
        // filter can pick one input. The function is copied into the benchmark, which outlives the
        // local array.
        benchmark::RegisterBenchmark(("PageTexts/cacheAndReflow/" + n).c_str(), cacheAndReflow, file)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("Reflow/blocksOnly/" + n).c_str(), reflowBlocksOnly, file)
            ->Unit(benchmark::kMicrosecond)->UseRealTime();
        benchmark::RegisterBenchmark(("PageTexts/pdftotext/" + n).c_str(), pdftotext, file)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("TokenBounds/everyPage/" + n).c_str(), tokenBoundsPerPage, file)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return true;
}();

} // namespace
