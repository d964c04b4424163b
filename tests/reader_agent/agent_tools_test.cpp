// The reader agent's tools over the five-chapter test book: their results
// as the model receives them (compact JSON, keys in order), the spoiler
// guard, argument rules and reference ids shared between tools.
#include "agent_test_book.h"

#include "core/database/app_database.h"
#include "features/ai_context/book_semantic_index.h"
#include "features/ai_context/text_embedding_provider.h"
#include "support/temp_documents.h"

#include <gtest/gtest.h>

#include <cmath>

using agent_test::AgentBook;
using nlohmann::ordered_json;

namespace {

// Scores every chunk with the same similarity to every query.
class FixedScoreEmbedder final : public TextEmbeddingProvider
{
public:
    // The score is used as a cosine, so it must lie between -1 and 1; outside that the square root
    // below has no real value.
    explicit FixedScoreEmbedder(double score) : _score(score) {}
    QCoro::Task<QVector<double>> embedDocument(QString) override
    {
        // A vector of length 1 whose dot product with the query vector (1, 0) is the score itself.
        // For 0.87654 the second part is about 0.481.
        co_return QVector<double>{_score, std::sqrt(1.0 - _score * _score)};
    }
    QCoro::Task<QVector<double>> embedQuery(QString) override { co_return QVector<double>{1.0, 0.0}; }

private:
    double _score;
};

// A free function, so the coroutine's frame holds its own copy of the pointer. A capturing lambda
// as the coroutine would depend on the lambda object staying alive.
QCoro::Task<std::shared_ptr<TextEmbeddingProvider>> agentTestProvider(std::shared_ptr<TextEmbeddingProvider> provider)
{
    co_return provider;
}

// Loads the book anew for each test and calls the tools by name, as a model would.
struct ToolWorld : ::testing::Test
{
    AgentBook book;
    std::shared_ptr<EpubReaderAgentToolset> toolset;
    QList<AgentTool> tools;

    void SetUp() override
    {
        // Fatal: when the book doesn't load, the test body is not run.
        ASSERT_TRUE(book.load());
        rebuild();
    }
    // Needed after a change to book.book or book.sources, and to add or drop the access tool. The
    // references are kept, so ids go on counting.
    void rebuild(bool spoilerGuard = true)
    {
        toolset = book.toolset();
        tools = toolset->buildTools(book.hooks(spoilerGuard));
    }
    // The pointer leads into the tools list and is good only until that list is next replaced.
    const AgentTool *tool(const QString &name) const
    {
        for (const AgentTool &t : tools)
            if (t.name == name)
                return &t;
        return nullptr;
    }
    // The result as the model sees it, or "raised: <text>".
    QString call(const QString &name, const char *argsJson = "{}")
    {
        const AgentTool *t = tool(name);
        if (!t)
            return QStringLiteral("no such tool");
        // A named local, so the arguments live until the handler's task has been awaited.
        const ordered_json args = ordered_json::parse(argsJson);
        const TaskOutcome<ordered_json> outcome = awaitOutcome(t->handler(args));
        // An error here is one the handler raised. A refusal such as {"error":"..."} is an
        // ordinary value and takes the line below, which is why the tests expect two forms of
        // failure.
        if (outcome.error)
            return QStringLiteral("raised: ") + *outcome.error;
        return agentJsonText(*outcome.value);
    }
    // Only for calls that give a result: the texts "raised: ..." and "no such tool" are not JSON,
    // and parse() would throw on them.
    ordered_json callJson(const QString &name, const char *argsJson = "{}")
    {
        return ordered_json::parse(call(name, argsJson).toStdString());
    }
    QString path(int i) const { return book.resolver.spine()[i]; }
};

} // namespace

