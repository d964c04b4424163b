/*
 * Checks how images take part in vertical layout, from the markup to their place on a page. Tables
 * of cases exercise the sizing, view box and svg conversion functions on their own; other tests
 * lay out small chapters and inspect the image units that result. Size hints go from style and
 * attributes into each unit's picture record, and the display size is worked out from that record
 * and the page. No test here decodes a picture; where pixel dimensions matter they are set by
 * hand.
 */
#include "vertical_layout_fixture.h"

#include <gtest/gtest.h>

namespace {

// Zero for both dimensions stands for a picture that is not decoded yet. The CSS and fraction
// hints stay unset until a case fills them in.
VerticalImageRecord imageUnit(double pixelWidth, double pixelHeight)
{
    VerticalImageRecord picture;
    picture.intrinsicWidth = pixelWidth;
    picture.intrinsicHeight = pixelHeight;
    return picture;
}

// The pointers lead into the given list and are valid only until it is refilled or changed, so
// call this after the layout.
std::vector<const VerticalTextUnit *> imageUnitsIn(const VerticalLayoutEngine::UnitList &units)
{
    std::vector<const VerticalTextUnit *> out;
    for (const VerticalTextUnit &unit : units) {
        if (unit.isImage())
            out.push_back(&unit);
    }
    return out;
}

// Depth-first search that tests the node itself before its children. The result points into the
// tree, so the root must outlive it.
const EpubNode *findTag(const EpubNode &node, const QString &tag)
{
    if (node.tag == tag)
        return &node;
    for (const EpubNode &child : node.children) {
        if (const EpubNode *found = findTag(child, tag))
            return found;
    }
    return nullptr;
}

} // namespace

