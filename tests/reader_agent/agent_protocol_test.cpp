// The reader agent's text protocol: tool-call blocks in model replies, the
// tool-result message, reference ids and citation links.
#include "services/ai_tooling.h"
#include "services/reference_store.h"

#include <gtest/gtest.h>

namespace {

// One row of the reply table: the raw model reply and what the parser should make of it.
struct TurnCase
{
    // Goes to SCOPED_TRACE, so a failure names its row.
    const char *name;
    QString reply;
    QString tool; // empty: no tool call
    // Compared with the dumped args, so it must be compact JSON without spaces. Rows without a
    // tool call carry "{}", which the loop doesn't read.
    const char *args;
    QString narration;
};

} // namespace

// Runs parseAgentTurn over a table of replies. A usable block is cut out of the text and what
// remains, trimmed at both ends, is the narration. A block that can't be used stays in the
// narration word for word.
TEST(AgentTurnProtocol, RepliesParseToAToolCallAndNarration)
{
    const QString fence = QStringLiteral("```");
    // The cut leaves inner blanks alone: "Before. " and " after." join with two spaces. Args that
    // are not an object become {} and the call still stands, while a blank tool name or broken
    // JSON makes the whole reply an answer.
    const QList<TurnCase> cases = {
        {"narration then a get_toc block", "Let me look.\n" + fence + "tool_call\n{\"tool\": \"get_toc\", \"args\": {}}\n" + fence,
         "get_toc", "{}", "Let me look."},
        {"a json fence is not a tool fence",
         "Here:\n" + fence + "json\n{\"tool\": \"get_toc\"}\n" + fence, "", "{}",
         "Here:\n" + fence + "json\n{\"tool\": \"get_toc\"}\n" + fence},
        {"a block without the tool_call word", fence + "{\"tool\":\"search_text\",\"args\":{\"query\":\"Halvek\"}}" + fence,
         "search_text", R"({"query":"Halvek"})", ""},
        {"text after the block joins the text before it",
         "Before. " + fence + "tool_call {\"tool\": \"get_toc\"} " + fence + " after.", "get_toc", "{}",
         "Before.  after."},
        {"args as a list", fence + "tool_call\n{\"tool\": \"get_toc\", \"args\": [1, 2]}\n" + fence, "get_toc", "{}", ""},
        {"args as a string", fence + "tool_call\n{\"tool\": \"get_toc\", \"args\": \"x\"}\n" + fence, "get_toc", "{}",
         ""},
        {"a tool name with blanks", fence + "tool_call\n{\"tool\": \"  search_text \"}\n" + fence, "search_text", "{}",
         ""},
        {"two blocks: the first runs, the second stays",
         "A " + fence + "tool_call {\"tool\": \"get_toc\"} " + fence + " B " + fence
             + "tool_call {\"tool\": \"get_highlights\"} " + fence,
         "get_toc", "{}", "A  B " + fence + "tool_call {\"tool\": \"get_highlights\"} " + fence},
        {"invalid JSON is a final answer", "So " + fence + "tool_call {\"tool\": get_toc} " + fence, "", "{}",
         "So " + fence + "tool_call {\"tool\": get_toc} " + fence},
        {"a block naming no tool is a final answer", " " + fence + "tool_call {\"tool\": \"  \"} " + fence + " ", "",
         "{}", fence + "tool_call {\"tool\": \"  \"} " + fence},
        {"no block", "  The answer [p1].  ", "", "{}", "The answer [p1]."},
    };
    for (const TurnCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedAgentTurn turn = parseAgentTurn(c.reply);
        if (c.tool.isEmpty()) {
            EXPECT_FALSE(turn.toolCall.has_value());
        } else {
            // Fatal, because the next two lines dereference the optional. It ends the whole test,
            // so the rows after a failing one are not run.
            ASSERT_TRUE(turn.toolCall.has_value());
            EXPECT_EQ(turn.toolCall->name, c.tool);
            EXPECT_EQ(turn.toolCall->args.dump(), c.args);
        }
        EXPECT_EQ(turn.narration, c.narration);
    }
}

TEST(AgentTurnProtocol, ToolResultsGoBackAsCompactJsonInInsertionOrder)
{
    const nlohmann::ordered_json result{{"zeta", 1}, {"alpha", "猫 🙂"}, {"list", {1, 2}}};
    EXPECT_EQ(agentToolResultMessage(QStringLiteral("get_toc"), result),
              QStringLiteral("[TOOL_RESULT get_toc]\n{\"zeta\":1,\"alpha\":\"猫 🙂\",\"list\":[1,2]}"));
}

