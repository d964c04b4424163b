#include "epub/spine_page_measure.h"

#include <gtest/gtest.h>

namespace {

using Item = SpinePageMeasure::Item;

// A manga as publishers make it: twelve fixed pages, the navigation
// document in the spine but out of the reading order, and a reflowable
// colophon at the end.
QList<Item> manga()
{
    QList<Item> items;
    for (int i = 1; i <= 12; ++i) {
        items.append({QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), true, true, 0});
        if (i == 1)
            items.append({QStringLiteral("nav"), false, false, 40});
    }
    items.append({QStringLiteral("colophon"), false, true, 120});
    return items;
}

} // namespace

TEST(SpinePageMeasure, AFixedLayoutBookCountsItsReflowableColophonAsAPage)
{
    const SpinePageMeasure measure(manga(), true);
    EXPECT_EQ(measure.pageCount(), 13);
    EXPECT_EQ(measure.pageLabel("p06"), "6 / 13");
    EXPECT_EQ(measure.pageLabel("colophon"), "13 / 13");
    EXPECT_EQ(measure.pageLabel("nav"), std::nullopt) << "out of the reading order";
    EXPECT_TRUE(measure.isFixedPage("p06"));
    EXPECT_FALSE(measure.isFixedPage("colophon"));

    EXPECT_DOUBLE_EQ(measure.progress("p06", 1.0), 6.0 / 13);
    EXPECT_DOUBLE_EQ(measure.progress("p06", 0.0), 5.0 / 13);
    EXPECT_DOUBLE_EQ(measure.progress("colophon", 0.5), 12.5 / 13);
    EXPECT_DOUBLE_EQ(measure.progress("colophon", 1.0), 1.0);
    // The item out of the order takes no room: it stands where it sits.
    EXPECT_DOUBLE_EQ(measure.progress("nav", 0.0), 1.0 / 13);
    EXPECT_DOUBLE_EQ(measure.progress("nav", 1.0), 1.0 / 13);

    struct Case
    {
        double progress;
        const char *path;
        double fraction;
    };
    const Case cases[] = {
        {0.0, "p01", 0.0},          {1.0 / 13, "p01", 1.0}, {1.0 / 13 + 1e-6, "p02", 0.0}, {6.0 / 13, "p06", 1.0},
        {0.5, "p07", 0.5},          {12.0 / 13, "p12", 1.0}, {12.5 / 13, "colophon", 0.5}, {1.0, "colophon", 1.0},
        {-0.5, "p01", 0.0},         {1.5, "colophon", 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.progress);
        EXPECT_EQ(measure.pathAt(c.progress), c.path);
        EXPECT_NEAR(measure.fractionOf(c.path, c.progress), c.fraction, 1e-4);
    }
}

// Fixed pages declared item by item among reflowable text: the pages count
// as pages, and the text items share the rest of the book by their words.
TEST(SpinePageMeasure, ATextBookWithFixedPagesSharesTheRestByWords)
{
    const QList<Item> items = {
        {"intro", false, true, 600}, {"text1", false, true, 200}, {"painting1", true, true, 0},
        {"text2", false, true, 0},   {"painting2", true, true, 3}, {"end", false, true, 200},
    };
    const SpinePageMeasure measure(items, false);
    EXPECT_EQ(measure.pageCount(), 6);
    // Four text items share 4/6 of the book by 1000 words.
    EXPECT_DOUBLE_EQ(measure.progress("intro", 1.0), 4.0 / 6 * 0.6);
    EXPECT_DOUBLE_EQ(measure.progress("painting1", 0.0), 4.0 / 6 * 0.8);
    EXPECT_DOUBLE_EQ(measure.progress("painting1", 1.0), 4.0 / 6 * 0.8 + 1.0 / 6);
    EXPECT_DOUBLE_EQ(measure.progress("painting2", 1.0), 4.0 / 6 * 0.8 + 2.0 / 6);
    EXPECT_DOUBLE_EQ(measure.progress("end", 1.0), 1.0);
    // A text item without words takes no room; the slider never lands on it.
    EXPECT_DOUBLE_EQ(measure.progress("text2", 1.0), measure.progress("painting2", 0.0));
    EXPECT_EQ(measure.pathAt(measure.progress("painting1", 1.0) + 1e-6), "painting2");
    // The fixed pages carry the book's page; the text items their views' pages.
    EXPECT_EQ(measure.pageLabel("painting1"), "3 / 6");
    EXPECT_EQ(measure.pageLabel("painting2"), "5 / 6");
    EXPECT_EQ(measure.pageLabel("intro"), std::nullopt);
    EXPECT_EQ(measure.pathAt(0.0), "intro");
    EXPECT_EQ(measure.pathAt(0.5), "text1");
    EXPECT_EQ(measure.pathAt(0.6), "painting1");
}

TEST(SpinePageMeasure, ReflowableItemsWithoutWordsShareEvenly)
{
    const SpinePageMeasure measure({{"a", false, true, 0}, {"b", true, true, 0}, {"c", false, true, 0}}, true);
    EXPECT_DOUBLE_EQ(measure.progress("a", 1.0), 1.0 / 3);
    EXPECT_DOUBLE_EQ(measure.progress("c", 0.5), 2.5 / 3);
    EXPECT_EQ(measure.pageLabel("a"), "1 / 3");
    EXPECT_EQ(measure.pathAt(0.9), "c");
    EXPECT_FALSE(measure.contains("elsewhere"));
    EXPECT_EQ(measure.pageLabel("elsewhere"), std::nullopt);
}
