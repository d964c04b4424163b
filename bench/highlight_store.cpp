// The highlight store: loading 20,000 highlights of 200 books (a window's
// start-up and every account switch), and adding a highlight to a chapter
// that already holds 500 (the merge scans the chapter's list).
#include "core/database/app_database.h"
#include "reader_stores/highlight_manager.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Fills a temporary database with generated highlights and times HighlightManager on them: its
// init() in one benchmark, addHighlight() in the other. row() builds the records for both, and the
// rows are written in one transaction before the timing starts. Each record belongs to the user
// "guest", the id later passed to init(). After its loop each benchmark compares the number of
// highlights in a chapter with the expected one, so a wrong load or an unwanted merge is reported
// as an error.
constexpr int kBooks = 200;
constexpr int kPerBook = 100; // 20,000 in all
constexpr int kChapterHighlights = 500;

HighlightSyncRecordsCompanion row(const QString &uuid, const QString &book, const QString &chapter, int paragraph)
{
    HighlightSyncRecordsCompanion r;
    r.uuid = uuid;
    r.userId = QStringLiteral("guest");
    r.bookUuid = std::optional<QString>(book);
    r.contentId = std::optional<QString>(chapter);
    r.type = QStringLiteral("highlight");
    r.color = std::optional<QString>(QStringLiteral("4294961979"));
    r.highlightedText = std::optional<QString>(QStringLiteral("some highlighted words"));
    // Node ids are the chapter path, an underscore and the paragraph: paragraph 3 of
    // chapter_1.xhtml ends in "chapter_1.xhtml_3".
    r.startNodeId = std::optional<QString>(chapter + QStringLiteral("_%1").arg(paragraph));
    r.startOffset = std::optional<qint64>(0);
    // The highlight starts and ends in the same node and covers offsets 0 to 10.
    r.endNodeId = r.startNodeId;
    r.endOffset = std::optional<qint64>(10);
    return r;
}

void BM_InitTwentyThousandHighlights(benchmark::State &state)
{
    QTemporaryDir dir;
    AppDatabase db(QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite"))));
    db.transaction([&] {
        for (int b = 0; b < kBooks; ++b) {
            const QString book = QStringLiteral("book-%1").arg(b);
            for (int i = 0; i < kPerBook; ++i) {
                // Spreads the 100 highlights of a book over ten chapters: chapter_3 gets i = 3, 13
                // and so on up to 93.
                const QString chapter = QStringLiteral("OEBPS/chapter_%1.xhtml").arg(i % 10);
                db.insert(db.highlightSyncRecords(), row(QStringLiteral("%1-%2").arg(book).arg(i), book, chapter, i));
            }
        }
    });
    HighlightManager store;
    // The same store is initialized again on each pass, so a load must replace the earlier
    // highlights, not add to them. The check below would notice a growing list.
    for (auto _ : state)
        QCoro::waitFor(store.init(&db, QStringLiteral("guest")));
    if (store.getHighlights(QStringLiteral("OEBPS/chapter_0.xhtml"), QStringLiteral("book-0")).size() != kPerBook / 10)
        state.SkipWithError("wrong highlight count");
    state.SetItemsProcessed(state.iterations() * kBooks * kPerBook);
}
BENCHMARK(BM_InitTwentyThousandHighlights)->Unit(benchmark::kMillisecond);

// Each iteration adds one highlight next to the 500 (no merge) and removes
// it again outside the timing, so the chapter keeps 500.
void BM_AddHighlightToAChapterOfFiveHundred(benchmark::State &state)
{
    QTemporaryDir dir;
    AppDatabase db(QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite"))));
    const QString book = QStringLiteral("book");
    const QString chapter = QStringLiteral("OEBPS/chapter_1.xhtml");
    db.transaction([&] {
        for (int i = 0; i < kChapterHighlights; ++i)
            db.insert(db.highlightSyncRecords(), row(QStringLiteral("h-%1").arg(i), book, chapter, i));
    });
    HighlightManager store;
    QCoro::waitFor(store.init(&db, QStringLiteral("guest")));
    // The stored highlights use paragraphs 0 to 499, so paragraph 501 shares no node with them and
    // is not even next to the last one.
    const QString node = chapter + QStringLiteral("_%1").arg(kChapterHighlights + 1);
    for (auto _ : state) {
        const auto id = store.addHighlight(chapter, node, 0, node, 5, HighlightManager::kDefaultColor, book,
                                           QStringLiteral("text"));
        state.PauseTiming();
        // Needs the id that addHighlight returned. Without the removal the list would grow with
        // each iteration and later additions would scan more.
        store.removeHighlight(*id, chapter);
        state.ResumeTiming();
    }
    // Still 500 only if each added highlight stayed separate and was removed again.
    if (store.getHighlights(chapter, book).size() != kChapterHighlights)
        state.SkipWithError("wrong highlight count");
}
BENCHMARK(BM_AddHighlightToAChapterOfFiveHundred)->Unit(benchmark::kMicrosecond);

} // namespace