// Follows the id counter through minting, reuse, reset and restore. Ids appear in citation
// markers, so one id must not come to mean a second paragraph.
TEST(AgentReferenceStore, OneParagraphKeepsOneIdAndIdsContinueAfterRestoring)
{
    ReferenceStore store;
    EXPECT_EQ(store.add("c1.xhtml", "One", QStringLiteral("c1.xhtml_3"), "first"), "p1");
    EXPECT_EQ(store.add("c1.xhtml", "One", QStringLiteral("c1.xhtml_4"), "second"), "p2");
    // Another tool reaching the same paragraph: same id, the first mint stays.
    EXPECT_EQ(store.add("c1.xhtml", "Renamed", QStringLiteral("c1.xhtml_3"), "other"), "p1");
    EXPECT_EQ(store.find("p1")->snippet, "first");
    EXPECT_EQ(store.find("p1")->chapterTitle, "One");
    // A reference without a node id matches on its chapter path.
    EXPECT_EQ(store.add("c2.xhtml", "Two", std::nullopt, "whole chapter"), "p3");
    // A node id equal to the chapter path counts as the whole chapter, so it finds the entry added
    // without a node id.
    EXPECT_EQ(store.add("c2.xhtml", "Two", QStringLiteral("c2.xhtml"), "again"), "p3");
    // Four new paragraphs take p4 to p7, which makes the next one p8.
    for (int i = 4; i <= 7; ++i)
        store.add("c3.xhtml", "Three", QStringLiteral("c3.xhtml_%1").arg(i), "s");
    EXPECT_EQ(store.add("c3.xhtml", "Three", QStringLiteral("c3.xhtml_99"), "s"), "p8");

    // Clears the counter along with the list.
    store.reset();
    EXPECT_TRUE(store.refs().isEmpty());
    EXPECT_EQ(store.counter(), 0);
    const auto saved = [](const char *id, const char *node) {
        return AgentReference{id, "c1.xhtml", QString::fromLatin1(node), "One", "s"};
    };
    store.restore({saved("p1", "c1.xhtml_1"), saved("p2", "c1.xhtml_2"), saved("p9", "c1.xhtml_9"),
                   saved("px", "c1.xhtml_50")});
    // The counter takes the highest number found, 9, and not the number of entries, 4. The id "px"
    // has no number: its entry is kept but doesn't move the counter.
    EXPECT_EQ(store.counter(), 9);
    EXPECT_EQ(store.refs().size(), 4);
    // A new paragraph continues at p10, while the restored node c1.xhtml_9 is recognised and keeps
    // p9.
    EXPECT_EQ(store.add("c1.xhtml", "One", QStringLiteral("c1.xhtml_10"), "s"), "p10");
    EXPECT_EQ(store.add("c1.xhtml", "One", QStringLiteral("c1.xhtml_9"), "s"), "p9");
    // Restoring never lowers the counter.
    store.restore({saved("p2", "c1.xhtml_2")});
    // Still 10 from the p10 minted above, although the restored list ends at p2.
    EXPECT_EQ(store.counter(), 10);
}

TEST(AgentCitationLinks, KnownMarkersBecomeJumpLinks)
{
    ReferenceStore store;
    store.add("c1.xhtml", "Part One", QStringLiteral("c1.xhtml_1"), "s");
    // Square brackets would end the Markdown link label early, so they are expected back as round
    // ones, even the unpaired last one.
    store.add("c2.xhtml", "The [Red] Door]", QStringLiteral("c2.xhtml_1"), "s");
    store.add("c3.xhtml", "Back\\slash\\", QStringLiteral("c3.xhtml_1"), "s");
    struct Case
    {
        const char *name;
        QString text;
        QString expected;
    };
    const QList<Case> cases = {
        {"a known id", "He waits [p1].", "He waits [📖 Jump to: Part One](citation:p1)."},
        {"an unknown id", "Maybe [p3] or [p4].",
         "Maybe [📖 Jump to: Back\\slash](citation:p3) or [p4]."},
        {"not markers", "[P1] and [p 1] and [p1a]", "[P1] and [p 1] and [p1a]"},
        {"brackets in the title", "[p2]", "[📖 Jump to: The (Red) Door)](citation:p2)"},
        {"several markers", "[p1][p2]",
         "[📖 Jump to: Part One](citation:p1)[📖 Jump to: The (Red) Door)](citation:p2)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An unknown id or a near miss such as [P1] must come back unchanged.
        EXPECT_EQ(citationMarkersToMarkdownLinks(c.text, store), c.expected);
    }
}
