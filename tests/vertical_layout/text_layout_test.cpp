#include "vertical_layout_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

QString describe(const VerticalTextUnit &unit)
{
    QString out = unit.isLineBreak() ? QStringLiteral("⏎") : unit.isPlaceholder() ? QStringLiteral("□") : unit.text;
    out += QLatin1Char('@') + QString::number(unit.offset);
    if (unit.isUprightPair)
        out += QStringLiteral("|pair");
    if (unit.isRotatedRun)
        out += QStringLiteral("|run");
    if (unit.isParagraphStart)
        out += QStringLiteral("|start");
    if (unit.isParagraphEnd)
        out += QStringLiteral("|end");
    return out;
}

QStringList describeAll(const VerticalLayoutEngine::UnitList &units)
{
    QStringList out;
    for (const VerticalTextUnit &unit : units)
        out << describe(unit);
    return out;
}

const VerticalTextUnit *findText(const VerticalLayoutEngine::UnitList &units, const QString &text)
{
    for (const VerticalTextUnit &unit : units) {
        if (unit.text == text)
            return &unit;
    }
    return nullptr;
}

} // namespace

// What becomes a unit: one per code point of text, readings left out,
// placeholders for pre and table, "\n" for br, runs of alphanumerics merged.
TEST(VerticalLayoutExtraction, UnitsOfSmallChapters)
{
    struct Case
    {
        const char *name;
        QString body;
        QStringList expected;
    };
    const Case cases[] = {
        {"one paragraph", "<p>一二</p>", {"一@0|start", "二@1|end"}},
        {"ruby shows the base, offsets skip the reading", "<p>漢<ruby>字<rt>じ</rt></ruby>は</p>",
         {"漢@0|start", "字@1", "は@2|end"}},
        {"ruby with two pairs and rp", "<p><ruby>東<rp>(</rp><rt>とう</rt><rp>)</rp>京<rt>きょう</rt></ruby>都</p>",
         {"東@0|start", "京@1", "都@2|end"}},
        {"br ends the paragraph line", "<p>一<br/>二</p>", {"一@0|start|end", "⏎@0", "二@1|end"}},
        {"pre and table are one placeholder each", "<pre>x = 1</pre><table><tr><td>a</td></tr></table>",
         {"□@0|start|end", "□@0|start|end"}},
        {"a character outside the BMP stays whole", "<p>𠮷野😀家</p>",
         {"𠮷@0|start", "野@2", "😀@3", "家@5|end"}},
        {"spaces are units", "<p>a b</p>", {"a@0|start", " @1", "b@2|end"}},
        {"two alphanumerics are an upright pair", "<p>日AB本</p>", {"日@0|start", "AB@1|pair", "本@3|end"}},
        {"three alphanumerics are a rotated run", "<p>日ABC本</p>", {"日@0|start", "ABC@1|run", "本@4|end"}},
        {"one alphanumeric stays alone", "<p>日A本</p>", {"日@0|start", "A@1", "本@2|end"}},
        {"full-width letters pair too", "<p>日ＡＢ</p>", {"日@0|start", "ＡＢ@1|pair|end"}},
        {"runs do not cross paragraphs", "<p>日A</p><p>B本</p>", {"日@0|start", "A@1|end", "B@0|start", "本@1|end"}},
        {"a paragraph starting with 12", "<p>12三</p>", {"12@0|pair|start", "三@2|end"}},
        {"a space splits runs", "<p>AB CD</p>", {"AB@0|pair|start", " @2", "CD@3|pair|end"}},
        {"merging a run leaves the same letters elsewhere alone", "<p>A日ABC日A</p>",
         {"A@0|start", "日@1", "ABC@2|run", "日@5", "A@6|end"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VerticalLayoutEngine engine;
        VerticalLayoutEngine::UnitList units;
        layoutBody(engine, c.body, units);
        EXPECT_EQ(describeAll(units), c.expected);
        for (size_t i = 0; i < units.size(); ++i)
            EXPECT_EQ(units[i].index, int(i));
    }
}

// Units of one character share its text across lists of one engine; a list
// laid out later (merging runs of the same letters) never changes an earlier one.
TEST(VerticalLayoutExtraction, ListsOfOneEngineKeepTheirOwnTexts)
{
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList first;
    VerticalLayoutEngine::UnitList second;
    layoutBody(engine, "<p>A日B</p>", first);
    layoutBody(engine, "<p>AB日A𠮷</p>", second);
    EXPECT_EQ(describeAll(first), (QStringList{"A@0|start", "日@1", "B@2|end"}));
    EXPECT_EQ(describeAll(second), (QStringList{"AB@0|pair|start", "日@2", "A@3", "𠮷@4|end"}));
}

TEST(VerticalLayoutExtraction, NodeIdsAreParagraphIds)
{
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    layoutBody(engine, "<p>一</p><div><p>二</p></div>", units);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].nodeId, kChapterPath + "_1");
    EXPECT_EQ(units[1].nodeId, kChapterPath + "_3");
}

