/*
 * Checks InlineTokenizer against hand-written dumps for small inputs, and against
 * reference::tokenize for those inputs as well as for random and repetitive texts. The table of
 * cases drives one parameterised test; the generated texts run with math both off and on. The
 * random engines have fixed seeds, so a failure repeats on the same standard library, though
 * another library's distributions may pick different pieces. The last test watches the tokenize
 * counter of InlineTokenCache to see when stored tokens are reused.
 */
#include "inline_reference.h"
#include "streamdown_test_support.h"

#include "streamdown/inline_token_cache.h"
#include "streamdown/inline_tokenizer.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct InlineCase {
    // Becomes the suffix of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    const char *input;
    // Switches dollar math on. Some inputs appear in the table twice, once for each value.
    bool math;
    const char *expected; // debug forms, one per line
};

// Holds no state; it only ties the parameter type to the test body and the table below.
class InlineCases : public ::testing::TestWithParam<InlineCase>
{
};

// The dump comparison pins the answer to a literal, so a mistake shared by both tokenizers still
// shows. The second comparison uses the token lists themselves instead of their printed form.
TEST_P(InlineCases, EmitsTheExpectedTokens)
{
    const InlineCase &c = GetParam();
    const QString input = QString::fromUtf8(c.input);
    EXPECT_EQ(inlineDump(InlineTokenizer::tokenize(input, c.math)), QString::fromUtf8(c.expected)) << c.input;
    EXPECT_EQ(InlineTokenizer::tokenize(input, c.math), reference::tokenize(input, c.math)) << c.input;
}