TEST(VerticalImageUnits, DisplaySizes)
{
    struct Case
    {
        const char *name;
        VerticalImageRecord unit;
        QSizeF page;
        QSizeF expected;
    };
    // Takes the record by value and returns the changed copy, so a hint can be set inside the
    // table's initialiser.
    auto with = [](VerticalImageRecord unit, auto apply) {
        apply(unit);
        return unit;
    };
    // An ordinary image here may use 780 of the 900 height: 2000 x 3000 is scaled by 780 / 3000 =
    // 0.26 to 520 x 780. A full-page one may use all of it, so 600 x 1800 is halved to 300 x 900.
    // With one side given, the other follows from the pixel aspect: height 100 for 200 x 400 gives
    // width 50. Without pixel sizes there is no aspect, and the height falls back to 0.35 x 900 =
    // 315 even when a width of 200 is known.
    const Case cases[] = {
        {"2000x3000 limited by the available height", imageUnit(2000, 3000), {600, 900}, {520, 780}},
        {"an icon is never shown above its pixel size",
         with(imageUnit(40, 40), [](auto &u) { u.cssWidth = 80.0; }), {600, 900}, {40, 40}},
        {"undecoded without hints: full width, 0.35 of the height", imageUnit(0, 0), {600, 900}, {600, 315}},
        {"undecoded with a CSS width keeps the fallback height",
         with(imageUnit(0, 0), [](auto &u) { u.cssWidth = 200.0; }), {600, 900}, {200, 315}},
        {"only a height given keeps the aspect",
         with(imageUnit(200, 400), [](auto &u) { u.cssHeight = 100.0; }), {600, 900}, {50, 100}},
        {"percentage width of the page",
         with(imageUnit(1200, 600), [](auto &u) { u.widthFraction = 0.5; }), {600, 900}, {300, 150}},
        {"max-width fraction limits, keeping the aspect",
         with(imageUnit(2000, 3000), [](auto &u) { u.maxWidthFraction = 0.5; }), {600, 900}, {300, 450}},
        {"full-page image fits the whole page",
         with(imageUnit(1200, 800), [](auto &u) { u.isFullPage = true; }), {600, 900}, {600, 400}},
        {"full-page image may use the full height",
         with(imageUnit(600, 1800), [](auto &u) { u.isFullPage = true; }), {600, 900}, {300, 900}},
        {"a page under 100 high uses its whole height", imageUnit(80, 160), {200, 80}, {40, 80}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The width comes first here, while layoutChapter takes the height before the width.
        const QSizeF size = VerticalLayoutEngine::_resolveImageSize(c.unit, c.page.width(), c.page.height());
        EXPECT_NEAR(size.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(size.height(), c.expected.height(), 1e-9);
    }
}

TEST(VerticalImageUnits, ViewBoxSizes)
{
    struct Case
    {
        const char *value;
        std::optional<QSizeF> expected;
    };
    // Commas, spaces and tabs may be mixed as separators, but four numbers are needed and both the
    // width and the height must be above zero.
    const Case cases[] = {
        {"0 0 600 800", QSizeF(600, 800)},
        {"0,0,600,800", QSizeF(600, 800)},
        {"  0, 0  600.5\t800 ", QSizeF(600.5, 800)},
        {"0 0 600", std::nullopt},
        {"0 0 0 800", std::nullopt},
        {"0 0 600 -1", std::nullopt},
        {"0 0 a 800", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(VerticalLayoutEngine::_parseViewBoxSize(QString::fromUtf8(c.value)), c.expected);
    }
    EXPECT_EQ(VerticalLayoutEngine::_parseViewBoxSize(std::nullopt), std::nullopt);
}

// An svg outside ruby stands for its image with the svg's size carried over.
TEST(VerticalImageUnits, SvgBecomesSyntheticImage)
{
    struct Case
    {
        const char *name;
        QString svg;
        QMap<QString, QString> expected; // empty: no image
    };
    // A 100% by 100% svg with a view box takes the box as its size and is marked as a cover.
    // Otherwise an absolute svg size overrides the image's, while a percentage gives way to an
    // absolute size on the image. A size taken from the view box is written with a decimal, 600.0,
    // whereas copied attribute values keep their spelling.
    const Case cases[] = {
        {"cover: 100% with a view box",
         R"(<svg width="100%" height="100%" viewBox="0 0 600 800"><image xlink:href="c.png"/></svg>)",
         {{"xlink:href", "c.png"}, {"width", "600.0"}, {"height", "800.0"}, {"is-svg-cover", "true"}}},
        {"absolute svg size replaces the image's",
         R"(<svg width="300" height="200"><image width="10" height="10" xlink:href="c.png"/></svg>)",
         {{"xlink:href", "c.png"}, {"width", "300"}, {"height", "200"}}},
        {"percentage svg keeps the image's absolute size",
         R"(<svg width="50%" height="50%" viewBox="0 0 600 800"><image width="120" height="90" xlink:href="c.png"/></svg>)",
         {{"xlink:href", "c.png"}, {"width", "120"}, {"height", "90"}}},
        {"percentage svg without a view box keeps the percentage",
         R"(<svg width="50%"><image xlink:href="c.png"/></svg>)", {{"xlink:href", "c.png"}, {"width", "50%"}}},
        {"no svg size: the view box fills what the image lacks",
         R"(<svg viewBox="0,0,600,800"><image height="90" xlink:href="c.png"/></svg>)",
         {{"xlink:href", "c.png"}, {"width", "600.0"}, {"height", "90"}}},
        {"empty attributes are dropped", R"(<svg><g><image width="" src="c.png"/></g></svg>)", {{"src", "c.png"}}},
        {"no image inside", R"(<svg width="100%" height="100%"><rect/></svg>)", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EpubNode root = parseBody(c.svg);
        const EpubNode *svg = findTag(root, "svg");
        ASSERT_NE(svg, nullptr);
        const std::optional<EpubNode> image = VerticalLayoutEngine::_syntheticImageFromSvg(*svg);
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(image.has_value());
            continue;
        }
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->tag, "image");
        // The whole map is compared, so a leftover empty width or a cover mark on an ordinary svg
        // fails too.
        EXPECT_EQ(image->attributes, c.expected);
    }
}

TEST(VerticalImageUnits, SourcesAreFoundInTheBook)
{
    const ArchiveResourceManager archive = makeArchive({
        {"OPS/images/a.png", pngBytes(4, 4)},
        {"OPS/images/my pic.png", pngBytes(4, 4)},
    });
    struct Case
    {
        const char *name;
        QString body;
        QStringList paths;
    };
    // A source that is absent, absolute or not in the archive yields no image unit at all, rather
    // than an empty one.
    const Case cases[] = {
        {"src relative to the chapter", R"(<p><img src="../images/a.png"/></p>)", {"OPS/images/a.png"}},
        {"xlink:href when there is no src", R"(<p><img xlink:href="../images/a.png"/></p>)", {"OPS/images/a.png"}},
        {"percent-encoded file name", R"(<p><img src="../images/my%20pic.png"/></p>)", {"OPS/images/my pic.png"}},
        {"no source attribute", R"(<p><img alt="x"/></p>)", {}},
        {"file not in the book", R"(<p><img src="../images/missing.png"/></p>)", {}},
        {"absolute path", R"(<p><img src="/OPS/images/a.png"/></p>)", {}},
        {"image in a ruby base", R"(<p><ruby><img src="../images/a.png"/><rt>え</rt></ruby></p>)",
         {"OPS/images/a.png"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VerticalLayoutEngine engine;
        VerticalLayoutEngine::UnitList units;
        layoutBody(engine, c.body, units, SmallPage{600, 900}, archive);
        QStringList paths;
        for (const VerticalTextUnit *unit : imageUnitsIn(units)) {
            paths << unit->picture->path;
            EXPECT_TRUE(unit->text.isEmpty());
            EXPECT_FALSE(unit->picture->bytes.isEmpty());
        }
        EXPECT_EQ(paths, c.paths);
    }

    // Outside ruby an image is a paragraph boundary, inside it is not.
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    layoutBody(engine, R"(<p>一<ruby><img src="../images/a.png"/><rt>え</rt></ruby><img src="../images/a.png"/></p>)",
               units, SmallPage{600, 900}, archive);
    ASSERT_EQ(imageUnitsIn(units).size(), 2u);
    EXPECT_FALSE(imageUnitsIn(units)[0]->isParagraphStart);
    // The offset is 0 although 一 comes before the image in the same paragraph.
    EXPECT_EQ(imageUnitsIn(units)[0]->offset, 0);
    EXPECT_TRUE(imageUnitsIn(units)[1]->isParagraphStart);
}

TEST(VerticalImageUnits, SizingHintsFromStyleAndAttributes)
{
    const ArchiveResourceManager archive = makeArchive({{"OPS/images/a.png", pngBytes(4, 4)}});
    const QString css = "p { font-size: 20px } .icon { width: 4em } .half { width: 50%; max-height: 30% }";
    const EpubNode root = parseBody(R"(<p><img class="icon" src="../images/a.png"/></p>)"
                                    R"(<p><img class="half" height="120" src="../images/a.png"/></p>)"
                                    R"(<p><img width="100%" height="100%" src="../images/a.png"/></p>)",
                                    css);
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    // The engine's font size is 10, so the 80 expected below shows that 4em is taken from the
    // paragraph's 20px; with 10 it would be 40.
    engine.layoutChapter(kChapterPath, units, archive, root, 1.0, 10.0, 900, 600, 4.0);
    const auto found = imageUnitsIn(units);
    ASSERT_EQ(found.size(), 3u);

    EXPECT_EQ(found[0]->picture->cssWidth, 80.0); // 4em at the image's font size
    EXPECT_EQ(found[0]->picture->cssHeight, std::nullopt);
    EXPECT_FALSE(found[0]->isFullPageImage());

    // A percentage is kept as a fraction and leaves the pixel hint unset: 50% becomes
    // widthFraction 0.5, and max-height 30% becomes 0.3.
    EXPECT_EQ(found[1]->picture->cssWidth, std::nullopt);
    EXPECT_EQ(found[1]->picture->widthFraction, 0.5);
    EXPECT_EQ(found[1]->picture->cssHeight, 120.0); // the attribute, in pixels
    EXPECT_EQ(found[1]->picture->maxHeightFraction, 0.3);

    // 100% in both directions is enough to make a plain img full-page, with no svg around it.
    EXPECT_EQ(found[2]->picture->widthFraction, 1.0);
    EXPECT_EQ(found[2]->picture->heightFraction, 1.0);
    EXPECT_TRUE(found[2]->isFullPageImage());

    // The icon case end to end: decoded 40 x 40 with a CSS width of 80.
    VerticalImageRecord icon = *found[0]->picture;
    icon.intrinsicWidth = 40;
    icon.intrinsicHeight = 40;
    EXPECT_EQ(VerticalLayoutEngine::_resolveImageSize(icon, 600, 900), QSizeF(40, 40));
}

// A full-page svg cover gets a page of its own, centred, and the text after
// it starts on the next page.
TEST(VerticalImageUnits, FullPageCoverIsAlone)
{
    const ArchiveResourceManager archive = makeArchive({{"OPS/images/cover.png", pngBytes(4, 4)}});
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    const int pages = layoutBody(engine,
                                 R"(<p>一</p><svg width="100%" height="100%" viewBox="0 0 600 800">)"
                                 R"(<image xlink:href="../images/cover.png"/></svg><p>二</p>)",
                                 units, SmallPage{600, 900}, archive);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(pages, 3);
    // The cover's top of 50 is half the height left over, (900 - 800) / 2. The 4 x 4 pixels of the
    // file play no part because nothing has decoded it.
    const VerticalTextUnit &cover = units[1];
    ASSERT_TRUE(cover.isImage());
    EXPECT_TRUE(cover.isFullPageImage());
    EXPECT_EQ(units[0].pageIndex, 0);
    EXPECT_EQ(cover.pageIndex, 1);
    EXPECT_EQ(units[2].pageIndex, 2);
    // From the view box: 600 x 800, centred on the 600 x 900 page.
    EXPECT_EQ(cover.rect, QRectF(0, 50, 600, 800));
}

TEST(VerticalImageUnits, NarrowAndWideImagesInColumns)
{
    const ArchiveResourceManager archive = makeArchive({{"OPS/images/a.png", pngBytes(4, 4)}});
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    // A 12 px wide image fits a 16 px column and is centred on it; the text
    // after it continues below. A 100 px wide image takes its own width.
    layoutBody(engine,
               R"(<p>一<img width="12" height="20" src="../images/a.png"/>二</p>)"
               R"(<p>三<img width="100" height="40" src="../images/a.png"/>四</p>)",
               units, SmallPage{400, 200}, archive);
    ASSERT_EQ(units.size(), 6u);
    const VerticalTextUnit &narrow = units[1];
    // The width and height attributes apply in full only because the pixel size is unknown; a
    // decoded 4 x 4 file would cap them.
    EXPECT_EQ(narrow.rect.size(), QSizeF(12, 20));
    // The left edge of 一 marks the left of the column, so adding half the column width gives the
    // line the image is centred on.
    EXPECT_DOUBLE_EQ(narrow.rect.center().x(), units[0].rect.left() + SmallPage::columnWidth / 2.0);
    EXPECT_DOUBLE_EQ(units[2].rect.top(), narrow.rect.bottom() + 4.0);

    // An image wider than a column never shares a column: below 三 there is
    // no room, so it starts a page; 四 follows in a column left of it.
    const VerticalTextUnit &wide = units[4];
    EXPECT_EQ(wide.rect.size(), QSizeF(100, 40));
    EXPECT_EQ(units[3].pageIndex, 0);
    EXPECT_EQ(wide.pageIndex, 1);
    EXPECT_EQ(units[5].pageIndex, 1);
    // 四 begins at the very top of its column, without the indent that a paragraph's first
    // character gets.
    EXPECT_DOUBLE_EQ(units[5].rect.top(), SmallPage::top);
    EXPECT_LT(units[5].rect.right(), wide.rect.left());
}
