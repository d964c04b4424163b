// The PDF page viewer: opening a file to its first page on screen (each
// fixture and a 300-page text PDF) beside `pdftoppm -f 1 -l 1 -r 96 FILE`
// with its PPM sent to /dev/null, in the same run; one scroll frame over
// cached pages (median and 99th percentile as counters); one page painted
// with 300 highlights.
#include "core/utils/timer_source.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_locators.h"
#include "pdf/pdf_text_cache.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "services/theme_manager.h"
#include "support/generated_pdf.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Times the page viewer at three depths: opening a file until its visible pages are drawn,
// rendering a scrolled viewport again, and painting highlights with no viewer at all. Opening
// blocks on an event loop, and drawing is driven by hand, with paints and event processing in turn
// until the viewer reports its pages ready. The first-page benchmark repeats the whole opening in
// each pass. The other two open the document and fill their caches before the timed loop.
QString fixture(const char *name)
{
    return QStringLiteral(QUORVEL_FIXTURES_DIR "/books/pdf/") + QString::fromLatin1(name);
}

// The result may hold no document, so callers test for null. Checking the state before exec()
// matters: if open() has already settled, the signal that would end the loop may be past.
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

// Each grab() forces a paint, and the events handled in between let finished page work reach the
// viewer. Gives up after 60000 ms and returns the state at that moment.
bool waitUntilDrawn(PdfViewer &viewer)
{
    QElapsedTimer waited;
    waited.start();
    viewer.grab();
    while (!viewer.visiblePagesReady() && waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        viewer.grab();
    }
    return viewer.visiblePagesReady();
}

// Opening, building the viewer, drawing and tearing down are all timed.
void firstPage(benchmark::State &state, const std::function<QString()> &file)
{
    SystemTimerSource timers;
    for (auto _ : state) {
        const std::unique_ptr<PdfDocumentRef> ref = openDocument(file());
        if (!ref->document()) {
            state.SkipWithError("the PDF did not open");
            return;
        }
        // Declared after the document's owner, so it is destroyed first and does not outlive the
        // document it shows.
        PdfViewer viewer(timers);
        viewer.resize(800, 1000);
        viewer.show();
        viewer.setDocument(ref->document());
        if (!waitUntilDrawn(viewer)) {
            state.SkipWithError("the first page was not drawn");
            return;
        }
    }
}

void pdftoppmFirstPage(benchmark::State &state, const std::function<QString()> &file)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty()) {
        state.SkipWithError("poppler-utils is not installed");
        return;
    }
    // Limits the run to page 1 at 96 dpi. With no output name given, pdftoppm writes the image to
    // standard output, which is discarded below.
    const QStringList args{QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                           QStringLiteral("-r"), QStringLiteral("96"), file()};
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("pdftoppm"), args);
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError("pdftoppm failed");
            return;
        }
    }
}

void scrollFrame(benchmark::State &state)
{
    SystemTimerSource timers;
    const std::unique_ptr<PdfDocumentRef> ref = openDocument(longTextPdf());
    if (!ref->document()) {
        state.SkipWithError("the PDF did not open");
        return;
    }
    PdfViewer viewer(timers);
    viewer.resize(800, 1000);
    viewer.show();
    viewer.setDocument(ref->document());
    // Cache the first pages by showing each once.
    PdfViewerController &controller = viewer.controller();
    // The scroll offsets below run up to the top of page 3, so the pages that can come into view
    // there are drawn beforehand.
    for (int page = 1; page <= 4; ++page) {
        controller.goToPage(page, false);
        waitUntilDrawn(viewer);
    }
    controller.goToPage(1, false);
    waitUntilDrawn(viewer);
    // One image serves all passes, which keeps its allocation out of the frame times.
    QImage frame(viewer.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // The list counts from 0, so index 2 is the third page. Its top in document units times the
    // scale gives pixels: 1600 at a scale of 1.25 is 2000. The document needs at least three
    // pages.
    const double span = controller.pageRects()[2].top() * controller.matrix().m11();
    std::vector<double> micros;
    int step = 0;
    for (auto _ : state) {
        // Moves 7 pixels further each pass and wraps before the third page. With a span of 2000,
        // step 285 gives -1995 and step 286 gives 2002 % 2000, so -2.
        const double dy = -double((step++ * 7) % int(span));
        // Keeps the current scale, so the cached pages still fit and only the vertical offset
        // changes. It runs before the inner timer starts, so the two counters leave it out
        // although the benchmark's own time includes it.
        viewer.setMatrix(QTransform(controller.matrix().m11(), 0, 0, controller.matrix().m11(), 0, dy));
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&frame);
        viewer.viewport()->render(&painter);
        // Ends the painter before the clock is read, so that any work it still holds is counted.
        painter.end();
        micros.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        // Of 250 sorted samples this takes index 247, and the median above takes index 125. The
        // min keeps the index within the list.
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, size_t(micros.size() * 0.99))];
    }
}

