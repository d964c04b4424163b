/*
 * Feeds MarkdownStream growing prefixes of a text and demands that each resulting tree equal the
 * one freshDocument builds from the same prefix. The documents are fixed samples or generated
 * ones, cut at every offset or at random steps, and feedEveryPrefix does the comparing. The stream
 * keeps its state between calls, so the order of the prefixes is part of what is tested. The last
 * two tests look at the bookkeeping around updates: restarts, changed block indices, and nodes
 * shared between versions.
 */
#include "streamdown_test_support.h"

#include "streamdown/markdown_stream.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Documents with every block kind and the awkward spots of streaming: rows
// waiting for their separator, fences opened and closed, quotes and lists
// ended by blank lines, CR LF line ends.
const char *const kDocuments[] = {
    "# Title\n\nSome *text* with `code`.\n\n| a | b |\n|:--|--:|\n| 1 | 2 |\n\n- one\n- two\n  more\n\n"
    "> quote\nlazy\n\n```py\nprint(1)\n\n```\n---\n1. x\n2) y\n",
    "| h |\ntext\n| r |\n|---|\n| s |\n",
    "> ```\n> code\n> ```\n```\nafter\n",
    "- [x] done\n- [ ] todo\n1. n\n- b\n\n~~~~ sh\nls\n~~~\n~~~~~\nend",
    "para\r\nline two\r\n\r\n# H #\r\n***\r\n",
    "```\nunterminated\n\n  indented\n",
    "a\n--\n---a\n| x |\n|-",
};

// Returns an empty string when all versions agree, otherwise a description of the first mismatch.
// The ends should ascend: a shorter prefix makes the stream start afresh, and its incremental path
// would go untested.
QString feedEveryPrefix(MarkdownStream &stream, const QString &text, const QList<qsizetype> &ends)
{
    for (qsizetype end : ends) {
        const QString prefix = text.left(end);
        const DocumentNode streamed = stream.setText(prefix);
        const DocumentNode fresh = freshDocument(prefix);
        // The dumps derive from the compared fields; they are built for a
        // sample of the versions (and on a mismatch) to keep the long
        // documents quick.
        const bool dump = ends.size() < 2000 || end % 50 == 0 || end == text.size();
        // Equality is checked for every version. With fewer than 2000 ends each version is dumped
        // too; with more, only offsets divisible by 50 and the full text are.
        if (!(streamed == fresh) || (dump && treeDump(streamed) != treeDump(fresh)))
            return QStringLiteral("at %1:\n%2\n--- fresh ---\n%3").arg(end).arg(treeDump(streamed), treeDump(fresh));
    }
    return QString();
}

// Both ends are included, so a text of n characters gives n + 1 prefixes, from the empty one to
// the whole. Some cuts fall between a CR and its LF.
QList<qsizetype> everyOffset(const QString &text)
{
    QList<qsizetype> ends;
    for (qsizetype end = 0; end <= text.size(); ++end)
        ends << end;
    return ends;
}

// Starts with the empty prefix, then moves on by 1 to maxChunk characters. The loop stops short of
// the full size, which is appended afterwards, so the whole text is fed exactly once.
QList<qsizetype> randomOffsets(const QString &text, std::mt19937 &random, int maxChunk)
{
    std::uniform_int_distribution<int> chunk(1, maxChunk);
    QList<qsizetype> ends;
    for (qsizetype end = 0; end < text.size(); end += chunk(random))
        ends << end;
    ends << text.size();
    return ends;
}

// About 50 KB mixing every block kind, deterministic.
QString mixedDocument(std::mt19937 &random)
{
    // Most pieces end without a blank line, so whichever block is picked next may continue or
    // interrupt the one before it.
    const QStringList blocks = {
        "## Section %1\n",
        "A paragraph %1 with **bold**, _em_, ~~gone~~, `code`, [link](http://x.org \"t\") and $x$.\nIt goes on.\n",
        "\n",
        "| col | %1 |\n|:-:|---:|\n| a | b |\n| c \\| d | e |\n",
        "| lonely row %1 |\n",
        "- item %1\n- [x] task\n  lazy line\n",
        "1. first %1\n2. second\n",
        "> quoted %1\n> - in quote\nlazy\n",
        "```cpp\nint v = %1;\n\n```\n",
        "~~~\nfence with ``` inside %1\n~~~~\n",
        "---\n",
        "    indented %1\n",
        "> ```\n> quoted fence %1\n```\n",
        "#no heading %1\n",
    };
    std::uniform_int_distribution<qsizetype> pick(0, blocks.size() - 1);
    QString text;
    // The running number makes repeated blocks differ. The explicit copy is needed because replace
    // edits in place, and unlike arg it accepts pieces without a placeholder silently.
    for (int k = 0; text.size() < 50000; ++k)
        text += QString(blocks.at(pick(random))).replace(QStringLiteral("%1"), QString::number(k));
    return text;
}

TEST(MarkdownStream, EqualsAFreshParseAtEverySplitPoint)
{
    for (const char *document : kDocuments) {
        const QString text = QString::fromUtf8(document);
        // A new stream for each document, so no state carries over from the previous one.
        MarkdownStream stream;
        EXPECT_EQ(feedEveryPrefix(stream, text, everyOffset(text)), QString()) << document;
    }
}

TEST(MarkdownStream, EqualsAFreshParseForTheTestDocumentsOfTheOtherSuites)
{
    // Every prefix of the documents concatenated, which joins their blocks in
    // new ways as well.
    QString text;
    // The added line feed ends the last line of samples that stop without one, so the next
    // document starts on its own line.
    for (const char *document : kDocuments)
        text += QString::fromUtf8(document) + QLatin1Char('\n');
    MarkdownStream stream;
    EXPECT_EQ(feedEveryPrefix(stream, text, everyOffset(text)), QString());
}