// Inputs and expectations are C++ literals, so a doubled backslash is one backslash in the text.
// Order matters inside the expected string: for "***word***" the strong delimiter precedes the
// emphasis one on both sides, because delimiters are emitted by run length and not mirrored. Link
// text, URL and title are expected raw, as in LinkWithTitle, where the backslash before the inner
// quote survives.
const InlineCase kInlineCases[] = {
    {"Empty", "", false, ""},
    {"StrongEmphasisWord", "***word***", false,
     "StrongDelimToken()\nEmphasisDelimToken(*)\nInlineTextToken(word)\nStrongDelimToken()\nEmphasisDelimToken(*)"},
    {"SnakeCaseIsText", "snake_case__name", false, "InlineTextToken(snake_case__name)"},
    {"UnderscoreInsideBoldIsText", "**search_text** and more", false,
     "StrongDelimToken()\nInlineTextToken(search_text)\nStrongDelimToken()\nInlineTextToken( and more)"},
    {"UnderscoresAtWordEdgesStayDelimiters", "_a_ (_b_) x_ _y 1_2", false,
     "EmphasisDelimToken(_)\nInlineTextToken(a)\nEmphasisDelimToken(_)\nInlineTextToken( ()\n"
     "EmphasisDelimToken(_)\nInlineTextToken(b)\nEmphasisDelimToken(_)\nInlineTextToken() x)\n"
     "EmphasisDelimToken(_)\nInlineTextToken( )\nEmphasisDelimToken(_)\nInlineTextToken(y 1_2)"},
    {"AsteriskInsideAWordStaysADelimiter", "a*b*c", false,
     "InlineTextToken(a)\nEmphasisDelimToken(*)\nInlineTextToken(b)\nEmphasisDelimToken(*)\nInlineTextToken(c)"},
    {"SubscriptInDisplayMath", "$$\\int_0^1 x_i$$", true, "MathToken(\\int_0^1 x_i, isBlock: true)"},
    {"SpacedRunIsADelimiterToo", "a * b", false,
     "InlineTextToken(a )\nEmphasisDelimToken(*)\nInlineTextToken( b)"},
    {"EscapedAsterisks", "\\*a\\*", false, "InlineTextToken(*a*)"},
    {"BackslashBeforeLetterStays", "\\a", false, "InlineTextToken(\\a)"},
    {"EscapedBackslashThenBracket", "\\\\[a](u)", false,
     "InlineTextToken(\\)\nLinkToken(text: a, url: u, title: null, isImage: false)"},
    {"CodeSpanHoldingOneBacktick", "`` ` ``", false, "CodeSpanToken(`)"},
    {"CodeSpanSkipsRunsOfOtherLengths", "`a``b`", false, "CodeSpanToken(a``b)"},
    {"CodeSpanOfSpacesKeepsThem", "`  `", false, "CodeSpanToken(  )"},
    {"CodeSpanKeepsBackslashes", "`\\*`x", false, "CodeSpanToken(\\*)\nInlineTextToken(x)"},
    {"UnclosedBacktick", "`open *x*", false,
     "InlineTextToken(`open )\nEmphasisDelimToken(*)\nInlineTextToken(x)\nEmphasisDelimToken(*)"},
    {"BareUrlLosesFullStopAndParenthesis", "(see http://example.com/a.)", false,
     "InlineTextToken((see )\nAutolinkToken(http://example.com/a)\nInlineTextToken(.))"},
    {"BareUrlKeepsEightCharacters", "http://.).", false, "AutolinkToken(http://.)\nInlineTextToken().)"},
    {"BareUrlInsideAWord", "xhttps://a.b/c'd", false, "InlineTextToken(x)\nAutolinkToken(https://a.b/c)\nInlineTextToken('d)"},
    {"DollarThenSpace", "$ x$", true, "InlineTextToken($ x$)"},
    {"DollarAmounts", "$5 and $6", true, "InlineTextToken($5 and $6)"},
    {"InlineMath", "a $x^2$ b", true, "InlineTextToken(a )\nMathToken(x^2, isBlock: false)\nInlineTextToken( b)"},
    {"InlineMathSwitchOff", "a $x^2$ b", false, "InlineTextToken(a $x^2$ b)"},
    {"SpaceBeforeClosingDollar", "$x $", true, "InlineTextToken($x $)"},
    {"DisplayMath", "$$x$$", true, "MathToken(x, isBlock: true)"},
    {"DisplayMathSwitchOff", "$$x$$", false, "InlineTextToken($$x$$)"},
    {"EmptyDisplayMath", "$$$$", true, "InlineTextToken($$$$)"},
    {"DisplayWithoutCloserFallsBackToInline", "$$x$", true, "InlineTextToken($)\nMathToken(x, isBlock: false)"},
    {"MathSpansALineBreak", "$$a\nb$$", true, "MathToken(a\nb, isBlock: true)"},
    {"LinkUrlEndsAtFirstParenthesis", "[a](http://x.org/f(1))", false,
     "LinkToken(text: a, url: http://x.org/f(1, title: null, isImage: false)\nInlineTextToken())"},
    {"LinkWithTitle", "[a]( u  \"t \\\" q\" )", false,
     "LinkToken(text: a, url: u, title: t \\\" q, isImage: false)"},
    {"TitleWithoutClosingQuote", "[a](u \"t)", false, "InlineTextToken([a](u \"t))"},
    {"LinkTextStaysRaw", "[*a* [b] \\]](u)", false,
     "LinkToken(text: *a* [b] \\], url: u, title: null, isImage: false)"},
    {"LinkWithoutParenthesis", "[a] (u)", false, "InlineTextToken([a] (u))"},
    {"Image", "![alt](i.png \"T\")", false, "LinkToken(text: alt, url: i.png, title: T, isImage: true)"},
    {"FailedImageIsText", "![alt]", false, "InlineTextToken(![alt])"},
    {"AngleAutolink", "<https://x.org/a?b>", false, "AutolinkToken(https://x.org/a?b)"},
    {"AngleMailto", "<mailto:me@x.org>", false, "AutolinkToken(mailto:me@x.org)"},
    {"AngleNotALink", "<b>x</b>", false, "InlineTextToken(<b>x</b>)"},
    {"AngleWithSpace", "<http://a b>", false, "InlineTextToken(<)\nAutolinkToken(http://a)\nInlineTextToken( b>)"},
    {"Strike", "~~s~~ ~a", false, "StrikeDelimToken()\nInlineTextToken(s)\nStrikeDelimToken()\nInlineTextToken( ~a)"},
    {"HardBreakAfterTwoSpaces", "a   \nb", false, "InlineTextToken(a)\nHardBreakToken()\nInlineTextToken(b)"},
    {"HardBreakAfterBackslash", "a\\\nb", false, "InlineTextToken(a)\nHardBreakToken()\nInlineTextToken(b)"},
    {"SoftBreakIsASpace", "a \nb", false, "InlineTextToken(a  b)"},
};

