/*
 * Checks how a PDF page becomes one string with a box for each UTF-16 code unit and a list of
 * fragments, one per line. The builder tests feed hand-made words to buildPdfPageText, so text,
 * order, boxes and directions can be worked out exactly. The engine tests open real PDF bytes and
 * go through loadPageText, where positions are checked within a tolerance. Both kinds run
 * expectConsistent, which ties text, boxes and fragments together. The last test pins a hash and
 * counts for the fixture pages that open.
 */
#include "pdf/pdf_engine.h"
#include "pdf/pdf_page_text_builder.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"
#include "support/test_pdfs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

// Sides go left, top, right, bottom with y pointing up, so top is the larger of the two y values.
PdfTextRect box(double left, double top, double right, double bottom)
{
    return {left, top, right, bottom};
}

// Takes one box per character, not per code unit: a surrogate pair in the text has a single entry
// in boxes. The bounds run from the first box's left to the last box's right and take top and
// bottom from the first box. No boxes gives a default rectangle, which also keeps front() and
// back() off an empty list.
PdfTextWord word(const QString &text, QList<PdfTextRect> boxes, bool spaceAfter, bool endsLine)
{
    PdfTextWord w;
    w.text = text;
    w.charBoxes = boxes;
    w.bounds = boxes.isEmpty() ? PdfTextRect() : box(boxes.front().left, boxes.front().top, boxes.back().right, boxes.front().bottom);
    w.spaceAfter = spaceAfter;
    w.endsLine = endsLine;
    return w;
}

// A character every 10 points along a line whose baseline box is y 700..690.
QList<PdfTextRect> row(double left, int count)
{
    // Neighbouring boxes touch, so row(10, 5) covers x 10 to 60 and a space after it is expected
    // at x 60.
    QList<PdfTextRect> boxes;
    for (int i = 0; i < count; ++i)
        boxes.append(box(left + 10 * i, 700, left + 10 * i + 10, 690));
    return boxes;
}

// Holds the rule the other checks index by: one rectangle per code unit, and fragments that cover
// the text from start to end without gap or overlap. The ASSERT leaves only this helper, so the
// calling test carries on after a size mismatch.
void expectConsistent(const PdfPageText &page)
{
    ASSERT_EQ(page.text.size(), page.charRects.size());
    // Running total of the lengths so far. Each fragment must start exactly there, and after the
    // last one it must equal the text size, which catches a missing tail.
    int next = 0;
    for (const PdfTextFragment &fragment : page.fragments) {
        EXPECT_EQ(fragment.start, next);
        EXPECT_EQ(fragment.charRects.size(), fragment.length);
        EXPECT_EQ(fragment.charRects, page.charRects.mid(fragment.start, fragment.length));
        next += fragment.length;
    }
    EXPECT_EQ(next, page.text.size());
}

} // namespace

