/*
 * Drives the quorvel-bookctl program as a separate process and checks its highlight commands by
 * exit code and by the JSON it prints. One test adds, lists and removes highlights in a database
 * file it has created, then feeds the tool bad input. The steps build on each other: the removal
 * uses the id returned by the first add, and the counts depend on the earlier calls.
 */
#include "core/database/app_database.h"
#include "support/temp_documents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

// Each non-blank line of standard output is parsed as one JSON value.
struct Run
{
    int exitCode = -1;
    std::vector<nlohmann::json> lines;
};

// Runs quorvel-bookctl (built beside this test) on the temp documents folder.
std::optional<Run> bookctl(const QString &documents, QStringList args)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
    // An empty result means only that the tool is absent; a failing run still returns its exit
    // code.
    if (!QFileInfo::exists(tool))
        return std::nullopt;
    // The options go after the caller's words, giving for example: highlights list B1 --documents
    // <folder> --user user-1.
    args << QStringLiteral("--documents") << documents << QStringLiteral("--user") << QStringLiteral("user-1");
    QProcess process;
    process.start(tool, QStringList{QStringLiteral("highlights")} + args);
    EXPECT_TRUE(process.waitForFinished(60000));
    Run run;
    run.exitCode = process.exitCode();
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            run.lines.push_back(nlohmann::json::parse(line.toStdString()));
    }
    return run;
}

TEST(BookctlHighlightsTest, AddListAndRemoveThroughTheStore)
{
    TempDocuments docs;
    const QString documents = docs.root() + QStringLiteral("/library");
    QDir().mkpath(documents);
    {
        // The block closes this connection before the tool opens the same file.
        AppDatabase db(QueryExecutor::forFile(documents + QStringLiteral("/quorvel.sqlite")));
        db.getSetting(QStringLiteral("create")); // creates the file
    }
    const auto first = bookctl(documents, {"add", "B1", "Text/chapter_1.xhtml_10:4", "Text/chapter_1.xhtml_10:0",
                                           "--color", "0xFF2196F3", "--note", "a note", "--text", "word"});
    // Checked once, here. The later calls dereference their result directly and rely on it.
    if (!first)
        GTEST_SKIP() << "quorvel-bookctl not built";
    ASSERT_EQ(first->exitCode, 0);
    ASSERT_EQ(first->lines.size(), 1u);
    const auto &h = first->lines.front();
    EXPECT_EQ(h.at("contentId"), "Text/chapter_1.xhtml");
    EXPECT_EQ(h.at("startNodeId"), "Text/chapter_1.xhtml_10");
    EXPECT_EQ(h.at("startOffset"), 0); // given backwards, stored forwards
    EXPECT_EQ(h.at("endOffset"), 4);
    EXPECT_EQ(h.at("color"), "0xFF2196F3");
    EXPECT_EQ(h.at("note"), "a note");
    EXPECT_EQ(h.at("text"), "word");
    const std::string firstId = h.at("id");

    // Another chapter and an earlier paragraph: listed in reading order.
    ASSERT_EQ(bookctl(documents, {"add", "B1", "Text/chapter_1.xhtml_9:0", "Text/chapter_1.xhtml_9:2"})->exitCode, 0);
    ASSERT_EQ(bookctl(documents, {"add", "B1", "Text/chapter_0.xhtml_3:0", "Text/chapter_0.xhtml_3:2"})->exitCode, 0);
    // Added as paragraphs 10, 9 and 3, listed as 3, 9 and 10. Paragraphs 9 and 10 share a chapter,
    // so their order must be numeric: compared as text, 10 would come before 9.
    const auto listed = bookctl(documents, {"list", "B1"});
    ASSERT_EQ(listed->lines.size(), 3u);
    EXPECT_EQ(listed->lines[0].at("startNodeId"), "Text/chapter_0.xhtml_3");
    EXPECT_EQ(listed->lines[1].at("startNodeId"), "Text/chapter_1.xhtml_9");
    EXPECT_EQ(listed->lines[1].at("color"), "0xFFFFEB3B"); // the default yellow
    EXPECT_TRUE(listed->lines[1].at("note").is_null());
    EXPECT_EQ(listed->lines[2].at("id"), firstId);

    const auto removed = bookctl(documents, {"remove", QString::fromStdString(firstId), "Text/chapter_1.xhtml"});
    ASSERT_EQ(removed->exitCode, 0);
    // Two lines for the two highlights left of three.
    EXPECT_EQ(removed->lines.size(), 2u);

    // Wrong words and unknown ids are errors, not silent successes.
    EXPECT_EQ(bookctl(documents, {"add", "B1", "nonode", "x:1"})->exitCode, 2);
    // A paragraph is a number: made-up ids would all read as paragraph 0.
    EXPECT_EQ(bookctl(documents, {"add", "B1", "ch1_p1:0", "ch1_p1:5"})->exitCode, 2);
    // The start is well formed here and only the end is wrong, so both positions have to be
    // checked.
    EXPECT_EQ(bookctl(documents, {"add", "B1", "ch1_1:0", "ch1_p2:5"})->exitCode, 2);
    // A minus sign still reads as a number, so negative paragraphs need their own refusal.
    EXPECT_EQ(bookctl(documents, {"add", "B1", "ch1_-1:0", "ch1_1:5"})->exitCode, 2);
    EXPECT_EQ(bookctl(documents, {"add", "B1", "c_1:0", "c_1:2", "--color", "blue"})->exitCode, 2);
    // Well-formed words that name nothing give 1 and an error line, while malformed ones give 2.
    const auto unknown = bookctl(documents, {"remove", "no-such-id", "Text/chapter_1.xhtml"});
    EXPECT_EQ(unknown->exitCode, 1);
    ASSERT_EQ(unknown->lines.size(), 1u);
    EXPECT_TRUE(unknown->lines.front().contains("error"));
    EXPECT_EQ(bookctl(docs.root() + QStringLiteral("/missing"), {"list", "B1"})->exitCode, 1);
}

} // namespace
