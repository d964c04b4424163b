// Reflow blocks: lines, columns, reading order and paragraphs of a page.
#include "pdf/pdf_engine.h"
#include "pdf/pdf_page_text_builder.h"
#include "pdf/pdf_reflow_cache.h"
#include "pdf/pdf_reflow_extractor.h"
#include "pdf/pdf_text_cache.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_reflow_page.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "scripted_pdf.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/fixture_books.h"
#include "support/test_pdfs.h"

#include <QCoreApplication>
#include <QFile>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

int nextOffset = 0;

RawTextLine line(const char *text, double top, double height, double left, double right)
{
    RawTextLine out;
    out.text = QString::fromUtf8(text);
    out.top = top;
    out.bottom = top - height;
    out.left = left;
    out.right = right;
    out.startOffset = nextOffset;
    out.endOffset = nextOffset + int(out.text.size());
    nextOffset = out.endOffset + 1;
    return out;
}

QStringList texts(const QList<PdfReflowBlock> &blocks)
{
    QStringList out;
    for (const PdfReflowBlock &block : blocks)
        out.append((block.isHeading ? QStringLiteral("# ") : QString()) + block.text);
    return out;
}

struct ReflowCase
{
    const char *name;
    std::function<QList<RawTextLine>()> lines;
    QStringList blocks; // "# " marks a heading
};

void PrintTo(const ReflowCase &c, std::ostream *out)
{
    *out << c.name;
}

class ExtractBlocks : public ::testing::TestWithParam<ReflowCase>
{
};

TEST_P(ExtractBlocks, GroupsLinesInReadingOrder)
{
    nextOffset = 0;
    const ReflowCase c = GetParam();
    EXPECT_EQ(texts(PdfReflowExtractor().extractBlocks(c.lines(), 1)), c.blocks);
}

// Six lines in two columns of 100 pt width overall; gapPercent between them.
QList<RawTextLine> twoColumns(double gapPercent)
{
    const double half = (100 - gapPercent) / 2;
    QList<RawTextLine> lines;
    for (int row = 0; row < 3; ++row) {
        const double top = 100 - row * 14;
        lines.append(line(QStringLiteral("L%1").arg(row + 1).toUtf8().constData(), top, 12, 0, half));
        lines.append(line(QStringLiteral("R%1").arg(row + 1).toUtf8().constData(), top, 12, 100 - half, 100));
    }
    return lines;
}

// Rows of prose 14 pt apart (10 pt type) from the top 300, each row's
// lines at the given x ranges; "-" leaves a cell empty.
QList<RawTextLine> prose(const QList<QStringList> &rows, const QList<std::pair<double, double>> &cells,
                         double step = 14)
{
    QList<RawTextLine> lines;
    for (qsizetype r = 0; r < rows.size(); ++r)
        for (qsizetype c = 0; c < rows[r].size(); ++c)
            if (rows[r][c] != QLatin1String("-"))
                lines.append(line(rows[r][c].toUtf8().constData(), 300 - r * step, 10, cells[c].first,
                                  cells[c].second));
    return lines;
}

