// The PDF contents adapter: entry paths, levels and titles from an outline,
// the destinations by path and the entry that holds a page.
#include "pdf/pdf_engine.h"
#include "pdf/pdf_toc_adapter.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Without a page the destination stays unset, which is how an outline node that leads nowhere
// looks to the adapter.
PdfOutlineNode tocBookmark(const QString &title, std::optional<int> page, QList<PdfOutlineNode> children = {})
{
    PdfOutlineNode node;
    node.title = title;
    if (page)
        node.destination = PdfDestination{*page, QStringLiteral("XYZ"), {0, 800, 0}};
    node.children = std::move(children);
    return node;
}

struct FlatTocEntry
{
    QString path;
    QString title;
    int level = 0;
    // Lets EXPECT_EQ compare whole lists, field by field.
    bool operator==(const FlatTocEntry &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// FlatTocEntry. Without it a failed comparison could not show the entries as text.
void PrintTo(const FlatTocEntry &flat, std::ostream *out)
{
    *out << flat.path.toStdString() << " '" << flat.title.toStdString() << "' " << flat.level;
}

QList<FlatTocEntry> flattenTocEntries(const QList<TocItem> &items)
{
    QList<FlatTocEntry> out;
    // A std::function because the lambda calls itself. Each item is added before its children,
    // which gives document order, the same order the destinations are checked against. On the way
    // it also checks that no outline entry is marked as the user's own.
    std::function<void(const QList<TocItem> &)> walk = [&](const QList<TocItem> &list) {
        for (const TocItem &item : list) {
            EXPECT_FALSE(item.isUserCreated);
            EXPECT_FALSE(item.uuid);
            out.append({item.path, item.title, item.level});
            walk(item.children);
        }
    };
    walk(items);
    return out;
}

QString closestTocPath(const PdfTocAdapter &adapter, int page)
{
    // Turns a missing path into "none", so that tables of expected paths can be plain strings.
    return adapter.findClosestTocPath(page).value_or(QStringLiteral("none"));
}

} // namespace

struct OutlineCase
{
    const char *name;
    QList<PdfOutlineNode> outline;
    QList<FlatTocEntry> entries;
};

// Each path is the parent's path plus the node's zero-based position among its siblings, and the
// level is the depth. "deep" is the first child of the first child of the third node, so
// outline_2_0_0 at level 2.
TEST(PdfTocAdapter, EntriesFromOutlines)
{
    const QList<OutlineCase> cases{
        {"nested paths and levels",
         {tocBookmark("A", 3, {tocBookmark("A1", 3), tocBookmark("A2", 4)}), tocBookmark("B", 9)},
         {{"outline_0", "A", 0}, {"outline_0_0", "A1", 1}, {"outline_0_1", "A2", 1}, {"outline_1", "B", 0}}},
        {"blank titles become a dash, others are trimmed",
         {tocBookmark("   ", 1), tocBookmark("\t Intro \n", 2), tocBookmark("", 2)},
         {{"outline_0", "\u2014", 0}, {"outline_1", "Intro", 0}, {"outline_2", "\u2014", 0}}},
        {"third level",
         {tocBookmark("x", 1), tocBookmark("y", 1), tocBookmark("z", 1, {tocBookmark("z0", 1, {tocBookmark("deep", 2)})})},
         {{"outline_0", "x", 0},
          {"outline_1", "y", 0},
          {"outline_2", "z", 0},
          {"outline_2_0", "z0", 1},
          {"outline_2_0_0", "deep", 2}}},
        {"no outline", {}, {}},
    };
    for (const OutlineCase &c : cases) {
        SCOPED_TRACE(c.name);
        const PdfTocAdapter adapter = PdfTocAdapter::fromOutline(c.outline);
        EXPECT_EQ(flattenTocEntries(adapter.entries()), c.entries);
        // Destinations are stored in document order.
        QStringList order;
        // Every node in these cases has a page, so the destinations match the entries one for one.
        // Nodes without a page have their own test below.
        for (const auto &entry : adapter.destinations())
            order << entry.first;
        QStringList expected;
        for (const FlatTocEntry &flat : c.entries)
            expected << flat.path;
        EXPECT_EQ(order, expected);
    }
}

TEST(PdfTocAdapter, ClosestPathIsTheGreatestPageNotAfterThePageFirstInOrder)
{
    const PdfTocAdapter adapter =
        PdfTocAdapter::fromOutline({tocBookmark("A", 3, {tocBookmark("A1", 3), tocBookmark("A2", std::nullopt)}),
                                    tocBookmark("B", 9)});
    // A and A1 are both on page 3 and the first in document order wins. Pages 5 and 8 stay with A
    // because B only starts on 9, and pages 1 and 2 come before every entry. A2 has no page and
    // takes no part.
    const QList<std::pair<int, QString>> expected{{1, "none"},      {2, "none"},      {3, "outline_0"},
                                                  {5, "outline_0"}, {8, "outline_0"}, {9, "outline_1"},
                                                  {10, "outline_1"}, {500, "outline_1"}};
    for (const auto &[page, path] : expected)
        EXPECT_EQ(closestTocPath(adapter, page), path) << "page " << page;
    EXPECT_EQ(adapter.destForPath("outline_0")->pageNumber, 3);
    // A2 is listed but has no destination, and outline_7 does not exist. Both give the same empty
    // result, so a caller cannot tell the two apart.
    EXPECT_EQ(adapter.destForPath("outline_0_1"), std::nullopt);
    EXPECT_EQ(adapter.destForPath("outline_7"), std::nullopt);
}

TEST(PdfTocAdapter, NodeWithoutDestinationIsListedButNeverClosest)
{
    // A node without a page still takes up a position, so "One" is outline_1 and not outline_0. On
    // page 1 nothing is closest, as "Cover" is no candidate and "One" starts on page 2.
    const PdfTocAdapter adapter = PdfTocAdapter::fromOutline({tocBookmark("Cover", std::nullopt), tocBookmark("One", 2)});
    ASSERT_EQ(adapter.entries().size(), 2);
    EXPECT_EQ(adapter.entries()[0].title, "Cover");
    EXPECT_EQ(closestTocPath(adapter, 1), "none");
    EXPECT_EQ(closestTocPath(adapter, 2), "outline_1");
}

TEST(PdfTocAdapter, CustomEntries)
{
    PdfTocAdapter adapter = PdfTocAdapter::fromOutline({tocBookmark("A", 3), tocBookmark("B", 9)});
    adapter.registerCustom("custom-1", 5);
    // Registering the same path again replaces its page: 5 becomes 6. So page 5 below still
    // belongs to A on page 3, while 6 and 8 belong to the custom entry.
    adapter.registerCustom("custom-1", 6);
    const std::optional<PdfDestination> dest = adapter.destForPath("custom-1");
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->pageNumber, 6);
    // A custom entry knows only its page and names no place on it, so its destination carries no
    // parameters.
    EXPECT_EQ(dest->kind, "fit");
    EXPECT_TRUE(dest->parameters.isEmpty());
    EXPECT_EQ(closestTocPath(adapter, 5), "outline_0");
    EXPECT_EQ(closestTocPath(adapter, 6), "custom-1");
    EXPECT_EQ(closestTocPath(adapter, 8), "custom-1");
    // On the page of an outline entry the outline entry wins.
    adapter.registerCustom("custom-2", 9);
    EXPECT_EQ(closestTocPath(adapter, 9), "outline_1");
    // Custom entries are not contents entries of the outline.
    EXPECT_EQ(adapter.entries().size(), 2);
    // Before any outline entry a custom one is the closest.
    adapter.registerCustom("custom-3", 1);
    // The custom entry on page 1 is the only one not after page 2, since A starts on 3.
    EXPECT_EQ(closestTocPath(adapter, 2), "custom-3");
}

