// A library killed (SIGKILL) at random moments of its work, then started
// again. The work runs in a child process (this program again, running the
// Workload test): it imports a few books (one of them deleted and imported
// afresh each run), writes a batch of highlights, installs a dictionary and
// a catalogue from a fake resource host, and reports each step that
// returned. After each kill the library is started again here and checked:
// the database passes integrity_check, every highlight whose write returned
// is there, no ready book points at a missing or different file and no
// import is left "processing", no failed tile stands beside a good copy of
// the same file, no temporary or staging file of the killed run is left,
// and the dictionary and catalogue of an earlier complete run still answer.
//
// ctest runs a few kills; QUORVEL_KILL_RUNS=N runs N (QUORVEL_KILL_SEED
// picks the moments), e.g.
//   QUORVEL_KILL_RUNS=200 build/test_kill_harness --gtest_filter=KillHarnessTest.*
#include "catalogues/aozora/aozora_database_service.h"
#include "core/database/app_database.h"
#include "core/database/sqlite_connection.h"
#include "core/network/backend_endpoints.h"
#include "core/network/network_http_client.h"
#include "core/utils/clock.h"
#include "core/utils/download_temporaries.h"
#include "core/utils/hash_utils.h"
#include "epub/epub_v2_resolver.h"
#include "features/books/book_service.h"
#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_download.h"
#include "language/dictionary/dictionary_manager.h"
#include "platform/preferences_store.h"
#include "reader_stores/highlight_manager.h"
#include "services/asset_manager.h"
#include "support/fake_http_server.h"
#include "support/fixture_books.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