void paintHighlights(benchmark::State &state)
{
    SystemTimerSource timers;
    const std::unique_ptr<PdfDocumentRef> ref = openDocument(longTextPdf());
    if (!ref->document()) {
        state.SkipWithError("the PDF did not open");
        return;
    }
    PdfDocument &document = *ref->document();
    PdfDocumentPageSource source(document);
    PdfTextCache cache(source, {}, TextAnalysisHooks{}, timers);
    QFuture<std::optional<PdfPageText>> text = cache.pageText(1);
    // Polls with events running, so the page text is loaded before any painting is timed.
    while (!text.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!text.result()) {
        state.SkipWithError("the page has no text");
        return;
    }
    const int length = int(text.result()->text.size());
    ThemeManager themes;
    PdfHighlightPainter painter([] {}, cache, themes, document.pageCount());
    QList<Highlight> highlights;
    for (int i = 0; i < 300; ++i) {
        // Starts lie 37 characters apart and wrap. With 2060 characters the modulus is 2000, so
        // number 54 starts at 1998 and number 55 at 35. Each highlight spans 50 characters, so
        // neighbours overlap by 13 unless the start wraps. The max avoids a modulus of zero or
        // less on short pages.
        const int start = (i * 37) % std::max(1, length - 60);
        // Every tenth highlight carries the optional text, 30 of the 300.
        highlights.append(Highlight{QStringLiteral("h%1").arg(i), pdfNodeId(1), start, pdfNodeId(1), start + 50,
                                    0xFFFFEB3B, i % 10 == 0 ? std::optional<QString>(QStringLiteral("n")) : std::nullopt,
                                    std::nullopt});
    }
    painter.setHighlights(highlights);
    const PdfPage page = *document.page(1);
    // Two pixels per page unit, so a page 612 wide gives a canvas of 1224 pixels.
    QImage canvas(int(page.width * 2), int(page.height * 2), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    for (auto _ : state) {
        QPainter p(&canvas);
        painter.paint(p, QRectF(0, 0, canvas.width(), canvas.height()), page);
    }
}

// Runs before main, so inputs are functions that are called only when a benchmark runs. Six inputs
// with two benchmarks each, plus the two below, make fourteen.
const bool registered = [] {
    const std::pair<const char *, std::function<QString()>> inputs[] = {
        {"multicolumn", [] { return fixture("pypdf-sample-026-multicolumn.pdf"); }},
        {"outline", [] { return fixture("pypdf-sample-006-pdflatex-outline.pdf"); }},
        {"scanned", [] { return fixture("ocrmypdf-c02-22-scanned.pdf"); }},
        {"vertical", [] { return fixture("pdfjs-vertical.pdf"); }},
        {"poppler85140", [] { return fixture("pdfjs-poppler-85140-0.pdf"); }},
        {"text300", longTextPdf},
    };
    for (const auto &[name, file] : inputs) {
        const std::string n = name;
        // The viewer and the command are registered in pairs, which puts the two results for one
        // file next to each other.
        benchmark::RegisterBenchmark(("FirstPage/viewer/" + n).c_str(), firstPage, file)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("FirstPage/pdftoppm/" + n).c_str(), pdftoppmFirstPage, file)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RegisterBenchmark("ScrollFrame/cached/text300", scrollFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("Paint/300highlights", paintHighlights)->Unit(benchmark::kMicrosecond)->UseRealTime();
    return true;
}();

} // namespace