// Pins the order as well as the names; tests below pick tools by index, such as tools[3] for
// read_paragraphs.
TEST_F(ToolWorld, ToolsComeInOrderWithUnreadAccessOnlyUnderTheGuard)
{
    QStringList names;
    for (const AgentTool &t : tools)
        names << t.name;
    EXPECT_EQ(names.join(','), "update_plan,get_toc,search_text,read_paragraphs,get_highlights,get_reading_position,"
                               "semantic_search,get_book_info,request_unread_access");
    // Without the guard, the ninth tool goes and eight remain.
    rebuild(false);
    EXPECT_EQ(tools.size(), 8);
    EXPECT_EQ(tool("request_unread_access"), nullptr);
}

TEST_F(ToolWorld, TheContentsMarkThePositionAndNoteTheGuard)
{
    book.current = 1;
    EXPECT_EQ(call("get_toc"),
              R"({"chapters":[{"index":0,"title":"Chapter Title 0"},{"index":1,"title":"Chapter Title 1"},)"
              R"({"index":2,"title":"Chapter Title 2"},{"index":3,"title":"Chapter Title 3"},)"
              R"({"index":4,"title":"Chapter Title 4"}],"current_chapter_index":1})");
    // No rebuild in between: the note shows that the tool asks for the guard state on each call.
    book.guardActive = true;
    EXPECT_TRUE(call("get_toc").endsWith(
        R"("current_chapter_index":1,"note":"Spoiler protection: content tools withhold text from chapters after )"
        R"(current_chapter_index until the reader grants access via request_unread_access. Chapter titles are always )"
        R"(visible."})"));
}

// Covers both ends of max_results and the two ways in which a bad query is turned down.
TEST_F(ToolWorld, SearchTextKeepsBetweenOneAndSixtyMatches)
{
    // The last chapter, though the guard is off here and the position withholds nothing.
    book.current = 4;
    // Of the three Halvek paragraphs only one comes back, as max_results 0 is raised to 1. The
    // query is trimmed and matched without regard to case, and is echoed trimmed but in the case
    // it was typed.
    const QString one = call("search_text", R"({"query": "  halvek ", "max_results": 0})");
    EXPECT_EQ(one, QStringLiteral(R"({"query":"halvek","match_count":1,"matches":[{"ref":"p1","chapter_index":1,)"
                                  R"("chapter_title":"Chapter Title 1","text":"Halvek arrives at the gate."}]})"));
    // Paragraph node ids are the chapter path, an underscore and a one-based number.
    EXPECT_EQ(book.references->find("p1")->nodeId, path(1) + "_1");
    EXPECT_EQ(book.references->find("p1")->snippet, "Halvek arrives at the gate.");

    // 500 is brought down to 60, fewer than the 70 rain paragraphs there are.
    const ordered_json many = callJson("search_text", R"({"query": "rain", "max_results": 500})");
    EXPECT_EQ(many["match_count"], 60);
    EXPECT_EQ(many["matches"].size(), 60u);
    EXPECT_FALSE(many.contains("unread_chapters"));

    // A blank or absent query is an error value that the model can read; a value of the wrong JSON
    // type is raised instead.
    EXPECT_EQ(call("search_text", R"({"query": "   "})"), R"({"error":"query must be a non-empty string"})");
    EXPECT_EQ(call("search_text"), R"({"error":"query must be a non-empty string"})");
    EXPECT_EQ(call("search_text", R"({"query": 5})"), "raised: query must be a string, not number");
    EXPECT_EQ(call("search_text", R"({"query": "x", "max_results": "5"})"),
              "raised: max_results must be a number, not string");
}

