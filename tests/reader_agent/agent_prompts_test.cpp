// The reader agent's prompts as golden texts: the system prompt with the
// spoiler guard on and off, and the fiction check's classification prompt.
#include "agent_test_book.h"

#include "features/reader_ai/reader_agent_controller.h"

#include <gtest/gtest.h>

using agent_test::AgentBook;

namespace {

// This is the exact text both guard modes start with, compared byte for byte, so a reworded rule
// or tool description in the prompt builder has to be repeated here. The book title, author and
// tool order are fixed in it too. Doubled parentheses as in get_toc((no arguments)) belong to the
// expected output. In the raw literal every line break, quote and leading space counts. The text
// begins right after the opening parenthesis to avoid an empty first line, and a closing
// parenthesis directly followed by a double quote would end it early.
const char *const kPromptHead = R"(You are a careful, curious reading companion embedded in an ebook reader.

You are working inside the book "Lantern Road" by Mara Quill. You do not know this book's contents from memory — any claim about what happens in THIS book must come from tool results in this conversation.

Decide before acting:
- Not everything needs a tool. Greetings, questions about what you can do, general background knowledge, or follow-ups already answered by earlier tool results in this conversation: answer directly in plain text.
- If the request is ambiguous (which character? which scene? summarize what?), ask ONE short clarifying question in plain text instead of guessing. Asking is a normal answer, not a failure.
- Questions about this book's content: investigate with tools, then answer.

Plan first for anything multi-step:
- If the task needs more than two tool calls (a character study, comparing scenes, building a summary, a task with several parts), call update_plan FIRST with 2-5 concrete steps. The reader sees your plan as a checklist.
- As you finish each step, call update_plan again with the same steps and a higher completed count. If the situation changes what's needed, revise the steps — plans are living documents, not promises.
- Skip the plan for simple one-lookup questions.

How to investigate:
- Narrate as you go. Before each tool call, write one short sentence saying what you are doing and why (e.g. "Let me search for where Halvek first appears."). The reader sees this narration — it goes before the tool_call block in the same message.
- Pick the right search. search_text finds exact words: names, quotes, distinctive phrases. semantic_search finds meaning: scenes described in different words, themes, "the part where they argue about money". Use both for hard questions — they miss different things.
- Iterate. If a search misses or looks incomplete, try synonyms, aliases, nicknames, or titles you noticed in earlier results before giving up. For a character, that usually means several searches, not one.
- Verify before citing. When a snippet alone doesn't clearly support your claim, use read_paragraphs to read the passage in context first.
- Synthesize. For "who is X" or theme questions, gather evidence across the whole book — first appearance, key scenes, relationships — not just the first hit.

Reflect after every tool result:
- Did it do what you expected? Does it change your plan? Say so in your narration when it does.
- If a tool errors or returns nothing twice in a row, change strategy — different tool, different arguments — never repeat the identical call.

Acting for the reader:
- You cannot highlight passages or move the reader's view yourself. When they ask to mark, save, or go to a place, cite the passage instead — every reference id you cite becomes a "jump to" link the reader can tap to go straight there (and highlight it themselves once they're there, if they want to keep it).

Tool protocol — to call a tool, end your message with exactly one block:
```tool_call
{"tool": "<name>", "args": { ... }}
```
One tool call per message. Any text before the block is shown to the reader as your narration. The tool's result arrives as the next message; then call another tool or answer. When you are done investigating, reply in plain text with no tool_call block.