namespace {

const QString kUser = QStringLiteral("guest");
const QString kMark = QStringLiteral("@@ ");
// What one run does: imports the books set up below, then writes highlights.
constexpr int kBooks = 3;
constexpr int kHighlights = 25;

// A step that returned, for the parent to read.
void report(const QString &line)
{
    std::fputs((kMark + line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

struct Window
{
    explicit Window(const QString &documents, const QString &host)
        : preferences(QDir(documents).filePath(QStringLiteral(".kill/preferences.ini")))
        , dictionaryDb(documents)
    {
        BackendEndpoints endpoints;
        endpoints.resourceHostUrl = host;
        assets = std::make_unique<AssetManager>(preferences, endpoints, clock);
        DictionaryManager::Dependencies deps;
        deps.assets = assets.get();
        deps.preferences = &preferences;
        deps.http = std::make_shared<NetworkHttpClient>();
        deps.clock = &clock;
        dictionaries = std::make_unique<DictionaryManager>(documents, &dictionaryDb, deps);
        aozora = std::make_unique<AozoraDatabaseService>(*assets, nullptr, documents);
    }

    std::optional<AppDictionary> cedict()
    {
        awaitOutcome(dictionaries->loadResources());
        for (const AppDictionary &d : dictionaries->resources())
            if (d.id == QLatin1String("cedict_zh_en"))
                return d;
        return std::nullopt;
    }

    SystemClock clock;
    PreferencesStore preferences;
    DictionaryDatabaseService dictionaryDb;
    std::unique_ptr<AssetManager> assets;
    std::unique_ptr<DictionaryManager> dictionaries;
    std::unique_ptr<AozoraDatabaseService> aozora;
};

// --- the child's work ----------------------------------------------------------------------------

TEST(KillHarnessChild, Workload)
{
    const QString documents = qEnvironmentVariable("QUORVEL_KILL_DOCUMENTS");
    if (documents.isEmpty())
        GTEST_SKIP() << "the kill harness runs this in a child process";
    const QString host = qEnvironmentVariable("QUORVEL_KILL_HOST");
    const QStringList books = qEnvironmentVariable("QUORVEL_KILL_BOOKS").split(QLatin1Char('\n'));
    report(QStringLiteral("started"));

    AppDatabase db(QueryExecutor::forFile(QDir(documents).filePath(QStringLiteral("quorvel.sqlite"))));
    BookService library(db, documents);
    library.setCurrentUserId(kUser);
    // The last book is deleted and imported afresh each run.
    for (const Book &book : db.getAllBooks(kUser)) {
        if (book.sourceMd5 == HashUtils::md5HexOfFile(books.last()) && !book.importStatus) {
            ASSERT_FALSE(awaitOutcome(library.deleteBook(book)).error);
            report(QStringLiteral("deleted ") + book.uuid);
        }
    }
    QString firstBook;
    for (const QString &path : books) {
        const auto imported = awaitOutcome(library.importOrReuseFromPath(path));
        ASSERT_TRUE(imported.value && imported.value->first) << path.toStdString();
        report(QStringLiteral("book ") + imported.value->first->uuid);
        if (firstBook.isEmpty())
            firstBook = imported.value->first->uuid;
    }

    HighlightManager highlights;
    ASSERT_FALSE(awaitOutcome(highlights.init(&db, kUser)).error);
    const int run = qEnvironmentVariableIntValue("QUORVEL_KILL_RUN");
    for (int i = 0; i < kHighlights; ++i) {
        // A paragraph of its own per write, so no highlight merges with another.
        const QString node = QStringLiteral("kill.xhtml_%1").arg(run * 100 + i);
        const std::optional<QString> id = highlights.addHighlight(QStringLiteral("kill.xhtml"), node, 0, node, 4,
                                                                  HighlightManager::kDefaultColor, firstBook,
                                                                  QStringLiteral("text"));
        ASSERT_TRUE(id);
        report(QStringLiteral("highlight ") + *id);
    }

    Window window(documents, host);
    const std::optional<AppDictionary> cedict = window.cedict();
    ASSERT_TRUE(cedict);
    QEventLoop loop;
    QString failure;
    QPointer<DictionaryDownload> download = window.dictionaries->downloadAndExtract(*cedict);
    QObject::connect(download, &DictionaryDownload::finished, &loop, &QEventLoop::quit);
    QObject::connect(download, &DictionaryDownload::failed, &loop, [&](const QString &error) {
        failure = error;
        loop.quit();
    });
    loop.exec();
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    report(QStringLiteral("dictionary"));

    const auto installed = awaitOutcome(window.aozora->downloadAndInstall({}));
    ASSERT_FALSE(installed.error) << installed.error->toStdString();
    report(QStringLiteral("catalogue"));
    report(QStringLiteral("done"));
}

// --- the parent ----------------------------------------------------------------------------------

struct ChildRun
{
    QStringList steps; // what returned before the end or the kill
    QList<qint64> stepMs; // when each step was read, from the start
    bool killed = false;
    bool done() const { return steps.contains(QStringLiteral("done")); }
};

// The parts of the work a kill is aimed at. Each opens with the count-th
// step named opensAfter and closes with the count-th step named closesWith.
struct Phase
{
    const char *name;
    const char *opensAfter;
    int opensCount;
    const char *closesWith;
    int closesCount;
};
const Phase kPhases[] = {
    {"import", "started", 1, "book", kBooks},
    {"highlights", "book", kBooks, "highlight", kHighlights},
    {"dictionary install", "highlight", kHighlights, "dictionary", 1},
    {"catalogue install", "dictionary", 1, "catalogue", 1},
};

// When the count-th step of that name was read in the run, if it was.
std::optional<qint64> stepTime(const ChildRun &run, const char *name, int count)
{
    for (int i = 0; i < run.steps.size(); ++i) {
        if (run.steps[i].section(u' ', 0, 0) == QLatin1String(name) && --count == 0)
            return run.stepMs[i];
    }
    return std::nullopt;
}

// The phase the run was in when it ended or was killed.
QString phaseAtEnd(const ChildRun &run)
{
    const auto count = [&](const char *name) {
        return int(std::count_if(run.steps.begin(), run.steps.end(),
                                 [&](const QString &step) { return step.section(u' ', 0, 0) == QLatin1String(name); }));
    };
    if (count("catalogue") > 0)
        return QStringLiteral("after the work");
    for (auto phase = std::rbegin(kPhases); phase != std::rend(kPhases); ++phase) {
        if (count(phase->opensAfter) >= phase->opensCount)
            return QString::fromLatin1(phase->name);
    }
    return QStringLiteral("start-up");
}

// A kill aimed at a phase: delayMs after the step that opens it.
struct KillAim
{
    const Phase *phase = nullptr;
    qint64 delayMs = 0;
};

// Whether the file is there and loads as the reader loads a book.
bool opensAsABook(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    try {
        return !EpubV2Resolver::_runLoadWorker(file.readAll(), ArchiveLimits()).spine.isEmpty();
    } catch (const std::exception &) {
        return false;
    }
}

// What one start after a kill found wrong, by check.
using Findings = std::map<std::string, QStringList>;

class KillHarnessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QUORVEL_SKIP_WITHOUT_FIXTURES();
        documents = QDir(home.root()).filePath(QStringLiteral("documents"));
        QDir().mkpath(documents);
        for (const char *name : {"epub/idpf-regime-anticancer-arabic.epub",
                                 "epub/idpf-kusamakura-japanese-vertical-writing.epub",
                                 "epub/Metamorphosis-jackson.epub"})
            books << home.copyFixture(QStringLiteral("books/") + QString::fromLatin1(name));
        serveResources();
    }

    void serveResources()
    {
        QTemporaryDir scratch;
        const auto database = [&](const QString &name, const QString &script) {
            const QString path = scratch.filePath(name);
            {
                SqliteConnection db(path);
                db.executeScript(script);
            }
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        };
        QString rows;
        for (int i = 0; i < 300; ++i)
            rows += QStringLiteral("INSERT INTO entries VALUES ('狗', '狗', 'gou3', 'dog %1');").arg(i);
        const QByteArray cedict = database(
            QStringLiteral("cedict.db"),
            QStringLiteral("CREATE TABLE entries (traditional TEXT, simplified TEXT, pinyin TEXT, definitions TEXT);")
                + rows);
        const QByteArray works = database(
            QStringLiteral("aozora.db"),
            QStringLiteral("CREATE TABLE works (work_id, title TEXT, title_kana TEXT, subtitle TEXT, original_title TEXT, "
                           "release_date TEXT, last_modified TEXT, html_file_url TEXT, html_file_size INTEGER, "
                           "content_character_count INTEGER, last_name TEXT, first_name TEXT);"
                           "INSERT INTO works VALUES (879, '羅生門', 'らしょうもん', NULL, NULL, '1997-10-01', "
                           "'2024-01-01', 'https://www.aozora.gr.jp/cards/879.html', 1000, 6000, '芥川', '竜之介');"));
        nlohmann::ordered_json index;
        index["cloudflare_resources"]["root_path"] = (server.baseUrl().toString() + QStringLiteral("/packs/")).toStdString();
        index["cloudflare_resources"]["resources"] = nlohmann::ordered_json::parse(
            R"([{"type": "dictionary", "id": "cedict_zh_en", "name": "CEDICT", "source_language": "zh",
                 "target_language": "en", "relative_path": "cedict.zip", "need_unzip": true,
                 "dict_dir_name": "cedict", "db_name": "cedict.db"},
                {"type": "catalogue", "id": "aozora_works_index", "relative_path": "aozora.zip"}])");
        server.on("GET", "/resources_index.json", FakeResponse::json(200, QByteArray::fromStdString(index.dump())));
        FakeResponse dictionary;
        dictionary.contentType = "application/zip";
        dictionary.body = ZipBuilder().add(QStringLiteral("cedict.db"), cedict).build();
        server.on("GET", "/packs/cedict.zip", dictionary);
        FakeResponse catalogue;
        catalogue.contentType = "application/zip";
        catalogue.body = ZipBuilder().add(QStringLiteral("aozora_works_index_clean.db"), works).build();
        server.on("GET", "/packs/aozora.zip", catalogue);
    }

