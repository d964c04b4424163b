// Gutenberg catalogue searches (count and page, on the search worker with its
// own read-only connection) over generated catalogues of 20,000 and 75,000
// books, each with 1-3 languages, subjects, bookshelves and formats: a title
// word, an author, a filtered search (language, category, popularity) and
// page 50 of the unfiltered listing. The argument is the number of books.
#include "core/database/sqlite_connection.h"
#include "core/network/backend_endpoints.h"
#include "services/asset_manager.h"
#include "core/utils/clock.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "platform/preferences_store.h"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>

namespace {

// Generates a catalogue of the size given as the benchmark's argument and times searches in it
// through GutenbergDatabaseService. catalogue() builds each size once and returns the kept one
// afterwards, so the four benchmarks share their data. It writes the rows through its own
// connection, adds the indexes and only then initializes the service. runSearch() waits for each
// search to finish and reports the number of matches as a counter. These lists are the values from
// which the random rows are drawn.
const QStringList kWords = {QStringLiteral("History"), QStringLiteral("Adventure"), QStringLiteral("Love"),
                            QStringLiteral("Sea"),     QStringLiteral("War"),       QStringLiteral("Island"),
                            QStringLiteral("Letters"), QStringLiteral("Journey"),   QStringLiteral("Night"),
                            QStringLiteral("Garden"),  QStringLiteral("Poems"),     QStringLiteral("Tales")};
const QStringList kAuthors = {QStringLiteral("Austen, Jane"), QStringLiteral("Dickens, Charles"),
                              QStringLiteral("Twain, Mark"),  QStringLiteral("Shelley, Mary"),
                              QStringLiteral("Verne, Jules"), QStringLiteral("Doyle, Arthur Conan"),
                              QStringLiteral("Wells, H. G."), QStringLiteral("Melville, Herman")};
const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("de"),
                                QStringLiteral("es"), QStringLiteral("it"), QStringLiteral("fi")};
// Some names carry the "Category: " prefix and some don't, so the category filter meets both
// forms.
const QStringList kShelves = {QStringLiteral("Category: Fiction"), QStringLiteral("Category: History"),
                              QStringLiteral("Category: Classics of Literature"), QStringLiteral("Best Books Ever"),
                              QStringLiteral("Science Fiction"), QStringLiteral("Children's Literature"),
                              QStringLiteral("Category: Science-Fiction & Fantasy")};
const QStringList kSubjects = {QStringLiteral("Fiction"), QStringLiteral("Adventure stories"),
                               QStringLiteral("Love stories"), QStringLiteral("History -- Europe"),
                               QStringLiteral("Poetry"), QStringLiteral("Sea stories")};
const QStringList kTypes = {QStringLiteral("application/epub+zip"), QStringLiteral("text/html"),
                            QStringLiteral("text/plain; charset=us-ascii"),
                            QStringLiteral("application/x-mobipocket-ebook")};

// The order of the members matters: the asset manager is built from preferences and clock, and the
// service from the asset manager and clock, so what is used stands before its user.
struct Catalogue
{
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> preferences;
    SystemClock clock;
    std::unique_ptr<AssetManager> assets;
    std::unique_ptr<GutenbergDatabaseService> service;
};

