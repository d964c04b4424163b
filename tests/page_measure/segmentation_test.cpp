/*
 * Tests how a chapter's node tree becomes a flat list of blocks, and how long chapters are then
 * cut into segments that each take one item in a horizontal reader. The small builders make trees
 * by hand for the flattening tests. The segmenter tests feed spine, length and paragraph tables to
 * a resolver first and then build the segmenter on it. Item numbers run through the whole book, so
 * a chapter's first item depends on the segment counts of the chapters before it. The last tests
 * map a node id back to the item that shows it.
 */
#include "epub/epub_v2_resolver.h"
#include "layout/views/flatten_to_blocks.h"
#include "layout/views/horizontal_reader_segmenter.h"

#include <gtest/gtest.h>

namespace {

EpubNode text(const QString &t)
{
    EpubNode n;
    n.tag = QStringLiteral("text");
    n.text = t;
    return n;
}

// Every call allocates its own style object, so comparing style pointers shows whether a block
// shares its container's style or merely has an equal one. Without an index the node counts as
// unnumbered, which the id and paragraph lookups treat differently from index 0.
EpubNode el(const QString &tag, std::vector<EpubNode> children = {}, std::optional<int> index = std::nullopt)
{
    EpubNode n;
    n.tag = tag;
    n.children = std::move(children);
    n.logicalIndex = index;
    n.style = std::make_shared<EpubStyle>();
    return n;
}

std::shared_ptr<const EpubNode> tree(EpubNode root)
{
    return std::make_shared<const EpubNode>(std::move(root));
}

// A synthetic paragraph also carries the tag p, so its class is checked first; otherwise it could
// not be told from a real paragraph in the expected lists.
QStringList tags(const EpubBlockList &blocks)
{
    QStringList out;
    for (const auto &b : blocks)
        out << (b->classes.contains(QStringLiteral("virtual-p")) ? QStringLiteral("virtual-p") : b->tag);
    return out;
}

// --- flattening ---------------------------------------------------------------

TEST(FlattenToBlocks, InlineOnlyBodyBecomesOneSyntheticParagraph)
{
    const auto root = tree(el("body", {text("Hello "), el("em", {text("world")}), text("!")}, 0));
    const EpubBlockList blocks = flattenToBlocks(root);
    ASSERT_EQ(blocks.size(), 1u);
    const EpubNode &p = *blocks[0];
    EXPECT_EQ(p.tag, "p");
    EXPECT_EQ(p.classes, QStringList{"virtual-p"});
    EXPECT_TRUE(p.attributes.isEmpty());
    EXPECT_FALSE(p.id.has_value());
    EXPECT_FALSE(p.text.has_value());
    EXPECT_FALSE(p.logicalIndex.has_value());
    EXPECT_TRUE(p.pseudoStyles.isEmpty());
    EXPECT_EQ(p.style, root->style); // the container's style
    ASSERT_EQ(p.children.size(), 3u);
    EXPECT_EQ(p.children[1].tag, "em");
}

// A run of inline nodes ends at the first block, so the text on either side of the p gives two
// synthetic paragraphs and document order is kept.
TEST(FlattenToBlocks, InlineRunsSplitByABlockBecomeSeparateParagraphs)
{
    const auto root = tree(el("div", {text("before"), el("p", {text("middle")}, 1), text("after")}, 0));
    EXPECT_EQ(tags(flattenToBlocks(root)), (QStringList{"virtual-p", "p", "virtual-p"}));
}

// Indentation between block tags arrives as text nodes. If such runs became paragraphs, they would
// add empty blocks and shift every later block position.
TEST(FlattenToBlocks, WhiteSpaceBetweenBlocksMakesNoBlock)
{
    const auto root = tree(el("body", {text("\n  "), el("p", {}, 1), text("\t"), el("h2", {}, 2), text("  ")}, 0));
    EXPECT_EQ(tags(flattenToBlocks(root)), (QStringList{"p", "h2"}));
}

// The paragraphs inside these elements must not surface as blocks of their own: the li with two p
// children still counts as one block.
TEST(FlattenToBlocks, AtomicBlocksAreNeverOpened)
{
    const auto root = tree(el("body", {el("table", {el("tr", {el("td", {el("p", {text("x")})})})}),
                                       el("li", {el("p", {text("a")}), el("p", {text("b")})}),
                                       el("blockquote", {el("div", {el("p", {})})}), el("figure", {el("img")})},
                              0));
    EXPECT_EQ(tags(flattenToBlocks(root)), (QStringList{"table", "li", "blockquote", "figure"}));
}

TEST(FlattenToBlocks, InlineOnlyNodesOutsideContainersStayWhole)
{
    // A span whose children are all inline is one block, the span itself.
    const auto span = tree(el("span", {text("a"), el("b", {text("b")})}));
    const EpubBlockList blocks = flattenToBlocks(span);
    ASSERT_EQ(blocks.size(), 1u);
    // Pointer identity shows that the span is passed through as it is, neither copied nor wrapped.
    EXPECT_EQ(blocks[0].get(), span.get());

    // Nested containers are opened down to their blocks; an inline-only
    // section still becomes a synthetic paragraph (containers always open).
    const auto root = tree(el("body", {el("section", {el("div", {el("p", {}, 3)}), el("p", {}, 4)}),
                                       el("section", {text("loose")})},
                              0));
    EXPECT_EQ(tags(flattenToBlocks(root)), (QStringList{"p", "p", "virtual-p"}));
}

TEST(FlattenToBlocks, IsPureAndSharesTheTree)
{
    auto root = tree(el("body", {el("p", {text("a")}, 1), text("b")}, 0));
    const EpubBlockList first = flattenToBlocks(root);
    const EpubBlockList second = flattenToBlocks(root);
    ASSERT_EQ(first.size(), second.size());
    // Real blocks point into the source tree instead of being copies, so each list entry has to
    // share ownership of the tree, as the reset further down checks.
    EXPECT_EQ(first[0].get(), &root->children[0]);
    EXPECT_EQ(tags(first), tags(second));
    // The list keeps the tree alive.
    const EpubNode *p = first[0].get();
    root.reset();
    EXPECT_EQ(p->tag, "p");
    EXPECT_TRUE(flattenToBlocks(nullptr).empty());
}

// A block's id uses its own logical index when it has one and otherwise its position in the list.
// The table has no index itself, so its id ends in block_2, although firstParagraphIndex searches
// its descendants and finds 9.
TEST(FlattenToBlocks, ChildIdsAndFirstParagraphIndex)
{
    const auto root = tree(el("body", {el("p", {}, 4), text("loose"), el("table", {el("tr", {el("td", {}, 9)})})}, 0));
    const EpubBlockList blocks = flattenToBlocks(root);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blockChildId("ch.xhtml", *blocks[0], 0), "ch.xhtml_4");
    EXPECT_EQ(blockChildId("ch.xhtml", *blocks[1], 1), "ch.xhtml_block_1");
    EXPECT_EQ(blockChildId("ch.xhtml", *blocks[2], 2), "ch.xhtml_block_2");
    EXPECT_EQ(firstParagraphIndex(*blocks[0]), 4);
    EXPECT_EQ(firstParagraphIndex(*blocks[1]), std::nullopt);
    EXPECT_EQ(firstParagraphIndex(*blocks[2]), 9); // found inside the table
}

