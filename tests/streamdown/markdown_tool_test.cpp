/*
 * Runs the quorvel-markdown program as a child process and checks what it prints and draws. Each
 * test hands arguments and markdown bytes to runTool, then reads back the exit code and standard
 * output, mostly as JSON. A recurring check is that text fed in pieces gives the same result as
 * text given whole. When the program is absent, runTool returns nullopt and the test skips itself
 * instead of failing.
 */
#include "support/temp_documents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct ToolRun {
    int exitCode = -1;
    QByteArray out;
};

// Runs quorvel-markdown, built beside this test, with `input` on standard input.
std::optional<ToolRun> runTool(const QStringList &args, const QByteArray &input = {})
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-markdown");
    if (!QFileInfo::exists(tool))
        return std::nullopt;
    QProcess process;
    process.start(tool, args);
    process.write(input);
    // Signals the end of input; a tool that reads standard input to its end would otherwise wait
    // forever.
    process.closeWriteChannel();
    // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. After 60 s without an exit the failure is recorded and a result is still
    // returned.
    EXPECT_TRUE(process.waitForFinished(60000));
    return ToolRun{process.exitCode(), process.readAllStandardOutput()};
}

// Ends inside an unclosed fence and without a final newline, so the end of input has to finish
// what is still open.
const QByteArray kText = "# T\n\n| a | b |\n|---|:-:|\n| $x$ | *y* |\n\n- [x] one\nlazy\n> q\n```js\ncode";

TEST(MarkdownTool, TreeIsTheSameWhenFedInPieces)
{
    const auto whole = runTool({QStringLiteral("tree"), QStringLiteral("--math"), QStringLiteral("-")}, kText);
    if (!whole)
        GTEST_SKIP() << "quorvel-markdown not built";
    ASSERT_EQ(whole->exitCode, 0);
    // Pieces of 1 cut through every marker, such as the three backticks; pieces of 7 put the cuts
    // elsewhere.
    for (const char *n : {"1", "7"}) {
        const auto fed = runTool({QStringLiteral("tree"), QStringLiteral("--math"), QStringLiteral("--feed"),
                                  QString::fromLatin1(n)},
                                 kText);
        EXPECT_EQ(fed->out, whole->out) << n;
    }
    const auto tree = nlohmann::json::parse(whole->out.toStdString());
    EXPECT_EQ(tree.at("type"), "document");
    EXPECT_EQ(tree.at("debug"), "Document#0(4 children)");
    const auto &table = tree.at("children").at(1);
    EXPECT_EQ(table.at("type"), "table");
    EXPECT_EQ(table.at("alignments"), nlohmann::json::parse(R"(["none","center"])"));
    // First body row, first cell. Single dollars make inline math, hence isBlock false.
    EXPECT_EQ(table.at("rows").at(0).at(0).at("inline").at(0), "MathToken(x, isBlock: false)");
    const auto &item = tree.at("children").at(2).at("children").at(0);
    EXPECT_EQ(item.at("type"), "item");
    EXPECT_EQ(item.at("isChecked"), true);
    // The unmarked line joins the item's paragraph and the line break is kept.
    EXPECT_EQ(item.at("children").at(0).at("text"), "one\nlazy");
}

TEST(MarkdownTool, TokensOfAFile)
{
    TempDocuments home;
    const QString path = home.root() + QStringLiteral("/answer.md");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Ti\r\ntle\n> > q");
    file.close();
    const auto run = runTool({QStringLiteral("tokens"), path});
    if (!run)
        GTEST_SKIP() << "quorvel-markdown not built";
    EXPECT_EQ(run->exitCode, 0);
    // The CR is not part of the heading's text, the two quote markers make one token of depth 2,
    // and the last line is reported although no newline ends it.
    EXPECT_EQ(run->out, QByteArray("HeadingToken(level: 1, text: Ti)\nTextLineToken(tle)\n"
                                   "BlockquoteMarkerToken(depth: 2)\nTextLineToken(q)\n"));
}

TEST(MarkdownTool, InvalidUtf8IsReplacedAndAMissingFileIsAnError)
{
    // The byte 0xFF never occurs in valid UTF-8, so it has to come out as U+FFFD, which is EF BF
    // BD in UTF-8. The space after \xff also ends the hex escape, which would otherwise take in
    // the b and a of bad.
    const auto run = runTool({QStringLiteral("tree")}, QByteArray("ok \xff bad"));
    if (!run)
        GTEST_SKIP() << "quorvel-markdown not built";
    EXPECT_EQ(run->exitCode, 0);
    const auto tree = nlohmann::json::parse(run->out.toStdString());
    EXPECT_EQ(tree.at("children").at(0).at("text"), "ok \xEF\xBF\xBD bad");

    const auto missing = runTool({QStringLiteral("tree"), QStringLiteral("/nonexistent/answer.md")});
    // A failure shows twice: as exit code 1 and as a JSON object with an error key on standard
    // output.
    EXPECT_EQ(missing->exitCode, 1);
    EXPECT_TRUE(nlohmann::json::parse(missing->out.toStdString()).contains("error"));
}

} // namespace

TEST(MarkdownTool, RenderWritesThePictureAndFeedingGivesTheSamePixels)
{
    // The process id keeps test runs going on at the same time out of each other's folder.
    const QString dir = QDir::tempPath() + QStringLiteral("/quorvel-render-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(dir);
    const QString whole = dir + QStringLiteral("/whole.png");
    const auto run = runTool({QStringLiteral("render"), QStringLiteral("--math"), QStringLiteral("--width"),
                              QStringLiteral("480"), QStringLiteral("--png"), whole, QStringLiteral("-")},
                             kText);
    if (!run)
        GTEST_SKIP() << "quorvel-markdown is not built";
    ASSERT_EQ(run->exitCode, 0) << run->out.toStdString();
    const auto json = nlohmann::json::parse(run->out.toStdString());
    EXPECT_EQ(json["png"], whole.toStdString());
    EXPECT_EQ(json["width"], 480);
    EXPECT_GT(json["height"].get<int>(), 100);
    EXPECT_EQ(json["blocks"], 4);
    const QImage drawn(whole);
    // The height follows from the text and the fonts, so it is checked against the reported number
    // and not a constant.
    EXPECT_EQ(drawn.size(), QSize(480, json["height"].get<int>()));

    for (const char *feed : {"1", "7"}) {
        SCOPED_TRACE(feed);
        const QString fedPath = dir + QStringLiteral("/fed.png");
        const auto fed = runTool({QStringLiteral("render"), QStringLiteral("--math"), QStringLiteral("--width"),
                                  QStringLiteral("480"), QStringLiteral("--feed"), QString::fromLatin1(feed),
                                  QStringLiteral("--png"), fedPath, QStringLiteral("-")},
                                 kText);
        ASSERT_TRUE(fed);
        ASSERT_EQ(fed->exitCode, 0);
        // Two pictures that failed to load would also be equal; the size check on drawn rules that
        // out.
        EXPECT_EQ(QImage(fedPath), drawn);
    }
    // An empty text draws nothing.
    const auto empty = runTool({QStringLiteral("render"), QStringLiteral("--png"), dir + QStringLiteral("/empty.png")},
                               QByteArray());
    ASSERT_TRUE(empty);
    // The tool must print its JSON even when there is nothing to draw.
    EXPECT_EQ(nlohmann::json::parse(empty->out.toStdString())["height"], 0);
    QDir(dir).removeRecursively();
}