TEST_F(ToolWorld, UnderTheGuardMatchesInUnreadChaptersAreOnlyCounted)
{
    // At chapter 0 the hits in chapters 1 and 4 are all ahead, hence three withheld and none
    // listed.
    book.current = 0;
    book.guardActive = true;
    EXPECT_EQ(call("search_text", R"({"query": "Halvek"})"),
              R"({"query":"Halvek","match_count":0,"matches":[],"unread_chapters":{"withheld_match_count":3,)"
              R"("note":"These matches are in chapters beyond the reader's current position; their content is )"
              R"(withheld by spoiler protection. Call request_unread_access with a reason if the answer needs them."}})");
    // Withheld hits mint no ids, otherwise the stored snippets would hold unread text.
    EXPECT_TRUE(book.references->refs().isEmpty());

    // Reading chapter 1: its two hits are kept, the one in chapter 4 is counted.
    book.current = 1;
    const ordered_json partly = callJson("search_text", R"({"query": "Halvek"})");
    EXPECT_EQ(partly["match_count"], 2);
    EXPECT_EQ(partly["unread_chapters"]["withheld_match_count"], 1);

    // The guarded fetch is three times max_results, at most 120.
    const ordered_json rain = callJson("search_text", R"({"query": "rain", "max_results": 60})");
    EXPECT_EQ(rain["match_count"], 0);
    // 3 × 60 is 180, cut to 120. That still covers all 70 rain paragraphs in chapter 2, so the
    // count is complete.
    EXPECT_EQ(rain["unread_chapters"]["withheld_match_count"], 70);
    const ordered_json fewer = callJson("search_text", R"({"query": "rain", "max_results": 10})");
    // 3 × 10 fetches 30 hits, so 30 is reported although 70 exist: the withheld count can't exceed
    // what was fetched.
    EXPECT_EQ(fewer["unread_chapters"]["withheld_match_count"], 30);
}

// Covers the conversion of chapter_index, the default of 12 paragraphs, the cap of 30 and when the
// truncation note appears.
TEST_F(ToolWorld, ReadParagraphsTakesNumbersTruncatedAndRefusesText)
{
    book.current = 4;
    // 2.9 is cut to 2, not rounded to 3.
    const ordered_json chapter = callJson("read_paragraphs", R"({"chapter_index": 2.9})");
    EXPECT_EQ(chapter["chapter_index"], 2);
    EXPECT_EQ(chapter["paragraph_count_in_chapter"], 70);
    // These twelve paragraphs take p1 to p12, which is why the read of chapter 1 below starts at
    // p13. The refused calls in between mint nothing.
    EXPECT_EQ(chapter["paragraphs"].size(), 12u);
    EXPECT_EQ(chapter["note"], "Output truncated; call again with a higher start_paragraph to continue reading.");

    // A numeric string is not converted; it raises, unlike the out-of-range numbers that follow.
    EXPECT_EQ(call("read_paragraphs", R"({"chapter_index": "2"})"),
              "raised: chapter_index must be a number, not string");
    // Missing, null, too high and negative all give the same error value. With five chapters the
    // highest index is 4.
    for (const char *args : {R"({})", R"({"chapter_index": 5})", R"({"chapter_index": -1})", R"({"chapter_index": null})"})
        EXPECT_EQ(call("read_paragraphs", args),
                  R"({"error":"chapter_index must be an integer between 0 and 4 (see get_toc)."})")
            << args;

    // The whole chapter at exactly the count is not truncated.
    EXPECT_EQ(call("read_paragraphs", R"({"chapter_index": 1, "count": 3})"),
              QStringLiteral(R"({"chapter_index":1,"chapter_title":"Chapter Title 1","paragraph_count_in_chapter":3,)"
                             R"("paragraphs":[{"ref":"p13","paragraph_index":1,"text":"Halvek arrives at the gate."},)"
                             R"({"ref":"p14","paragraph_index":2,"text":"The gate is shut."},)"
                             R"({"ref":"p15","paragraph_index":3,"text":"Halvek waits by the wall until morning comes."}]})"));
    // From a later paragraph; a count over 30 reads 30.
    const ordered_json tail = callJson("read_paragraphs", R"({"chapter_index": 2, "start_paragraph": 60, "count": 99})");
    // The start is one-based and included: 70 - 60 + 1 = 11. The chapter ends before the limit of
    // 30 is reached, so no note follows.
    EXPECT_EQ(tail["paragraphs"].size(), 11u); // paragraphs 60 to 70
    EXPECT_EQ(tail["paragraphs"][0]["paragraph_index"], 60);
    EXPECT_FALSE(tail.contains("note"));
    EXPECT_EQ(callJson("read_paragraphs", R"({"chapter_index": 2, "count": 99})")["paragraphs"].size(), 30u);
}

