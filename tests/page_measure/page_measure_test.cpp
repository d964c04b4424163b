/*
 * Checks how the laid-out boxes of a chapter become pages, first step by step and then as a whole.
 * Boxes of one line are joined into atoms, vertical spans that a page break should not cut;
 * overlapping atoms are merged, page tops are chosen from the merged list, and a block belongs to
 * the page its top falls on. The later tests run all of this through FlowChapterView, which
 * schedules the computation and reports through a callback, so they turn the event loop or flush
 * before they read a result.
 */
#include "measure_test_support.h"

#include "layout/epub_image_box.h"
#include "layout/paragraph_box.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace measure_test;

namespace {

using Atoms = std::vector<LayoutAtom>;

// --- line joining ---------------------------------------------------------------

struct JoinCase
{
    const char *name;
    QList<QRectF> boxes;
    Atoms expected;
};

// Runs _joinLineBoxes alone on hand-written rectangles. The result keeps a top and a bottom for
// each line; horizontal positions are dropped.
class LineJoinTest : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(LineJoinTest, JoinsBoxesOfOneLine)
{
    EXPECT_EQ(FlowChapterView::_joinLineBoxes(GetParam().boxes), GetParam().expected);
}

// A box joins the current line when its top lies more than 0.5 px above that line's bottom. With a
// bottom of 20, a top of 19.4 joins and stretches the line to 39.4, while 19.5 starts a new one.
// Boxes may come in any order, as the unsorted case shows.
INSTANTIATE_TEST_SUITE_P(
    Boxes, LineJoinTest,
    ::testing::Values(
        JoinCase{"SameLineBoxes", {QRectF(0, 10, 50, 20), QRectF(50, 10, 30, 20)}, {{10, 30}}},
        // Top 0.6 above the line bottom: more than 0.5, so it joins.
        JoinCase{"OverlapAboveTolerance", {QRectF(0, 0, 50, 20), QRectF(0, 19.4, 50, 20)}, {{0, 39.4}}},
        // Top exactly 0.5 above the bottom starts a new line.
        JoinCase{"OverlapAtTolerance", {QRectF(0, 0, 50, 20), QRectF(0, 19.5, 50, 20)}, {{0, 20}, {19.5, 39.5}}},
        JoinCase{"Touching", {QRectF(0, 0, 50, 20), QRectF(0, 20, 50, 20)}, {{0, 20}, {20, 40}}},
        JoinCase{"TallerRunWidensTheLine", {QRectF(0, 4, 10, 16), QRectF(10, 0, 10, 24)}, {{0, 24}}},
        JoinCase{"UnsortedInput",
                 {QRectF(0, 40, 50, 20), QRectF(0, 0, 50, 20), QRectF(0, 20, 50, 20)},
                 {{0, 20}, {20, 40}, {40, 60}}},
        JoinCase{"NoBoxes", {}, {}}),
    [](const ::testing::TestParamInfo<JoinCase> &info) { return std::string(info.param.name); });

// --- merging ----------------------------------------------------------------------

struct MergeCase
{
    const char *name;
    // Ordered by top, which _mergeAtoms expects from its caller; mergedAtomsOf sorts for the same
    // reason.
    Atoms sorted;
    Atoms expected;
};

class MergeTest : public ::testing::TestWithParam<MergeCase>
{
};

TEST_P(MergeTest, FoldsOverlapsAboveTwoPixels)
{
    EXPECT_EQ(FlowChapterView::_mergeAtoms(GetParam().sorted), GetParam().expected);
}

// Atoms merge when they overlap by more than 2 px: a bottom of 20 and a top of 18 stay apart, a
// top of 17.9 joins. In the chain, {0, 20} and {10, 30} become {0, 30}, which {25, 50} then
// overlaps by 5, giving {0, 50}. An atom whose bottom is not below its top is dropped.
INSTANTIATE_TEST_SUITE_P(
    Atoms, MergeTest,
    ::testing::Values(
        // An inline picture inside a line overlaps it by far more than 2 px.
        MergeCase{"InlinePictureJoinsItsLine", {{100, 130}, {102, 160}}, {{100, 160}}},
        MergeCase{"OverlapOfTwoPixelsStaysApart", {{0, 20}, {18, 40}}, {{0, 20}, {18, 40}}},
        MergeCase{"OverlapJustAboveTwoPixels", {{0, 20}, {17.9, 40}}, {{0, 40}}},
        MergeCase{"ContainedAtomKeepsTheOuterBottom", {{0, 100}, {10, 20}}, {{0, 100}}},
        MergeCase{"EmptyAtomsDropped", {{0, 0}, {5, 5}, {5, 25}, {30, 29}}, {{5, 25}}},
        MergeCase{"ChainOfOverlaps", {{0, 20}, {10, 30}, {25, 50}}, {{0, 50}}}),
    [](const ::testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

// --- page breaks ------------------------------------------------------------------

struct BreakCase
{
    const char *name;
    Atoms merged;
    // Zero or less means there are no pages to fill, and the whole chapter becomes one page
    // starting at 0.
    qreal pageHeight;
    QList<qreal> expected;
};

class PageBreakTest : public ::testing::TestWithParam<BreakCase>
{
};

// Each expected number is the y in the column at which a page starts. The first is 0 even when
// there are no atoms.
TEST_P(PageBreakTest, PageTops)
{
    EXPECT_EQ(FlowChapterView::_pageOffsets(GetParam().merged, GetParam().pageHeight), GetParam().expected);
}

// Evenly spaced text lines. lines(3, 40, 15) gives 0..40, 55..95 and 110..150, so with pages of
// 100 the second page starts at 110, the top of the third line, and not at 95 where the gap
// begins.
Atoms lines(int count, qreal height, qreal gap = 0)
{
    Atoms out;
    for (int i = 0; i < count; ++i)
        out.push_back({i * (height + gap), i * (height + gap) + height});
    return out;
}

// A page starts at the top of the first atom that no longer fits. Lines of 30 on a page of 100:
// three end at 90, the fourth would end at 120, so the next page starts at 90. An atom taller than
// a page starts a page and is then sliced by page height: 50..300 gives 50, 150 and 250. Text
// after a sliced picture stays on the last slice's page if it fits, as 250..270 does on the page
// from 200.
INSTANTIATE_TEST_SUITE_P(
    Atoms, PageBreakTest,
    ::testing::Values(
        BreakCase{"LinesFillPages", lines(10, 30), 100, {0, 90, 180, 270}},
        // A line overshooting the page by 0.5 px stays on it; by 0.6 it moves.
        BreakCase{"OvershootWithinTolerance", {{0, 60}, {60, 100.5}, {100.5, 130}}, 100, {0, 100.5}},
        BreakCase{"OvershootBeyondTolerance", {{0, 60}, {60, 100.6}, {100.6, 130}}, 100, {0, 60}},
        BreakCase{"BreaksFallInGaps", lines(3, 40, 15), 100, {0, 110}},
        // A picture 2.5 pages tall starting at the top of a page.
        BreakCase{"TallPictureAtPageTop", {{0, 250}}, 100, {0, 100, 200}},
        BreakCase{"TallPictureAfterText", {{0, 40}, {50, 300}}, 100, {0, 50, 150, 250}},
        BreakCase{"TallPictureThenText", {{0, 250}, {250, 270}}, 100, {0, 100, 200}},
        BreakCase{"NoAtoms", {}, 100, {0}},
        BreakCase{"ZeroPageHeight", lines(10, 30), 0, {0}},
        BreakCase{"NegativePageHeight", lines(10, 30), -5, {0}}),
    [](const ::testing::TestParamInfo<BreakCase> &info) { return std::string(info.param.name); });

struct PageOfCase
{
    const char *name;
    // Top of a block in column coordinates; `page` counts from 0.
    qreal y;
    int page;
};

class PageOfKeyTest : public ::testing::TestWithParam<PageOfCase>
{
};

TEST_P(PageOfKeyTest, LastPageStartingAtOrAboveTheBlock)
{
    const QList<qreal> offsets{0, 100, 200, 300};
    EXPECT_EQ(FlowChapterView::_pageForOffset(offsets, GetParam().y), GetParam().page);
}

// A block may lie up to half a pixel above a page's start and still belong to it: with a start of
// 200, 199.5 is on page 2 and 199.4 on page 1. Tops before the first page or past the last start
// are given the first or last page.
INSTANTIATE_TEST_SUITE_P(Tops, PageOfKeyTest,
                         ::testing::Values(PageOfCase{"First", 0, 0}, PageOfCase{"Inside", 150, 1},
                                           PageOfCase{"HalfPixelAboveStart", 199.5, 2},
                                           PageOfCase{"FurtherAboveStart", 199.4, 1}, PageOfCase{"AtStart", 200, 2},
                                           PageOfCase{"PastTheLast", 5000, 3}, PageOfCase{"Negative", -20, 0}),
                         [](const ::testing::TestParamInfo<PageOfCase> &info) { return std::string(info.param.name); });

// --- atoms of laid-out boxes -----------------------------------------------------

TEST(Atoms, EmptyParagraphIsOneAtomOfItsHeight)
{
    ParagraphBox paragraph(QFont(QStringLiteral("Noto Sans"), 12), Qt::black, Qt::AlignLeft, 1.5);
    paragraph.margin.top = 7;
    paragraph.layout(200);
    ASSERT_GT(paragraph.contentRect().height(), 0);
    Atoms atoms;
    // The second argument is the y of the box's own top. The atom starts at the content, so 100
    // plus the top margin of 7 gives 107.
    FlowChapterView::_collectAtoms(paragraph, 100, atoms);
    ASSERT_EQ(atoms.size(), 1u);
    EXPECT_DOUBLE_EQ(atoms[0].top, 107);
    EXPECT_DOUBLE_EQ(atoms[0].bottom, 107 + paragraph.contentRect().height());
}

// Without a call to layout() there is nothing to place, unlike the empty paragraph above, which
// was laid out and keeps its height.
TEST(Atoms, UnlaidBoxesGiveNone)
{
    ParagraphBox paragraph(QFont(), Qt::black, Qt::AlignLeft, 1.5);
    Atoms atoms;
    FlowChapterView::_collectAtoms(paragraph, 0, atoms);
    EXPECT_TRUE(atoms.empty());
}

// Merged atoms of a measured column.
Atoms mergedAtomsOf(const MeasuredChapter &chapter)
{
    Atoms atoms;
    // Collected from y = 0, so the atoms share the coordinates of the page offsets and can be
    // compared with them.
    FlowChapterView::_collectAtoms(*chapter.view->column(), 0, atoms);
    std::stable_sort(atoms.begin(), atoms.end(), [](const LayoutAtom &a, const LayoutAtom &b) { return a.top < b.top; });
    return FlowChapterView::_mergeAtoms(atoms);
}

TEST(Atoms, ParagraphGivesOneAtomPerLineAndTablesAreWhole)
{
    QString rows;
    for (int i = 0; i < 6; ++i)
        rows += QStringLiteral("<tr><td>row %1</td><td>cell</td></tr>").arg(i);
    // Sixty words in a column 200 wide wrap to several lines, which the check on the line count
    // below makes sure of; a single line could not tell one atom per line from one per paragraph.
    MeasuredChapter chapter(QStringLiteral("<p>%1</p><table>%2</table>")
                                .arg(QStringLiteral("word ").repeated(60), rows),
                            200, 400);
    const LayoutBox &column = *chapter.view->column();
    ASSERT_EQ(column.children().size(), 2u);
    const QList<QRectF> lineRects = column.children()[0]->lineRects();
    ASSERT_GT(lineRects.size(), 3);

    Atoms atoms;
    // Collected for one child alone, so its position in the column has to be passed in.
    FlowChapterView::_collectAtoms(*column.children()[0], column.children()[0]->position().y(), atoms);
    EXPECT_EQ(atoms.size(), size_t(lineRects.size()));

    Atoms tableAtoms;
    const LayoutBox &table = *column.children()[1];
    FlowChapterView::_collectAtoms(table, table.position().y(), tableAtoms);
    // Six rows and still one atom: a table is kept together, with the height of its border box.
    ASSERT_EQ(tableAtoms.size(), 1u);
    EXPECT_NEAR(tableAtoms[0].bottom - tableAtoms[0].top, table.borderRect().height(), 1e-6);
}

TEST(Atoms, InlinePictureMergesWithItsLine)
{
    MeasuredChapter chapter(QStringLiteral("<p>ab<img src=\"pic.png\" width=\"40\" height=\"40\"/>cd</p>"), 300, 400,
                            {{QStringLiteral("pic.png"), pngBytes(40, 40)}});
    // The decode has to end before the relayout, so that the atoms are taken from a column that
    // has its picture.
    EpubImageBox::waitForPictures(*chapter.view->column());
    chapter.view->relayout();
    Atoms raw;
    FlowChapterView::_collectAtoms(*chapter.view->column(), 0, raw);
    EXPECT_GE(raw.size(), 2u); // the line and the picture
    // The paragraph fits on one line, so line and picture must merge into a single atom; otherwise
    // a page break could fall between them.
    EXPECT_EQ(mergedAtomsOf(chapter).size(), 1u);
}

// --- the whole measurement ---------------------------------------------------------

bool waitForResult(const MeasuredChapter &chapter, int calls = 1)
{
    // `calls` is the total since the chapter was made, so waiting for a second measurement means
    // passing 2. Turns the event loop for up to two seconds and returns false if the count is not
    // reached.
    return QTest::qWaitFor([&] { return chapter.result.calls >= calls; }, 2000);
}

TEST(FlowChapterView, MeasuresAChapterIntoPages)
{
    QString markup = QStringLiteral("<h1>Title</h1>");
    // The word count runs 0, 6, 12 up to 36 and starts over, so blocks have different heights and
    // page breaks fall at different places within them.
    for (int i = 0; i < 30; ++i)
        markup += QStringLiteral("<p>Paragraph %1 %2</p>").arg(i).arg(QStringLiteral("text ").repeated(i % 7 * 6));
    const qreal pageHeight = 240;
    MeasuredChapter chapter(markup, 320, pageHeight);
    EXPECT_EQ(chapter.result.calls, 0); // computed in a later turn
    ASSERT_TRUE(waitForResult(chapter));
    const Measurement &m = chapter.result;

    ASSERT_GT(m.pageOffsets.size(), 3);
    EXPECT_EQ(m.pageOffsets.first(), 0.0);
    // Strictly rising, so no page is empty or repeated.
    for (qsizetype i = 1; i < m.pageOffsets.size(); ++i)
        EXPECT_GT(m.pageOffsets[i], m.pageOffsets[i - 1]);

    // Every block id, in block order, in both maps.
    QStringList keys;
    for (const auto &[key, page] : m.pageOfKey)
        keys << key;
    // Comparing lists checks the order as well: the map has to be walked in block order, with no
    // block left out or given twice.
    EXPECT_EQ(keys, chapter.view->childIds());
    EXPECT_EQ(keys.first(), "c.xhtml_1");
    int previousPage = 0;
    // The page of each block must agree with the page worked out from its top, and pages must not
    // go backwards from one block to the next.
    for (const auto &[key, top] : m.offsetOfKey) {
        const int page = *m.pageOfKey.value(key);
        EXPECT_EQ(page, FlowChapterView::_pageForOffset(m.pageOffsets, top));
        EXPECT_GE(page, previousPage);
        previousPage = page;
    }
    const LayoutBox &last = *chapter.view->column()->children().back();
    // The content ends at the bottom of the last block.
    EXPECT_DOUBLE_EQ(m.contentHeight, last.position().y() + last.size().height());

    // No page cuts an atom, and every atom fits the page it starts on.
    for (const LayoutAtom &atom : mergedAtomsOf(chapter)) {
        // A page top counts as a cut when it lies more than half a pixel inside an atom: for
        // 100..120 a top of 110 fails, while 100.5 passes. This holds because no atom here is
        // taller than a page; a taller one would be sliced and fail both checks.
        for (qreal top : m.pageOffsets)
            EXPECT_FALSE(top > atom.top + 0.5 && top < atom.bottom - 0.5) << atom.top << ".." << atom.bottom;
        const int page = FlowChapterView::_pageForOffset(m.pageOffsets, atom.top);
        EXPECT_LE(atom.bottom - m.pageOffsets[page], pageHeight + 0.5);
    }
}

TEST(FlowChapterView, EmptyChapterIsOnePageOfNothing)
{
    Measurement m;
    // With no blocks there is nothing to build, so the builder is null. The callback writes to
    // `m`, which is declared first and so outlives the view.
    FlowChapterView counted(
        {}, QStringLiteral("c.xhtml"), 300, 400, nullptr,
        [&](const QList<qreal> &offsets, const BlockKeyMap<int> &pages, const BlockKeyMap<qreal> &tops, qreal height) {
            m.pageOffsets = offsets;
            m.pageOfKey = pages;
            m.offsetOfKey = tops;
            m.contentHeight = height;
            ++m.calls;
        });
    counted.build();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.calls == 1; }, 2000));
    EXPECT_EQ(m.pageOffsets, QList<qreal>{0.0});
    EXPECT_TRUE(m.pageOfKey.isEmpty());
    EXPECT_TRUE(m.offsetOfKey.isEmpty());
    // Measurement starts at -1, so 0 shows that the callback delivered a height.
    EXPECT_EQ(m.contentHeight, 0);
}

