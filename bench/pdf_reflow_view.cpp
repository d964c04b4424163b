// The PDF reader's reflow mode: from the screen's creation (reflow stored
// on, the book read to its middle) to page 150 of the 300-page text PDF
// painted as reflowed blocks; and one scroll frame of that view (a 40 px
// wheel step laid out and painted), median and 99th percentile as counters.
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/theme/linux_fallback_fonts.h"
#include "pdf/pdf_document.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_reflow_page.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "platform/preferences_store.h"
#include "shared/widgets/positioned_item_list.h"
#include "support/wait_for_state.h"
#include "support/generated_pdf.h"
#include "support/private_home.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// The shared setting for both benchmarks below: a window, a private home, and the generated PDF
// stored as a book at half its length with reflow switched on.
struct ReflowBench
{
    QTemporaryDir home;
    QWidget window;
    QPointer<WindowContext> context;
    QString uuid;
    QString path;

    ReflowBench()
    {
        // Comes first in the body, before the window context is created and before the preference
        // and the book are written.
        usePrivateHome(home.path());
        LinuxFallbackFonts::ensureBundledFontRegistered();
        context = new WindowContext({}, nullptr, &window, WindowChannels{}, &window);
        context->main();
        waitForState([this] { return context->root() != nullptr; }, 60000);
        path = longTextPdf();
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        BooksCompanion others;
        others.progress = 0.5;
        context->database()->addBook(BooksCompanion::insert(uuid, QStringLiteral("Long"), path, "pdf", others));
        // Stored before any screen is made, because the screens are expected to start in reflow
        // mode by themselves. The key names the guest owner, the same owner used when the book's
        // progress is put back.
        context->preferences().setBool(QStringLiteral("pdf_reflow_mode__owner__guest"), true);
    }
};

ReflowBench &reflowBench()
{
    // Created on first use and kept until the process ends, so its widgets are not torn down
    // during static destruction.
    static ReflowBench *instance = new ReflowBench;
    return *instance;
}

// Page 150 at the top of the list with its blocks in.
bool reflowPageShown(PdfReaderScreen *screen)
{
    // The view and the page item may not exist yet while the screen is opening. Both are checked
    // for null, so this can be polled from the moment the screen is constructed.
    PdfReflowView *view = screen->reflowView();
    if (!view)
        return false;
    PdfReflowPage *page = view->pageItem(150);
    // A page item can exist before its text does, hence the tests on loading and on the blocks. An
    // unset current page compares unequal to 150.
    return page && !page->isLoading() && !page->blocks().isEmpty() && screen->currentPage() == 150;
}

void BM_ReflowOpenAtPage150(benchmark::State &state)
{
    ReflowBench &b = reflowBench();
    for (auto _ : state) {
        QWidget host;
        host.resize(800, 1000);
        auto *screen = new PdfReaderScreen(*b.context, b.path, b.uuid, true, &host);
        screen->resize(host.size());
        host.show();
        const bool shown = waitForState([&] { return reflowPageShown(screen); }, 60000);
        if (!shown) {
            // Logs which condition was still missing at the timeout. A block count of -1 means
            // there was no page item, and a page of 0 means no current page was set.
            PdfReflowView *view = screen->reflowView();
            PdfReflowPage *page = view ? view->pageItem(150) : nullptr;
            qWarning() << "reflow view" << bool(view) << "page item" << bool(page) << "loading"
                       << (page && page->isLoading()) << "blocks" << (page ? page->blocks().size() : -1) << "page"
                       << screen->currentPage().value_or(0);
            state.SkipWithError("page 150 was not reflowed");
            return;
        }
        // Forces one complete paint while the clock still runs, so the result includes drawing the
        // blocks and not just having them.
        screen->reflowView()->grab();
        state.PauseTiming();
        delete screen;
        waitForState([] { return false; }, 20);
        state.ResumeTiming();
    }
}

// Opening the screen and warming up happen before the loop; the loop then measures single steps on
// one screen.
void BM_ReflowScrollFrame(benchmark::State &state)
{
    ReflowBench &b = reflowBench();
    QWidget host;
    host.resize(800, 1000);
    auto *screen = new PdfReaderScreen(*b.context, b.path, b.uuid, true, &host);
    screen->resize(host.size());
    host.show();
    if (!waitForState([&] { return reflowPageShown(screen); }, 60000)) {
        state.SkipWithError("page 150 was not reflowed");
        delete screen;
        return;
    }
    PositionedItemList *list = screen->reflowView()->list();
    QWidget *viewport = list->viewport();
    // Pages ahead load as the list moves: give them their time first.
    for (int i = 0; i < 200; ++i) {
        list->scrollBy(40);
        QCoreApplication::processEvents();
    }
    // Another half second for loading that is still under way, so that it disturbs the measured
    // frames less.
    waitForState([] { return false; }, 500);
    std::vector<double> micros;
    double direction = -40;
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        list->scrollBy(direction);
        // Lays out at once instead of waiting for the event loop; repaint() likewise paints before
        // it returns. Both costs therefore fall inside the frame's timer.
        list->layoutNow();
        viewport->repaint();
        micros.push_back(frame.nsecsElapsed() / 1000.0);
        // Turns round after every 100 frames. The 1,000 iterations make ten legs of 4,000 px, five
        // back and five forward.
        if (micros.size() % 100 == 0)
            direction = -direction;
        // Queued events are handled with the clock paused, so work posted by the scroll is not
        // counted in the frame.
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // Closing saves the page scrolled to: the next run starts in the middle again.
    delete screen;
    BooksCompanion middle;
    middle.progress = 0.5;
    b.context->database()->updateBookFields(b.uuid, QStringLiteral("guest"), middle);
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        // With 1,000 sorted samples the median is the one at index 500 and the 99th percentile the
        // one at index 990.
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, size_t(micros.size() * 0.99))];
    }
}

BENCHMARK(BM_ReflowOpenAtPage150)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReflowScrollFrame)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000);

} // namespace
