/*
 * Drives the quorvel-bookctl executable through the life of a Gutenberg catalogue: a search before
 * there is one, the installation from a fake HTTP server, queries, and removal. Each command is a
 * separate process started by runTool, so what carries over from one to the next is the documents
 * folder they share. runTool turns the output into JSON lines, and the checks mostly look at the
 * last of them, the command's result. The steps depend on their order: the queries need the
 * installation before them, and the final check needs the uninstall.
 */
#include "gutenberg_fixture.h"

#include "support/fake_http_server.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// What one run of the tool left behind. last() needs a non-empty list, which runTool provides by
// adding a null value when there was no output.
struct ToolRun
{
    int exitCode = -1;
    std::vector<nlohmann::json> lines;
    const nlohmann::json &last() const { return lines.back(); }
};

QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
}

// Builds the whole command line around args, which is taken by value so it can be changed here.
// For example {"search"} becomes catalog gutenberg search --documents followed by the folder.
ToolRun runTool(QStringList args, const QString &documents)
{
    // Prepended in reverse: "catalog" goes in second and so ends up first.
    args.prepend(QStringLiteral("gutenberg"));
    args.prepend(QStringLiteral("catalog"));
    args << QStringLiteral("--documents") << documents;
    QProcess process;
    process.start(toolPath(), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << args.join(' ').toStdString();
    ToolRun run;
    run.exitCode = process.exitCode();
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        // Splitting at newlines leaves an empty piece after the final one, which is no output
        // line.
        if (line.trimmed().isEmpty())
            continue;
        run.lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
        // A line that is no JSON fails the test but stays in the list, so the positions of the
        // other lines do not shift.
        EXPECT_FALSE(run.lines.back().is_discarded()) << line.toStdString();
    }
    if (run.lines.empty())
        run.lines.push_back(nlohmann::json());
    return run;
}

} // namespace

TEST(BookctlGutenberg, InstallSearchAndUninstall)
{
    if (!QFileInfo::exists(toolPath()))
        GTEST_SKIP() << "quorvel-bookctl not built";
    TempDocuments home;
    const QString documents = home.root() + QStringLiteral("/docs");
    // Expected twice: before the installation and again after the uninstall.
    const nlohmann::json notInstalled = {{"ok", false},
                                         {"error", "Project Gutenberg index database is not installed."}};
    const ToolRun before = runTool({QStringLiteral("search")}, documents);
    EXPECT_EQ(before.exitCode, 1);
    EXPECT_EQ(before.last(), notInstalled);

    FakeHttpServer server;
    server.on("GET", "/resources_index.json",
              FakeResponse::json(200, R"({"cloudflare_resources": {"resources": [{"id": "gutenberg_index",
                                       "relative_path": "g/index.zip"}]}})"));
    FakeResponse archive;
    archive.contentType = "application/zip";
    archive.body = ZipBuilder()
                       .add(QStringLiteral("gutenberg_index.db"), gutenbergCatalogueBytes(sampleGutenbergCatalogue()))
                       .build();
    server.on("GET", "/g/index.zip", archive);
    const ToolRun installed =
        runTool({QStringLiteral("install"), QStringLiteral("--resource-host"), server.baseUrl().toString()}, documents);
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_EQ(installed.last(), (nlohmann::json{{"ok", true}, {"error", nullptr}}));
    // The line just before the result is a progress report, and it must have reached the full 1.0.
    EXPECT_EQ(installed.lines[installed.lines.size() - 2]["progress"], 1.0);

    // The text 1342 alone matches three sample books, 1342, 100 and 21342. The threshold of 10000
    // downloads drops 21342, which leaves two, the most downloaded first.
    const ToolRun found = runTool({QStringLiteral("search"), QStringLiteral("1342"), QStringLiteral("--downloads"),
                                   QStringLiteral("10000")},
                                  documents);
    EXPECT_EQ(found.exitCode, 0);
    EXPECT_EQ(found.last()["total"], 2);
    // Fatal, because both entries are indexed below.
    ASSERT_EQ(found.last()["books"].size(), 2u);
    EXPECT_EQ(found.last()["books"][0],
              (nlohmann::json{{"id", 1342},
                              {"title", "Pride and Prejudice"},
                              {"authorLabel", "Austen, Jane"},
                              {"languages", {"en"}},
                              {"downloadCount", 60000},
                              {"bookshelves", {"Category: Classics of Literature", "Best Books Ever Listings"}},
                              {"epubUrl", "https://www.gutenberg.org/ebooks/1342.epub3.images"}}));
    EXPECT_EQ(found.last()["books"][1]["id"], 100);

    EXPECT_EQ(runTool({QStringLiteral("search"), QStringLiteral("--language"), QStringLiteral("fr")}, documents)
                  .last()["books"][0]["id"],
              21342);
    // Filters combine: science fiction matches books 100 and 600, and of these just 600 has an
    // HTML format.
    EXPECT_EQ(runTool({QStringLiteral("search"), QStringLiteral("--category"), QStringLiteral("science-fiction"),
                       QStringLiteral("--format"), QStringLiteral("html")},
                      documents)
                  .last()["total"],
              1);
    // The shelf has a single match, which sits on page 1. Page 2 is therefore an empty array and
    // not an error.
    EXPECT_EQ(runTool({QStringLiteral("search"), QStringLiteral("--bookshelf"), QStringLiteral("best books"),
                       QStringLiteral("--page"), QStringLiteral("2")},
                      documents)
                  .last()["books"],
              nlohmann::json::array());
    // An administrator sees six books where a reader sees five. With no filter set, the count of
    // available books and the search total must agree.
    const ToolRun admin = runTool({QStringLiteral("search"), QStringLiteral("--admin")}, documents);
    EXPECT_EQ(admin.last()["available"], admin.last()["total"]);
    EXPECT_EQ(admin.last()["total"], 6);

    // Having no categories to list gives an empty array, not an error object.
    EXPECT_EQ(runTool({QStringLiteral("categories")}, documents).last(), nlohmann::json::array());
    EXPECT_EQ(runTool({QStringLiteral("bookshelves")}, documents).last().size(), 3u);
    EXPECT_EQ(runTool({QStringLiteral("get"), QStringLiteral("700")}, documents).last()["title"], "Untitled");
    // No sample book has the id 4242; the result is null.
    EXPECT_TRUE(runTool({QStringLiteral("get"), QStringLiteral("4242")}, documents).last().is_null());

    EXPECT_EQ(runTool({QStringLiteral("uninstall")}, documents).last(), (nlohmann::json{{"ok", true}, {"error", nullptr}}));
    // Runs in a new process, so the answer reflects what the uninstall left on disk.
    EXPECT_EQ(runTool({QStringLiteral("bookshelves")}, documents).last(), notInstalled);
}
