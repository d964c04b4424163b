// Reflow and search over every page of the fixture books and of the pages
// made here: properties of the text, not counts, each page's text read once.
//
// A line of the page is a row of the engine's lines (fragments) standing
// side by side, left to right, cut where the column detection puts its
// pieces into different columns. Then:
// - reflow holds every visible character of the page's lines once, but for
//   the hyphens it leaves out at line ends;
// - reflow reads each line whole and in order;
// - search finds every phrase of up to five words of a line, where it is;
// - a line ending with a comma or a semicolon, the next line right under it
//   in the same type, goes on in the same block.
#include "pdf/pdf_engine.h"
#include "pdf/pdf_reflow_extractor.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "support/fixture_books.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace {

struct BookFile
{
    QString path;
    QString password;
};

QList<BookFile> wholeBookFiles()
{
    QList<BookFile> files;
    for (const char *folder : {"/books/pdf", "/books/pdf-large"}) {
        const QDir dir(fixturesRoot() + QLatin1String(folder));
        for (const QString &name : dir.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
            files.append({dir.filePath(name), name.contains(QLatin1String("password")) ? QStringLiteral("openpassword")
                                                                                      : QString()});
    }
    // Pages made with pdflatex beside the tests: paragraphs, verse, maths.
    for (const char *name : {"paragraph-breaks.pdf", "verse.pdf", "lecture-notes.pdf"})
        files.append({QStringLiteral(QUORVEL_SOURCE_DIR "/tests/pdf_text/data/") + QLatin1String(name), QString()});
    return files;
}

bool sameRow(const RawTextLine &a, const RawTextLine &b)
{
    const double overlap = std::min(a.textTop(), b.textTop()) - std::max(a.textBottom(), b.textBottom());
    return overlap > 0.5 * std::min(a.textHeight(), b.textHeight());
}

// Lines mostly as wide as a sixth of the page's text or wider: a column
// of running text (equation numbers at the margin are none). Or a list of
// entries (an index, a table of contents): ten lines or more, all on one
// left edge.
bool runningText(const QList<RawTextLine> &column, double width)
{
    QList<double> widths;
    for (const RawTextLine &line : column)
        widths.append(line.right - line.left);
    std::sort(widths.begin(), widths.end());
    const bool oneEdge = column.size() >= 10 && std::all_of(column.cbegin(), column.cend(), [&](const RawTextLine &line) {
        return std::abs(line.left - column.constFirst().left) <= 1.0;
    });
    return oneEdge || (!widths.isEmpty() && widths[widths.size() / 2] >= width / 6);
}

// The page's lines as rows read left to right, each cut where the column
// detection puts its lines into different columns of running text.
QList<QList<RawTextLine>> pageLines(const QList<RawTextLine> &lines)
{
    double left = lines.constFirst().left;
    double right = lines.constFirst().right;
    for (const RawTextLine &line : lines) {
        left = std::min(left, line.left);
        right = std::max(right, line.right);
    }
    const double width = right - left;
    QHash<int, int> columnOf; // by start offset; -1 outside columns of text
    const QList<QList<RawTextLine>> columns = PdfReflowExtractor::_segmentIntoBands(lines);
    for (qsizetype c = 0; c < columns.size(); ++c)
        for (const RawTextLine &line : columns[c])
            columnOf.insert(line.startOffset, columns.size() > 1 && runningText(columns[c], width) ? int(c) : -1);
    QList<RawTextLine> sorted = lines;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RawTextLine &a, const RawTextLine &b) { return a.top > b.top; });
    QList<QList<RawTextLine>> rows;
    for (const RawTextLine &line : sorted) {
        if (!rows.isEmpty() && sameRow(rows.last().constFirst(), line))
            rows.last().append(line);
        else
            rows.append({line});
    }
    QList<QList<RawTextLine>> out;
    for (QList<RawTextLine> &row : rows) {
        std::stable_sort(row.begin(), row.end(),
                         [](const RawTextLine &a, const RawTextLine &b) { return a.left < b.left; });
        QList<RawTextLine> piece;
        for (const RawTextLine &line : row) {
            const int before = piece.isEmpty() ? -1 : columnOf.value(piece.last().startOffset);
            const int column = columnOf.value(line.startOffset);
            if (before >= 0 && column >= 0 && before != column) {
                out.append(piece);
                piece.clear();
            }
            piece.append(line);
        }
        out.append(piece);
    }
    return out;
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

void checkPage(const QString &book, const PdfPageText &page, Faults &faults)
{
    const QList<RawTextLine> lines = PdfReflowExtractor::_linesOf(page);
    if (lines.isEmpty())
        return;
    ++faults.pages;
    const QString where = book + QStringLiteral(" p. ") + QString::number(page.pageNumber) + QStringLiteral(": ");
    const QList<PdfReflowBlock> blocks = PdfReflowExtractor().extractFromPageText(page);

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
    const QList<QList<RawTextLine>> rows = pageLines(lines);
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
            if (query.isEmpty())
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
    const double lineStep = PdfReflowExtractor::_lineStep(PdfReflowExtractor::_segmentIntoColumns(lines));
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

TEST(PdfWholeBooks, ReflowKeepsEveryLineAndSearchFindsItsPhrases)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QElapsedTimer timer;
    timer.start();
    Faults faults;
    for (const BookFile &file : wholeBookFiles()) {
        PdfEngine engine;
        ASSERT_TRUE(engine.open(file.path)) << file.path.toStdString();
        if (!file.password.isEmpty()) {
            ASSERT_TRUE(engine.unlock(file.password)) << file.path.toStdString();
        }
        const qsizetype pages = engine.enumeratePages().size();
        const QString book = QFileInfo(file.path).fileName();
        for (int index = 0; index < pages; ++index)
            if (const std::optional<PdfPageText> page = engine.loadPageText(index))
                checkPage(book, *page, faults);
    }
    std::cout << "[ whole books ] " << faults.pages << " pages, " << faults.phrases << " phrases in "
              << timer.elapsed() << " ms" << std::endl;
    EXPECT_GT(faults.pages, 240);
    EXPECT_TRUE(faults.lostOrDoubled.isEmpty()) << firstOf(faults.lostOrDoubled).toStdString();
    EXPECT_TRUE(faults.brokenLines.isEmpty()) << firstOf(faults.brokenLines).toStdString();
    EXPECT_TRUE(faults.notFound.isEmpty()) << firstOf(faults.notFound).toStdString();
    EXPECT_TRUE(faults.falseBreaks.isEmpty()) << firstOf(faults.falseBreaks).toStdString();
}

} // namespace
