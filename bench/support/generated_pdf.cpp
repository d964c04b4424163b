/*
 * Draws two PDFs with Qt, one of numbered lines and one of wrapped prose. Each function keeps its
 * folder and path in function-local statics, so the first call does the work and later calls
 * return the same path. The numbered one places a fixed grid of lines, while the novel first makes
 * its paragraphs, breaks them into lines by font metrics and then shares the lines out over a
 * fixed number of pages.
 */
#include "support/generated_pdf.h"

#include <QFont>
#include <QFontMetricsF>
#include <QRandomGenerator>
#include <QStringList>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <algorithm>

QString longTextPdf()
{
    // Initialised before `path`, whose lambda writes into it. QTemporaryDir removes the folder
    // when it is destroyed at exit, so the path must not be used after that.
    static QTemporaryDir scratch;
    static const QString path = [] {
        const QString file = scratch.filePath(QStringLiteral("long-300.pdf"));
        QPdfWriter writer(file);
        // At 72 dots per inch one drawing unit is one point, so the pixel size and the line
        // positions below are in points.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A5));
        writer.setPageMargins(QMarginsF(36, 36, 36, 36));
        QPainter painter(&writer);
        QFont font(QStringLiteral("Noto Serif"));
        font.setPixelSize(10);
        painter.setFont(font);
        for (int page = 0; page < 300; ++page) {
            // The writer opens with a page of its own; a call for page 0 too would leave a blank
            // first page.
            if (page > 0)
                writer.newPage();
            for (int line = 0; line < 40; ++line)
                painter.drawText(QPointF(0, 12 + line * 12.5),
                                 QStringLiteral("Page %1 line %2: the quick brown fox jumps over the lazy dog again.")
                                     .arg(page + 1)
                                     .arg(line + 1));
        }
        painter.end();
        return file;
    }();
    return path;
}

namespace {

// The paragraphs of the novel: sentences picked by a fixed seed, one in
// eleven naming Elizabeth, until the name has come `names` times.
QStringList novelParagraphs(int names)
{
    const QStringList plain = {
        QStringLiteral("It was a fine morning, and the walk to the village was pleasant enough."),
        QStringLiteral("Mrs. Bennet could talk of nothing else for the rest of the evening."),
        QStringLiteral("The officers were expected at dinner, and Lydia was in high spirits."),
        QStringLiteral("Mr. Darcy stood by the window and said very little to anyone."),
        QStringLiteral("Jane smiled, but she would not allow that anything was certain."),
        QStringLiteral("A letter arrived from London before the family had finished breakfast."),
        QStringLiteral("Her father laughed at the whole affair and went back to his library."),
        QStringLiteral("The rain kept them at home for three days together."),
        QStringLiteral("Nobody at Netherfield seemed to think the ball would be a dull one."),
        QStringLiteral("Mary read aloud from a book of sermons, though no one listened."),
    };
    // Each of these holds the name exactly once and none of the plain sentences holds it, so
    // counting the picks counts the occurrences. Keep this true when editing either list.
    const QStringList named = {
        QStringLiteral("Elizabeth could not help smiling at such a speech."),
        QStringLiteral("It was some time before Elizabeth could answer him at all."),
        QStringLiteral("\u201cYou are too hasty,\u201d said Elizabeth, turning away from the fire."),
    };
    // The order of the draws matters as much as the seed: an added or moved call changes all the
    // text after it.
    QRandomGenerator random(234);
    QStringList paragraphs;
    int found = 0;
    while (found < names) {
        QString paragraph;
        const int sentences = 4 + int(random.bounded(6));
        // The name count is tested here as well as in the outer loop, so the text stops right at
        // the last name. A paragraph has 4 to 9 sentences, but the last may be shorter.
        for (int s = 0; s < sentences && found < names; ++s) {
            if (!paragraph.isEmpty())
                paragraph += QLatin1Char(' ');
            if (random.bounded(11) == 0) {
                paragraph += named[int(random.bounded(named.size()))];
                ++found;
            } else {
                paragraph += plain[int(random.bounded(plain.size()))];
            }
        }
        paragraphs << paragraph;
    }
    return paragraphs;
}

} // namespace

QString novelPdf()
{
    static QTemporaryDir scratch;
    static const QString path = [] {
        const QString file = scratch.filePath(QStringLiteral("novel-234.pdf"));
        QPdfWriter writer(file);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A5));
        writer.setPageMargins(QMarginsF(40, 40, 40, 40), QPageLayout::Point);
        QPainter painter(&writer);
        QFont font(QStringLiteral("Noto Serif"));
        font.setPixelSize(10);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const double width = writer.width();
        const double lineHeight = 13.0;
        // A5 less the 40-point margins is about 515 points high, which gives 39 lines of 13
        // points.
        const int linesPerPage = int(writer.height() / lineHeight);
        const int pages = 234;
        // The text is laid out first so that it fills the pages evenly.
        QStringList lines;
        for (const QString &paragraph : novelParagraphs(635)) {
            QString line = QStringLiteral("    ");
            for (const QString &word : paragraph.split(QLatin1Char(' '))) {
                // No space is added while the line is still only the indent, so a paragraph starts
                // four spaces in, not five. Breaks fall only between words, so a name is not split
                // over two lines.
                const QString longer = line.trimmed().isEmpty() ? line + word : line + QLatin1Char(' ') + word;
                if (metrics.horizontalAdvance(longer) > width) {
                    lines << line;
                    line = word;
                } else {
                    line = longer;
                }
            }
            lines << line;
        }
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            const qsizetype first = lines.size() * page / pages;
            // Lines past the page's capacity are not drawn, so the text has to fit 234 pages of
            // `linesPerPage` for every name to appear.
            const qsizetype last = std::min(lines.size() * (page + 1) / pages, first + linesPerPage);
            for (qsizetype i = first; i < last; ++i)
                painter.drawText(QPointF(0, 12 + double(i - first) * lineHeight), lines[i]);
        }
        painter.end();
        return file;
    }();
    return path;
}
