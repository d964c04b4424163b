// quorvel-bookctl catalog open: a work of the installed catalogue brought
// into the library from a fake back end, then found there again.
#include "catalogue_fixture.h"

#include "support/fake_http_server.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

QString openToolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
}

// Runs the tool to its end and parses its output as one JSON value per line. The result has at
// least one element, a null when nothing was printed, so front() and back() may be called
// unchecked.
std::vector<nlohmann::json> runOpenTool(const QStringList &args, int *exitCode)
{
    QProcess process;
    process.start(openToolPath(), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << args.join(' ').toStdString();
    *exitCode = process.exitCode();
    std::vector<nlohmann::json> lines;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        // Splitting at newlines gives an empty piece after the last one, which is no JSON and is
        // passed over.
        if (line.trimmed().isEmpty())
            continue;
        // With exceptions turned off a bad line becomes a discarded value, which fails the check
        // below and shows the text instead of ending the test.
        lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
        EXPECT_FALSE(lines.back().is_discarded()) << line.toStdString();
    }
    if (lines.empty())
        lines.push_back(nlohmann::json());
    return lines;
}

} // namespace

TEST(BookctlCatalogOpen, AnAozoraWorkIsImportedThenFoundAgain)
{
    if (!QFileInfo::exists(openToolPath()))
        GTEST_SKIP() << "quorvel-bookctl not built";
    TempDocuments home;
    const QString documents = home.root() + QStringLiteral("/docs");
    FakeHttpServer server;
    // This index has no root path, so the relative path is looked up directly under the resource
    // host, at /aozora/index.zip.
    server.on("GET", "/resources_index.json",
              FakeResponse::json(200, R"({"cloudflare_resources": {"resources": [{"id": "aozora_works_index",
                                       "relative_path": "aozora/index.zip"}]}})"));
    FakeResponse index;
    index.contentType = "application/zip";
    index.body =
        ZipBuilder().add(QStringLiteral("aozora_works_index_clean.db"), catalogueBytes(sampleCatalogue())).build();
    server.on("GET", "/aozora/index.zip", index);
    int code = -1;
    // Opening a work needs the installed catalogue, so this runs first. Both tool runs share the
    // same documents folder, the only place where the catalogue can pass from one process to the
    // next.
    runOpenTool({QStringLiteral("catalog"), QStringLiteral("aozora"), QStringLiteral("install"),
                 QStringLiteral("--resource-host"), server.baseUrl().toString(), QStringLiteral("--documents"),
                 documents},
                &code);
    ASSERT_EQ(code, 0);

    // The back end does not send the book itself but a link to it, here to another route of the
    // same fake server.
    server.on("POST", "/v1/book/aozora/cache",
              FakeResponse::json(200, QByteArray(R"({"url": ")") + server.url(QStringLiteral("/w/200.zip")).toString().toUtf8()
                                          + R"(", "size": 100})"));
    FakeResponse work;
    work.contentType = "application/zip";
    work.body = ZipBuilder().add(QStringLiteral("200/200.html"), "<html><body>work</body></html>").build();
    server.on("GET", "/w/200.zip", work);
    // The work id stands at index 3 and is swapped there further down, so the order of the first
    // arguments matters.
    const QStringList open{QStringLiteral("catalog"), QStringLiteral("open"),      QStringLiteral("aozora"),
                           QStringLiteral("200"),     QStringLiteral("--api"),     server.baseUrl().toString(),
                           QStringLiteral("--token"), QStringLiteral("tok"),       QStringLiteral("--documents"),
                           documents,                 QStringLiteral("--user"),    QStringLiteral("user-1"),
                           QStringLiteral("--no-window")};
    const std::vector<nlohmann::json> first = runOpenTool(open, &code);
    EXPECT_EQ(code, 0);
    // With five lines or more, the second line and the last but one are different lines, and both
    // can be checked along with the result.
    ASSERT_GE(first.size(), 5u);
    EXPECT_EQ(first.front(), (nlohmann::json{{"progress", 0.0}, {"message", "Initializing..."}, {"detail", ""}}));
    EXPECT_EQ(first[1]["message"], "Requesting book cache...");
    EXPECT_EQ(first[first.size() - 2]["message"], "Importing to library...");
    const nlohmann::json &done = first.back();
    EXPECT_EQ(done["ok"], true);
    EXPECT_TRUE(done["error"].is_null());
    EXPECT_EQ(done["format"], "aozora");
    EXPECT_EQ(done["cloudId"], "aozora:200");
    EXPECT_EQ(done["downloaded"], true);
    EXPECT_EQ(done["restored"], false);
    const QString path = QString::fromStdString(done["filePath"].get<std::string>());
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_TRUE(path.startsWith(QDir(documents).filePath(QStringLiteral("books/"))));

    // The same arguments in a new process must give the same book without a download, so the first
    // import has to be remembered in the documents folder.
    const std::vector<nlohmann::json> again = runOpenTool(open, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(again.back()["bookUuid"], done["bookUuid"]);
    EXPECT_EQ(again.back()["downloaded"], false);

    QStringList missing = open;
    // 999 is not in the sample catalogue. The tool then ends with code 1 and an error that names
    // the id.
    missing[3] = QStringLiteral("999");
    const std::vector<nlohmann::json> unknown = runOpenTool(missing, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(unknown.back()["ok"], false);
    EXPECT_EQ(unknown.back()["error"], "No work 999 in the aozora catalogue");
}