// The lambda replaces the default numeric suffix with the row's name, so a failing row can be
// found and filtered by name.
INSTANTIATE_TEST_SUITE_P(Texts, InlineCases, ::testing::ValuesIn(kInlineCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Texts made mostly of openers and closers, where the table lookups and the
// literal rescans could part ways.
QString randomInlineText(std::mt19937 &random, int length)
{
    static const QStringList pieces = {
        "[", "]", "(", ")", "`", "``", "$", "$$", "<", ">", "*", "_", "\\", "~", "!", " ", "  ", "\t", "\n",
        "\"", "'", "h", "a", "x", ".", ":", "@", "http://", "https://", "mailto:", "<http://", "](", "\\[", "\\]"};
    // Both bounds of the distribution are inclusive, hence the minus one.
    std::uniform_int_distribution<qsizetype> pick(0, pieces.size() - 1);
    QString text;
    while (text.size() < length)
        text += pieces.at(pick(random));
    return text.left(length);
}

// Compares dumps, so a mismatch prints readable tokens. ASSERT stops at the first differing
// sample, and the message carries the text that caused it.
TEST(InlineTokenizer, TablesAnswerLikeTheLiteralScans)
{
    std::mt19937 random(56);
    for (int sample = 0; sample < 400; ++sample) {
        // The first 300 samples are long, so openers can have distant closers. The last 100 have
        // only 40 characters, where constructs cut off by the end of the text weigh more.
        const QString text = randomInlineText(random, sample < 300 ? 2048 : 40);
        for (bool math : {false, true}) {
            ASSERT_EQ(inlineDump(InlineTokenizer::tokenize(text, math)), inlineDump(reference::tokenize(text, math)))
                << "sample " << sample << " math " << math << ": " << text.toStdString();
        }
    }
}

// With "[" repeated 2048 times the reference scans from each bracket to the end without finding a
// closer, about 2.1 million steps in all. The time grows with the square of the length, so raising
// the size makes this test slow quickly.
TEST(InlineTokenizer, LongBlocksOfOpenersGiveTheLiteralAnswer)
{
    // The shapes that cost the literal algorithm a rescan per opener, at a
    // size the reference still handles.
    for (const QString &unit : {QStringLiteral("["), QStringLiteral("`"), QStringLiteral("$"), QStringLiteral("<"),
                                QStringLiteral("*"), QStringLiteral("\\"), QStringLiteral("[a]("),
                                QStringLiteral("<http://a"), QStringLiteral("``` ``")}) {
        // Integer division keeps the text at or just below 2048 characters: "[a](" is repeated 512
        // times, while the six-character backtick unit gives 341 copies and 2046 characters.
        const QString text = unit.repeated(2048 / unit.size());
        for (bool math : {false, true})
            EXPECT_EQ(InlineTokenizer::tokenize(text, math), reference::tokenize(text, math)) << unit.toStdString();
    }
    // The six openers mixed.
    std::mt19937 random(5612);
    // Brackets and angle signs have no closer in this set, whereas backticks and dollars can close
    // each other, so failed and successful searches mix.
    const QString openers = QStringLiteral("[`$<*\\");
    std::uniform_int_distribution<int> pick(0, int(openers.size()) - 1);
    for (int sample = 0; sample < 20; ++sample) {
        QString text;
        for (int k = 0; k < 2048; ++k)
            text += openers.at(pick(random));
        for (bool math : {false, true})
            EXPECT_EQ(InlineTokenizer::tokenize(text, math), reference::tokenize(text, math)) << text.toStdString();
    }
}

// The tokenize count rises only when a call really tokenizes, which makes it the measure of reuse.
// The expected counts are running totals, so adding or moving a call shifts the later ones.
TEST(InlineTokenCache, ReusesTokensWhileTheTextIsTheSame)
{
    InlineTokenCache cache(true);
    const QList<InlineToken> first = cache.tokens(3, QStringLiteral("a $x$"));
    EXPECT_EQ(first, InlineTokenizer::tokenize(QStringLiteral("a $x$"), true));
    // The result is ignored; only the count, still 1, matters.
    cache.tokens(3, QStringLiteral("a $x$"));
    EXPECT_EQ(cache.tokenizeCount(), 1);

    // A growing open paragraph replaces its entry.
    cache.tokens(3, QStringLiteral("a $x$ b"));
    EXPECT_EQ(cache.tokenizeCount(), 2);
    // One entry after two different texts shows that the old one was replaced, not kept beside the
    // new.
    EXPECT_EQ(cache.size(), 1);

    // Table cells of one node have their own slots.
    cache.tokens(4, QStringLiteral("h"), InlineTokenCache::cellSlot(-1, 0));
    cache.tokens(4, QStringLiteral("c"), InlineTokenCache::cellSlot(0, 0));
    cache.tokens(4, QStringLiteral("h"), InlineTokenCache::cellSlot(-1, 0));
    // Two earlier runs plus one for each cell make 4. If both cells shared a slot, "c" would
    // displace "h" and the last call would raise the count to 5.
    EXPECT_EQ(cache.tokenizeCount(), 4);

    // Tokens depend on the math switch, so stored ones must go when it changes. Node 3 last held a
    // longer text and would be tokenized again anyway; the size check is what shows the clearing.
    cache.setMath(false);
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(cache.tokens(3, QStringLiteral("a $x$")), QList<InlineToken>{InlineTextToken{QStringLiteral("a $x$")}});
}

} // namespace
