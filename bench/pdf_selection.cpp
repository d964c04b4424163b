// A mouse drag across the densest page of the two-column fixture, one
// update per character, as the PDF screen drives the selection coordinator:
// hit test at the character's centre, snapping of the anchor and the hit to
// token edges, the viewer's selection set from the two points and the page
// range published at once, then the viewer's announcement and the
// coordinator's follow-up until both are settled. Smart selection on (the
// rule-based token bounds of the text cache, computed once per page before
// timing) and off; with the viewer's repaint of each update (offscreen,
// 900 x 1000) and without it (updates disabled).
// Counters: updates, median_us, p99_us (per update).
#include "core/utils/timer_source.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

template <typename T>
QCoro::Task<T> awaited(QFuture<T> future)
{
    co_return co_await future;
}

struct Setup
{
    std::unique_ptr<PdfDocumentRef> ref;
    SystemTimerSource timers;
    std::unique_ptr<PdfDocumentPageSource> source;
    std::unique_ptr<PdfTextCache> cache;
    std::unique_ptr<PdfViewer> viewer;
    ReaderSettingsManager settings;
    SelectionNotifier notifier;
    std::unique_ptr<PdfSelectionCoordinator> coordinator;
    PdfPageText text;
};

// Kept for the program's life and never destroyed: its widgets may not
// outlive the application object, which goes before static objects.
Setup *setup()
{
    static Setup &s = *new Setup;
    static bool ready = [] {
        s.ref = std::make_unique<PdfDocumentRef>(
            QStringLiteral(QUORVEL_FIXTURES_DIR "/books/pdf/pypdf-sample-026-multicolumn.pdf"),
            PdfDocumentRef::PasswordProvider());
        QEventLoop loop;
        QObject::connect(s.ref.get(), &PdfDocumentRef::documentChanged, &loop, &QEventLoop::quit);
        s.ref->open();
        if (!s.ref->document() && !s.ref->hasFailed())
            loop.exec();
        if (!s.ref->document())
            return false;
        PdfDocument &document = *s.ref->document();
        s.source = std::make_unique<PdfDocumentPageSource>(document);
        s.cache = std::make_unique<PdfTextCache>(*s.source, PdfTextCache::OcrPageText{}, TextAnalysisHooks{}, s.timers);
        s.viewer = std::make_unique<PdfViewer>(s.timers);
        s.viewer->resize(900, 1000);
        s.viewer->show();
        s.viewer->setDocument(&document);
        s.coordinator = std::make_unique<PdfSelectionCoordinator>(s.viewer->controller(), *s.cache, s.settings,
                                                                  s.notifier);
        // Still dragging: the screen's answer while the button is down.
        s.coordinator->isDragging = [] { return true; };
        for (int page = 1; page <= document.pageCount(); ++page) {
            const std::optional<PdfPageText> text = QCoro::waitFor(awaited(s.cache->pageText(page)));
            if (text && text->text.size() > s.text.text.size())
                s.text = *text;
        }
        QCoro::waitFor(awaited(s.cache->tokenBoundsForText(s.text.pageNumber, s.text.text)));
        return true;
    }();
    return ready ? &s : nullptr;
}

void settle(Setup &s)
{
    do {
        QCoreApplication::processEvents();
    } while (s.viewer->controller().hasPendingTextSelectionChange() || s.coordinator->runningSteps() > 0);
}

// One drag update: what the screen does for a pointer move.
QCoro::Task<> dragTo(Setup *s, PdfCharHit anchor, QPointF position)
{
    PdfSelectionCoordinator &coordinator = *s->coordinator;
    const std::optional<PdfCharHit> hit = co_await coordinator.hitTestCharacter(position);
    if (!hit)
        co_return;
    const bool forward = anchor.charIndex <= hit->charIndex;
    const int from = co_await coordinator.snapOffsetToToken(anchor.pageText, anchor.page, anchor.charIndex, forward);
    const int to = co_await coordinator.snapOffsetToToken(hit->pageText, hit->page, hit->charIndex, !forward);
    const int last = std::max(int(hit->pageText.text.size()) - 1, 0);
    PdfViewerController &controller = s->viewer->controller();
    if (forward) {
        auto set = controller.setTextSelectionPointRange({anchor.pageText, from}, {hit->pageText, std::clamp(to - 1, 0, last)});
        coordinator.applySelectionNow({PdfPageTextRange{hit->pageText, from, to}});
    } else {
        auto set = controller.setTextSelectionPointRange({anchor.pageText, std::clamp(from - 1, 0, last)}, {hit->pageText, to});
        coordinator.applySelectionNow({PdfPageTextRange{hit->pageText, to, from}});
    }
}

void BM_PdfSelectionDrag(benchmark::State &state)
{
    Setup *setupPtr = setup();
    if (!setupPtr) {
        state.SkipWithError("the multicolumn fixture did not open");
        return;
    }
    Setup &s = *setupPtr;
    s.settings.setSmartSelection(state.range(0) != 0);
    s.viewer->setUpdatesEnabled(state.range(1) != 0);
    PdfViewerController &controller = s.viewer->controller();
    std::vector<int> characters;
    for (int i = 0; i < s.text.charRects.size(); ++i) {
        const PdfTextRect &box = s.text.charRects[i];
        if (box.left < box.right && box.top > box.bottom)
            characters.push_back(i);
    }
    const auto centre = [&](int i) {
        const PdfTextRect &box = s.text.charRects[i];
        return *controller.pagePointToDocument(s.text.pageNumber,
                                               QPointF((box.left + box.right) / 2, (box.top + box.bottom) / 2));
    };
    const PdfCharHit anchor{controller.pages()[s.text.pageNumber - 1], s.text, characters.front()};
    std::vector<double> micros;
    for (auto _ : state) {
        micros.clear();
        for (size_t k = 1; k < characters.size(); ++k) {
            QElapsedTimer timer;
            timer.start();
            QCoro::waitFor(dragTo(&s, anchor, centre(characters[k])));
            settle(s);
            micros.push_back(timer.nsecsElapsed() / 1000.0);
        }
        state.PauseTiming();
        QCoro::waitFor(s.coordinator->clearSelection());
        settle(s);
        state.ResumeTiming();
    }
    std::sort(micros.begin(), micros.end());
    state.counters["updates"] = double(micros.size());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, size_t(micros.size() * 0.99))];
}

BENCHMARK(BM_PdfSelectionDrag)
    ->ArgNames({"smart", "repaint"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
