/*
 * Drives the catalogue service's download, unpack and install against a fake HTTP server and a
 * temporary documents folder. The server first answers with a resource index that names the
 * archive, then with the archive itself, and install() gathers the progress records and the final
 * error. The success tests check the record sequence and the number of works the service can then
 * read. The failure tests first put a one-work catalogue in place and check that it is still
 * there, alone in its folder, after the install gave up. The last tests cover the download limit,
 * leftovers of earlier runs and uninstalling.
 */
#include "catalogue_fixture.h"

#include "core/utils/download_temporaries.h"
#include "services/asset_manager.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QString kArchivePath = QStringLiteral("/packs/aozora/index.zip");

// With withAozora false the index is still well formed but lists just a dictionary, so a lookup of
// the catalogue's id fails rather than the parsing.
QByteArray resourceIndex(const FakeHttpServer &server, bool withAozora = true)
{
    const QByteArray entry =
        withAozora ? R"({"type": "catalogue", "id": "aozora_works_index", "relative_path": "aozora/index.zip"})"
                   : R"({"type": "dictionary", "id": "jmdict_en", "relative_path": "dict/jmdict.zip"})";
    // The root path points back at the fake server, so root "/packs/" and relative path
    // "aozora/index.zip" join to kArchivePath. A change to one of the three must be made in the
    // others too.
    return R"({"cloudflare_resources": {"root_path": ")" + server.url(QStringLiteral("/packs/")).toString().toUtf8()
        + R"(", "resources": [)" + entry + "]}}";
}

// Sets the uncompressed size of the one entry of an archive to size in its
// local header and the central directory (as a hostile archive may lie).
QByteArray withDeclaredSize(QByteArray zip, quint32 size)
{
    // Writes four bytes with the lowest first, as zip headers store numbers: 1024 (0x400) becomes
    // 00 04 00 00.
    auto put = [&zip](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char((value >> (8 * i)) & 0xff);
    };
    // The first match of each signature is taken, which is enough for an archive of one entry. The
    // uncompressed size lies 22 bytes into the local header and 24 bytes into the central
    // directory record.
    const qsizetype local = zip.indexOf(QByteArray("PK\x03\x04", 4));
    const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    put(local + 22, size);
    put(central + 24, size);
    return zip;
}

FakeResponse zipResponse(const QByteArray &zip)
{
    FakeResponse response;
    response.contentType = "application/zip";
    response.body = zip;
    return response;
}

// Googletest builds a new fixture for each test, so folder, server routes and service start fresh
// every time.
class AozoraInstallTest : public ::testing::Test
{
protected:
    // Only the resource index is routed here. The archive route is left to each test, and a test
    // that adds none gets a 404 for the archive.
    AozoraInstallTest()
        : preferences(home.root() + QStringLiteral("/preferences.ini"))
        , assets(preferences, BackendEndpoints{QString(), server.baseUrl().toString()}, clock)
        , service(assets, nullptr, home.root() + QStringLiteral("/documents"))
    {
        server.on("GET", "/resources_index.json", FakeResponse::json(200, resourceIndex(server)));
    }

    void serveArchive(FakeResponse response) { server.on("GET", kArchivePath, std::move(response)); }

    struct Run
    {
        std::vector<LibraryIndexInstallProgress> records;
        std::optional<QString> error;
    };

    // Runs one install to its end and returns what the caller was told. The callback holds a
    // reference to the local run, so no progress call may come after this function returns.
    Run install()
    {
        Run run;
        const auto outcome = awaitOutcome(service.downloadAndInstall(
            [&run](const LibraryIndexInstallProgress &progress) { run.records.push_back(progress); }));
        run.error = outcome.error;
        return run;
    }

    // Opens the catalogue on disk and counts its works. It returns -1 when opening fails, which
    // keeps that apart from an empty catalogue's 0. As it leaves the service open, checks of
    // isInitialized() have to come before it.
    int openedCount()
    {
        const auto opened = awaitOutcome(service.initialize());
        if (opened.error)
            return -1;
        return *awaitOutcome(service.getTotalBookCount()).value;
    }

