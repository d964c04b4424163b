// The highlights panel's search on the largest fixture book (Moby-Dick) with
// 2,000 highlights spread evenly through its chapters; each highlights the
// first words of a paragraph, one in ten has a note. The query "whale"
// matches about 30 highlights by their text or note and many more only by
// their paragraph, which is fetched from the engine's chapter cache (30
// parsed chapters, fewer than the book has, so a search parses chapters
// again).
// - BM_ContextSearch: ReaderHighlightsPanel::search alone.
// - BM_SearchAndShow: typing the query: the search plus building and laying
//   out the hit lines.
// - BM_Listing: clearing the query: the listing of all 2,000 cards.
// Counters: hits (and their context share).
#include "core/database/app_database.h"
#include "epub/book_search_service.h"
#include "reader_stores/highlight_manager.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/reader_highlights_panel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int kHighlights = 2000;
const QString kBook = QStringLiteral("bench-book");
const QString kQuery = QStringLiteral("whale");

struct Setup
{
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    HighlightManager store;
    EpubV2Resolver resolver;
    std::unique_ptr<ReaderHighlightsPanel> panel;

    Setup()
    {
        QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/epub/idpf-moby-dick.epub"));
        file.open(QIODevice::ReadOnly);
        QCoro::waitFor(resolver.load(file.readAll()));
        db = std::make_unique<AppDatabase>(QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite"))));
        // Every paragraph of the book, then 2,000 of them at even steps.
        QList<std::pair<QString, QPair<int, QString>>> paragraphs;
        for (const QString &chapter : resolver.spine())
            for (const auto &p : BookSearchService::collectParagraphs(chapter, resolver))
                paragraphs.append({chapter, p});
        db->transaction([&] {
            for (int i = 0; i < kHighlights && !paragraphs.isEmpty(); ++i) {
                const auto &[chapter, p] = paragraphs.at(qsizetype(i) * paragraphs.size() / kHighlights);
                HighlightSyncRecordsCompanion r;
                r.uuid = QStringLiteral("h-%1").arg(i);
                r.userId = QStringLiteral("guest");
                r.bookUuid = std::optional<QString>(kBook);
                r.contentId = std::optional<QString>(chapter);
                r.type = QStringLiteral("highlight");
                r.color = std::optional<QString>(QStringLiteral("4294961979"));
                r.highlightedText = std::optional<QString>(p.second.left(24));
                if (i % 10 == 0)
                    r.noteContent = std::optional<QString>(QStringLiteral("note %1 on this passage").arg(i));
                r.startNodeId = std::optional<QString>(chapter + QStringLiteral("_%1").arg(p.first));
                r.startOffset = std::optional<qint64>(0);
                r.endNodeId = r.startNodeId;
                r.endOffset = std::optional<qint64>(std::min<qsizetype>(24, p.second.size()));
                db->insert(db->highlightSyncRecords(), r);
            }
        });
        QCoro::waitFor(store.init(db.get(), QStringLiteral("guest")));
        panel = std::make_unique<ReaderHighlightsPanel>(&resolver, kBook, resolver.toc(),
                                                        [](const QString &, int) {}, store);
        panel->resize(300, 800);
        panel->show();
    }
};

Setup &setup()
{
    static Setup *s = new Setup;
    return *s;
}

void countHits(benchmark::State &state, const QList<HighlightSearchResult> &hits)
{
    int context = 0;
    for (const HighlightSearchResult &hit : hits)
        context += hit.matchType == QLatin1String("context");
    state.counters["hits"] = double(hits.size());
    state.counters["context_hits"] = double(context);
}

void BM_ContextSearch(benchmark::State &state)
{
    Setup &s = setup();
    if (s.panel->listing().size() != kHighlights)
        state.SkipWithError("highlights missing");
    QList<HighlightSearchResult> hits;
    for (auto _ : state)
        hits = s.panel->search(kQuery);
    countHits(state, hits);
}
BENCHMARK(BM_ContextSearch)->Unit(benchmark::kMillisecond);

void BM_SearchAndShow(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        s.panel->searchField()->setText(kQuery);
        state.PauseTiming();
        s.panel->searchField()->clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    countHits(state, s.panel->search(kQuery));
}
BENCHMARK(BM_SearchAndShow)->Unit(benchmark::kMillisecond);

void BM_Listing(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        s.panel->searchField()->setText(QStringLiteral("zzzz-no-hit"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
        s.panel->searchField()->clear();
    }
    state.counters["cards"] = double(s.panel->items().size());
}
BENCHMARK(BM_Listing)->Unit(benchmark::kMillisecond);

} // namespace
