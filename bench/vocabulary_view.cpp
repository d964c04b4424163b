// The Corpus tab over 10,000 saved look-ups: loading a page (the count,
// the page query, the headwords behind the banner's unique-word count and
// the 20 cards built) and that unique-word count alone.
#include "core/database/app_database.h"
#include "features/book_library/presentation/widgets/book_corpus_collection_view.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kLookups = 10000;

void fill(AppDatabase &db)
{
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    db.transaction([&] {
        for (int i = 0; i < kLookups; ++i) {
            DictionaryLookupSyncRecord r;
            r.uuid = QStringLiteral("lookup-%1").arg(i);
            r.userId = QStringLiteral("guest");
            // 2,500 distinct words, each saved four times in varying case.
            const QString word = QStringLiteral("word%1").arg(i % 2500);
            r.term = i % 2 ? word.toUpper() : word;
            r.baseForm = r.term;
            r.reading = QStringLiteral("reading");
            r.sourceLanguage = i % 10 == 9 ? QStringLiteral("english") : QStringLiteral("japanese");
            r.definitionJson = QStringLiteral(
                R"({"dictionaryName":"JMdict","definitions":[{"kanji":"%1","reading":"reading","gloss":"a gloss )"
                R"(of moderate length; another sense","pos":"noun"}]})")
                                   .arg(word);
            r.contextJson = QStringLiteral(R"({"sentence":"A sentence holding %1 in its middle.","bookUuid":"book-%2",)"
                                           R"("startOffset":19,"endOffset":%3})")
                                .arg(word)
                                .arg(i % 50)
                                .arg(19 + word.size());
            r.createdAt = start.addSecs(i);
            r.updateTime = r.createdAt;
            r.source = QStringLiteral("JMdict");
            db.upsertDictionaryLookupSyncRecord(r);
        }
    });
}

struct Bench
{
    QTemporaryDir dir;
    AppDatabase db{QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite")))};
    std::unique_ptr<BookCorpusCollectionView> view;

    Bench()
    {
        fill(db);
        BookCorpusCollectionView::Dependencies deps;
        deps.database = &db;
        deps.currentUserId = [] { return QStringLiteral("guest"); };
        view = std::make_unique<BookCorpusCollectionView>(deps, 0);
        view->resize(1000, 800);
    }
};

void BM_LoadPageOfTenThousandLookups(benchmark::State &state)
{
    Bench bench;
    int page = 0;
    for (auto _ : state) {
        // Pages in the middle: the offset query walks past earlier rows.
        bench.view->setPage(200 + page++ % 100);
        // The replaced bodies go as they would in the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (bench.view->total() != kLookups * 9 / 10 || bench.view->pageRecords().size() != 20)
        state.SkipWithError("wrong page");
}
BENCHMARK(BM_LoadPageOfTenThousandLookups)->Unit(benchmark::kMillisecond);

// The two queries of a page alone, without building the cards.
void BM_PageQueriesOfTenThousandLookups(benchmark::State &state)
{
    Bench bench;
    const std::optional<QString> japanese = QStringLiteral("japanese");
    int page = 0;
    for (auto _ : state) {
        const qint64 total = bench.db.getDictionaryLookupSyncRecordsCount(QStringLiteral("guest"), japanese);
        const auto rows = bench.db.getDictionaryLookupSyncRecordsPage(QStringLiteral("guest"),
                                                                      (200 + page++ % 100) * 20, japanese);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(BM_PageQueriesOfTenThousandLookups)->Unit(benchmark::kMillisecond);

void BM_UniqueWordsOfTenThousandLookups(benchmark::State &state)
{
    Bench bench;
    // The Japanese rows, as the view counts them (the page query's filter):
    // their headwords read, then counted.
    const std::optional<QString> japanese = QStringLiteral("japanese");
    int unique = 0;
    for (auto _ : state) {
        unique = BookCorpusCollectionView::uniqueWordCount(
            bench.db.getDictionaryLookupHeadwords(QStringLiteral("guest"), japanese));
        benchmark::DoNotOptimize(unique);
    }
    // Words whose four look-ups all fall on English ones (i % 10 == 9) do not count.
    if (unique != 2250)
        state.SkipWithError("wrong count");
    state.SetItemsProcessed(state.iterations() * kLookups * 9 / 10);
}
BENCHMARK(BM_UniqueWordsOfTenThousandLookups)->Unit(benchmark::kMillisecond);

} // namespace
