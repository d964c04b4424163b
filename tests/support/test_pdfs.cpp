/*
 * Builds small PDF documents in memory for tests, in two ways. One paints through QPdfWriter with
 * a callback, which tablePdf uses to set a table; the other writes PDF syntax by hand as a list of
 * object bodies. In the second way an object's number is its place in the list plus one, so
 * references are worked out from positions, and serializeTestPdfObjects turns the finished list
 * into a file with its offsets and trailer. The catalogue must therefore stand first in the list,
 * and an object must not move once another refers to it.
 */
#include "support/test_pdfs.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>

// One painter serves the whole document, so nothing here resets a font or pen that `paint` sets on
// one page before it is called for the next.
QByteArray writePdf(const QList<QSizeF> &pages, const std::function<void(QPainter &, int)> &paint)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dpi without margins one painter unit is one point from the sheet's top left corner, so
    // callbacks can draw in page points directly.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The first page starts with the painter, so its size has to be set before. value(0) gives a
    // default size for an empty list instead of reading past its end, and ExactMatch keeps an odd
    // size from snapping to a standard one.
    writer.setPageSize(QPageSize(pages.value(0), QPageSize::Point, QString(), QPageSize::ExactMatch));
    QPainter painter(&writer);
    for (int i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            // The size applies to the page begun next, so it must be set before newPage().
            writer.setPageSize(QPageSize(pages[i], QPageSize::Point, QString(), QPageSize::ExactMatch));
            writer.newPage();
        }
        paint(painter, i);
    }
    // Ending the painter finishes the document; before that `bytes` lacks the closing parts of the
    // file.
    painter.end();
    return bytes;
}

QByteArray tablePdf(const QString &family, const QString &title, const QList<QStringList> &rows, double rowStep)
{
    return writePdf({QSizeF(480, 400)}, [&](QPainter &painter, int) {
        QFont font(family);
        font.setPixelSize(11);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        painter.drawText(QPointF(40, 40), title);
        for (int r = 0; r < rows.size(); ++r) {
            // Baseline of the row: with a rowStep of 16, row 3 sits at 80 + 48 = 128.
            const double y = 80 + r * rowStep;
            painter.drawText(QPointF(40, y), rows[r].value(0));
            for (int c = 1; c < rows[r].size(); ++c) {
                // Right edges fall at 220, 300, 380 and 460 for cells 1 to 4. On the 480 pt page a
                // fifth would end at 540, past the edge.
                const double right = 140 + 80 * c;
                painter.drawText(QPointF(right - metrics.horizontalAdvance(rows[r][c]), y), rows[r][c]);
            }
        }
    });
}

// Within each row the second and third figures are each 4,321 above the one before (1,337,653,
// 1,341,974, 1,346,295), and no figure occurs twice, so a cell read into the wrong place can be
// told from its value.
TestTable japaneseBudgetTable()
{
    return {QStringLiteral("第7表 性質別歳出の状況（単位：千円）"),
            {{"区分", "令和4年度", "令和5年度", "増減", "増減率"},
             {"物件費", "1,337,653", "1,341,974", "1,346,295", "5.5"},
             {"維持補修費", "1,436,418", "1,440,739", "1,445,060", "12.5"},
             {"扶助費", "1,535,183", "1,539,504", "1,543,825", "0.5"},
             {"補助費等", "1,633,948", "1,638,269", "1,642,590", "7.5"},
             {"普通建設事業費", "1,732,713", "1,737,034", "1,741,355", "-4.5"},
             {"公債費", "1,930,243", "1,934,564", "1,938,885", "9.5"}}};
}

