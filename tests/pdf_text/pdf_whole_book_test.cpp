// Reflow and search over every page of the fixture books and of the pages
// made here: properties of the text, not counts, each page's text read once.
//
// A line of the page is one of the engine's lines (fragments), as poppler
// sets its words in a row; how lines side by side read is for the check
// against pdftotext's own flow. Then:
// - every book loads all its pages;
// - reflow holds every visible character of the page's lines once, but for
//   the hyphens it leaves out at line ends;
// - reflow reads each line whole and in order;
// - search finds every phrase of up to five words of a line, where it is;
// - a line ending with a comma or a semicolon, the next line right under it
//   in the same type, goes on in the same block.
#include "whole_book_fixture.h"

#include "pdf/pdf_line_join.h"
#include "pdf/pdf_reflow_extractor.h"
#include "features/pdf_reader/pdf_text_searcher.h"

#include <QElapsedTimer>
#include <QHash>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace {

bool sameRow(const RawTextLine &a, const RawTextLine &b)
{
    const double overlap = std::min(a.textTop(), b.textTop()) - std::max(a.textBottom(), b.textBottom());
    return overlap > 0.5 * std::min(a.textHeight(), b.textHeight());
}

// The usual step from a line to the next one under it (overlapping it
// across), baseline to baseline, in type heights: measured here rather
// than taken from the extractor, which the check is about.
double usualLineStep(const QList<RawTextLine> &lines)
{
    QList<double> steps;
    for (const RawTextLine &line : lines) {
        if (line.textHeight() <= 0)
            continue;
        double nearest = -1;
        for (const RawTextLine &other : lines) {
            const double drop = line.textBottom() - other.textBottom();
            if (other.left < line.right && line.left < other.right && other.textTop() < line.textBottom()
                && (nearest < 0 || drop < nearest))
                nearest = drop;
        }
        if (nearest > 0)
            steps.append(nearest / line.textHeight());
    }
    if (steps.size() < 3)
        return 0;
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return steps[steps.size() / 2];
}

bool visible(QChar c)
{
    return !c.isSpace() && !PdfLineJoin::isHyphen(c);
}

struct Word
{
    QString text;
    int offset = 0;
};

QList<Word> wordsOf(const QList<RawTextLine> &line)
{
    QList<Word> words;
    for (const RawTextLine &part : line) {
        qsizetype i = 0;
        while (i < part.text.size()) {
            while (i < part.text.size() && part.text.at(i).isSpace())
                ++i;
            const qsizetype start = i;
            while (i < part.text.size() && !part.text.at(i).isSpace())
                ++i;
            if (i > start)
                words.append({part.text.mid(start, i - start).remove(QChar(0x00AD)), part.startOffset + int(start)});
        }
    }
    return words;
}

struct Faults
{
    QStringList lostOrDoubled;
    QStringList brokenLines;
    QStringList notFound;
    QStringList falseBreaks;
    int pages = 0;
    int phrases = 0;
};

