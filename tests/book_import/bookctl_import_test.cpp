#include "support/temp_documents.h"
#include "support/fixture_books.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct ToolRun
{
    bool built = false;
    int exitCode = -1;
    std::vector<nlohmann::json> lines;
};

ToolRun runImport(const QStringList &args)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
    if (!QFileInfo::exists(tool))
        return {};
    QProcess process;
    process.start(tool, QStringList{QStringLiteral("import")} + args);
    EXPECT_TRUE(process.waitForFinished(120000));
    ToolRun run{true, process.exitCode(), {}};
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            run.lines.push_back(nlohmann::json::parse(line.toStdString()));
    }
    return run;
}

QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

TEST(BookctlImportTest, ImportsEachFileInOrderAndReusesWithReuse)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments home;
    const QString library = QDir(home.root()).filePath(QStringLiteral("library"));
    const QString epub = home.copyFixture(QStringLiteral("books/epub/Metamorphosis-jackson.epub"));
    const QString pdf = home.copyFixture(QStringLiteral("books/pdf/pypdf-sample-006-pdflatex-outline.pdf"));
    const QString text = QDir(home.root()).filePath(QStringLiteral("notes.txt"));
    QFile(text).open(QIODevice::WriteOnly);
    const QStringList before = filesUnder(home.root());

    const ToolRun first = runImport({QStringLiteral("--documents"), library, epub, text, pdf});
    if (!first.built)
        GTEST_SKIP() << "quorvel-bookctl not built";
    EXPECT_EQ(first.exitCode, 1);
    ASSERT_EQ(first.lines.size(), 3u);
    EXPECT_EQ(first.lines[0]["ok"], true);
    EXPECT_EQ(first.lines[0]["newlyImported"], true);
    EXPECT_EQ(first.lines[0]["book"]["title"], "Metamorphosis");
    EXPECT_EQ(first.lines[0]["book"]["format"], "epub");
    EXPECT_TRUE(first.lines[0]["book"]["importStatus"].is_null());
    EXPECT_EQ(first.lines[1], nlohmann::json::parse(R"({"file": ")" + text.toStdString() + R"(", "ok": false,
        "error": "Unsupported format: .txt", "newlyImported": false, "book": null})"));
    EXPECT_EQ(first.lines[2]["book"]["format"], "pdf");
    EXPECT_EQ(first.lines[2]["book"]["title"], "pypdf-sample-006-pdflatex-outline");

    const ToolRun again = runImport({QStringLiteral("--documents"), library, QStringLiteral("--reuse"), epub, pdf});
    EXPECT_EQ(again.exitCode, 0);
    ASSERT_EQ(again.lines.size(), 2u);
    EXPECT_EQ(again.lines[0]["newlyImported"], false);
    EXPECT_EQ(again.lines[0]["book"]["uuid"], first.lines[0]["book"]["uuid"]);
    EXPECT_EQ(again.lines[1]["book"]["uuid"], first.lines[2]["book"]["uuid"]);

    // Nothing was written outside the library folder.
    for (const QString &file : filesUnder(home.root()))
        EXPECT_TRUE(before.contains(file) || file.startsWith(library + QLatin1Char('/'))) << file.toStdString();
}

} // namespace