// The length budget is checked after a paragraph is added, so a very long one is returned whole
// and not cut in the middle.
TEST_F(ToolWorld, ReadParagraphsStopsAfterTheParagraphThatCrossesTheBudget)
{
    book.current = 4;
    const ordered_json long_ = callJson("read_paragraphs", R"({"chapter_index": 3})");
    // The chapter has two paragraphs. The first, with 5,000 characters, uses up the budget and the
    // second is left for another call, as the note says.
    ASSERT_EQ(long_["paragraphs"].size(), 1u);
    EXPECT_EQ(long_["paragraphs"][0]["text"].get<std::string>().size(), 5000u);
    EXPECT_EQ(long_["note"], "Output truncated; call again with a higher start_paragraph to continue reading.");
    const QString ref = QString::fromStdString(long_["paragraphs"][0]["ref"].get<std::string>());
    // The model got the full text, but the stored snippet keeps 120 characters and an ellipsis.
    EXPECT_EQ(book.references->find(ref)->snippet, QString(120, QLatin1Char('x')) + QStringLiteral("…"));
}

TEST_F(ToolWorld, TheGuardAllowsTheCurrentChapterOnly)
{
    book.current = 1;
    book.guardActive = true;
    // The chapter at the reader's position counts as readable in full; the one after it is the
    // first to be refused.
    EXPECT_EQ(callJson("read_paragraphs", R"({"chapter_index": 1})")["paragraphs"].size(), 3u);
    EXPECT_EQ(call("read_paragraphs", R"({"chapter_index": 2})"),
              R"({"error":"spoiler_protected","note":"Chapter 2 is beyond the reader's current position (chapter 1). )"
              R"(Call request_unread_access with a reason if the answer needs it."})");
    book.guardActive = false; // granted: the next call reads on
    EXPECT_EQ(callJson("read_paragraphs", R"({"chapter_index": 2})")["chapter_index"], 2);
}

// Search and reading must agree on a paragraph's node id, as the store recognises a paragraph by
// it.
TEST_F(ToolWorld, AParagraphFoundByTwoToolsKeepsItsRef)
{
    book.current = 4;
    const ordered_json found = callJson("search_text", R"({"query": "waits by the wall"})");
    ASSERT_EQ(found["match_count"], 1);
    const std::string ref = found["matches"][0]["ref"];
    const ordered_json read = callJson("read_paragraphs", R"({"chapter_index": 1})");
    // The search minted p1 for the third paragraph, and the read meets it again at position 2 of
    // its list.
    EXPECT_EQ(read["paragraphs"][2]["ref"], ref);
    // The first paragraph is new to the store, so it gets the next free id although it stands
    // before p1 in the chapter.
    EXPECT_EQ(read["paragraphs"][0]["ref"], "p2");
    // The first mint's snippet (the search excerpt) stays.
    EXPECT_EQ(book.references->find(QString::fromStdString(ref))->snippet,
              "Halvek waits by the wall until morning comes.");
}

