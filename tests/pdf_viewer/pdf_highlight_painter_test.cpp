// Highlights and look-up marks drawn over a page from its character boxes.
#include "pdf/pdf_locators.h"
#include "pdf/pdf_text_cache.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "services/theme_manager.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"

#include "../pdf_text/scripted_pdf.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Builds a highlight from page numbers. The end offset is exclusive: 0 to 9 covers nine
// characters. The colour is ARGB, an opaque yellow unless given.
Highlight mark(const QString &id, int startPage, int startOffset, int endPage, int endOffset, quint32 color = 0xFFFFEB3B,
               std::optional<QString> note = std::nullopt, std::optional<QString> text = std::nullopt)
{
    return Highlight{id, pdfNodeId(startPage), startOffset, pdfNodeId(endPage), endOffset, color, note, text};
}

// A 100 x 100 pt page; characters 10 pt wide and 10 pt tall.
PdfPageText textOf(int pageNumber, const QList<PdfTextRect> &boxes)
{
    // The text is made as long as the list of boxes, so each character offset has its box.
    PdfPageText text;
    text.pageNumber = pageNumber;
    text.text = QString(boxes.size(), QLatin1Char('a'));
    text.charRects = boxes;
    return text;
}

// "aaaa\nbbbb": two lines of four characters, the line break a zero-width box.
PdfPageText twoLines(int pageNumber)
{
    // Boxes are left, top, right, bottom in points, y growing upwards. Offsets 0 to 3 fill x 10 to
    // 50 between y 90 and 80, offset 4 is the break, and 5 to 8 lie between y 70 and 60. In an
    // image of 100 rows that puts the lines at rows 10 to 20 and 30 to 40, which the pixel checks
    // below count on.
    QList<PdfTextRect> boxes;
    for (int i = 0; i < 4; ++i)
        boxes.append({10.0 + 10 * i, 90, 20.0 + 10 * i, 80});
    boxes.append({50, 90, 50, 80});
    for (int i = 0; i < 4; ++i)
        boxes.append({10.0 + 10 * i, 70, 20.0 + 10 * i, 60});
    return textOf(pageNumber, boxes);
}

// Four characters of a column read top to bottom.
PdfPageText column(int pageNumber)
{
    // x stays at 40 to 50 while y falls from 90 to 50, so the column covers rows 10 to 50 of the
    // image.
    QList<PdfTextRect> boxes;
    for (int i = 0; i < 4; ++i)
        boxes.append({40, 90.0 - 10 * i, 50, 80.0 - 10 * i});
    return textOf(pageNumber, boxes);
}

// The members are declared in order of need: timers take the clock, the cache takes source and
// timers, the painter takes cache and themes. Destruction runs backwards, so none outlives what it
// was given; keep that order when adding one.
class HighlightPainterTest : public ::testing::Test
{
protected:
    FakeClock clock;
    FakeTimerSource timers{clock};
    // Six pages of 100 x 100 pt. The painter is given the same count, which the test of pages past
    // the end depends on.
    ScriptedSource source{6, 100, 100};
    PdfTextCache cache{source, {}, TextAnalysisHooks{}, timers};
    ThemeManager themes;
    int repaints = 0;
    PdfHighlightPainter painter{[this] { ++repaints; }, cache, themes, 6};

    void setTheme(const QString &id)
    {
        auto task = themes.setThemeId(id);
        pumpEvents();
    }

    // Waits until the cache has the page's text, so that the next paint can draw at once instead
    // of asking for it.
    void load(int page) { settled(cache.pageText(page)); }

    // The page drawn at 1 px a point on white.
    QImage paintPage(int page)
    {
        // At one pixel a point only the direction of y changes: y in points becomes row 100 − y.
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter canvas(&image);
        painter.paint(canvas, QRectF(0, 0, 100, 100), PdfPage{page, 100, 100, true, true});
        canvas.end();
        return image;
    }
};

TEST_F(HighlightPainterTest, ListsAHighlightOnEveryPageItSpans)
{
    source.texts.insert(4, twoLines(4));
    painter.setHighlights({mark(QStringLiteral("h"), 3, 2, 5, 1)});
    // Pages 3, 4 and 5 and no others: the size check catches a neighbour listed by mistake, which
    // the loop would not.
    EXPECT_EQ(painter.highlightsByPage().keys().size(), 3);
    for (int page : {3, 4, 5})
        EXPECT_EQ(painter.highlightsByPage().value(page).size(), 1) << page;

    // 9 is the length of page 4's text. The page lies inside the span, so neither the start offset
    // 2 nor the end offset 1 applies to it and the range is the full 0 to 9.
    const std::optional<std::pair<int, int>> range =
        highlightRangeOnPage(painter.highlightsByPage().value(4).first(), 4, 9);
    ASSERT_TRUE(range);
    EXPECT_EQ(*range, std::make_pair(0, 9));
}

