// The library's connection graph at 2,000 books: one layout step with 2,000
// nodes and 4,000 edges (the frame budget is 16 ms), a load of 2,000 books
// with 20 mention resources each, and a paint of 2,000 nodes at 1600 x 1000.
#include "features/book_mentions/book_connection_graph.h"
#include "features/book_mentions/book_connection_graph_model.h"
#include "reader_stores/book_mention_record.h"
#include "core/utils/clock.h"
#include "core/utils/timer_source.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kGraphBooks = 2000;

// Books whose chapters mention other library books: `perBook` resources of
// one record each, pointing at the next books in the list.
BookConnectionGraphModel::Rows graphBenchRows(int perBook)
{
    BookConnectionGraphModel::Rows rows;
    const QDateTime day0(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    rows.now = day0.addDays(400);
    for (int i = 0; i < kGraphBooks; ++i) {
        Book book;
        book.uuid = QStringLiteral("book-%1").arg(i);
        book.title = QStringLiteral("Library title %1").arg(i);
        book.createdAt = day0.addSecs(i * 3600);
        rows.books.push_back(book);
    }
    for (int i = 0; i < kGraphBooks; ++i) {
        for (int k = 1; k <= perBook; ++k) {
            BookMentionRecord record;
            record.paragraphNodeId = QStringLiteral("c_%1").arg(k);
            record.start = k;
            record.end = k + 5;
            record.title = QStringLiteral("《Library title %1》").arg((i + k) % kGraphBooks);
            record.detectedAt = day0.addSecs(i * 3600 + k);
            ChapterResource resource;
            resource.bookUuid = rows.books[size_t(i)].uuid;
            resource.chapterPath = QStringLiteral("c%1.xhtml").arg(k);
            resource.resourceValue = BookMentionRecord::listToJsonText({record});
            resource.updatedAt = record.detectedAt;
            rows.resources.push_back(resource);
        }
    }
    return rows;
}

void BM_GraphStepTwoThousandNodes(benchmark::State &state)
{
    BookConnectionGraphModel model;
    model.load(graphBenchRows(2), false);
    if (model.nodes().size() != size_t(kGraphBooks) || model.edges().size() != 4000u)
        state.SkipWithError("unexpected graph size");
    for (auto _ : state)
        model.step(1.0);
    state.counters["nodes"] = double(model.nodes().size());
    state.counters["edges"] = double(model.edges().size());
}
BENCHMARK(BM_GraphStepTwoThousandNodes)->Unit(benchmark::kMillisecond);

void BM_GraphLoadTwoThousandBooks(benchmark::State &state)
{
    const BookConnectionGraphModel::Rows rows = graphBenchRows(20);
    for (auto _ : state) {
        BookConnectionGraphModel model;
        model.load(rows, false);
        benchmark::DoNotOptimize(model.edges().size());
    }
}
BENCHMARK(BM_GraphLoadTwoThousandBooks)->Unit(benchmark::kMillisecond);

// A frame as the layout moves or the pointer hovers: the node labels were
// drawn into their cache by an earlier frame.
void BM_GraphPaintTwoThousandNodes(benchmark::State &state)
{
    SystemClock clock;
    SystemTimerSource timers;
    BookConnectionGraph graph(nullptr, nullptr, timers, clock);
    graph.model().load(graphBenchRows(2), false);
    graph.resize(1600, 1000);
    graph.setFitIn(true);
    QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        graph.render(&painter);
    }
    for (auto _ : state) {
        QPainter painter(&image);
        graph.render(&painter);
    }
}
BENCHMARK(BM_GraphPaintTwoThousandNodes)->Unit(benchmark::kMillisecond);

// The first frame after a load, which draws every node's label once.
void BM_GraphFirstPaintTwoThousandNodes(benchmark::State &state)
{
    SystemClock clock;
    SystemTimerSource timers;
    QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        auto graph = std::make_unique<BookConnectionGraph>(nullptr, nullptr, timers, clock);
        graph->model().load(graphBenchRows(2), false);
        graph->resize(1600, 1000);
        graph->setFitIn(true);
        state.ResumeTiming();
        QPainter painter(&image);
        graph->render(&painter);
        painter.end();
        state.PauseTiming();
        graph.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GraphFirstPaintTwoThousandNodes)->Unit(benchmark::kMillisecond);

} // namespace