// The line with its letters' type between typeTop and typeBottom.
RawTextLine typed(RawTextLine out, double typeTop, double typeBottom)
{
    out.typeTop = typeTop;
    out.typeBottom = typeBottom;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractBlocks,
    ::testing::Values(
        ReflowCase{"noLines", [] { return QList<RawTextLine>(); }, {}},
        ReflowCase{"oneColumnWithAWideTitle",
                   [] {
                       return QList<RawTextLine>{line("Title", 700, 20, 50, 550), line("a", 660, 12, 50, 300),
                                                 line("b", 646, 12, 50, 300), line("c", 632, 12, 50, 300)};
                   },
                   {QStringLiteral("# Title"), QStringLiteral("a b c")}},
        // A figure's labels in larger type are letters one by one, a few
        // apart or with figures; a heading of one letter, or of Japanese
        // characters written one by one, is a heading still.
        ReflowCase{"lettersOneByOneInLargeTypeAreAFiguresLabels",
                   [] {
                       return QList<RawTextLine>{line("\u03b2 M", 700, 20, 150, 190), line("s2", 640, 20, 250, 270),
                                                 line("ab cd", 600, 12, 50, 300), line("ef gh", 586, 12, 50, 300),
                                                 line("ij", 572, 12, 50, 300)};
                   },
                   {QStringLiteral("\u03b2 M"), QStringLiteral("s2"), QStringLiteral("ab cd ef gh ij")}},
        ReflowCase{"aHeadingOfOneLetterOrOfJapaneseCharactersIsAHeading",
                   [] {
                       return QList<RawTextLine>{line("I", 700, 20, 50, 60), line("ab cd", 660, 12, 50, 300),
                                                 line("ef gh", 646, 12, 50, 300), line("ij", 632, 12, 50, 300),
                                                 line("\u7b2c 1 \u7ae0", 600, 20, 50, 120),
                                                 line("kl mn", 560, 12, 50, 300), line("op", 546, 12, 50, 300)};
                   },
                   {QStringLiteral("# I"), QStringLiteral("ab cd ef gh ij"), QStringLiteral("# \u7b2c 1 \u7ae0"),
                    QStringLiteral("kl mn op")}},
        // 12 pt lines: a gap under half a line is a word gap, not a gutter.
        ReflowCase{"columnsThreePercentApartReadRowByRow", [] { return twoColumns(3); },
                   {QStringLiteral("L1 R1 L2 R2 L3 R3")}},
        ReflowCase{"columnsFivePercentApartReadColumnByColumn", [] { return twoColumns(5); },
                   {QStringLiteral("L1 L2 L3"), QStringLiteral("R1 R2 R3")}},
        ReflowCase{"aCentredTitleComesBeforeBothColumns",
                   [] {
                       QList<RawTextLine> lines{line("Title", 130, 16, 30, 70)};
                       lines += twoColumns(10);
                       return lines;
                   },
                   {QStringLiteral("# Title"), QStringLiteral("L1 L2 L3"), QStringLiteral("R1 R2 R3")}},
        ReflowCase{"aWideTitleOfTwoLinesComesFirst",
                   [] {
                       QList<RawTextLine> lines{line("T1", 160, 12, 30, 70), line("T2", 146, 12, 30, 70)};
                       lines += twoColumns(10);
                       return lines;
                   },
                   {QStringLiteral("T1 T2"), QStringLiteral("L1 L2 L3"), QStringLiteral("R1 R2 R3")}},
        // A full-width line half way down (a wide figure caption) cuts the
        // page into two bands, each read column by column.
        ReflowCase{"aFullWidthLineCutsThePageIntoBands",
                   [] {
                       QList<RawTextLine> lines = twoColumns(10);
                       lines.append(line("Caption across both", 50, 12, 0, 100));
                       for (int row = 0; row < 3; ++row) {
                           const double top = 30 - row * 14;
                           const QByteArray l = QStringLiteral("l%1").arg(row + 1).toUtf8();
                           const QByteArray r = QStringLiteral("r%1").arg(row + 1).toUtf8();
                           lines.append(line(l.constData(), top, 12, 0, 45));
                           lines.append(line(r.constData(), top, 12, 55, 100));
                       }
                       return lines;
                   },
                   {QStringLiteral("L1 L2 L3"), QStringLiteral("R1 R2 R3"), QStringLiteral("Caption across both"),
                    QStringLiteral("l1 l2 l3"), QStringLiteral("r1 r2 r3")}},
        // A paragraph across the page whose last line ends left of the
        // gutter below it: that line stays with its paragraph.
        ReflowCase{"aShortLastLineOfAParagraphAcrossTheColumnsStaysWithIt",
                   [] {
                       QList<RawTextLine> lines{line("Across the whole width one", 160, 12, 0, 100),
                                                line("line.", 146, 12, 0, 20)};
                       lines += twoColumns(10);
                       return lines;
                   },
                   {QStringLiteral("Across the whole width one line."), QStringLiteral("L1 L2 L3"),
                    QStringLiteral("R1 R2 R3")}},
        // A table's cells leave a gutter too, but its rows read across.
        ReflowCase{"aTableReadsRowByRow",
                   [] {
                       QList<RawTextLine> lines;
                       for (int row = 0; row < 4; ++row) {
                           const double top = 100 - row * 14;
                           const QByteArray n = QByteArray::number(row + 1);
                           lines.append(line(("a" + n).constData(), top, 12, 0, 20));
                           lines.append(line(("b" + n).constData(), top, 12, 30, 40));
                           lines.append(line(("c" + n).constData(), top, 12, 60, 80));
                           lines.append(line(("d" + n).constData(), top, 12, 90, 100));
                       }
                       return lines;
                   },
                   {QStringLiteral("a1 b1 c1 d1 a2 b2 c2 d2 a3 b3 c3 d3 a4 b4 c4 d4")}},
        // One column of prose with a few short lines and right-set lines
        // (a letter's date and signature) is no two-column page.
        ReflowCase{"proseWithRightSetLinesStaysOneColumn",
                   [] {
                       QList<RawTextLine> lines;
                       for (int row = 0; row < 3; ++row)
                           lines.append(line("right", 300 - row * 14, 12, 70, 100));
                       for (int row = 0; row < 16; ++row)
                           lines.append(line(row % 5 == 4 ? "end." : "prose", 230 - row * 14, 12, 0,
                                             row % 5 == 4 ? 30 : 100));
                       return lines;
                   },
                   {QStringLiteral("right right right"),
                    QStringLiteral("prose prose prose prose end. prose prose prose prose end. prose prose prose "
                                   "prose end. prose")}},
        ReflowCase{"aGapOfOneAndAHalfLinesStartsAParagraph",
                   [] { return QList<RawTextLine>{line("one", 100, 10, 0, 50), line("two", 75, 10, 0, 50)}; },
                   {QStringLiteral("one"), QStringLiteral("two")}},
        ReflowCase{"aGapOfOnePointThreeLinesJoins",
                   [] { return QList<RawTextLine>{line("one", 100, 10, 0, 50), line("two", 77, 10, 0, 50)}; },
                   {QStringLiteral("one two")}},
        ReflowCase{"aFootnoteAtSeventyPercentHeightStartsABlock",
                   [] { return QList<RawTextLine>{line("body", 100, 10, 0, 50), line("note", 88, 7, 0, 50)}; },
                   {QStringLiteral("body"), QStringLiteral("note")}},
        // A word broken with a hyphen at a line end reads whole; a hyphen
        // of the word stays, without a space after it; a dash keeps its space.
        ReflowCase{"aBrokenWordJoinsAndAHyphenOfTheWordStays",
                   [] {
                       return QList<RawTextLine>{line("Lorem ipsum, consectetuer adip-", 100, 10, 0, 90),
                                                 line("iscing elit. Jean-", 88, 10, 0, 90),
                                                 line("Paul zu ver-", 76, 10, 0, 90),
                                                 line("schieben -", 64, 10, 0, 90), line("so", 52, 10, 0, 90)};
                   },
                   {QStringLiteral("Lorem ipsum, consectetuer adipiscing elit. Jean-Paul zu verschieben - so")}},
        // Japanese lines break anywhere, inside a word too: they run on with
        // nothing between, a Latin word beside Japanese as well.
        ReflowCase{"japaneseLinesBrokenInsideAWordRunOn",
                   [] {
                       return QList<RawTextLine>{line("2022年度（2023年3月31日）決算報", 100, 10, 0, 90),
                                                 line("告は以下、", 88, 10, 0, 90),
                                                 line("その詳細はVivliostyle", 76, 10, 0, 90),
                                                 line("の報告に", 64, 10, 0, 90)};
                   },
                   {QStringLiteral("2022年度（2023年3月31日）決算報告は以下、その詳細はVivliostyleの報告に")}},
        // A Japanese table's cells, a blank apart in their row, keep a space
        // between them.
        ReflowCase{"japaneseTableCellsKeepASpace",
                   [] {
                       return QList<RawTextLine>{line("科目", 100, 10, 0, 20), line("当年度", 100, 10, 40, 70),
                                                 line("増減", 100, 10, 80, 100), line("事業収益", 88, 10, 0, 40),
                                                 line("3,235,750", 88, 10, 50, 100)};
                   },
                   {QStringLiteral("科目 当年度 増減"), QStringLiteral("事業収益 3,235,750")}},
        // A Japanese contents list: a line that stops short of the edge ends
        // its entry, an entry wider than most too, and a line set in below a
        // full one starts its own; a heading that wraps at the edge runs on
        // into its next line.
        ReflowCase{"japaneseContentsEntriesStandApart",
                   [] {
                       return QList<RawTextLine>{line("第1章 2022年度（第5期）決算報", 100, 10, 0, 90),
                                                 line("告", 88, 10, 0, 10),
                                                 line("はじめに", 76, 10, 15, 40),
                                                 line("2022年度貸借対照表", 64, 10, 15, 60),
                                                 line("第2章 2022年度（第5期）事業報告", 52, 10, 0, 90),
                                                 line("来期への提言", 40, 10, 15, 45)};
                   },
                   {QStringLiteral("第1章 2022年度（第5期）決算報告"), QStringLiteral("はじめに"),
                    QStringLiteral("2022年度貸借対照表"), QStringLiteral("第2章 2022年度（第5期）事業報告"),
                    QStringLiteral("来期への提言")}},
        ReflowCase{"equalTopsReadLeftToRight",
                   [] { return QList<RawTextLine>{line("second", 100, 10, 60, 90), line("first", 100, 10, 0, 30)}; },
                   {QStringLiteral("first second")}},
        // Two captions under two figures, a page of prose round them: each
        // caption whole, whichever is longer.
        ReflowCase{"captionsSideBySideReadEachWhole",
                   [] {
                       QList<RawTextLine> lines = prose({{"Body text of the page runs"}, {"over two full lines."}},
                                                        {{0, 200}});
                       lines += prose({{"-", "-"}, {"-", "-"}, {"-", "-"}, {"-", "-"}, {"-", "-"}, {"-", "-"},
                                       {"Figure 1: the left", "Figure 2: the right"},
                                       {"caption runs over", "caption, short."},
                                       {"three lines here.", "-"}},
                                      {{0, 90}, {110, 200}});
                       lines += prose({{"-"}, {"-"}, {"-"}, {"-"}, {"-"}, {"-"}, {"-"}, {"-"}, {"-"}, {"-"}, {"-"},
                                       {"-"}, {"After the figures the"}, {"body text goes on."}},
                                      {{0, 200}});
                       return lines;
                   },
                   {QStringLiteral("Body text of the page runs over two full lines."),
                    QStringLiteral("Figure 1: the left caption runs over three lines here."),
                    QStringLiteral("Figure 2: the right caption, short."),
                    QStringLiteral("After the figures the body text goes on.")}},
        // Minipages centred on each other: the shorter caption starts a row
        // lower.
        ReflowCase{"aCaptionStartingARowLowerIsReadWhole",
                   [] {
                       return prose({{"Figure 1: the left", "-"},
                                     {"caption runs over", "Figure 2: the right"},
                                     {"three lines here.", "caption, short."}},
                                    {{0, 90}, {110, 200}});
                   },
                   {QStringLiteral("Figure 1: the left caption runs over three lines here."),
                    QStringLiteral("Figure 2: the right caption, short.")}},
        // A section's number beside its title, the title over two lines.
        ReflowCase{"aSectionNumberBesideItsTwoLineTitleReadsFirst",
                   [] {
                       return prose({{"2.1", "The readings of the second day"}, {"-", "under a clear sky"}},
                                     {{0, 15}, {30, 200}});
                   },
                   {QStringLiteral("2.1 The readings of the second day under a clear sky")}},
        // A small table of short cells on a page of prose reads row by row.
        ReflowCase{"aTwoColumnTableOfShortCellsReadsByRows",
                   [] {
                       QList<RawTextLine> lines;
                       for (int row = 0; row < 14; ++row)
                           lines.append(line("prose", 500 - row * 14, 10, 0, 200));
                       lines += prose({{"Width", "12 cm"}, {"Height", "30 cm"}, {"Weight", "2 kg"}},
                                      {{0, 60}, {110, 200}});
                       return lines;
                   },
                   {QStringLiteral("prose prose prose prose prose prose prose prose prose prose prose prose prose "
                                   "prose"),
                    QStringLiteral("Width 12 cm Height 30 cm Weight 2 kg")}},
        // Lines of one paragraph keep one step; a paragraph indent or a
        // skip of 3 pt (under a third of a line) starts a new one.
        ReflowCase{"aFirstLineIndentStartsAParagraph",
                   [] {
                       QList<RawTextLine> lines =
                           prose({{"The first paragraph runs"}, {"over two lines."}}, {{0, 200}});
                       lines += prose({{"-"}, {"-"}, {"The second is set in"}, {"by its first line only."}},
                                      {{15, 200}});
                       lines[3].left = 0;
                       return lines;
                   },
                   {QStringLiteral("The first paragraph runs over two lines."),
                    QStringLiteral("The second is set in by its first line only.")}},
        ReflowCase{"aSkipOfAFifthOfALineStartsAParagraph",
                   [] {
                       QList<RawTextLine> lines =
                           prose({{"The first paragraph runs"}, {"over three full lines"}, {"of the page text."}},
                                 {{0, 200}});
                       const QList<RawTextLine> second =
                           prose({{"-"}, {"-"}, {"-"}, {"The second follows"}, {"after a small skip."}}, {{0, 200}});
                       for (const RawTextLine &next : second)
                           lines.append(line(next.text.toUtf8().constData(), next.top - 3, 10, 0, 200));
                       return lines;
                   },
                   {QStringLiteral("The first paragraph runs over three full lines of the page text."),
                    QStringLiteral("The second follows after a small skip.")}},
        // A line with a tall fraction is pushed down by it; its boxes fill
        // the extra space, so it stays in the paragraph.
        ReflowCase{"aLinePushedDownByATallFormulaStaysInItsParagraph",
                   [] {
                       QList<RawTextLine> lines = prose({{"One paragraph of"}, {"running text with"}}, {{0, 200}});
                       lines.append(typed(line("a fraction a/b in", 272, 18, 0, 200), 268, 258));
                       lines.append(line("the middle of it.", 250, 10, 0, 200));
                       return lines;
                   },
                   {QStringLiteral("One paragraph of running text with a fraction a/b in the middle of it.")}},
        // A quotation set in as a whole is one block; so is a list item's
        // text after its label.
        ReflowCase{"aQuotationSetInAsAWholeStaysOneBlock",
                   [] {
                       QList<RawTextLine> lines = prose({{"On the second day"}, {"he wrote to us:"}}, {{0, 200}});
                       lines += prose({{"-"}, {"-"}, {"We have reached the"}, {"ridge and will stay"},
                                       {"the night here."}},
                                      {{25, 175}});
                       return lines;
                   },
                   {QStringLiteral("On the second day he wrote to us:"),
                    QStringLiteral("We have reached the ridge and will stay the night here.")}},
        // A novel's dialogue: one-line paragraphs, each set in.
        ReflowCase{"oneLineParagraphsOfDialogueEachStandAlone",
                   [] {
                       QList<RawTextLine> lines = prose({{"She looked up from the letter, read"},
                                                         {"it once more, folded it and for a"},
                                                         {"while held it in her hand; then she"},
                                                         {"put it down."}},
                                                        {{0, 200}});
                       lines.last().right = 70;
                       lines += prose({{"-"}, {"-"}, {"-"}, {"-"}, {"\u201cWho sent it?\u201d"},
                                       {"\u201cNobody I know.\u201d"}, {"\u201cThen burn it.\u201d"}},
                                      {{15, 110}});
                       lines[5].right = 90;
                       lines[6].right = 80;
                       return lines;
                   },
                   {QStringLiteral("She looked up from the letter, read it once more, folded it and for a while "
                                   "held it in her hand; then she put it down."),
                    QStringLiteral("\u201cWho sent it?\u201d"), QStringLiteral("\u201cNobody I know.\u201d"),
                    QStringLiteral("\u201cThen burn it.\u201d")}},
        // A line of prose holding two sentences a wide space apart, the
        // next line a word at the margin: one row, read left to right, not
        // two sides.
        ReflowCase{"twoSentencesAWideSpaceApartReadAsOneLine",
                   [] {
                       QList<RawTextLine> lines =
                           prose({{"goals and ensuring that the collection will"}}, {{0, 200}});
                       lines += prose({{"-", "-"}, {"remain freely available for generations to come.", "In 2001, the"}},
                                      {{0, 140}, {165, 200}});
                       lines += prose({{"-"}, {"-"}, {"Project"}, {"Foundation was created to provide a secure"},
                                       {"and permanent future for the collection."}},
                                      {{0, 200}});
                       lines[3].right = 35;
                       return lines;
                   },
                   {QStringLiteral("goals and ensuring that the collection will remain freely available for "
                                   "generations to come. In 2001, the Project Foundation was created to provide a "
                                   "secure and permanent future for the collection.")}},
        // Verse: every line short, the even ones set in. Shortness and the
        // indent end no paragraph; a stanza is one block.
        ReflowCase{"aStanzaWithItsEvenLinesSetInStaysOneBlock",
                   [] {
                       struct Verse
                       {
                           const char *text;
                           double left;
                           double right;
                       };
                       const QList<Verse> verses{{"Tyger Tyger, burning bright,", 0, 118},
                                                 {"In the forests of the night;", 15, 128},
                                                 {"What immortal hand or eye,", 0, 112},
                                                 {"Could frame thy fearful symmetry?", 15, 160},
                                                 {nullptr, 0, 0},
                                                 {"In what distant deeps or skies.", 0, 130},
                                                 {"Burnt the fire of thine eyes?", 15, 125},
                                                 {"On what wings dare he aspire?", 0, 126},
                                                 {"What the hand, dare seize the fire?", 15, 152}};
                       QList<RawTextLine> lines;
                       double top = 300;
                       for (const Verse &verse : verses) {
                           if (verse.text)
                               lines.append(line(verse.text, top, 10, verse.left, verse.right));
                           top -= 14;
                       }
                       return lines;
                   },
                   {QStringLiteral("Tyger Tyger, burning bright, In the forests of the night; What immortal hand or "
                                   "eye, Could frame thy fearful symmetry?"),
                    QStringLiteral("In what distant deeps or skies. Burnt the fire of thine eyes? On what wings dare "
                                   "he aspire? What the hand, dare seize the fire?")}},
        // A section heading in 14.4 pt type over 11 pt text, one line step
        // below it.
        ReflowCase{"aHeadingOverSmallerTextIsItsOwnBlock",
                   [] {
                       return QList<RawTextLine>{line("1 Results", 700, 12.6, 0, 80),
                                                 line("The text", 684, 9.6, 0, 200),
                                                 line("goes on.", 670.4, 9.6, 0, 200)};
                   },
                   {QStringLiteral("# 1 Results"), QStringLiteral("The text goes on.")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PdfReflowBlock, MapsOffsetsBothWays)
{
    nextOffset = 10;
    const QList<RawTextLine> lines{line("ab", 100, 10, 0, 50), line("cd", 89, 10, 0, 50)}; // [10, 12), [13, 15)
    const QList<PdfReflowBlock> blocks = PdfReflowExtractor().extractBlocks(lines, 3);
    ASSERT_EQ(blocks.size(), 1);
    const PdfReflowBlock &block = blocks[0];
    EXPECT_EQ(block.text, QStringLiteral("ab cd"));
    EXPECT_EQ(block.charOffsets, (QList<int>{10, 11, 12, 13, 14}));
    EXPECT_EQ(block.startOffset, 10);
    EXPECT_EQ(block.endOffset, 15);
    EXPECT_EQ(block.pageNumber, 3);

    EXPECT_EQ(block.globalOffsetForLocal(-3), 10);
    EXPECT_EQ(block.globalOffsetForLocal(3), 13);
    EXPECT_EQ(block.globalOffsetForLocal(5), 15);
    EXPECT_EQ(block.localOffsetForGlobal(12), 2); // the joining space
    EXPECT_EQ(block.localOffsetForGlobal(15), 5);
    EXPECT_EQ(block.localOffsetForGlobal(9), std::nullopt);
    EXPECT_EQ(block.localOffsetForGlobal(16), std::nullopt);

    const PdfReflowBlock empty{1, QString(), false, 4, 8, {}};
    EXPECT_EQ(empty.globalOffsetForLocal(2), 4);
    EXPECT_EQ(empty.localOffsetForGlobal(6), 0);
}

TEST(PdfReflowExtractor, FragmentsAreTrimmedAndKeepTheirOffsets)
{
    PdfPageText page;
    page.pageNumber = 2;
    page.text = QStringLiteral("  Hello \n\n  \nworld");
    const auto fragment = [](int start, int length, double top) {
        return PdfTextFragment{start, length, PdfTextRect{0, top, 100, top - 10}, {}, QStringLiteral("ltr")};
    };
    page.fragments = {fragment(0, 9, 100), fragment(9, 4, 90), fragment(13, 5, 89)};
    const QList<PdfReflowBlock> blocks = PdfReflowExtractor().extractFromPageText(page);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].text, QStringLiteral("Hello world"));
    EXPECT_EQ(blocks[0].startOffset, 2);
    EXPECT_EQ(blocks[0].charOffsets[6], 13);
    EXPECT_EQ(blocks[0].charOffsets[5], 7); // the space: end of "Hello"
    EXPECT_EQ(blocks[0].endOffset, 18);
}

// Vertical lines (columns) share one top; they are read right to left and
// a wide gap between them breaks the paragraph.
TEST(PdfReflowExtractor, VerticalColumnsReadRightToLeft)
{
    PdfPageText page;
    page.pageNumber = 1;
    const QList<std::pair<QString, double>> columns{
        {QStringLiteral("左の列"), 400}, {QStringLiteral("中の列"), 440}, {QStringLiteral("右二列"), 484},
        {QStringLiteral("右一列"), 500}};
    for (const auto &[text, left] : columns) {
        PdfTextFragment fragment{int(page.text.size()), int(text.size()) + 1, PdfTextRect{left, 700, left + 12, 500},
                                 {}, QStringLiteral("vrtl")};
        page.fragments.append(fragment);
        page.text += text + QLatin1Char('\n');
    }
    const QList<PdfReflowBlock> blocks = PdfReflowExtractor().extractFromPageText(page);
    // Japanese columns run on with nothing between them.
    EXPECT_EQ(texts(blocks), (QStringList{QStringLiteral("右一列右二列"), QStringLiteral("中の列"), QStringLiteral("左の列")}));
    ASSERT_FALSE(blocks.isEmpty());
    EXPECT_EQ(blocks[0].startOffset, 12);
    EXPECT_EQ(blocks[0].charOffsets[3], 8);

    // Mostly horizontal: the same lines keep the upright rules.
    for (int i = 0; i < 3; ++i)
        page.fragments[i].direction = QStringLiteral("ltr");
    EXPECT_EQ(PdfReflowExtractor().extractFromPageText(page).constFirst().text.left(3), QStringLiteral("左の列"));
}

std::optional<PdfPageText> fixturePageText(const QString &name, int page)
{
    PdfEngine engine;
    if (!engine.open(fixturesRoot() + QStringLiteral("/books/pdf/") + name))
        return std::nullopt;
    engine.enumeratePages();
    return engine.loadPageText(page - 1);
}

TEST(PdfReflowFixtures, TheVerticalSampleReadsItsColumnsRightToLeft)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const std::optional<PdfPageText> page = fixturePageText(QStringLiteral("pdfjs-vertical.pdf"), 1);
    ASSERT_TRUE(page);
    ASSERT_TRUE(PdfReflowExtractor::_isMostlyVertical(*page));
    const QList<PdfReflowBlock> blocks = PdfReflowExtractor().extractFromPageText(*page);
    ASSERT_FALSE(blocks.isEmpty());
    // The first block starts at the rightmost column.
    const PdfTextFragment *rightmost = nullptr;
    for (const PdfTextFragment &fragment : page->fragments)
        if (!page->text.mid(fragment.start, fragment.length).trimmed().isEmpty()
            && (!rightmost || fragment.bounds.right > rightmost->bounds.right))
            rightmost = &fragment;
    ASSERT_TRUE(rightmost);
    EXPECT_TRUE(blocks[0].text.startsWith(page->text.mid(rightmost->start, rightmost->length).trimmed()))
        << blocks[0].text.toStdString();
}

