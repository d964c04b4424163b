// Word bounds, token bounds and the sentence and context helpers.
#include "language/local_text_analyser_impl.h"
#include "language/text/sentence_extractor.h"
#include "language/text/token_bounds.h"
#include "language/text/word_bounds.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// Checks the text helpers behind selection: word bounds at an offset, which tokens count as words,
// token ranges for a whole paragraph, rule-based analysis, and cutting out sentences and context.
// Offsets count UTF-16 units and ranges are half-open, so a character beyond the BMP takes two.
// The token-range tests put a scripted Analyser behind the hooks of computeTokenBounds() and wait
// for the coroutine in compute(). What the script leaves out comes back without tokens, which
// sends that segment to the rule-based splitter.
struct WordCase
{
    // Becomes the suffix of the generated test name, so it must be unique and hold only characters
    // GoogleTest accepts there.
    const char *name;
    const char *text;
    // A UTF-16 index into the converted text, not into the UTF-8 bytes; it may lie outside the
    // text on purpose.
    int offset;
    std::pair<int, int> expected;
};

class WordBoundsAt : public ::testing::TestWithParam<WordCase>
{
};

TEST_P(WordBoundsAt, FollowsTheCharacterClasses)
{
    const WordCase c = GetParam();
    EXPECT_EQ(wordBoundsAt(QString::fromUtf8(c.text), c.offset), c.expected);
}

