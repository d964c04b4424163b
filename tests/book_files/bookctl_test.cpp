/*
 * Runs quorvel-bookctl as a child process and checks its exit codes, the JSON it prints and the
 * files it writes. runTool starts the process and packs the outcome into a ToolRun, which the
 * tests then query. One test sends the fixture books through the meta command and the EPUBs among
 * them through sanitize as well; the other two pin exact values for chosen inputs. Each test skips
 * itself without the fixtures or the executable, and writes only to its own temporary folder.
 */
#include "book_files_test_support.h"

#include "support/zip_builder.h"
#include "support/fixture_books.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// After a run, json holds a discarded value if the printed text did not parse.
struct ToolRun
{
    int exitCode = -1;
    nlohmann::json json;
};

// The tool is looked for beside the test executable, so both have to be built into the same
// folder.
QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
}

// Waits up to 60 seconds and parses standard output alone. The checks are EXPECT because ASSERT
// needs a void function, so after a failure the caller still gets a ToolRun and goes on.
ToolRun runTool(const QStringList &args)
{
    QProcess process;
    process.start(toolPath(), args);
    EXPECT_TRUE(process.waitForFinished(60000)) << args.join(' ').toStdString();
    ToolRun run;
    run.exitCode = process.exitCode();
    const std::string out = process.readAllStandardOutput().toStdString();
    // The last argument turns exceptions off: bad output becomes a discarded value, and the next
    // check then reports the raw text.
    run.json = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(run.json.is_discarded()) << out;
    return run;
}

// Paths are relative to the fixture folder, since callers pass them to fixturePath. Sorting by
// name keeps the order of the PDFs stable between runs.
QStringList fixtureBooks()
{
    QStringList out = fixtureEpubs();
    const QDir pdfs(fixturePath(QStringLiteral("books/pdf")));
    for (const QString &name : pdfs.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        out << QStringLiteral("books/pdf/") + name;
    return out;
}

} // namespace

TEST(BookctlTool, SanitizeAndMetaRunOnEveryFixtureBook)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    if (!QFileInfo::exists(toolPath()))
        GTEST_SKIP() << "quorvel-bookctl not built";
    QTemporaryDir dir;
    for (const QString &book : fixtureBooks()) {
        SCOPED_TRACE(book.toStdString());
        const QString source = fixturePath(book);
        const bool unreadable = book.contains("unreadable-no-end-header");
        const bool pdf = book.endsWith(".pdf");

        const QString cover = dir.filePath(QFileInfo(book).completeBaseName() + ".png");
        const ToolRun meta = runTool({"meta", source, "--cover", cover});
        if (unreadable) {
            EXPECT_EQ(meta.exitCode, 1);
            EXPECT_TRUE(meta.json.contains("error"));
        } else if (meta.exitCode == 0) {
            // A readable book may succeed or fail here, but the JSON has to match the exit code:
            // all of these keys on 0, with null for what is unknown, or an error on 1.
            for (const char *key : {"title", "author", "language", "description", "publisher", "publishDate", "coverEntry"})
                EXPECT_TRUE(meta.json.contains(key)) << key;
            if (pdf) {
                EXPECT_TRUE(meta.json.at("title").is_null());
                EXPECT_TRUE(meta.json.at("coverEntry").is_null());
            }
            // A null cover means there was no picture to write; otherwise the file must decode as
            // PNG.
            if (!meta.json.at("cover").is_null()) {
                EXPECT_FALSE(QImage(cover, "PNG").isNull());
            }
        } else {
            EXPECT_EQ(meta.exitCode, 1);
            EXPECT_TRUE(meta.json.contains("error"));
        }

        if (pdf)
            continue;
        // One output path serves the whole loop, so later books are written to a name that may
        // already exist.
        const QString out = dir.filePath("out.epub");
        const ToolRun sanitize = runTool({"sanitize", source, out});
        if (unreadable) {
            EXPECT_EQ(sanitize.exitCode, 1);
            EXPECT_TRUE(sanitize.json.contains("error"));
            continue;
        }
        EXPECT_EQ(sanitize.exitCode, 0);
        EXPECT_FALSE(sanitize.json.at("overLimits").get<bool>());
        EXPECT_GT(sanitize.json.at("entries").get<int>(), 0);
        EXPECT_TRUE(sanitize.json.at("rewritten").is_array());
        EXPECT_TRUE(sanitize.json.at("aliases").is_array());
        EXPECT_TRUE(QFileInfo(out).size() > 0);
    }
}