// --- item tables ------------------------------------------------------------------

struct ItemCase
{
    const char *name;
    int length;
    int segments;
};

class SegmentCountTest : public ::testing::TestWithParam<ItemCase>
{
};

// The second chapter has length 10 and so takes one item. That makes the total one more than the
// first chapter's segments, and the second chapter's first item equal to that segment count.
TEST_P(SegmentCountTest, LongChaptersSplitIntoSegments)
{
    EpubV2Resolver resolver;
    _EpubLoadResult result;
    result.spine = {"a.xhtml", "b.xhtml"};
    result.chapterWordCounts = {{"a.xhtml", GetParam().length}, {"b.xhtml", 10}};
    resolver._applyLoadResult(result);
    const HorizontalReaderSegmenter segmenter(resolver);
    EXPECT_EQ(segmenter.segmentsInChapter(0), GetParam().segments);
    EXPECT_EQ(segmenter.itemCount(), GetParam().segments + 1);
    EXPECT_EQ(segmenter.firstItemOfChapter(1), GetParam().segments);
    EXPECT_EQ(segmenter.chapterIndexOfItem(GetParam().segments), 1);
    EXPECT_EQ(segmenter.segmentOfItem(GetParam().segments - 1), GetParam().segments - 1);
}

// From 12000 up the results match one segment per started 6000: 12001 gives 3, 18000 still 3 and
// 18001 gives 4. Below the threshold a chapter stays whole, so 11999 gives 1 rather than 2, and a
// length of 0 still keeps one segment so that the chapter has an item.
INSTANTIATE_TEST_SUITE_P(Lengths, SegmentCountTest,
                         ::testing::Values(ItemCase{"Below", 11999, 1}, ItemCase{"AtThreshold", 12000, 2},
                                           ItemCase{"JustAbove", 12001, 3}, ItemCase{"Upper", 18000, 3},
                                           ItemCase{"Next", 18001, 4}, ItemCase{"Zero", 0, 1}),
                         [](const ::testing::TestParamInfo<ItemCase> &info) { return std::string(info.param.name); });