namespace {

// Objects numbered from 1, the cross-reference table and the trailer.
QByteArray serializeTestPdfObjects(const QList<QByteArray> &objects, int info = 0)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken just before the object is appended: the first offset is 9, the length of the
        // header line.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 heads the list of free objects, which is why the count here and /Size below are one
    // more than the number of objects.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // A cross-reference entry is exactly 20 bytes, so the offset is padded to ten digits (9
    // becomes 0000000009) and the blank before the line break has to stay.
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    const QByteArray infoEntry = info > 0 ? " /Info " + QByteArray::number(info) + " 0 R" : QByteArray();
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R" + infoEntry
        + " >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

QByteArray typesetTestPdf(const QList<QList<TestPdfLine>> &pages, const QByteArray &producer,
                          const QByteArray &creator)
{
    // The symbol font's codes as TeX's symbol font has them.
    const QList<std::pair<QChar, char>> symbols{
        {QChar(0x2208), 0x32}, {QChar(0x2192), 0x21}, {QChar(0x00D7), 0x02}, {QChar(0x2200), 0x38}, {QChar(0x223C), 0x18}};
    // Turns a run into a PDF string with one byte per character. In a symbol run the table
    // replaces the Latin-1 code, so "×" becomes 0x02 there but stays 0xD7 in the text font.
    const auto literal = [&](const TestPdfRun &run) {
        QByteArray bytes;
        for (const QChar c : run.text) {
            char code = c.toLatin1();
            if (run.symbol)
                for (const auto &[symbol, symbolCode] : symbols)
                    if (symbol == c)
                        code = symbolCode;
            // Backslashes and parentheses would end or alter the string, so they are escaped,
            // after the symbol code has been chosen.
            if (code == '\\' || code == '(' || code == ')')
                bytes += '\\';
            bytes += code;
        }
        return "(" + bytes + ")";
    };
    // /Length counts the data alone, not the line break put before endstream.
    const auto stream = [](const QByteArray &data) {
        return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // The text map is generated from the same table as the string codes, so a symbol added there
    // is both drawn and mapped back; ∈ gives <32> <2208>.
    QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                      "/CMapName /Quorvel-Symbols def /CMapType 2 def\n"
                      "1 begincodespacerange <00> <FF> endcodespacerange\n"
                      + QByteArray::number(symbols.size()) + " beginbfchar";
    for (const auto &[symbol, code] : symbols)
        cmap += " <" + QByteArray(1, code).toHex().toUpper() + "> <"
            + QByteArray::number(symbol.unicode(), 16).rightJustified(4, '0').toUpper() + ">";
    cmap += " endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
    QByteArray textWidths = "[";
    // The widths must match /FirstChar and /LastChar below: 224 entries for codes 32 to 255, and
    // 128 for codes 0 to 127 in the symbol font.
    for (int code = 32; code <= 255; ++code)
        textWidths += code == 32 ? "333 " : "500 ";
    textWidths += "]";
    QByteArray symbolWidths = "[";
    for (int code = 0; code <= 127; ++code)
        symbolWidths += "778 ";
    symbolWidths += "]";

    // 1 catalogue, 2 page tree, 3 text font, 4 its descriptor, 5 symbol
    // font, 6 its descriptor, 7 its text map, 8 information; then per page
    // the page and its contents.
    const int firstPage = 9;
    // The page tree is left empty at index 1 until the page numbers are known. The descriptors
    // give the box heights: 694 + 194 = 888 thousandths of an em for the text font, 775 + 960 =
    // 1735 for the symbols. Producer and creator go in unescaped, so they must already be valid
    // inside a PDF string.
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        QByteArray(),
        "<< /Type /Font /Subtype /Type1 /BaseFont /QuorvelBook /FirstChar 32 /LastChar 255 /Widths " + textWidths
            + " /Encoding /WinAnsiEncoding /FontDescriptor 4 0 R >>",
        "<< /Type /FontDescriptor /FontName /QuorvelBook /Flags 34 /FontBBox [-40 -250 1009 750] /ItalicAngle 0"
        " /Ascent 694 /Descent -194 /CapHeight 683 /StemV 69 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /QuorvelSymbols /FirstChar 0 /LastChar 127 /Widths "
            + symbolWidths + " /FontDescriptor 6 0 R /ToUnicode 7 0 R >>",
        "<< /Type /FontDescriptor /FontName /QuorvelSymbols /Flags 4 /FontBBox [-29 -960 1116 775] /ItalicAngle -14"
        " /Ascent 775 /Descent -960 /CapHeight 683 /StemV 40 >>",
        stream(cmap),
        "<< /Producer (" + producer + ") /Creator (" + creator + ") >>",
    };
    QByteArray kids;
    for (int p = 0; p < pages.size(); ++p) {
        QByteArray content;
        for (const TestPdfLine &line : pages[p]) {
            const QByteArray size = QByteArray::number(line.size, 'f', 2);
            // BT resets the text position, so x and y count from the page's corner for each line.
            // Only the first run is placed; the others follow where the glyph widths leave off.
            content += "BT " + QByteArray::number(line.x, 'f', 2) + " " + QByteArray::number(line.y, 'f', 2) + " Td";
            for (const TestPdfRun &run : line.runs)
                content += QByteArray(run.symbol ? " /F2 " : " /F1 ") + size + " Tf " + literal(run) + " Tj";
            content += " ET\n";
        }
        // Pages and contents alternate: the second page is object 11 and its contents object 12.
        // Both must be appended in this order.
        const int number = firstPage + 2 * p;
        kids += QByteArray::number(number) + " 0 R ";
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R"
                       " /F2 5 0 R >> >> /Contents "
                       + QByteArray::number(number + 1) + " 0 R >>");
        objects.append(stream(content));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    return serializeTestPdfObjects(objects, 8);
}

QByteArray handWrittenPdf(const QByteArray &content)
{
    // Codes map to UTF-16, so U+20BB7 needs the surrogate pair D842 DFB7: 0x20BB7 - 0x10000 =
    // 0x10BB7, whose upper bits give 0x42 and lower ten bits 0x3B7.
    const QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "/CMapName /Quorvel-Test def /CMapType 2 def\n"
                            "1 begincodespacerange <00> <FF> endcodespacerange\n"
                            "3 beginbfchar <41> <0041> <42> <0042> <78> <D842DFB7> endbfchar\n"
                            "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Length " + QByteArray::number(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream",
    };
    return serializeTestPdfObjects(objects);
}

namespace {

// An outline entry with the object numbers of its neighbours; 0 means none, as numbering starts at
// 1. `entry` points into the caller's outline, which must outlive the slot. The first three fields
// are filled by position, so their order matters.
struct TestOutlineSlot
{
    const TestOutlineEntry *entry = nullptr;
    int number = 0;
    int parent = 0;
    int prev = 0;
    int next = 0;
    int first = 0;
    int last = 0;
    int count = 0;
};

QByteArray testPdfLiteral(const QString &text)
{
    QByteArray out = text.toLatin1();
    // The backslash goes first; otherwise the ones added before parentheses would be doubled in
    // turn.
    out.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
    return "(" + out + ")";
}

// Numbers the entries depth first from `next`; answers the siblings' numbers.
QList<int> numberTestOutline(const QList<TestOutlineEntry> &entries, int parent, int &next,
                             QList<TestOutlineSlot> &numbered)
{
    QList<int> numbers;
    for (const TestOutlineEntry &entry : entries) {
        // An index is kept instead of a reference because the recursive call appends to the same
        // list and may move its elements.
        const int index = int(numbered.size());
        numbered.append(TestOutlineSlot{&entry, next++, parent});
        numbers.append(numbered[index].number);
        const QList<int> children = numberTestOutline(entry.children, numbered[index].number, next, numbered);
        if (!children.isEmpty()) {
            numbered[index].first = children.first();
            numbered[index].last = children.last();
            numbered[index].count = int(children.size());
        }
    }
    // A sibling's number depends on how many entries lie under those before it, so the links wait
    // until all are numbered. From 9, A with two children and then B get 9, 10, 11 and 12: A's
    // next is 12, its first and last are 10 and 11.
    for (qsizetype i = 0; i < numbers.size(); ++i)
        for (TestOutlineSlot &slot : numbered)
            if (slot.number == numbers[i]) {
                slot.prev = i > 0 ? numbers[i - 1] : 0;
                slot.next = i + 1 < numbers.size() ? numbers[i + 1] : 0;
            }
    return numbers;
}

} // namespace

QByteArray outlinedPdf(int pageCount, const QList<TestOutlineEntry> &outline)
{
    auto ref = [](int number) { return QByteArray::number(number) + " 0 R"; };
    const int firstPage = 5;
    // Four fixed objects, then a page and its contents for each page; object n lies at index n -
    // 1.
    QList<QByteArray> objects(4 + 2 * pageCount);
    QByteArray kids;
    for (int i = 0; i < pageCount; ++i) {
        const int page = firstPage + 2 * i;
        kids += ref(page) + " ";
        const QByteArray content = "BT /F1 24 Tf 20 340 Td (Page " + QByteArray::number(i + 1) + ") Tj ET";
        objects[page - 1] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << /Font << /F1 4 0 R "
                            ">> >> /Contents " + ref(page + 1) + " >>";
        objects[page] = "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                        "\nendstream";
    }
    // Outline entries follow the last page's contents: with three pages they start at 11. Object
    // 3, the outline root, is the parent of the top entries.
    int next = firstPage + 2 * pageCount;
    QList<TestOutlineSlot> numbered;
    const QList<int> top = numberTestOutline(outline, 3, next, numbered);
    objects[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(pageCount) + " >>";
    objects[2] = top.isEmpty() ? QByteArray("<< /Type /Outlines /Count 0 >>")
                               : "<< /Type /Outlines /First " + ref(top.first()) + " /Last " + ref(top.last()) +
                                     " /Count " + QByteArray::number(top.size()) + " >>";
    objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // `next` is now the first unused number, so next - 1 objects are needed.
    objects.resize(next - 1);
    for (const TestOutlineSlot &slot : std::as_const(numbered)) {
        // Pages out of range go to the nearest page; the inner max keeps clamp's bounds in order
        // when there are no pages.
        const int page = std::clamp(slot.entry->page, 1, std::max(1, pageCount));
        // Page 3 is object 5 + 2 * 2 = 9. The closing 0 of the destination leaves the reader's
        // zoom as it is.
        QByteArray item = "<< /Title " + testPdfLiteral(slot.entry->title) + " /Parent " + ref(slot.parent) +
                          " /Dest [" + ref(firstPage + 2 * (page - 1)) + " /XYZ 0 " +
                          QByteArray::number(slot.entry->top) + " 0]";
        if (slot.prev)
            item += " /Prev " + ref(slot.prev);
        if (slot.next)
            item += " /Next " + ref(slot.next);
        if (slot.first)
            item += " /First " + ref(slot.first) + " /Last " + ref(slot.last) + " /Count " +
                    QByteArray::number(slot.count);
        objects[slot.number - 1] = item + " >>";
    }
    return serializeTestPdfObjects(objects);
}