Catalogue &catalogue(int books)
{
    static std::map<int, Catalogue *> made;
    // A size not seen before gets a null pointer from operator[]. As c is a reference into the
    // map, the assignment below stores the new catalogue there.
    Catalogue *&c = made[books];
    if (c)
        return *c;
    c = new Catalogue;
    c->preferences = std::make_unique<PreferencesStore>(c->dir.filePath(QStringLiteral("preferences.ini")));
    c->assets = std::make_unique<AssetManager>(
        *c->preferences, BackendEndpoints{QString(), QStringLiteral("http://127.0.0.1:9")}, c->clock);
    c->service = std::make_unique<GutenbergDatabaseService>(*c->assets, nullptr, c->clock, c->dir.path());
    // The fixed seed makes runs of the same build comparable. Each book uses up the same random
    // numbers whatever the catalogue's size, so the first 20,000 books of the larger catalogue
    // match the smaller one. Adding or moving a random() call changes all the rows after it.
    std::mt19937 random(58);
    {
        // The writing connection exists only in this block and is gone before the service is
        // initialized.
        SqliteConnection db(c->service->databasePath());
        // The child tables start without indexes, so the bulk insert has none to maintain. The
        // transaction opened at the end of the script covers all the books.
        db.executeScript(QStringLiteral(
            "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, author_label TEXT, language_label TEXT, "
            "summary TEXT, download_count INTEGER, copyright INTEGER, formats_json TEXT, "
            "latest_contributor_death_year INTEGER);"
            "CREATE TABLE languages (book_id INTEGER, language TEXT);"
            "CREATE TABLE subjects (book_id INTEGER, subject TEXT);"
            "CREATE TABLE bookshelves (book_id INTEGER, bookshelf TEXT);"
            "CREATE TABLE formats (book_id INTEGER, mime_type TEXT, url TEXT);"
            "CREATE TABLE categories (category TEXT);"
            "BEGIN;"));
        for (int id = 1; id <= books; ++id) {
            // Two words, which may be the same, and the id, as in "Love Sea 17"; the id keeps
            // titles distinct.
            const QString title = kWords[random() % kWords.size()] + QLatin1Char(' ') + kWords[random() % kWords.size()]
                + QStringLiteral(" %1").arg(id);
            QStringList languages;
            // One to three draws, with repeats skipped: en, fr, en leaves the two languages en and
            // fr. Subjects and bookshelves below are inserted without this check, so a book can
            // have the same one twice.
            const int languageCount = 1 + int(random() % 3);
            for (int i = 0; i < languageCount; ++i) {
                const QString language = kLanguages[random() % kLanguages.size()];
                if (!languages.contains(language))
                    languages << language;
            }
            QStringList formats;
            const int formatCount = 1 + int(random() % 3);
            for (int i = 0; i < formatCount; ++i) {
                const QString type = kTypes[random() % kTypes.size()];
                // The position i keeps the addresses of a book distinct even when the same type is
                // drawn twice.
                const QString url = QStringLiteral("https://www.gutenberg.org/ebooks/%1/%2").arg(id).arg(i);
                db.execute(QStringLiteral("INSERT INTO formats VALUES (?, ?, ?)"), {qint64(id), type, url});
                // Builds the members of the JSON object stored in formats_json, with the same
                // pairs as the formats table. Nothing is escaped, which works because neither the
                // types nor the addresses contain quotes or backslashes.
                formats << QStringLiteral("\"%1\": \"%2\"").arg(type, url);
            }
            // Gives years from 1700 to 2019. The year is drawn for every book, though about one in
            // ten stores NULL instead.
            const qint64 deathYear = 1700 + qint64(random() % 320);
            db.execute(QStringLiteral("INSERT INTO books VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                       {qint64(id), title, kAuthors[random() % kAuthors.size()], languages.join(QStringLiteral(", ")),
                        QStringLiteral("A summary of the book number %1.").arg(id), qint64(random() % 100000),
                        qint64(random() % 50 == 0 ? 1 : 0), QLatin1Char('{') + formats.join(QStringLiteral(", ")) + QLatin1Char('}'),
                        random() % 10 == 0 ? SqlValue() : SqlValue(deathYear)});
            for (const QString &language : languages)
                db.execute(QStringLiteral("INSERT INTO languages VALUES (?, ?)"), {qint64(id), language});
            const int subjectCount = 1 + int(random() % 3);
            for (int i = 0; i < subjectCount; ++i)
                db.execute(QStringLiteral("INSERT INTO subjects VALUES (?, ?)"),
                           {qint64(id), kSubjects[random() % kSubjects.size()]});
            const int shelfCount = 1 + int(random() % 3);
            for (int i = 0; i < shelfCount; ++i)
                db.execute(QStringLiteral("INSERT INTO bookshelves VALUES (?, ?)"),
                           {qint64(id), kShelves[random() % kShelves.size()]});
        }
        // Committed first, so that the indexes are built once over the finished tables.
        db.executeScript(QStringLiteral("COMMIT;"));
        // As the installation leaves a downloaded catalogue.
        GutenbergDatabaseService::addChildIndexes(db);
    }
    // Must come after the block above, when the database file is complete.
    QCoro::waitFor(c->service->initialize());
    return *c;
}

void runSearch(benchmark::State &state, const GutenbergBookFilters &filters, const QString &query, int page)
{
    // Fetched before the loop, so generating a catalogue on first use is not timed.
    GutenbergDatabaseService &service = *catalogue(int(state.range(0))).service;
    qint64 total = 0;
    for (auto _ : state) {
        const GutenbergDatabasePage found = QCoro::waitFor(service.search(filters, false, page, query));
        total = found.total;
        benchmark::DoNotOptimize(total);
    }
    // The count of the last search. A zero here would show that the benchmark timed a search
    // without matches.
    state.counters["total"] = double(total);
}

void BM_GutenbergTitleWord(benchmark::State &state)
{
    // Lower case, while the titles contain "Island", so matches depend on a search that ignores
    // case. With two draws from twelve words, about 16% of the titles have it, or some 3,200 of
    // 20,000.
    runSearch(state, {}, QStringLiteral("island"), 1);
}
BENCHMARK(BM_GutenbergTitleWord)->Arg(20000)->Arg(75000)->Unit(benchmark::kMillisecond);

void BM_GutenbergAuthor(benchmark::State &state)
{
    // One of eight authors, so about an eighth of the books match: some 2,500 of 20,000.
    runSearch(state, {}, QStringLiteral("melville"), 1);
}
BENCHMARK(BM_GutenbergAuthor)->Arg(20000)->Arg(75000)->Unit(benchmark::kMillisecond);

void BM_GutenbergFiltered(benchmark::State &state)
{
    // Three filters are combined with an empty query, so the filters alone decide what matches.
    GutenbergBookFilters filters;
    filters.language = GutenbergLanguageFilter::english;
    filters.category = GutenbergCategoryFilter::fiction;
    filters.downloads = GutenbergDownloadFilter::popular;
    runSearch(state, filters, QString(), 1);
}
BENCHMARK(BM_GutenbergFiltered)->Arg(20000)->Arg(75000)->Unit(benchmark::kMillisecond);

void BM_GutenbergPage50(benchmark::State &state)
{
    // A late page shows what it costs to get past the 49 pages before it.
    runSearch(state, {}, QString(), 50);
}
BENCHMARK(BM_GutenbergPage50)->Arg(20000)->Arg(75000)->Unit(benchmark::kMillisecond);

} // namespace