// Lengths count code points. An emoji takes two UTF-16 units in a QString, so a cut by units could
// leave half a character.
TEST(AgentTools, SnippetsAreCutBetweenCharacters)
{
    // 119 letters and one emoji make 120 code points but 121 units. The emoji is kept whole, and
    // the second one is replaced by the ellipsis.
    EXPECT_EQ(EpubReaderAgentToolset::snippetOf(QString(119, QLatin1Char('a')) + QStringLiteral("🙂🙂"), 120),
              QString(119, QLatin1Char('a')) + QStringLiteral("🙂…"));
    // Exactly 120 code points: nothing is cut, so no ellipsis is added.
    EXPECT_EQ(EpubReaderAgentToolset::snippetOf(QString(119, QLatin1Char('a')) + QStringLiteral("🙂"), 120),
              QString(119, QLatin1Char('a')) + QStringLiteral("🙂"));
    EXPECT_EQ(EpubReaderAgentToolset::leadingCodePoints(QStringLiteral("🙂🙂🙂"), 2), QStringLiteral("🙂🙂"));

    AgentBook book;
    ASSERT_TRUE(book.load({{QString(119, QLatin1Char('a')) + QStringLiteral("🙂 and more text")}}));
    auto toolset = book.toolset();
    const QList<AgentTool> tools = toolset->buildTools(book.hooks());
    // Index 3 is read_paragraphs. The same cut is now checked by way of a tool and the reference
    // store.
    const TaskOutcome<ordered_json> read = awaitOutcome(tools[3].handler(ordered_json{{"chapter_index", 0}}));
    ASSERT_TRUE(read.value);
    EXPECT_EQ(book.references->find("p1")->snippet, QString(119, QLatin1Char('a')) + QStringLiteral("🙂…"));
}

// The current chapter counts as read: at index 1 of 4 chapters, (1 + 1) / 4 gives 50 percent.
TEST(AgentTools, ReadingPositionCountsChaptersAsRead)
{
    AgentBook four;
    ASSERT_TRUE(four.load({{"a"}, {"b"}, {"c"}, {"d"}}));
    four.current = 1;
    auto toolset = four.toolset();
    const QList<AgentTool> tools = toolset->buildTools(four.hooks());
    // Index 5 is get_reading_position, which takes no arguments.
    const TaskOutcome<ordered_json> position = awaitOutcome(tools[5].handler(ordered_json::object()));
    ASSERT_TRUE(position.value);
    EXPECT_EQ(agentJsonText(*position.value), R"({"current_chapter_index":1,"current_chapter_title":"Chapter Title 1",)"
                                              R"("total_chapters":4,"progress_percent":50})");
    // The position is brought down to the last index, 3, so (3 + 1) / 4 gives 100 and not 250
    // percent.
    four.current = 9; // clamped
    EXPECT_EQ((*awaitOutcome(tools[5].handler(ordered_json::object())).value)["progress_percent"], 100);
}

// The completed count is held between 0 and the number of steps, and a plan without usable steps
// is not published.
TEST_F(ToolWorld, PlansAreClampedAndNeedSteps)
{
    EXPECT_EQ(call("update_plan", R"({"steps": ["Find Halvek", 2, "Answer"], "completed": 9})"),
              R"({"status":"plan_updated","note":"The reader sees the checklist. Continue with the current step."})");
    ASSERT_EQ(book.plans.size(), 1);
    // The number 2 in the list becomes the text "2" rather than an error.
    EXPECT_EQ(book.plans[0].first, (QStringList{"Find Halvek", "2", "Answer"}));
    // 9 is more than the three steps, so 3 is published; below, -2.5 becomes 0.
    EXPECT_EQ(book.plans[0].second, 3);
    call("update_plan", R"({"steps": ["One"], "completed": -2.5})");
    EXPECT_EQ(book.plans[1].second, 0);
    for (const char *args : {R"({"steps": []})", R"({})", R"({"steps": "one"})"})
        EXPECT_EQ(call("update_plan", args), R"({"error":"steps must be a non-empty list of strings"})") << args;
    // The three refused calls left the list as it was, so the reader's checklist is not replaced
    // by an empty one.
    EXPECT_EQ(book.plans.size(), 2);
}

