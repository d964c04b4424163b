// Installing a dictionary archive of about 60 MB holding three databases
// (about 20 MB each, mostly incompressible blobs) from the local fake
// resource host through DictionaryManager: download into memory, unpack on a
// worker into a staging folder, check each named database, swap in by
// rename. Beside it, in the same run, `unzip -q -o` of the same archive file
// into a folder, the floor for the unpacking alone. Both report MB/s of the
// archive's size.
#include "core/database/sqlite_connection.h"
#include "core/network/backend_endpoints.h"
#include "core/network/network_http_client.h"
#include "core/utils/clock.h"
#include "language/dictionary/dictionary_download.h"
#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_manager.h"
#include "platform/preferences_store.h"
#include "services/asset_manager.h"
#include "support/fake_http_server.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Builds one zip of three generated databases and times two ways of unpacking it. package() makes
// the archive on first use and keeps it in memory, for the fake server to send, and on disk, for
// the unzip process, so both benchmarks handle the same bytes. The install benchmark loads the
// catalogue from the fake server first, takes its entry and then runs one complete download per
// iteration inside a local event loop. The unzip benchmark starts one process per iteration.
constexpr qint64 kDatabaseBytes = 20LL * 1024 * 1024;

// Returns an empty array when the file can't be opened, which a caller can't tell from an empty
// file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A database of the given tables whose rows carry random blobs up to the size.
QByteArray makeDatabase(const QString &path, const QString &schema, const QString &insert, quint32 seed)
{
    // A fixed seed gives the same blobs on each run, and callers pass different seeds so that the
    // three databases don't repeat each other's data.
    QRandomGenerator random(seed);
    {
        // The connection lives only in this block, so its destructor has run before readAll takes
        // the file's bytes.
        SqliteConnection db(path);
        // BEGIN is appended directly to the schema, so the schema text must end with a semicolon.
        db.executeScript(schema + QStringLiteral("BEGIN;"));
        // Can start uninitialized because fillRange overwrites all of it: 4096 / 4 = 1024 random
        // 32-bit values.
        QByteArray blob(4096, Qt::Uninitialized);
        // Only blob bytes are counted, so 20 MiB / 4096 gives 5120 rows and the file ends up
        // somewhat larger than kDatabaseBytes.
        for (qint64 written = 0, row = 0; written < kDatabaseBytes; written += blob.size(), ++row) {
            random.fillRange(reinterpret_cast<quint32 *>(blob.data()), blob.size() / 4);
            // The insert statement must have two placeholders, the text id first and the blob
            // second.
            db.execute(insert, {QStringLiteral("w%1").arg(row), blob});
        }
        db.executeScript(QStringLiteral("COMMIT;"));
    }
    return readAll(path);
}

struct Package
{
    QTemporaryDir dir;
    QByteArray archive;
    QString archivePath;
};

Package &package()
{
    // The initializer of a local static runs once, on the first call. Both benchmarks call
    // package() before their loops, so the generation is not timed.
    static Package *shared = [] {
        auto *p = new Package;
        const QString scratch = p->dir.filePath(QStringLiteral("scratch"));
        QDir().mkpath(scratch);
        // The insert names its two columns because synsets has five; the others stay NULL, and
        // senses stays empty.
        const QByteArray primary = makeDatabase(
            QDir(scratch).filePath(QStringLiteral("a.db")),
            QStringLiteral("CREATE TABLE senses (sense_id TEXT, synset_id TEXT, written_form TEXT, pos TEXT);"
                           "CREATE TABLE synsets (id TEXT, pos TEXT, definition BLOB, examples TEXT, members TEXT);"),
            QStringLiteral("INSERT INTO synsets (id, definition) VALUES (?, ?)"), 1);
        const QByteArray secondary =
            makeDatabase(QDir(scratch).filePath(QStringLiteral("b.db")),
                         QStringLiteral("CREATE TABLE synsets (id TEXT, definition BLOB);"),
                         QStringLiteral("INSERT INTO synsets VALUES (?, ?)"), 2);
        // This database travels in the archive, but the index written by indexJson names only the
        // other two.
        const QByteArray extra =
            makeDatabase(QDir(scratch).filePath(QStringLiteral("c.db")),
                         QStringLiteral("CREATE TABLE examples (id TEXT, text BLOB);"),
                         QStringLiteral("INSERT INTO examples VALUES (?, ?)"), 3);
        p->archive = ZipBuilder()
                         .add(QStringLiteral("wordnet.db"), primary)
                         .add(QStringLiteral("wordnet_defs.db"), secondary)
                         .add(QStringLiteral("wordnet_examples.db"), extra)
                         .build();
        p->archivePath = p->dir.filePath(QStringLiteral("wordnet.zip"));
        QFile file(p->archivePath);
        if (file.open(QIODevice::WriteOnly))
            file.write(p->archive);
        return p;
    }();
    return *shared;
}