    // The files of the catalogue's folder, hidden ones included.
    QStringList folderFiles() const
    {
        // The temporaries of a download start with a dot, so without QDir::Hidden a leftover would
        // go unnoticed. Sorting by name gives the lists compared below a fixed order.
        return QDir(QFileInfo(service.databasePath()).path())
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Members are built in this order, and the constructor relies on it: preferences needs the
    // folder, assets needs preferences, server and clock, and service needs assets. Moving one up
    // would hand out an object not yet built.
    TempDocuments home;
    FakeHttpServer server;
    FakeClock clock;
    PreferencesStore preferences;
    AssetManager assets;
    AozoraDatabaseService service;
};

TEST_F(AozoraInstallTest, InstallsWithProgressOfAKnownLength)
{
    // The database sits in a subfolder behind another file, so the install has to search the
    // entries for a .db file instead of taking the first one.
    const QByteArray zip = ZipBuilder().add(QStringLiteral("readme.txt"), "catalogue")
                               .add(QStringLiteral("index/aozora_works_index_clean.db"), catalogueBytes(sampleCatalogue()))
                               .build();
    serveArchive(zipResponse(zip));
    const Run run = install();
    ASSERT_FALSE(run.error) << run.error->toStdString();

    const qint64 n = zip.size();
    // Five is the least possible: the zero record, at least one download record and the three
    // processing records. With exactly five, last is 4 and the loop below checks record 1 alone.
    ASSERT_GE(run.records.size(), 5u);
    EXPECT_EQ(run.records.front(), (LibraryIndexInstallProgress{0, 0, 0.0, false}));
    const size_t last = run.records.size() - 1;
    EXPECT_EQ(run.records[last - 2], (LibraryIndexInstallProgress{n, n, 0.9, true}));
    EXPECT_EQ(run.records[last - 1], (LibraryIndexInstallProgress{n, n, 0.95, true}));
    EXPECT_EQ(run.records[last], (LibraryIndexInstallProgress{n, n, 1.0, true}));
    qint64 previous = 0;
    for (size_t i = 1; i < last - 2; ++i) {
        const LibraryIndexInstallProgress &record = run.records[i];
        EXPECT_GT(record.receivedBytes, previous);
        EXPECT_EQ(record.totalBytes, n);
        // The download fills the bar up to 0.85: half of the bytes gives 0.425 and the full length
        // 0.85, just under the 0.9 of the first processing record.
        EXPECT_DOUBLE_EQ(record.progress, double(record.receivedBytes) / double(n) * 0.85);
        EXPECT_FALSE(record.isProcessing);
        previous = record.receivedBytes;
    }
    // The last download record must have reached the full size, so no bytes are left unreported
    // before processing begins.
    EXPECT_EQ(previous, n);

    // Nothing called initialize() here: a successful install itself leaves the service open.
    EXPECT_TRUE(service.isInitialized());
    // The sample has eight rows, but two of them share work 300 for its two authors, so seven
    // works are counted.
    EXPECT_EQ(*awaitOutcome(service.getTotalBookCount()).value, 7);
    EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("aozora_works_index_clean.db")});
}

TEST_F(AozoraInstallTest, WithoutALengthNoProgressUntilProcessing)
{
    const QByteArray zip =
        ZipBuilder().add(QStringLiteral("works.db"), catalogueBytes(sampleCatalogue())).build();
    // The body is sent as chunks without an announced length. No fraction can be worked out then,
    // so no record comes between the zero record and 0.9, where the size is known from the bytes
    // received.
    FakeResponse response = zipResponse({});
    const qsizetype half = zip.size() / 2;
    response.chunks = {zip.left(half), zip.mid(half)};
    serveArchive(response);
    const Run run = install();
    ASSERT_FALSE(run.error) << run.error->toStdString();
    const qint64 n = zip.size();
    EXPECT_EQ(run.records, (std::vector<LibraryIndexInstallProgress>{
                               {0, 0, 0.0, false}, {n, n, 0.9, true}, {n, n, 0.95, true}, {n, n, 1.0, true}}));
    EXPECT_EQ(openedCount(), 7);
}

TEST_F(AozoraInstallTest, ReinstallReplacesAnOpenCatalogue)
{
    writeCatalogue(service.databasePath(), {sampleCatalogue().front()});
    // Opening the old catalogue first is the point of the test: the install must replace a file
    // the service is using, and the count then goes from 1 to 7 without another initialize().
    ASSERT_EQ(openedCount(), 1);
    serveArchive(zipResponse(ZipBuilder().add(QStringLiteral("a.db"), catalogueBytes(sampleCatalogue())).build()));
    ASSERT_FALSE(install().error);
    EXPECT_EQ(*awaitOutcome(service.getTotalBookCount()).value, 7);
}

struct FailureCase
{
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char *name;
    // Runs after the fixture's constructor, so it can add an archive route or replace the index
    // route set there.
    std::function<void(FakeHttpServer &)> serve;
    QString error; // the whole message, or a part of it when partial
    bool partial = false;
};

