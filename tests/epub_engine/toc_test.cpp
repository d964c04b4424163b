/*
 * Checks contents entries as data and the extractor that produces them. Hand-built trees from
 * entry() go through JSON encoding and decoding, merging of user entries into a book's list, and
 * collection of leaves. Markup strings go through the extractor, which reads an NCX when it has a
 * navMap and otherwise looks for headings in the documents. The tests share no state, so they can
 * run in any order.
 */
#include "epub/toc_extractor.h"
#include "epub/toc_item.h"

#include <gtest/gtest.h>

namespace {

// The path is derived from the title, so a title like "b10" also gives the merge test a sortable
// path, "b10.xhtml".
TocItem entry(const QString &title, int level = 1, QList<TocItem> children = {})
{
    TocItem item;
    item.title = title;
    item.path = title + ".xhtml";
    item.level = level;
    item.children = std::move(children);
    return item;
}

} // namespace

TEST(TocItem, JsonRoundTripAndKeyOrder)
{
    TocItem user = entry("Mine", 1, {entry("Child", 2)});
    user.isUserCreated = true;
    user.uuid = "u-1";
    // The whole string is compared, so the key order is fixed, an unset uuid is written as null
    // and an empty child list is still written.
    EXPECT_EQ(user.children[0].toString(),
              R"({"title":"Child","path":"Child.xhtml","level":2,"isUserCreated":false,"uuid":null,"children":[]})");
    const QString encoded = encodeCustomTocItems({user});
    EXPECT_EQ(decodeCustomTocItems(encoded), QList<TocItem>({user}));

    // Decoding is all or nothing. The outer entry of the last row would count as 1 by itself, but
    // its malformed child brings the whole list to 0.
    const std::pair<std::optional<QString>, int> decodeCases[] = {
        {std::nullopt, 0},
        {"", 0},
        {"[]", 0},
        {"not json", 0},
        {"{}", 0},
        {R"([{"title":"a","path":"p"}])", 0},                  // level missing
        {R"([{"title":"a","path":"p","level":"1"}])", 0},      // level mistyped
        {R"([{"title":"a","path":"p","level":1}])", 1},        // defaults for the rest
        {R"([{"title":"a","path":"p","level":1,"children":[{"title":1}]}])", 0},
    };
    for (const auto &[text, count] : decodeCases)
        EXPECT_EQ(decodeCustomTocItems(text).size(), count) << text.value_or("<null>").toStdString();
}

TEST(TocItem, MergeAndLeaves)
{
    // For "b10.xhtml" the part before the first dot is "b10"; dropping its letter leaves 10 as the
    // key.
    auto key = [](const TocItem &item) { return item.path.section('.', 0, 0).mid(1).toInt(); };
    const QList<TocItem> book{entry("b0"), entry("b10"), entry("b20")};
    const QList<TocItem> user{entry("u20"), entry("u5")};
    QStringList order;
    for (const TocItem &item : mergeCustomTocItems(book, user, key))
        order << item.title;
    // The user entries come in as 20, 5 and are placed by key: u5 falls between 0 and 10, and u20,
    // equal to b20, goes after the book's own entry.
    EXPECT_EQ(order, QStringList({"b0", "u5", "b10", "b20", "u20"}));
    EXPECT_EQ(mergeCustomTocItems(book, {}, key), book);

    const TocItem tree = entry("root", 1, {entry("a", 2, {entry("a1", 3), entry("a2", 3)}), entry("b", 2)});
    QStringList leaves;
    for (const TocItem &leaf : tree.leafDescendants())
        leaves << leaf.title;
    // Inner entries (root, a) are left out, and the order is depth first, so the children of a
    // come before b.
    EXPECT_EQ(leaves, QStringList({"a1", "a2", "b"}));
    EXPECT_EQ(entry("solo").leafDescendants(), QList<TocItem>({entry("solo")}));
}

TEST(TocExtractor, NcxPathsAndFallbacks)
{
    const QString ncx = R"(<ncx><navMap><navPoint><navLabel><text>S</text></navLabel><content src="Text/ch1.xhtml#s2"/></navPoint>
        <navPoint><navLabel><text>Dot</text></navLabel><content src="./Text/ch1.xhtml"/></navPoint>
        <navPoint><navLabel><text>Win</text></navLabel><content src="\Text\ch2.xhtml"/></navPoint></navMap></ncx>)";
    // No documents are passed, so the paths come from the NCX alone. Each src is taken relative to
    // the NCX's folder, OEBPS, with "./" removed and backslashes turned into slashes; a leading
    // backslash does not make the path absolute.
    const QList<TocItem> items = TocExtractor::extract({}, ncx, QStringLiteral("OEBPS/toc.ncx"));
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].path, "OEBPS/Text/ch1.xhtml#s2");
    EXPECT_EQ(items[1].path, "OEBPS/Text/ch1.xhtml");
    EXPECT_EQ(items[2].path, "OEBPS/Text/ch2.xhtml");

    // An NCX without navMap falls back to headings; one whose navMap is empty does not.
    const QList<TocExtractor::Document> docs{{"a.xhtml", "<h2>Heading</h2>"}};
    EXPECT_EQ(TocExtractor::extract(docs, QStringLiteral("<ncx></ncx>"), QStringLiteral("toc.ncx")).size(), 1);
    EXPECT_TRUE(TocExtractor::extract(docs, QStringLiteral("<ncx><navMap></navMap></ncx>"), QStringLiteral("toc.ncx")).isEmpty());
}

TEST(TocExtractor, BestHeadingAndFileNames)
{
    using H = TocExtractor::_HeadingInfo;
    // Rank decides before position: the h2 wins over the earlier h3, and among equals the first
    // one wins, trimmed.
    EXPECT_EQ(TocExtractor::_extractBestHeading("<h3>three</h3><h2> two </h2><h2>later</h2>"), (H{"two", 2}));
    // A blank heading does not count, so the title stands in with level 1.
    EXPECT_EQ(TocExtractor::_extractBestHeading("<head><title>T</title></head><h1> </h1>"), (H{"T", 1}));
    EXPECT_EQ(TocExtractor::_extractBestHeading("<body><script>x</script><div><p> first </p></div></body>"),
              (H{"first", 1}));
    EXPECT_EQ(TocExtractor::_extractBestHeading("<body><img src=\"a.png\"/></body>"), std::nullopt);
    EXPECT_TRUE(TocExtractor::_isFileName("chapter01", "OEBPS/chapter01.xhtml"));
    // Case and a trailing extension are ignored, and the name need not match the path:
    // "Chapter01.XHTML" counts although the file is y.xhtml.
    EXPECT_TRUE(TocExtractor::_isFileName("Chapter01.XHTML", "x/y.xhtml"));
    EXPECT_TRUE(TocExtractor::_isFileName("  ", "x/y.xhtml"));
    EXPECT_FALSE(TocExtractor::_isFileName("Chapter One", "OEBPS/chapter01.xhtml"));
}
