// A mouse drag across 50 paragraphs of the largest fixture book (Moby-Dick,
// the first chapter with 50 paragraphs or more), as the selection controller
// sees it: the press anchors in the chapter's first paragraph, then the
// pointer moves through the next 50 paragraphs, three positions each, and
// every move extends the selection (updateSelectionDrag) and asks for the
// selected text, as the menu does once the drag ends. With smart selection
// the first touch of each paragraph prepares its tokens (rule-based
// analyser); without it the drag goes by characters.
// Counters: updates, median_us, p99_us (per update).
#include "language/local_text_analyser_impl.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"

#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

EpubV2Resolver &book()
{
    static EpubV2Resolver resolver;
    static bool loaded = [] {
        QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/epub/idpf-moby-dick.epub"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("fixture book missing");
        resolver._applyLoadResult(EpubV2Resolver::_runLoadWorker(file.readAll()));
        return true;
    }();
    (void)loaded;
    return resolver;
}

QCoro::Task<QList<SegmentAnalysisResult>> analyseByRules(QList<LanguageSegment> segments)
{
    QList<SegmentAnalysisResult> out;
    for (const LanguageSegment &segment : segments)
        out.append(LocalTextAnalyserImpl::analyzeSegmentByRules(segment));
    co_return out;
}

QCoro::Task<bool> installed()
{
    co_return true;
}

void BM_DragAcross50Paragraphs(benchmark::State &state)
{
    const bool smart = state.range(0) != 0;
    EpubV2Resolver &resolver = book();
    TextAnalysisHooks hooks;
    hooks.isJapaneseTokenizerInstalled = [] { return installed(); };
    hooks.analyzeSegments = [](QList<LanguageSegment> segments) { return analyseByRules(segments); };
    EpubSelectionController::Host host;
    host.resolver = [&resolver] { return &resolver; };
    host.isSmartSelectionAllowed = [smart] { return smart; };

    // The first chapter with 51 inline paragraphs of text.
    QString chapter;
    QStringList nodes;
    {
        SelectionNotifier selection;
        EpubSelectionController probe(selection, hooks, host);
        for (const QString &path : resolver.spine()) {
            nodes.clear();
            for (int i = 0; i < 400 && nodes.size() < 51; ++i) {
                const QString node = path + QLatin1Char('_') + QString::number(i);
                if (probe.getParagraphText(node).size() > 20)
                    nodes << node;
            }
            if (nodes.size() == 51) {
                chapter = path;
                break;
            }
        }
    }
    if (chapter.isEmpty()) {
        state.SkipWithError("no chapter with 51 paragraphs");
        return;
    }

    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        SelectionNotifier selection;
        EpubSelectionController controller(selection, hooks, host); // fresh caches
        const SelectionPosition anchor{nodes.first(), 3, std::nullopt, std::nullopt};
        selection.setAnchors(anchor, anchor);
        selection.updateSelection(anchor, anchor);
        controller.desktopSmartSelectionActive = smart;
        state.ResumeTiming();
        for (int i = 1; i < nodes.size(); ++i) {
            const int length = int(controller.getParagraphText(nodes[i]).size());
            for (const int offset : {1, length / 2, length - 2}) {
                QElapsedTimer timer;
                timer.start();
                controller.updateSelectionDrag(SelectionPosition{nodes[i], offset, std::nullopt, std::nullopt});
                benchmark::DoNotOptimize(controller.getSelectedText());
                micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
            }
        }
    }
    std::sort(micros.begin(), micros.end());
    state.counters["updates"] = double(micros.size());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, size_t(double(micros.size()) * 0.99))];
    }
}

} // namespace

BENCHMARK(BM_DragAcross50Paragraphs)->Arg(0)->Arg(1)->ArgName("smart")->Unit(benchmark::kMillisecond);