TEST(PdfPageTextBuilder, WordsSpacesLineEndsAndSurrogatePairs)
{
    // This character lies outside the BMP and takes two code units in a QString, so "A", it and
    // "B" make four units from three boxes.
    const QString yoshi = QString::fromUtf8("𠮷");
    const QList<PdfTextWord> words{
        word("Hello", row(10, 5), true, false),
        word("world", row(70, 5), false, true),
        word("A" + yoshi + "B", {box(10, 680, 20, 670), box(20, 680, 32, 670), box(32, 680, 42, 670)}, false, true),
    };
    // Only "world" and the last word end a line, so "Hello" and "world" join into one line. The
    // indexes used below follow: space at 5, line end at 11, "A" at 12, the pair at 13 and 14, "B"
    // at 15.
    const PdfPageText page = buildPdfPageText(4, words);
    EXPECT_EQ(page.pageNumber, 4);
    EXPECT_EQ(page.text, "Hello world\nA" + yoshi + "B"); // no "\n" after the page's last line
    expectConsistent(page);
    // The space and the line end: zero width at the right edge of the character before.
    EXPECT_EQ(page.charRects[5], box(60, 700, 60, 690));
    // The second word starts at 70 and has five boxes of 10, so its right edge, and with it the
    // line end, is at 120.
    EXPECT_EQ(page.charRects[11], box(120, 700, 120, 690));
    // Both code units of the pair share one box.
    EXPECT_EQ(page.charRects[13], box(20, 680, 32, 670));
    EXPECT_EQ(page.charRects[14], box(20, 680, 32, 670));
    EXPECT_EQ(page.charRects[15], box(32, 680, 42, 670));
    ASSERT_EQ(page.fragments.size(), 2);
    EXPECT_EQ(page.fragments[0].length, 12); // counts its "\n"
    // The line's bounds join both words, from the left of "Hello" at 10 to the right of "world" at
    // 120.
    EXPECT_EQ(page.fragments[0].bounds, box(10, 700, 120, 690));
    EXPECT_EQ(page.fragments[0].direction, "ltr");
    // One unit for "A", two for the pair and one for "B"; no line end is added, as this is the
    // last line.
    EXPECT_EQ(page.fragments[1].length, 4);
    EXPECT_EQ(page.fragments[1].direction, "ltr");
}

// A one-word line of `count` characters at `left`, its box top at `top`
// (10 points tall).
PdfTextWord lineAt(const QString &text, double left, double top)
{
    // Each code unit is 6 points wide, spaces inside the text included. The 52-character title at
    // x 40 therefore reaches x 352, past the right column's "R1", which covers 320 to 332.
    QList<PdfTextRect> boxes;
    for (int i = 0; i < text.size(); ++i)
        boxes.append(box(left + 6 * i, top, left + 6 * i + 6, top - 10));
    return word(text, boxes, false, true);
}

