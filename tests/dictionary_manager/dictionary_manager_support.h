/*
 * Builds small SQLite files from SQL scripts and serves them, zipped, to a real dictionary
 * manager. A test derives from the fixture, publishes the catalogue with serveIndex() and archives
 * with servePackage(), then calls makeManager() and load() before find() or download() can work on
 * entries. The temporary folder, server, clock and preferences belong to the fixture and outlast a
 * manager, so a second makeManager() acts like a new window over the same disk state. Outcomes
 * come back as plain values, so the tests can check asynchronous work in straight-line code.
 */
#pragma once

// A window's dictionary manager over a fake resource host on 127.0.0.1 and a
// temporary documents folder, with small SQLite dictionaries built per test.
#include "core/database/sqlite_connection.h"
#include "core/network/backend_endpoints.h"
#include "core/network/network_http_client.h"
#include "language/dictionary/dictionary_download.h"
#include "language/dictionary/dictionary_progress_notifier.h"
#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_manager.h"
#include "platform/preferences_store.h"
#include "services/asset_manager.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace dictionary_test {

// A file that cannot be opened gives empty bytes, the same as an empty file; markerIntact() thus
// fails for a deleted marker as well as for a changed one.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A database file built from a script, as bytes.
inline QByteArray database(const QString &folder, const QString &script)
{
    // The counter runs on for the whole process, so builds get built-1.db, built-2.db and so on. A
    // reused name would open the old file, and CREATE TABLE would fail on the table already there.
    static int counter = 0;
    const QString path = QDir(folder).filePath(QStringLiteral("built-%1.db").arg(++counter));
    {
        // The inner scope destroys the connection before the file is read back as bytes.
        SqliteConnection db(path);
        db.executeScript(script);
    }
    return readFile(path);
}

// The gloss is pasted into a quoted SQL literal as it is, so it must hold no single quote. The
// index row's entry_id 1 refers to the dictionary row with id 1.
inline QString jmdictScript(const QString &gloss)
{
    return QStringLiteral("CREATE TABLE dictionary (id INTEGER PRIMARY KEY, kanji TEXT, reading TEXT, gloss TEXT, "
                          "pos TEXT); CREATE TABLE search_index (term TEXT, entry_id INTEGER); "
                          "INSERT INTO dictionary VALUES (1, '犬', 'いぬ', '%1', 'n'); "
                          "INSERT INTO search_index VALUES ('犬', 1);")
        .arg(gloss);
}

// One headword with the same form in both scripts; as with the other builder, the gloss must be
// free of single quotes.
inline QString cedictScript(const QString &gloss)
{
    return QStringLiteral("CREATE TABLE entries (traditional TEXT, simplified TEXT, pinyin TEXT, definitions TEXT); "
                          "INSERT INTO entries VALUES ('狗', '狗', 'gou3', '%1');")
        .arg(gloss);
}

// The two rows refer to each other: the sense names synset n1, and the synset lists s1 as its
// member.
inline QString wordnetScript()
{
    return QStringLiteral("CREATE TABLE senses (sense_id TEXT, synset_id TEXT, written_form TEXT, pos TEXT); "
                          "CREATE TABLE synsets (id TEXT, pos TEXT, definition TEXT, examples TEXT, members TEXT); "
                          "INSERT INTO senses VALUES ('s1', 'n1', 'dog', 'n'); "
                          "INSERT INTO synsets VALUES ('n1', 'n', 'a domestic animal', '[]', 's1');");
}

// Uses the same synset id, n1, as wordnetScript(), so the two databases can be paired.
inline QString secondaryScript()
{
    return QStringLiteral("CREATE TABLE synsets (id TEXT, definition TEXT); INSERT INTO synsets VALUES ('n1', 'x');");
}

// One catalogue entry as the index gives it.
inline nlohmann::ordered_json entry(const QString &id, const QString &sourceLanguage, const QString &relativePath,
                                    const QString &dictDirName, const QString &dbName, bool needUnzip,
                                    qint64 downloadSize = 0, const QString &secondaryDbName = QString())
{
    nlohmann::ordered_json e;
    e["type"] = "dictionary";
    e["id"] = id.toStdString();
    e["name"] = (id + QStringLiteral(" name")).toStdString();
    e["source_language"] = sourceLanguage.toStdString();
    e["target_language"] = "en";
    // A null string leaves the key out of the JSON altogether, while an empty but non-null one
    // would be written as "". Passing QString() is how a test gets an entry without a package.
    if (!relativePath.isNull())
        e["relative_path"] = relativePath.toStdString();
    e["need_unzip"] = needUnzip;
    if (!dictDirName.isNull())
        e["dict_dir_name"] = dictDirName.toStdString();
    if (!dbName.isNull())
        e["db_name"] = dbName.toStdString();
    if (!secondaryDbName.isNull())
        e["secondary_db_name"] = secondaryDbName.toStdString();
    e["download_size_bytes"] = downloadSize;
    // Tests of the size labels count on this factor: a download of 3 MB is shown as 9 MB
    // installed.
    e["extracted_size_bytes"] = downloadSize * 3;
    return e;
}

// What a download stream gave, with the notifier's value at each event.
struct DownloadRun
{
    QList<DownloadProgressInfo> events;
    // Runs parallel to events: item i is what the notifier held when event i arrived, or nullopt
    // if it held nothing.
    QList<std::optional<DownloadProgressInfo>> notifierAtEvent;
    bool finished = false;
    std::optional<QString> error;
};

// A removal that leaves the files where the test says so.
class TestDictionaryManager : public DictionaryManager
{
public:
    using DictionaryManager::DictionaryManager;
    // Returns true for a path whose removal must fail; left empty, removals go through as usual.
    std::function<bool(const QString &)> refuseRemoval;

protected:
    // A refused path reports failure before the base class is called, so its files stay on disk.
    bool _removePath(const QString &path) override
    {
        if (refuseRemoval && refuseRemoval(path))
            return false;
        return DictionaryManager::_removePath(path);
    }
};