class AozoraInstallFailureTest : public AozoraInstallTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(AozoraInstallFailureTest, FailsAndKeepsThePreviousCatalogue)
{
    const FailureCase &c = GetParam();
    writeCatalogue(service.databasePath(), {sampleCatalogue().front()});
    ASSERT_EQ(openedCount(), 1);
    // Short enough for the stalled case, whose server waits 2500 ms between two chunks, to run out
    // of time at once.
    service.setTransferTimeout(std::chrono::milliseconds(300));
    c.serve(server);

    // Must exist before install() runs, so that the error logged during it is caught.
    LogCollector logs;
    const Run run = install();
    ASSERT_TRUE(run.error);
    if (c.partial) {
        EXPECT_TRUE(run.error->contains(c.error)) << run.error->toStdString();
    } else {
        EXPECT_EQ(*run.error, c.error);
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("Error installing Aozora database: ") + *run.error));
    ASSERT_FALSE(run.records.empty());
    EXPECT_EQ(run.records.front(), (LibraryIndexInstallProgress{0, 0, 0.0, false}));

    // Closed, the old file intact and nothing left beside it.
    EXPECT_FALSE(service.isInitialized());
    // One check covers both promises: the catalogue file is still there, and no download or
    // unpacking temporary stands beside it. openedCount() then shows that the file is still the
    // one-work catalogue.
    EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("aozora_works_index_clean.db")});
    EXPECT_EQ(openedCount(), 1);
}

// Cases run from the earliest step to the latest: index lookup, transfer, archive, database
// content. Messages that carry details from the library or the entry are compared in part.
// ArchiveNotFound needs no route, as a path without one is answered with 404.
INSTANTIATE_TEST_SUITE_P(
    Failures, AozoraInstallFailureTest,
    ::testing::Values(
        FailureCase{"ResourceMissing",
                    [](FakeHttpServer &server) {
                        // Drops the fixture's index route first, so that the index without the
                        // catalogue is the one served.
                        server.clearRoutes();
                        server.on("GET", "/resources_index.json",
                                  FakeResponse::json(200, resourceIndex(server, false)));
                    },
                    QStringLiteral("Aozora index resource not found in AssetManager index.")},
        FailureCase{"ArchiveNotFound", [](FakeHttpServer &) {}, QStringLiteral("Failed to download Aozora index: HTTP 404")},
        FailureCase{"NoDatabaseEntry",
                    [](FakeHttpServer &server) {
                        server.on("GET", kArchivePath,
                                  zipResponse(ZipBuilder().add(QStringLiteral("works.csv"), "a,b").build()));
                    },
                    QStringLiteral("Aozora archive does not contain a .db file.")},
        FailureCase{"NotAnArchive",
                    [](FakeHttpServer &server) { server.on("GET", kArchivePath, zipResponse("not a zip archive at all")); },
                    QStringLiteral("Invalid archive"), true},
        FailureCase{"DroppedConnection",
                    [](FakeHttpServer &server) {
                        FakeResponse response = zipResponse({});
                        // The connection closes after these 4096 bytes, before the body has been
                        // properly ended, so the transfer itself must fail.
                        response.chunks = {QByteArray(4096, 'x')};
                        response.dropAfterChunks = true;
                        server.on("GET", kArchivePath, response);
                    },
                    QStringLiteral("failed"), true},
        FailureCase{"StalledBody",
                    [](FakeHttpServer &server) {
                        FakeResponse response = zipResponse({});
                        response.chunks = {QByteArray(1024, 'x'), QByteArray(1024, 'y')};
                        response.delayBetweenChunks = std::chrono::milliseconds(2500);
                        server.on("GET", kArchivePath, response);
                    },
                    QStringLiteral("timed out after 300 ms"), true},
        FailureCase{"EntryIsNotSqlite",
                    [](FakeHttpServer &server) {
                        // The name ends in .db, so the entry is chosen and unpacked; only the look
                        // at its content can refuse it.
                        server.on("GET", kArchivePath,
                                  zipResponse(ZipBuilder().add(QStringLiteral("works.db"), QByteArray(8192, 'z')).build()));
                    },
                    QStringLiteral("Downloaded catalogue is not a readable SQLite database"), true},
        FailureCase{"DatabaseWithoutWorks",
                    [](FakeHttpServer &server) {
                        server.on("GET", kArchivePath,
                                  zipResponse(ZipBuilder().add(QStringLiteral("works.db"), databaseWithoutWorks()).build()));
                    },
                    QStringLiteral("Downloaded catalogue database has no table \"works\".")},
        FailureCase{"TruncatedDatabase",
                    [](FakeHttpServer &server) {
                        // Half of the file still starts with a valid SQLite header, so a check of
                        // the header alone would accept it. The expected text is just the start
                        // shared by the "not readable" and "no table" messages, since either may
                        // be met first.
                        const QByteArray db = catalogueBytes(sampleCatalogue());
                        server.on("GET", kArchivePath,
                                  zipResponse(ZipBuilder().add(QStringLiteral("works.db"), db.left(db.size() / 2)).build()));
                    },
                    QStringLiteral("Downloaded catalogue"), true},
        FailureCase{"EntryBeyondItsDeclaredSize",
                    [](FakeHttpServer &server) {
                        const QByteArray zip =
                            ZipBuilder().add(QStringLiteral("works.db"), catalogueBytes(sampleCatalogue())).build();
                        // Both headers claim 1024 bytes while the catalogue inflates to more. The
                        // unpacking has to stop by counting what it writes, not by believing the
                        // header.
                        server.on("GET", kArchivePath, zipResponse(withDeclaredSize(zip, 1024)));
                    },
                    QStringLiteral("inflates to more than its declared 1024 bytes"), true},
        FailureCase{"SymlinkEntry",
                    [](FakeHttpServer &server) {
                        server.on("GET", kArchivePath,
                                  zipResponse(ZipBuilder().addSymlink(QStringLiteral("works.db"), "/etc/passwd").build()));
                    },
                    QStringLiteral("is not a regular file"), true}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// An answer that never ends (or announces too much) stops at the limit
// instead of filling the disk; the previous catalogue stays.
TEST_F(AozoraInstallTest, ADownloadPastTheLimitIsRefused)
{
    writeCatalogue(service.databasePath(), {sampleCatalogue().front()});
    // 16 * 1024 is the 16384 named in the expected message.
    service.setMaxDownloadBytes(16 * 1024);
    struct Case
    {
        const char *name;
        FakeResponse response;
    };
    FakeResponse endless = zipResponse({});
    // 64 chunks of 4096 bytes make 262144, sixteen times the limit, so the download must be cut
    // off while it runs. The other case announces its 20480 bytes up front. Both must end in the
    // same message.
    endless.chunks = QList<QByteArray>(64, QByteArray(4096, 'x'));
    FakeResponse announced = zipResponse(QByteArray(20 * 1024, 'x'));
    for (const Case &c : {Case{"no length, too many bytes", endless}, Case{"a length past the limit", announced}}) {
        SCOPED_TRACE(c.name);
        serveArchive(c.response);
        const Run run = install();
        ASSERT_TRUE(run.error);
        EXPECT_EQ(*run.error, "The download is larger than the limit of 16384 bytes.");
        EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("aozora_works_index_clean.db")});
        // This also opens the catalogue again, so the second case too starts with an open service.
        EXPECT_EQ(openedCount(), 1);
    }
}