QByteArray indexJson(const FakeHttpServer &server, qint64 size)
{
    // root_path and relative_path together give /packs/wordnet.zip, the path the benchmark
    // registers on the fake server. Both must change together.
    return QStringLiteral(R"({"cloudflare_resources": {"root_path": "%1/packs/", "resources": [
        {"type": "dictionary", "id": "wordnet_en_en", "name": "WordNet", "source_language": "en",
         "target_language": "en", "relative_path": "wordnet.zip", "need_unzip": true,
         "db_name": "wordnet.db", "secondary_db_name": "wordnet_defs.db", "dict_dir_name": "wordnet",
         "download_size_bytes": %2}]}})")
        .arg(server.baseUrl().toString())
        .arg(size)
        .toUtf8();
}

void BM_DictionaryInstallSixtyMegabytes(benchmark::State &state)
{
    Package &p = package();
    FakeHttpServer server;
    server.on("GET", "/resources_index.json", FakeResponse::json(200, indexJson(server, p.archive.size())));
    FakeResponse body = FakeResponse::text(200, p.archive);
    body.contentType = "application/zip";
    server.on("GET", "/packs/wordnet.zip", body);

    QTemporaryDir documents;
    PreferencesStore preferences(documents.filePath(QStringLiteral("preferences.ini")));
    SystemClock clock;
    BackendEndpoints endpoints;
    endpoints.resourceHostUrl = server.baseUrl().toString();
    AssetManager assets(preferences, endpoints, clock);
    DictionaryDatabaseService database(documents.path());
    DictionaryManager::Dependencies deps;
    // The dependencies are raw pointers to locals. Those are declared before manager, so they are
    // still alive when it is destroyed.
    deps.assets = &assets;
    deps.preferences = &preferences;
    deps.http = std::make_shared<NetworkHttpClient>();
    deps.clock = &clock;
    DictionaryManager manager(documents.path(), &database, deps);
    QCoro::waitFor(manager.loadResources());
    // first() must not be called on an empty list, so a failed catalogue load ends the benchmark
    // here.
    if (manager.resources().isEmpty()) {
        state.SkipWithError("catalogue did not load");
        return;
    }
    const AppDictionary wordnet = manager.resources().first();

    for (auto _ : state) {
        QString error;
        bool done = false;
        QEventLoop loop;
        QPointer<DictionaryDownload> download = manager.downloadAndExtract(wordnet);
        // With the loop as context object, the connection ends when the loop is destroyed at the
        // end of the iteration, so the lambda can't run later on dead locals. A signal sent before
        // this connection would be missed and leave the loop waiting.
        QObject::connect(download, &DictionaryDownload::finished, &loop, [&] {
            done = true;
            loop.quit();
        });
        QObject::connect(download, &DictionaryDownload::failed, &loop, [&](const QString &text) {
            error = text;
            loop.quit();
        });
        loop.exec();
        // Both outcomes quit the loop; only success sets done, so a failure arrives here with its
        // message in error.
        if (!done) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * p.archive.size());
    state.counters["archive_mb"] = double(p.archive.size()) / (1024.0 * 1024.0);
}
// Real time is used because much of the work runs on a worker thread, which the CPU time of the
// benchmark's own thread would not count.
BENCHMARK(BM_DictionaryInstallSixtyMegabytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_UnzipSameArchive(benchmark::State &state)
{
    Package &p = package();
    QTemporaryDir target;
    for (auto _ : state) {
        QProcess unzip;
        // Each iteration unpacks into the same folder; -o overwrites the files of the one before
        // without asking.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), p.archivePath,
                                              QStringLiteral("-d"), target.path()});
        // The wait is limited to two minutes. It also returns false when the program could not be
        // started.
        if (!unzip.waitForFinished(120000) || unzip.exitCode() != 0) {
            state.SkipWithError("unzip failed (is it installed?)");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * p.archive.size());
}
BENCHMARK(BM_UnzipSameArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
