/*
 * Checks the command-line converter as a separate process, by its exit code, its JSON output and
 * the file it leaves behind. Each test copies a fixture book, hands the paths to runConvert and
 * reads the ToolRun it gets back. A null output means the program was not found, and the test then
 * skips.
 */
#include "support/temp_documents.h"
#include "support/fixture_books.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct ToolRun
{
    int exitCode = -1;
    nlohmann::json output;
};

// Runs the bookctl program built beside this test; null output when it is not built.
ToolRun runConvert(const QStringList &args)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
    if (!QFileInfo::exists(tool))
        return {};
    QProcess process;
    process.start(tool, QStringList{QStringLiteral("convert")} + args);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), nlohmann::json::parse(process.readAllStandardOutput().toStdString())};
}

TEST(BookctlConvertTest, ConvertsAFixtureBook)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments home;
    const QString in = home.copyFixture(QStringLiteral("books/mobi/jsebook-testbook-lady-susan.mobi"));
    const QString out = home.root() + QStringLiteral("/lady-susan.epub");
    // The --title value loses to the name in the book: the output below says "Lady Susan".
    const ToolRun run = runConvert({in, out, QStringLiteral("--title"), QStringLiteral("Unused")});
    if (run.output.is_null())
        GTEST_SKIP() << "quorvel-bookctl not built";
    EXPECT_EQ(run.exitCode, 0);
    // Whole objects are compared, so an added key fails too, while key order does not matter.
    EXPECT_EQ(run.output,
              nlohmann::json::parse(R"({"ok": true, "title": "Lady Susan", "author": "Austen, Jane", "language": "en",
                                        "chapters": 49, "images": 2, "tocEntries": 42})"));
    EXPECT_GT(QFileInfo(out).size(), 50000);
}

TEST(BookctlConvertTest, ARefusedBookLeavesNoFile)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments home;
    const QString in = home.copyFixture(QStringLiteral("books/mobi/libmobi-sample-drm_pidLTKULBB^5V-v2.mobi"));
    const QString out = home.root() + QStringLiteral("/drm.epub");
    const ToolRun run = runConvert({in, out});
    if (run.output.is_null())
        GTEST_SKIP() << "quorvel-bookctl not built";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, nlohmann::json::parse(
                              R"({"ok": false, "error": "This book is DRM-protected and cannot be converted."})"));
    EXPECT_FALSE(QFileInfo::exists(out));
}

} // namespace