// Length 30000 gives 30000 / 6000 = 5 segments, so b takes items 1 to 5 and c starts at item 6.
// The chapter without a length entry still gets one item. Item and chapter numbers outside the
// range are clamped to the nearest end: item 99 answers chapter 2, and chapter 7 answers first
// item 6.
TEST(HorizontalReaderSegmenter, TablesAndClamping)
{
    EpubV2Resolver resolver;
    _EpubLoadResult result;
    result.spine = {"a.xhtml", "b.xhtml", "c.xhtml"};
    result.chapterWordCounts = {{"a.xhtml", 100}, {"b.xhtml", 30000}}; // c has no entry
    resolver._applyLoadResult(result);
    const HorizontalReaderSegmenter segmenter(resolver);
    EXPECT_EQ(segmenter.itemChapterIndices(), (QList<int>{0, 1, 1, 1, 1, 1, 2}));
    EXPECT_EQ(segmenter.itemSegmentIndices(), (QList<int>{0, 0, 1, 2, 3, 4, 0}));
    EXPECT_EQ(segmenter.chapterSegmentCounts(), (QList<int>{1, 5, 1}));
    EXPECT_EQ(segmenter.chapterFirstItems(), (QList<int>{0, 1, 6}));
    EXPECT_EQ(segmenter.chapterIndexOfItem(-5), 0);
    EXPECT_EQ(segmenter.chapterIndexOfItem(99), 2);
    EXPECT_EQ(segmenter.segmentOfItem(-1), 0);
    EXPECT_EQ(segmenter.segmentOfItem(5), 4);
    EXPECT_EQ(segmenter.firstItemOfChapter(-3), 0);
    EXPECT_EQ(segmenter.firstItemOfChapter(7), 6);
    EXPECT_EQ(segmenter.segmentsInChapter(42), 1);
    EXPECT_EQ(segmenter.chapterIndexOfItemFunction()(3), 1);
}

// With no spine the position lookups answer 0 and a chapter counts as one segment, while a node
// lookup answers -1, because 0 would be taken for a real item.
TEST(HorizontalReaderSegmenter, EmptyTables)
{
    EpubV2Resolver resolver;
    {
        HorizontalReaderSegmenter empty(resolver);
        EXPECT_EQ(empty.itemCount(), 0);
        EXPECT_EQ(empty.chapterIndexOfItem(3), 0);
        EXPECT_EQ(empty.segmentOfItem(3), 0);
        EXPECT_EQ(empty.firstItemOfChapter(3), 0);
        EXPECT_EQ(empty.segmentsInChapter(3), 1);
        EXPECT_EQ(empty.itemIndexForNode("x.xhtml_3"), -1);
    }
    // A book without a text-length table: one item per spine entry.
    _EpubLoadResult result;
    result.spine = {"a.xhtml", "b.xhtml", "c.xhtml"};
    resolver._applyLoadResult(result);
    const HorizontalReaderSegmenter segmenter(resolver);
    EXPECT_EQ(segmenter.itemCount(), 3);
    EXPECT_EQ(segmenter.chapterFirstItems(), (QList<int>{0, 1, 2}));
}

