/*
 * Runs the Gutenberg catalogue install end to end against a fake HTTP server: the resource index
 * names an archive, the archive holds a database, and the service puts that database in its
 * folder. The fixture wires server, asset manager and service together and serves the resource
 * index; each test adds the archive route before calling install(), which gathers progress and
 * error. The tests then check the progress records, the indexes added, the files left in the
 * folder and, after a failure, that the earlier catalogue still opens.
 */
#include "gutenberg_fixture.h"

#include "core/database/sqlite_connection.h"
#include "services/asset_manager.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Must equal the path of root_path joined with relative_path in resourceIndex: "/packs/" plus
// "gutenberg/index.zip".
const QString kArchivePath = QStringLiteral("/packs/gutenberg/index.zip");

// Without Gutenberg the index is still valid JSON with one catalogue entry, so an install fails on
// the absent id and not on parsing. The root path is taken from the running server.
QByteArray resourceIndex(const FakeHttpServer &server, bool withGutenberg = true)
{
    const QByteArray entry =
        withGutenberg ? R"({"type": "catalogue", "id": "gutenberg_index", "relative_path": "gutenberg/index.zip"})"
                      : R"({"type": "catalogue", "id": "aozora_works_index", "relative_path": "aozora/index.zip"})";
    return R"({"cloudflare_resources": {"root_path": ")" + server.url(QStringLiteral("/packs/")).toString().toUtf8()
        + R"(", "resources": [)" + entry + "]}}";
}

FakeResponse zipResponse(const QByteArray &zip)
{
    FakeResponse response;
    response.contentType = "application/zip";
    response.body = zip;
    return response;
}

class GutenbergInstallTest : public ::testing::Test
{
protected:
    GutenbergInstallTest()
        : preferences(home.root() + QStringLiteral("/preferences.ini"))
        , assets(preferences, BackendEndpoints{QString(), server.baseUrl().toString()}, clock)
        , service(assets, nullptr, clock, home.root() + QStringLiteral("/support"))
    {
        server.on("GET", "/resources_index.json", FakeResponse::json(200, resourceIndex(server)));
    }

    // What one install reported: progress in the order of the callbacks, and an error that is
    // empty on success.
    struct Run
    {
        std::vector<LibraryIndexInstallProgress> records;
        std::optional<QString> error;
    };

    Run install()
    {
        Run run;
        // The callback writes to the local run by reference, so the task has to finish before
        // install() returns.
        const auto outcome = awaitOutcome(service.downloadAndInstall(
            [&run](const LibraryIndexInstallProgress &progress) { run.records.push_back(progress); }));
        run.error = outcome.error;
        return run;
    }

    // Counts fetches of the resource index, which shows whether an install used the cached copy or
    // asked again.
    int indexRequests() const
    {
        int count = 0;
        for (const RecordedRequest &request : server.requests())
            count += request.path == QLatin1String("/resources_index.json") ? 1 : 0;
        return count;
    }

    // Hidden files are listed too, so a leftover archive or temporary file would break the
    // comparison with the single database name.
    QStringList folderFiles() const
    {
        return QDir(QFileInfo(service.databasePath()).path())
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Opens whatever database is in place and counts its books; -1 means it could not be opened,
    // which keeps that apart from an empty catalogue.
    qint64 openedCount()
    {
        if (awaitOutcome(service.initialize()).error)
            return -1;
        return *awaitOutcome(service.totalAvailableBooksCount(true)).value;
    }

    // Members are constructed in this order and use the ones above them: preferences needs home,
    // assets needs preferences, server and clock, and service needs assets, clock and home.
    // Reordering them would hand out objects not yet constructed.
    TempDocuments home;
    FakeHttpServer server;
    // A fixed date keeps the death year limit of the sample catalogue from moving as real years
    // pass.
    FakeClock clock{QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC)};
    PreferencesStore preferences;
    AssetManager assets;
    GutenbergDatabaseService service;
};

