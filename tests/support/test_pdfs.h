#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>

class QPainter;

// A PDF written by QPdfWriter at 72 dpi without margins: one page per size
// (points), `paint` called for each page with its index.
QByteArray writePdf(const QList<QSizeF> &pages, const std::function<void(QPainter &, int)> &paint);

// A run of a line of typesetTestPdf: in the text font (Latin-1) or in the
// maths symbol font (only ∈ → × ∀ ∼).
struct TestPdfRun
{
    QString text;
    bool symbol = false;
};

// A line of typesetTestPdf: its runs one after the other from x on the
// baseline y (points, y up), in type of `size` points.
struct TestPdfLine
{
    QList<TestPdfRun> runs;
    double y = 0;
    double x = 72;
    double size = 10.95;
};

// Pages of 595 x 842 pt written by hand as a producer writes them: a text
// face with a book face's metrics (its boxes 0.888 em tall) and a symbol
// font whose boxes are 1.735 em tall, as the engine reads TeX's symbol
// fonts; the information dictionary names the producer and creator.
QByteArray typesetTestPdf(const QList<QList<TestPdfLine>> &pages, const QByteArray &producer,
                          const QByteArray &creator);

// A one-page PDF (400 x 300 pt) written by hand, drawing `content` with
// Helvetica as /F1, whose text map reads "A" and "B" as themselves and "x" as
// U+20BB7 (a character QPdfWriter cannot map).
QByteArray handWrittenPdf(const QByteArray &content);

// An outline entry of outlinedPdf: its title (Latin-1), the page it opens
// (1-based), the entries under it and the top its XYZ destination names
// (points, y up; 400 is the page's top).
struct TestOutlineEntry
{
    QString title;
    int page = 1;
    QList<TestOutlineEntry> children;
    double top = 400;
};

// Pages of 300 x 400 pt, each showing "Page N" in Helvetica, written by hand
// with the given outline (QPdfWriter writes none).
QByteArray outlinedPdf(int pageCount, const QList<TestOutlineEntry> &outline);

// A table page (480 x 400 pt) in 11 px type of `family`: the title, then one
// line per row, `rowStep` pixels apart: the row's first cell at the left,
// the others set flush right in 80-pt columns. Rows closer than about 1.5
// times the type size make the engine read the figures down their columns.
QByteArray tablePdf(const QString &family, const QString &title, const QList<QStringList> &rows, double rowStep);

struct TestTable
{
    QString title;
    QList<QStringList> rows; // the header row first
};

// A budget table of a Japanese report: item names with four columns of
// figures, for "Noto Sans CJK JP".
TestTable japaneseBudgetTable();