// --- boundaries -------------------------------------------------------------------

EpubBlockList paragraphBlocks(int count, int firstIndex = 1)
{
    EpubNode body = el("body", {}, 0);
    for (int i = 0; i < count; ++i)
        body.children.push_back(el("p", {text("x")}, firstIndex + i));
    return flattenToBlocks(tree(std::move(body)));
}

// The expected list holds the block index where each segment starts, followed by the block count.
// Two equal neighbours mean an empty segment.
struct BoundaryCase
{
    const char *name;
    int blocks;
    int segments;
    QMap<int, int> counts; // paragraph index -> cumulative count
    int total;
    QList<int> expected;
};

class BoundaryTest : public ::testing::TestWithParam<BoundaryCase>
{
};

// Targets are even shares of the total. With 13000 over 3 segments the first is about 4333, so a
// block at 5000 reaches it and starts segment 1, while one at 1000 does not and the cut falls at
// the end of the list.
TEST_P(BoundaryTest, CutsAtTheFirstBlockReachingEachTarget)
{
    const BoundaryCase &c = GetParam();
    EXPECT_EQ(HorizontalReaderSegmenter::_computeBoundaries(paragraphBlocks(c.blocks), c.segments, c.counts, c.total),
              c.expected);
}

// In EvenCounts the targets are 6000, 12000, 18000 and 24000, met by paragraphs 3, 5, 7 and 9,
// which are blocks 2, 4, 6 and 8. With no counts no block reaches a target, so the first segment
// takes everything. With one block or none the list has just two entries, whatever the segment
// count, so callers cannot assume segments + 1 entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundaryTest,
    ::testing::Values(
        BoundaryCase{"SecondBlockReachesFirstTarget", 2, 3, {{1, 0}, {2, 5000}}, 13000, {0, 1, 2, 2}},
        BoundaryCase{"SecondBlockShortOfFirstTarget", 2, 3, {{1, 0}, {2, 1000}}, 13000, {0, 2, 2, 2}},
        BoundaryCase{"EvenCounts",
                     10,
                     5,
                     {{1, 0}, {2, 3000}, {3, 6000}, {4, 9000}, {5, 12000}, {6, 15000}, {7, 18000}, {8, 21000},
                      {9, 24000}, {10, 27000}},
                     30000,
                     {0, 2, 4, 6, 8, 10}},
        BoundaryCase{"NoParagraphCounts", 4, 3, {}, 14000, {0, 4, 4, 4}},
        BoundaryCase{"SingleSegment", 4, 1, {}, 100, {0, 4}},
        BoundaryCase{"SingleBlock", 1, 3, {{1, 0}}, 14000, {0, 1}},
        BoundaryCase{"NoBlocks", 0, 3, {}, 14000, {0, 0}},
        // A block without its own count carries the count before it.
        BoundaryCase{"MissingCountsCarryForward", 4, 2, {{1, 0}, {3, 7000}}, 12000, {0, 2, 4}}),
    [](const ::testing::TestParamInfo<BoundaryCase> &info) { return std::string(info.param.name); });

TEST(HorizontalReaderSegmenter, BoundariesAreCachedPerBlockCount)
{
    EpubV2Resolver resolver;
    _EpubLoadResult result;
    result.spine = {"a.xhtml"};
    result.chapterWordCounts = {{"a.xhtml", 12000}};
    result.chapterParagraphCumulativeCounts = {{"a.xhtml", {{1, 0}, {2, 4000}, {3, 8000}, {4, 11000}}}};
    resolver._applyLoadResult(result);
    HorizontalReaderSegmenter segmenter(resolver);
    // The total of 12000 over 2 segments sets one target at 6000. Block 2, with 8000, is the first
    // to reach it.
    EXPECT_EQ(segmenter.segmentBoundaries("a.xhtml", paragraphBlocks(4)), (QList<int>{0, 2, 4}));
    // Same length: the cached list, even for other blocks.
    EXPECT_EQ(segmenter.segmentBoundaries("a.xhtml", paragraphBlocks(4, 50)), (QList<int>{0, 2, 4}));
    // Another length replaces the entry.
    EXPECT_EQ(segmenter.segmentBoundaries("a.xhtml", paragraphBlocks(2)), (QList<int>{0, 2, 2}));
    // A path outside the spine is one segment.
    EXPECT_EQ(segmenter.segmentBoundariesFunction()("zz.xhtml", paragraphBlocks(3)), (QList<int>{0, 3}));
}