// Lines come out in reading order whatever order the engine found them in:
// a full-width heading, then the left column, then the right one.
TEST(PdfPageTextBuilder, LinesFollowReadingOrderAcrossColumns)
{
    struct Case
    {
        const char *name;
        QList<PdfTextWord> engineOrder;
        QString expected;
    };
    const QList<Case> cases = {
        {"right column starts higher and comes first",
         {lineAt("A title as wide as both columns of the page together", 40, 760), lineAt("R1", 320, 712),
          lineAt("R2", 320, 700), lineAt("R3", 320, 688), lineAt("L1", 40, 700), lineAt("L2", 40, 688),
          lineAt("L3", 40, 676), lineAt("L4", 40, 664), lineAt("L5", 40, 652), lineAt("L6", 40, 640),
          lineAt("R4", 320, 676), lineAt("R5", 320, 664), lineAt("R6", 320, 652)},
         "A title as wide as both columns of the page together\nL1\nL2\nL3\nL4\nL5\nL6\nR1\nR2\nR3\nR4\nR5\nR6"},
        {"a contents page read row by row keeps its rows",
         {lineAt("1 Foo", 40, 700), lineAt("2", 320, 700), lineAt("2 Bar", 40, 688), lineAt("2", 320, 688),
          lineAt("3 Baz", 40, 676), lineAt("3", 320, 676)},
         "1 Foo\n2\n2 Bar\n2\n3 Baz\n3"},
        {"one column keeps the engine's order",
         {lineAt("one", 40, 700), lineAt("two", 40, 688), lineAt("three", 40, 676)}, "one\ntwo\nthree"},
        {"touching lines with no blank band keep the engine's order",
         {lineAt("b", 40, 700), lineAt("a", 40, 695)}, "b\na"},
        {"a table read down its columns keeps its rows",
         {lineAt("Tea", 40, 700), lineAt("Rye", 40, 688), lineAt("Oat", 40, 676), lineAt("12", 200, 700),
          lineAt("56", 200, 688), lineAt("90", 200, 676), lineAt("34", 260, 700), lineAt("78", 260, 688),
          lineAt("11", 260, 676)},
         "Tea\n12\n34\nRye\n56\n78\nOat\n90\n11"},
        {"a table whose rows touch keeps its rows",
         {lineAt("Tea", 40, 700), lineAt("Rye", 40, 690), lineAt("Oat", 40, 680), lineAt("12", 200, 700),
          lineAt("56", 200, 690), lineAt("90", 200, 680), lineAt("34", 260, 700), lineAt("78", 260, 690),
          lineAt("11", 260, 680)},
         "Tea\n12\n34\nRye\n56\n78\nOat\n90\n11"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PdfPageText page = buildPdfPageText(1, c.engineOrder);
        expectConsistent(page);
        // Compared as std::string so that a mismatch prints readable text.
        EXPECT_EQ(page.text.toStdString(), c.expected.toStdString());
        // Each character keeps its own box.
        const int at = int(page.text.indexOf(QStringLiteral("L1")));
        // Only the first case contains "L1"; in the others indexOf gives -1, which must not be
        // used as an index. Finding the left column's x of 40 there shows that the boxes moved
        // together with the reordered text.
        if (at >= 0) {
            EXPECT_EQ(page.charRects[at].left, 40);
        }
    }
}

// Boxes that step downwards at the same x make a line vertical. The column at x 120 is given
// second but must come first, since vertical columns are read from right to left. A single
// character has no second box to show a direction, so it is "unknown".
TEST(PdfPageTextBuilder, DirectionsAndVerticalColumnsRightToLeft)
{
    // Two vertical columns given left one first, then one lone character.
    const QList<PdfTextWord> words{
        word(QString::fromUtf8("日本"), {box(100, 700, 110, 690), box(100, 690, 110, 680)}, false, true),
        word(QString::fromUtf8("あいう"), {box(120, 700, 130, 690), box(120, 690, 130, 680), box(120, 680, 130, 670)}, false, true),
        word("x", {box(10, 600, 16, 590)}, false, true),
    };
    const PdfPageText page = buildPdfPageText(1, words);
    expectConsistent(page);
    EXPECT_EQ(page.text, QString::fromUtf8("あいう\n日本\nx"));
    ASSERT_EQ(page.fragments.size(), 3);
    EXPECT_EQ(page.fragments[0].direction, "vrtl");
    EXPECT_EQ(page.fragments[1].direction, "vrtl");
    EXPECT_EQ(page.fragments[2].direction, "unknown");
    // A page without words is valid input and gives empty text and no fragments, not one empty
    // fragment.
    EXPECT_EQ(buildPdfPageText(1, {}).text, QString());
    EXPECT_TRUE(buildPdfPageText(1, {}).fragments.isEmpty());
}

TEST(PdfPageText, TextWrittenByQPdfWriterReadsBackWithBoxes)
{
    QFont latin(QStringLiteral("Noto Sans"));
    latin.setPixelSize(14);
    // One page, 400 by 300 points. The painter measures y down from the top, while the text boxes
    // measure it up from the bottom, so the baseline at 40 is expected near 260.
    const QByteArray pdf = writePdf({QSizeF(400, 300)}, [&](QPainter &painter, int) {
        painter.setFont(latin);
        painter.drawText(QPointF(20, 40), QStringLiteral("Quick brown fox"));
        painter.drawText(QPointF(20, 70), QStringLiteral("jumps over"));
        painter.drawText(QPointF(20, 100), QStringLiteral("end"));
    });
    PdfEngine engine;
    ASSERT_TRUE(engine.openBytes(pdf));
    // loadPageText counts pages from 0, but the pageNumber it returns counts from 1.
    const std::optional<PdfPageText> page = engine.loadPageText(0);
    ASSERT_TRUE(page);
    expectConsistent(*page);
    EXPECT_EQ(page->pageNumber, 1);
    const QStringList lines = page->text.split('\n');
    // The count must be right before lines[0] to lines[2] are read, so this is an ASSERT and
    // prints the whole text.
    ASSERT_EQ(lines.size(), 3) << page->text.toStdString();
    EXPECT_EQ(lines[0], "Quick brown fox");
    EXPECT_EQ(lines[1], "jumps over");
    EXPECT_EQ(lines[2], "end");
    ASSERT_EQ(page->fragments.size(), 3);
    // Each line but the last owns its line end, hence one more than the visible characters here
    // and none extra for the third fragment.
    EXPECT_EQ(page->fragments[0].length, lines[0].size() + 1);
    EXPECT_EQ(page->fragments[2].length, lines[2].size());
    for (const PdfTextFragment &fragment : page->fragments)
        EXPECT_EQ(fragment.direction, "ltr");

    // Points, y up: the first line (drawn 40 pt from the top) sits near 260.
    const PdfTextRect q = page->charRects[0];
    EXPECT_GT(q.top, q.bottom);
    EXPECT_NEAR(q.bottom, 300 - 40, 6);
    EXPECT_NEAR(q.left, 20, 3);
    // Spaces and the line end: zero width at the right edge of the character before.
    for (int i : {5, 11, 15}) {
        // "Quick brown fox" has 15 characters, with spaces at 5 and 11, so its line end is at 15.
        // If the text moved, the box checks below would look at the wrong characters, so this
        // stops the test first.
        ASSERT_TRUE(page->text[i] == ' ' || page->text[i] == '\n') << i;
        EXPECT_EQ(page->charRects[i].width(), 0) << i;
        EXPECT_EQ(page->charRects[i].left, page->charRects[i - 1].right) << i;
        EXPECT_EQ(page->charRects[i].top, page->charRects[i - 1].top) << i;
    }
}

// Two blocks of long prose lines side by side, the right one starting
// higher.
QByteArray twoColumnProsePdf(const QStringList &left, const QStringList &right)
{
    // Baselines are 14 apart in both blocks, but the left starts at 80 and the right at 60. They
    // fall at 80, 94, 108 against 60, 74, 88, so no left line shares a baseline with a right one.
    // An empty right list leaves a single column.
    return writePdf({QSizeF(560, 400)}, [&](QPainter &painter, int) {
        QFont font(QStringLiteral("Noto Sans"));
        font.setPixelSize(10);
        painter.setFont(font);
        for (int i = 0; i < left.size(); ++i)
            painter.drawText(QPointF(30, 80 + 14 * i), left[i]);
        for (int i = 0; i < right.size(); ++i)
            painter.drawText(QPointF(300, 60 + 14 * i), right[i]);
    });
}

// Each run is found after the one before it.
void expectRunsInOrder(const QString &text, const QStringList &runs)
{
    // The search resumes behind the last match, so a run that occurs too early is reported as
    // missing, and the same stretch of text cannot satisfy two runs.
    qsizetype from = 0;
    for (const QString &run : runs) {
        const qsizetype at = text.indexOf(run, from);
        ASSERT_GE(at, 0) << "missing in order: " << run.toStdString() << "\nin:\n" << text.toStdString();
        from = at + run.size();
    }
}

// The page text reads a table row by row, as `pdftotext -layout` sets it,
// whichever order the engine found the cells in, and running text in two
// columns column by column.
TEST(PdfPageText, TablesReadByRowsAndProseInColumnsByColumns)
{
    const QList<QStringList> latinTable = {
        {"Item", "2022", "2023", "Change", "Rate"},
        {"Personnel", "1,238,888", "1,243,209", "1,247,530", "-1.5"},
        {"Materials", "1,337,653", "1,341,974", "1,346,295", "5.5"},
        {"Upkeep", "1,436,418", "1,440,739", "1,445,060", "12.5"},
        {"Assistance", "1,535,183", "1,539,504", "1,543,825", "0.5"},
        {"Construction", "1,633,948", "1,638,269", "1,642,590", "-4.5"},
        {"Debt service", "1,732,713", "1,737,034", "1,741,355", "9.5"},
    };
    const TestTable japanese = japaneseBudgetTable();
    // Each cell is expected on a line of its own, so a row becomes
    // "Item\n2022\n2023\nChange\nRate". As a run must match in one piece, a cell from another row
    // in between makes it fail.
    const auto rowsOf = [](const QString &title, const QList<QStringList> &rows) {
        QStringList runs{title};
        for (const QStringList &row : rows)
            runs.append(row.join('\n'));
        return runs;
    };
    const QStringList left = {"Lorem ipsum dolor sit amet, consectetuer adipiscing",
                              "elit. Ut purus elit, vestibulum ut, placerat ac,",
                              "adipiscing vitae, felis. Curabitur dictum gravida",
                              "mauris. Nam arcu libero, nonummy eget, consectetuer",
                              "id, vulputate a, magna. Donec vehicula augue eu"};
    const QStringList right = {"Nulla malesuada porttitor diam. Donec felis erat,",
                               "congue non, volutpat at, tincidunt tristique, libero.",
                               "Vivamus viverra fermentum felis. Donec nonummy",
                               "pellentesque ante. Phasellus adipiscing semper elit.",
                               "Proin fermentum massa ac quam. Sed diam turpis,",
                               "molestie vitae, placerat a, molestie nec, leo."};
    struct Case
    {
        const char *name;
        QByteArray pdf;
        int page; // 1-based
        QStringList runs;
    };
    const QString latinTitle = QStringLiteral("Table 7 Expenditure by kind (thousand yen)");
    // The Latin table is used twice with only the last argument of tablePdf changed, 14 and then
    // 22, and must read the same both times. For prose, a whole column is one run, so a single
    // line of the other column inside it fails the case. The one-column case passes both lists as
    // the left block.
    QList<Case> cases = {
        {"a table with close rows", tablePdf(QStringLiteral("Noto Sans"), latinTitle, latinTable, 14), 1,
         rowsOf(latinTitle, latinTable)},
        {"a table with rows apart", tablePdf(QStringLiteral("Noto Sans"), latinTitle, latinTable, 22), 1,
         rowsOf(latinTitle, latinTable)},
        {"a Japanese budget table", tablePdf(QStringLiteral("Noto Sans CJK JP"), japanese.title, japanese.rows, 14), 1,
         rowsOf(japanese.title, japanese.rows)},
        {"two columns of prose", twoColumnProsePdf(left, right), 1, {left.join('\n'), right.join('\n')}},
        {"one column of prose", twoColumnProsePdf(left + right, {}), 1, {(left + right).join('\n')}},
    };
    // The generated documents are checked on every machine; the sample book only adds cases when
    // the fixtures are there.
    if (fixturesPresent()) {
        QFile sample(fixturePath(QStringLiteral("books/pdf/pypdf-sample-026-multicolumn.pdf")));
        EXPECT_TRUE(sample.open(QIODevice::ReadOnly));
        const QByteArray bytes = sample.readAll();
        // Only some of the rows are listed, since the runs need to be in order but may have other
        // text between them.
        cases.append({"a typeset table", bytes, 3,
                      {"Table 1: EU Countries Information",
                       "Country\nPopulation (millions)\nArea (km2 )\nCapital\nOfficial Language",
                       "Austria\n8.9\n83,879\nVienna\nGerman", "Belgium\n11.5\n30,689\nBrussels\nDutch, French, German",
                       "Finland\n5.5\n338,424\nHelsinki\nFinnish, Swedish"}});
        // The third run crosses a line break inside one column, so it is found only if the lines
        // of the two columns are not mixed.
        cases.append({"a typeset paper in two columns", bytes, 1,
                      {"Abstract", "Lorem ipsum dolor sit amet", "Donec nonummy\npellentesque ante.",
                       "Nam feugiat"}});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfEngine engine;
        // An ASSERT here ends the whole test, so later cases do not run; a missing run ends only
        // the helper, and the loop goes on.
        ASSERT_TRUE(engine.openBytes(c.pdf));
        const std::optional<PdfPageText> page = engine.loadPageText(c.page - 1);
        ASSERT_TRUE(page);
        expectConsistent(*page);
        expectRunsInOrder(page->text, c.runs);
    }
}

// QPdfWriter writes no text map for characters outside the BMP, so this page
// is written by hand: Helvetica whose text map reads the code "x" as U+20BB7.
TEST(PdfPageText, CharacterOutsideTheBmpHasOneBoxTwice)
{
    const QString yoshi = QString::fromUtf8("𠮷");
    PdfEngine engine;
    // The content sets a 20-point font, moves to x 20, y 200 and shows three codes, of which the
    // middle one maps to the surrogate pair.
    ASSERT_TRUE(engine.openBytes(handWrittenPdf("BT /F1 20 Tf 20 200 Td (AxB) Tj ET")));
    const std::optional<PdfPageText> page = engine.loadPageText(0);
    ASSERT_TRUE(page);
    expectConsistent(*page);
    // Four code units are needed before the indexes up to 3 below are valid.
    ASSERT_EQ(page->text, "A" + yoshi + "B");
    EXPECT_EQ(page->charRects[1], page->charRects[2]);
    EXPECT_GT(page->charRects[1].width(), 0);
    // Both halves carry the full box, so "A" must end where that box begins and "B" must start
    // where it ends, not half a character along.
    EXPECT_NEAR(page->charRects[1].left, page->charRects[0].right, 0.01);
    EXPECT_NEAR(page->charRects[3].left, page->charRects[2].right, 0.01);
    ASSERT_EQ(page->fragments.size(), 1);
    EXPECT_EQ(page->fragments[0].length, 4);
}

// Every fixture page's text, pinned: a change of the text builder (or of the
// engine) shows here and in review.
TEST(PdfPageText, FixturePagesMatchTheirGoldens)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QFile goldens(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/pdf_engine/page_text_goldens.txt"));
    ASSERT_TRUE(goldens.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList expected;
    QTextStream in(&goldens);
    while (!in.atEnd()) {
        // Blank lines and lines starting with "#" are left out, so the goldens file can hold notes
        // without changing the comparison.
        const QString line = in.readLine().trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            expected.append(line);
    }

    QStringList actual;
    const QDir dir(fixturePath(QStringLiteral("books/pdf")));
    // Sorted by name, because the result is compared line by line and the order of the goldens
    // counts.
    for (const QString &name : dir.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name)) {
        PdfEngine engine;
        // A file that does not open adds no lines and does not fail at once. If the goldens list
        // its pages, the final comparison shows them as missing.
        if (!engine.open(dir.filePath(name)))
            continue;
        if (engine.isLocked() && !engine.unlock(QStringLiteral("openpassword")))
            continue;
        const QList<PdfPageSlot> pages = engine.enumeratePages();
        for (int i = 0; i < pages.size(); ++i) {
            // A page that fails to load still gives a line, so it shows up as a changed entry and
            // not as a gap in the page numbers.
            const PdfPageText text = engine.loadPageText(i).value_or(PdfPageText{});
            EXPECT_EQ(text.text.size(), text.charRects.size()) << name.toStdString() << " page " << i + 1;
            // The first 16 hex digits, 64 bits of the SHA-256, are enough to notice a change and
            // keep the goldens short.
            const QByteArray hash = QCryptographicHash::hash(text.text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
            // This is the line format of the goldens file: file name, page from 1, hash, then the
            // sizes of text, boxes and fragments. Changing the order or adding a field means
            // writing all the goldens again.
            actual.append(QStringLiteral("%1 %2 %3 %4 %5 %6")
                              .arg(name)
                              .arg(i + 1)
                              .arg(QString::fromLatin1(hash))
                              .arg(text.text.size())
                              .arg(text.charRects.size())
                              .arg(text.fragments.size()));
        }
    }
    // Joined into one string each, so that GoogleTest can print a line-by-line difference instead
    // of two whole lists.
    EXPECT_EQ(actual.join('\n').toStdString(), expected.join('\n').toStdString());
}