TEST_F(GutenbergInstallTest, RefreshesTheIndexAndTakesTheNamedEntry)
{
    // Fills the cache first, so the count going from 1 to 2 proves that install() fetches the
    // index again.
    ASSERT_FALSE(awaitOutcome(assets.loadIndex()).error);
    ASSERT_EQ(indexRequests(), 1);
    FakeResponse archive = zipResponse({});
    // The wanted database comes second and inside a folder, so it has to be found by its file
    // name, not by position or full path.
    const QByteArray zip = ZipBuilder()
                               .add(QStringLiteral("other.db"), "not this one")
                               .add(QStringLiteral("data/gutenberg_index.db"),
                                    gutenbergCatalogueBytes(sampleGutenbergCatalogue()))
                               .build();
    // The body goes out in two pieces, 100 bytes and the rest. The records expected below show no
    // partial progress for it: they go from zero straight to 0.9 with all n bytes.
    archive.chunks = {zip.left(100), zip.mid(100)};
    server.on("GET", kArchivePath, archive);

    const Run run = install();
    ASSERT_FALSE(run.error) << run.error->toStdString();
    EXPECT_EQ(indexRequests(), 2); // fetched again although cached
    const qint64 n = zip.size();
    EXPECT_EQ(run.records, (std::vector<LibraryIndexInstallProgress>{
                               {0, 0, 0.0, false}, {n, n, 0.9, true}, {n, n, 0.95, true}, {n, n, 1.0, true}}));
    EXPECT_TRUE(service.isInitialized());
    EXPECT_EQ(*awaitOutcome(service.totalAvailableBooksCount(false)).value, 5);
    EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("gutenberg_index.db")});

    // The child tables got their book_id indexes, and formats the index of
    // listed EPUBs, before the file went live.
    SqliteConnection installed(service.databasePath(), SqliteConnection::OpenMode::readOnly);
    // The books table adds no name here, because SQLite keeps an INTEGER PRIMARY KEY in the table
    // itself without a separate index.
    const std::vector<QueryRow> indexes = installed.select(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"));
    QStringList names;
    for (const QueryRow &row : indexes)
        names << row.readString(QStringLiteral("name"));
    EXPECT_EQ(names, (QStringList{QStringLiteral("bookshelves_book_id_index"), QStringLiteral("formats_book_id_index"),
                                  QStringLiteral("formats_listed_epub_index"), QStringLiteral("languages_book_id_index"),
                                  QStringLiteral("subjects_book_id_index")}));
}

