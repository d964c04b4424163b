// The PDF reader screen: from the release of a mouse drag over one line of a
// page to the selection menu shown beside it (page 1 of the 300-page text PDF).
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/theme/linux_fallback_fonts.h"
#include "pdf/pdf_text_cache.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "support/wait_for_state.h"
#include "support/generated_pdf.h"
#include "support/private_home.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

// Times the step from a left-button release to a selection menu that is visible and painted. The
// constructor brings up one reader screen on a newly added book and works out two viewport points
// on page 1. The benchmark then replays a drag between them with synthetic mouse events. Settling
// the drag and clearing the selection stay outside the timed span. All passes share the one
// screen, so each pass has to clear its selection before the next press.
struct SelectionMenuBench
{
    QTemporaryDir home;
    QWidget window;
    QPointer<WindowContext> context;
    QPointer<PdfReaderScreen> screen;
    QPoint from;
    QPoint to;
    // Set last, once both points are known. An early return in the constructor leaves it false,
    // and the benchmark then skips.
    bool ready = false;

    SelectionMenuBench()
    {
        usePrivateHome(home.path());
        LinuxFallbackFonts::ensureBundledFontRegistered();
        context = new WindowContext({}, nullptr, &window, WindowChannels{}, &window);
        context->main();
        waitForState([this] { return context->root() != nullptr; }, 60000);
        const QString path = longTextPdf();
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        context->database()->addBook(BooksCompanion::insert(uuid, QStringLiteral("Long"), path, "pdf", {}));
        screen = new PdfReaderScreen(*context, path, uuid, true);
        screen->resize(1000, 800);
        screen->show();
        // The code below dereferences the text cache and uses the controller, so all three
        // conditions must hold first.
        if (!waitForState([this] { return screen->isOutlineLoaded() && screen->textCache()
                                                  && screen->viewer()->controller().isReady(); }, 60000))
            return;
        screen->viewer()->controller().goToPage(1, false);
        waitForState([this] { return screen->viewer()->visiblePagesReady(); }, 30000);
        QFuture<std::optional<PdfPageText>> loading = screen->textCache()->pageText(1);
        waitForState([&] { return loading.isFinished(); }, 30000);
        const std::optional<PdfPageText> text = loading.result();
        // The drag ends at character 25, so 30 rectangles keep both lookups in range.
        if (!text || text->charRects.size() < 30)
            return;
        from = pointOf(*text, 0);
        to = pointOf(*text, 25);
        ready = true;
    }

    // Takes the middle of the character's box and maps it from page 1 to the document, then to the
    // viewport. A box from x 72 to 78 gives x 75. The index must be within charRects, since at()
    // does not tolerate a bad one.
    QPoint pointOf(const PdfPageText &text, int index) const
    {
        const PdfTextRect r = text.charRects.at(index);
        const auto doc = screen->viewer()->controller().pagePointToDocument(
            1, QPointF((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        return screen->viewer()->controller().documentToLocal(doc.value_or(QPointF())).toPoint();
    }

    // In Qt, button is the one that caused the event and buttons are those held after it. A press
    // is therefore Left/Left, a move NoButton/Left and a release Left/NoButton. sendEvent delivers
    // synchronously, so the handlers have run on return.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget *target = screen->viewer()->viewport();
        QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
};

SelectionMenuBench &selectionMenuBench()
{
    static SelectionMenuBench *instance = new SelectionMenuBench;
    return *instance;
}

void BM_ReleaseToSelectionMenu(benchmark::State &state)
{
    SelectionMenuBench &b = selectionMenuBench();
    if (!b.ready) {
        state.SkipWithError("the page has no text");
        return;
    }
    PdfSelectionCoordinator *coordinator = b.screen->selectionCoordinator();
    for (auto _ : state) {
        state.PauseTiming();
        b.mouse(QEvent::MouseButtonPress, b.from, Qt::LeftButton, Qt::LeftButton);
        waitForState([] { return false; }, 20);
        b.mouse(QEvent::MouseMove, b.from + QPoint(12, 0), Qt::NoButton, Qt::LeftButton);
        b.mouse(QEvent::MouseMove, b.to, Qt::NoButton, Qt::LeftButton);
        // Waits until the drag's selection is published and no step is running, so that leftover
        // drag work is not counted in the release.
        waitForState([&] { return coordinator->snapshot().has_value() && coordinator->runningSteps() == 0; },
                              10000);
        state.ResumeTiming();
        b.mouse(QEvent::MouseButtonRelease, b.to, Qt::LeftButton, Qt::NoButton);
        const bool shown = waitForState(
            [&] { return b.screen->selectionMenu() && b.screen->selectionMenu()->isVisible(); }, 10000);
        if (!shown) {
            state.SkipWithError("the menu was not shown");
            return;
        }
        // Renders the menu inside the timed span, so its painting counts as well as its
        // appearance.
        b.screen->selectionMenu()->grab();
        state.PauseTiming();
        QCoro::waitFor(coordinator->clearSelection());
        // Past the double-click time, so the next press starts afresh.
        waitForState([] { return false; }, 450);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_ReleaseToSelectionMenu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace
