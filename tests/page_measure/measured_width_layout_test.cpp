/*
 * Checks that asking a paragraph for its widest line before layout does not change the layout that
 * follows. For each case one box is measured and then laid out, a second is laid out straight
 * away, and the two are compared in size, lines, rectangles, hits and painted pixels at several
 * widths. makeParagraph builds a new box for each use, so nothing kept from one measure or layout
 * can reach the next comparison.
 */
#include "core/theme/linux_fallback_fonts.h"
#include "layout/inline_code_box.h"
#include "layout/paragraph_box.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A run of text in one style. The defaults let the case table write a plain run as a bare string
// and an italic one as `{text, false, true}`.
struct Piece
{
    Piece(QString text, bool bold = false, bool italic = false) : text(std::move(text)), bold(bold), italic(italic) {}
    QString text;
    bool bold;
    bool italic;
};

struct MeasuredCase
{
    // Inside the parentheses of the initialisers the names mean the parameters, so the moves empty
    // the arguments and not the members.
    MeasuredCase(std::string name, std::vector<Piece> pieces, QString family, bool wrap = true,
                 Qt::Alignment alignment = Qt::AlignLeft, QString code = {})
        : name(std::move(name)), pieces(std::move(pieces)), family(std::move(family)), wrap(wrap),
          alignment(alignment), code(std::move(code))
    {
    }
    std::string name;
    std::vector<Piece> pieces;
    QString family;
    // Off for preformatted text, whose lines may run past the layout width.
    bool wrap;
    Qt::Alignment alignment;
    QString code; // inline code after the pieces
};

// Builds the case's paragraph from scratch: the pieces in order, then the inline code as an
// embedded object. Equal cases give equal boxes, which the comparisons rely on.
std::unique_ptr<ParagraphBox> makeParagraph(const MeasuredCase &c)
{
    QFont font(c.family);
    font.setPixelSize(18);
    auto box = std::make_unique<ParagraphBox>(font, Qt::black, c.alignment, 1.4);
    box->setWrapping(c.wrap);
    // Position of the next run in the paragraph's text, counted in QString's UTF-16 units. "const
    // " followed by "auto" puts the bold run at 6, and the code box carries on from the same
    // count.
    int offset = 0;
    for (const Piece &piece : c.pieces) {
        QTextCharFormat format;
        QFont pieceFont = font;
        pieceFont.setBold(piece.bold);
        pieceFont.setItalic(piece.italic);
        format.setFont(pieceFont);
        box->appendText(piece.text, format, offset);
        offset += int(piece.text.size());
    }
    if (!c.code.isEmpty()) {
        QFont mono(QStringLiteral("Noto Sans Mono"));
        mono.setPixelSize(16);
        QTextCharFormat codeFormat;
        codeFormat.setFont(mono);
        // The code is a box of its own with its own font. Padding, background and text are all set
        // before appendObject, because the pointer is moved away there.
        auto code = std::make_unique<InlineCodeBox>(mono, Qt::darkGray, c.code);
        code->padding = BoxEdges{1, 5, 1, 5};
        code->decoration.background = QColor(0, 0, 0, 16);
        code->appendText(c.code, codeFormat, offset);
        box->appendObject(std::move(code), QTextCharFormat());
    }
    return box;
}

