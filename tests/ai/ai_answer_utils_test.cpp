/*
 * Table-driven checks of the helpers that clean up an AI answer: they split off thinking sections,
 * strip context tags, tidy emphasis markers and read a book score with its text. Each suite feeds
 * the rows of its case list one at a time into one test body, so new behaviour is covered by
 * adding a row. The expected strings are compared exactly, blanks and line breaks included.
 */
#include "services/ai_answer_utils.h"

#include <gtest/gtest.h>

namespace {

struct ThinkingCase
{
    // Becomes part of the test's name, so it must be unique in its list and hold only letters,
    // digits or underscores.
    const char *name;
    const char *text;
    const char *answer;
    const char *thinking;
};

class ExtractThinkingTest : public ::testing::TestWithParam<ThinkingCase>
{
};

TEST_P(ExtractThinkingTest, SplitsAnswerAndThinking)
{
    const auto [answer, thinking] = extractThinkingContent(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(answer, QString::fromUtf8(GetParam().answer));
    EXPECT_EQ(thinking, QString::fromUtf8(GetParam().thinking));
}

// In severalSections the empty section adds nothing, and a and c are joined by a blank line. Text
// without tags comes back untouched, trailing blank included, while text that had a section is
// trimmed, as in multiline. An unclosed section runs to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExtractThinkingTest,
    ::testing::Values(ThinkingCase{"upperCase", "<THINK>a</THINK>b", "b", "a"},
                      ThinkingCase{"severalSections", "<think>a</think><think></think><thinking x=1>c</thinking>Answer",
                                   "Answer", "a\n\nc"},
                      ThinkingCase{"unclosed", "Intro <think>partial", "Intro", "partial"},
                      ThinkingCase{"noTags", "no tags ", "no tags ", ""},
                      ThinkingCase{"multiline", "<think>\nline 1\nline 2\n</think>\n\nDone\n", "Done", "line 1\nline 2"},
                      ThinkingCase{"notATag", "<thinker>x</thinker> y", "<thinker>x</thinker> y", ""},
                      ThinkingCase{"mixedClosingSpelling", "<thinking>a</think>b", "b", "a"}),
    [](const auto &info) { return std::string(info.param.name); });

struct StripCase
{
    const char *name;
    const char *text;
    const char *thinkingStripped;
    const char *templateStripped;
    const char *sanitized;
};

class StripTest : public ::testing::TestWithParam<StripCase>
{
};

TEST_P(StripTest, StripsAndSanitizes)
{
    // All three functions get this same raw text, not each other's output, so the three expected
    // columns are independent.
    const QString text = QString::fromUtf8(GetParam().text);
    EXPECT_EQ(stripAiResponseThinkingTags(text), QString::fromUtf8(GetParam().thinkingStripped));
    EXPECT_EQ(stripAiResponseTemplateTags(text), QString::fromUtf8(GetParam().templateStripped));
    EXPECT_EQ(sanitizeAiResponse(text), QString::fromUtf8(GetParam().sanitized));
}

// Only markersInside tells the last two columns apart: stripping leaves the spaced underscores
// around cat, and sanitizing goes on to turn them into bold markers.
INSTANTIATE_TEST_SUITE_P(
    Texts, StripTest,
    ::testing::Values(
        StripCase{"boldTarget", "**<target>word</target>** means ...", "**<target>word</target>** means ...",
                  "**word** means ...", "**word** means ..."},
        StripCase{"emptyTarget", "<target> </target>", "<target> </target>", "", ""},
        StripCase{"context", "<context>x</context>", "<context>x</context>", "x", "x"},
        StripCase{"markersInside", "<TARGET>_ cat _</TARGET> sat", "<TARGET>_ cat _</TARGET> sat", "_ cat _ sat",
                  "**cat** sat"},
        StripCase{"thinkingAndTags", " <think>hm</think> <source_context a=1>s</source_context> <b>x</b> ",
                  "<source_context a=1>s</source_context> <b>x</b>", "s <b>x</b>", "s <b>x</b>"},
        StripCase{"unclosedThinking", "Answer <thinking>still going", "Answer", "Answer", "Answer"},
        StripCase{"surrounding", "</surrounding_context>a<target_context>b", "</surrounding_context>a<target_context>b",
                  "ab", "ab"}),
    [](const auto &info) { return std::string(info.param.name); });

struct RecommendationCase
{
    const char *name;
    QString text;
    // Empty when no score could be read; the remaining text is checked in either case.
    std::optional<int> score;
    QString rest;
};

class BookRecommendationTest : public ::testing::TestWithParam<RecommendationCase>
{
};

TEST_P(BookRecommendationTest, ReadsTheScoreAndText)
{
    const ParsedBookRecommendation parsed = parseBookRecommendation(GetParam().text);
    EXPECT_EQ(parsed.score, GetParam().score);
    EXPECT_EQ(parsed.text, GetParam().rest);
}

// An object 200 characters into the text is neither read nor removed. In overflow, 99999999999
// exceeds a 32-bit int, so there is no score, yet the object is still cut out. In insideText only
// the object goes, which leaves the blanks on both its sides.
INSTANTIATE_TEST_SUITE_P(
    Answers, BookRecommendationTest,
    ::testing::Values(
        RecommendationCase{"fencedJson", "```json\n{\"score\": 4}\n```\nGreat read", 4, "Great read"},
        RecommendationCase{"bareObject", "  {\"SCORE\":-2}  Skip it.\nReally.", -2, "Skip it.\nReally."},
        RecommendationCase{"afterThinking", "<think>weigh</think>{ \"score\" : 5 } Superb", 5, "Superb"},
        RecommendationCase{"insideText", "My verdict {\"score\": 3} fair enough", 3, "My verdict  fair enough"},
        RecommendationCase{"fenceAfterRemoval", "```json {\"score\": 3} ``` text", 3, "text"},
        RecommendationCase{"lateObject", QString(200, QLatin1Char('x')) + "{\"score\": 4}", std::nullopt,
                           QString(200, QLatin1Char('x')) + "{\"score\": 4}"},
        RecommendationCase{"overflow", "{\"score\": 99999999999} big", std::nullopt, "big"},
        RecommendationCase{"none", "  Just text.  ", std::nullopt, "Just text."}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
