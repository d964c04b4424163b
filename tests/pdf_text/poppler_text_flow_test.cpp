// Reflow of every page of the whole books against poppler's own reading
// (pdftotext), an outside reference: every word of poppler's once, each
// of its lines whole, and no two of its blocks read by turns. A page that
// reads otherwise today stands in the table below with its reason; a page
// mended leaves the table in the same change.
#include "poppler_text_flow.h"
#include "whole_book_fixture.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// One page on which a difference from pdftotext is accepted. The table is compared in both
// directions: a listed page may differ, but one that no longer does fails the test, so the rows
// cannot outlive their cause.
struct KnownDeviation
{
    // Compared whole and case-sensitively with Book::file, so it is the bare file name with its
    // extension, never a path.
    const char *file;
    // Counted from 1, as PdfPageText::pageNumber is, not the index into poppler's list.
    int page;
    const char *reason;
};

// The test gathers every row of a book before it looks at the pages, so the order of rows has no
// effect and a book may have as many as it needs. A row excuses the whole page, whatever the
// difference on it is, not just the one its reason describes.
constexpr KnownDeviation knownDeviations[] = {
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 17,
     "reads a displayed formula's parts (braces, cases, labels) by position, where pdftotext sets them apart"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 31,
     "reads a displayed formula's parts (braces, cases, labels) by position, where pdftotext sets them apart"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 37,
     "reads a displayed formula's parts (braces, cases, labels) by position, where pdftotext sets them apart"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 41,
     "pdftotext reads the two captions under the figures across each other; reflow reads each caption whole "
     "(checked by hand; the page shapes table holds the page)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 43,
     "pdftotext reads the two captions under the figures across each other; reflow reads each caption whole "
     "(checked by hand; the page shapes table holds the page)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 48,
     "pdftotext reads the two captions under the figures across each other; reflow reads each caption whole "
     "(checked by hand; the page shapes table holds the page)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 49,
     "pdftotext sets the formulas of one proof line, a wide space apart, each apart; reflow reads the line left "
     "to right (checked by hand; the page shapes table holds the page)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 71,
     "reads a displayed formula's parts (braces, cases, labels) by position, where pdftotext sets them apart"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 75,
     "pdftotext reads the two captions under the figures across each other; reflow reads each caption whole "
     "(checked by hand; the page shapes table holds the page)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 89,
     "reads a display of stacked fractions row by row, a block each, and the word broken before it "
     "(\"Doppelver-\" / \"h\u00e4ltnis\") in two blocks (fault: issue 157.2)"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 96,
     "reads a displayed formula's parts (braces, cases, labels) by position, where pdftotext sets them apart"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 97,
     "reads a displayed formula's parts (braces, cases, labels) by position, where pdftotext sets them apart"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 99,
     "pdftotext sets \"Para-\" / \"metrisierung\" apart round a formula; reflow joins the word"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 104,
     "reads a displayed formula's parts (braces, cases, labels) by position, where pdftotext sets them apart"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 108,
     "reads a displayed formula's parts (braces, cases, labels) by position, where pdftotext sets them apart"},
    {"pypdf-sample-009-GeoTopo-komprimiert.pdf", 114,
     "pdftotext reads the column of symbols, then the column of their meanings; reflow reads each symbol with "
     "its meaning (checked by hand; the page shapes table holds the page)"},
    {"pypdf-sample-026-multicolumn.pdf", 3,
     "a table: reflow reads it row by row, pdftotext column by column"},
    {"vivliostyle-vf2022report-ja.pdf", 1,
     "pdftotext reads the contents' last entry (\u7406\u4e8b) before the second chapter's sections; reflow reads it "
     "where it stands, below them (checked by hand; the page shapes table holds the page)"},
    {"vivliostyle-vf2022report-ja.pdf", 3,
     "a table: reflow reads it row by row, pdftotext column by column"},
    {"vivliostyle-vf2022report-ja.pdf", 5,
     "a table: reflow reads it row by row, pdftotext column by column"},
    {"vivliostyle-vf2022report-ja.pdf", 7,
     "a table: reflow reads it row by row, pdftotext column by column"},
    {"vivliostyle-vf2022report-ja.pdf", 8,
     "a table: reflow reads it row by row, pdftotext column by column"},
};

} // namespace

// Walks the books page by page and sorts each page by two questions: does it differ from poppler,
// and is it listed? Differing and unlisted is a fault, agreeing and listed is mended, and the
// other two pairs pass in silence. Results are gathered in lists, not asserted on the spot, so one
// run names every page.
TEST_F(PdfWholeBooks, ReflowReadsPopplersWordsOnceWithoutMixingItsBlocks)
{
    // Without the tool there is nothing to compare with. On a developer's machine that skips the
    // test; where CI is set, to whatever value, it fails, since a skip there would let the
    // comparison drop out unnoticed.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "no pdftotext (poppler-utils; scripts/install-deps installs it)";
        GTEST_SKIP() << "no pdftotext (poppler-utils; scripts/install-deps installs it)";
    }
    QStringList faults;
    QStringList mended;
    int pages = 0;
    for (const Book &book : books()) {
        QString error;
        // An empty optional means poppler's reading could not be had. The ASSERT then ends the
        // test at this book, before the lists are reported; the message carries the reason from
        // error.
        const std::optional<QList<PopplerTextFlow::Page>> poppler =
            PopplerTextFlow::read(book.path, book.password, &error);
        ASSERT_TRUE(poppler.has_value()) << error.toStdString();
        // Starts as all listed pages of this book and is crossed off as pages are met, so what is
        // left after the loop are rows that matched no page.
        QList<int> listed;
        for (const KnownDeviation &known : knownDeviations)
            if (book.file == QLatin1String(known.file))
                listed.append(known.page);
        for (const Page &page : book.pages) {
            const int number = page.text.pageNumber;
            ++pages;
            // Page numbers start at 1 and poppler's list at 0: page 17 is compared with entry 16.
            // QList::value gives a default Page where poppler's list is shorter, so a missing
            // entry is compared as an empty page instead of reading out of range.
            const QString deviation =
                PopplerTextFlow::deviation(poppler->value(number - 1), page.blocks);
            const QString where = book.file + QStringLiteral(" p. ") + QString::number(number);
            // For example, page 17 of the GeoTopo book is listed: while it differs neither branch
            // is taken, and once its deviation comes back empty it goes to mended.
            if (!deviation.isEmpty() && !listed.contains(number))
                faults.append(where + QStringLiteral(": ") + deviation);
            else if (deviation.isEmpty() && listed.contains(number))
                mended.append(where);
            // Has to follow the two checks above, which still need the number in the list.
            // removeAll also clears a page listed twice.
            listed.removeAll(number);
        }
        // book.pages holds just the pages whose text loaded, so a listed page whose text did not
        // load ends up here as well as a wrong number.
        for (const int page : listed)
            faults.append(book.file + QStringLiteral(" p. ") + QString::number(page)
                          + QStringLiteral(": listed, but the book has no such page"));
    }
    std::cout << "[ poppler ] " << pages << " pages compared" << std::endl;
    // EXPECT, not ASSERT, so that the mended pages below are reported in the same run.
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " pages read otherwise than pdftotext:\n"
                                  << faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(mended.isEmpty()) << "these pages now read as pdftotext does: remove their entries from "
                                     "knownDeviations\n"
                                  << mended.join(QLatin1Char('\n')).toStdString();
}
