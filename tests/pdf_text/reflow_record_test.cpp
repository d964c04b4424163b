// Reflow's blocks of every page of the whole books against their committed
// records (tests/pdf_text/records/): a change in how a page reads shows as
// the page's lines, recorded and read now. A change that reads a page
// better records it anew in its own commit:
//   QUORVEL_RECORD=1 ./test_pdf_text --gtest_filter=PdfWholeBooks.ReflowReadsEveryPageAsRecorded
#include "reflow_record.h"
#include "whole_book_fixture.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <iostream>

TEST_F(PdfWholeBooks, ReflowReadsEveryPageAsRecorded)
{
    const bool recording = qEnvironmentVariableIsSet("QUORVEL_RECORD");
    QStringList faults;
    int changedPages = 0;
    for (const Book &book : books()) {
        QStringList lines;
        for (const Page &page : book.pages)
            lines += ReflowRecord::linesOf(page.text.pageNumber, page.blocks);
        const QString path = ReflowRecord::pathFor(book.file);
        if (recording) {
            EXPECT_TRUE(ReflowRecord::write(path, book.file, lines)) << "cannot write " << path.toStdString();
            continue;
        }
        const std::optional<QMap<int, QStringList>> recorded = ReflowRecord::read(path);
        if (!recorded) {
            faults.append(book.file + QStringLiteral(": no record at ") + path);
            continue;
        }
        const QMap<int, QStringList> now = ReflowRecord::byPage(lines);
        QList<int> pages = recorded->keys() + now.keys();
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        for (const int page : pages) {
            const QStringList before = recorded->value(page);
            const QStringList after = now.value(page);
            if (before == after)
                continue;
            ++changedPages;
            faults.append(book.file + QStringLiteral(" p. ") + QString::number(page) + QStringLiteral(":\n")
                          + ReflowRecord::difference(before, after));
        }
    }
    if (recording)
        std::cout << "[ records ] written for " << books().size() << " books" << std::endl;
    EXPECT_TRUE(faults.isEmpty()) << changedPages << " pages read otherwise than recorded (- recorded, + now):\n"
                                  << faults.join(QLatin1Char('\n')).toStdString()
                                  << "\nWhere a page now reads better, record it anew with QUORVEL_RECORD=1 "
                                     "./test_pdf_text --gtest_filter=PdfWholeBooks.ReflowReadsEveryPageAsRecorded";
}