TEST(BookctlTool, MetaOfAnEpubAndAPdfWithTheirCovers)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    if (!QFileInfo::exists(toolPath()))
        GTEST_SKIP() << "quorvel-bookctl not built";
    QTemporaryDir dir;
    const ToolRun moby = runTool({"meta", fixturePath("books/epub/idpf-moby-dick.epub"), "--cover", dir.filePath("m.png")});
    // Stops here on failure, because at() would throw on an answer that lacks the key.
    ASSERT_EQ(moby.exitCode, 0);
    EXPECT_EQ(moby.json.at("title"), "Moby-Dick");
    EXPECT_EQ(moby.json.at("author"), "Herman Melville");
    EXPECT_EQ(moby.json.at("publisher"), "Harper & Brothers, Publishers");
    EXPECT_TRUE(moby.json.at("description").is_null());
    EXPECT_TRUE(moby.json.at("coverEntry").is_string());
    EXPECT_FALSE(QImage(dir.filePath("m.png"), "PNG").isNull());

    const ToolRun pdf = runTool({"meta", fixturePath("books/pdf/pypdf-sample-026-multicolumn.pdf"), "--cover", dir.filePath("p.png")});
    ASSERT_EQ(pdf.exitCode, 0);
    EXPECT_TRUE(pdf.json.at("coverEntry").is_null());
    // An image that fails to load has width 0, so this also proves that the cover was written.
    EXPECT_EQ(QImage(dir.filePath("p.png"), "PNG").width(), 400);

    const ToolRun missing = runTool({"meta", dir.filePath("nothing.epub")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.json.contains("error"));
}

TEST(BookctlTool, SanitizeReportsWhatItChanged)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    if (!QFileInfo::exists(toolPath()))
        GTEST_SKIP() << "quorvel-bookctl not built";
    QTemporaryDir dir;
    // One input for each kind of change: the lone percent sign makes content.opf a rewritten
    // entry, and the ../Images reference in the chapter asks for an alias.
    const QByteArray epub = ZipBuilder()
                                .add("mimetype", "application/epub+zip", true)
                                .add("OEBPS/content.opf", "<dc:title>100% sure</dc:title>")
                                .add("OEBPS/Text/ch.xhtml", R"(<img src="../Images/a.jpg"/>)")
                                .add("OEBPS/Images/a.jpg", "JPEG")
                                .build();
    QFile file(dir.filePath("in.epub"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(epub);
    // Closing flushes the bytes to disk before the child process reads them.
    file.close();
    const ToolRun run = runTool({"sanitize", dir.filePath("in.epub"), dir.filePath("out.epub")});
    ASSERT_EQ(run.exitCode, 0);
    // The 5 entries are the four added above plus the alias. Comparing whole objects also fails on
    // an extra key, while key order does not matter.
    EXPECT_EQ(run.json, nlohmann::json::parse(R"({"changed": true, "overLimits": false, "entries": 5,
        "rewritten": ["OEBPS/content.opf"],
        "aliases": [{"from": "OEBPS/Text/../Images/a.jpg", "to": "OEBPS/Images/a.jpg"}]})"));
    // A PDF is no ZIP archive, so the command has to fail without leaving an output file behind.
    const ToolRun junk = runTool({"sanitize", fixturePath("books/pdf/pdfjs-vertical.pdf"), dir.filePath("j.epub")});
    EXPECT_EQ(junk.exitCode, 1);
    EXPECT_TRUE(junk.json.contains("error"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("j.epub")));
}