class DictionaryManagerFixture : public ::testing::Test
{
protected:
    // The preferences path is taken from home, which works because home is declared first and so
    // is constructed first.
    DictionaryManagerFixture()
        : preferences(home.root() + QStringLiteral("/preferences.ini"))
    {
        QDir().mkpath(documents());
        QDir().mkpath(scratch());
        // A marker beside the documents folder: nothing may ever reach it.
        QFile marker(QDir(home.root()).filePath(QStringLiteral("marker.txt")));
        marker.open(QIODevice::WriteOnly);
        marker.write("keep");
    }

    QString documents() const { return QDir(home.root()).filePath(QStringLiteral("documents")); }
    QString scratch() const { return QDir(home.root()).filePath(QStringLiteral("scratch")); }
    QString dictionaries() const { return QDir(documents()).filePath(QStringLiteral("dictionaries")); }
    bool markerIntact() const { return readFile(QDir(home.root()).filePath(QStringLiteral("marker.txt"))) == "keep"; }

    // A new window's manager (its own asset manager and databases), on the
    // fake server unless another resource host is given.
    void makeManager(const QString &resourceHost = QString())
    {
        // The manager holds raw pointers to the other two objects, so it must go before they do;
        // they are then rebuilt in the opposite order.
        manager.reset();
        databaseService.reset();
        assets.reset();
        BackendEndpoints endpoints;
        endpoints.resourceHostUrl = resourceHost.isEmpty() ? server.baseUrl().toString() : resourceHost;
        assets = std::make_unique<AssetManager>(preferences, endpoints, clock);
        databaseService = std::make_unique<DictionaryDatabaseService>(documents());
        DictionaryManager::Dependencies deps;
        deps.assets = assets.get();
        deps.preferences = &preferences;
        deps.http = std::make_shared<NetworkHttpClient>();
        deps.clock = &clock;
        manager = std::make_unique<TestDictionaryManager>(documents(), databaseService.get(), deps);
    }

    // The root path ends in /packs/, the prefix servePackage() registers under, so an entry with
    // "cedict.zip" is fetched from /packs/cedict.zip. Another status lets a test serve a failing
    // index.
    void serveIndex(const nlohmann::ordered_json &entries, int status = 200)
    {
        nlohmann::ordered_json index;
        index["cloudflare_resources"]["root_path"] = (server.baseUrl().toString() + QStringLiteral("/packs/")).toStdString();
        index["cloudflare_resources"]["resources"] = entries;
        server.on("GET", "/resources_index.json", FakeResponse::json(status, QByteArray::fromStdString(index.dump())));
    }

    void servePackage(const QString &relativePath, FakeResponse response)
    {
        server.on("GET", QStringLiteral("/packs/") + relativePath, std::move(response));
    }

    static FakeResponse bytes(const QByteArray &body)
    {
        FakeResponse r;
        r.contentType = "application/octet-stream";
        r.body = body;
        return r;
    }

    // The catalogue, loaded.
    void load()
    {
        // A failed ASSERT returns from this helper alone; the calling test runs on with the
        // failure recorded.
        const auto outcome = awaitOutcome(manager->loadResources());
        ASSERT_FALSE(outcome.error);
    }

    // An unknown id records a failure and gives a default entry, so the test continues instead of
    // crashing.
    AppDictionary find(const QString &id) const
    {
        for (const AppDictionary &d : manager->resources())
            if (d.id == id)
                return d;
        ADD_FAILURE() << "no catalogue entry " << id.toStdString();
        return {};
    }

    // Runs a download to its end; onEvent runs after each event.
    DownloadRun download(const AppDictionary &dictionary,
                         std::function<void(const DownloadProgressInfo &)> onEvent = nullptr)
    {
        DownloadRun run;
        DictionaryProgressNotifier *notifier = manager->getProgressNotifier(dictionary.id);
        // The guarded pointer turns null if the stream is deleted. Signals are connected after the
        // call returns, so one emitted inside the call would not be recorded.
        QPointer<DictionaryDownload> stream = manager->downloadAndExtract(dictionary);
        QEventLoop loop;
        QObject::connect(stream, &DictionaryDownload::progress, &loop, [&](const DownloadProgressInfo &info) {
            run.events << info;
            // Read before onEvent runs, so a callback that changes the notifier cannot alter the
            // recorded value.
            run.notifierAtEvent << notifier->value();
            if (onEvent)
                onEvent(info);
        });
        QObject::connect(stream, &DictionaryDownload::finished, &loop, [&] {
            run.finished = true;
            loop.quit();
        });
        QObject::connect(stream, &DictionaryDownload::failed, &loop, [&](const QString &error) {
            run.error = error;
            loop.quit();
        });
        // A stuck download ends after 20 seconds with finished false and error empty, which tells
        // it apart from both success and failure.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return run;
    }

    bool downloaded(const AppDictionary &dictionary)
    {
        // A check that ends without a value counts as not downloaded.
        return awaitOutcome(manager->isDictionaryDownloaded(dictionary)).value.value_or(false);
    }

    // Order matters: members are destroyed from the bottom up, so the manager goes first and the
    // temporary folder last, after everything that may still use its files.
    TempDocuments home;
    FakeHttpServer server;
    FakeClock clock{QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC)};
    PreferencesStore preferences;
    std::unique_ptr<AssetManager> assets;
    std::unique_ptr<DictionaryDatabaseService> databaseService;
    std::unique_ptr<TestDictionaryManager> manager;
};

} // namespace dictionary_test
