// The PDF reader screen: from its creation to the first page shown at a
// saved position (page 150 of the 300-page text PDF, progress 0.5), beside
// `pdftoppm -f 150 -l 150 -r 96 FILE` with its PPM sent to /dev/null, in the
// same run.
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/theme/linux_fallback_fonts.h"
#include "pdf/pdf_document.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "support/wait_for_state.h"
#include "support/generated_pdf.h"
#include "support/private_home.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

// One main window for the program, in a home of its own, with the PDF as
// a library book read to its middle.
struct PdfScreenBench
{
    QTemporaryDir home;
    QWidget window;
    // A QPointer becomes null by itself if the context is destroyed elsewhere, for example
    // together with the window.
    QPointer<WindowContext> context;
    QString uuid;
    QString path;

    PdfScreenBench()
    {
        // Has to come before the window context is created, so that the context starts out with
        // the private home.
        usePrivateHome(home.path());
        LinuxFallbackFonts::ensureBundledFontRegistered();
        context = new WindowContext({}, nullptr, &window, WindowChannels{}, &window);
        context->main();
        // The context is usable once its root exists; the book is added after that, through the
        // context's database.
        waitForState([this] { return context->root() != nullptr; }, 60000);
        path = longTextPdf();
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        BooksCompanion others;
        // Half of 300 pages, which is the page 150 that the benchmark waits for.
        others.progress = 0.5;
        context->database()->addBook(BooksCompanion::insert(uuid, QStringLiteral("Long"), path, "pdf", others));
    }
};

PdfScreenBench &pdfScreenBench()
{
    // Built on the first call and not deleted, so no widget destructor runs during static
    // destruction, when the application object may be gone.
    static PdfScreenBench *instance = new PdfScreenBench;
    return *instance;
}

// Each iteration creates a new host and screen for the same stored book, so the time covers
// building the screen, opening the file and rendering the page.
void BM_ScreenToSavedPage(benchmark::State &state)
{
    PdfScreenBench &b = pdfScreenBench();
    for (auto _ : state) {
        QWidget host;
        host.resize(800, 1000);
        auto *screen = new PdfReaderScreen(*b.context, b.path, b.uuid, true, &host);
        screen->resize(host.size());
        host.show();
        // Polls for up to a minute. The document has to exist before the viewer is asked for
        // anything.
        const bool shown = waitForState([&] {
            if (!screen->document())
                return false;
            // grab() paints the viewer into a pixmap at each poll, so painting does not depend on
            // the window system asking for it.
            screen->viewer()->grab();
            // Both parts are needed: the right page number alone may be true before the page's
            // pixels are there.
            return screen->viewer()->controller().currentPageNumber() == 150 && screen->viewer()->visiblePagesReady();
        }, 60000);
        if (!shown) {
            state.SkipWithError("page 150 was not shown");
            return;
        }
        // Closing the screen is kept out of the measured time. It is deleted before its saved
        // position could matter to the next iteration.
        state.PauseTiming();
        delete screen;
        // The condition is never true, so this is simply a 20 ms pause between two screens.
        waitForState([] { return false; }, 20);
        state.ResumeTiming();
    }
}

void BM_PdftoppmPage150(benchmark::State &state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty()) {
        state.SkipWithError("poppler-utils is not installed");
        return;
    }
    // Equal first and last page numbers limit the tool to page 150. Asking for the path also
    // builds the shared window if it does not exist yet, before the timed loop.
    const QStringList args{QStringLiteral("-f"), QStringLiteral("150"), QStringLiteral("-l"), QStringLiteral("150"),
                           QStringLiteral("-r"), QStringLiteral("96"), pdfScreenBench().path};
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

BENCHMARK(BM_ScreenToSavedPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdftoppmPage150)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
