// One cloud sync run over a large library: pushing 5,000 dirty highlights
// and 1,000 dirty books, and pulling as many back, against the local fake
// back end. Reports the process's peak resident memory as a counter.
#include "core/database/app_database.h"
#include "core/network/network_http_client.h"
#include "core/network/signed_in_account.h"
#include "features/sync/local_sync_service.h"
#include "core/utils/clock.h"
#include "core/utils/timer_source.h"
#include "support/fake_http_server.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

namespace {

// The seeding, the scripted answers, the final check and the item count all use these two numbers,
// so they change together; the benchmark's name spells them out too.
constexpr int kHighlights = 5000;
constexpr int kBooks = 1000;
// The account, the seeded rows and the dirty marks must carry the same user id.
const QString kUser = QStringLiteral("bench-user");

// An account that is signed in from the start. Its token coroutine finishes without awaiting
// anything, so signing in adds no waiting to the timed run.
class BenchAccount final : public SignedInAccount
{
public:
    bool isSignedIn() const override { return true; }
    std::optional<QString> userId() const override { return kUser; }
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        const std::optional<QString> token = QStringLiteral("token");
        co_return token;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

// Seeding, marking and the server's answers all build their ids here, so a pulled record names a
// row that already exists locally.
QString highlightUuid(int i) { return QStringLiteral("h-%1").arg(i); }
QString bookUuid(int i) { return QStringLiteral("b-%1").arg(i); }

void seed(AppDatabase &db)
{
    const QDateTime now = QDateTime::currentDateTime();
    // One transaction covers all 6,000 rows instead of one for each row.
    db.transaction([&] {
        for (int i = 0; i < kBooks; ++i) {
            BookSyncRecord book;
            book.uuid = bookUuid(i);
            book.userId = kUser;
            book.title = QStringLiteral("Book %1").arg(i);
            book.author = QStringLiteral("Author %1").arg(i % 50);
            book.format = QStringLiteral("epub");
            book.createdAt = now;
            book.updateTime = now;
            db.upsertBookSyncRecord(book, true);
        }
        for (int i = 0; i < kHighlights; ++i) {
            HighlightSyncRecord h;
            h.uuid = highlightUuid(i);
            h.userId = kUser;
            // Each book gets five highlights: book 7 has numbers 7, 1007, 2007, 3007 and 4007. As
            // 1,000 is a multiple of 20, those five also share a chapter, chapter_7.
            h.bookUuid = bookUuid(i % kBooks);
            h.contentId = QStringLiteral("OEBPS/chapter_%1.xhtml").arg(i % 20);
            h.type = QStringLiteral("highlight");
            h.color = QStringLiteral("4294961979");
            h.highlightedText = QStringLiteral("a highlighted sentence of moderate length, number %1").arg(i);
            // Reads `contentId` through `*`, so that field must be set first. Highlight 7 gets
            // "OEBPS/chapter_7.xhtml_7".
            h.startNodeId = *h.contentId + QStringLiteral("_%1").arg(i);
            h.startOffset = 0;
            h.endNodeId = h.startNodeId;
            h.endOffset = 20;
            h.createdAt = now;
            h.updateTime = now;
            db.upsertHighlightSyncRecord(h, true);
        }
    });
}

// Called before each timed run, so that every iteration starts with the full set of books and
// highlights marked, whatever the run before did to the marks.
void markAllDirty(AppDatabase &db)
{
    db.transaction([&] {
        for (int i = 0; i < kBooks; ++i)
            db.markDirtySyncUuid(QStringLiteral("book_sync"), bookUuid(i), kUser);
        for (int i = 0; i < kHighlights; ++i)
            db.markDirtySyncUuid(QStringLiteral("highlight_sync"), highlightUuid(i), kUser);
    });
}

QByteArray pullAnswer(const char *key, const nlohmann::ordered_json &records)
{
    // nlohmann::json turns a braced list of pairs into an object when each pair starts with a
    // string, so `key` becomes the member name that differs between the endpoints.
    nlohmann::ordered_json answer = {{key, records}, {"serverSyncTime", "2030-01-01T00:00:00.000Z"}};
    return QByteArray::fromStdString(answer.dump());
}

// Builds the answers once, before the timed loop. The push answers accept every id that `seed`
// wrote, and the pull answers return a changed copy of every record.
void script(FakeHttpServer &server)
{
    nlohmann::ordered_json bookIds = nlohmann::ordered_json::array();
    nlohmann::ordered_json books = nlohmann::ordered_json::array();
    for (int i = 0; i < kBooks; ++i) {
        bookIds.push_back(bookUuid(i).toStdString());
        // The 2030 `updateTime` is later than the `now` written by `seed` while the machine's
        // clock is before 2030, which makes the server's copy the newer one.
        books.push_back({{"uuid", bookUuid(i).toStdString()},
                         {"title", QStringLiteral("Book %1 (server)").arg(i).toStdString()},
                         {"format", "epub"},
                         {"createdAt", "2024-01-01T00:00:00.000Z"},
                         {"updateTime", "2030-01-01T00:00:00.000Z"},
                         {"isDeleted", false}});
    }
    nlohmann::ordered_json highlightIds = nlohmann::ordered_json::array();
    nlohmann::ordered_json highlights = nlohmann::ordered_json::array();
    for (int i = 0; i < kHighlights; ++i) {
        highlightIds.push_back(highlightUuid(i).toStdString());
        highlights.push_back({{"uuid", highlightUuid(i).toStdString()},
                              {"bookUuid", bookUuid(i % kBooks).toStdString()},
                              {"contentId", "OEBPS/chapter_1.xhtml"},
                              {"type", "highlight"},
                              {"highlightedText", "from the server"},
                              {"startNodeId", "OEBPS/chapter_1.xhtml_1"},
                              {"startOffset", 0},
                              {"endNodeId", "OEBPS/chapter_1.xhtml_1"},
                              {"endOffset", 4},
                              {"createdAt", "2024-01-01T00:00:00.000Z"},
                              {"updateTime", "2030-01-01T00:00:00.000Z"},
                              {"isDeleted", false}});
    }
    server.on("POST", "/v1/sync/books/push",
              FakeResponse::json(200, QByteArray::fromStdString(
                                          nlohmann::ordered_json{{"acceptedBookUuids", bookIds},
                                                                 {"acceptedBookOpIds", nlohmann::ordered_json::array()}}
                                              .dump())));
    server.on("POST", "/v1/sync/highlights/push",
              FakeResponse::json(200, QByteArray::fromStdString(
                                          nlohmann::ordered_json{{"acceptedHighlightUuids", highlightIds}}.dump())));
    server.on("POST", "/v1/sync/books/pull", FakeResponse::json(200, pullAnswer("bookSyncRecords", books)));
    server.on("POST", "/v1/sync/highlights/pull",
              FakeResponse::json(200, pullAnswer("highlightSyncRecords", highlights)));
    // Nothing here seeds dictionary lookups, so this pull answers with an empty list and no push
    // route is set for them.
    server.on("POST", "/v1/sync/dictionary-lookups/pull",
              FakeResponse::json(200, pullAnswer("dictionaryLookupSyncRecords", nlohmann::ordered_json::array())));
}

void BM_SyncRunFiveThousandHighlightsThousandBooks(benchmark::State &state)
{
    // Declared before the database, so it is destroyed after it: the folder goes only once `db` is
    // gone.
    QTemporaryDir dir;
    AppDatabase db(QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite"))));
    seed(db);
    FakeHttpServer server;
    script(server);
    NetworkHttpClient http;
    BenchAccount account;
    SystemClock clock;
    SystemTimerSource timers;
    // Takes the addresses of the objects above, so it is declared last and destroyed first.
    LocalSyncService service(&account, &http, &db, server.baseUrl().toString(), clock, timers);
    for (auto _ : state) {
        // Marking 6,000 rows is preparation and is kept out of the measured time.
        state.PauseTiming();
        markAllDirty(db);
        state.ResumeTiming();
        QCoro::waitFor(service.syncNow());
        if (service.lastError()) {
            // SkipWithError only records the failure and does not leave the function, hence the
            // break; the code after the loop still runs.
            state.SkipWithError(service.lastError()->toStdString().c_str());
            break;
        }
    }
    const LocalSyncService::PullCounts pulled = service.lastPullCounts();
    // A run that reports no error but pulls too little would look fast, so short counts fail the
    // benchmark. This is looked at once, after the loop.
    if (pulled.highlights != kHighlights || pulled.books != kBooks)
        state.SkipWithError("the pulls did not bring every record");
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives `ru_maxrss` in kilobytes, so 204,800 becomes 200. It is the peak since the
    // process started, so it also covers seeding, building the answers and whatever ran earlier in
    // the process.
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
    // Each record counts twice, once pushed and once pulled: 12,000 items per iteration.
    state.SetItemsProcessed(state.iterations() * 2 * (kHighlights + kBooks));
}
// The fixed count keeps the library from choosing its own number of these long iterations.
BENCHMARK(BM_SyncRunFiveThousandHighlightsThousandBooks)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
