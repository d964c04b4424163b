// The in-book search panel's result list as a long search fills it: the
// results handed over after every page (as the PDF reader does, 40 more
// each time) until there are `range(0)` of them, the panel shown; the list
// left alone, or followed to its end after each hand-over as a reader
// scrolling the results does (every row is then made). Counters: the rows
// made (the list makes rows only as it scrolls) and the slowest single
// hand-over, which is what the reader waits for between frames.
#include "features/reader_chrome/reader_search_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

QList<SearchResult> resultsUpTo(int count)
{
    QList<SearchResult> results;
    results.reserve(count);
    for (int i = 0; i < count; ++i) {
        SearchResult result;
        result.nodeId = QStringLiteral("page_%1").arg(i / 40 + 1);
        result.id = result.nodeId + QLatin1Char('#') + QString::number(i);
        result.paragraphIndex = i;
        result.offset = i;
        result.excerpt = QStringLiteral("said Mrs. Bennet to her husband, and Elizabeth walked on %1 with the "
                                        "others, who were talking of the ball")
                             .arg(i);
        result.chapterTitle = QStringLiteral("p. %1").arg(i / 40 + 1);
        results << result;
    }
    return results;
}

void fillingList(benchmark::State &state, bool followList)
{
    const int total = int(state.range(0));
    const QList<SearchResult> all = resultsUpTo(total);
    const QString query = QStringLiteral("Elizabeth");
    double slowestMs = 0;
    qsizetype rows = 0;
    for (auto _ : state) {
        QWidget host;
        host.resize(1000, 900);
        auto *panel = new ReaderSearchPanel(ReaderSearchPanel::Callbacks{}, &host);
        panel->setAnchor(20, 84);
        host.show();
        panel->field()->setText(query);
        for (int found = 40; found <= total; found += 40) {
            QElapsedTimer step;
            step.start();
            panel->setState(query, all.mid(0, found), found < total);
            QApplication::processEvents();
            if (followList) {
                if (auto *list = panel->findChild<QScrollArea *>(QStringLiteral("searchResultList"))) {
                    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
                    QApplication::processEvents();
                }
            }
            slowestMs = std::max(slowestMs, double(step.nsecsElapsed()) / 1e6);
        }
        rows = panel->resultRows().size();
    }
    state.counters["rowsMade"] = double(rows);
    state.counters["slowestHandOverMs"] = slowestMs;
}

BENCHMARK_CAPTURE(fillingList, listLeftAlone, false)
    ->Arg(640)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fillingList, listFollowed, true)->Arg(640)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
