/*
 * Checks that block tokens become the right document tree. Text goes through Tokenizer::feed and
 * complete, the tokens go into Parser::feed, and Parser::complete finishes the tree, which is then
 * compared as a text dump, field by field or as a whole. A table of inputs covers finished trees,
 * while separate tests look at a tree before completion and at tokens arriving one at a time. The
 * order matters: the tokenizer's complete may yield last tokens, so they are fed before the
 * parser's complete is called.
 */
#include "streamdown_test_support.h"

#include <gtest/gtest.h>

namespace {

struct TreeCase {
    const char *name;
    const char *input;
    const char *expected; // debugTree after complete: one node per line, " [open]" when not closed
};

class ParserCases : public ::testing::TestWithParam<TreeCase>
{
};

TEST_P(ParserCases, BuildsTheExpectedTree)
{
    const TreeCase &c = GetParam();
    // The raw input is printed on a mismatch, since the two trees alone do not show it.
    EXPECT_EQ(treeDump(freshDocument(QString::fromUtf8(c.input))), QString::fromUtf8(c.expected)) << c.input;
}

// The number after # follows the order in which nodes are created, containers before their
// contents. For the lines "- a", "1. b", "- c" the document is 0, the first list 1, its item 2 and
// its paragraph 3; the change of marker kind ends that list, so the numbered one gets 4. A pipe
// row waits for the next line: a separator makes it a table header, while in the other cases here
// it becomes text without its outer pipes, joined to an open paragraph if there is one. An
// unclosed top-level fence keeps [open] after completion, one inside a quote does not.
const TreeCase kTreeCases[] = {
    {"Empty", "", "Document#0(0 children)"},
    {"TableWithTwoRows", "| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n",
     "Document#0(1 child)\n  Table#1(2 cols, 2 rows)"},
    {"HeaderRowFollowedByText", "| a | b |\ntext\n", "Document#0(1 child)\n  Paragraph#1(\"a | b\ntext\")"},
    {"RowPendingAtTheEnd", "intro\n\n| a | b |",
     "Document#0(2 children)\n  Paragraph#1(\"intro\")\n  Paragraph#2(\"a | b\")"},
    {"TableTextPipeRow", "| a |\n|---|\n| 1 |\ntext\n| b |\n",
     "Document#0(2 children)\n  Table#1(1 cols, 1 row)\n  Paragraph#2(\"text\nb\")"},
    {"TableEndsAtBlankLine", "| a |\n|---|\n\n| b |\n",
     "Document#0(2 children)\n  Table#1(1 cols, 0 rows)\n  Paragraph#2(\"b\")"},
    {"SeparatorWithoutHeaderIgnored", "|---|\n", "Document#0(0 children)"},
    {"BulletNumberedBullet", "- a\n1. b\n- c\n",
     "Document#0(3 children)\n  List#1(ul, 1 item)\n    ListItem#2(indent: 0, 1 child)\n"
     "      Paragraph#3(\"a\")\n  List#4(ol, 1 item)\n    ListItem#5(indent: 0, 1 child)\n"
     "      Paragraph#6(\"b\")\n  List#7(ul, 1 item)\n    ListItem#8(indent: 0, 1 child)\n"
     "      Paragraph#9(\"c\")"},
    {"ThreeIndentsOneList", "- a\n  * b\n    + c\n",
     "Document#0(1 child)\n  List#1(ul, 3 items)\n    ListItem#2(indent: 0, 1 child)\n"
     "      Paragraph#3(\"a\")\n    ListItem#4(indent: 2, 1 child)\n      Paragraph#5(\"b\")\n"
     "    ListItem#6(indent: 4, 1 child)\n      Paragraph#7(\"c\")"},
    {"BlankLineSplitsLists", "- a\n\n- b\n",
     "Document#0(2 children)\n  List#1(ul, 1 item)\n    ListItem#2(indent: 0, 1 child)\n"
     "      Paragraph#3(\"a\")\n  List#4(ul, 1 item)\n    ListItem#5(indent: 0, 1 child)\n"
     "      Paragraph#6(\"b\")"},
    {"TaskItemsAndEmptyItem", "- [x] a\n- [ ] b\n- \n",
     "Document#0(1 child)\n  List#1(ul, 3 items)\n    [x] ListItem#2(indent: 0, 1 child)\n"
     "      Paragraph#3(\"a\")\n    [ ] ListItem#4(indent: 0, 1 child)\n      Paragraph#5(\"b\")\n"
     "    ListItem#6(indent: 0, 0 child)"},
    {"LazyContinuationInItem", "- a\nmore\n",
     "Document#0(1 child)\n  List#1(ul, 1 item)\n    ListItem#2(indent: 0, 1 child)\n"
     "      Paragraph#3(\"a\nmore\")"},
    {"LazyContinuationInQuote", "> a\nb\n\nafter\n",
     "Document#0(2 children)\n  Blockquote#1(depth: 1, 1 child)\n    Paragraph#2(\"a\nb\")\n"
     "  Paragraph#3(\"after\")"},
    {"DeeperMarkerDoesNotNest", "> a\n> > b\n",
     "Document#0(1 child)\n  Blockquote#1(depth: 1, 1 child)\n    Paragraph#2(\"a\nb\")"},
    {"ListInsideQuote", "> - a\n> - b\n",
     "Document#0(1 child)\n  Blockquote#1(depth: 1, 1 child)\n    List#2(ul, 2 items)\n"
     "      ListItem#3(indent: 0, 1 child)\n        Paragraph#4(\"a\")\n"
     "      ListItem#5(indent: 0, 1 child)\n        Paragraph#6(\"b\")"},
    // The quote marker of the separator line turns the pending row into text
    // before the separator arrives, so no table forms inside a quote.
    {"HeadingRuleAndPipeRowsInQuote", "> # T\n> ---\n> | a |\n> |---|\n",
     "Document#0(1 child)\n  Blockquote#1(depth: 1, 3 children)\n    Heading#2(l1, \"T\")\n"
     "    HorizontalRule#3\n    Paragraph#4(\"a\")"},
    {"UnterminatedFenceStaysOpen", "intro\n```py\nx\n\ny",
     "Document#0(2 children)\n  Paragraph#1(\"intro\")\n  CodeBlock#2(lang: \"py\", 3 lines) [open]"},
    {"FenceInQuoteClosedWithTheQuote", "> ```\n> x\n",
     "Document#0(1 child)\n  Blockquote#1(depth: 1, 1 child)\n    CodeBlock#2(lang: null, 1 line)"},
    {"BlankLinesInsideFence", "```\na\n\n\nb\n```\nafter\n",
     "Document#0(2 children)\n  CodeBlock#1(lang: null, 4 lines)\n  Paragraph#2(\"after\")"},
    {"FenceEndsAList", "text\n\n- a\n```\n```\n```\n",
     "Document#0(4 children)\n  Paragraph#1(\"text\")\n  List#2(ul, 1 item)\n"
     "    ListItem#3(indent: 0, 1 child)\n      Paragraph#4(\"a\")\n  CodeBlock#5(lang: null, 0 lines)\n"
     "  CodeBlock#6(lang: null, 0 lines) [open]"},
    {"SetextUnderlineIsARule", "Title\n---\n",
     "Document#0(2 children)\n  Paragraph#1(\"Title\")\n  HorizontalRule#2"},
    {"QuotesInTextAreEscaped", "# say \"hi\"\n", "Document#0(1 child)\n  Heading#1(l1, \"say \\\"hi\\\"\")"},
    {"PendingRowJoinsTheOpenItem", "- a\n| x | y |",
     "Document#0(1 child)\n  List#1(ul, 1 item)\n    ListItem#2(indent: 0, 1 child)\n"
     "      Paragraph#3(\"a\nx | y\")"},
};

// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits, without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Documents, ParserCases, ::testing::ValuesIn(kTreeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Parser, OpenNodesBeforeComplete)
{
    Tokenizer tokenizer;
    Parser parser;
    // Nothing closes the quote here, so the list opens inside it. The final row is held back,
    // because the next line could still be a separator that turns it into a table header.
    parser.feed(tokenizer.feed(QStringLiteral("para\n> quote\n- item\n| a | b |\n")));
    EXPECT_TRUE(parser.hasPendingRow());
    // The paragraphs before the quote and before the list are closed already, while the chain from
    // the document down to the last paragraph is open. The pending row does not show in the tree
    // yet.
    EXPECT_EQ(treeDump(parser.document()),
              QStringLiteral("Document#0(2 children) [open]\n  Paragraph#1(\"para\")\n"
                             "  Blockquote#2(depth: 1, 2 children) [open]\n    Paragraph#3(\"quote\")\n"
                             "    List#4(ul, 1 item) [open]\n      ListItem#5(indent: 0, 1 child) [open]\n"
                             "        Paragraph#6(\"item\") [open]"));
    // The tokenizer goes first, so that its last tokens still reach a parser that has not been
    // completed.
    parser.feed(tokenizer.complete());
    parser.complete();
    EXPECT_FALSE(parser.hasPendingRow());
    // With no separator to come, the row turns into text: a | b joins the item's open paragraph as
    // a second line, and the node numbers stay as they were.
    EXPECT_EQ(treeDump(parser.document()),
              QStringLiteral("Document#0(2 children)\n  Paragraph#1(\"para\")\n"
                             "  Blockquote#2(depth: 1, 2 children)\n    Paragraph#3(\"quote\")\n"
                             "    List#4(ul, 1 item)\n      ListItem#5(indent: 0, 1 child)\n"
                             "        Paragraph#6(\"item\na | b\")"));
}

TEST(Parser, FieldsOfNodes)
{
    const DocumentNode document =
        freshDocument(QStringLiteral("3. a\n4. b\n\n|x|y|z|\n|:-|-:|\n|1|2|3|4|\n\n```js\nlet a;\n  b\n```\n"));
    ASSERT_EQ(document.children.size(), 3);
    // std::get throws when the node is of another kind, so a wrong tree fails here instead of
    // being misread.
    const auto &list = std::get<ListNode>(*document.children.at(0));
    EXPECT_TRUE(list.ordered);
    // The list starts at the number written on its first item.
    EXPECT_EQ(list.start, 3);
    const auto &table = std::get<TableNode>(*document.children.at(1));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(table.header, (QStringList{"x", "y", "z"}));
    EXPECT_EQ(table.alignments, (QList<TableAlignment>{TableAlignment::left, TableAlignment::right}));
    // The parser keeps cells as written: three header cells, two alignments and a row of four
    // cells stand side by side. Fitting rows to the columns is left to the drawing.
    EXPECT_EQ(table.rows, (QList<QStringList>{{"1", "2", "3", "4"}}));
    const auto &code = std::get<CodeBlockNode>(*document.children.at(2));
    EXPECT_EQ(code.language, QStringLiteral("js"));
    // Indentation inside the fence is kept, and the newline before the closing fence is not part
    // of the content.
    EXPECT_EQ(code.content(), QStringLiteral("let a;\n  b"));
}

TEST(Parser, BatchesDoNotMatter)
{
    // A table, a quote, a task item with a lazy line and an unclosed fence, so that pending rows
    // and open blocks must survive from one feed to the next.
    const QString text = QStringLiteral("# T\n| a |\n|---|\n| 1 |\n> q\n- [x] t\nmore\n```\ncode\n");
    Tokenizer tokenizer;
    QList<BlockToken> tokens = tokenizer.feed(text);
    tokens << tokenizer.complete();
    Parser oneByOne;
    for (const BlockToken &token : tokens)
        oneByOne.feed({token});
    oneByOne.complete();
    // One batch per token has to give the same tree as the two batches of freshDocument, so the
    // parser may not rely on seeing neighbouring tokens in one call.
    EXPECT_EQ(oneByOne.document(), freshDocument(text));
}

} // namespace
