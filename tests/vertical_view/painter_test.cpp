/*
 * Checks how a page of vertical text is painted: where glyphs go, which colour they take, and how
 * highlights, look-ups, AI sessions, search matches and the selection are found and drawn. Tests
 * build units by hand, set the painter's public fields, then either ask one of its helpers
 * directly or paint into a small image and probe single pixels. Units mostly carry no text in the
 * pixel tests, so a probe sees the mark and not a glyph. The glyph cache is shared by all
 * painters, so the test that counts its entries clears it first.
 */
#include "layout/views/vertical_page_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

using Placement = VerticalPagePainter::GlyphPlacement;

VerticalTextUnit unitAt(int index, const QString &text, const QRectF &rect, const QString &node = "c_1",
                        int offset = -1)
{
    VerticalTextUnit u;
    u.index = index;
    u.nodeId = node;
    // A negative offset stands for the index, so unit i of a plain column sits at offset i of
    // paragraph c_1.
    u.offset = offset < 0 ? index : offset;
    u.text = text;
    u.rect = rect;
    return u;
}

// A column of text-less units: marks show without glyphs drawn over them.
VerticalLayoutEngine::UnitList blankColumn(int count)
{
    VerticalLayoutEngine::UnitList units;
    // Boxes are 16 high and start every 20 pixels: y 10 to 26, 30 to 46, 50 to 66. Their centres
    // are (18, 18), (18, 38) and (18, 58), the points that the pixel checks below probe.
    for (int i = 0; i < count; ++i)
        units.push_back(unitAt(i, QString(), QRectF(10, 10 + 20 * i, 16, 16)));
    return units;
}

QImage paintToImage(const VerticalPagePainter &painter, QRgb background = 0xFFFFFFFF)
{
    QImage image(80, 120, QImage::Format_ARGB32);
    // Without the fill the pixels would be undefined; afterwards every pixel that still equals the
    // background was left alone by the painter.
    image.fill(background);
    QPainter p(&image);
    painter.paint(p, QSizeF(image.size()));
    // Painting has to end before the image is handed on, as the painter must not stay active on
    // it.
    p.end();
    return image;
}

Highlight highlight(const QString &id, int start, int end, quint32 color = 0xFFFFEB3B,
                    const std::optional<QString> &text = std::nullopt)
{
    // The end offset is exclusive: a mark from 0 to 1 holds the unit at offset 0 but not the one
    // at 1. Both ends lie in paragraph c_1, the default node of unitAt.
    return Highlight{id, "c_1", start, "c_1", end, color, std::nullopt, text};
}

struct PlacementCase
{
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits or underscores.
    const char *name;
    QString text;
    bool uprightPair;
    bool rotatedRun;
    Placement expected;
};

class GlyphPlacementTest : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(GlyphPlacementTest, ChoosesTheFirstRuleThatApplies)
{
    const PlacementCase &c = GetParam();
    VerticalTextUnit u = unitAt(0, c.text, QRectF(0, 0, 16, 16));
    u.isUprightPair = c.uprightPair;
    u.isRotatedRun = c.rotatedRun;
    EXPECT_EQ(VerticalPagePainter::_placementFor(u), c.expected);
}

