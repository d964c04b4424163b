// Dictionary look-ups over generated databases of 100,000 entries per engine
// (JMdict, CEDICT, Wiktionary, WordNet in one file), with the indexes the
// look-ups need: the token look-up per engine and the flat look-up of an
// English word (its base forms added). Each run reports the median and the
// 99th percentile of single calls (goal: under 1 ms). WordNet also runs
// without the LOWER(written_form) index, which makes its search a scan.
#include "core/database/sqlite_connection.h"
#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_manager.h"

#include <QDir>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Generates the dictionary databases on first use and times single look-ups in them through one
// shared DictionaryManager. fill() creates a file's tables and main rows, and dictionaries() adds
// the rows and indexes derived from them. Each benchmark opens its database with open() and then
// gives measure() a callable that takes an entry number. Every file holds the entries word0 to
// word99999, so a number below kEntries names an existing entry.
constexpr int kEntries = 100000;

QString word(int i)
{
    return QStringLiteral("word%1").arg(i);
}

// The manager is given a raw pointer to the database service, so the service must be created first
// and outlive it.
struct Dictionaries
{
    QTemporaryDir dir;
    std::unique_ptr<DictionaryDatabaseService> database;
    std::unique_ptr<DictionaryManager> manager;
};

// For each entry, row supplies the values for the placeholders of insert, in their order. The
// schema must end with a semicolon, as BEGIN is appended to it.
void fill(const QString &path, const QString &schema, const QString &insert,
          const std::function<std::vector<SqlValue>(int)> &row)
{
    SqliteConnection db(path);
    db.executeScript(schema + QStringLiteral("BEGIN;"));
    for (int i = 0; i < kEntries; ++i)
        db.execute(insert, row(i));
    db.executeScript(QStringLiteral("COMMIT;"));
}

Dictionaries &dictionaries()
{
    static Dictionaries *shared = [] {
        auto *d = new Dictionaries;
        d->database = std::make_unique<DictionaryDatabaseService>(d->dir.path());
        d->manager = std::make_unique<DictionaryManager>(d->dir.path(), d->database.get());
        // The path comes from the service itself, so the generated file is where the service will
        // look for it. The folder is made first because SQLite doesn't create missing directories.
        const auto file = [&](const QString &name) {
            QDir().mkpath(QDir(d->dir.path()).filePath(QStringLiteral("dictionaries")));
            return d->database->dbFile(name, QString());
        };
        // Ids start at 1: entry 0 is stored with id 1 and the kanji "word0".
        fill(file(QStringLiteral("jmdict_japanese.db")),
             QStringLiteral("CREATE TABLE dictionary(id INTEGER PRIMARY KEY, kanji, reading, gloss, pos);"
                            "CREATE TABLE search_index(term, entry_id); CREATE INDEX si ON search_index(term);"),
             QStringLiteral("INSERT INTO dictionary VALUES (?, ?, 'よみ', 'a gloss', 'n');"),
             [](int i) { return std::vector<SqlValue>{qint64(i + 1), word(i)}; });
        // Copies each headword with its id into search_index in one statement, so a term leads to
        // its dictionary row.
        SqliteConnection(file(QStringLiteral("jmdict_japanese.db")))
            .executeScript(QStringLiteral("INSERT INTO search_index SELECT kanji, id FROM dictionary;"));
        // The same word goes into both the traditional and the simplified column, each with its
        // own index.
        fill(file(QStringLiteral("cedict.db")),
             QStringLiteral("CREATE TABLE entries(traditional, simplified, pinyin, definitions);"
                            "CREATE INDEX et ON entries(traditional); CREATE INDEX es ON entries(simplified);"),
             QStringLiteral("INSERT INTO entries VALUES (?, ?, 'pin1', 'a definition')"),
             [](int i) { return std::vector<SqlValue>{word(i), word(i)}; });
        // C++ turns the \n escapes into real line breaks, so each text is a small piece of
        // wikitext with a heading, a meaning and an example line.
        fill(file(QStringLiteral("wiktionary.db")),
             QStringLiteral("CREATE TABLE entries(title, text); CREATE INDEX ew ON entries(title);"),
             QStringLiteral("INSERT INTO entries VALUES (?, '==日本語==\n# 意味。\n#: 例文。')"),
             [](int i) { return std::vector<SqlValue>{word(i)}; });
        const QString wordnetSchema =
            QStringLiteral("CREATE TABLE senses(sense_id, synset_id, written_form, pos);"
                           "CREATE TABLE synsets(id, pos, definition, examples, members);"
                           "CREATE INDEX sy ON synsets(id);");
        // Both files get the same schema and rows; they differ only in the indexes added to
        // wordnet.db after this loop.
        for (const QString &name : {QStringLiteral("wordnet.db"), QStringLiteral("wordnet_scan.db")}) {
            fill(file(name), wordnetSchema,
                 QStringLiteral("INSERT INTO senses VALUES (?, ?, ?, 'n')"), [](int i) {
                     return std::vector<SqlValue>{QStringLiteral("s%1").arg(i), QStringLiteral("y%1").arg(i),
                                                  word(i)};
                 });
            // Derives one synset from each sense: sense s5 of "word5" leads to synset y5, whose
            // members column holds s5. The examples column is a JSON array.
            SqliteConnection(file(name))
                .executeScript(QStringLiteral(
                    "INSERT INTO synsets SELECT synset_id, 'n', 'a definition', '[\"an example\"]', sense_id "
                    "FROM senses;"));
        }
        // SQLite can use an index on an expression only for a query with the same expression,
        // hence LOWER(written_form) and not the plain column. wordnet_scan.db also goes without
        // the index on sense_id.
        SqliteConnection(file(QStringLiteral("wordnet.db")))
            .executeScript(QStringLiteral("CREATE INDEX sl ON senses(LOWER(written_form));"
                                          "CREATE INDEX ss ON senses(sense_id);"));
        return d;
    }();
    return *shared;
}