TEST_F(HighlightPainterTest, ListsOnlyTheDocumentsPages)
{
    // A synced record naming a page far past the end lists the pages that
    // exist, at once.
    Highlight far = mark(QStringLiteral("far"), 5, 0, 1, 0);
    far.endNodeId = QStringLiteral("page_2000000000");
    // Only the first record lists anything: from page 5 it is cut off at page 6, the last. The
    // second ends before it starts, and the third has node ids that are not PDF pages.
    painter.setHighlights({far, mark(QStringLiteral("reversed"), 4, 0, 2, 0),
                           Highlight{QStringLiteral("epub"), QStringLiteral("p12"), 0, QStringLiteral("p13"), 3, 0, std::nullopt, std::nullopt}});
    EXPECT_EQ(painter.highlightsByPage().keys().size(), 2);
    EXPECT_EQ(painter.highlightsByPage().value(5).size(), 1);
    EXPECT_EQ(painter.highlightsByPage().value(6).size(), 1);
}

TEST_F(HighlightPainterTest, MergesCharacterBoxesIntoRuns)
{
    const PdfPageText lines = twoLines(1);
    // All nine boxes, the line break included. Its zero-width box at x = 50 neither splits nor
    // widens the first line, and the drop to the second line starts a new run.
    const QList<PdfTextRect> runs = PdfHighlightPainter::_mergeCharRectsIntoRuns(lines.charRects, 0, 9);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0], (PdfTextRect{10, 90, 50, 80}));
    EXPECT_EQ(runs[1], (PdfTextRect{10, 70, 50, 60}));

    // A gap of 21 pt between boxes 10 pt tall splits; 20 pt does not.
    const QList<PdfTextRect> gapped{{0, 10, 10, 0}, {31, 10, 41, 0}, {61, 10, 71, 0}};
    EXPECT_EQ(PdfHighlightPainter::_mergeCharRectsIntoRuns(gapped, 0, 3).size(), 2);

    const QList<PdfTextRect> down = column(1).charRects;
    // Boxes stacked without a gap merge downwards into one tall run, 90 to 50, instead of four
    // short ones.
    EXPECT_EQ(PdfHighlightPainter::_mergeCharRectsIntoRuns(down, 0, 4), (QList<PdfTextRect>{{40, 90, 50, 50}}));

    // Characters narrower than tall still make a line.
    const QList<PdfTextRect> narrow{{0, 15, 8, 0}, {8, 15, 14, 0}, {14, 15, 14, 0}, {19, 15, 27, 0}};
    // Boxes 8 or 6 wide and 15 tall, one of zero width, then a gap of 5 from 14 to 19. A box
    // taller than wide must not be taken for part of a column.
    EXPECT_EQ(PdfHighlightPainter::_mergeCharRectsIntoRuns(narrow, 0, 4), (QList<PdfTextRect>{{0, 15, 27, 0}}));

    // Two columns side by side stay two runs.
    QList<PdfTextRect> columns = down;
    // The second column stands left of the first, with 2 pt between 38 and 40. The step from the
    // foot of one to the head of the other, y 50 back to 90, must not join them.
    for (int i = 0; i < 4; ++i)
        columns.append({28, 90.0 - 10 * i, 38, 80.0 - 10 * i});
    EXPECT_EQ(PdfHighlightPainter::_mergeCharRectsIntoRuns(columns, 0, 8),
              (QList<PdfTextRect>{{40, 90, 50, 50}, {28, 90, 38, 50}}));

    // Touching is not overlapping; past the end is ignored.
    EXPECT_FALSE(PdfHighlightPainter::_sameRun({0, 10, 10, 0}, {10, 20, 20, 10}));
    // The end, 50, is cut to the list's three boxes, which leaves the one at index 2.
    EXPECT_EQ(PdfHighlightPainter::_mergeCharRectsIntoRuns(gapped, 2, 50).size(), 1);
}

struct ColourCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    const char *theme;
    bool active;
    QRgb fill;
    QRgb note;
};

class HighlightColours : public ::testing::TestWithParam<ColourCase>
{
};