// The sample's columns stand 10 pt apart, about 2 % of the text width; its
// first page has a centred title, author and date above the columns.
TEST(PdfReflowFixtures, TheMulticolumnSampleReadsColumnByColumn)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    for (int pageNumber = 1; pageNumber <= 3; ++pageNumber) {
        SCOPED_TRACE(pageNumber);
        const std::optional<PdfPageText> page =
            fixturePageText(QStringLiteral("pypdf-sample-026-multicolumn.pdf"), pageNumber);
        ASSERT_TRUE(page);
        const QList<RawTextLine> lines = PdfReflowExtractor::_linesOf(*page);
        // Page 3 holds a table and the page number only.
        EXPECT_EQ(PdfReflowExtractor::_findColumnGutter(lines).found, pageNumber < 3);
        const QList<PdfReflowBlock> blocks = PdfReflowExtractor().extractFromPageText(*page);
        ASSERT_GE(blocks.size(), 2);
        for (const PdfReflowBlock &block : blocks) {
            EXPECT_EQ(block.charOffsets.size(), block.text.size());
            EXPECT_LE(block.startOffset, block.endOffset);
        }
        QString all;
        for (const PdfReflowBlock &block : blocks)
            all += block.text + QLatin1Char('\n');
        if (pageNumber == 1) {
            EXPECT_EQ(blocks[0].text, QStringLiteral("Two-Column Document with Lorem Ipsum"));
            EXPECT_TRUE(blocks[0].isHeading);
            // The left column's lines follow each other, and the whole left
            // column comes before the right one.
            EXPECT_TRUE(all.contains(QStringLiteral("Lorem ipsum dolor sit amet, consectetuer adipiscing elit.")))
                << all.toStdString();
            EXPECT_TRUE(all.contains(QStringLiteral("pellentesque ante. Phasellus adipiscing semper elit. Proin "
                                                    "fermentum massa ac quam.")))
                << all.toStdString();
            const qsizetype leftEnd = all.indexOf(QStringLiteral("Vivamus viverra fermentum felis."));
            const qsizetype rightStart = all.indexOf(QStringLiteral("pellentesque ante. Phasellus"));
            ASSERT_GE(leftEnd, 0);
            ASSERT_GE(rightStart, 0);
            EXPECT_LT(leftEnd, rightStart);
        }
        if (pageNumber == 3) {
            // A table above the page number: rows read across.
            EXPECT_TRUE(all.contains(QStringLiteral("Austria 8.9 83,879 Vienna German"))) << all.toStdString();
        }
        // Reading order, not line order: no block mixes the columns' rows.
        EXPECT_FALSE(all.contains(QStringLiteral("with Lorem Ipsum text. Proin fermentum")));
    }
}

// The novel's licence pages hold lines of two sentences a wide space apart,
// the next line a word at the margin. Reflow reads such a line as one, and
// search finds what the page says across it, once each as pdftotext does,
// not what it does not say; the excerpt shows the words it matched.
TEST(PdfReflowFixtures, TheNovelsLinesOfTwoSentencesReadAsOneLine)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    PdfEngine engine;
    ASSERT_TRUE(engine.open(fixturesRoot() + QStringLiteral("/books/pdf-large/gitenberg-1342-pride-and-prejudice.pdf")));
    engine.enumeratePages();
    struct Phrase
    {
        int page;
        const char *text;
        qsizetype matches;
    };
    const QList<Phrase> phrases{{233, "In 2001, the Project", 1},
                                {233, "Many small donations", 1},
                                {227, "you can do with Project Gutenberg-tm", 1},
                                {228, "Nearly all the individual works in the collection", 1},
                                {233, "to come. Project", 0}};
    for (const Phrase &phrase : phrases) {
        SCOPED_TRACE(phrase.text);
        const std::optional<PdfPageText> page = engine.loadPageText(phrase.page - 1);
        ASSERT_TRUE(page);
        const QString query = QString::fromLatin1(phrase.text);
        const QList<QList<std::pair<int, int>>> found = PdfTextSearcher::findMatches(*page, query);
        ASSERT_EQ(found.size(), phrase.matches);
        if (found.isEmpty())
            continue;
        QList<std::pair<int, int>> pieces = found[0].size() > 1 ? found[0] : QList<std::pair<int, int>>();
        const SearchResult result = PdfReaderScreen::_searchResultFor(
            phrase.page, page->text, found[0].constFirst().first, found[0].constLast().second, 0, nullptr, pieces);
        EXPECT_TRUE(result.excerpt.contains(query, Qt::CaseInsensitive)) << result.excerpt.toStdString();
    }
    const std::optional<PdfPageText> page = engine.loadPageText(232);
    ASSERT_TRUE(page);
    QStringList read;
    for (const PdfReflowBlock &block : PdfReflowExtractor().extractFromPageText(*page))
        read.append(block.text);
    const QString all = read.join(QLatin1String(" | "));
    EXPECT_TRUE(all.contains(QStringLiteral("for generations to come. In 2001, the Project Gutenberg Literary Archive")))
        << all.toStdString();
}

// The sample breaks words with hyphens at line ends ("adip-" / "iscing",
// "tris-" / "tique"): search finds them, as pdftotext does (five times
// "adipiscing"), and reflow reads them whole. A match's boxes are the page
// view's: both parts, on both lines.
TEST(PdfReflowFixtures, TheMulticolumnSampleSearchesAndReadsItsBrokenWordsWhole)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    int found = 0;
    int broken = 0;
    QString all;
    for (int pageNumber = 1; pageNumber <= 3; ++pageNumber) {
        SCOPED_TRACE(pageNumber);
        const std::optional<PdfPageText> page =
            fixturePageText(QStringLiteral("pypdf-sample-026-multicolumn.pdf"), pageNumber);
        ASSERT_TRUE(page);
        for (const auto &[start, end] : PdfTextSearcher::findMatches(page->text, QStringLiteral("adipiscing"))) {
            ++found;
            const QString piece = page->text.mid(start, end - start);
            if (!piece.contains(QLatin1Char('\n')))
                continue;
            ++broken;
            EXPECT_EQ(piece, QStringLiteral("adip-\niscing"));
            QSet<int> lines;
            for (int i = start; i < end; ++i)
                if (page->charRects[i].width() > 0)
                    lines.insert(int(std::lround(page->charRects[i].bottom)));
            EXPECT_EQ(lines.size(), 2);
        }
        for (const PdfReflowBlock &block : PdfReflowExtractor().extractFromPageText(*page))
            all += block.text + QLatin1Char('\n');
    }
    EXPECT_EQ(found, 5);
    EXPECT_EQ(broken, 1);
    for (const char *whole : {"consectetuer adipiscing elit", "morbi tristique", "nulla. Curabitur"})
        EXPECT_TRUE(all.contains(QString::fromLatin1(whole))) << whole;
    for (const char *part : {"adip- ", "con- ", "tris- ", "Cur- "})
        EXPECT_FALSE(all.contains(QString::fromLatin1(part))) << part;
}

// A page of lecture notes as pdfTeX sets them (11 pt type, 13.6 pt apart):
// a section heading, then a definition whose lines carry maths symbols.
// The symbol font's boxes are twice the type's height; the engine's line
// boxes hold them.
QList<TestPdfLine> lectureNotesPage()
{
    const auto text = [](const char *latin1) { return TestPdfRun{QString::fromLatin1(latin1), false}; };
    const auto symbol = [](char16_t unit) { return TestPdfRun{QString(QChar(unit)), true}; };
    QList<TestPdfLine> lines;
    lines.append({{text("3.4 Zusammenhang")}, 760, 72, 14.4});
    const QList<QList<TestPdfRun>> body{
        {text("Definition 42 Sei X ein topologischer Raum, a, b "), symbol(u'\u2208'), text(" X. Ein Weg von a nach b")},
        {text("ist eine stetige Abbildung w: [0, 1] "), symbol(u'\u2192'), text(" X mit w(0) = a und w(1) = b.")},
        {text("Der Raum X hei\xdft wegzusammenh\xe4ngend, wenn es einen solchen Weg")},
        {text("f\xfcr alle a, b gibt; ein Produkt X "), symbol(u'\u00D7'), text(" Y zweier solcher R\xe4ume ist es")},
        {text("auch, denn Wege lassen sich in jeder Komponente einzeln zueinander ver-")},
        {text("schieben. Also gilt "), symbol(u'\u2200'), text(" x, y: x "), symbol(u'\u223C'), text(" y, und der Satz folgt.")},
        {text("Jede stetige Abbildung bildet wegzusammenh\xe4ngende R\xe4ume auf")},
        {text("wegzusammenh\xe4ngende R\xe4ume ab, wie man direkt nachrechnet.")},
    };
    double y = 730;
    for (const QList<TestPdfRun> &runs : body) {
        lines.append({runs, y});
        y -= 13.6;
    }
    return lines;
}

std::optional<PdfPageText> typesetPageText(const QList<QList<TestPdfLine>> &pages, const QByteArray &producer,
                                           int page)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("notes.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    file.write(typesetTestPdf(pages, producer, "LaTeX with hyperref"));
    file.close();
    PdfEngine engine;
    if (!engine.open(path))
        return std::nullopt;
    engine.enumeratePages();
    return engine.loadPageText(page - 1);
}

// A symbol's tall box makes no heading and no paragraph break: the lines'
// type is the size of their letters.
TEST(PdfReflowTypeset, MathsSymbolsInALineOfBodyTextLeaveItBodyText)
{
    const std::optional<PdfPageText> page = typesetPageText({lectureNotesPage()}, "pdfTeX-1.40.25", 1);
    ASSERT_TRUE(page);
    const QList<PdfReflowBlock> blocks = PdfReflowExtractor().extractFromPageText(*page);
    const QStringList read = texts(blocks);
    ASSERT_EQ(read.size(), 2) << read.join(QLatin1String("\n")).toStdString();
    EXPECT_EQ(read[0], QStringLiteral("# 3.4 Zusammenhang"));
    EXPECT_TRUE(read[1].startsWith(QStringLiteral("Definition 42 Sei X ein topologischer Raum, a, b \u2208 X. Ein Weg")))
        << read[1].toStdString();
    EXPECT_TRUE(read[1].contains(QStringLiteral("einzeln zueinander verschieben. Also gilt"))) << read[1].toStdString();
    EXPECT_TRUE(read[1].endsWith(QStringLiteral("wie man direkt nachrechnet."))) << read[1].toStdString();
}

// One line of words as the engine gives them: 5.5 pt a character, the text
// face's boxes 9.7 pt tall round the baseline, a maths symbol's 19 pt.
QList<PdfTextWord> engineLine(const QString &line, double baseline)
{
    QList<PdfTextWord> words;
    double x = 72;
    const QStringList parts = line.split(QLatin1Char(' '));
    for (qsizetype w = 0; w < parts.size(); ++w) {
        PdfTextWord word;
        word.text = parts[w];
        for (const QChar c : parts[w]) {
            const bool symbol = c.unicode() >= 0x2190;
            word.charBoxes.append(
                PdfTextRect{x, baseline + (symbol ? 8.5 : 7.6), x + 5.5, baseline - (symbol ? 10.5 : 2.1)});
            x += 5.5;
        }
        word.bounds = word.charBoxes.constFirst();
        for (const PdfTextRect &box : std::as_const(word.charBoxes))
            word.bounds = {std::min(word.bounds.left, box.left), std::max(word.bounds.top, box.top),
                           std::max(word.bounds.right, box.right), std::min(word.bounds.bottom, box.bottom)};
        word.spaceAfter = w + 1 < parts.size();
        word.endsLine = w + 1 == parts.size();
        words.append(word);
        x += 3;
    }
    return words;
}