// The first call also generates all the databases, so this must run before measure() starts
// timing.
void open(const QString &dbName)
{
    QCoro::waitFor(dictionaries().database->initialize(dbName, QString()));
}

template<typename Call>
void measure(benchmark::State &state, Call call)
{
    std::vector<double> micros;
    int i = 0;
    for (auto _ : state) {
        // Each call gets its own pair of clock readings, because the framework reports only an
        // average and the percentiles need single times.
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(call(i));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // 7919 shares no factor with 100,000, so the steps 0, 7919, 15838 and so on visit every
        // entry before one repeats, and neighbouring calls don't ask for neighbouring rows.
        i = (i + 7919) % kEntries;
    }
    std::sort(micros.begin(), micros.end());
    // Both counters index the sorted times, so at least one sample is needed. With 1000 samples
    // they read positions 500 and 990.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void tokenLookup(benchmark::State &state, const char *id, const char *dbName, DetectedLanguage language)
{
    Dictionaries &d = dictionaries();
    open(QString::fromLatin1(dbName));
    AppDictionary dictionary{QString::fromLatin1(id), {}, language, {}};
    dictionary.dbName = QString::fromLatin1(dbName);
    measure(state, [&](int i) {
        AnalyzedToken token;
        // Long CJK surfaces are looked up through their base form.
        token.surface = word(i);
        token.baseForm = word(i);
        // For a two-step dictionary only the first step, the candidate search, is timed; otherwise
        // the definitions are fetched directly. The workflow choice is part of the timed call.
        return d.manager->workflowFor(dictionary) == DictionaryWorkflow::twoStep
                   ? d.manager->lookupCandidatesForToken(token, dictionary).size()
                   : d.manager->lookupDefinitionsForToken(token, dictionary).size();
    });
}

void BM_TokenJmdict(benchmark::State &state)
{
    tokenLookup(state, "jmdict_en_ja", "jmdict_japanese.db", DetectedLanguage::japanese);
}
void BM_TokenCedict(benchmark::State &state)
{
    tokenLookup(state, "cedict_zh_en", "cedict.db", DetectedLanguage::chinese);
}
void BM_TokenWiktionary(benchmark::State &state)
{
    tokenLookup(state, "wiktionary_ja_ja", "wiktionary.db", DetectedLanguage::japanese);
}
void BM_TokenWordnet(benchmark::State &state)
{
    tokenLookup(state, "wordnet_en_en", "wordnet.db", DetectedLanguage::english);
}
void BM_TokenWordnetWithoutLowerIndex(benchmark::State &state)
{
    // Keeps the dictionary id of BM_TokenWordnet and changes only the file, so the two differ just
    // in the available indexes.
    tokenLookup(state, "wordnet_en_en", "wordnet_scan.db", DetectedLanguage::english);
}

void BM_FlatWordnetEnglishWord(benchmark::State &state)
{
    Dictionaries &d = dictionaries();
    open(QStringLiteral("wordnet.db"));
    AppDictionary dictionary{QStringLiteral("wordnet_en_en"), {}, DetectedLanguage::english, {}};
    dictionary.dbName = QStringLiteral("wordnet.db");
    // The added "s" makes a word that is not in the table: "word7919s" can match only through its
    // base form "word7919".
    measure(state, [&](int i) { return d.manager->lookupFlat({word(i) + QStringLiteral("s")}, dictionary, true).size(); });
}

} // namespace

BENCHMARK(BM_TokenJmdict);
BENCHMARK(BM_TokenCedict);
BENCHMARK(BM_TokenWiktionary);
BENCHMARK(BM_TokenWordnet);
// A fixed count keeps the slow scan from running long. With 50 samples the 99th percentile is
// position 49, the slowest call.
BENCHMARK(BM_TokenWordnetWithoutLowerIndex)->Iterations(50);
BENCHMARK(BM_FlatWordnetEnglishWord);