TEST_P(HighlightColours, FollowTheTheme)
{
    const ColourCase c = GetParam();
    // Both calls get the same opaque colour, so the alpha in the expected values comes from the
    // painter and not from the highlight.
    EXPECT_EQ(PdfHighlightPainter::fillColor(0xFF2060A0, c.active, QString::fromLatin1(c.theme)).rgba(), c.fill);
    EXPECT_EQ(PdfHighlightPainter::noteColor(0xFF2060A0, QString::fromLatin1(c.theme)).rgba(), c.note);
}

// In the light rows 0x59 is 89, or 0.35 of 255; an active highlight has 0x8C, about 0.55, and a
// note 0xF2, about 0.95. The dark rows keep those alphas and invert each channel: 255 − 0x20 =
// 0xDF. The red theme drops the hue for opaque greys: 0xA6 is 166, about 255 × 0.65, and 0x73 is
// 115, about 255 × 0.45.
INSTANTIATE_TEST_SUITE_P(
    Cases, HighlightColours,
    ::testing::Values(ColourCase{"light", "light", false, 0x592060A0, 0xF22060A0},
                      ColourCase{"lightActive", "light", true, 0x8C2060A0, 0xF22060A0},
                      ColourCase{"red", "true_dark_red", false, 0xFFA6A6A6, 0xFF000000},
                      ColourCase{"redActive", "true_dark_red", true, 0xFF737373, 0xFF000000},
                      ColourCase{"dark", "dark", false, 0x59DF9F5F, 0xF2DF9F5F},
                      ColourCase{"darkActive", "dark", true, 0x8CDF9F5F, 0xF2DF9F5F},
                      ColourCase{"unknownIdIsLight", "sepia", false, 0x592060A0, 0xF22060A0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HighlightPainterTest, FillsEachLineWithMultiplyBlending)
{
    source.texts.insert(1, twoLines(1));
    // The painter draws from cached text; without this the first paint would leave the page white.
    load(1);
    painter.setHighlights({mark(QStringLiteral("h"), 1, 0, 1, 9, 0xFFFF0000)});
    const QImage image = paintPage(1);
    // White multiplied by red at α 0.35: (255, 166, 166).
    EXPECT_EQ(QColor(image.pixel(30, 15)), QColor(255, 166, 166));
    // Row 35 lies in the second line (y 70 to 60), so the highlight is filled line by line; row 25
    // below checks that it is not one box round both.
    EXPECT_EQ(QColor(image.pixel(30, 35)), QColor(255, 166, 166));
    EXPECT_EQ(QColor(image.pixel(30, 25)), QColor(Qt::white)); // between the lines
    EXPECT_EQ(QColor(image.pixel(70, 15)), QColor(Qt::white)); // right of the text

    // Over black, multiplying keeps black: text stays readable.
    QImage black(100, 100, QImage::Format_ARGB32_Premultiplied);
    // Painted straight onto the black image, since paintPage starts from white. Plain blending
    // instead of multiplying would lighten the black to a dark red.
    black.fill(Qt::black);
    QPainter canvas(&black);
    painter.paint(canvas, QRectF(0, 0, 100, 100), PdfPage{1, 100, 100, true, true});
    canvas.end();
    EXPECT_EQ(QColor(black.pixel(30, 15)), QColor(Qt::black));
}

struct NoteCase
{
    const char *name;
    const char *id;
    // Optional, to keep a highlight without a note apart from one whose note is empty; both must
    // go without a circle.
    std::optional<const char *> note;
    bool circle;
};

// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class NoteMarkers : public HighlightPainterTest, public ::testing::WithParamInterface<NoteCase>
{
};

TEST_P(NoteMarkers, AppearOnlyForHighlightsWithNotes)
{
    const NoteCase c = GetParam();
    source.texts.insert(1, twoLines(1));
    load(1);
    std::optional<QString> note;
    if (c.note)
        note = QString::fromUtf8(*c.note);
    painter.setHighlights({mark(QString::fromLatin1(c.id), 1, 0, 1, 9, 0xFF0000FF, note, QStringLiteral("word"))});
    // Pixel (50, 29) is outside the fill, which ends at column 49 and begins at row 30, so only
    // the circle can colour it.
    const QImage image = paintPage(1);
    // The circle sits on the top-right corner of the last line (50, 30) with
    // a radius of 1.5 px; just above the line nothing else is drawn.
    EXPECT_EQ(QColor(image.pixel(50, 29)) != QColor(Qt::white), c.circle);
}

// The last case differs from the first only in its id: with the prefix "dict_" the mark is a
// look-up, and its note gets no circle.
INSTANTIATE_TEST_SUITE_P(Cases, NoteMarkers,
                         ::testing::Values(NoteCase{"highlightWithNote", "h", "remember", true},
                                           NoteCase{"emptyNote", "h", "", false},
                                           NoteCase{"noNote", "h", std::nullopt, false},
                                           NoteCase{"lookUpWithNote", "dict_1", "remember", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HighlightPainterTest, UnderlinesLookUpsBelowLinesAndRightOfColumns)
{
    source.texts.insert(1, twoLines(1));
    source.texts.insert(2, column(2));
    load(1);
    load(2);
    // Both are look-ups by their id. The text sets them apart: the Latin word is underlined below,
    // the CJK one marked on the right. The colour passed is 0, yet a mark is expected, so look-ups
    // do not use the highlight's own colour.
    painter.setHighlights({mark(QStringLiteral("dict_a"), 1, 0, 1, 4, 0, std::nullopt, QStringLiteral("word")),
                           mark(QStringLiteral("dict_b"), 2, 0, 2, 4, 0, std::nullopt, QStringLiteral("漢字"))});
    const QImage line = paintPage(1);
    // The first line ends at y 80, which is row 20, so the underline passes through row 19.
    EXPECT_NE(QColor(line.pixel(30, 19)), QColor(Qt::white)); // y = bottom − 1
    EXPECT_EQ(QColor(line.pixel(30, 15)), QColor(Qt::white)); // no fill

    const QImage down = paintPage(2);
    // CJK: x = right − 1 + 2 = 51, blue of the light theme.
    EXPECT_EQ(QColor(down.pixel(51, 30)), QColor(0x1E, 0x88, 0xE5));
    // Column 45 runs through the middle of the characters, which a look-up leaves unfilled.
    EXPECT_EQ(QColor(down.pixel(45, 30)), QColor(Qt::white));
}

TEST_F(HighlightPainterTest, AnUnknownPageLoadsOnceAndRepaintsOnce)
{
    auto gate = std::make_shared<Gate>();
    // Set before the first paint, so the load that the paint starts stays unanswered until the
    // gate opens.
    source.textGates.insert(1, gate);
    source.texts.insert(1, twoLines(1));
    painter.setHighlights({mark(QStringLiteral("h"), 1, 0, 1, 9, 0xFFFF0000)});

    EXPECT_EQ(paintPage(1).pixel(30, 15), qRgb(255, 255, 255));
    // A second paint while the load is pending must not start another; the count of text loads
    // checks that further down.
    paintPage(1);
    pumpEvents();
    // Nothing has arrived yet, so there is nothing to repaint for; the page is only noted as
    // pending.
    EXPECT_EQ(repaints, 0);
    EXPECT_EQ(painter.pendingPages(), QSet<int>{1});

    gate->open();
    // Opening the gate finishes the future, but the load resumes and the repaint is asked for only
    // as events are handled.
    pumpEvents();
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(painter.pendingPages().isEmpty());
    EXPECT_EQ(source.textLoads, 1);
    EXPECT_EQ(QColor(paintPage(1).pixel(30, 15)), QColor(255, 166, 166));
    pumpEvents();
    // Painting a page whose text is known must not ask for a repaint, or each paint would bring on
    // the next.
    EXPECT_EQ(repaints, 1);
}

TEST_F(HighlightPainterTest, APageWithoutTextIsNeverDecorated)
{
    // An explicit nullopt, because a page missing from texts would get the source's 200-character
    // layer.
    source.texts.insert(1, std::nullopt);
    // The other way to have no text: a page that loads, but with an empty string and no boxes.
    source.texts.insert(2, textOf(2, {}));
    painter.setHighlights({mark(QStringLiteral("a"), 1, 0, 1, 9), mark(QStringLiteral("b"), 2, 0, 2, 9)});
    load(1);
    load(2);
    // The answer "no text" has to count as resolved; otherwise the paints below would ask for the
    // page again.
    ASSERT_TRUE(cache.hasResolvedPageText(1));
    for (int page : {1, 2}) {
        const QImage image = paintPage(page);
        pumpEvents();
        EXPECT_EQ(image.pixel(30, 15), qRgb(255, 255, 255)) << page;
    }
    EXPECT_EQ(repaints, 0);
    // One load a page, both from the calls to load above; the paints added none.
    EXPECT_EQ(source.textLoads, 2);
}

} // namespace