TEST(FlowChapterView, LayoutsInOneTurnGiveOneComputation)
{
    MeasuredChapter chapter(QStringLiteral("<p>one</p><p>two</p>"), 300, 400);
    // Together with the build in the constructor these make three layouts before the event loop
    // turns, and one computation has to cover them all.
    chapter.view->relayout();
    chapter.view->relayout();
    EXPECT_TRUE(chapter.view->isComputeScheduled());
    ASSERT_TRUE(waitForResult(chapter));
    // Gives a surplus computation the chance to run; without these turns the count of 1 could hold
    // merely because a second one was still waiting.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(chapter.result.calls, 1);

    // A relayout later measures again.
    chapter.view->relayout();
    ASSERT_TRUE(waitForResult(chapter, 2));

    // flushCompute runs a scheduled computation at once, and only once.
    chapter.view->relayout();
    chapter.view->flushCompute();
    EXPECT_EQ(chapter.result.calls, 3);
    // The flush must have used up the scheduled computation, so turning the event loop adds
    // nothing to the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(chapter.result.calls, 3);
}

TEST(FlowChapterView, DestroyedViewComputesNothing)
{
    auto chapter = std::make_unique<MeasuredChapter>(QStringLiteral("<p>one</p>"), 300, 400);
    // Points into the chapter, which stays alive; below, just the view is destroyed while its
    // computation is still pending.
    int *calls = &chapter->result.calls;
    EXPECT_TRUE(chapter->view->isComputeScheduled());
    chapter->view.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(*calls, 0);
}