TEST(PdfTocAdapter, FlatOutlineOfAFixtureWithItsPages)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    PdfEngine engine;
    ASSERT_TRUE(engine.open(fixturePath(QStringLiteral("books/pdf/pypdf-sample-006-pdflatex-outline.pdf"))));
    const PdfTocAdapter adapter = PdfTocAdapter::fromOutline(engine.outline());
    QList<std::pair<QString, int>> entries;
    for (const TocItem &item : adapter.entries()) {
        EXPECT_EQ(item.level, 0);
        EXPECT_TRUE(item.children.isEmpty());
        const std::optional<PdfDestination> dest = adapter.destForPath(item.path);
        ASSERT_TRUE(dest) << item.path.toStdString();
        entries.append({item.path + QLatin1Char(' ') + item.title, dest->pageNumber});
    }
    const QList<std::pair<QString, int>> expected{
        {"outline_0 Foo", 2}, {"outline_1 Bar", 2}, {"outline_2 Baz", 2}, {"outline_3 Foo", 2}, {"outline_4 Bar", 3},
        {"outline_5 Baz", 3}, {"outline_6 Foo", 3}, {"outline_7 Bar", 4}, {"outline_8 Baz", 4}};
    EXPECT_EQ(entries, expected);
    // Indexed by page - 1. Several entries share pages 2, 3 and 4, and the first of each wins:
    // outline_0, outline_4 and outline_7. Page 1 comes before them all and has none.
    const QList<std::optional<QString>> closest{std::nullopt, QStringLiteral("outline_0"), QStringLiteral("outline_4"),
                                                QStringLiteral("outline_7")};
    for (int page = 1; page <= 4; ++page)
        EXPECT_EQ(adapter.findClosestTocPath(page), closest[page - 1]) << "page " << page;
}
