// Aozora catalogue searches over a generated catalogue of 20,000 rows
// (about 18,200 works, one in ten with a second author; titles and names mix
// old and modern kanji forms): a title word, an author name, an old-form
// kanji (normalised on both sides), and an empty query with a length filter.
// Each search answers at most 400 works, grouped.
#include "core/database/sqlite_connection.h"
#include "core/network/backend_endpoints.h"
#include "services/asset_manager.h"
#include "core/utils/clock.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "platform/preferences_store.h"

#include <QDate>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

// Times AozoraDatabaseService::searchBooks over a SQLite file that is generated once. catalogue()
// creates the service first, because the service names the database path, then fills that file
// through a connection of its own, and only then initialises the service. runSearch fetches the
// shared catalogue before its loop, so the setup is not timed, and reports how many works the last
// search found.
constexpr int kRows = 20000;

const QStringList kTitleWords = {
    QStringLiteral("物語"), QStringLiteral("國"), QStringLiteral("春"), QStringLiteral("夜"), QStringLiteral("海"),
    QStringLiteral("龍"), QStringLiteral("旅"), QStringLiteral("花"), QStringLiteral("鐵道"), QStringLiteral("山"),
    QStringLiteral("風"), QStringLiteral("濱辺"), QStringLiteral("記"), QStringLiteral("雪"), QStringLiteral("月"),
    QStringLiteral("日記"), QStringLiteral("廣場"), QStringLiteral("夢"), QStringLiteral("鳥"), QStringLiteral("街")};
// 國 is both a title word and part of a family name here, so the old-form search can meet it in
// either column.
const QStringList kFamilyNames = {
    QStringLiteral("芥川"), QStringLiteral("夏目"), QStringLiteral("森"), QStringLiteral("澤田"),
    QStringLiteral("太宰"), QStringLiteral("宮沢"), QStringLiteral("國木田"), QStringLiteral("渡邊"),
    QStringLiteral("樋口"), QStringLiteral("中島"), QStringLiteral("岡本"), QStringLiteral("黑岩")};
const QStringList kGivenNames = {
    QStringLiteral("龍之介"), QStringLiteral("漱石"), QStringLiteral("鷗外"), QStringLiteral("治"),
    QStringLiteral("賢治"), QStringLiteral("独步"), QStringLiteral("一葉"), QStringLiteral("敦"),
    QStringLiteral("綺堂"), QStringLiteral("涙香"), QStringLiteral("眞一"), QStringLiteral("藏之助")};

struct Catalogue
{
    // The members stand in order of dependence: the service is built over the assets, and the
    // assets over the preferences and the clock. Keep that order, so that destruction would take
    // the users down before what they use.
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> preferences;
    SystemClock clock;
    std::unique_ptr<AssetManager> assets;
    std::unique_ptr<AozoraDatabaseService> service;
};