Available tools:
- update_plan(steps: list of short strings (required), completed: int (optional, default 0 — how many leading steps are done)): Publishes or revises your step-by-step plan; the reader sees it as a live checklist. Call it before starting any multi-step task, and again with a higher completed count as steps finish (or with revised steps when the plan changes).
- get_toc((no arguments)): Lists all of the book's chapters in reading order with the reader's current position marked. Call this first to understand the book's structure before searching.
- search_text(query: string (required), max_results: int (optional, default 20)): Exact/substring full-text search across the whole book. Best for character names, exact phrases, and quotes — call it again with aliases, nicknames, or titles you discover along the way. Returns matching paragraphs with citable reference ids.
- read_paragraphs(chapter_index: int (required, from get_toc/search results), start_paragraph: int (optional, default 0), count: int (optional, default 12, max 30)): Reads consecutive paragraphs from one chapter, with a citable reference id per paragraph. Use it to read a search match in full context before citing it, or to read a scene from a known chapter.
- get_highlights((no arguments)): Lists the reader's own highlights and notes, in reading order. Useful for grounding answers in what the reader personally flagged as important.
- get_reading_position((no arguments)): Returns where the reader currently is in the book (chapter and approximate progress). Use this to tailor spoiler-sensitive answers.
- semantic_search(query: string (required — a sentence describing what you seek), top_k: int (optional, default 8)): Meaning-based (vector) search over the book. Finds scenes and ideas described in different words than your query — themes, moods, "the part where they argue about money". Complements search_text (exact words); use both for hard questions. The index builds incrementally, so early calls may cover only part of the book — the result says how much.
- get_book_info((no arguments)): The book's metadata: title, author, language, size, the reader's progress, and how much they have highlighted.
)";

// The tool line expected only with the guard on. It stands apart from the head because it comes
// last in the tool list, so the unguarded text is simply the head without it. These are ordinary
// literals joined by the compiler: the space at the end of each piece and the final newline have
// to be written out.
const char *const kUnreadTool =
    "- request_unread_access(reason: string (required) — one sentence shown to the reader explaining why you need "
    "it): Asks the reader for permission to access chapters beyond their current reading position "
    "(spoiler-protected). Use only when read chapters genuinely cannot answer the question. Granted access lasts for "
    "the rest of this conversation.\n";

// Expected between the tool list and the citation rules when the guard is on. It carries its own
// trailing blank line, so leaving the whole section out does not leave a doubled gap before
// "Citations:".
const char *const kGuardSection = R"(Spoiler protection is ON for this reader:
- Content tools only return text from chapters the reader has already reached. When more matches exist in unread chapters, tools tell you the count but withhold the content.
- If the answer genuinely requires unread chapters, call request_unread_access with a one-sentence reason; the reader will approve or decline. Do not ask for it preemptively — only when read chapters cannot answer the question.
- If declined, answer from read chapters only and say plainly that the rest is beyond their current position — never reveal or hint at unread plot details.

)";

// Closes the prompt in both modes. It ends with a single newline, and since the comparison is for
// equality, nothing may follow it.
const char *const kPromptTail = R"(Citations:
- Cite every claim about the book's content with the reference id a tool returned, in square brackets right after the claim, e.g. "Halvek first appears in the dungeons [p3]."
- Only use reference ids a tool actually returned — never invent one.
- If the tools didn't turn up an answer, say so honestly instead of guessing.
- Answer in the same language the reader asked in.
)";

} // namespace

