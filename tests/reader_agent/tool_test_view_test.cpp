// ReaderToolTestView over the five-chapter book: form and JSON arguments,
// runs, its own references, copying, and snapshots.
#include "agent_test_book.h"

#include "features/reader_ai/reader_tool_test_view.h"

#include "core/theme/app_theme.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using agent_test::AgentBook;
using nlohmann::ordered_json;

namespace {

// These tests drive the tool test view over the toolset of a loaded book and check what it shows.
// Each test builds a view, picks a tool, fills in its arguments through form fields or raw JSON,
// and runs it. A run leaves either a result or an error, and the references found by searches
// collect in the view. The fixture reloads the book for each test and makes the asynchronous run
// blocking, so results can be read on the next line. A tool must be selected before its fields are
// set.
struct ToolTestWorld : ::testing::Test
{
    AgentBook book;
    void SetUp() override { ASSERT_TRUE(book.load()); }
    static void run(ReaderToolTestView &view) { QCoro::waitFor(view.runTool()); }
};

} // namespace

TEST_F(ToolTestWorld, FormArgumentsFallBackAndRewriteTheJson)
{
    ReaderToolTestView view(book.toolset());
    EXPECT_TRUE(view.toolNames().contains(QStringLiteral("request_unread_access")));
    EXPECT_EQ(view.selectedTool(), view.toolNames().first());
    view.selectTool(QStringLiteral("update_plan"));
    EXPECT_EQ(view.rawJson(), QStringLiteral("{\n  \"steps\": [\n    \"Step 1\",\n    \"Step 2\",\n    \"Step 3\"\n  ],\n"
                                             "  \"completed\": 0\n}"));
    // The list field is split at commas, each piece is trimmed and empty pieces are dropped, so "
    // A ,, B," gives just "A" and "B".
    view.setField(QStringLiteral("steps"), QStringLiteral(" A ,, B,"));
    EXPECT_EQ(view.formArguments(), ordered_json::parse(R"({"steps": ["A", "B"], "completed": 0})"));

    view.selectTool(QStringLiteral("read_paragraphs"));
    // "x" is not a number, so chapter_index falls back to its default 0 instead of failing the
    // run; start_paragraph is never set and also stays 0.
    view.setField(QStringLiteral("chapter_index"), QStringLiteral("x"));
    view.setField(QStringLiteral("count"), QStringLiteral("2"));
    EXPECT_EQ(view.formArguments(), ordered_json::parse(R"({"chapter_index": 0, "start_paragraph": 0, "count": 2})"));
    run(view);
    ASSERT_TRUE(view.lastResult().has_value());
    EXPECT_EQ((*view.lastResult())["chapter_index"], 0);
    EXPECT_NE(view.lastResult()->dump().find("The road begins at dusk."), std::string::npos);
}

TEST_F(ToolTestWorld, ReferencesAccumulateAndKeepTheirIds)
{
    book.current = 0; // the reader's position never limits the tools here
    ReaderToolTestView view(book.toolset());
    view.selectTool(QStringLiteral("search_text"));
    view.setField(QStringLiteral("query"), QStringLiteral("Halvek"));
    run(view);
    ASSERT_TRUE(view.lastResult().has_value());
    // Copied, because the second run replaces the view's last result and the two are compared
    // below.
    const ordered_json first = *view.lastResult();
    EXPECT_EQ(first["match_count"], 3);
    EXPECT_FALSE(first.contains("unread_chapters"));
    ASSERT_EQ(view.references().refs().size(), 3);
    // The same search again must find the same matches with the same ids, and add no duplicates:
    // the count stays 3, not 6.
    run(view);
    EXPECT_EQ((*view.lastResult())["matches"], first["matches"]);
    EXPECT_EQ(view.references().refs().size(), 3);

    // A tap copies the id (no tool has a "ref" argument).
    QPushButton *card = view.findChild<QPushButton *>(QStringLiteral("toolTestRefCard"));
    ASSERT_NE(card, nullptr);
    card->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("p1"));
    EXPECT_EQ(view.lastMessage(), QStringLiteral("Copied reference ID \"p1\" to clipboard"));

    view.selectTool(QStringLiteral("request_unread_access"));
    run(view);
    EXPECT_EQ((*view.lastResult())["status"], "granted");
    EXPECT_EQ((*view.lastResult())["note"], "Access was already granted earlier in this chat.");
}

TEST_F(ToolTestWorld, JsonThatIsNotAnObjectIsRefused)
{
    ReaderToolTestView view(book.toolset());
    view.selectTool(QStringLiteral("search_text"));
    view.setJsonInput(true);
    EXPECT_EQ(view.rawJson(), QStringLiteral("{\n  \"query\": \"\",\n  \"max_results\": 20\n}"));
    // The first text is valid JSON but an array; the second breaks off after the colon. Both must
    // end in an error, with no result.
    for (const QString &text : {QStringLiteral("[1]"), QStringLiteral("{\"query\": ")}) {
        view.setRawJson(text);
        run(view);
        EXPECT_FALSE(view.lastResult().has_value());
        EXPECT_TRUE(view.lastError().startsWith(QStringLiteral("Invalid JSON arguments: "))) << view.lastError().toStdString();
        // Longer than the bare prefix, so some detail of the failure follows it.
        EXPECT_GT(view.lastError().size(), QStringLiteral("Invalid JSON arguments: ").size());
    }
    EXPECT_TRUE(view.references().refs().isEmpty());
    view.setRawJson(QStringLiteral("{\"query\": \"gate\"}"));
    run(view);
    ASSERT_TRUE(view.lastResult().has_value());
    EXPECT_TRUE(view.lastError().isEmpty());
    // Only the valid search adds references; the two refused texts left none.
    EXPECT_EQ(view.references().refs().size(), 2);
}

TEST_F(ToolTestWorld, Snapshots)
{
    for (const bool dark : {false, true}) {
        QWidget host;
        AppTheme::apply(&host, dark ? AppTheme::dark() : AppTheme::light());
        host.resize(420, 1100);
        auto *view = new ReaderToolTestView(book.toolset(), &host);
        view->resize(host.size());
        view->selectTool(QStringLiteral("search_text"));
        view->setField(QStringLiteral("query"), QStringLiteral("Halvek"));
        // The search finishes before the host is shown, so the picture has its results.
        run(*view);
        host.show();
        QTest::qWait(50);
        saveWidgetSnapshot(&host, QStringLiteral("tool_test_view") + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
    }
}