    // Runs the work in a child, killed as aimed (never without an aim).
    ChildRun runChild(const KillAim &aim = {})
    {
        ChildRun run;
        ++_runs;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVEL_KILL_DOCUMENTS"), documents);
        env.insert(QStringLiteral("QUORVEL_KILL_HOST"), server.baseUrl().toString());
        env.insert(QStringLiteral("QUORVEL_KILL_BOOKS"), books.join(QLatin1Char('\n')));
        env.insert(QStringLiteral("QUORVEL_KILL_RUN"), QString::number(_runs));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=KillHarnessChild.Workload")});
        QElapsedTimer clock;
        clock.start();
        if (!child.waitForStarted(-1))
            return run;
        // Steps are read as the child reports them; the kill waits for the
        // step that opens the aimed phase, then for the delay.
        QByteArray pending;
        const auto readSteps = [&] {
            pending += child.readAllStandardOutput();
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                if (line.startsWith(kMark.toUtf8())) {
                    run.steps << QString::fromUtf8(line.mid(kMark.size()));
                    run.stepMs << clock.elapsed();
                }
            }
        };
        while (child.state() == QProcess::Running) {
            if (aim.phase && stepTime(run, aim.phase->opensAfter, aim.phase->opensCount)) {
                QThread::msleep(static_cast<unsigned long>(aim.delayMs));
                if (child.state() == QProcess::Running) {
                    child.kill(); // SIGKILL
                    run.killed = true;
                }
                break;
            }
            child.waitForReadyRead(-1);
            readSteps();
        }
        child.waitForFinished(-1);
        readSteps();
        return run;
    }

    // Starts the library again as a window would and checks it.
    Findings restartAndCheck(const QSet<QString> &returnedHighlights, bool hadCompleteRun)
    {
        Findings found;
        const QString dbPath = QDir(documents).filePath(QStringLiteral("quorvel.sqlite"));
        try {
            SqliteConnection raw(dbPath, SqliteConnection::OpenMode::readWrite);
            const auto rows = raw.select(QStringLiteral("PRAGMA integrity_check"));
            const QString verdict = rows.empty() ? QString() : rows.front().readString(rows.front().names().value(0));
            if (verdict != QLatin1String("ok"))
                found["integrity_check"] << verdict;
        } catch (const std::exception &error) {
            found["database opens"] << QString::fromUtf8(error.what());
            return found;
        }
        try {
            AppDatabase db(QueryExecutor::forFile(dbPath));
            BookService library(db, documents);
            library.setCurrentUserId(kUser);
            library.recoverInterruptedImports();
            Window window(documents, QStringLiteral("http://127.0.0.1:1"));

            QSet<QString> stored;
            for (const QueryRow &row : db.connection().select(
                     QStringLiteral("SELECT uuid FROM highlight_sync_records WHERE is_deleted = 0")))
                stored.insert(row.readString(QStringLiteral("uuid")));
            for (const QString &id : returnedHighlights)
                if (!stored.contains(id))
                    found["highlight that returned is there"] << id;

            QSet<QString> readyDigests;
            const std::vector<Book> rows = db.getAllBooks(kUser);
            for (const Book &book : rows) {
                if (book.importStatus == QLatin1String("processing"))
                    found["no import left processing"] << book.uuid;
                if (book.importStatus)
                    continue;
                readyDigests.insert(book.sourceMd5.value_or(QString()));
                if (!opensAsABook(book.filePath))
                    found["ready book opens"] << book.uuid;
            }
            for (const Book &book : rows)
                if (book.importStatus == QLatin1String("failed") && readyDigests.contains(book.sourceMd5.value_or(QString())))
                    found["no failed tile beside a good copy"] << book.uuid;

            QDirIterator it(documents, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo entry(it.next());
                const QString name = entry.fileName();
                if (DownloadTemporaries::isTemporaryName(name) || name.contains(QLatin1String(".part"))
                    || name.contains(QLatin1String(".old-")))
                    found["no temporary or staging file left"] << QDir(documents).relativeFilePath(entry.filePath());
            }

            if (hadCompleteRun) {
                const std::optional<AppDictionary> cedict = window.cedict();
                const auto ready = cedict ? awaitOutcome(window.dictionaries->ensureInitialized(*cedict))
                                          : TaskOutcome<bool>{};
                if (!cedict || !ready.value.value_or(false)
                    || window.dictionaries->lookupWord(QStringLiteral("狗"), *cedict).isEmpty())
                    found["previous dictionary answers"] << QStringLiteral("cedict");
                const auto opened = awaitOutcome(window.aozora->initialize());
                const auto count = awaitOutcome(window.aozora->getTotalBookCount());
                if (count.value.value_or(0) < 1)
                    found["previous catalogue answers"]
                        << opened.error.value_or(count.error.value_or(QStringLiteral("no works")));
                window.aozora->dispose();
            }
        } catch (const std::exception &error) {
            found["library starts"] << QString::fromUtf8(error.what());
        }
        return found;
    }

    TempDocuments home;
    FakeHttpServer server;
    QString documents;
    QStringList books;