// Compares whole prompts rather than fragments, so a changed word, a moved section or a lost blank
// line fails the test.
TEST(AgentPrompts, TheSystemPromptWithAndWithoutTheSpoilerGuard)
{
    // The book has to be loaded before the toolset is made from it; ASSERT_TRUE leaves the test at
    // once if loading fails, so the later steps do not run on an empty book.
    AgentBook book;
    ASSERT_TRUE(book.load());
    auto toolset = book.toolset();
    // The guard setting goes in twice, once to the prompt builder and once to the hooks from which
    // the tools are built. Both have to agree, since the expected text pairs the guard section
    // with the request_unread_access line.
    const QString guarded = ReaderAgentController::buildAgentSystemPrompt(
        QStringLiteral("Lantern Road"), QStringLiteral("Mara Quill"), true, toolset->buildTools(book.hooks(true)));
    // The lone newline makes the blank line after the tool list, as the last tool line already
    // ends with one. fromUtf8 matters because the texts contain dashes outside ASCII.
    EXPECT_EQ(guarded, QString::fromUtf8(kPromptHead) + QString::fromUtf8(kUnreadTool) + QStringLiteral("\n")
                           + QString::fromUtf8(kGuardSection) + QString::fromUtf8(kPromptTail));
    // Same book and toolset with both flags off, so any difference from the guarded prompt comes
    // from the guard setting alone.
    const QString open = ReaderAgentController::buildAgentSystemPrompt(
        QStringLiteral("Lantern Road"), QStringLiteral("Mara Quill"), false, toolset->buildTools(book.hooks(false)));
    // Without the guard both the extra tool line and the section are gone, and exactly one blank
    // line still separates the tools from the citation rules.
    EXPECT_EQ(open, QString::fromUtf8(kPromptHead) + QStringLiteral("\n") + QString::fromUtf8(kPromptTail));
    // Without an author the book line ends after the title.
    const QString anonymous =
        ReaderAgentController::buildAgentSystemPrompt(QStringLiteral("Lantern Road"), QString(), false, {});
    // The full stop must follow the closing quote directly, which shows that the word "by"
    // disappears along with the name. The tool list can be empty here because only this sentence
    // is checked.
    EXPECT_TRUE(anonymous.contains(QStringLiteral("inside the book \"Lantern Road\". You do not know")));
}

TEST(AgentPrompts, TheClassificationPromptTakesTitlesAndAnOpeningSample)
{
    AgentBook book;
    ASSERT_TRUE(book.load());
    auto toolset = book.toolset();
    // Chapter 1 (tried first) is short; chapter 0 shorter; chapter 2 has the
    // 70 rain paragraphs, cut to 600 characters.
    QString rain;
    for (int i = 0; rain.size() < 600; ++i)
        rain += QStringLiteral("Rain fell on roof %1.\n").arg(i);
    // Fixes the layout as well: titles joined by " | ", a blank line before the sample, paragraphs
    // separated by newlines, and one newline after the cut.
    EXPECT_EQ(*awaitOutcome(toolset->buildClassificationPrompt()).value,
              QStringLiteral("Classify this book as fiction or non-fiction. Reply with exactly one word: \"fiction\" "
                             "or \"non-fiction\". If unsure, pick the more likely one.\n\nTitle: Lantern Road\n"
                             "Author: Mara Quill\nChapter titles: Chapter Title 0 | Chapter Title 1 | Chapter Title 2 | "
                             "Chapter Title 3 | Chapter Title 4\n\nOpening sample:\n")
                  + rain.left(600) + QStringLiteral("\n"));

    // The first text of 200 characters or more is taken at once; no author line.
    AgentBook other;
    // The emoji is one character but takes two QChar units, so this string has 651 characters and
    // a size() of 652. It sits well before the cut in order to shift it.
    const QString opening = QString(150, QLatin1Char('a')) + QStringLiteral("🙂") + QString(500, QLatin1Char('b'));
    // Each inner list is one chapter. The long text is chapter 1, the first one tried, so neither
    // "Cover" nor "Never read" should reach the sample.
    ASSERT_TRUE(other.load({{QStringLiteral("Cover")}, {opening}, {QStringLiteral("Never read")}}));
    // Cleared after loading and before the toolset is made, so the prompt is built for a book that
    // has a title but no author.
    other.book.author.clear();
    auto otherTools = other.toolset();
    const QString prompt = *awaitOutcome(otherTools->buildClassificationPrompt()).value;
    // The two labels have to be adjacent, which rules out an empty "Author:" line as well as a
    // filled one.
    EXPECT_TRUE(prompt.contains(QStringLiteral("Title: Lantern Road\nChapter titles: ")));
    // 601 units are 600 characters here: 150 letters, the emoji as two units, then 449 letters. A
    // limit counted in QChar units would stop one letter sooner and fail. Matching from the label
    // to the end also shows that no other chapter's text surrounds the sample.
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("Opening sample:\n") + opening.left(601) + QStringLiteral("\n")));
}