// Lines 13.6 pt apart whose symbols' boxes overlap the lines beside them:
// no blank band parts them, so the page text keeps the engine's order, and
// the engine read the third line before the second. Search reads them as
// reflow does, top to bottom, so the word broken at the first line's end is
// found, and its marks cover its two parts only.
TEST(PdfReflowSearch, SearchReadsTheLinesInTheOrderReflowShowsThem)
{
    const QString first = QStringLiteral("F\u00fcr a \u2208 X lassen sich Wege zueinander ver-");
    const QString second = QStringLiteral("schieben, wenn x \u223C y gilt, und so");
    const QString third = QStringLiteral("f\u00fcr \u2200 x \u2208 X folgt der Satz.");
    QList<PdfTextWord> words = engineLine(first, 700);
    words += engineLine(third, 672.8);
    words += engineLine(second, 686.4);
    const PdfPageText page = buildPdfPageText(1, words);
    ASSERT_TRUE(page.text.indexOf(third) < page.text.indexOf(second)) << page.text.toStdString();

    const QList<PdfReflowBlock> blocks = PdfReflowExtractor().extractFromPageText(page);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_TRUE(blocks[0].text.contains(QStringLiteral("zueinander verschieben, wenn"))) << blocks[0].text.toStdString();

    PdfTextSearcher searcher(nullptr, 1, [&page](int) {
        QPromise<std::optional<PdfPageText>> promise;
        promise.start();
        promise.addResult(std::optional<PdfPageText>(page));
        promise.finish();
        return promise.future();
    });
    searcher.startTextSearch(QStringLiteral("verschieben"));
    for (int turn = 0; turn < 50 && searcher.isSearching(); ++turn)
        QCoreApplication::processEvents();
    ASSERT_FALSE(searcher.isSearching());
    ASSERT_EQ(searcher.matches().size(), 1);
    const PdfTextSearcher::Match &match = searcher.matches()[0];
    QString marked;
    for (const auto &[start, end] : match.ranges())
        marked += page.text.mid(start, end - start) + QLatin1Char('|');
    EXPECT_EQ(marked, QStringLiteral("ver|schieben|"));
    // What the page view and the reflow view mark: both parts, on their lines.
    EXPECT_EQ(match.ranges().constFirst().first, page.text.indexOf(QStringLiteral("ver-")));
    EXPECT_EQ(match.ranges().constLast().first, page.text.indexOf(second));
    // The result line reads as reflow does.
    const QString excerpt =
        PdfReaderScreen::_searchResultFor(1, page.text, match.start, match.end, 0, nullptr, match.pieces).excerpt;
    EXPECT_EQ(excerpt, QStringLiteral("sich Wege zueinander verschieben, wenn x \u223C y gilt, und"));
    // A match within one line is one range, as before.
    searcher.startTextSearch(QStringLiteral("folgt der"));
    for (int turn = 0; turn < 50 && searcher.isSearching(); ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(searcher.matches().size(), 1);
    EXPECT_TRUE(searcher.matches()[0].pieces.isEmpty());
    EXPECT_EQ(page.text.mid(searcher.matches()[0].start, 9), QStringLiteral("folgt der"));
}

// Pages made as their producers make them; the source of each lies beside
// it (pdflatex for .tex, LibreOffice for .fodt).
std::optional<PdfPageText> madePageText(const char *name)
{
    PdfEngine engine;
    if (!engine.open(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/pdf_text/data/") + QLatin1String(name)))
        return std::nullopt;
    engine.enumeratePages();
    return engine.loadPageText(0);
}

struct MadePageCase
{
    const char *name;
    const char *file;
    QStringList blocks; // in order; each the start of its block, "# " marks a heading
};

void PrintTo(const MadePageCase &c, std::ostream *out)
{
    *out << c.file;
}

class MadePages : public ::testing::TestWithParam<MadePageCase>
{
};

// Every listed block in turn, each the start of one block and no block
// between them that starts a listed one; search reads the lines in the
// same order.
TEST_P(MadePages, ReadAsTheirReaderWould)
{
    const MadePageCase c = GetParam();
    const std::optional<PdfPageText> page = madePageText(c.file);
    ASSERT_TRUE(page);
    const QStringList read = texts(PdfReflowExtractor().extractFromPageText(*page));
    const QString all = read.join(QLatin1String("\n"));
    qsizetype at = 0;
    for (const QString &start : c.blocks) {
        while (at < read.size() && !read[at].startsWith(start))
            ++at;
        ASSERT_LT(at, read.size()) << "no block starting \"" << start.toStdString() << "\" in order in\n"
                                   << all.toStdString();
        ++at;
    }
    QString running = PdfReflowExtractor::readingText(*page).text;
    running.replace(QLatin1Char('\n'), QLatin1Char(' '));
    for (const QString &block : read)
        EXPECT_TRUE(running.contains(QString(block).remove(QRegularExpression(QStringLiteral("^# ")))))
            << block.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MadePages,
    ::testing::Values(
        // Two figures in minipages, each with its caption under it; a page of
        // prose round them.
        MadePageCase{"latexSubfigureCaptionsReadOneAfterTheOther",
                     "side-by-side-captions.pdf",
                     {QStringLiteral("# 1 Results"), QStringLiteral("The measurements were taken"),
                      QStringLiteral("The stations were set up"), QStringLiteral("Each station holds"),
                      QStringLiteral("Both figures below show"),
                      QStringLiteral("Figure 1: Temperature at the northern station, measured every ten minutes."),
                      QStringLiteral("Figure 2: Humidity at the southern station in the same hours."),
                      QStringLiteral("After the figures"), QStringLiteral("The third day brought rain")}},
        // A word processor's table of two cells, a photograph and its caption
        // in each.
        MadePageCase{"wordProcessorTableCaptionsReadOneAfterTheOther",
                     "captions-table.pdf",
                     {QStringLiteral("# Field notes"), QStringLiteral("The two photographs below"),
                      QStringLiteral("We climbed to the ridge"), QStringLiteral("Both photographs were printed"),
                      QStringLiteral("The ridge itself"), QStringLiteral("The weather on the day"),
                      QStringLiteral("Photograph 1. The valley from the northern ridge at seven in the morning, "
                                     "with mist over the river."),
                      QStringLiteral("Photograph 2. The same view at five in the afternoon, the fields already in "
                                     "shadow."),
                      QStringLiteral("The difference between"), QStringLiteral("A third visit"),
                      QStringLiteral("On the way down"), QStringLiteral("Back in the village"),
                      QStringLiteral("The prints and the negatives")}},
        // Paragraphs told apart by their first line's indent only, then by a
        // skip of 4 pt under 13.6 pt lines.
        MadePageCase{"latexParagraphsByIndentAndBySmallSkip",
                     "paragraph-breaks.pdf",
                     {QStringLiteral("# 1 Indented paragraphs"),
                      QStringLiteral("The first paragraph after a heading is set without an indent, as usual in "
                                     "English typesetting, and it runs over several lines so that the reader can "
                                     "see how its lines are spaced on the page."),
                      QStringLiteral("The second paragraph starts"), QStringLiteral("The third paragraph"),
                      QStringLiteral("# 2 Paragraphs with a small skip"), QStringLiteral("Here the paragraphs are"),
                      QStringLiteral("This is the second paragraph"), QStringLiteral("And this is the third")}},
        // Verse between paragraphs of prose, flush with them, its even lines
        // set in: a stanza is one block.
        MadePageCase{"latexStanzasWithTheirEvenLinesSetInReadAsOneBlockEach",
                     "verse.pdf",
                     {QStringLiteral("# An evening reading"), QStringLiteral("After supper"),
                      QStringLiteral("Tyger Tyger, burning bright, In the forests of the night; What immortal hand "
                                     "or eye, Could frame thy fearful symmetry?"),
                      QStringLiteral("In what distant deeps or skies. Burnt the fire of thine eyes? On what wings "
                                     "dare he aspire? What the hand, dare seize the fire?"),
                      QStringLiteral("Nobody spoke")}},
        // Lecture notes: displayed formulas whose parts stand apart, with
        // equation numbers at the right margin; each reads whole in its
        // place, and the next definition after it.
        MadePageCase{"latexDisplayedFormulasReadWholeInTheirPlace",
                     "lecture-notes.pdf",
                     {QStringLiteral("# 3.2 Stetige Abbildungen"),
                      QStringLiteral("Definition 34 Eine Abbildung f : X \u2192 Y hei\u00dft stetig, wenn das Urbild "
                                     "jeder offenen Menge offen ist. F\u00fcr die Menge der stetigen Abbildungen "
                                     "schreiben wir C(X, Y ) := { f : X \u2192 Y | f stetig }. (1)"),
                      QStringLiteral("Definition 35"), QStringLiteral("d(x, z) \u2264 d(x, y) + d(y, z), (2)"),
                      QStringLiteral("Definition 36"),
                      QStringLiteral("xn \u2192 x :\u21D0\u21D2 \u2200U \u2208 U(x)"),
                      QStringLiteral("Jede stetige Abbildung")}}),
    [](const auto &info) { return std::string(info.param.name); });

// Search reads the captions as reflow shows them: a phrase across two lines
// of one caption is found, one across the two captions' first lines is not.
TEST(PdfReflowSearch, SearchFindsWhatTheCaptionsReadSideBySideSay)
{
    const std::optional<PdfPageText> page = madePageText("captions-table.pdf");
    ASSERT_TRUE(page);
    PdfTextSearcher searcher(nullptr, 1, [&page](int) {
        QPromise<std::optional<PdfPageText>> promise;
        promise.start();
        promise.addResult(page);
        promise.finish();
        return promise.future();
    });
    const auto count = [&searcher](const QString &query) {
        searcher.startTextSearch(query);
        for (int turn = 0; turn < 50 && searcher.isSearching(); ++turn)
            QCoreApplication::processEvents();
        EXPECT_FALSE(searcher.isSearching());
        return searcher.matches().size();
    };
    EXPECT_EQ(count(QStringLiteral("northern ridge at seven")), 1);
    EXPECT_EQ(count(QStringLiteral("five in the afternoon, the fields")), 1);
    EXPECT_EQ(count(QStringLiteral("northern ridge Photograph 2")), 0);
}

class ReflowCacheTest : public ::testing::Test
{
protected:
    FakeClock clock;
    FakeTimerSource timers{clock};
    ScriptedSource source{70};
    PdfTextCache textCache{source, {}, {}, timers};
    PdfReflowCache cache{textCache};
};

TEST_F(ReflowCacheTest, APageWithoutTextIsRetriedAndAnEmptyListStays)
{
    EXPECT_TRUE(settled(cache.blocksForPage(99)).isEmpty());
    EXPECT_FALSE(cache.contains(99));
    source.texts.insert(2, layerText(2, QStringLiteral("   ")));
    EXPECT_TRUE(settled(cache.blocksForPage(2)).isEmpty());
    EXPECT_TRUE(cache.contains(2));
    EXPECT_EQ(settled(cache.blocksForPage(3)).size(), 1);
}

// A page text of lines 14 pt apart, one fragment each.
PdfPageText linesText(int pageNumber, const QStringList &lines)
{
    PdfPageText page;
    page.pageNumber = pageNumber;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const double top = 700 - 14 * double(i);
        PdfTextFragment fragment;
        fragment.start = int(page.text.size());
        fragment.length = int(lines[i].size()) + (i + 1 < lines.size() ? 1 : 0);
        fragment.bounds = PdfTextRect{72, top, 72 + 6 * double(lines[i].size()), top - 10};
        for (qsizetype c = 0; c < fragment.length; ++c) {
            const double left = 72 + 6 * double(c);
            fragment.charRects.append(PdfTextRect{left, top, left + 6, top - 10});
        }
        fragment.direction = QStringLiteral("ltr");
        page.text += lines[i] + (i + 1 < lines.size() ? QStringLiteral("\n") : QString());
        page.charRects += fragment.charRects;
        page.fragments.append(fragment);
    }
    return page;
}

// The census grows as pages are read: a page made before the page that
// writes "self-conceit" whole was read is made again once every page is
// known, and the page on screen shows the blocks made again.
TEST_F(ReflowCacheTest, APageIsMadeAgainWhenTheWholeDocumentsWordsReadItsBreakOtherwise)
{
    source.texts.insert(1, linesText(1, {QStringLiteral("He spoke of it with self-"),
                                         QStringLiteral("conceit and a little pride.")}));
    source.texts.insert(3, linesText(3, {QStringLiteral("Her self-conceit was plain to all.")}));
    PdfReflowPage shown(&cache, 1, PdfReflowLook{});
    const auto read = [&] {
        const QList<PdfReflowBlock> blocks = settled(cache.blocksForPage(1));
        return blocks.isEmpty() ? QString() : blocks.constFirst().text;
    };
    const QString expected = QStringLiteral("He spoke of it with self-conceit and a little pride.");
    for (int turn = 0; turn < 500 && !(read() == expected && !shown.blocks().isEmpty()
                                       && shown.blocks().constFirst().text == expected);
         ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(read(), expected);
    ASSERT_FALSE(shown.blocks().isEmpty());
    EXPECT_EQ(shown.blocks().constFirst().text, expected);
    EXPECT_TRUE(textCache.isWordCensusComplete());
}

TEST_F(ReflowCacheTest, KeepsSixtyPages)
{
    for (int page = 1; page <= 61; ++page)
        settled(cache.blocksForPage(page));
    EXPECT_FALSE(cache.contains(1));
    EXPECT_TRUE(cache.contains(2));
    EXPECT_EQ(cache.useOrder().size(), 60);
}

// Made pages in the book face of typesetTestPdf (a character half an em
// wide, a space a third), read back through the engine: the text boxes are
// the engine's own.
class MadePage
{
public:
    // One line from x on the baseline y; with `right`, its words spread to
    // end there, as a justified line is set.
    MadePage &text(const char *utf8, double x, double y, double right = 0, double size = 10.95)
    {
        const QStringList words = QString::fromUtf8(utf8).split(QLatin1Char(' '));
        const double space = 0.333 * size;
        double natural = -space;
        for (const QString &word : words)
            natural += 0.5 * size * double(word.size()) + space;
        if (right <= x + natural || words.size() < 2) {
            _lines.append({{TestPdfRun{QString::fromUtf8(utf8), false}}, y, x, size});
            return *this;
        }
        const double extra = (right - x - natural) / double(words.size() - 1);
        double at = x;
        for (const QString &word : words) {
            _lines.append({{TestPdfRun{word, false}}, y, at, size});
            at += 0.5 * size * double(word.size()) + space + extra;
        }
        return *this;
    }
    QList<TestPdfLine> lines() const { return _lines; }

private:
    QList<TestPdfLine> _lines;
};

struct PageShapeCase
{
    const char *name;
    std::function<MadePage()> page;
    QStringList blocks; // every block of the page, "# " marks a heading
};

void PrintTo(const PageShapeCase &c, std::ostream *out)
{
    *out << c.name;
}

class PageShapes : public ::testing::TestWithParam<PageShapeCase>
{
};

// Every shape of page reflow has been taught to read, each on a page of its
// own with its blocks written out by hand.
TEST_P(PageShapes, ReadAsTheirReaderWould)
{
    const PageShapeCase c = GetParam();
    const std::optional<PdfPageText> page = typesetPageText({c.page().lines()}, "pdfTeX-1.40.25", 1);
    ASSERT_TRUE(page);
    EXPECT_EQ(texts(PdfReflowExtractor().extractFromPageText(*page)), c.blocks);
}

// An index's entries, "Name, page", one a line.
QStringList indexEntries(const char *names, int first)
{
    QStringList entries;
    int page = first;
    for (const QString &name : QString::fromUtf8(names).split(QLatin1Char(' '))) {
        entries.append(name + QStringLiteral(", ") + QString::number(page));
        page = (page * 37 + 11) % 240 + 1;
    }
    return entries;
}

const char *const indexIntro = "Persons and places of the novel, with the page on which each is first named.";

MadePage indexPage(const QList<QStringList> &columns, const QList<double> &lefts)
{
    MadePage page;
    page.text("Index", 72, 770, 0, 14.4)
        .text(indexIntro, 72, 750, 523);
    for (qsizetype c = 0; c < columns.size(); ++c)
        for (qsizetype row = 0; row < columns[c].size(); ++row)
            page.text(columns[c][row].toUtf8().constData(), lefts[c], 726 - 13.6 * double(row));
    return page;
}

const char *const indexLeft = "Abbey Adams Allen Bates Bennet Bingley Brighton Carter Collins Darcy Denny Derby";
const char *const indexMiddle = "Lucas Lydia Meryton Morris Netherfield Nicholls Pemberley Philips Rosings Stone";
const char *const indexRight = "Taylor Upton Vernon Walker Watson Wickham Wilson Young";

INSTANTIATE_TEST_SUITE_P(
    Cases, PageShapes,
    ::testing::Values(
        // Two captions under their figures, two lines each, one word broken
        // across the left one's lines.
        PageShapeCase{"captionsSideBySideTwoLinesEach",
                      [] {
                          MadePage page;
                          page.text("3.1 Homotopie von Wegen", 72, 770, 0, 14.4)
                              .text("Zwei Wege mit denselben Endpunkten hei\u00dfen homotop, wenn sich der eine stetig",
                                    72, 745, 523)
                              .text("in den anderen \u00fcberf\u00fchren l\u00e4sst; die Abbildung zeigt zwei Beispiele.",
                                    72, 731.4)
                              .text("(a) Man kann g1 und g2 zueinander ver-", 110, 600, 0, 9)
                              .text("schieben; sie sind homotop.", 126, 589, 0, 9)
                              .text("(b) Wegen des Hindernisses sind g1 und", 300, 600, 0, 9)
                              .text("g2 nicht homotop.", 316, 589, 0, 9)
                              .text("Abbildung 3.1: Beispiele f\u00fcr Wege g1 und g2", 170, 560)
                              .text("Im Folgenden sei X stets ein topologischer Raum.", 72, 530);
                          return page;
                      },
                      {QStringLiteral("# 3.1 Homotopie von Wegen"),
                       QStringLiteral("Zwei Wege mit denselben Endpunkten hei\u00dfen homotop, wenn sich der eine "
                                      "stetig in den anderen \u00fcberf\u00fchren l\u00e4sst; die Abbildung zeigt "
                                      "zwei Beispiele."),
                       QStringLiteral("(a) Man kann g1 und g2 zueinander verschieben; sie sind homotop."),
                       QStringLiteral("(b) Wegen des Hindernisses sind g1 und g2 nicht homotop."),
                       QStringLiteral("Abbildung 3.1: Beispiele f\u00fcr Wege g1 und g2"),
                       QStringLiteral("Im Folgenden sei X stets ein topologischer Raum.")}},
        // The captions as the lecture notes set them: their first lines a
        // word gap apart, so that they read as one line, the figure's
        // labels just above them.
        PageShapeCase{"captionsWhoseFirstLinesTouchUnderTheFiguresLabels",
                      [] {
                          MadePage page;
                          page.text("g2", 211.4, 562, 0, 10)
                              .text("g2", 348.3, 562, 0, 10)
                              .text("(a) g1 und g2 sind homotop,", 182.2, 546, 310.5, 9)
                              .text("(b) g1 und g2 sind wegen dem", 319, 546, 0, 9)
                              .text("da man sie zueinander ver-", 198.1, 535, 310.8, 9)
                              .text("Hindernis nicht homotop.", 335.4, 535, 0, 9)
                              .text("schieben kann.", 198.1, 524, 0, 9)
                              .text("Abbildung 3.1: Beispiele f\u00fcr Wege g1 und g2", 208.9, 500)
                              .text("Definition 42", 90.1, 470)
                              .text("Sei X ein topologischer Raum und seien a, b Punkte in X.", 110, 456.4);
                          return page;
                      },
                      {QStringLiteral("g2 g2"),
                       QStringLiteral("(a) g1 und g2 sind homotop, da man sie zueinander verschieben kann."),
                       QStringLiteral("(b) g1 und g2 sind wegen dem Hindernis nicht homotop."),
                       QStringLiteral("Abbildung 3.1: Beispiele f\u00fcr Wege g1 und g2"), QStringLiteral("Definition 42"),
                       QStringLiteral("Sei X ein topologischer Raum und seien a, b Punkte in X.")}},
        // Captions whose first lines touch, only the right one going on below.
        PageShapeCase{"captionsWhoseFirstLinesTouchOneGoingOnBelow",
                      [] {
                          MadePage page;
                          page.text("Der Fl\u00e4cheninhalt eines Dreiecks ist die halbe Grundseite mal die H\u00f6he,",
                                    90, 760, 539)
                              .text("wie die folgenden Figuren zeigen.", 90, 746.4)
                              .text("(a) Zwei kongruente Dreiecke", 190.8, 600, 310.5, 9)
                              .text("(b) Zwei weitere kongruente Drei-", 319, 600, 0, 9)
                              .text("ecke", 335.4, 589, 0, 9)
                              .text("Abbildung 4.14: Fl\u00e4chengleichheit", 233.9, 565)
                              .text("Zu zeigen ist die Unabh\u00e4ngigkeit von der Grundseite.", 90, 535);
                          return page;
                      },
                      {QStringLiteral("Der Fl\u00e4cheninhalt eines Dreiecks ist die halbe Grundseite mal die "
                                      "H\u00f6he, wie die folgenden Figuren zeigen."),
                       QStringLiteral("(a) Zwei kongruente Dreiecke"),
                       QStringLiteral("(b) Zwei weitere kongruente Dreiecke"),
                       QStringLiteral("Abbildung 4.14: Fl\u00e4chengleichheit"),
                       QStringLiteral("Zu zeigen ist die Unabh\u00e4ngigkeit von der Grundseite.")}},
        // Captions apart, the left one of two lines, the right one of one.
        PageShapeCase{"captionsApartOneOfTwoLinesOneOfOne",
                      [] {
                          MadePage page;
                          page.text("Der Satz des Pythagoras gilt in jeder euklidischen Ebene, wie man an den",
                                    90, 760, 539)
                              .text("Figuren unten sieht.", 90, 746.4)
                              .text("(a) a, b sind Katheten und c ist die Hypo-", 148.9, 600, 0, 9)
                              .text("(b) Beweisskizze", 365.3, 600, 0, 9)
                              .text("tenuse", 164.8, 589, 0, 9)
                              .text("Abbildung 4.17: Satz des Pythagoras", 226.6, 565)
                              .text("Bis auf Isometrie gibt es genau eine euklidische Ebene.", 90, 535);
                          return page;
                      },
                      {QStringLiteral("Der Satz des Pythagoras gilt in jeder euklidischen Ebene, wie man an den "
                                      "Figuren unten sieht."),
                       QStringLiteral("(a) a, b sind Katheten und c ist die Hypotenuse"),
                       QStringLiteral("(b) Beweisskizze"), QStringLiteral("Abbildung 4.17: Satz des Pythagoras"),
                       QStringLiteral("Bis auf Isometrie gibt es genau eine euklidische Ebene.")}},
        // Three captions, the first two touching, the middle one going on
        // below, the third apart.
        PageShapeCase{"threeCaptionsTheFirstTwoTouching",
                      [] {
                          MadePage page;
                          page.text("Ein Simplizialkomplex ist eine Menge von Simplizes, die unter Seiten und", 90,
                                    760, 539)
                              .text("Schnitten abgeschlossen ist.", 90, 746.4)
                              .text("(a) 1D Simplizialkomplex", 135.2, 600, 243, 9)
                              .text("(b) 2D Simplizialkomplex", 247, 600, 0, 9)
                              .text("(ohne untere Fl\u00e4che!)", 254.4, 589, 0, 9)
                              .text("(c) 2D Simplizialkomplex", 369.6, 600, 0, 9)
                              .text("Abbildung 2.7: Beispiele f\u00fcr Simplizialkomplexe", 201, 565)
                              .text("Seien K, L Simplizialkomplexe.", 110, 535);
                          return page;
                      },
                      {QStringLiteral("Ein Simplizialkomplex ist eine Menge von Simplizes, die unter Seiten und "
                                      "Schnitten abgeschlossen ist."),
                       QStringLiteral("(a) 1D Simplizialkomplex"),
                       QStringLiteral("(b) 2D Simplizialkomplex (ohne untere Fl\u00e4che!)"),
                       QStringLiteral("(c) 2D Simplizialkomplex"),
                       QStringLiteral("Abbildung 2.7: Beispiele f\u00fcr Simplizialkomplexe"),
                       QStringLiteral("Seien K, L Simplizialkomplexe.")}},
        // Captions whose first lines touch, both going on below, the left
        // one's second line shorter than the gap its first line fills.
        PageShapeCase{"captionsWhoseFirstLinesTouchBothGoingOnBelow",
                      [] {
                          MadePage page;
                          page.text("Die Winkel eines Dreiecks werden mit denen eines zweiten verglichen, wie",
                                    90, 760, 539)
                              .text("die Figuren unten zeigen.", 90, 746.4)
                              .text("(a) Der Winkel bei P0 ist kleiner,", 176.9, 600, 321, 9)
                              .text("(b) Innenwinkel und Au\u00dfenwin-", 325, 600, 0, 9)
                              .text("vgl. Definition 61.c", 192.5, 589, 0, 9)
                              .text("kel in PQR, vgl. Definiti-", 338.4, 589, 0, 9)
                              .text("on 61.d", 338.4, 578, 0, 9)
                              .text("Abbildung 4.6: Situation aus Definition 61", 213.7, 555)
                              .text("Es gilt die Dreiecksungleichung.", 110, 525);
                          return page;
                      },
                      {QStringLiteral("Die Winkel eines Dreiecks werden mit denen eines zweiten verglichen, wie "
                                      "die Figuren unten zeigen."),
                       QStringLiteral("(a) Der Winkel bei P0 ist kleiner, vgl. Definition 61.c"),
                       QStringLiteral("(b) Innenwinkel und Au\u00dfenwinkel in PQR, vgl. Definition 61.d"),
                       QStringLiteral("Abbildung 4.6: Situation aus Definition 61"),
                       QStringLiteral("Es gilt die Dreiecksungleichung.")}},
        // A word processor's line holding two sentences a wide space apart,
        // the next line a word at the margin.
        PageShapeCase{"aLineOfTwoSentencesAWideGapApart",
                      [] {
                          MadePage page;
                          page.text("goals and ensuring that the Project Gutenberg-tm collection will", 72, 760, 523)
                              .text("remain freely available for generations to come.", 72, 746.4)
                              .text("In 2001, the", 460, 746.4)
                              .text("Project", 72, 732.8)
                              .text("Gutenberg Literary Archive Foundation was created to provide a secure", 72, 719.2,
                                    523)
                              .text("and permanent future for Project Gutenberg-tm and future generations.", 72, 705.6)
                              .text("To learn more about the Project Gutenberg Literary Archive Foundation and", 72,
                                    680, 523)
                              .text("how your efforts and donations can help, see Sections 3 and 4.", 72, 666.4);
                          return page;
                      },
                      {QStringLiteral("goals and ensuring that the Project Gutenberg-tm collection will remain freely "
                                      "available for generations to come. In 2001, the Project Gutenberg Literary "
                                      "Archive Foundation was created to provide a secure and permanent future for "
                                      "Project Gutenberg-tm and future generations."),
                       QStringLiteral("To learn more about the Project Gutenberg Literary Archive Foundation and how "
                                      "your efforts and donations can help, see Sections 3 and 4.")}},
        // Verse after prose, flush with it, its even lines set in.
        PageShapeCase{"verseWithItsEvenLinesSetIn",
                      [] {
                          MadePage page;
                          page.text("After supper the old man took the book down from its shelf and read to us,", 72,
                                    760, 523)
                              .text("slowly and without looking up:", 72, 746.4);
                          const QList<std::pair<const char *, double>> verse{
                              {"Tyger Tyger, burning bright,", 72}, {"In the forests of the night;", 87},
                              {"What immortal hand or eye,", 72}, {"Could frame thy fearful symmetry?", 87},
                              {nullptr, 0}, {"In what distant deeps or skies.", 72},
                              {"Burnt the fire of thine eyes?", 87}, {"On what wings dare he aspire?", 72},
                              {"What the hand, dare seize the fire?", 87}};
                          double y = 720;
                          for (const auto &[line, x] : verse) {
                              if (line)
                                  page.text(line, x, y);
                              y -= 13.6;
                          }
                          page.text("Nobody spoke for a while.", 72, y - 12);
                          return page;
                      },
                      {QStringLiteral("After supper the old man took the book down from its shelf and read to us, "
                                      "slowly and without looking up:"),
                       QStringLiteral("Tyger Tyger, burning bright, In the forests of the night; What immortal hand "
                                      "or eye, Could frame thy fearful symmetry?"),
                       QStringLiteral("In what distant deeps or skies. Burnt the fire of thine eyes? On what wings "
                                      "dare he aspire? What the hand, dare seize the fire?"),
                       QStringLiteral("Nobody spoke for a while.")}},
        // An index of short entries: column after column, however short
        // its lines.
        PageShapeCase{"anIndexInTwoColumns",
                      [] {
                          return indexPage({indexEntries(indexLeft, 174), indexEntries(indexMiddle, 180)}, {72, 300});
                      },
                      {QStringLiteral("# Index"),
                       QString::fromLatin1(indexIntro),
                       indexEntries(indexLeft, 174).join(QLatin1Char(' ')),
                       indexEntries(indexMiddle, 180).join(QLatin1Char(' '))}},
        PageShapeCase{"anIndexInThreeColumns",
                      [] {
                          return indexPage({indexEntries(indexLeft, 174), indexEntries(indexMiddle, 180),
                                            indexEntries(indexRight, 12)},
                                           {72, 222, 372});
                      },
                      {QStringLiteral("# Index"),
                       QString::fromLatin1(indexIntro),
                       indexEntries(indexLeft, 174).join(QLatin1Char(' ')),
                       indexEntries(indexMiddle, 180).join(QLatin1Char(' ')),
                       indexEntries(indexRight, 12).join(QLatin1Char(' '))}},
        // Lecture notes: a heading at the margin, its text set in below it,
        // after a list item whose lines hang.
        PageShapeCase{"aHeadingAtTheMarginBeforeTextSetIn",
                      [] {
                          MadePage page;
                          page.text("6) X := {0, 1}, T = {0, {0, 1}, {0}} hei\u00dft Sierpinskiraum.", 122.2, 760)
                              .text("0, {0, 1}, {1} sind dort alle abgeschlossenen Mengen.", 137.3, 746.4)
                              .text("Definition 2", 90.1, 731)
                              .text("Sei (X, T) ein topologischer Raum und x in X.", 110, 717.4)
                              .text("Eine Teilmenge U von X hei\u00dft Umgebung von x, wenn es ein U0 in T gibt mit",
                                    110, 697, 539)
                              .text("x in U0 und U0 Teilmenge von U.", 110, 683.4)
                              .text("Gilt eine Eigenschaft in einer Umgebung, so sagt man, sie gelte lokal.", 110, 663)
                              .text("Definition 3", 90.1, 643)
                              .text("Sei (X, T) ein topologischer Raum und M eine Teilmenge von X.", 110, 629.4);
                          return page;
                      },
                      {QStringLiteral("6) X := {0, 1}, T = {0, {0, 1}, {0}} hei\u00dft Sierpinskiraum. 0, {0, 1}, {1} "
                                      "sind dort alle abgeschlossenen Mengen."),
                       QStringLiteral("Definition 2"), QStringLiteral("Sei (X, T) ein topologischer Raum und x in X."),
                       QStringLiteral("Eine Teilmenge U von X hei\u00dft Umgebung von x, wenn es ein U0 in T gibt mit x "
                                      "in U0 und U0 Teilmenge von U."),
                       QStringLiteral("Gilt eine Eigenschaft in einer Umgebung, so sagt man, sie gelte lokal."),
                       QStringLiteral("Definition 3"),
                       QStringLiteral("Sei (X, T) ein topologischer Raum und M eine Teilmenge von X.")}},
        // A heading at the margin under a line there too: a section's title
        // in larger type, or a short line closing a sentence. A sentence
        // leading into a display far set in goes on into it.
        PageShapeCase{"aHeadingAtTheMarginUnderALineThere",
                      [] {
                          MadePage page;
                          page.text("2.1 Topologische Mannigfaltigkeiten", 90.1, 770, 0, 14.4)
                              .text("Definition 24", 90.1, 745)
                              .text("Sei (X, T) ein topologischer Raum und n in N. Eine Karte auf X ist ein Paar",
                                    110, 731.4, 539)
                              .text("(U, f) aus einer offenen Menge U und einem Homöomorphismus f.", 110, 717.8)
                              .text("Anschaulich ist eine Mannigfaltigkeit lokal dem Rn ähnlich.", 90.1, 697.4)
                              .text("Bemerkung 24 (Mächtigkeit)", 90.1, 683.8)
                              .text("Jede Mannigfaltigkeit mit n > 0 ist so mächtig wie R, denn jede offene",
                                    110, 670.2, 539)
                              .text("Teilmenge des Rn ist so mächtig wie R.", 110, 656.6)
                              .text("Wege seien stetig.", 90.1, 636.2)
                              .text("Dann gilt: Der Weg", 90.1, 622.6)
                              .text("gs : I -> X, gs(t) = H(t, s)", 250, 609)
                              .text("ist ein Weg in X.", 110, 595.4);
                          return page;
                      },
                      {QStringLiteral("# 2.1 Topologische Mannigfaltigkeiten"), QStringLiteral("Definition 24"),
                       QStringLiteral("Sei (X, T) ein topologischer Raum und n in N. Eine Karte auf X ist ein Paar "
                                      "(U, f) aus einer offenen Menge U und einem Homöomorphismus f."),
                       QStringLiteral("Anschaulich ist eine Mannigfaltigkeit lokal dem Rn ähnlich."),
                       QStringLiteral("Bemerkung 24 (Mächtigkeit)"),
                       QStringLiteral("Jede Mannigfaltigkeit mit n > 0 ist so mächtig wie R, denn jede offene "
                                      "Teilmenge des Rn ist so mächtig wie R."),
                       QStringLiteral("Wege seien stetig. Dann gilt: Der Weg gs : I -> X, gs(t) = H(t, s) ist ein "
                                      "Weg in X.")}},
        // The same under a paragraph whose last line happens to be full.
        PageShapeCase{"aHeadingAtTheMarginUnderAFullLineClosingASentence",
                      [] {
                          MadePage page;
                          page.text("Da dieses Skript in die Geometrie einführen soll, sollten alle Begriffe",
                                    90.1, 770, 539)
                              .text("erklärt werden. Jedoch will ich zumindest die Definitionen bereitstellen.",
                                    90.1, 756.4, 539)
                              .text("Definition 81", 90.1, 742.8)
                              .text("Sei D eine Teilmenge von R und x0 in R. Dann heißt x0 ein Häufungspunkt",
                                    110, 729.2, 539)
                              .text("von D, wenn es eine Folge in D gibt, die gegen x0 geht.", 110, 715.6);
                          return page;
                      },
                      {QStringLiteral("Da dieses Skript in die Geometrie einführen soll, sollten alle Begriffe "
                                      "erklärt werden. Jedoch will ich zumindest die Definitionen bereitstellen."),
                       QStringLiteral("Definition 81"),
                       QStringLiteral("Sei D eine Teilmenge von R und x0 in R. Dann heißt x0 ein Häufungspunkt "
                                      "von D, wenn es eine Folge in D gibt, die gegen x0 geht.")}},
        // A tall sign alone in its line, beside a claim's line, makes no
        // heading of the claim.
        PageShapeCase{"aTallSignBesideALineOfText",
                      [] {
                          MadePage page;
                          page.text("(a) Beh.: Die Winkel an der Basis sind gleich, wenn AB = AC.", 122.2, 760)
                              .text("~", 470, 752, 0, 24)
                              .text("Bew.: Sei AB = AC.", 142.5, 746.4);
                          return page;
                      },
                      {QStringLiteral("(a) Beh.: Die Winkel an der Basis sind gleich, wenn AB = AC. Bew.: Sei AB = "
                                      "AC. ~")}},
        // Numbered items, each its own block: one line each, and over two
        // lines whose second hangs under the first's text.
        PageShapeCase{"numberedItems",
                      [] {
                          MadePage page;
                          page.text("Beispiel 2", 90.1, 760)
                              .text("1) Sei X = R mit euklidischer Topologie und M = Q. Dann gilt: M = R.", 122.2,
                                    746.4, 529.9)
                              .text("2) Sei X = R und M = (a, b). Dann gilt: M = [a, b].", 122.2, 732.8)
                              .text("3) Sei X = R, T = TZ und M = (a, b). Dann gilt: M = R.", 122.2, 719.2)
                              .text("Definition 4", 90.1, 700)
                              .text("Sei (X, T) ein topologischer Raum.", 110, 686.4)
                              .text("a) B in T hei\u00dft Basis der Topologie T, wenn jedes U in T Vereinigung",
                                    122.2, 672.8, 539)
                              .text("von Elementen aus B ist.", 137.3, 659.2)
                              .text("b) S in T hei\u00dft Subbasis der Topologie T, wenn jedes U in T Vereinigung",
                                    122.2, 645.6, 539)
                              .text("von endlichen Durchschnitten von Elementen aus S ist.", 137.3, 632);
                          return page;
                      },
                      {QStringLiteral("Beispiel 2"),
                       QStringLiteral("1) Sei X = R mit euklidischer Topologie und M = Q. Dann gilt: M = R."),
                       QStringLiteral("2) Sei X = R und M = (a, b). Dann gilt: M = [a, b]."),
                       QStringLiteral("3) Sei X = R, T = TZ und M = (a, b). Dann gilt: M = R."),
                       QStringLiteral("Definition 4"), QStringLiteral("Sei (X, T) ein topologischer Raum."),
                       QStringLiteral("a) B in T hei\u00dft Basis der Topologie T, wenn jedes U in T Vereinigung von "
                                      "Elementen aus B ist."),
                       QStringLiteral("b) S in T hei\u00dft Subbasis der Topologie T, wenn jedes U in T Vereinigung von "
                                      "endlichen Durchschnitten von Elementen aus S ist.")}},
        // A definition by two cases: its left side stands between the
        // cases' lines and reads before them; the sentence goes on after.
        PageShapeCase{"aFormulaOfTwoCases",
                      [] {
                          MadePage page;
                          page.text("transitiv: Seien H' und H'' Homotopien von g1 nach g2 und von g2 nach g3.", 126.3,
                                    740)
                              .text("H'(t, 2s)", 241.1, 718)
                              .text("falls 0 <= s <= 1/2", 313.6, 718)
                              .text("Dann sei H(t, s) :=", 137.3, 710)
                              .text("H''(t, 2s - 1)", 241.1, 702)
                              .text("falls 1/2 <= s <= 1", 313.6, 702)
                              .text("=> H ist stetig und Homotopie von g1 nach g3.", 137.3, 684);
                          return page;
                      },
                      {QStringLiteral("transitiv: Seien H' und H'' Homotopien von g1 nach g2 und von g2 nach g3."),
                       QStringLiteral("Dann sei H(t, s) := H'(t, 2s) falls 0 <= s <= 1/2 H''(t, 2s - 1) falls 1/2 <= s "
                                      "<= 1 => H ist stetig und Homotopie von g1 nach g3.")}},
        // A line of a proof whose formulas stand a wide space apart, the
        // proof's closing box at the margin two lines below: the line reads
        // left to right, then the lines below it.
        PageShapeCase{"aLineOfFormulasSetApartAboveAClosingBox",
                      [] {
                          MadePage page;
                          page.text("Sei H(t, s) = g((1 - s)t + s phi(t)) die Abbildung aus dem Beweis oben.", 110,
                                    203.6, 523)
                              .text("Dann ist H stetig, H(t, 0) = g(t),", 110, 190)
                              .text("H(t, 1) = g(phi(t)),", 300, 190)
                              .text("H(0, s) = g(0) und H(1, s) =", 420, 190)
                              .text("g(1 - s + s) = g(1)", 110, 176.4)
                              .text("=> H ist Homotopie.", 110, 162.8)
                              .text("#", 580, 162.8);
                          return page;
                      },
                      {QStringLiteral("Sei H(t, s) = g((1 - s)t + s phi(t)) die Abbildung aus dem Beweis oben. Dann "
                                      "ist H stetig, H(t, 0) = g(t), H(t, 1) = g(phi(t)), H(0, s) = g(0) und H(1, s) = "
                                      "g(1 - s + s) = g(1) => H ist Homotopie. #")}},
        // A chapter's title in large type over two lines, the second set in
        // after the number.
        PageShapeCase{"aChapterTitleOverTwoLines",
                      [] {
                          MadePage page;
                          page.text("2 Mannigfaltigkeiten und", 90, 710, 0, 20.7)
                              .text("Simplizialkomplexe", 114.3, 685, 0, 20.7)
                              .text("2.1 Topologische Mannigfaltigkeiten", 90, 638, 0, 14.4)
                              .text("Sei (X, T) ein topologischer Raum und n eine nat\u00fcrliche Zahl. Eine", 110,
                                    596.4, 523)
                              .text("n-dimensionale Karte auf X ist ein Paar (U, phi), wobei U offen ist und", 110,
                                    582.8, 523)
                              .text("phi ein Hom\u00f6omorphismus von U auf eine offene Teilmenge des Raumes", 110,
                                    569.2, 523)
                              .text("der Dimension n ist.", 110, 555.6);
                          return page;
                      },
                      {QStringLiteral("# 2 Mannigfaltigkeiten und Simplizialkomplexe"),
                       QStringLiteral("# 2.1 Topologische Mannigfaltigkeiten"),
                       QStringLiteral("Sei (X, T) ein topologischer Raum und n eine nat\u00fcrliche Zahl. Eine "
                                      "n-dimensionale Karte auf X ist ein Paar (U, phi), wobei U offen ist und phi ein "
                                      "Hom\u00f6omorphismus von U auf eine offene Teilmenge des Raumes der Dimension n ist.")}},
        // A page number at the foot, beside the chapter's name, stands
        // apart from the name; a contents entry's number on the page's last
        // line, under the numbers of the entries above it or on a page
        // whose number stands in its head, reads with its entry.
        PageShapeCase{"aFootersPageNumberStandsApart",
                      [] {
                          MadePage page;
                          page.text("Die Quotiententopologie ist die feinste Topologie, sodass die Projektion",
                                    72, 760, 523)
                              .text("stetig wird; das folgt direkt aus der Definition.", 72, 746.4, 523)
                              .text("Damit ist der Beweis gef\u00fchrt.", 72, 732.8)
                              .text("Topologische R\u00e4ume", 72, 60)
                              .text("12", 509, 60);
                          return page;
                      },
                      {QStringLiteral("Die Quotiententopologie ist die feinste Topologie, sodass die Projektion "
                                      "stetig wird; das folgt direkt aus der Definition. Damit ist der Beweis "
                                      "gef\u00fchrt."),
                       QStringLiteral("Topologische R\u00e4ume"), QStringLiteral("12")}},
        PageShapeCase{"aContentsEntryOnTheLastLineUnderTheOthers",
                      [] {
                          MadePage page;
                          page.text("Anhang", 90, 180, 0, 14.4)
                              .text("Erg\u00e4nzende Definitionen und S\u00e4tze", 90, 150)
                              .text("107", 521, 150)
                              .text("Symbolverzeichnis", 90, 125.6)
                              .text("108", 521, 125.6);
                          return page;
                      },
                      {QStringLiteral("# Anhang"), QStringLiteral("Erg\u00e4nzende Definitionen und S\u00e4tze 107"),
                       QStringLiteral("Symbolverzeichnis 108")}},
        PageShapeCase{"aContentsEntryOnTheLastLineUnderANumberedHead",
                      [] {
                          MadePage page;
                          page.text("2", 90, 810)
                              .text("Inhaltsverzeichnis", 440, 810)
                              .text("Stichwortverzeichnis", 90, 775)
                              .text("111", 521, 775);
                          return page;
                      },
                      {QStringLiteral("2"), QStringLiteral("Inhaltsverzeichnis"),
                       QStringLiteral("Stichwortverzeichnis 111")}},
        // Displayed formulas with their numbers at the right margin: each
        // reads whole, its number after it.
        PageShapeCase{"equationNumbersAtTheMargin",
                      [] {
                          MadePage page;
                          page.text("Eine Abbildung f : X -> Y hei\u00dft stetig, wenn das Urbild jeder offenen Menge",
                                    72, 760, 523)
                              .text("offen ist. F\u00fcr die Menge der stetigen Abbildungen schreiben wir", 72, 746.4)
                              .text("C(X, Y) := { f : X -> Y | f stetig }.", 190, 720)
                              .text("(1)", 506, 720)
                              .text("Die folgenden Ungleichungen gelten f\u00fcr alle x, y, z in X und werden oft", 72,
                                    694, 523)
                              .text("benutzt:", 72, 680.4)
                              .text("d(x, z) <= d(x, y) + d(y, z),", 220, 654)
                              .text("(2)", 506, 654)
                              .text("d(x, y) = d(y, x) >= 0.", 220, 640.4)
                              .text("(3)", 506, 640.4)
                              .text("Damit ist alles gesagt, was wir \u00fcber metrische R\u00e4ume wissen m\u00fcssen.", 72,
                                    614);
                          return page;
                      },
                      {QStringLiteral("Eine Abbildung f : X -> Y hei\u00dft stetig, wenn das Urbild jeder offenen Menge "
                                      "offen ist. F\u00fcr die Menge der stetigen Abbildungen schreiben wir"),
                       QStringLiteral("C(X, Y) := { f : X -> Y | f stetig }. (1)"),
                       QStringLiteral("Die folgenden Ungleichungen gelten f\u00fcr alle x, y, z in X und werden oft "
                                      "benutzt:"),
                       QStringLiteral("d(x, z) <= d(x, y) + d(y, z), (2) d(x, y) = d(y, x) >= 0. (3)"),
                       QStringLiteral("Damit ist alles gesagt, was wir \u00fcber metrische R\u00e4ume wissen "
                                      "m\u00fcssen.")}},
        // A running head: the page number at one margin, the section's
        // title at the other, each its own block.
        PageShapeCase{"aRunningHeadWithItsPageNumber",
                      [] {
                          MadePage page;
                          page.text("4", 90.1, 812)
                              .text("1.1. TOPOLOGISCHE R\u00c4UME", 414.9, 812)
                              .text("Sei X eine Menge. Eine Topologie auf X ist eine Menge T von Teilmengen von X,",
                                    90.1, 780, 539)
                              .text("die X und die leere Menge enth\u00e4lt und mit endlichen Schnitten und beliebigen",
                                    90.1, 766.4, 539)
                              .text("Vereinigungen ihrer Elemente abgeschlossen ist.", 90.1, 752.8);
                          return page;
                      },
                      {QStringLiteral("4"), QStringLiteral("1.1. TOPOLOGISCHE R\u00c4UME"),
                       QStringLiteral("Sei X eine Menge. Eine Topologie auf X ist eine Menge T von Teilmengen von X, die "
                                      "X und die leere Menge enth\u00e4lt und mit endlichen Schnitten und beliebigen "
                                      "Vereinigungen ihrer Elemente abgeschlossen ist.")}},
        PageShapeCase{"aRunningHeadWithItsPageNumberAtTheRight",
                      [] {
                          MadePage page;
                          page.text("1.2. STETIGE ABBILDUNGEN", 90.1, 812)
                              .text("13", 528.3, 812)
                              .text("Eine Abbildung zwischen topologischen R\u00e4umen hei\u00dft stetig, wenn die",
                                    90.1, 780, 539)
                              .text("Urbilder offener Mengen offen sind.", 90.1, 766.4);
                          return page;
                      },
                      {QStringLiteral("1.2. STETIGE ABBILDUNGEN"), QStringLiteral("13"),
                       QStringLiteral("Eine Abbildung zwischen topologischen R\u00e4umen hei\u00dft stetig, wenn die "
                                      "Urbilder offener Mengen offen sind.")}}),
    [](const auto &info) { return std::string(info.param.name); });

// Pages of the fixture books with the blocks a reader sees there, written
// out by hand: each listed block in turn, one after the other in the
// page's blocks; a block listed with a trailing "…" is the start of one.
struct BookPageShapeCase
{
    const char *name;
    const char *file; // under the fixtures' books/
    int page;
    QStringList blocks;
};

void PrintTo(const BookPageShapeCase &c, std::ostream *out)
{
    *out << c.file << " p. " << c.page;
}

class BookPageShapes : public ::testing::TestWithParam<BookPageShapeCase>
{
};

TEST_P(BookPageShapes, ReadAsTheirReaderWould)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const BookPageShapeCase c = GetParam();
    PdfEngine engine;
    ASSERT_TRUE(engine.open(fixturesRoot() + QStringLiteral("/books/") + QLatin1String(c.file)));
    engine.enumeratePages();
    const std::optional<PdfPageText> page = engine.loadPageText(c.page - 1);
    ASSERT_TRUE(page);
    const QStringList read = texts(PdfReflowExtractor().extractFromPageText(*page));
    const auto matches = [](const QString &block, const QString &listed) {
        return listed.endsWith(QChar(0x2026)) ? block.startsWith(listed.chopped(1)) : block == listed;
    };
    const qsizetype first = std::find_if(read.cbegin(), read.cend(),
                                         [&](const QString &block) { return matches(block, c.blocks.constFirst()); })
        - read.cbegin();
    ASSERT_LT(first, read.size()) << "no block \"" << c.blocks.constFirst().toStdString() << "\" in\n"
                                  << read.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 1; i < c.blocks.size(); ++i)
        EXPECT_TRUE(first + i < read.size() && matches(read[first + i], c.blocks[i]))
            << "block " << i << " is not \"" << c.blocks[i].toStdString() << "\" in\n"
            << read.join(QLatin1Char('\n')).toStdString();
}

const char *const lectureNotes = "pdf-structure/pypdf-sample-009-GeoTopo-komprimiert.pdf";

INSTANTIATE_TEST_SUITE_P(
    Cases, BookPageShapes,
    ::testing::Values(
        // Captions side by side under two figures, whose first lines the
        // engine reads as one.
        BookPageShapeCase{"lectureNotesCaptionsSideBySide", lectureNotes, 48,
                          {QStringLiteral("(a) \u03b31 und \u03b32 sind homotop, da man sie \u201ezueinander "
                                          "verschieben\u201c kann."),
                           QStringLiteral("(b) \u03b31 und \u03b32 sind wegen dem Hindernis nicht homotop."),
                           QStringLiteral("Abbildung 3.1: Beispiele f\u00fcr Wege \u03b31 und \u03b32"),
                           QStringLiteral("Definition 42"), QStringLiteral("Sei X ein topologischer Raum, a, b \u2208 X, \u2026")}},
        // A running head, list items whose lines hang, headings at the
        // margin with their text set in.
        BookPageShapeCase{"lectureNotesHeadingsAfterListItems", lectureNotes, 7,
                          {QStringLiteral("4"), QStringLiteral("1.1. TOPOLOGISCHE R\u00c4UME"),
                           QStringLiteral("5) X := \u2026"), QStringLiteral("6) X := \u2026"),
                           QStringLiteral("Definition 2"),
                           QStringLiteral("Sei (X, T) ein topologischer Raum und x \u2208 X. \u2026"),
                           QStringLiteral("Definition 3"),
                           QStringLiteral("Sei (X, T) ein topologischer Raum und M \u2286 X eine Teilmenge.")}},
        // A running head above bullets; a formula of two cases whose left
        // side reads before them.
        BookPageShapeCase{"lectureNotesRunningHeadAboveBullets", lectureNotes, 49,
                          {QStringLiteral("46"), QStringLiteral("3.1. HOMOTOPIE VON WEGEN"),
                           QStringLiteral("\u2022 reflexiv: \u2026"), QStringLiteral("\u2022 symmetrisch: \u2026"),
                           QStringLiteral("\u2022 transitiv: \u2026")}},
        BookPageShapeCase{"lectureNotesFormulaOfTwoCases", lectureNotes, 49,
                          {QStringLiteral("\u2022 transitiv: \u2026"),
                           QStringLiteral("Dann sei H(t, s) := ( H 0 (t, 2s) falls 0 \u2264 s \u2264 21 H 00 (t, 2s "
                                          "\u2212 1) falls 12 \u2264 s \u2264 1 \u21d2 H ist stetig und Homotopie von "
                                          "\u03b31 nach \u03b33 . \u2026"),
                           QStringLiteral("Beispiel 30")}},
        // A line of formulas a wide space apart reads left to right, the
        // line below it after it.
        BookPageShapeCase{"lectureNotesLineOfFormulasInOrder", lectureNotes, 49,
                          {QStringLiteral("Sei X ein topologischer Raum, \u03b3 : I \u2192 X ein Weg und \u03d5 : I "
                                          "\u2192 I stetig mit \u03d5(0) = 0, \u03d5(1) = 1. Dann sind \u03b3 und "
                                          "\u03b3 \u25e6 \u03d5 homotop. Beweis: Sei H(t, s) = \u03b3((1 \u2212 s)t + "
                                          "s \u00b7 \u03d5(t)). Dann ist H stetig, H(t, 0) = \u03b3(t), H(t, 1) = "
                                          "\u03b3(\u03d5(t)), H(0, s) = \u03b3(0) und H(1, s) = \u03b3(1 \u2212 s + s) "
                                          "= \u03b3(1) \u21d2 H ist Homotopie. \u2026")}},
        // A display's line whose box only grazes the line below it reads
        // before it.
        BookPageShapeCase{"lectureNotesDisplayAboveTheLineAfterIt", lectureNotes, 93,
                          {QStringLiteral("Sei S \u2286 R3 eine regul\u00e4re Fl\u00e4che, s \u2208 S, F : U \u2192 V "
                                          "\u2229 S eine lokale Parametrisierung um s\u2208V: (u, v) 7\u2192 (x(u, v), "
                                          "y(u, v), z(u, v))"),
                           QStringLiteral("F\u00fcr p = F \u22121 (s) \u2208 U sei")}},
        // A heading with its title in brackets on a page of many short
        // formula lines: it ends well before the justified lines' edge.
        BookPageShapeCase{"lectureNotesTitledHeadingAmongFormulaLines", lectureNotes, 13,
                          {QStringLiteral("Seien X, Y topologische R\u00e4ume und f : X \u2192 Y eine Abbildung. \u2026"),
                           QStringLiteral("Beispiel 13 (Stetige Abbildungen und Hom\u00f6omorphismen)"),
                           QStringLiteral("1) F\u00fcr jeden topologischen Raum X gilt: \u2026")}},
        BookPageShapeCase{"lectureNotesTitledHeadingAfterADisplay", lectureNotes, 93,
                          {QStringLiteral("Dann hei\u00dft Ts S := Bild(Dp F ) die Tangentialebene an s \u2208 S."),
                           QStringLiteral("Bemerkung 73 (Eigenschaften der Tangentialebene)"),
                           QStringLiteral("a) Ts S ist 2-dimensionaler Untervektorraum von R3 .")}},
        // A heading over a line whose root sign stands far right and higher;
        // the line, in the text's type with the root's piece, is no heading.
        BookPageShapeCase{"lectureNotesHeadingOverALineWithARoot", lectureNotes, 34,
                          {QStringLiteral("Beispiel 23"), QStringLiteral("\u221a f : R \u2192 R, x 7\u2192 x3 ist kein "
                                                                         "Diffeomorphismus, \u2026"),
                           QStringLiteral("Bemerkung 30")}},
        // A claim whose "≅" signs stand in lines of their own is no heading.
        BookPageShapeCase{"lectureNotesClaimWithCongruenceSigns", lectureNotes, 107,
                          {QStringLiteral("L\u00f6sungen der \u00dcbungsaufgaben"),
                           QStringLiteral("(a) Beh.: AB \u223c = AC \u21d2 \u2220ABC \u223c = \u2220ACB Bew.: Sei AB = "
                                          "AC. \u223c")}},
        // Headings at the margin under a line at the margin: a section's
        // title, or a short line closing a sentence.
        BookPageShapeCase{"lectureNotesHeadingUnderASectionTitle", lectureNotes, 28,
                          {QStringLiteral("# 2.1 Topologische Mannigfaltigkeiten"), QStringLiteral("Definition 24"),
                           QStringLiteral("Sei (X, T) ein topologischer Raum und n \u2208 N.")}},
        BookPageShapeCase{"lectureNotesHeadingUnderAClosedSentence", lectureNotes, 93,
                          {QStringLiteral("f\u00fcr eine C \u221e -Funktion f : R3 \u2192 R."),
                           QStringLiteral("Definition 71"), QStringLiteral("Sei S \u2286 R3 eine regul\u00e4re \u2026")}},
        BookPageShapeCase{"lectureNotesHeadingUnderAClosedSentenceAfterADefinition", lectureNotes, 53,
                          {QStringLiteral("Wenn \u03c01 (X, x) = { e } f\u00fcr ein x \u2208 X gilt, dann wegen "
                                          "Bemerkung 46 sogar f\u00fcr alle x \u2208 X."),
                           QStringLiteral("Bemerkung 47"), QStringLiteral("Es seien X, Y topologische R\u00e4ume, \u2026")}},
        BookPageShapeCase{"lectureNotesHeadingUnderAFullLineClosingASentence", lectureNotes, 111,
                          {QStringLiteral("Da dieses Skript in die Geometrie und Topologie einf\u00fchren soll, \u2026"),
                           QStringLiteral("Definition 81"), QStringLiteral("Sei D ⊆ R und x0 ∈ R. …")}},
        // A heading is a block of words in larger type than half the page's
        // characters in lines of words: a plot's many numbers set no text
        // size (p. 96), nor a diagram's many short labels (p. 46); a maths
        // font's tall letters make no heading of a formula (p. 111), nor
        // raise the text size over a section's title (p. 78).
        BookPageShapeCase{"lectureNotesTextBesidePlotsIsNoHeading", lectureNotes, 96,
                          {QStringLiteral("Definition 74"),
                           QStringLiteral("Sei S ⊆ R3 eine reguläre Fläche, …")}},
        BookPageShapeCase{"lectureNotesListBesideADiagramIsNoHeading", lectureNotes, 46,
                          {QStringLiteral("Beweis:"), QStringLiteral("\u2022 Dimensionsformel f\u00fcr dn : \u2026")}},
        BookPageShapeCase{"lectureNotesSectionTitleAmongFormulasIsAHeading", lectureNotes, 78,
                          {QStringLiteral("# 4.2 Weitere Eigenschaften einer euklidischen Ebene")}},
        // A full line whose sentence runs on into the next ends no
        // paragraph where the page's glue sets the two a little apart.
        BookPageShapeCase{"lectureNotesSentenceRunningOnOverAWiderLineStep", lectureNotes, 78,
                          {QStringLiteral("Aus der Eigenschaft, dass die Innenwinkelsumme von Dreiecken in der "
                                          "euklidischen Ebene gleich \u03c0 ist, folgen direkt die Kongruenzs\u00e4tze "
                                          "SWW und WWS \u00fcber den Kongruenzsatz WSW."),
                           QStringLiteral("# 4.2 Weitere Eigenschaften einer euklidischen Ebene")}},
        // A line counts by its characters: a symbol in a tall font before
        // its meaning makes no heading of the row (p. 112), nor a formula's
        // few tall letters of a sentence (p. 55).
        BookPageShapeCase{"lectureNotesSymbolInATallFontIsNoHeading", lectureNotes, 112,
                          {QStringLiteral("S Subbasis einer Topologie T Topologie"), QStringLiteral("A Atlas")}},
        BookPageShapeCase{"lectureNotesSentenceWithTallFormulaLettersIsNoHeading", lectureNotes, 55,
                          {QStringLiteral("hai \u223c = Z, \u2026")}},
        BookPageShapeCase{"lectureNotesFormulaInTallMathsLettersIsNoHeading", lectureNotes, 111,
                          {QStringLiteral("(i) S ist eine Basis von V"),
                           QStringLiteral("(ii) ∀v ∈ S : kvk = 1"), QStringLiteral("(iii) …")}},
        // A big operator's limits set under it in small type ("⋃" over
        // "U ⊆ M", "U ∈ T") stay in the sentence whose line holds it, and the
        // sentence goes on after them (p. 7, 32); a label set over an arrow
        // of the line below is none (p. 70).
        BookPageShapeCase{"lectureNotesLimitsUnderABigOperatorStayInTheirSentence", lectureNotes, 7,
                          {QStringLiteral("Sei (X, T) ein topologischer Raum und M ⊆ X eine Teilmenge."),
                           QStringLiteral("a) M ◦ := { x ∈ M | M ist Umgebung von x } = [ U heißt "
                                          "Inneres oder offener U ⊆M U ∈T Kern von M ."),
                           QStringLiteral("b) M := \\ A heißt abgeschlossene Hülle oder Abschluss von M . "
                                          "M ⊆A A abgeschlossen"),
                           QStringLiteral("c) ∂M := M \\ M ◦ heißt Rand von M .")}},
        BookPageShapeCase{"lectureNotesLimitsUnderAUnionOfCharts", lectureNotes, 32,
                          {QStringLiteral("∂X := [ { x ∈ U | ϕ(x) = 0 } (U,ϕ)∈A Rand von X."),
                           QStringLiteral("∂X ist eine Mannigfaltigkeit der Dimension n − 1.")}},
        BookPageShapeCase{"lectureNotesLabelOverAnArrowIsNoLimit", lectureNotes, 70,
                          {QStringLiteral("Auch Bemerkung 61 …"), QStringLiteral("Satz 4.1"),
                           QStringLiteral("Beweis: Sei P 0 …")}},
        // A big operator's upper limit, a brace's top and a matrix's first
        // row, set above the formula's line, read within it where they
        // stand: no block of their own, none at the end of the block before
        // (p. 40, 38, 84).
        BookPageShapeCase{"lectureNotesUpperLimitReadWithinItsFormula", lectureNotes, 40,
                          {QStringLiteral("Dann hei\u00dft"),
                           QStringLiteral("\u03c7(K) := dim XK (\u22121)n an (K) n=0 Eulerzahl (oder "
                                          "Euler-Charakteristik) von K.")}},
        BookPageShapeCase{"lectureNotesBracesAndSumsReadWithinTheirFormula", lectureNotes, 38,
                          {QStringLiteral("a) v0 , . . . , vk sind in allgemeiner Lage \u21d4 es gibt keinen "
                                          "(k\u22121)-dimensionalen affinen Untervektorraum, der v0 , . . . , vk "
                                          "enth\u00e4lt \u21d4 v1 \u2212 v0 , . . . , vk \u2212 v0 sind linear "
                                          "unabh\u00e4ngig."),
                           QStringLiteral("b) conv(v0 , . . . , vk ) := nP k i=0 \u03bbi vi \u03bbi \u2265 0, Pk "
                                          "i=0 \u03bbi = 1 o hei\u00dft die konvexe H\u00fclle von v0 , . . . , v k .")}},
        BookPageShapeCase{"lectureNotesMatrixFirstRowReadWithinItsFormula", lectureNotes, 84,
                          {QStringLiteral("a) Sei z = x + iy \u2208 H, d. h. y > 0 und \u03c3 = \u0012 a b \u0013 \u2208 SL2 (R)")}},
        // A figure's labels in larger Greek and italic type are none of the
        // page's headings (p. 77, 97).
        BookPageShapeCase{"lectureNotesFigureLabelsInLargeTypeAreNoHeadings", lectureNotes, 77,
                          {QStringLiteral("\u03b2 M"), QStringLiteral("\u03b3 \u03b1")}},
        BookPageShapeCase{"lectureNotesCurveLabelsInLargeTypeAreNoHeadings", lectureNotes, 97,
                          {QStringLiteral("s2"), QStringLiteral("s3 s1"), QStringLiteral("Abbildung 5.3: \u2026")}},
        // Japanese lines broken inside a word ("決算報" / "告"): the heading
        // and the paragraph run on with nothing between their lines.
        BookPageShapeCase{"japaneseReportLinesBrokenInsideAWord", "pdf-structure/vivliostyle-vf2022report-ja.pdf", 2,
                          {QStringLiteral("# 第 1 章 2022 年度（第 5 期 2022 年 4 月 1 日"
                                          "〜2023 年 3 月 31 日）決算報告"),
                           QStringLiteral("# はじめに"),
                           QStringLiteral("前期に初めて単年度黒字を達成"
                                          "した当法人だが、残念ながら今期"
                                          "は再び赤字となった。以下、その"
                                          "詳細について説明する。")}},
        // The report's contents: each chapter and each section an entry of
        // its own, in their order down the page.
        BookPageShapeCase{"japaneseReportContentsEntriesApart", "pdf-structure/vivliostyle-vf2022report-ja.pdf", 1,
                          {QStringLiteral("第 1 章 2022 年度（第 5 期 2022 年 4 月 1 日"
                                          "〜2023 年 3 月 31 日）決算報告"),
                           QStringLiteral("はじめに"), QStringLiteral("2022 年度貸借対照表"),
                           QStringLiteral("2022 年度正味財産増減計算書"), QStringLiteral("2022 年度収支計算書"),
                           QStringLiteral("第 2 章 2022 年度（第 5 期 2022 年 4 月 1 日"
                                          "〜2023 年 3 月 31 日）事業報告"),
                           QStringLiteral("PR 数からみたプロダクトの開発状況"), QStringLiteral("PR 作成者の分析"),
                           QStringLiteral("来期への提言"), QStringLiteral("理事")}},
        // A list of names, one a line, none reaching the page's edge.
        BookPageShapeCase{"japaneseReportNamesOneALine", "pdf-structure/vivliostyle-vf2022report-ja.pdf", 13,
                          {QStringLiteral("# 理事"),
                           QStringLiteral("村上真雄 (Shinyu Murakami)〈代表理事、設立時社員〉"),
                           QStringLiteral("リボアル・フロリアン (Florian Rivoal)〈理事、設立時社員〉"),
                           QStringLiteral("ヨハネス・ウィルム (Johannes Wilm)〈理事、設立時社員〉"),
                           QStringLiteral("小形克宏 (Katsuhiro Ogata)〈理事、2020 年 1 月 21 日より〉")}},
        // Three captions in a row, the first two touching, the middle one
        // going on below; then two and two more.
        BookPageShapeCase{"lectureNotesThreeCaptionsTwoTouching", lectureNotes, 39,
                          {QStringLiteral("(a) 1D Simplizialkomplex"),
                           QStringLiteral("(b) 2D Simplizialkomplex (ohne untere Fl\u00e4che!)"),
                           QStringLiteral("(c) 2D Simplizialkomplex"), QStringLiteral("(d) 1D Simplizialkomplex"),
                           QStringLiteral("(e) 2D Simplizialkomplex"), QStringLiteral("P P"),
                           QStringLiteral("(f) P ist kein Teilsimplex, da Eigenschaft Punkt b.ii verletzt ist"),
                           QStringLiteral("(g) Simplizialkomplex"),
                           QStringLiteral("Abbildung 2.7: Beispiele f\u00fcr Simplizialkomplexe")}},
        // Captions whose first lines the engine runs together with no space
        // between them ("als(b)"), both going on below.
        BookPageShapeCase{"lectureNotesCaptionsRunTogether", lectureNotes, 41,
                          {QStringLiteral("(a) Dies wird h\u00e4ufig auch als Multigraph bezeichnet."),
                           QStringLiteral("(b) Planare Einbettung des Tetraeders"), QStringLiteral("(c) K5"),
                           QStringLiteral("(d) K3,3"), QStringLiteral("Abbildung 2.9: Beispiele f\u00fcr Graphen")}},
        // A page of figures whose captions make most of its text.
        BookPageShapeCase{"lectureNotesCaptionsOnAPageOfFigures", lectureNotes, 43,
                          {QStringLiteral("(a) Die beiden markierten Dreiecke schneiden sich im Mittelpunkt und in "
                                          "einer Seite."),
                           QStringLiteral("(b) Die beiden markierten Dreiecke schneiden sich im Mittelpunkt und "
                                          "au\u00dfen."),
                           QStringLiteral("Abbildung 2.11: Fehlerhafte Triangulierungen"),
                           QStringLiteral("(a) Einfache Triangulierung"), QStringLiteral("(b) Minimale Triangulierung"),
                           QStringLiteral("Abbildung 2.12: Triangulierungen des Torus")}},
        BookPageShapeCase{"lectureNotesCaptionsRunTogetherTheLeftOneShorterBelow", lectureNotes, 75,
                          {QStringLiteral("(a) \u2220R10 P 0 R20 ist kleiner als \u2220R1 P R2 , vgl. Definition 61.c"),
                           QStringLiteral("(b) Innenwinkel und Au\u00dfenwinkel in 4P QR, vgl. Definition 61.d"),
                           QStringLiteral("Abbildung 4.6: Situation aus Definition 61")}},
        BookPageShapeCase{"lectureNotesCaptionsTouchingTheRightOneGoingOn", lectureNotes, 79,
                          {QStringLiteral("(a) Zwei kongruente Dreiecke"),
                           QStringLiteral("(b) Zwei weitere kongruente Dreiecke"),
                           QStringLiteral("Abbildung 4.14: Fl\u00e4chengleichheit")}},
        BookPageShapeCase{"lectureNotesCaptionsApartTheLeftOneGoingOn", lectureNotes, 80,
                          {QStringLiteral("(a) a, b sind Katheten und c ist die Hypotenuse"),
                           QStringLiteral("(b) Beweisskizze"), QStringLiteral("Abbildung 4.17: Satz des Pythagoras")}},
        // The list of symbols in two columns, each a list of symbols beside
        // their meanings: the left column, then the right one.
        BookPageShapeCase{"lectureNotesSymbolListLeftColumnFirst", lectureNotes, 112,
                          {QStringLiteral("# Symbolverzeichnis"), QStringLiteral("# Mengenoperationen"),
                           QStringLiteral("Seien A, B und M Mengen."),
                           QStringLiteral("AC Komplement von A P(M ) Potenzmenge von M \u2026")}},
        BookPageShapeCase{"lectureNotesSymbolListRightColumnAfter", lectureNotes, 112,
                          {QStringLiteral("Hom\u00f6o(X) Hom\u00f6omorphismengruppe Iso(X) Isometriengruppe GLn (K) "
                                          "Allgemeine lineare Gruppe (von General Linear Group) SLn (K) Spezielle "
                                          "lineare Gruppe PSLn (K) Projektive lineare Gruppe"),
                           QStringLiteral("Perm(X) Permutationsgruppe Sym(X) Symmetrische Gruppe"),
                           QStringLiteral("# Wege"), QStringLiteral("Sei \u03b3 : I \u2192 X ein Weg. \u2026")}},
        // Symbols beside their meanings whose column of meanings the next
        // section sets further right: each symbol reads with its meaning.
        BookPageShapeCase{"lectureNotesSymbolsBesideTheirMeaningsInAColumnOfTwo", lectureNotes, 112,
                          {QStringLiteral("# Geometrie"),
                           QStringLiteral("AB Gerade durch die Punkte A und B AB Strecke mit Endpunkten A und B"),
                           QStringLiteral("4ABC Dreieck mit Eckpunkten A, B, C AB \u223c = CD Die Strecken AB und CD "
                                          "sind isometrisch")}},
        // One column of symbols, each beside its meaning: read row by row.
        BookPageShapeCase{"lectureNotesSymbolsBesideTheirMeanings", lectureNotes, 114,
                          {QStringLiteral("# Zahlenmengen"),
                           QStringLiteral("N = { 1, 2, 3, . . . } Nat\u00fcrliche Zahlen Z = \u2026")}},
        // The index in two columns: a head word reads with its set-in
        // sub-entries, the running head above both columns first.
        BookPageShapeCase{"lectureNotesIndexRunningHeadFirst", lectureNotes, 116,
                          {QStringLiteral("113"), QStringLiteral("Stichwortverzeichnis"),
                           QStringLiteral("Hom\u00f6omorphismengruppe, 10 \u2026")}},
        BookPageShapeCase{"lectureNotesIndexHeadWordsWithTheirSubEntries", lectureNotes, 116,
                          {QStringLiteral("Lage allgemeine, 34 Lehrsatz Binomischer, 107 Lie-Gruppe, 33 liegt "
                                          "zwischen, 65 Liftung, 54 Limes, 8"),
                           QStringLiteral("lokal, 3 Lot, 86 Lotfu\u00dfpunkt, 86"),
                           QStringLiteral("M\u00f6biusband, 91 M\u00f6biustransformation, 80 Mannigfaltigkeit, 24 "
                                          "differenzierbare, 29 geschlossene, 25 glatte, 29 mit Rand, 28 Menge abgeschlossene, 2 offene, 2 "
                                          "zusammenh\u00e4ngende, 11 Metrik, 6 diskrete, 6 hyperbolische, 84 SNCF, 8")}},
        BookPageShapeCase{"lectureNotesIndexFirstPageHeadWord", lectureNotes, 115,
                          {QStringLiteral("Ebene euklidische, 64 Eigenvektor, 107 Eigenwert, 107")}},
        BookPageShapeCase{"lectureNotesIndexLastPage", lectureNotes, 117,
                          {QStringLiteral("114"), QStringLiteral("Stichwortverzeichnis"),
                           QStringLiteral("topologischer, 2 zusammenh\u00e4ngender, 11 Realisierung geometrische, "
                                          "34 Retraktion, 47")}},
        // Titles in large type over two lines.
        BookPageShapeCase{"lectureNotesTitleCentredOverTwoLines", lectureNotes, 1,
                          {QStringLiteral("Einf\u00fchrung in die Geometrie und Topologie")}},
        BookPageShapeCase{"lectureNotesChapterTitleOverTwoLines", lectureNotes, 28,
                          {QStringLiteral("# 2 Mannigfaltigkeiten und Simplizialkomplexe"),
                           QStringLiteral("# 2.1 Topologische Mannigfaltigkeiten")}},
        BookPageShapeCase{"lectureNotesChapterTitleOverTwoLinesShortSecond", lectureNotes, 68,
                          {QStringLiteral("# 4 Euklidische und nichteuklidische Geometrie")}},
        // The contents' last entries, on the page's last line.
        BookPageShapeCase{"lectureNotesContentsLastEntry", lectureNotes, 4,
                          {QStringLiteral("Erg\u00e4nzende Definitionen und S\u00e4tze 107"),
                           QStringLiteral("Symbolverzeichnis 108")}},
        BookPageShapeCase{"lectureNotesContentsOnlyEntry", lectureNotes, 5,
                          {QStringLiteral("Stichwortverzeichnis 111")}},
        // The novel's contents: chapter numbers in three columns.
        BookPageShapeCase{"novelContentsInThreeColumns", "pdf-large/gitenberg-1342-pride-and-prejudice.pdf", 2,
                          {QStringLiteral("Chapter 1 Chapter 2 Chapter 3 \u2026"),
                           QStringLiteral("Chapter 22 Chapter 23 Chapter 24 \u2026"),
                           QStringLiteral("Chapter 43 Chapter 44 Chapter 45 \u2026")}}),
    [](const auto &info) { return std::string(info.param.name); });

// The lecture notes set a theorem-like heading ("Definition 2", "Satz 1.1",
// "Bemerkung 22") at the margin, or at a frame's edge set in from it, and
// its text set in below it. The engine's lines give the headings; each
// starts a block.
TEST(PdfReflowFixtures, TheLectureNotesHeadingsAtTheMarginStartBlocks)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    PdfEngine engine;
    ASSERT_TRUE(engine.open(fixturesRoot() + QStringLiteral("/books/") + QLatin1String(lectureNotes)));
    engine.enumeratePages();
    const QRegularExpression heading(
        QStringLiteral("^(Definition|Satz|Lemma|Korollar|Beispiel|Bemerkung|Proposition|Folgerung|\u00dcbung|"
                       "Aufgabe|Theorem) \\d+(\\.\\d+)*\\b"));
    int pages = 0;
    int headings = 0;
    int starting = 0;
    QStringList missed;
    for (int index = 0; index < engine.pageCount(); ++index) {
        const std::optional<PdfPageText> page = engine.loadPageText(index);
        if (!page)
            continue;
        ++pages;
        const QList<RawTextLine> lines = PdfReflowExtractor::_linesOf(*page);
        if (lines.isEmpty())
            continue;
        double edge = lines.constFirst().left;
        for (const RawTextLine &line : lines)
            edge = std::min(edge, line.left);
        QStringList starts;
        for (const PdfReflowBlock &block : PdfReflowExtractor().extractFromPageText(*page))
            if (const QRegularExpressionMatch match = heading.match(block.text); match.hasMatch())
                starts.append(match.captured());
        for (const RawTextLine &line : lines) {
            const QRegularExpressionMatch match = heading.match(line.text);
            if (!match.hasMatch() || line.left > edge + 10)
                continue;
            ++headings;
            if (starts.removeOne(match.captured()))
                ++starting;
            else
                missed.append(QStringLiteral("p. %1: %2").arg(index + 1).arg(match.captured()));
        }
    }
    EXPECT_EQ(pages, 117);
    EXPECT_EQ(headings, 252);
    EXPECT_GE(starting, 251) << missed.join(QLatin1String(", ")).toStdString();
}

} // namespace