// What a killed install left beside the catalogue goes when the service
// starts; a download another window is still writing stays.
TEST_F(AozoraInstallTest, UnfinishedDownloadsOfAKilledRunAreRemovedAtStart)
{
    const QString folder = QFileInfo(service.databasePath()).path();
    // The first two names have the form of the service's own temporaries and must go. The third
    // holds "download" but not the catalogue's name, so it belongs to the user and must stay.
    for (const char *name : {".aozora_works_index_clean.db.download.Ab12Cd", ".aozora_works_index_clean.db.part.xY9z00",
                             "notes.download.txt"}) {
        QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left over");
    }
    // Kept open until the test ends, it stands for the download still being written. Destroying it
    // earlier would delete the file and void the check.
    const std::unique_ptr<QTemporaryFile> live =
        DownloadTemporaries::create(service.databasePath(), QStringLiteral("download"));
    // No method is called on this second service, so the cleaning up has to happen in its
    // constructor.
    AozoraDatabaseService restarted(assets, nullptr, home.root() + QStringLiteral("/documents"));
    EXPECT_EQ(folderFiles(), (QStringList{QFileInfo(live->fileName()).fileName(), QStringLiteral("notes.download.txt")}));
}

TEST_F(AozoraInstallTest, UninstallAfterInstallClosesAndDeletes)
{
    serveArchive(zipResponse(ZipBuilder().add(QStringLiteral("a.db"), catalogueBytes(sampleCatalogue())).build()));
    ASSERT_FALSE(install().error);
    ASSERT_TRUE(service.isInitialized());
    ASSERT_TRUE(awaitOutcome(service.uninstall()).finished);
    // Uninstalling must close the database as well as delete it, and leave nothing else in the
    // folder.
    EXPECT_FALSE(service.isInitialized());
    EXPECT_TRUE(folderFiles().isEmpty());
    EXPECT_FALSE(*awaitOutcome(service.isDbReady()).value);
}

} // namespace
