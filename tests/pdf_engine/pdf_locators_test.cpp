/*
 * Checks the two halves of PDF positions: page numbers turned into node ids and back, and a
 * highlight between two node positions cut down to the characters it covers on one page. Both
 * tests run a table of cases through one function, with std::nullopt standing for "not a page" or
 * "nothing here". A failure prints the id or the case name.
 */
#include "pdf/pdf_locators.h"

#include <gtest/gtest.h>

namespace {

// The id is the same for each highlight built here, so a case must differ by nodes and offsets
// alone.
Highlight spanning(const QString &startNode, int startOffset, const QString &endNode, int endOffset)
{
    Highlight highlight;
    highlight.id = QStringLiteral("h");
    highlight.startNodeId = startNode;
    highlight.startOffset = startOffset;
    highlight.endNodeId = endNode;
    highlight.endOffset = endOffset;
    return highlight;
}

using Range = std::optional<std::pair<int, int>>;

} // namespace

TEST(PdfLocators, NodeIdsAndTheirPageNumbers)
{
    EXPECT_EQ(pdfNodeId(1), QStringLiteral("page_1"));
    EXPECT_EQ(pdfNodeId(12), QStringLiteral("page_12"));

    const struct
    {
        const char *id;
        std::optional<int> page;
    } cases[] = {
        {"page_1", 1},
        {"page_12", 12},
        {"page_", std::nullopt},
        {"Page_1", std::nullopt},
        {"page_3a", std::nullopt},
        {"page_ 3", std::nullopt},
        {"chapter1.xhtml_4", std::nullopt},
        {"page_99999999999", std::nullopt}, // past int
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pageNumberFromNodeId(QString::fromUtf8(c.id)), c.page) << c.id;
    // The largest int must survive the round trip, while the eleven-digit id in the table must be
    // refused and not wrap round.
    EXPECT_EQ(pageNumberFromNodeId(pdfNodeId(2147483647)), 2147483647);
}

TEST(PdfLocators, HighlightRangeOnEachPage)
{
    // With a page length of 50, page 3 gives 10 to 50; page 4 is covered whole and page 5 stops at
    // 7.
    const Highlight threeToFive = spanning("page_3", 10, "page_5", 7);
    const struct
    {
        const char *name;
        Highlight highlight;
        int page;
        int length;
        Range range;
    } cases[] = {
        {"start page runs to its end", threeToFive, 3, 50, std::pair(10, 50)},
        {"middle page whole", threeToFive, 4, 80, std::pair(0, 80)},
        {"end page from its start", threeToFive, 5, 40, std::pair(0, 7)},
        {"before the start page", threeToFive, 2, 50, std::nullopt},
        {"after the end page", threeToFive, 6, 50, std::nullopt},
        {"one page uses both offsets", spanning("page_2", 3, "page_2", 9), 2, 20, std::pair(3, 9)},
        {"end past the text is cut", spanning("page_2", 3, "page_2", 90), 2, 20, std::pair(3, 20)},
        {"start at the length: none there", spanning("page_2", 20, "page_3", 5), 2, 20, std::nullopt},
        {"start past the length: none there", spanning("page_2", 25, "page_3", 5), 2, 20, std::nullopt},
        {"... but the later page still", spanning("page_2", 25, "page_3", 5), 3, 20, std::pair(0, 5)},
        {"empty page text", threeToFive, 4, 0, std::nullopt},
        {"start page after end page", spanning("page_5", 1, "page_3", 4), 4, 50, std::nullopt},
        {"start page after end page (start)", spanning("page_5", 1, "page_3", 4), 5, 50, std::nullopt},
        {"empty range", spanning("page_2", 4, "page_2", 4), 2, 20, std::nullopt},
        {"negative start clamps", spanning("page_2", -3, "page_2", 4), 2, 20, std::pair(0, 4)},
        {"EPUB ids", spanning("chapter1.xhtml_4", 0, "chapter1.xhtml_4", 5), 1, 20, std::nullopt},
        {"one id not a page", spanning("page_1", 0, "dict_1", 5), 1, 20, std::nullopt},
    };
    // Ranges are half-open and clamped to 0 and the page length: -3 to 4 becomes 0 to 4, and 4 to
    // 4 is no range at all.
    for (const auto &c : cases)
        EXPECT_EQ(highlightRangeOnPage(c.highlight, c.page, c.length), c.range) << c.name;
}