private:
    int _runs = 0;
};

TEST_F(KillHarnessTest, KilledRunsLoseNothingCommittedAndTheLibraryStartsAgain)
{
    const int kills = qEnvironmentVariableIsSet("QUORVEL_KILL_RUNS") ? qEnvironmentVariableIntValue("QUORVEL_KILL_RUNS")
                                                                      : 4;
    const quint32 seed = qEnvironmentVariableIsSet("QUORVEL_KILL_SEED")
                             ? quint32(qEnvironmentVariableIntValue("QUORVEL_KILL_SEED"))
                             : 126u;
    QRandomGenerator random(seed);

    // Two runs to their end: the first fills the library, the second shows
    // how long each phase of a later run lasts. Kills take turns over the
    // phases, each at a random moment within its length.
    ChildRun complete = runChild();
    ASSERT_TRUE(complete.done()) << complete.steps.join(u' ').toStdString();
    QSet<QString> returned;
    const auto addReturned = [&](const ChildRun &run) {
        for (const QString &step : run.steps)
            if (step.startsWith(QLatin1String("highlight ")))
                returned.insert(step.mid(10));
    };
    addReturned(complete);
    Findings all = restartAndCheck(returned, true);
    complete = runChild();
    ASSERT_TRUE(complete.done()) << complete.steps.join(u' ').toStdString();
    addReturned(complete);
    for (const auto &[check, items] : restartAndCheck(returned, true))
        all[check] << items;
    std::map<const Phase *, qint64> lengthMs;
    for (const Phase &phase : kPhases) {
        lengthMs[&phase] = *stepTime(complete, phase.closesWith, phase.closesCount)
                           - *stepTime(complete, phase.opensAfter, phase.opensCount);
    }

    std::map<std::string, int> killedIn; // the phase each kill hit, by the steps that returned
    std::map<std::string, Findings> foundIn;
    int actualKills = 0;
    for (int i = 0; i < kills; ++i) {
        const Phase &phase = kPhases[i % std::size(kPhases)];
        const ChildRun run = runChild({&phase, qint64(random.bounded(quint32(lengthMs[&phase] + 1)))});
        actualKills += run.killed ? 1 : 0;
        const std::string hit = ((run.killed ? QStringLiteral("killed in ") : QStringLiteral("ended in "))
                                 + phaseAtEnd(run))
                                    .toStdString();
        ++killedIn[hit];
        addReturned(run);
        for (const auto &[check, items] : restartAndCheck(returned, true)) {
            all[check] << items;
            foundIn[hit][check] << items;
        }
    }

    // A run the child finishes before its moment comes is not a kill; a
    // long series of runs with none would check nothing of what it is for.
    if (kills >= 10) {
        EXPECT_GT(actualKills, 0) << "no run was killed";
    }
    std::cout << "kill harness: seed " << seed << ", " << actualKills << " kills of " << kills << " runs, "
              << returned.size() << " highlights that returned; phase lengths";
    for (const Phase &phase : kPhases)
        std::cout << " " << phase.name << " " << lengthMs[&phase] << " ms";
    std::cout << "\n";
    const std::vector<const char *> checks = {"database opens",
                                              "integrity_check",
                                              "library starts",
                                              "highlight that returned is there",
                                              "no import left processing",
                                              "ready book opens",
                                              "no failed tile beside a good copy",
                                              "no temporary or staging file left",
                                              "previous dictionary answers",
                                              "previous catalogue answers"};
    for (const auto &[hit, count] : killedIn) {
        int failed = 0;
        for (const char *check : checks)
            failed += foundIn[hit].count(check) ? 1 : 0;
        std::cout << "  " << count << " x " << hit << ": " << checks.size() - failed << " of " << checks.size()
                  << " checks held after each\n";
    }
    for (const char *check : checks) {
        const QStringList items = all.count(check) ? all.at(check) : QStringList();
        std::cout << "  check \"" << check << "\": " << (items.isEmpty() ? "held" : "FAILED") << " "
                  << items.mid(0, 5).join(u' ').toStdString() << "\n";
        EXPECT_TRUE(items.isEmpty()) << check << ": " << items.join(u' ').toStdString();
    }
}

} // namespace
