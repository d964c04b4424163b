#include "layout_test_support.h"

#include "layout/paragraph_box.h"

#include <gtest/gtest.h>

using namespace layout_test;

namespace {

EpubWidgetBuilder builderFor(const QString &themeId, ReaderLayoutSettings settings = {})
{
    return EpubWidgetBuilder(QString(), QStringLiteral("ch.xhtml"), nullptr, contextFor(themeId, settings));
}

const EpubNode &firstBlock(const EpubNode &body)
{
    return body.children.front();
}

} // namespace

TEST(BoxValues, ParseEdgeInsetsQuirks)
{
    struct Case
    {
        const char *value;
        BoxEdges expected; // top, right, bottom, left
    } cases[] = {
        {"", {0, 0, 0, 0}},
        {"10px", {10, 10, 10, 10}},
        {"10%", {40, 40, 40, 40}},         // percent times 4
        {"-1em", {16, 16, 16, 16}},        // the sign is dropped
        {"1.5rem", {24, 24, 24, 24}},      // rem counts as em
        {"1em 0", {16, 0, 16, 0}},
        {"0 2em", {0, 32, 0, 32}},
        {"1px 2px 3px", {1, 2, 3, 2}},
        {"1 2 3 4 5", {1, 2, 3, 4}},
        {"auto", {0, 0, 0, 0}},            // unreadable reads as 0
        {"  4px \t 8px ", {4, 8, 4, 8}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EpubWidgetBuilder::_parseEdgeInsets(QString::fromLatin1(c.value)), c.expected) << c.value;
}

TEST(BoxValues, MarginsUseDefaultsScaledByBlockSpacing)
{
    ReaderLayoutSettings settings;
    settings.fontSize = 20;
    settings.blockSpacing = 1.5;
    EpubWidgetBuilder builder = builderFor(QStringLiteral("light"), settings);
    const qreal para = 20.0 / 16 * 8 * 1.5;
    struct Case
    {
        const char *markup;
        const char *css;
        BoxEdges expected;
    } cases[] = {
        {"<p>a</p>", "", {para, 0, para, 0}},
        {"<p>a</p>", "p{margin:0}", {para, 0, para, 0}},                 // zero margins take the default
        {"<p>a</p>", "p{margin:0 2em}", {para, 32, para, 32}},           // sides not scaled
        {"<p>a</p>", "p{margin:1em 0}", {16 * 1.5, 0, 16 * 1.5, 0}},
        {"<h2>a</h2>", "", {20.0 / 16 * 16 * 1.5, 0, 20.0 / 16 * 16 * 1.5, 0}},
        {"<table><tr><td>a</td></tr></table>", "", {20.0 / 16 * 12 * 1.5, 0, 20.0 / 16 * 12 * 1.5, 0}},
        {"<div><p>a</p></div>", "", {0, 0, 0, 0}},                       // container div
        {"<blockquote>q</blockquote>", "", {para, 0, para, 0}},
    };
    for (const Case &c : cases) {
        const EpubNode body = parseBody(QString::fromLatin1(c.markup), QString::fromLatin1(c.css));
        EXPECT_EQ(builder._getMargin(firstBlock(body)), c.expected) << c.markup << " " << c.css;
    }
    // Synthetic paragraphs have no margin at all.
    const EpubNode body = parseBody(QStringLiteral("<div>loose<br/>text</div>"));
    const EpubNode &virtualP = firstBlock(body).children.front();
    ASSERT_TRUE(virtualP.classes.contains(QStringLiteral("virtual-p")));
    EXPECT_EQ(builder._getMargin(virtualP), BoxEdges{});
}

TEST(Colours, ParseColor)
{
    struct Case
    {
        const char *value;
        std::optional<quint32> expected;
    } cases[] = {
        {"#abc", 0xFFAABBCC}, {"#AbCdEf", 0xFFABCDEF}, {"#000000", 0xFF000000}, {"red", 0xFFF44336},
        {"black", 0xFF000000}, {"white", 0xFFFFFFFF},  {"#abcd", std::nullopt},  {"rgb(0,0,0)", std::nullopt},
        {"blue", std::nullopt}, {"#zzzzzz", std::nullopt}, {"#ggg", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto colour = EpubWidgetBuilder::_parseColor(QString::fromLatin1(c.value));
        ASSERT_EQ(colour.has_value(), c.expected.has_value()) << c.value;
        if (colour) {
            EXPECT_EQ(colour->rgba(), *c.expected) << c.value;
        }
    }
    EXPECT_FALSE(EpubWidgetBuilder::_parseColor(std::nullopt));
    EXPECT_NEAR(EpubWidgetBuilder::_contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(EpubWidgetBuilder::_contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
}

TEST(Colours, ThemeAdaptationAndContrast)
{
    const EpubNode body = parseBody(QStringLiteral("<p class=\"dark\">a</p><p class=\"blue\">b</p>"),
                                    QStringLiteral(".dark{color:#000000;background-color:#ffffff;"
                                                   "border-left:3px solid #ff0000} .blue{color:#123456}"));
    const EpubNode &dark = body.children[0];
    const EpubNode &blue = body.children[1];

    EpubWidgetBuilder light = builderFor(QStringLiteral("light"));
    EXPECT_EQ(light._resolveCssColorForTheme(QStringLiteral("#123456"))->rgba(), 0xFF123456u);
    EXPECT_EQ(light._getTextStyle(blue).color.rgba(), 0xFF123456u);

    EpubWidgetBuilder darkTheme = builderFor(QStringLiteral("dark"));
    const ReaderThemePalette darkPalette = darkTheme.context().palette;
    ASSERT_TRUE(darkPalette.isDark);
    EXPECT_EQ(darkTheme._resolveCssColorForTheme(QStringLiteral("#000000"))->rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(darkTheme._resolveCssColorForTheme(QStringLiteral("#ffffff"))->rgba(), 0xFF000000u);
    EXPECT_EQ(darkTheme._getDecoration(dark).leftBorder->color.rgba(), 0xFF00FFFFu);
    EXPECT_EQ(darkTheme._getDecoration(dark).leftBorder->width, 3);
    // Inverted #123456 is light on a dark background: kept.
    EXPECT_EQ(darkTheme._getTextStyle(blue).color.rgba(), 0xFFEDCBA9u);

    // A dark book colour that stays dark on a dark background loses the
    // contrast test and falls back to the theme's text colour.
    EpubBuildContext lowContrast = contextFor(QStringLiteral("light"));
    lowContrast.palette.background = QColor(0x10, 0x10, 0x10);
    EpubWidgetBuilder dim(QString(), QStringLiteral("ch.xhtml"), nullptr, lowContrast);
    EXPECT_EQ(dim._getTextStyle(dark).color, lowContrast.palette.text);

    EpubWidgetBuilder trueDark = builderFor(QStringLiteral("true_dark_red"));
    const ReaderThemePalette red = trueDark.context().palette;
    ASSERT_TRUE(red.isTrueDark);
    EXPECT_EQ(trueDark._resolveBackgroundColor(dark)->rgba(), 0x00000000u);
    EXPECT_EQ(trueDark._getDecoration(dark).leftBorder->color, red.border);
    EXPECT_EQ(trueDark._getTextStyle(blue).color, red.text);
    EXPECT_EQ(trueDark._getTextStyle(dark).color, red.text);
}

TEST(TextStyles, SizesWeightsFamiliesAndAlignment)
{
    ReaderLayoutSettings settings;
    settings.fontSize = 24;
    EpubWidgetBuilder builder = builderFor(QStringLiteral("light"), settings);
    const EpubNode body = parseBody(
        QStringLiteral("<h1>T</h1><p class=\"b\">x <code>c</code></p><table><tr><th>H</th><td>D</td></tr></table>"),
        QStringLiteral(".b{font-weight:bold;font-style:italic;text-decoration:underline;text-align:justify;"
                       "font-family:'Book Serif', serif}"));
    const EpubNode &h1 = body.children[0];
    const EpubNode &p = body.children[1];
    const EpubNode &code = p.children[1];
    ASSERT_EQ(code.tag, QStringLiteral("code"));

    EXPECT_DOUBLE_EQ(builder._getTextStyle(h1).fontSize, *h1.style->resolvedFontSize * 24 / 16);
    const EpubTextStyle ps = builder._getTextStyle(p);
    EXPECT_EQ(ps.fontWeight, 700);
    EXPECT_TRUE(ps.italic);
    EXPECT_EQ(ps.underline, true);
    EXPECT_EQ(ps.fontFamily, QStringLiteral("Book Serif"));
    EXPECT_DOUBLE_EQ(ps.lineHeight, 1.5);
    EXPECT_EQ(builder._getTextAlign(p, false, false), Qt::AlignJustify);

    const EpubTextStyle cs = builder._getTextStyle(code);
    EXPECT_EQ(cs.fontFamily, QStringLiteral("monospace"));
    ASSERT_TRUE(cs.background.has_value());
    EXPECT_EQ(cs.background->alpha(), 15); // black at 0.06
    EXPECT_FALSE(builder._getTextStyle(code, true).background.has_value()); // not inside pre

    // Header cells: bold, centred, clamp(F x 0.6, 9, 13).
    const EpubNode &th = body.children[2].children.front().children.front().children.front();
    ASSERT_EQ(th.tag, QStringLiteral("th"));
    const EpubTextStyle hs = builder._getTextStyle(th, false, true, true);
    EXPECT_EQ(hs.fontWeight, 700);
    EXPECT_DOUBLE_EQ(hs.fontSize, 13);
    EXPECT_DOUBLE_EQ(hs.lineHeight, 1.15);
    EXPECT_EQ(builder._getTextAlign(th, true, true), Qt::AlignHCenter);
    EXPECT_EQ(builder._getTextAlign(th, true, false), Qt::AlignLeft);
    settings.fontSize = 10;
    EXPECT_DOUBLE_EQ(builderFor(QStringLiteral("light"), settings)._getTextStyle(th, false, true, false).fontSize, 9);

    // The reader's alignment wins over the book's unless it is "default".
    settings.textAlign = QStringLiteral("center");
    EXPECT_EQ(builderFor(QStringLiteral("light"), settings)._getTextAlign(p, false, false), Qt::AlignHCenter);
    settings.fontFamily = QStringLiteral("system");
    EXPECT_FALSE(builderFor(QStringLiteral("light"), settings)._getTextStyle(p).fontFamily.has_value());
}

TEST(TextStyles, JapaneseDetectionLooksAtTheFirstHundredRuns)
{
    QString many;
    for (int i = 0; i < 101; ++i)
        many += QStringLiteral("<p>latin %1</p>").arg(i);
    EXPECT_FALSE(EpubWidgetBuilder::_detectIsJapanese(parseBody(many + QString::fromUtf8("<p>かな</p>"))));
    EXPECT_TRUE(EpubWidgetBuilder::_detectIsJapanese(parseBody(QString::fromUtf8("<p>漢字</p><p>ひらがな</p>"))));
    EXPECT_FALSE(EpubWidgetBuilder::_detectIsJapanese(parseBody(QString::fromUtf8("<p>漢字中文</p>"))));
}

TEST(Selection, MarksFollowNodeOrderAndOffsets)
{
    auto builderWith = [](SelectionPosition start, SelectionPosition end) {
        EpubWidgetBuilderOptions options;
        options.selectionState = SelectionState{start, end};
        return EpubWidgetBuilder(QString(), QStringLiteral("c.xhtml"), nullptr, contextFor(QStringLiteral("light")),
                                 options);
    };
    const SelectionPosition a{QStringLiteral("c.xhtml_2"), 5, {}, {}};
    const SelectionPosition b{QStringLiteral("c.xhtml_10"), 3, {}, {}}; // 10 > 2 numerically
    for (const auto &[start, end] : {std::pair{a, b}, std::pair{b, a}}) {
        EpubWidgetBuilder builder = builderWith(start, end);
        const auto first = builder._selectionMarkFor(QStringLiteral("c.xhtml_2"));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->startOffset, 5);
        EXPECT_EQ(first->endOffset, 999999);
        EXPECT_EQ(first->id, QStringLiteral("-1"));
        EXPECT_EQ(first->color, 0x4D2196F3u);
        const auto middle = builder._selectionMarkFor(QStringLiteral("c.xhtml_3"));
        ASSERT_TRUE(middle);
        EXPECT_EQ(middle->startOffset, 0);
        EXPECT_EQ(middle->endOffset, 999999);
        const auto last = builder._selectionMarkFor(QStringLiteral("c.xhtml_10"));
        ASSERT_TRUE(last);
        EXPECT_EQ(last->startOffset, 0);
        EXPECT_EQ(last->endOffset, 3);
        EXPECT_FALSE(builder._selectionMarkFor(QStringLiteral("c.xhtml_1")));
        EXPECT_FALSE(builder._selectionMarkFor(QStringLiteral("c.xhtml_11")));
    }
    // Reversed inside one paragraph, and collapsed.
    const SelectionPosition late{QStringLiteral("c.xhtml_4"), 9, {}, {}};
    const SelectionPosition early{QStringLiteral("c.xhtml_4"), 2, {}, {}};
    const auto reversed = builderWith(late, early)._selectionMarkFor(QStringLiteral("c.xhtml_4"));
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->startOffset, 2);
    EXPECT_EQ(reversed->endOffset, 9);
    EXPECT_FALSE(builderWith(early, early)._selectionMarkFor(QStringLiteral("c.xhtml_4")));
}

TEST(TextStyles, CustomStylesOverrideFamilySizeWeightAndColourUnadapted)
{
    EpubWidgetBuilder dark = builderFor(QStringLiteral("dark"));
    const EpubNode body = parseBody(QStringLiteral("<p>x</p>"));
    EpubStyle custom;
    custom.fontFamily = QStringLiteral("Drop Caps");
    custom.resolvedFontSize = 32;
    custom.fontWeight = QStringLiteral("bold");
    custom.fontStyle = QStringLiteral("italic");
    custom.color = QStringLiteral("#000000");
    const EpubTextStyle style = dark._getCustomTextStyle(firstBlock(body), custom, false, false);
    EXPECT_EQ(style.fontFamily, QStringLiteral("Drop Caps"));
    EXPECT_DOUBLE_EQ(style.fontSize, 32);
    EXPECT_EQ(style.fontWeight, 700);
    EXPECT_TRUE(style.italic);
    EXPECT_EQ(style.color.rgba(), 0xFF000000u); // not inverted for the dark palette
    // Inside tables the table style stays.
    EXPECT_DOUBLE_EQ(dark._getCustomTextStyle(firstBlock(body), custom, true, false).fontSize, 9.6);
}

TEST(BoxValues, RootDecorationWrapsTheBlocks)
{
    EpubWidgetBuilder builder = builderFor(QStringLiteral("light"));
    // The parser gives the body no style of its own; views may hand the
    // builder any root, so the root's style is set here directly.
    EpubNode body = parseBody(QStringLiteral("<p>a</p><p>b</p>"));
    EpubStyle rootStyle;
    rootStyle.backgroundColor = QStringLiteral("#fafafa");
    rootStyle.borderLeft = QStringLiteral("2px solid black");
    body.style = std::make_shared<const EpubStyle>(rootStyle);
    auto root = builder.buildChapter(body);
    EXPECT_EQ(root->children().size(), 2u);
    ASSERT_TRUE(root->decoration.background);
    EXPECT_EQ(root->decoration.background->rgba(), 0xFFFAFAFAu);
    EXPECT_EQ(builder.rootBackgroundColor()->rgba(), 0xFFFAFAFAu);
    ASSERT_TRUE(root->decoration.leftBorder);
    root->layout(300);
    // The left border pushes the blocks in.
    EXPECT_DOUBLE_EQ(root->contentRect().left(), 2);
    EXPECT_DOUBLE_EQ(root->children().front()->size().width(), 298);
}
