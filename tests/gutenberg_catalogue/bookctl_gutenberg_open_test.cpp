// quorvel-bookctl catalog open gutenberg: a listed book brought into the
// library from the service's cache, then found again.
#include "gutenberg_fixture.h"

#include "book_import/import_test_support.h"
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

// Expects the tool in the same folder as the test executable; the test skips itself when nothing
// is found there.
QString gutenbergOpenToolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
}

// Runs the tool to its end and returns its standard output as one JSON value per non-blank line.
// Parsing runs with exceptions off, so a line that is no JSON becomes a discarded value in the
// list instead of ending the test with a throw. The list holds at least one entry, which lets
// callers use back() freely.
std::vector<nlohmann::json> runGutenbergOpenTool(const QStringList &args, int *exitCode)
{
    QProcess process;
    process.start(gutenbergOpenToolPath(), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << args.join(' ').toStdString();
    *exitCode = process.exitCode();
    std::vector<nlohmann::json> lines;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
    }
    // A null value stands in when the tool printed nothing, so back() stays valid and the
    // comparisons fail in the ordinary way.
    if (lines.empty())
        lines.push_back(nlohmann::json());
    return lines;
}

} // namespace

TEST(BookctlGutenbergOpen, ACachedBookIsImportedThenFoundAgain)
{
    if (!QFileInfo::exists(gutenbergOpenToolPath()))
        GTEST_SKIP() << "quorvel-bookctl not built";
    TempDocuments home;
    const QString documents = home.root() + QStringLiteral("/docs");
    FakeHttpServer server;
    // The index gives the archive by relative path, g/index.zip. The install command gets this
    // server's base URL as its resource host, so that path leads to the /g/index.zip handler
    // below.
    server.on("GET", "/resources_index.json",
              FakeResponse::json(200, R"({"cloudflare_resources": {"resources": [{"id": "gutenberg_index",
                                       "relative_path": "g/index.zip"}]}})"));
    FakeResponse index;
    index.contentType = "application/zip";
    index.body = ZipBuilder()
                     .add(QStringLiteral("gutenberg_index.db"),
                          gutenbergCatalogueBytes({listedBook(84, QStringLiteral("Frankenstein"), 5000)}))
                     .build();
    server.on("GET", "/g/index.zip", index);
    int code = -1;
    // Book 84 has to be in the installed catalogue before it can be opened, and both commands must
    // name the same documents folder.
    runGutenbergOpenTool({QStringLiteral("catalog"), QStringLiteral("gutenberg"), QStringLiteral("install"),
                          QStringLiteral("--resource-host"), server.baseUrl().toString(),
                          QStringLiteral("--documents"), documents},
                         &code);
    ASSERT_EQ(code, 0);

    // The service answers that the book is already cached and points back at this server, so the
    // EPUB comes from the handler below.
    server.on("POST", "/v1/book/gutenberg/cache/status",
              FakeResponse::json(200, QByteArray(R"({"cached": true, "url": ")")
                                          + server.url(QStringLiteral("/r2/84.epub")).toString().toUtf8() + R"("})"));
    FakeResponse epub;
    epub.contentType = "application/epub+zip";
    epub.body = makeEpub();
    server.on("GET", "/r2/84.epub", epub);
    // Both runs share this argument list, so a difference between their results comes from what
    // the first run left in the library.
    const QStringList open{QStringLiteral("catalog"),  QStringLiteral("open"),    QStringLiteral("gutenberg"),
                           QStringLiteral("84"),       QStringLiteral("--api"),   server.baseUrl().toString(),
                           QStringLiteral("--token"),  QStringLiteral("tok"),     QStringLiteral("--documents"),
                           documents,                  QStringLiteral("--no-window")};
    const std::vector<nlohmann::json> first = runGutenbergOpenTool(open, &code);
    EXPECT_EQ(code, 0);
    // Fatal, because the lines below index into the list.
    ASSERT_GE(first.size(), 5u);
    EXPECT_EQ(first[1]["message"], "Checking library status...");
    EXPECT_EQ(first[2], (nlohmann::json{{"progress", nullptr}, {"message", "Checking cache status..."}, {"detail", ""}}));
    const nlohmann::json &done = first.back();
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["format"], "epub");
    EXPECT_EQ(done["cloudId"], "gutenberg:84");
    EXPECT_EQ(done["downloaded"], true);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(done["filePath"].get<std::string>())).isFile());

    const std::vector<nlohmann::json> again = runGutenbergOpenTool(open, &code);
    EXPECT_EQ(code, 0);
    // The same bookUuid with downloaded false shows that the second run found the stored book and
    // did not import another copy.
    EXPECT_EQ(again.back()["bookUuid"], done["bookUuid"]);
    EXPECT_EQ(again.back()["downloaded"], false);
}