// The text alone decides most cases, while pairs and runs are told by their flags. Width matters
// too: an ASCII A is rotated, but its full-width form stands centred like a kanji.
INSTANTIATE_TEST_SUITE_P(
    Glyphs, GlyphPlacementTest,
    ::testing::Values(PlacementCase{"IdeographPeriod", QString::fromUtf16(u"。"), false, false, Placement::commaOrPeriod},
                      PlacementCase{"IdeographComma", QString::fromUtf16(u"、"), false, false, Placement::commaOrPeriod},
                      PlacementCase{"AsciiPeriod", ".", false, false, Placement::commaOrPeriod},
                      PlacementCase{"SmallYa", QString::fromUtf16(u"ゃ"), false, false, Placement::smallKana},
                      PlacementCase{"SmallKatakanaTsu", QString::fromUtf16(u"ッ"), false, false, Placement::smallKana},
                      PlacementCase{"ProlongedSound", QString::fromUtf16(u"ー"), false, false, Placement::rotated},
                      PlacementCase{"OpeningBracket", QString::fromUtf16(u"「"), false, false, Placement::rotated},
                      PlacementCase{"Ellipsis", QString::fromUtf16(u"…"), false, false, Placement::rotated},
                      PlacementCase{"UprightPair", "12", true, false, Placement::uprightPair},
                      PlacementCase{"RotatedRun", "ABC", false, true, Placement::rotated},
                      PlacementCase{"SingleAsciiLetter", "A", false, false, Placement::rotated},
                      PlacementCase{"FullWidthLetterStandsUpright", QString::fromUtf16(u"Ａ"), false, false,
                                    Placement::centred},
                      PlacementCase{"Kanji", QString::fromUtf16(u"漢"), false, false, Placement::centred},
                      PlacementCase{"LargeKana", QString::fromUtf16(u"や"), false, false, Placement::centred}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VerticalPagePainter, PunctuationGoesUpperRightAndSmallKanaShiftsByATenth)
{
    const VerticalTextUnit period = unitAt(0, QString::fromUtf16(u"。"), QRectF(100, 200, 20, 20));
    // Text as large as its box would have its centred origin at the box corner (100, 200);
    // punctuation goes 12 further right and 12 up, giving (112, 188).
    EXPECT_EQ(VerticalPagePainter::_textOrigin(period, Placement::commaOrPeriod, QSizeF(20, 20)),
              QPointF(112, 188));
    const VerticalTextUnit kana = unitAt(0, QString::fromUtf16(u"ゃ"), QRectF(100, 200, 20, 20));
    // Centred (100, 200) moved right and up by 0.1 x 20.
    EXPECT_EQ(VerticalPagePainter::_textOrigin(kana, Placement::smallKana, QSizeF(20, 20)), QPointF(102, 198));
    // The rotated origin is minus half the text size, -30/2 and -20/2, and the box at (100, 200)
    // plays no part in it. It is meant for a painter whose own origin has already been moved to
    // the middle of the box.
    EXPECT_EQ(VerticalPagePainter::_textOrigin(kana, Placement::rotated, QSizeF(30, 20)), QPointF(-15, -10));
}

TEST(VerticalPagePainter, EmptyPagePaintsNothingEvenWithMarks)
{
    VerticalPagePainter painter;
    painter.highlights = {highlight("h", 0, 100)};
    // The unit list stays empty, so this index and the selection's 0 to 5 point at units that do
    // not exist; painting has to cope with that and leave the image as it was.
    painter.flashUnitIndex = 0;
    painter.selectionStartIndex = 0;
    painter.selectionEndIndex = 5;
    QImage blank(80, 120, QImage::Format_ARGB32);
    blank.fill(0xFFFFFFFF);
    EXPECT_EQ(paintToImage(painter), blank);
}

struct ContrastCase
{
    const char *name;
    bool dark;
    QRgb text;
    QList<Highlight> highlights;
    QList<AISessionAnchor> sessions;
    QRgb expected;
};

class GlyphContrastTest : public ::testing::TestWithParam<ContrastCase>
{
};

TEST_P(GlyphContrastTest, GlyphColourFollowsTheContrastRule)
{
    const ContrastCase &c = GetParam();
    VerticalPagePainter painter;
    // The one unit sits at offset 0 of c_1, inside every mark of the cases, which run from 0 to 5.
    painter.units = {unitAt(0, QString::fromUtf16(u"漢"), QRectF(10, 10, 16, 16))};
    painter.isDarkMode = c.dark;
    painter.textColor = QColor::fromRgba(c.text);
    painter.highlights = c.highlights;
    painter.aiSessions = c.sessions;
    EXPECT_EQ(painter._glyphColorFor(painter.units[0]).rgba(), c.expected);
}

AISessionAnchor errorSession()
{
    AISessionAnchor s;
    s.id = "s1";
    s.startPosition = SelectionPosition{"c_1", 0, std::nullopt, std::nullopt};
    s.endPosition = SelectionPosition{"c_1", 5, std::nullopt, std::nullopt};
    // The error text is what makes this a failed session, whose fill is the dark red one expected
    // by the contrast case.
    s.error = QStringLiteral("timeout");
    return s;
}

// Text keeps its colour while it stands out enough from the fill, as 0xFF202020 does on light
// yellow. 0xFFF0F0F0 on the same yellow has a ratio close to 1 and is replaced. The replacement
// 0xDE000000 is black with alpha 222 of 255, about 87 percent opaque.
INSTANTIATE_TEST_SUITE_P(
    Marks, GlyphContrastTest,
    ::testing::Values(
        ContrastCase{"PlainLightPageKeepsText", false, 0xFF202020, {}, {}, 0xFF202020},
        ContrastCase{"SavedHighlightLightKeepsDarkText", false, 0xFF202020, {highlight("h", 0, 5)}, {}, 0xFF202020},
        // Dark text on a dark red error fill: ratio far below 3.5, dark background -> white.
        ContrastCase{"AIErrorFillDarkSwitchesToWhite", true, 0xFF303030, {}, {errorSession()}, 0xFFFFFFFF},
        // Light text on a light yellow fill: light background -> near black.
        ContrastCase{"PaleTextOnBrightFillSwitchesToNearBlack", false, 0xFFF0F0F0, {highlight("h", 0, 5)}, {},
                     0xDE000000},
        // Look-up marks are lines, not fills: the glyph keeps its colour.
        ContrastCase{"LookupLineIsNoBackground", false, 0xFFF0F0F0, {highlight("dict_1", 0, 5)}, {}, 0xFFF0F0F0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VerticalPagePainter, TrueDarkRedDrawsHighlightedGlyphsBlackOnOpaqueRed)
{
    VerticalPagePainter painter;
    painter.units = blankColumn(2);
    painter.isDarkMode = true;
    painter.isTrueDarkRed = true;
    painter.textColor = QColor::fromRgba(0xFFFF0000);
    // Covers the first unit only, so the second one serves as the unmarked comparison. The green
    // is chosen to differ from the red that must appear.
    painter.highlights = {highlight("h", 0, 1, 0xFF00FF00)};
    EXPECT_EQ(painter._glyphColorFor(painter.units[0]).rgba(), 0xFF000000u);
    EXPECT_EQ(painter._glyphColorFor(painter.units[1]).rgba(), 0xFFFF0000u);
    // A look-up has no fill under its glyphs: they stay red, not black on black.
    painter.highlights << highlight("dict_w", 1, 2);
    EXPECT_EQ(painter._glyphColorFor(painter.units[1]).rgba(), 0xFFFF0000u);
    painter.highlights.removeLast();
    const QImage image = paintToImage(painter, 0xFF000000);
    EXPECT_EQ(image.pixel(18, 18), 0xFFFF0000u); // the highlight colour is ignored: opaque red
    EXPECT_EQ(image.pixel(18, 38), 0xFF000000u);
}

TEST(VerticalPagePainter, TrueDarkRedImageBecomesRedInkOnTransparent)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, 0xFF000000); // black stroke -> opaque red
    image.setPixel(1, 0, 0xFFFFFFFF); // white paper -> transparent
    const QImage red = VerticalPagePainter::_toTrueDarkRed(image);
    EXPECT_EQ(red.pixel(0, 0), 0xFFFF0000u);
    // Only alpha is compared, since the colour of a fully transparent pixel cannot be seen.
    EXPECT_EQ(qAlpha(red.pixel(1, 0)), 0);
}

TEST(VerticalPagePainter, LookupLinesSitBesideTheCharacters)
{
    // Box (10, 10)-(26, 26): a kanji word's thin grey line covers x 27.25..28.75,
    // a Latin word's thicker blue line x 28.5..30.5.
    VerticalPagePainter painter;
    painter.units = blankColumn(1);
    // The dict_ prefix of the id makes this a look-up instead of a filled highlight. Both look-ups
    // here store the same grey, so the different lines come from their text.
    painter.highlights = {highlight("dict_a", 0, 1, 0xFF9E9E9E, QString::fromUtf16(u"漢字かな"))};
    QImage image = paintToImage(painter);
    // Pixel 27 spans x 27 to 28 and the line starts at 27.25, so the pixel is covered only in part
    // and its exact colour is not compared. Pixel 29 begins after the line's end at 28.75 and
    // stays white.
    EXPECT_NE(image.pixel(27, 18), 0xFFFFFFFFu);
    EXPECT_EQ(image.pixel(29, 18), 0xFFFFFFFFu);
    EXPECT_LT(qBlue(image.pixel(27, 18)) - qRed(image.pixel(27, 18)), 40); // grey, not blue

    painter.highlights = {highlight("dict_b", 0, 1, 0xFF9E9E9E, QStringLiteral("cat"))};
    image = paintToImage(painter);
    EXPECT_EQ(image.pixel(27, 18), 0xFFFFFFFFu);
    // Pixel 29 spans x 29 to 30 and lies wholly within 28.5 to 30.5, so here the exact line colour
    // can be expected.
    EXPECT_EQ(image.pixel(29, 18), 0xFF1E88E5u);
}

TEST(VerticalPagePainter, SearchMatchesSingleCharactersCaseInsensitivelyButNotMergedRuns)
{
    VerticalPagePainter painter;
    painter.units = {unitAt(0, "A", {}), unitAt(1, "b", {}), unitAt(2, "ab", {}), unitAt(3, "a", {}),
                     unitAt(4, "a", {}), unitAt(5, "a", {})};
    painter.searchQuery = QStringLiteral("ab");
    // The match runs over units 0 and 1, ignoring case, and counts once for each. Unit 2 holds the
    // whole query in a single unit, yet gets 0 because merged runs are not searched.
    EXPECT_EQ(painter._searchMatchCounts(), (std::vector<int>{1, 1, 0, 0, 0, 0}));
    painter.searchQuery = QStringLiteral("aa"); // overlapping matches count twice
    // The matches are units 3 with 4 and 4 with 5, so unit 4 belongs to both.
    EXPECT_EQ(painter._searchMatchCounts(), (std::vector<int>{0, 0, 0, 1, 2, 1}));
}

// A page's marks are found per run of units of one paragraph; every unit
// must get the answer the position rule gives it on its own, whether a mark
// starts, ends or lies inside the run, spans paragraphs (ordered by number:
// c_10 after c_2) or ends at offset 0.
TEST(VerticalPagePainter, MarksOfAPageFollowThePositionRuleUnitByUnit)
{
    VerticalPagePainter painter;
    int index = 0;
    // Units 0 to 4 are c_1, 5 to 7 are c_2, 8 and 9 are c_10, 10 is c_2 again and 11 is d_3. The
    // second stretch of c_2 means that one paragraph can form two runs, and that page order need
    // not follow position order.
    for (const auto &[node, offsets] : std::vector<std::pair<QString, std::vector<int>>>{
             {"c_1", {0, 1, 2, 3, 4}}, {"c_2", {0, 1, 2}}, {"c_10", {0, 1}}, {"c_2", {5}}, {"d_3", {0}}})
        for (const int offset : offsets)
            painter.units.push_back(unitAt(index++, QStringLiteral("字"), QRectF(10, 10, 16, 16), node, offset));
    auto mark = [](const QString &id, const QString &from, int start, const QString &to, int end) {
        return Highlight{id, from, start, to, end, 0xFFFFEB3B, std::nullopt, std::nullopt};
    };
    // The results refer to marks by their place in this list, from 0 for "inside" to 6 for
    // "dict_word", so reordering it changes the numbers expected at the end of the test.
    painter.highlights = {mark("inside", "c_1", 1, "c_1", 3),        mark("across", "c_1", 3, "c_10", 1),
                          mark("endsAtZero", "c_1", 0, "c_2", 0),    mark("empty", "c_2", 1, "c_2", 1),
                          mark("reversed", "c_10", 0, "c_1", 2),     mark("otherPath", "c_9", 0, "d_3", 1),
                          mark("dict_word", "c_2", 0, "c_2", 2)};
    AISessionAnchor session;
    session.startPosition = SelectionPosition{"c_2", 2, std::nullopt, std::nullopt};
    session.endPosition = SelectionPosition{"c_10", 1, std::nullopt, std::nullopt};
    AISessionAnchor open = session;
    open.endPosition.reset();
    // The session without an end comes first and must hold no unit, so the complete one is always
    // reported as index 1.
    painter.aiSessions = {open, session};

    const auto marks = painter._marksOfUnits();
    ASSERT_EQ(marks.size(), painter.units.size());
    for (size_t i = 0; i < painter.units.size(); ++i) {
        const VerticalTextUnit &u = painter.units[i];
        SCOPED_TRACE(u.nodeId.toStdString() + "@" + std::to_string(u.offset));
        std::vector<int> expected;
        // The slow way, each unit against each highlight, gives the answer that the run-based
        // search must match. As k rises, the marks of a unit are also expected in list order.
        for (int k = 0; k < int(painter.highlights.size()); ++k)
            if (VerticalPagePainter::_isUnitInHighlight(u, painter.highlights[k]))
                expected.push_back(k);
        EXPECT_EQ(marks[i].highlights, expected);
        const bool inSession = VerticalPagePainter::_isUnitInRange(u, "c_2", 2, "c_10", 1);
        EXPECT_EQ(marks[i].sessions, inSession ? std::vector<int>{1} : std::vector<int>{});
    }
    // Units held by several marks, by a mark from another path, by a session.
    EXPECT_EQ(marks[2].highlights, (std::vector<int>{0, 2}));
    EXPECT_EQ(marks[3].highlights, (std::vector<int>{1, 2}));
    EXPECT_EQ(marks.back().highlights, std::vector<int>{5});
    EXPECT_EQ(marks[7].sessions, std::vector<int>{1});
}

TEST(VerticalPagePainter, SelectionSkipsHighlightedUnits)
{
    VerticalPagePainter painter;
    painter.units = blankColumn(3);
    // Both selection ends are included, unlike the end of a highlight: 2 and 0 select all three
    // units, and the highlight from 1 to 2 takes the middle one out.
    painter.selectionStartIndex = 2; // reversed ends are fine
    painter.selectionEndIndex = 0;
    painter.highlights = {highlight("h", 1, 2, 0xFFFF0000)};
    const QImage image = paintToImage(painter);
    const QColor selected = QColor::fromRgba(image.pixel(18, 18));
    EXPECT_GT(selected.blue(), selected.red()); // blue selection
    const QColor highlighted = QColor::fromRgba(image.pixel(18, 38));
    EXPECT_GT(highlighted.red(), highlighted.blue()); // only the highlight, no blue over it
    EXPECT_GT(QColor::fromRgba(image.pixel(18, 58)).blue(), QColor::fromRgba(image.pixel(18, 58)).red());
}

// Two titles side by side in a column (『吾輩は猫である』『こゝろ』) are two
// marks: where they meet the page shows between their tints, which grown
// round each character ran into one band. One mark over both runs on.
TEST(VerticalPagePainter, TwoMarksThatMeetInAColumnKeepAGapBetweenThem)
{
    VerticalPagePainter painter;
    // Characters one under the other, 16 high, as a column sets them.
    for (int i = 0; i < 6; ++i)
        painter.units.push_back(unitAt(i, QString(), QRectF(10, 10 + 16 * i, 16, 16)));
    const quint32 mention = 0xFFA78BFA;
    const int meeting = 10 + 16 * 3;
    painter.highlights = {highlight("book_mention_titleBracket_0_3", 0, 3, mention),
                          highlight("book_mention_titleBracket_3_6", 3, 6, mention)};
    const QImage apart = paintToImage(painter);
    EXPECT_NE(apart.pixel(18, meeting - 8), 0xFFFFFFFFu) << "the first title is tinted";
    EXPECT_NE(apart.pixel(18, meeting + 8), 0xFFFFFFFFu) << "the second title is tinted";
    EXPECT_EQ(apart.pixel(18, meeting), 0xFFFFFFFFu) << "the page shows where they meet";
    EXPECT_EQ(apart.pixel(18, meeting - 1), 0xFFFFFFFFu);
    // Rows 57 and 58 must be bare while 54 and 61 are tinted, so the gap lies somewhere within
    // rows 55 to 60.
    EXPECT_NE(apart.pixel(18, meeting - 4), 0xFFFFFFFFu) << "the gap is narrow";
    EXPECT_NE(apart.pixel(18, meeting + 3), 0xFFFFFFFFu);

    painter.highlights = {highlight("book_mention_titleBracket_0_6", 0, 6, mention)};
    EXPECT_NE(paintToImage(painter).pixel(18, meeting), 0xFFFFFFFFu) << "one title runs on";
}

TEST(VerticalPagePainter, AISessionFillSideLineAndMarkerAfterTheLastUnit)
{
    VerticalPagePainter painter;
    painter.units = blankColumn(3);
    AISessionAnchor done;
    done.id = "s";
    done.startPosition = SelectionPosition{"c_1", 0, std::nullopt, std::nullopt};
    // The end is exclusive, so the session holds units 0 and 1, and the marker belongs to unit 1
    // with its box from (10, 30) to (26, 46).
    done.endPosition = SelectionPosition{"c_1", 2, std::nullopt, std::nullopt};
    painter.aiSessions = {done};
    const QImage image = paintToImage(painter);
    EXPECT_NE(image.pixel(18, 18), 0xFFFFFFFFu);         // filled
    EXPECT_EQ(image.pixel(18, 58), 0xFFFFFFFFu);         // third unit is outside the session
    // Marker centred at (right + 12, bottom - 8) of the second unit = (38, 38): white tick over teal.
    const QColor ring = QColor::fromRgba(image.pixel(34, 38));
    EXPECT_GT(ring.green(), ring.red());
}

TEST(VerticalPagePainter, GlyphCacheIsEmptiedPastThreeThousandEntries)
{
    // The cache outlives each painter, so glyphs from earlier tests would otherwise be counted
    // here.
    VerticalPagePainter::_clearPainterCache();
    VerticalPagePainter painter;
    QImage image(40, 40, QImage::Format_ARGB32);
    // Declared after the image so that it is destroyed first, while the image it paints on still
    // exists.
    QPainter p(&image);
    auto paintGlyphs = [&](char16_t first, int count) {
        painter.units.clear();
        for (int i = 0; i < count; ++i)
            painter.units.push_back(unitAt(i, QString(QChar(char16_t(first + i))), QRectF(0, 0, 16, 16)));
        painter.paint(p, QSizeF(40, 40));
    };
    // Distinct characters from 0x4E00 to 0x59B8, one cache entry each. The last miss finds exactly
    // 3000 entries, which is not yet past the limit, so it is added as number 3001. The range ends
    // below 0x6000, which makes that character a certain miss later.
    paintGlyphs(0x4E00, 3001);
    EXPECT_EQ(VerticalPagePainter::_painterCacheSize(), 3001);
    paintGlyphs(0x4E00, 10); // all hits: nothing changes
    EXPECT_EQ(VerticalPagePainter::_painterCacheSize(), 3001);
    paintGlyphs(0x6000, 1); // a miss with more than 3000 entries empties the cache first
    EXPECT_EQ(VerticalPagePainter::_painterCacheSize(), 1);
    // Another colour is another style.
    painter.textColor = Qt::red;
    paintGlyphs(0x6000, 1);
    EXPECT_EQ(VerticalPagePainter::_painterCacheSize(), 2);
}

TEST(VerticalPagePainter, ShouldRepaintComparesTheListedInputs)
{
    VerticalPagePainter a;
    a.units = blankColumn(2);
    VerticalPagePainter b = a;
    EXPECT_FALSE(b.shouldRepaint(a));
    b.fontFamily = QStringLiteral("Serif"); // not among the compared inputs
    EXPECT_FALSE(b.shouldRepaint(a));
    // Copying a again undoes the previous change, so each check differs from a in a single input.
    b = a;
    b.flashUnitIndex = 1;
    EXPECT_TRUE(b.shouldRepaint(a));
    b = a;
    b.highlights = {highlight("h", 0, 1)};
    EXPECT_TRUE(b.shouldRepaint(a));
    b = a;
    // The list still has two units, so the comparison must look at the units themselves and not
    // just at how many there are.
    b.units[1].rect.moveLeft(50);
    EXPECT_TRUE(b.shouldRepaint(a));
}

} // namespace
