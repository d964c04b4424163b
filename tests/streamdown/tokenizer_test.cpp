/*
 * Pins how the tokenizer turns Markdown-like lines into block tokens. Table cases give a whole
 * text to tokenDump and compare the printed tokens with an expected string, one token per line.
 * The tests at the end drive a Tokenizer by hand through feed() and complete(), because what they
 * check depends on where the text is cut: which tokens each call returns, and what buffer and
 * fence state stay behind.
 */
#include "streamdown_test_support.h"

#include <gtest/gtest.h>

namespace {

// The name becomes part of the gtest name, so it must be unique in the table and hold just
// letters, digits or underscores.
struct TokenCase {
    const char *name;
    const char *input;
    const char *expected; // debug forms, one per line
};

class TokenizerCases : public ::testing::TestWithParam<TokenCase>
{
};

TEST_P(TokenizerCases, EmitsTheExpectedTokens)
{
    const TokenCase &c = GetParam();
    // One string comparison covers the kind, fields, order and number of tokens, since a surplus
    // or missing token changes the lines. The input is added to the failure message so the text
    // that failed can be read beside the dump.
    EXPECT_EQ(tokenDump(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

// Several cases come in pairs that hold both sides of a limit: nine digits make a list number and
// ten make text, and a task box needs a space after it. An unset field prints as null, and an
// empty cell shows as nothing between two commas. In FenceIndentIsStrippedFromCodeLines the opener
// is indented by two, so up to two spaces go from each code line: four leave two before y, and the
// single one before z goes.
const TokenCase kTokenCases[] = {
    {"CrLf", "a\r\nb\r\n", "TextLineToken(a)\nTextLineToken(b)"},
    {"CrAtTheEndOfTheText", "# Title\r", "HeadingToken(level: 1, text: Title)"},
    {"FenceWithLanguage", "```json\n{}\n```\n",
     "FenceOpenToken(char: `, len: 3, lang: json)\nCodeLineToken({})\nFenceCloseToken()"},
    {"FourBacktickFenceHoldsThree", "````\n```\n````\n",
     "FenceOpenToken(char: `, len: 4, lang: null)\nCodeLineToken(```)\nFenceCloseToken()"},
    {"IndentedCloserWithTrailingSpaces", "```\ncode\n   ```   \n",
     "FenceOpenToken(char: `, len: 3, lang: null)\nCodeLineToken(code)\nFenceCloseToken()"},
    {"TildeFenceClosedByLongerRun", "~~~\nx\n~~~~\n",
     "FenceOpenToken(char: ~, len: 3, lang: null)\nCodeLineToken(x)\nFenceCloseToken()"},
    {"TildeFenceNotClosedByBackticks", "~~~\n```\n", "FenceOpenToken(char: ~, len: 3, lang: null)\nCodeLineToken(```)"},
    {"InfoStringWithBacktickIsNoFence", "```a`b\n~~~ x`y\n", "TextLineToken(```a`b)\nTextLineToken(~~~ x`y)"},
    {"FenceIndentIsStrippedFromCodeLines", "  ```py\n  x\n    y\n z\n```\n",
     "FenceOpenToken(char: `, len: 3, lang: py)\nCodeLineToken(x)\nCodeLineToken(  y)\nCodeLineToken(z)\n"
     "FenceCloseToken()"},
    {"FenceOpenedOnQuoteLineSwallowsQuotedCloser", "> ```\n> code\n> ```\n```\nafter\n",
     "BlockquoteMarkerToken(depth: 1)\nFenceOpenToken(char: `, len: 3, lang: null)\nCodeLineToken(> code)\n"
     "CodeLineToken(> ```)\nFenceCloseToken()\nTextLineToken(after)"},
    {"QuoteDepthTwo", "> > quote\n", "BlockquoteMarkerToken(depth: 2)\nTextLineToken(quote)"},
    {"BareQuoteMarker", ">\n", "BlockquoteMarkerToken(depth: 1)"},
    {"QuotedListItemKeepsItsIndent", ">   - x\n",
     "BlockquoteMarkerToken(depth: 1)\nListMarkerToken(indent: 2, ordered: false, number: null, isTask: false, "
     "isChecked: false)\nTextLineToken(x)"},
    {"QuotedHeading", "> ## Sub\n", "BlockquoteMarkerToken(depth: 1)\nHeadingToken(level: 2, text: Sub)"},
    {"OrderedWithParenthesis", "1) item\n",
     "ListMarkerToken(indent: 0, ordered: true, number: 1, isTask: false, isChecked: false)\nTextLineToken(item)"},
    {"NineDigitsAreANumber", "123456789. x\n",
     "ListMarkerToken(indent: 0, ordered: true, number: 123456789, isTask: false, isChecked: false)\n"
     "TextLineToken(x)"},
    {"TenDigitsAreText", "1234567890. x\n", "TextLineToken(1234567890. x)"},
    {"OrderedNeedsASpace", "1.x\n", "TextLineToken(1.x)"},
    {"CheckedTask", "- [x] done\n",
     "ListMarkerToken(indent: 0, ordered: false, number: null, isTask: true, isChecked: true)\nTextLineToken(done)"},
    {"UpperCaseCheckedTaskOrdered", "2. [X] done\n",
     "ListMarkerToken(indent: 0, ordered: true, number: 2, isTask: true, isChecked: true)\nTextLineToken(done)"},
    {"EmptyTaskHasNoText", "- [ ] \n",
     "ListMarkerToken(indent: 0, ordered: false, number: null, isTask: true, isChecked: false)"},
    {"BoxWithoutSpaceIsText", "- [x]\n",
     "ListMarkerToken(indent: 0, ordered: false, number: null, isTask: false, isChecked: false)\nTextLineToken([x])"},
    {"IndentedBulletWithHeadingText", "  + # x\n",
     "ListMarkerToken(indent: 2, ordered: false, number: null, isTask: false, isChecked: false)\nTextLineToken(# x)"},
    {"EscapedPipeInCell", "| a | b \\| c | d |\n", "TableRowToken([a, b | c, d])"},
    {"OtherBackslashesStay", "a \\n | b\n", "TableRowToken([a \\n, b])"},
    {"RowWithoutOuterPipes", "a | b\n", "TableRowToken([a, b])"},
    {"LonePipeIsText", " | \n", "TextLineToken( | )"},
    {"SeparatorAlignments", "|:--|:-:|--:|\n", "TableSeparatorToken([left, center, right])"},
    {"SeparatorWithoutAlignment", "| --- | --- |\n", "TableSeparatorToken([none, none])"},
    {"SeparatorWithEmptyCellIsARow", "|---||---|\n", "TableRowToken([---, , ---])"},
    {"ThreeAsterisksAreARule", "***\n", "HorizontalRuleToken()"},
    {"SpacedDashesAreARule", " - - -\n", "HorizontalRuleToken()"},
    {"DashesUnderTextAreARule", "text\n---\n", "TextLineToken(text)\nHorizontalRuleToken()"},
    {"StrongWordIsText", "**a**\n", "TextLineToken(**a**)"},
    {"LoneHash", "#\n", "HeadingToken(level: 1, text: )"},
    {"ClosingHashesRemoved", "# Title ##\n", "HeadingToken(level: 1, text: Title)"},
    {"HashInsideWordKept", "### C# #\n", "HeadingToken(level: 3, text: C#)"},
    {"HashGluedToWordIsText", "#word\n", "TextLineToken(#word)"},
    {"SevenHashesAreText", "####### x\n", "TextLineToken(####### x)"},
    {"SpacesOnlyOutsideFence", "   \n", "BlankLineToken()"},
    {"SpacesOnlyInsideFence", "```\n   \n```\n",
     "FenceOpenToken(char: `, len: 3, lang: null)\nCodeLineToken(   )\nFenceCloseToken()"},
    {"TextKeepsLeadingSpaces", "    indented\n", "TextLineToken(    indented)"},
    {"LastLineWithoutNewline", "a\nb", "TextLineToken(a)\nTextLineToken(b)"},
};

// The generator replaces gtest's running index with the case name, giving
// Lines/TokenizerCases.EmitsTheExpectedTokens/CrLf, so a filter keeps working when rows are added
// or moved.
INSTANTIATE_TEST_SUITE_P(Lines, TokenizerCases, ::testing::ValuesIn(kTokenCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Tokenizer, BuffersALineUntilItEnds)
{
    Tokenizer tokenizer;
    // "# Ti" already looks like a heading, but its text could still grow, so no token may come out
    // before the newline.
    EXPECT_TRUE(tokenizer.feed(QStringLiteral("# Ti")).isEmpty());
    const QList<BlockToken> tokens = tokenizer.feed(QStringLiteral("tle\n"));
    // An ASSERT stops the test here, since first() must not be called on an empty list.
    ASSERT_EQ(tokens.size(), 1);
    EXPECT_EQ(tokens.first(), BlockToken(HeadingToken{1, QStringLiteral("Title")}));
    // The newline has already ended the line, so complete() has nothing left to flush and must not
    // repeat the heading.
    EXPECT_TRUE(tokenizer.complete().isEmpty());
}

TEST(Tokenizer, CompleteKeepsTheFenceOpenAndEmptiesTheBuffer)
{
    Tokenizer tokenizer;
    // One call carries a finished line and the start of another: the opener takes effect at once,
    // while "code" waits in the buffer.
    tokenizer.feed(QStringLiteral("~~~~ py\ncode"));
    EXPECT_TRUE(tokenizer.inFence());
    EXPECT_EQ(tokenizer.buffer(), QStringLiteral("code"));
    const QList<BlockToken> tokens = tokenizer.complete();
    EXPECT_EQ(tokens, QList<BlockToken>{CodeLineToken{QStringLiteral("code")}});
    EXPECT_TRUE(tokenizer.buffer().isEmpty());
    // Completing flushes the partial line as code but makes up no closing token. The fence
    // character and length stay readable, so a caller can tell which fence is still open.
    EXPECT_TRUE(tokenizer.inFence());
    EXPECT_EQ(tokenizer.fenceChar(), QStringLiteral("~"));
    EXPECT_EQ(tokenizer.fenceLength(), 4);
}

TEST(Tokenizer, CarriageReturnSplitFromItsNewline)
{
    Tokenizer tokenizer;
    // A carriage return at the end of a piece may be the first half of a line ending, so it yields
    // no token yet. The newline in the next piece ends the line, and the token text is "a" without
    // the carriage return.
    EXPECT_TRUE(tokenizer.feed(QStringLiteral("a\r")).isEmpty());
    EXPECT_EQ(tokenizer.feed(QStringLiteral("\n")), QList<BlockToken>{TextLineToken{QStringLiteral("a")}});
}

} // namespace