TEST_F(ToolWorld, HighlightsAndBookInfo)
{
    // Without a highlight source the tool answers with an empty list, not an error.
    EXPECT_EQ(call("get_highlights"), R"({"highlight_count":0,"highlights":[]})");

    // Declared ahead of the database and the manager, so it is destroyed after both.
    TempDocuments docs;
    AppDatabase db(AppDatabase::openConnection());
    HighlightManager highlights;
    QCoro::waitFor(highlights.init(&db, QStringLiteral("guest")));
    const std::optional<QString> uuid = QStringLiteral("uuid-lantern");
    // The highlight in chapter 4 is added before the one in chapter 1, yet the result lists
    // chapter 1 first: the order is that of the book, not of adding.
    highlights.addHighlight(path(4), path(4) + "_1", 0, path(4) + "_1", 6, HighlightManager::kDefaultColor, uuid,
                            QStringLiteral("Halvek"), std::nullopt, QStringLiteral("He is back"));
    highlights.addHighlight(path(1), path(1) + "_1", 0, path(1) + "_1", 4, HighlightManager::kDefaultColor, uuid,
                            QStringLiteral("The "));
    // Same chapter path but another book's uuid, so it must not show up in the list or the count.
    highlights.addHighlight(path(1), path(1) + "_2", 0, path(1) + "_2", 4, HighlightManager::kDefaultColor,
                            QStringLiteral("other-book"), QStringLiteral("Else"));
    book.sources.highlights = &highlights;
    // Chapter 4 lies ahead of position 2 with the guard active, and its highlight is still listed
    // with text and note: highlights are not withheld.
    book.current = 2;
    book.guardActive = true;
    rebuild();
    EXPECT_EQ(call("get_highlights"),
              R"({"highlight_count":2,"highlights":[{"ref":"p1","chapter_index":1,"chapter_title":"Chapter Title 1",)"
              R"("text":"The "},{"ref":"p2","chapter_index":4,"chapter_title":"Chapter Title 4","text":"Halvek",)"
              R"("note":"He is back"}]})");
    EXPECT_EQ(book.references->find("p2")->nodeId, path(4) + "_1");
    EXPECT_EQ(call("get_book_info"),
              R"({"title":"Lantern Road","author":"Mara Quill","language":"en","total_chapters":5,)"
              R"("current_chapter_index":2,"highlight_count":2,"spoiler_guard_active":true})");
    // Empty author and language are left out of the result altogether, not sent as empty strings.
    book.book.author.clear();
    book.book.language.clear();
    book.guardActive = false;
    book.current = 7; // not clamped here
    rebuild();
    EXPECT_EQ(call("get_book_info"), R"({"title":"Lantern Road","total_chapters":5,"current_chapter_index":7,)"
                                     R"("highlight_count":2,"spoiler_guard_active":false})");
}