// --- node to item -----------------------------------------------------------------

QByteArray chapterWithParagraphs(int count)
{
    QByteArray html = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
    for (int i = 0; i < count; ++i)
        html += "<p>Paragraph " + QByteArray::number(i) + "</p>";
    return html + "</body></html>";
}

// The book has one short chapter, item 0, and one of length 18000 with three segments, items 1 to
// 3. The length table alone fixes those numbers; the files are there so that a chapter can also be
// parsed.
class NodeToItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _EpubLoadResult result;
        result.spine = {"OEBPS/a.xhtml", "OEBPS/long.xhtml"};
        result.files = {{"OEBPS/a.xhtml", chapterWithParagraphs(2)}, {"OEBPS/long.xhtml", chapterWithParagraphs(6)}};
        result.chapterWordCounts = {{"OEBPS/a.xhtml", 50}, {"OEBPS/long.xhtml", 18000}};
        // Body is paragraph 0; the six p are 1..6.
        result.chapterParagraphCumulativeCounts = {
            {"OEBPS/long.xhtml", {{1, 0}, {2, 3000}, {3, 6000}, {4, 9000}, {5, 12000}, {6, 15000}}}};
        resolver._applyLoadResult(result);
    }

    // GoogleTest builds a new fixture for each test, so the parse count starts from zero and no
    // chapter is cached yet. Segmenters are created in the test bodies, after SetUp has filled the
    // resolver.
    EpubV2Resolver resolver;
};

// Paragraph 6 lies in the third segment, item 3, but finding that needs the chapter's blocks.
// Before parsing, the lookup settles for the chapter's first item, so a caller wanting the exact
// item must have the chapter parsed first.
TEST_F(NodeToItemTest, UnparsedChapterAnswersItsFirstItemWithoutParsing)
{
    HorizontalReaderSegmenter segmenter(resolver);
    ASSERT_EQ(segmenter.segmentsInChapter(1), 3);
    EXPECT_EQ(segmenter.itemIndexForNode("OEBPS/long.xhtml_6"), 1);
    EXPECT_FALSE(resolver.isChapterCached("OEBPS/long.xhtml"));
    EXPECT_EQ(resolver.chapterParseCount(), 0);
}

TEST_F(NodeToItemTest, ParsedChapterAnswersTheSegmentHoldingTheNode)
{
    HorizontalReaderSegmenter segmenter(resolver);
    // Parsing puts the chapter in the resolver's cache, which is what lets the lookups below go
    // beyond the first item.
    resolver.getChapter("OEBPS/long.xhtml");
    // Targets 6000 and 12000: segments are blocks [0,2), [2,4), [4,6).
    struct
    {
        const char *node;
        int item;
    } cases[] = {{"OEBPS/long.xhtml_1", 1}, {"OEBPS/long.xhtml_2", 1}, {"OEBPS/long.xhtml_3", 2},
                 {"OEBPS/long.xhtml_4", 2}, {"OEBPS/long.xhtml_6", 3}, {"OEBPS/long.xhtml_99", 3},
                 {"OEBPS/long.xhtml_0", 1}, {"OEBPS/long.xhtml_x", 1}, {"OEBPS/a.xhtml_2", 0},
                 {"chapter_container_OEBPS/long.xhtml", 1}, {"OEBPS/other.xhtml_3", -1}};
    // Paragraph 3 is block 2, the first of the second segment, hence item 2. An index past the
    // end, 99, falls in the last segment, while the body's index 0, a non-numeric suffix and the
    // container id fall back to the chapter's first item. Only a path outside the spine gives -1.
    for (const auto &c : cases)
        EXPECT_EQ(segmenter.itemIndexForNode(c.node), c.item) << c.node;
}

} // namespace