void checkPage(const QString &book, const PdfWholeBooks::Page &read, Faults &faults)
{
    const PdfPageText &page = read.text;
    const QList<RawTextLine> lines = PdfReflowExtractor::_linesOf(page);
    if (lines.isEmpty())
        return;
    ++faults.pages;
    const QString where = book + QStringLiteral(" p. ") + QString::number(page.pageNumber) + QStringLiteral(": ");
    const QList<PdfReflowBlock> &blocks = read.blocks;

    // Every visible character once; the hyphens reflow leaves out at line
    // ends are the only ones missing.
    QList<int> reflowOrder;
    QHash<int, int> seen;
    for (const PdfReflowBlock &block : blocks)
        for (const int offset : block.charOffsets)
            if (offset < page.text.size() && !page.text.at(offset).isSpace()) {
                if (++seen[offset] == 2)
                    faults.lostOrDoubled.append(where + QStringLiteral("doubled \"") + page.text.mid(offset, 20) + '"');
                if (visible(page.text.at(offset)))
                    reflowOrder.append(offset);
            }
    for (const RawTextLine &line : lines)
        for (int offset = line.startOffset; offset < line.endOffset; ++offset)
            if (!page.text.at(offset).isSpace() && !seen.contains(offset)
                && !(PdfLineJoin::isHyphen(page.text.at(offset)) && offset + 1 == line.endOffset))
                faults.lostOrDoubled.append(where + QStringLiteral("lost \"") + page.text.mid(offset, 20) + '"');

    // Each line whole and in order.
    QHash<int, int> positionOf;
    for (qsizetype i = 0; i < reflowOrder.size(); ++i)
        positionOf.insert(reflowOrder[i], int(i));
    QList<QList<RawTextLine>> rows;
    for (const RawTextLine &line : lines)
        rows.append({line});
    for (const QList<RawTextLine> &row : rows) {
        const auto whole = [&] {
            int expected = -1;
            for (const RawTextLine &line : row)
                for (int offset = line.startOffset; offset < line.endOffset; ++offset) {
                    if (!visible(page.text.at(offset)) || !positionOf.contains(offset))
                        continue;
                    const int position = positionOf.value(offset);
                    if (expected >= 0 && position != expected)
                        return false;
                    expected = position + 1;
                }
            return true;
        };
        if (!whole()) {
            QStringList texts;
            for (const RawTextLine &part : row)
                texts.append(part.text);
            faults.brokenLines.append(where + texts.join(QStringLiteral(" | ")));
        }
    }

    // Every phrase of five words of a line (all its words when it has
    // fewer) found where it stands; a shorter phrase lies inside one.
    const PdfTextSearcher::PageReadings readings = PdfTextSearcher::readingsOf(page);
    for (const QList<RawTextLine> &row : rows) {
        const QList<Word> words = wordsOf(row);
        const qsizetype windows = std::max<qsizetype>(1, words.size() - 4);
        for (qsizetype first = 0; first < windows && first < words.size(); ++first) {
            QStringList phrase;
            for (qsizetype k = first; k < std::min(words.size(), first + 5); ++k)
                phrase.append(words[k].text);
            const QString query = phrase.join(QLatin1Char(' '));
            // A contents line's dot leaders (". . . . .") hold nothing a
            // reader looks for, and search matches words.
            if (std::none_of(query.cbegin(), query.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
                continue;
            ++faults.phrases;
            const QList<QList<std::pair<int, int>>> found = PdfTextSearcher::findMatches(readings, query);
            const bool there = std::any_of(found.cbegin(), found.cend(), [&](const QList<std::pair<int, int>> &m) {
                return m.constFirst().first == words[first].offset;
            });
            if (!there)
                faults.notFound.append(where + query);
        }
    }

    // A comma or a semicolon at a line end, the next line right under it:
    // one block goes on.
    const double lineStep = usualLineStep(lines);
    QHash<int, const RawTextLine *> lineAt;
    for (const RawTextLine &line : lines)
        for (int offset = line.startOffset; offset < line.endOffset; ++offset)
            lineAt.insert(offset, &line);
    for (qsizetype b = 0; lineStep > 0 && b + 1 < blocks.size(); ++b) {
        if (blocks[b].charOffsets.isEmpty() || blocks[b + 1].charOffsets.isEmpty())
            continue;
        const RawTextLine *above = lineAt.value(blocks[b].charOffsets.constLast());
        const RawTextLine *below = lineAt.value(blocks[b + 1].charOffsets.constFirst());
        if (!above || !below || sameRow(*above, *below) || !QStringLiteral(",;").contains(above->text.back()))
            continue;
        // A list item ("2) …", "b) …", "• …") starts one of its own.
        static const QRegularExpression itemLabel(QStringLiteral("^(\\(?[0-9a-z]{1,3}\\)|[\u2022\u2013\\-])\\s"));
        if (itemLabel.match(below->text).hasMatch())
            continue;
        const double height = above->textHeight();
        const bool under = below->left < above->right && above->left < below->right
            && below->textTop() < above->textBottom()
            && above->textBottom() - below->textBottom() - lineStep * height <= 0.2 * height
            && std::abs(below->textHeight() - height) <= 0.2 * std::min(below->textHeight(), height);
        if (under)
            faults.falseBreaks.append(where + above->text + QStringLiteral(" | ") + below->text);
    }
}

QString firstOf(const QStringList &faults)
{
    return QString::number(faults.size()) + QStringLiteral(" in all; first:\n")
        + faults.mid(0, 8).join(QLatin1Char('\n'));
}

// Pages where a check finds a fault today, each with its reason; a page
// mended leaves the table in the same change.
struct KnownFault
{
    const char *file;
    int page;
    const char *reason;
};
constexpr KnownFault knownFaults[] = {
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 17,
     "search finds \"A2 ⇒ A ⊆ A2\" (an A with a bar over it) elsewhere on the line, not where it stands"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 43,
     "the engine runs the two captions' first lines into one line with no space between them (\"im(b)\"); "
     "reflow cuts it before the second caption's label and reads each caption whole (checked by hand; the page "
     "shapes table holds the page)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 48,
     "the engine runs the two captions' first lines into one line; reflow cuts it at the gutter and reads each "
     "caption whole (checked by hand; the page shapes table holds the page)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 41,
     "the engine runs the two captions' first lines into one line with no space between them (\"als(b)\"); "
     "reflow cuts it before the second caption's label and reads each caption whole (checked by hand; the page "
     "shapes table holds the page)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 75,
     "the engine runs the two captions' first lines into one line with no space between them; reflow cuts it "
     "before the second caption's label and reads each caption whole (checked by hand; the page shapes table "
     "holds the page)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 89,
     "a paragraph broken after \"sind erfüllt,\" though its next line follows right under it (fault: issue 157.3)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 92, "search does not find a formula's \"r r\" where it stands"},
};

// The faults not on a listed page; a listed page without faults goes to
// mended.
QStringList unlisted(const QStringList &faults, QStringList &mended)
{
    QStringList left = faults;
    for (const KnownFault &known : knownFaults) {
        const QString page = QLatin1String(known.file) + QStringLiteral(" p. ") + QString::number(known.page)
            + QStringLiteral(": ");
        if (left.removeIf([&](const QString &fault) { return fault.startsWith(page); }) == 0)
            mended.append(page + QLatin1String(known.reason));
    }
    return left;
}

} // namespace

TEST_F(PdfWholeBooks, EveryBookLoadsAllItsPages)
{
    EXPECT_TRUE(missingBooks().isEmpty()) << "not among the fixture books: "
                                          << missingBooks().join(QStringLiteral(", ")).toStdString();
    for (const Book &book : books()) {
        SCOPED_TRACE(book.file.toStdString());
        EXPECT_TRUE(book.openError.isEmpty()) << book.openError.toStdString();
        ASSERT_TRUE(book.pageCount.has_value()) << "a new fixture book: add its page count (pdfinfo) to the table";
        EXPECT_EQ(book.pages.size(), *book.pageCount);
    }
}

TEST_F(PdfWholeBooks, ReflowKeepsEveryLineAndSearchFindsItsPhrases)
{
    QElapsedTimer timer;
    timer.start();
    Faults faults;
    for (const Book &book : books())
        for (const Page &page : book.pages)
            checkPage(book.file, page, faults);
    std::cout << "[ whole books ] " << faults.pages << " pages, " << faults.phrases << " phrases in "
              << timer.elapsed() << " ms" << std::endl;
    QStringList all = faults.lostOrDoubled + faults.brokenLines + faults.notFound + faults.falseBreaks;
    QStringList mended;
    (void)unlisted(all, mended);
    EXPECT_TRUE(mended.isEmpty()) << "no fault left on these pages: remove them from knownFaults\n"
                                  << mended.join(QLatin1Char('\n')).toStdString();
    QStringList ignored;
    const QStringList lostOrDoubled = unlisted(faults.lostOrDoubled, ignored);
    const QStringList brokenLines = unlisted(faults.brokenLines, ignored);
    const QStringList notFound = unlisted(faults.notFound, ignored);
    const QStringList falseBreaks = unlisted(faults.falseBreaks, ignored);
    EXPECT_TRUE(lostOrDoubled.isEmpty()) << firstOf(lostOrDoubled).toStdString();
    EXPECT_TRUE(brokenLines.isEmpty()) << firstOf(brokenLines).toStdString();
    EXPECT_TRUE(notFound.isEmpty()) << firstOf(notFound).toStdString();
    EXPECT_TRUE(falseBreaks.isEmpty()) << firstOf(falseBreaks).toStdString();
}