TEST(MarkdownStream, GeneratedMixedDocument)
{
    // One engine yields first the document and then the cuts, so an extra draw in between changes
    // every later cut.
    std::mt19937 random(5601);
    const QString text = mixedDocument(random);
    ASSERT_GE(text.size(), 50000);
    MarkdownStream stream;
    EXPECT_EQ(feedEveryPrefix(stream, text, randomOffsets(text, random, 60)), QString());
}

TEST(MarkdownStream, GeneratedLongUnterminatedFence)
{
    std::mt19937 random(5602);
    QString text = QStringLiteral("Intro\n\n```js\n");
    for (int line = 0; text.size() < 30000; ++line)
        text += QStringLiteral("const v%1 = [%1];%2\n").arg(line).arg(line % 7 == 0 ? QStringLiteral("\n") : QString());
    MarkdownStream stream;
    EXPECT_EQ(feedEveryPrefix(stream, text, randomOffsets(text, random, 40)), QString());
    const DocumentNode document = stream.document();
    // The intro paragraph and one fence: more children would mean that a blank line had split the
    // code.
    ASSERT_EQ(document.children.size(), 2);
    EXPECT_FALSE(nodeClosed(*document.children.last()));
}

TEST(MarkdownStream, GeneratedTableGrowingRowByRow)
{
    std::mt19937 random(5603);
    QString text = QStringLiteral("| name | value | note |\n|:--|--:|:-:|\n");
    for (int row = 0; row < 400; ++row)
        text += QStringLiteral("| n%1 | %2 | *x* \\| y |\n").arg(row).arg(row * 7);
    MarkdownStream stream;
    // Steps of at most 12 characters are shorter than any row, so each row is also seen half
    // written. The escaped pipe belongs to the cell and must not start a new one.
    EXPECT_EQ(feedEveryPrefix(stream, text, randomOffsets(text, random, 12)), QString());
    const auto &table = std::get<TableNode>(*stream.document().children.first());
    // The header is not counted among the rows.
    EXPECT_EQ(table.rows.size(), 400);
}

TEST(MarkdownStream, NonPrefixChangesStartAfresh)
{
    const QString text = QString::fromUtf8(kDocuments[0]);
    MarkdownStream stream;
    stream.setText(text);
    EXPECT_FALSE(stream.lastUpdateRestarted()); // extends the empty text

    // Although this is a prefix of the old text, it does not extend it, so it counts as a restart.
    const QString shorter = text.left(text.size() / 2);
    EXPECT_EQ(stream.setText(shorter), freshDocument(shorter));
    EXPECT_TRUE(stream.lastUpdateRestarted());

    QString replaced = text;
    // Changes the first letter of the heading, so the new text shares only two characters with the
    // old one.
    replaced[2] = QLatin1Char('X');
    EXPECT_EQ(treeDump(stream.setText(replaced)), treeDump(freshDocument(replaced)));
    EXPECT_TRUE(stream.lastUpdateRestarted());

    // Pure appending after a restart must be incremental again.
    const QString longer = replaced + QStringLiteral("\n| new |\n|---|\n");
    EXPECT_EQ(stream.setText(longer), freshDocument(longer));
    EXPECT_FALSE(stream.lastUpdateRestarted());

    EXPECT_EQ(stream.setText(QString()), freshDocument(QString()));
}

// Keeps the first version alive while the stream moves on, then compares node addresses, not
// contents, to tell sharing from copying.
TEST(MarkdownStream, VersionsShareClosedBlocksAndReportChanges)
{
    MarkdownStream stream;
    stream.setText(QStringLiteral("# A\n\npara one\n\n- item"));
    const DocumentNode first = stream.document();
    ASSERT_EQ(first.children.size(), 3);
    // In the first update all blocks are new, so all are reported.
    EXPECT_EQ(stream.changedBlocks(), (QList<int>{0, 1, 2}));

    stream.setText(QStringLiteral("# A\n\npara one\n\n- item\n- second"));
    const DocumentNode second = stream.document();
    ASSERT_EQ(second.children.size(), 3);
    // Closed blocks are the very same nodes; the open list was copied.
    EXPECT_EQ(second.children.at(0).get(), first.children.at(0).get());
    EXPECT_EQ(second.children.at(1).get(), first.children.at(1).get());
    EXPECT_EQ(stream.changedBlocks(), QList<int>{2});
    // The earlier version is untouched.
    EXPECT_EQ(std::get<ListNode>(*first.children.at(2)).items.size(), 1);
    EXPECT_EQ(std::get<ListNode>(*second.children.at(2)).items.size(), 2);

    // The same text again changes nothing.
    stream.setText(QStringLiteral("# A\n\npara one\n\n- item\n- second"));
    EXPECT_TRUE(stream.changedBlocks().isEmpty());

    // A rule that turns back into text: one block fewer.
    stream.setText(QStringLiteral("x\n---"));
    // "---y" is no rule, so the line joins the paragraph above it. The vanished block 1 is not
    // among the changed indices; it shows only in the drop from previousBlockCount 2 to one child.
    stream.setText(QStringLiteral("x\n---y"));
    EXPECT_EQ(stream.previousBlockCount(), 2);
    EXPECT_EQ(stream.document().children.size(), 1);
    EXPECT_EQ(stream.changedBlocks(), QList<int>{0});
}

} // namespace
