// The PDF engine beside poppler's own command-line tools, in the same run:
// every page rendered at 150 dpi (one render thread, then all of them) beside
// `pdftoppm -r 150 FILE` with its PPM sent to /dev/null; the page texts of
// every page beside `pdftotext -bbox FILE OUT.html`; opening a 300-page file.
// Inputs: the two-column fixture and a 300-page text PDF written here.
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_ref.h"
#include "support/generated_pdf.h"

#include <QEventLoop>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Made on first use and shared by the benchmarks that write output files; the directory is removed
// when the program ends normally.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QString multicolumnPdf()
{
    return QStringLiteral(QUORVEL_FIXTURES_DIR "/books/pdf/pypdf-sample-026-multicolumn.pdf");
}

// Opens the file and waits in a local event loop for the outcome. The reference is returned on
// failure too, so callers test document() for null, and they hold the reference as long as they
// use the document.
std::unique_ptr<PdfDocumentRef> openDocument(const QString &path, int renderThreads)
{
    auto ref = std::make_unique<PdfDocumentRef>(path, PdfDocumentRef::PasswordProvider());
    // Set before open(), so the document is opened with this thread count already in place.
    ref->setRenderThreads(renderThreads);
    QEventLoop loop;
    QObject::connect(ref.get(), &PdfDocumentRef::documentChanged, &loop, &QEventLoop::quit);
    ref->open();
    // If open() has already settled the outcome, the signal may be past, and a quit() sent before
    // exec() does not end the loop; entering it then could wait forever.
    if (!ref->document() && !ref->hasFailed())
        loop.exec();
    return ref;
}

// The input is a function rather than a path, so a generated PDF is written when its benchmark
// runs. Opening happens before the loop and is not measured.
void renderEveryPage(benchmark::State &state, const std::function<QString()> &file, int threads)
{
    const std::unique_ptr<PdfDocumentRef> ref = openDocument(file(), threads);
    PdfDocument *document = ref->document();
    if (!document) {
        state.SkipWithError("the PDF did not open");
        return;
    }
    for (auto _ : state) {
        std::vector<PdfRenderTicket> tickets;
        // All pages are requested before any result is awaited, which lets several render threads
        // work at once. Page sizes are in points, 72 to the inch: 612 x 792 becomes 1275 x 1650
        // pixels at 150 dpi.
        for (const PdfPage &page : document->pages())
            tickets.push_back(document->render(page.pageNumber,
                                               QSize(qRound(page.width * 150 / 72), qRound(page.height * 150 / 72))));
        for (PdfRenderTicket &ticket : tickets) {
            // result() blocks until this page is rendered, so the iteration ends after the last
            // page.
            benchmark::DoNotOptimize(ticket.image.result().constBits());
            ticket.image = {}; // frees the page's pixels
        }
    }
    state.counters["pages"] = document->pageCount();
}

void pageTexts(benchmark::State &state, const std::function<QString()> &file)
{
    const std::unique_ptr<PdfDocumentRef> ref = openDocument(file(), 1);
    PdfDocument *document = ref->document();
    if (!document) {
        state.SkipWithError("the PDF did not open");
        return;
    }
    for (auto _ : state) {
        // The same pattern as for rendering: request every page first, then wait for each in page
        // order.
        std::vector<QFuture<std::optional<PdfPageText>>> texts;
        for (const PdfPage &page : document->pages())
            texts.push_back(document->textFuture(page.pageNumber));
        for (auto &text : texts) {
            benchmark::DoNotOptimize(text.result());
            text = {};
        }
    }
}

// Looks for the program before building the arguments, so a missing tool skips the benchmark
// without generating an input file. The arguments are built once, outside the loop; starting the
// process is part of the measured time.
void runTool(benchmark::State &state, const QString &program, const std::function<QStringList()> &arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        state.SkipWithError("poppler-utils is not installed");
        return;
    }
    const QStringList args = arguments();
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, args);
        // Waits up to ten minutes. A program that cannot be started also ends up here, as
        // waitForFinished() then returns false.
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError("the tool failed");
            return;
        }
    }
}

void openLong(benchmark::State &state)
{
    const QString path = longTextPdf();
    for (auto _ : state) {
        // Destroyed at the end of each iteration, so closing the document is measured along with
        // opening it.
        const std::unique_ptr<PdfDocumentRef> ref = openDocument(path, 1);
        if (!ref->document()) {
            state.SkipWithError("the PDF did not open");
            return;
        }
        benchmark::DoNotOptimize(ref->document()->pageCount());
    }
}

// The initializer runs before main() and registers the benchmarks; the bool exists just to trigger
// it. The input functions are stored and not called here, so no file is generated during static
// initialization.
const bool registered = [] {
    const std::pair<const char *, std::function<QString()>> inputs[] = {
        {"multicolumn", multicolumnPdf},
        {"text300", longTextPdf},
    };
    for (const auto &[name, file] : inputs) {
        const std::string n = name;
        // Wall-clock time is used because the work happens on render threads or in child
        // processes, which the CPU time of the main thread would leave out.
        benchmark::RegisterBenchmark(("Render150/oneThread/" + n).c_str(), renderEveryPage, file, 1)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("Render150/pdftoppm/" + n).c_str(), runTool, QStringLiteral("pdftoppm"),
                                     [file] { return QStringList{QStringLiteral("-r"), QStringLiteral("150"), file()}; })
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("Render150/allThreads/" + n).c_str(), renderEveryPage, file, PdfRenderPool::kMaxThreads)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("PageTexts/engine/" + n).c_str(), pageTexts, file)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        // Captures by value, since the lambda runs long after this loop has ended. The output file
        // is named after the input, for example text300.html.
        benchmark::RegisterBenchmark(("PageTexts/pdftotextBbox/" + n).c_str(), runTool, QStringLiteral("pdftotext"),
                                     [file, n] {
                                         return QStringList{QStringLiteral("-bbox"), file(),
                                                            scratch().filePath(QString::fromStdString(n) + ".html")};
                                     })
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RegisterBenchmark("Open/text300", openLong)->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}();

} // namespace