TEST(FlowChapterView, DecodedPicturesTriggerAMeasurementWithTheirSize)
{
    // No declared size: laid out at 0 x 0 until the decode ends.
    MeasuredChapter chapter(QStringLiteral("<p>before</p><p><img src=\"big.png\"/></p><p>after</p>"), 400, 300,
                            {{QStringLiteral("big.png"), pngBytes(300, 200)}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // A measurement made before the decode counts the picture as 0 high. Asking for more
            // than 150 keeps the wait going until the picture's 200 px are included.
            return chapter.result.calls > 0 && chapter.result.contentHeight > 150;
        },
        5000));
    EXPECT_GE(chapter.result.calls, 1);
}

TEST(FlowChapterView, ColumnsSharingAPictureDecodeEachMeasureItsSize)
{
    // The paginated view measures a chapter in one column and builds the page
    // it paints in another: both ask the shared decode cache for the same
    // picture while it decodes, and both must learn its size, or the
    // paragraph after the picture is placed at the picture's own top.
    const QString book = QUuid::createUuid().toString();
    const QString markup = QStringLiteral("<p>before</p><div><img src=\"big.png\"/></div><p>after</p>");
    const ArchiveResourceManager::FileList files{{QStringLiteral("big.png"), pngBytes(300, 200)}};
    // Each chapter has its own archive but the same namespace, so both columns ask the cache for
    // one and the same picture.
    MeasuredChapter measured(markup, 400, 600, files, QString(), book);
    MeasuredChapter painted(markup, 400, 600, files, QString(), book);
    // Waiting for the first column also turns the event loop for the second. Each is still checked
    // by itself, since the fault looked for is one column learning the size and the other not.
    for (MeasuredChapter *chapter : {&measured, &painted}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return chapter->result.contentHeight > 200; }, 10000))
            << (chapter == &measured ? "measured" : "painted") << " column never saw the picture's size";
        // Blocks in order: "before", the picture, "after".
        const auto &blocks = chapter->result.offsetOfKey.entries();
        ASSERT_EQ(blocks.size(), 3u);
        // The picture is 200 high, so the paragraph after it starts at least that far below the
        // picture's top. If the size were not known, the two tops would be about the same.
        EXPECT_GE(blocks[2].second, blocks[1].second + 200);
    }
}

} // namespace