// With equal scores for all chunks, the result depends only on top_k, the position, the guard and
// how much is indexed.
TEST_F(ToolWorld, SemanticSearchRoundsScoresAndReportsCoverage)
{
    // No index source is set yet. The answer is an error value that sends the model to
    // search_text.
    EXPECT_EQ(call("semantic_search", R"({"query": "rain"})"),
              R"({"error":"semantic_unavailable","note":"The local embedding model is not downloaded (the reader can )"
              R"(enable it in AI settings). Use search_text instead."})");

    // Passed by reference to the index lookup, so it has to live as long as the indexes in use.
    QObject window;
    QStringList keys;
    auto embedder = std::make_shared<FixedScoreEmbedder>(0.87654);
    // Captures the locals by reference and notes each key asked for. The long book below gets the
    // same callback, so its key lands in the same list.
    book.sources.semanticIndexFor = [&](const QString &key) {
        keys << key;
        return BookSemanticIndex::forBook(window, key, [embedder] { return agentTestProvider(embedder); });
    };
    book.current = 4;
    rebuild();
    const ordered_json first = callJson("semantic_search", R"({"query": "rain", "top_k": 2})");
    EXPECT_EQ(keys, QStringList{"uuid-lantern"});
    ASSERT_EQ(first["match_count"], 2);
    // 0.87654 is rounded to three decimals; the text form also shows that no stray digits are
    // printed.
    EXPECT_EQ(agentJsonText(first["matches"][0]["similarity"]), "0.877");
    EXPECT_FALSE(first.contains("index_coverage")); // five chapters: all indexed at once
    EXPECT_EQ(first.dump().find("unread_chapters"), std::string::npos);
    EXPECT_EQ(call("semantic_search", R"({"query": ""})"), R"({"error":"query must be a non-empty string"})");

    // A book without uuid uses its title; a long book is covered bit by bit.
    AgentBook longBook;
    QList<QStringList> chapters;
    for (int i = 0; i < 7; ++i)
        chapters << QStringList{QStringLiteral("Chapter %1 holds a long quiet scene.").arg(i)};
    ASSERT_TRUE(longBook.load(chapters));
    // Without a uuid the key falls back to the title, which the expectation on keys.last()
    // confirms.
    longBook.book.uuid.clear();
    longBook.current = 0;
    longBook.guardActive = true;
    longBook.sources.semanticIndexFor = book.sources.semanticIndexFor;
    auto longTools = longBook.toolset();
    const QList<AgentTool> tools = longTools->buildTools(longBook.hooks());
    const ordered_json guarded = *awaitOutcome(tools[6].handler(ordered_json{{"query", "scene"}})).value;
    EXPECT_EQ(keys.last(), "Lantern Road");
    // Position 0 with the guard active leaves just chapter 0 to show.
    EXPECT_EQ(guarded["match_count"], 1);
    EXPECT_EQ(guarded["matches"][0]["chapter_index"], 0);
    // One call indexes five of the seven chapters, and chapters 1 to 4 of those are unread.
    // Chapters 5 and 6 are not indexed yet, so they are not in the count.
    EXPECT_EQ(guarded["unread_chapters"]["withheld_match_count"], 4);
    EXPECT_EQ(guarded["index_coverage"],
              "5 of 7 chapters indexed so far (built incrementally). Call semantic_search again to widen coverage.");
}

// Goes through a refusal, a grant and a call after the guard is down, and records which of them
// put a question to the reader.
TEST_F(ToolWorld, UnreadAccessAsksOnceAndReportsTheDecision)
{
    QStringList reasons;
    bool allow = false;
    auto hooks = book.hooks();
    // Not a coroutine itself: it notes the reason at once and returns the task of an inner lambda.
    // That one has no captures and takes the answer by value, so it needs nothing from here when
    // it is resumed.
    hooks.requestUnreadAccess = [&](QString reason) -> QCoro::Task<bool> {
        reasons << reason;
        return [](bool answer) -> QCoro::Task<bool> { co_return answer; }(allow);
    };
    book.guardActive = true;
    // Built directly, since rebuild() would use fresh hooks without requestUnreadAccess.
    tools = toolset->buildTools(hooks);
    EXPECT_EQ(call("request_unread_access", R"({"reason": "  The ending matters. "})"),
              R"({"status":"denied","note":"The reader declined. Answer using only chapters up to their current )"
              R"(position, say plainly that the rest is beyond where they have read, and never reveal unread plot )"
              R"(details."})");
    // The hook reads allow by reference, so the next call is granted without new tools. That call
    // gives no reason and the reader is shown a default sentence.
    allow = true;
    EXPECT_EQ(call("request_unread_access"),
              R"({"status":"granted","note":"The reader granted access. All tools now cover the whole book for the )"
              R"(rest of this conversation."})");
    EXPECT_EQ(reasons, (QStringList{"The ending matters.",
                                    "The agent wants to look at chapters you have not read yet."}));
    // The hook's answer alone doesn't change this flag; the test lowers it as the granting side
    // would.
    book.guardActive = false;
    EXPECT_EQ(call("request_unread_access", R"({"reason": "again"})"),
              R"({"status":"granted","note":"Access was already granted earlier in this chat."})");
    // Still two: with the guard down, the tool answers without asking again.
    EXPECT_EQ(reasons.size(), 2);
}