TEST(GutenbergChildIndexes, AddedOnlyWhereMissing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("g.db"));
    writeGutenbergCatalogue(path, sampleGutenbergCatalogue());
    SqliteConnection db(path);
    // This index already starts with book_id, so formats should not get formats_book_id_index as
    // well.
    db.executeScript(QStringLiteral("CREATE INDEX own_formats ON formats(book_id, mime_type);"));
    GutenbergDatabaseService::addChildIndexes(db);
    GutenbergDatabaseService::addChildIndexes(db); // a second run adds nothing
    const std::vector<QueryRow> indexes = db.select(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'formats' ORDER BY name"));
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(indexes[0].readString(QStringLiteral("name")), QStringLiteral("formats_listed_epub_index"));
    EXPECT_EQ(indexes[1].readString(QStringLiteral("name")), QStringLiteral("own_formats"));
    // Two on formats plus one each on languages, subjects and bookshelves.
    EXPECT_EQ(db.select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'")).size(), 5u);
}

TEST_F(GutenbergInstallTest, ProgressWithAKnownLength)
{
    const QByteArray zip =
        ZipBuilder().add(QStringLiteral("gutenberg_index.db"), gutenbergCatalogueBytes(sampleGutenbergCatalogue())).build();
    server.on("GET", kArchivePath, zipResponse(zip));
    const Run run = install();
    ASSERT_FALSE(run.error) << run.error->toStdString();
    const qint64 n = zip.size();
    // The least possible is one starting record, one download record and three closing ones. This
    // also keeps the index arithmetic below from going under zero.
    ASSERT_GE(run.records.size(), 5u);
    const size_t last = run.records.size() - 1;
    // Checks the download records only, between the starting record and the last three.
    // Downloading fills the first 0.85 of the bar: half the bytes give 0.425, all of them 0.85.
    // With five records the loop checks just index 1.
    for (size_t i = 1; i < last - 2; ++i) {
        EXPECT_EQ(run.records[i].totalBytes, n);
        EXPECT_DOUBLE_EQ(run.records[i].progress, double(run.records[i].receivedBytes) / double(n) * 0.85);
    }
    EXPECT_EQ(run.records[last - 3].receivedBytes, n);
    EXPECT_EQ(run.records[last], (LibraryIndexInstallProgress{n, n, 1.0, true}));
}

// One way for an install to fail: serve sets up the routes that cause it, and error is the exact
// message expected. The name becomes part of the test name, so it may hold only letters, digits
// and underscores.
struct FailureCase
{
    const char *name;
    std::function<void(FakeHttpServer &)> serve;
    QString error;
};

class GutenbergInstallFailureTest : public GutenbergInstallTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(GutenbergInstallFailureTest, FailsAndKeepsThePreviousCatalogue)
{
    // The old catalogue has one book and the sample counts five, so a final count of 1 shows that
    // the old file is still the one in place.
    writeGutenbergCatalogue(service.databasePath(), {listedBook(1, QStringLiteral("Old"), 1)});
    ASSERT_EQ(openedCount(), 1);
    // Runs after the fixture's constructor, so a case can replace the index route set there.
    GetParam().serve(server);
    LogCollector logs;
    const Run run = install();
    ASSERT_TRUE(run.error);
    EXPECT_EQ(*run.error, GetParam().error);
    EXPECT_TRUE(logs.contains(QStringLiteral("Error installing Gutenberg database: ") + GetParam().error));
    // The service is left closed after a failed install, though it was open before; openedCount()
    // below has to initialize it again from the kept file.
    EXPECT_FALSE(service.isInitialized());
    EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("gutenberg_index.db")});
    EXPECT_EQ(openedCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, GutenbergInstallFailureTest,
    ::testing::Values(
        FailureCase{"ResourceNotConfigured",
                    [](FakeHttpServer &server) {
                        // Drops the constructor's index route, so the index without a Gutenberg
                        // entry is the one served.
                        server.clearRoutes();
                        server.on("GET", "/resources_index.json", FakeResponse::json(200, resourceIndex(server, false)));
                    },
                    QStringLiteral("Project Gutenberg index resource is not configured.")},
        FailureCase{"ServerError",
                    [](FakeHttpServer &server) { server.on("GET", kArchivePath, FakeResponse::text(500, "down")); },
                    QStringLiteral("Failed to download Gutenberg index: HTTP 500")},
        FailureCase{"NoCatalogueEntry",
                    [](FakeHttpServer &server) {
                        // A well-formed archive whose only entry has another name, so the download
                        // succeeds and the search for the database fails.
                        server.on("GET", kArchivePath,
                                  zipResponse(ZipBuilder().add(QStringLiteral("works.db"), "x").build()));
                    },
                    QStringLiteral("Gutenberg archive does not contain gutenberg_index.db.")},
        FailureCase{"WithoutFormatsTable",
                    [](FakeHttpServer &server) {
                        // The archive and its entry name are right here; only a look inside the
                        // extracted database can reveal the absent table.
                        GutenbergCatalogueOptions options;
                        options.withFormatsTable = false;
                        server.on("GET", kArchivePath,
                                  zipResponse(ZipBuilder()
                                                  .add(QStringLiteral("gutenberg_index.db"),
                                                       gutenbergCatalogueBytes(sampleGutenbergCatalogue(), options))
                                                  .build()));
                    },
                    QStringLiteral("Downloaded catalogue database has no table \"formats\".")}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

} // namespace