Catalogue &catalogue()
{
    // Held by a pointer that is not deleted, so no member is torn down during static destruction
    // at exit.
    static Catalogue *shared = [] {
        auto *c = new Catalogue;
        c->preferences = std::make_unique<PreferencesStore>(c->dir.filePath(QStringLiteral("preferences.ini")));
        c->assets = std::make_unique<AssetManager>(
            *c->preferences, BackendEndpoints{QString(), QStringLiteral("http://127.0.0.1:9")}, c->clock);
        c->service = std::make_unique<AozoraDatabaseService>(*c->assets, nullptr, c->dir.path());
        // The fixed seed repeats the same draws on each run, which keeps timings comparable.
        // Adding or removing a draw changes all the rows after it.
        std::mt19937 random(57);
        {
            // The connection lives only in this block, so it is gone, with its rows committed,
            // before initialize() runs.
            SqliteConnection db(c->service->databasePath());
            // The script ends by opening a transaction that the COMMIT after the loop closes, so
            // the inserts are not committed one by one. The INSERT below is positional and depends
            // on this column order.
            db.executeScript(QStringLiteral(
                "CREATE TABLE works (work_id TEXT, title TEXT, title_kana TEXT, subtitle TEXT, original_title TEXT, "
                "release_date TEXT, last_modified TEXT, html_file_url TEXT, html_file_size INTEGER, "
                "content_character_count INTEGER, last_name TEXT, first_name TEXT); BEGIN;"));
            int rows = 0;
            // The loop counts rows, not works. Ten works give eleven rows, since every tenth has
            // two authors, so 20,000 rows take 18,182 works.
            for (int work = 1; rows < kRows; ++work) {
                const QString title = kTitleWords[random() % kTitleWords.size()]
                    + kTitleWords[random() % kTitleWords.size()] + QString::number(work);
                // The dates run from 1995-01-01 to at most 10,999 days later, 2025-02-11. As ISO
                // text they sort in date order.
                const QString released = QDate(1995, 1, 1).addDays(qint64(random() % 11000)).toString(Qt::ISODate);
                // About one work in twenty has no character count and is stored as NULL; the
                // others have 0 to 199,999. The value is drawn once per work, so both author rows
                // agree.
                const std::optional<qint64> characters =
                    random() % 20 == 0 ? std::nullopt : std::optional<qint64>(random() % 200000);
                const int authors = work % 10 == 0 ? 2 : 1;
                for (int a = 0; a < authors && rows < kRows; ++a, ++rows) {
                    // Twelve columns, ten of them bound: subtitle and original_title are the two
                    // NULLs. The second author's row repeats the work's id, title, dates and
                    // length; the file size and the names are drawn anew.
                    db.execute(QStringLiteral("INSERT INTO works VALUES (?, ?, ?, NULL, NULL, ?, ?, ?, ?, ?, ?, ?)"),
                               {QString::number(work), title, QStringLiteral("さくひん%1").arg(work), released,
                                released, QStringLiteral("https://www.aozora.gr.jp/cards/%1.html").arg(work),
                                qint64(random() % 500000),
                                characters ? SqlValue(*characters) : SqlValue(),
                                kFamilyNames[random() % kFamilyNames.size()],
                                kGivenNames[random() % kGivenNames.size()]});
                }
            }
            db.executeScript(QStringLiteral("COMMIT;"));
        }
        QCoro::waitFor(c->service->initialize());
        return c;
    }();
    return *shared;
}

void runSearch(benchmark::State &state, const QString &query, std::optional<AozoraContentLengthFilter> length)
{
    AozoraDatabaseService &service = *catalogue().service;
    qsizetype found = 0;
    for (auto _ : state) {
        const QList<AozoraBook> books = QCoro::waitFor(service.searchBooks(AozoraBookFilters{query, length}));
        found = books.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["works"] = double(found);
}

void BM_AozoraSearchTitleWord(benchmark::State &state)
{
    // Two draws from twenty words put this one in about 9.75% of the titles, some 1,770 works, so
    // the search reaches its limit of 400.
    runSearch(state, QStringLiteral("物語"), std::nullopt);
}
BENCHMARK(BM_AozoraSearchTitleWord)->Unit(benchmark::kMillisecond);

void BM_AozoraSearchAuthorName(benchmark::State &state)
{
    // Family and given name run together, while the table keeps them in two columns, so neither
    // column alone holds this text. One row in 144 has the pair, about 139 rows.
    runSearch(state, QStringLiteral("樋口一葉"), std::nullopt);
}
BENCHMARK(BM_AozoraSearchAuthorName)->Unit(benchmark::kMillisecond);

void BM_AozoraSearchOldFormKanji(benchmark::State &state)
{
    runSearch(state, QStringLiteral("國"), std::nullopt);
}
BENCHMARK(BM_AozoraSearchOldFormKanji)->Unit(benchmark::kMillisecond);

void BM_AozoraSearchEmptyQueryShort(benchmark::State &state)
{
    runSearch(state, QString(), AozoraContentLengthFilter::Short);
}
BENCHMARK(BM_AozoraSearchEmptyQueryShort)->Unit(benchmark::kMillisecond);

} // namespace