// Laid out from the top only as far as a page needs, a chapter gives the
// whole chapter's pages up to it, computes nothing in the meantime, and
// finished, measures as if built whole. Cases: short paragraphs, one
// paragraph spanning many pages, a picture taller than a page (sliced), no
// page height (one page), no blocks.
TEST(FlowChapterView, LayoutPrefixGivesTheWholeChaptersPages)
{
    struct Case
    {
        const char *name;
        QString markup;
        qreal pageHeight;
    };
    QString paragraphs;
    for (int i = 0; i < 40; ++i)
        paragraphs += QStringLiteral("<p>Paragraph %1 %2</p>").arg(i).arg(QStringLiteral("text ").repeated(i % 9 * 5));
    const QString longParagraph = QStringLiteral("<p>") + QStringLiteral("word ").repeated(900) + QStringLiteral("</p>");
    // An empty div with a fixed height needs no decode, so its size is known at the first layout.
    // At 900 px it covers four and a half pages of 200.
    const QString tallBlock = QStringLiteral("<p>before</p><div style=\"height: 900px\"></div>") + paragraphs;
    const std::vector<Case> cases = {{"paragraphs", paragraphs, 200},
                                     {"one long paragraph", longParagraph, 150},
                                     {"tall block", tallBlock, 200},
                                     {"no page height", paragraphs, 0},
                                     {"no blocks", QString(), 200}};
    for (const Case &c : cases) {
        MeasuredChapter whole(c.markup, 320, c.pageHeight);
        ASSERT_TRUE(waitForResult(whole)) << c.name;
        const Measurement &m = whole.result;
        const int pages = int(m.pageOffsets.size());
        // The first, a middle and the last page, and one past the end: 10 pages give 0, 5, 9 and
        // 12.
        for (const int page : {0, pages / 2, pages - 1, pages + 2}) {
            SCOPED_TRACE(std::string(c.name) + ", page " + std::to_string(page));
            // The parsed tree and the archive come from `whole`, so the two views differ just in
            // how far they are laid out at first.
            auto builder = std::make_shared<EpubWidgetBuilder>(QString(), QStringLiteral("c.xhtml"), &whole.archive,
                                                               measure_test::lightContext());
            int calls = 0;
            FlowChapterView part(flattenToBlocks(whole.root), QStringLiteral("c.xhtml"), 320, c.pageHeight, builder,
                                 [&](const QList<qreal> &offsets, const BlockKeyMap<int> &pageOfKey,
                                     const BlockKeyMap<qreal> &, qreal) {
                                     // These checks run inside the callback and would be skipped
                                     // if it were not called, which is why the count is checked at
                                     // the end.
                                     EXPECT_EQ(offsets, m.pageOffsets);
                                     EXPECT_EQ(pageOfKey, m.pageOfKey);
                                     ++calls;
                                 });
            const FlowChapterView::Prefix prefix = part.layoutPrefix(page);
            // While the layout is incomplete, the last offset is the start of a page whose end is
            // not known yet. Offsets {0, 200, 400} mean two known pages, or three if the prefix is
            // complete.
            const int known = int(prefix.pageOffsets.size()) - (prefix.complete ? 0 : 1);
            // A page past the end asks for more than there is, so the chapter's own page count is
            // the limit: page 12 of 10 needs 10 known pages.
            EXPECT_GE(known, std::min(page + 1, pages));
            EXPECT_EQ(prefix.complete, known == pages);
            // Covers the open last offset too: where that page starts is already final. value()
            // returns 0 past the end of the list, so a surplus offset fails the comparison instead
            // of reading outside it.
            for (int i = 0; i < int(prefix.pageOffsets.size()); ++i)
                ASSERT_EQ(prefix.pageOffsets[i], m.pageOffsets.value(i)) << "page " << i;
            // Blocks laid out so far must already have their final tops; the rest of the layout
            // may not move them.
            for (const auto &[key, top] : prefix.offsetOfKey)
                EXPECT_EQ(m.offsetOfKey.value(key), std::optional<qreal>(top)) << key.toStdString();
            // Only a layout that reached the last block asks for the usual
            // computation.
            EXPECT_EQ(part.isComputeScheduled(), prefix.complete);
            // Lays out what is left, then runs the computation at once. One call is expected on
            // both paths, also when the prefix had reached the end and scheduled it already.
            part.finishLayout();
            part.flushCompute();
            EXPECT_EQ(calls, 1);
        }
    }
}