// An offset outside the text gives an empty range at that same offset, even a negative one. In
// "hello world" offset 8 is the "r", so the range grows to [6, 11). An apostrophe inside a word
// belongs to it, but quotes at the edges are cut off: "'quoted' x" gives [1, 7), without the
// quotes at 0 and 7. A quote standing alone at 2 is stripped too, which leaves the empty range [3,
// 3). Either half of a surrogate pair gives the whole pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordBoundsAt,
    ::testing::Values(WordCase{"emptyText", "", 0, {0, 0}}, WordCase{"offsetPastEnd", "abc", 3, {3, 3}},
                      WordCase{"negativeOffset", "abc", -1, {-1, -1}},
                      WordCase{"latinWord", "hello world", 8, {6, 11}},
                      WordCase{"wordStopsAtPunctuation", "end. next", 1, {0, 3}},
                      WordCase{"punctuationAlone", "a, b", 1, {1, 2}}, WordCase{"cjkAlone", "日本語", 1, {1, 2}},
                      WordCase{"wordStopsAtCjk", "abc日本", 0, {0, 3}},
                      WordCase{"apostropheInside", "don't stop", 2, {0, 5}},
                      WordCase{"quotesStripped", "'quoted' x", 3, {1, 7}},
                      WordCase{"loneQuoteIsEmpty", "a ' b", 2, {3, 3}},
                      // 𠮷 (U+20BB7) is one character in two units.
                      WordCase{"supplementaryCjkHighUnit", "a𠮷b", 1, {1, 3}},
                      WordCase{"supplementaryCjkLowUnit", "a𠮷b", 2, {1, 3}},
                      WordCase{"wordStopsAtSupplementaryCjk", "abc𠮷野", 1, {0, 3}},
                      WordCase{"wordStartsAfterSupplementaryCjk", "𠮷abc", 3, {2, 5}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WordToken, TagsAndScriptsDecide)
{
    EXPECT_TRUE(isWordToken(QStringLiteral("読む"), QStringLiteral("動詞")));
    EXPECT_TRUE(isWordToken(QStringLiteral("は"), QStringLiteral("助詞")));
    EXPECT_TRUE(isWordToken(QStringLiteral("word"), QStringLiteral("word")));
    EXPECT_FALSE(isWordToken(QStringLiteral("。"), QStringLiteral("記号")));
    EXPECT_FALSE(isWordToken(QStringLiteral("、"), QStringLiteral("補助記号")));
    // The tag wins over the letters: "abc" would be a word by its characters.
    EXPECT_FALSE(isWordToken(QStringLiteral("abc"), QStringLiteral("punctuation")));
    EXPECT_FALSE(isWordToken(QStringLiteral(" "), QStringLiteral("space")));
    // A noun tag is not enough by itself; digits alone make no word.
    EXPECT_FALSE(isWordToken(QStringLiteral("123"), QStringLiteral("名詞")));
}

// The two tests agree except on the tag 标点符号, which only the PDF test treats as punctuation. Rows
// with an empty tag show that the script alone can make a word.
TEST(WordToken, CharactersBeyondTheBmpInTheEpubAndPdfTests)
{
    const struct
    {
        const char *surface;
        const char *tag;
        // The answer expected from isWordToken(); the next field is the one expected from
        // isPdfWordToken().
        bool word;
        bool pdfWord;
    } cases[] = {
        // Han extension B, the compatibility supplement, hentaigana, a small kana.
        {"𠮷", "名詞", true, true},
        {"\U0002F800", "", true, true},
        {"\U0001B001", "", true, true},
        {"\U0001B150", "助詞", true, true},
        // An emoji is no word; a punctuation tag still wins.
        {"😀", "名詞", false, false},
        {"𠮷", "記号", false, false},
        {"𠮷", "标点符号", true, false},
    };
    for (const auto &c : cases) {
        const QString surface = QString::fromUtf8(c.surface);
        const QString tag = QString::fromUtf8(c.tag);
        // The rows have no names, so a failure prints the surface and the tag.
        EXPECT_EQ(isWordToken(surface, tag), c.word) << c.surface << " " << c.tag;
        EXPECT_EQ(isPdfWordToken(surface, tag), c.pdfWord) << c.surface << " " << c.tag;
    }
}

// --- token bounds ------------------------------------------------------------------------

struct Analyser
{
    bool installed = true;
    // Installed but still being readied: Japanese fails until the wait.
    bool ready = true;
    // Makes analyse() throw after it has counted the call.
    bool throws = false;
    // Keyed by the exact text of a language segment, including trailing spaces; a key that differs
    // by one space is not found.
    QHash<QString, QList<AnalyzedToken>> scripted;
    // Lets a test prove that the analyser was not asked at all.
    int calls = 0;

    static QCoro::Task<bool> answer(bool v) { co_return v; }
    // Gives one result per segment in the order received, so results and segments pair up by
    // position. The list is taken by value so that the coroutine owns it however long it runs.
    QCoro::Task<QList<SegmentAnalysisResult>> analyse(QList<LanguageSegment> segments)
    {
        ++calls;
        if (throws)
            throw std::runtime_error("analyser broke");
        QList<SegmentAnalysisResult> out;
        for (const LanguageSegment &s : segments) {
            // A failure carries an error text, while an unscripted segment is merely empty; the
            // two are different answers.
            if (!ready && s.language == DetectedLanguage::japanese)
                out.append(SegmentAnalysisResult{{}, QStringLiteral("Japanese local analysis failed: not ready")});
            else
                out.append(scripted.contains(s.text) ? SegmentAnalysisResult{scripted.value(s.text)}
                                                     : SegmentAnalysisResult{});
        }
        co_return out;
    }
    // The callbacks hold a pointer to this object, so it must outlive every task made from them.
    // The tests keep it on the stack and wait for the task before returning.
    TextAnalysisHooks hooks()
    {
        TextAnalysisHooks h;
        h.isJapaneseTokenizerInstalled = [this] { return answer(installed); };
        h.analyzeSegments = [this](QList<LanguageSegment> s) { return analyse(s); };
        h.waitForJapaneseTokenizer = [this] {
            ready = true; // the preparation under way has finished
            return answer(true);
        };
        return h;
    }
};

// Runs the coroutine to its end in a local event loop, so tests can compare its result directly.
TokenBoundsResult compute(const QString &text, Analyser &analyser)
{
    return QCoro::waitFor(computeTokenBounds(text, analyser.hooks()));
}

// Without offsets the token is unplaced (-1, -1), and computeTokenBounds() has to search for its
// surface in the text.
AnalyzedToken token(const char *surface, const char *tag, int start = -1, int end = -1)
{
    return AnalyzedToken{QString::fromUtf8(surface), QString::fromUtf8(tag), QString(), QString(), start, end};
}

TEST(TokenBounds, EmptyTextAsksNothing)
{
    Analyser a;
    EXPECT_EQ(compute(QString(), a), TokenBoundsResult{});
    EXPECT_EQ(a.calls, 0);
}

TEST(TokenBounds, JapaneseWithoutTokenizerIsFlagged)
{
    Analyser a;
    // A missing tokenizer is reported through the flag with no ranges, and the analyser is not
    // called.
    a.installed = false;
    const TokenBoundsResult r = compute(QStringLiteral("私は読む"), a);
    EXPECT_TRUE(r.tokenizerMissing);
    EXPECT_TRUE(r.bounds.isEmpty());
    EXPECT_EQ(a.calls, 0);
}

// A paragraph analysed while the installed tokenizer is still being readied
// (just after a book opens) gets the analyser's words, not one token per
// character: the reader keeps a paragraph's tokens.
TEST(TokenBounds, JapaneseWaitsForATokenizerBeingReadied)
{
    Analyser a;
    // Only the wait hook sets this back to true, so the expected words can appear only if that
    // hook was awaited.
    a.ready = false;
    a.scripted.insert(QStringLiteral("私は読む"), {token("私", "名詞", 0, 1), token("は", "助詞", 1, 2),
                                                  token("読む", "動詞", 2, 4)});
    const TokenBoundsResult r = compute(QStringLiteral("私は読む"), a);
    EXPECT_FALSE(r.tokenizerMissing);
    // The last range tells the two ways apart: the analyser keeps 読む together as [2, 4), while the
    // splitter would cut it into [2, 3) and [3, 4).
    EXPECT_EQ(r.bounds, (QList<TokenRange>{{0, 1}, {1, 2}, {2, 4}}));
}

struct TokenCase
{
    const char *name;
    const char *text;
    // Pairs of segment text and the tokens to answer for it; an empty list leaves the work to the
    // splitter.
    QList<std::pair<const char *, QList<AnalyzedToken>>> scripted;
    QList<TokenRange> expected;
};

class ComputeTokenBounds : public ::testing::TestWithParam<TokenCase>
{
};

// The flag is checked in each case too, because a missing tokenizer would also explain missing
// ranges.
TEST_P(ComputeTokenBounds, PlacesWordTokens)
{
    const TokenCase &c = GetParam();
    Analyser a;
    for (const auto &[text, tokens] : c.scripted)
        a.scripted.insert(QString::fromUtf8(text), tokens);
    const TokenBoundsResult r = compute(QString::fromUtf8(c.text), a);
    EXPECT_FALSE(r.tokenizerMissing);
    EXPECT_EQ(r.bounds, c.expected);
}

// Placed tokens count from the start of the whole text, so 私 behind the bracket is [1, 2) and is
// not shifted again. In "notFoundAfterCursor" 私 ends at 1, 猫 is not in the text and takes [1, 2)
// at the cursor, and む is then found at [3, 4). In "mixedLanguages" the Japanese segment starts at
// 5, so 東京 at 0 to 2 becomes [5, 7) and です [7, 9); "now" follows at [10, 13).
INSTANTIATE_TEST_SUITE_P(
    Cases, ComputeTokenBounds,
    ::testing::Values(
        // Placed tokens keep their offsets; punctuation gives no range.
        TokenCase{"placedTokens",
                  "「私は読む。」",
                  // The opening bracket belongs to no language segment.
                  {{"私は読む。」",
                    {token("私", "名詞", 1, 2), token("は", "助詞", 2, 3),
                     token("読む", "動詞", 3, 5), token("。", "記号", 5, 6), token("」", "記号", 6, 7)}}},
                  {{1, 2}, {2, 3}, {3, 5}}},
        // Unplaced tokens are searched from the cursor.
        TokenCase{"unplacedTokens",
                  "私は私",
                  {{"私は私", {token("私", "名詞"), token("は", "助詞"), token("私", "名詞")}}},
                  {{0, 1}, {1, 2}, {2, 3}}},
        // A surface not found after the cursor is placed at the cursor.
        TokenCase{"notFoundAfterCursor",
                  "私は読む",
                  {{"私は読む", {token("私", "名詞"), token("猫", "名詞"), token("む", "助動詞")}}},
                  {{0, 1}, {1, 2}, {3, 4}}},
        // Without tokens the rule-based splitter runs per segment.
        TokenCase{"fallbackSplitter", "Hello, world!", {}, {{0, 5}, {7, 12}}},
        // Mixed languages: ranges in segment order, shifted by each segment's start.
        TokenCase{"mixedLanguages",
                  "Read 東京です now",
                  {{"東京です ", {token("東京", "名詞"), token("です", "助動詞")}}},
                  {{0, 4}, {5, 7}, {7, 9}, {10, 13}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FallbackTokenBounds, SplitsByCharacterClass)
{
    EXPECT_EQ(fallbackTokenBounds(QStringLiteral("日本語です")),
              (QList<TokenRange>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
    // Each Hangul syllable is a token of its own, while the Latin letters after the space stay
    // together as [3, 6).
    EXPECT_EQ(fallbackTokenBounds(QStringLiteral("한국 abc")), (QList<TokenRange>{{0, 1}, {1, 2}, {3, 6}}));
    // A word starting with punctuation gives none; its rest is a word.
    EXPECT_EQ(fallbackTokenBounds(QStringLiteral("(word) «x»")), (QList<TokenRange>{{1, 5}, {8, 9}}));
    EXPECT_TRUE(fallbackTokenBounds(QStringLiteral("  ...  ")).isEmpty());
    // A character beyond the BMP is one token of both its units.
    EXPECT_EQ(fallbackTokenBounds(QString::fromUtf8("𠮷野家 ab")), (QList<TokenRange>{{0, 2}, {2, 3}, {3, 4}, {5, 7}}));
}

TEST(TokenBounds, AnalyserErrorsReachTheCaller)
{
    Analyser a;
    a.throws = true;
    bool threw = false;
    // The references are passed as parameters, not captured: captures live in the lambda object
    // and not in the coroutine's frame. Both objects outlive the wait.
    QCoro::waitFor([](Analyser &a, bool &threw) -> QCoro::Task<> {
        try {
            (void)co_await computeTokenBounds(QStringLiteral("text"), a.hooks());
        } catch (const std::exception &) {
            threw = true;
        }
    }(a, threw));
    EXPECT_TRUE(threw);
}

TEST(LocalTextAnalyser, RuleBasedTokensCarryWholeTextOffsets)
{
    // The text has ten units and the segment starts at 4, hence the end at 14. The tokens are
    // "Read" [4, 8), "it" [9, 11), the comma [11, 12) and 本 [13, 14); spaces give none.
    const LanguageSegment segment{DetectedLanguage::english, 4, 14, QStringLiteral("Read it, 本")};
    const SegmentAnalysisResult r = LocalTextAnalyserImpl::analyzeSegmentByRules(segment);
    ASSERT_EQ(r.tokens.size(), 4);
    EXPECT_EQ(r.tokens[0].surface, QStringLiteral("Read"));
    EXPECT_EQ(r.tokens[0].start, 4);
    // Punctuation stays in the list with its own tag here, whereas computeTokenBounds() drops it.
    EXPECT_EQ(r.tokens[2].partOfSpeech, QStringLiteral("punctuation"));
    EXPECT_EQ(r.tokens[3].surface, QStringLiteral("本"));
    EXPECT_EQ(r.tokens[3].end, 14);
    EXPECT_TRUE(r.tokens[3].reading.isEmpty());

    // Four units but three tokens, since 𠮷 takes two units and must not be split.
    const LanguageSegment pairs{DetectedLanguage::japanese, 0, 4, QString::fromUtf8("𠮷野x")};
    const SegmentAnalysisResult p = LocalTextAnalyserImpl::analyzeSegmentByRules(pairs);
    ASSERT_EQ(p.tokens.size(), 3);
    EXPECT_EQ(p.tokens[0].surface, QString::fromUtf8("𠮷"));
    EXPECT_EQ(p.tokens[0].partOfSpeech, QStringLiteral("word"));
    EXPECT_EQ(p.tokens[1].surface, QString::fromUtf8("野"));
}

// --- sentences and context ------------------------------------------------------------------

TEST(SentenceExtractor, CutsAtTerminatorsAndTrims)
{
    const QString text = QStringLiteral("First one. Second one?! 第三。End…");
    EXPECT_EQ(SentenceExtractor::extractWithRange(text, 2), (ExtractedSentence{QStringLiteral("First one."), 0}));
    // The cut comes at the first terminator, so the "!" is left out. The start is that of the
    // trimmed sentence: 11, not the space at 10.
    EXPECT_EQ(SentenceExtractor::extractWithRange(text, 13), (ExtractedSentence{QStringLiteral("Second one?"), 11}));
    EXPECT_EQ(SentenceExtractor::extractWithRange(text, 24), (ExtractedSentence{QStringLiteral("第三。"), 24}));
    // An offset beyond the end falls into the last sentence.
    EXPECT_EQ(SentenceExtractor::extract(text, 100), QStringLiteral("End…"));
    EXPECT_EQ(SentenceExtractor::extract(QString(), 0), QString());
}

TEST(TextContextFetcher, MarksTheSelectionAcrossParagraphs)
{
    const QStringList texts{QStringLiteral("zero"), QStringLiteral("alpha beta"), QStringLiteral("gamma delta")};
    // The numbers are start paragraph and offset, then end paragraph and offset: "beta" is [6, 10)
    // in paragraph 1. Paragraphs outside the selection, such as "zero", are left out.
    EXPECT_EQ(TextContextFetcher::getContextFromWidgets(texts, 1, 6, 1, 10), QStringLiteral("alpha <target>beta</target>"));
    // Across paragraphs the texts are joined by a line break and one pair of marks spans it, with
    // the rest of the first and last paragraph kept around.
    EXPECT_EQ(TextContextFetcher::getContextFromWidgets(texts, 1, 6, 2, 5),
              QStringLiteral("alpha <target>beta\ngamma</target> delta"));
}

} // namespace