// Paints on white with spare room of 40 px to the right and 10 px below, so ink that leans out of
// the box, such as an italic ending, is compared too.
QImage painted(const ParagraphBox &box)
{
    QImage image(QSize(int(box.size().width()) + 40, int(box.size().height()) + 10), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    box.paint(&painter, QPointF(0, 0), QRectF(image.rect()));
    return image;
}

// A box whose width was measured (a table cell, a preformatted block, inline
// code) and then laid out gets the lines, rectangles, hits and pixels of one
// laid out straight at that width, whether or not the measure's lines are
// kept.
TEST(MeasuredWidthLayout, MeasuredBoxesLayOutAsBoxesLaidOutDirectly)
{
    LinuxFallbackFonts::ensureBundledFontRegistered();
    const QString serif = QStringLiteral("Noto Serif");
    const QString mono = QStringLiteral("Noto Sans Mono");
    // U+2028 breaks a line inside one paragraph, so a listing or a two-line cell stays a single
    // box and the widest of its lines decides the ideal width.
    const QChar separator(0x2028);
    const std::vector<MeasuredCase> cases = {
        {"preformatted lines", {{QStringLiteral("int main() {") + separator + QStringLiteral("    return 0;") +
                                 separator + QStringLiteral("}")}},
         mono, false},
        {"preformatted bold keyword", {{QStringLiteral("const ")}, {QStringLiteral("auto"), true}, {QStringLiteral(" x = 1;")}},
         mono, false},
        {"inline code", {{QStringLiteral("std::vector<int> values")}}, mono, false},
        {"cell words", {{QStringLiteral("Parameter name and value")}}, serif},
        {"cell of inline code", {}, serif, true, Qt::AlignLeft, QStringLiteral("max_connections")},
        {"words and inline code", {{QStringLiteral("Set ")}}, serif, true, Qt::AlignLeft, QStringLiteral("-O2")},
        {"preformatted with inline code", {{QStringLiteral("run ")}}, mono, false, Qt::AlignLeft,
         QStringLiteral("make all")},
        {"cell ending in italic ink", {{QStringLiteral("Staff of ")}, {QStringLiteral("Wolf"), false, true}}, serif},
        {"cell of two lines", {{QStringLiteral("first line") + separator + QStringLiteral("second, longer line")}},
         serif},
        {"cell centred", {{QStringLiteral("Centred ")}, {QStringLiteral("heading"), true}}, serif, true, Qt::AlignHCenter},
        {"cell to the right", {{QStringLiteral("12.50 ")}, {QStringLiteral("EUR"), true}}, serif, true, Qt::AlignRight},
        {"cell justified", {{QStringLiteral("justified words") + separator + QStringLiteral("more words here")}},
         serif, true, Qt::AlignJustify},
        {"right-to-left cell", {{QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd")}}, serif},
        {"Japanese cell", {{QString::fromUtf8("\u65e5\u672c\u8a9e\u306e\u6587\u66f8\u3067\u3059\u3002")}}, serif},
    };
    for (const MeasuredCase &c : cases) {
        const qreal ideal = makeParagraph(c)->maxIntrinsicWidth();
        ASSERT_GT(ideal, 0) << c.name;
        // Compared exactly, without a tolerance: the box's own measure has to equal the width its
        // document reports.
        EXPECT_EQ(ideal, makeParagraph(c)->documentIdealWidth()) << c.name;
        // The exact fit, a little and a lot of slack, three times the width, and a width too
        // narrow for the widest line. The last is kept at 20 or more: an ideal of 200 gives 100,
        // an ideal of 30 gives 20 instead of 15.
        for (const qreal width : {ideal, ideal + 3, ideal + 60, ideal * 3, std::max<qreal>(20, ideal / 2)}) {
            const std::string where = c.name + " at " + std::to_string(width) + " (widest " + std::to_string(ideal) + ")";
            auto measured = makeParagraph(c);
            // More than a check: this call is the measure under test. `direct` below is never
            // asked for its width.
            EXPECT_EQ(measured->maxIntrinsicWidth(), ideal) << where;
            measured->layout(width);
            // Laid out twice at the same width: the second keeps the first.
            measured->layout(width);
            auto direct = makeParagraph(c);
            direct->layout(width);
            EXPECT_EQ(measured->size(), direct->size()) << where;
            EXPECT_EQ(measured->documentLineExtents(), direct->documentLineExtents()) << where;
            // Compares the box with itself: the line extents it reports must be those of its
            // document, whether or not they were kept from the measure.
            EXPECT_EQ(measured->lineExtents(), measured->documentLineExtents()) << where;
            EXPECT_EQ(measured->lineRects(), direct->lineRects()) << where;
            const int length = 1000; // past the text, inline code included
            QList<QRectF> measuredRanges, directRanges;
            measured->collectRangeRects(QPointF(), measured->nodeId(), 0, length, measuredRanges);
            direct->collectRangeRects(QPointF(), direct->nodeId(), 0, length, directRanges);
            EXPECT_EQ(measuredRanges, directRanges) << where;
            for (const QRectF &line : direct->lineRects()) {
                // The first x counts from the box's left edge, not the line's, so on a centred or
                // right-aligned line it can fall before the text. The others are the line's middle
                // and a point 2 px inside its right end.
                for (const qreal x : {2.0, line.center().x(), line.right() - 2}) {
                    const QPointF point(x, line.center().y());
                    const auto a = measured->hitTest(point);
                    const auto b = direct->hitTest(point);
                    EXPECT_EQ(a.has_value(), b.has_value()) << where;
                    // A hit in one box and a miss in the other has been reported above; offsets
                    // exist to compare when both hit.
                    if (a && b) {
                        EXPECT_EQ(a->offset, b->offset) << where << " x " << x;
                    }
                }
            }
            EXPECT_EQ(painted(*measured), painted(*direct)) << where;
            // Measured again after the layout, then laid out at another width.
            measured->layout(width + 40);
            // Both boxes are laid out a second time here, so lines left over from the first width
            // would show up as a difference.
            direct->layout(width + 40);
            EXPECT_EQ(measured->documentLineExtents(), direct->documentLineExtents()) << where << " then wider";
            EXPECT_EQ(painted(*measured), painted(*direct)) << where << " then wider";
        }
    }
}

} // namespace
