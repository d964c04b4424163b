/*
 * Runs the command line tool as a child process through the life of a catalogue: queries before it
 * exists, install, queries, uninstall. Each step is a process of its own, so what one leaves for
 * the next has to be in the shared documents folder. runTool() turns the output into JSON values,
 * where the last line is the result and earlier ones are progress. The steps build on each other
 * and must keep their order.
 */
#include "catalogue_fixture.h"

#include "support/fake_http_server.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct ToolRun
{
    int exitCode = -1;
    std::vector<nlohmann::json> lines;
    // Needs at least one line, which runTool() ensures by adding a null when the tool printed
    // nothing.
    const nlohmann::json &last() const { return lines.back(); }
};

QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
}

ToolRun runTool(QStringList args, const QString &documents)
{
    // Prepended in reverse, so {"count"} becomes catalog aozora count, followed by the documents
    // option.
    args.prepend(QStringLiteral("aozora"));
    args.prepend(QStringLiteral("catalog"));
    args << QStringLiteral("--documents") << documents;
    QProcess process;
    process.start(toolPath(), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << args.join(' ').toStdString();
    ToolRun run;
    run.exitCode = process.exitCode();
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // Parses without exceptions; a line that is not JSON becomes a discarded value and is
        // reported with its text by the check below.
        run.lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
        EXPECT_FALSE(run.lines.back().is_discarded()) << line.toStdString();
    }
    if (run.lines.empty())
        run.lines.push_back(nlohmann::json());
    return run;
}

} // namespace

TEST(BookctlCatalog, AozoraInstallQueryAndUninstall)
{
    // The tool is a separate program beside the test binary, so without it the test is skipped
    // rather than failed.
    if (!QFileInfo::exists(toolPath()))
        GTEST_SKIP() << "quorvel-bookctl not built";
    TempDocuments home;
    const QString documents = home.root() + QStringLiteral("/docs");
    const nlohmann::json notInstalled = {{"ok", false}, {"error", "Aozora index database is not installed."}};

    // Without a catalogue each query must end with code 1 and the same error, not with an empty
    // result that looks like a search without hits.
    for (const QStringList &query : {QStringList{QStringLiteral("count")}, QStringList{QStringLiteral("latest")},
                                     QStringList{QStringLiteral("search"), QStringLiteral("国")},
                                     QStringList{QStringLiteral("get"), QStringLiteral("100")}}) {
        const ToolRun run = runTool(query, documents);
        EXPECT_EQ(run.exitCode, 1) << query.join(' ').toStdString();
        EXPECT_EQ(run.last(), notInstalled);
    }

    FakeHttpServer server;
    server.on("GET", "/resources_index.json",
              FakeResponse::json(200, R"({"cloudflare_resources": {"resources": [{"id": "aozora_works_index",
                                       "relative_path": "aozora/index.zip"}]}})"));
    FakeResponse archive;
    archive.contentType = "application/zip";
    archive.body = ZipBuilder().add(QStringLiteral("aozora_works_index_clean.db"), catalogueBytes(sampleCatalogue())).build();
    server.on("GET", "/aozora/index.zip", archive);

    const ToolRun installed =
        runTool({QStringLiteral("install"), QStringLiteral("--resource-host"), server.baseUrl().toString()}, documents);
    EXPECT_EQ(installed.exitCode, 0);
    // One zero record, at least one of the download, three of the processing and the result line
    // make six; the check asks for five so that the lines read below exist.
    ASSERT_GE(installed.lines.size(), 5u);
    EXPECT_EQ(installed.lines.front(),
              (nlohmann::json{{"receivedBytes", 0}, {"totalBytes", 0}, {"progress", 0.0}, {"isProcessing", false}}));
    const qint64 n = archive.body.size();
    // The last progress record comes just before the result line, hence size() - 2.
    EXPECT_EQ(installed.lines[installed.lines.size() - 2],
              (nlohmann::json{{"receivedBytes", n}, {"totalBytes", n}, {"progress", 1.0}, {"isProcessing", true}}));
    EXPECT_EQ(installed.last(), (nlohmann::json{{"ok", true}, {"error", nullptr}}));

    EXPECT_EQ(runTool({QStringLiteral("count")}, documents).last(), (nlohmann::json{{"count", 7}}));

    // The old form 國 must also find titles written with 国. Works 100 (5001 characters) and 200
    // (20000) are the two hits; work 500, by 国木田, has 80000 characters and is not short.
    const ToolRun found = runTool({QStringLiteral("search"), QStringLiteral("國"), QStringLiteral("--length"),
                                   QStringLiteral("short")},
                                  documents);
    EXPECT_EQ(found.exitCode, 0);
    ASSERT_EQ(found.last()["count"], 2);
    // Work 200 has a subtitle but no file size, so the whole object shows both a filled optional
    // field and a null one.
    EXPECT_EQ(found.last()["works"][0],
              (nlohmann::json{{"workId", "200"},
                              {"title", "国の話"},
                              {"subtitle", "上巻"},
                              {"authors", {"澤田龍之介"}},
                              {"authorLabel", "澤田龍之介"},
                              {"releaseDate", "2021-05-05"},
                              {"htmlFileUrl", "https://www.aozora.gr.jp/cards/200.html"},
                              {"htmlFileSize", nullptr},
                              {"contentCharacterCount", 20000}}));
    // The sample stores this id as an integer, yet it must come out as text like the others.
    EXPECT_EQ(found.last()["works"][1]["workId"], "100");

    EXPECT_EQ(runTool({QStringLiteral("latest")}, documents).last()["count"], 7);
    // Without a search term nothing is filtered out, so the seven works come back.
    EXPECT_EQ(runTool({QStringLiteral("search")}, documents).last()["count"], 7);
    // Work 300 has one row per author. They are joined into one label, and the space stored after
    // 寛 is gone.
    EXPECT_EQ(runTool({QStringLiteral("get"), QStringLiteral("300")}, documents).last()["authorLabel"],
              "芥川龍之介 / 菊池寛");
    const ToolRun missing = runTool({QStringLiteral("get"), QStringLiteral("999")}, documents);
    // An unknown id is a valid answer here: null with code 0, unlike the missing catalogue above,
    // which gives code 1.
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_TRUE(missing.last().is_null());

    const ToolRun removed = runTool({QStringLiteral("uninstall")}, documents);
    EXPECT_EQ(removed.last(), (nlohmann::json{{"ok", true}, {"error", nullptr}}));
    // The folder must be back in its first state, with the very same error as before the install.
    EXPECT_EQ(runTool({QStringLiteral("count")}, documents).last(), notInstalled);
}

TEST(BookctlCatalog, AozoraInstallFailurePrintsTheError)
{
    if (!QFileInfo::exists(toolPath()))
        GTEST_SKIP() << "quorvel-bookctl not built";
    TempDocuments home;
    FakeHttpServer server;
    // The index itself loads but lists nothing, so the failure comes from the lookup and no
    // archive is requested.
    server.on("GET", "/resources_index.json", FakeResponse::json(200, R"({"cloudflare_resources": {"resources": []}})"));
    const ToolRun run = runTool({QStringLiteral("install"), QStringLiteral("--resource-host"), server.baseUrl().toString()},
                                home.root());
    EXPECT_EQ(run.exitCode, 1);
    // The service's message must reach the user unchanged in the result line.
    EXPECT_EQ(run.last(), (nlohmann::json{{"ok", false}, {"error", "Aozora index resource not found in AssetManager index."}}));
}