TEST(VerticalLayoutExtraction, EmptyChapterIsOneEmptyPage)
{
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units{VerticalTextUnit()}; // refilled from scratch
    EXPECT_EQ(layoutBody(engine, "<p> </p>\n<div>\n</div>", units), 1);
    EXPECT_TRUE(units.empty());
}

// Line breaking rules: each case lays out one paragraph in columns of four
// (first, indented) and five characters.
TEST(VerticalLayoutColumns, KinsokuKeepsMarksInPlace)
{
    struct Case
    {
        const char *name;
        QString body;
        QStringList columns;
    };
    const Case cases[] = {
        {"plain text fills four, then five", "<p>一二三四五六七八九十</p>", {"一二三四", "五六七八九", "十"}},
        {"。 at a column top pulls the previous character", "<p>一二三四。五</p>", {"一二三", "四。五"}},
        {"、 likewise", "<p>一二三四、五</p>", {"一二三", "四、五"}},
        {"small kana may not start a column", "<p>一二三四ょ五</p>", {"一二三", "四ょ五"}},
        {"closing bracket may not start a column", "<p>一二三四」五</p>", {"一二三", "四」五"}},
        {"「 at a column end moves with what follows", "<p>一二三「四」</p>", {"一二三", "「四」"}},
        {"re-flow goes back to the last allowed break", "<p>一二「「四</p>", {"一二", "「「四"}},
        {"── is never split", "<p>一二三──四</p>", {"一二三", "──四"}},
        {"…… is never split", "<p>一二三……四</p>", {"一二三", "……四"}},
        {"a column without any break point breaks where it must", "<p>「「「「五</p>", {"「「「「", "五"}},
        {"a pair moves with the 。 after it", "<p>一二三AB。</p>", {"一二三", "AB。"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VerticalLayoutEngine engine;
        VerticalLayoutEngine::UnitList units;
        layoutBody(engine, c.body, units);
        EXPECT_EQ(columnTexts(units), c.columns);
    }
}

TEST(VerticalLayoutColumns, BreakRuleTable)
{
    auto units = [](std::initializer_list<const char16_t *> texts) {
        VerticalLayoutEngine::UnitList out;
        for (const char16_t *text : texts) {
            VerticalTextUnit unit;
            unit.text = QString::fromUtf16(text);
            out.push_back(unit);
        }
        return out;
    };
    EXPECT_FALSE(VerticalLayoutEngine::_canBreakAfter(units({u"「", u"あ"}), 0));
    EXPECT_FALSE(VerticalLayoutEngine::_canBreakAfter(units({u"(", u"a"}), 0));
    EXPECT_FALSE(VerticalLayoutEngine::_canBreakAfter(units({u"あ", u"ー"}), 0));
    EXPECT_FALSE(VerticalLayoutEngine::_canBreakAfter(units({u"あ", u"々"}), 0));
    EXPECT_FALSE(VerticalLayoutEngine::_canBreakAfter(units({u"あ", u"."}), 0));
    EXPECT_TRUE(VerticalLayoutEngine::_canBreakAfter(units({u"─", u"…"}), 0));
    EXPECT_TRUE(VerticalLayoutEngine::_canBreakAfter(units({u"」", u"「"}), 0));
    EXPECT_TRUE(VerticalLayoutEngine::_canBreakAfter(units({u"AB", u"」"}), 1)); // last unit
    EXPECT_TRUE(VerticalLayoutEngine::_canBreakAfter(units({u"「", u"a"}), -1));
}

TEST(VerticalLayoutColumns, ParagraphsBreaksAndPlaceholdersStartColumns)
{
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    layoutBody(engine, "<p>一<br/>二</p><p>12三</p><pre>code</pre><p>四</p>", units);
    EXPECT_EQ(columnTexts(units), (QStringList{"一⏎", "二", "12三", "", "四"}));

    const double indentTop = SmallPage::top + SmallPage::fontSize;
    // After a br the next character is at the top, without indent.
    EXPECT_DOUBLE_EQ(findText(units, "二")->rect.top(), SmallPage::top);
    EXPECT_DOUBLE_EQ(findText(units, "\n")->rect.height(), 0.0);
    // A paragraph starting with a pair is still indented.
    EXPECT_DOUBLE_EQ(findText(units, "12")->rect.top(), indentTop);
    // The placeholder is an indented cell of its own.
    const auto placeholder = std::find_if(units.begin(), units.end(), [](const auto &u) { return u.isPlaceholder(); });
    ASSERT_NE(placeholder, units.end());
    EXPECT_DOUBLE_EQ(placeholder->rect.top(), indentTop);
    EXPECT_DOUBLE_EQ(placeholder->rect.height(), SmallPage::fontSize);
}

TEST(VerticalLayoutColumns, RotatedRunIsAsHighAsItsTextIsWide)
{
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    layoutBody(engine, "<p>日ABCDEF本</p>", units, SmallPage{200, 400});
    const VerticalTextUnit *run = findText(units, "ABCDEF");
    ASSERT_NE(run, nullptr);
    const double width = engine._measureRunWidth("ABCDEF", SmallPage::fontSize);
    EXPECT_GT(width, SmallPage::fontSize);
    EXPECT_DOUBLE_EQ(run->rect.height(), width);
    EXPECT_DOUBLE_EQ(run->rect.width(), SmallPage::fontSize);
    // The next character follows the run's height.
    EXPECT_DOUBLE_EQ(findText(units, "本")->rect.top(), run->rect.bottom() + 4.0);
}

// Pages: eight columns of five characters fit a page; every page, the last
// partly filled one included, is centred.
TEST(VerticalLayoutPages, ColumnsFlowLeftwardsAndPagesAreCentred)
{
    QString text;
    for (int i = 0; i < 100; ++i)
        text += QChar(0x4E00 + i);
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    const SmallPage page;
    const int pages = layoutBody(engine, "<p>" + text + "</p>", units, page);
    // 4 + 7 x 5 = 39 on the first page, 40 on the second, 21 on the third.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(VerticalLayoutEngine::getUnitsForPage(units, 0).size(), 39u);
    EXPECT_EQ(VerticalLayoutEngine::getUnitsForPage(units, 1).size(), 40u);
    EXPECT_EQ(VerticalLayoutEngine::getUnitsForPage(units, 2).size(), 21u);

    for (int p = 0; p < pages; ++p) {
        SCOPED_TRACE(p);
        const auto onPage = VerticalLayoutEngine::getUnitsForPage(units, p);
        double left = 1e9;
        double right = -1e9;
        for (const VerticalTextUnit &unit : onPage) {
            left = std::min(left, unit.rect.left());
            right = std::max(right, unit.rect.right());
            EXPECT_LE(unit.rect.bottom(), page.height);
        }
        EXPECT_NEAR((left + right) / 2.0, page.width / 2.0, 1e-9);
    }
    // Along the list, a column is never to the right of the previous one on
    // the same page.
    for (size_t i = 1; i < units.size(); ++i) {
        if (units[i].pageIndex == units[i - 1].pageIndex) {
            EXPECT_LE(units[i].rect.left(), units[i - 1].rect.left());
        } else {
            EXPECT_EQ(units[i].pageIndex, units[i - 1].pageIndex + 1);
        }
    }
}

TEST(VerticalLayoutPages, PageQueries)
{
    QString text = "ABC";
    for (int i = 0; i < 60; ++i)
        text += QChar(0x4E00 + i);
    text += "XYZ";
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    const int pages = layoutBody(engine, "<p>前</p><p>" + text + "</p>", units);
    ASSERT_GE(pages, 2);
    const QString node = kChapterPath + "_2";
    const VerticalTextUnit &last = units.back();
    ASSERT_EQ(last.text, "XYZ");
    ASSERT_GT(last.pageIndex, 0);

    EXPECT_EQ(VerticalLayoutEngine::findPageForPosition(units, node, 0), 0);
    // Offset 1 is inside the run "ABC": the next unit at or after it.
    EXPECT_EQ(VerticalLayoutEngine::findPageForPosition(units, node, 1), units[2].pageIndex);
    EXPECT_EQ(units[2].offset, 3);
    EXPECT_EQ(VerticalLayoutEngine::findPageForPosition(units, node, last.offset), last.pageIndex);
    EXPECT_EQ(VerticalLayoutEngine::findPageForPosition(units, node, last.offset + 1), std::nullopt);
    EXPECT_EQ(VerticalLayoutEngine::findPageForPosition(units, kChapterPath + "_9", 0), std::nullopt);

    EXPECT_EQ(VerticalLayoutEngine::getFirstNodeIdOnPage(units, 0), kChapterPath + "_1");
    EXPECT_EQ(VerticalLayoutEngine::getFirstNodeIdOnPage(units, last.pageIndex), node);
    EXPECT_EQ(VerticalLayoutEngine::getFirstNodeIdOnPage(units, pages), std::nullopt);
    const auto onLastPage = VerticalLayoutEngine::getUnitsForPage(units, last.pageIndex);
    ASSERT_FALSE(onLastPage.empty());
    EXPECT_EQ(onLastPage.back().text, "XYZ");
    EXPECT_TRUE(VerticalLayoutEngine::getUnitsForPage(units, pages).empty());
}

TEST(VerticalLayoutPages, RelayoutWithNewGeometryReplacesEveryBox)
{
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    QString text;
    for (int i = 0; i < 50; ++i)
        text += QChar(0x4E00 + i);
    const QString body = "<p>" + text + "</p>";
    const int small = layoutBody(engine, body, units, SmallPage{200, 80});
    const int large = layoutBody(engine, body, units, SmallPage{400, 400});
    EXPECT_GT(small, large);
    EXPECT_EQ(large, 1);
    EXPECT_EQ(units.size(), 50u);
    EXPECT_EQ(units.front().index, 0);
}

// An element the tree does not count as inline (here an empty "del") inside
// ruby makes it number the base text as a paragraph of its own; the base
// units must then be addressed in that paragraph, where their offsets count,
// or positions would point at the wrong characters.
TEST(VerticalLayoutExtraction, RubyBaseWithItsOwnParagraphKeepsItsAddress)
{
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    const EpubNode root = parseBody("<p>前<ruby>崢嶸<del></del><rt>そうこう</rt></ruby></p>");
    engine.layoutChapter(kChapterPath, units, makeArchive(), root, 1.0, 10.0, 80, 200, 4.0);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].nodeId, kChapterPath + "_1");
    EXPECT_EQ(units[1].text, "崢");
    EXPECT_NE(units[1].nodeId, kChapterPath + "_1");
    EXPECT_EQ(units[1].offset, 0);
    EXPECT_EQ(units[2].nodeId, units[1].nodeId);
    EXPECT_EQ(units[2].offset, 1);
}

// A comment inside ruby leaves the base in its paragraph: the base units
// and the text after the ruby are addressed there, at the offsets the
// paragraph's text counts, or positions would point at the wrong characters.
TEST(VerticalLayoutExtraction, RubyBaseHoldingACommentIsAddressedInItsParagraph)
{
    VerticalLayoutEngine engine;
    VerticalLayoutEngine::UnitList units;
    const EpubNode root = parseBody("<p>前<ruby>崢嶸<!-- gaiji --><rt>そうこう</rt></ruby>後</p>");
    engine.layoutChapter(kChapterPath, units, makeArchive(), root, 1.0, 10.0, 80, 200, 4.0);
    ASSERT_EQ(units.size(), 4u);
    const QStringList texts{"前", "崢", "嶸", "後"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i].text, texts[i]);
        EXPECT_EQ(units[i].nodeId, kChapterPath + "_1");
        EXPECT_EQ(units[i].offset, i);
    }
}
