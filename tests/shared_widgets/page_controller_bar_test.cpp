/*
 * Checks a pager widget at three levels: which page indexes to list, how many buttons a width
 * allows, and a live bar that joins the two. Indexes count from 0, while button labels count from
 * 1. The live bar is driven by resizing, clicking and setPages, and its state is read back through
 * listedPages, currentPage and the object names of its child widgets. The last test saves a
 * picture instead of comparing one.
 */
#include "shared/widgets/page_controller_bar.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct PagesCase
{
    const char *name;
    int current;
    int total;
    int maxButtons;
    QList<int> expected;
};

void PrintTo(const PagesCase &c, std::ostream *os)
{
    *os << c.name;
}

class ComputePagesTest : public ::testing::TestWithParam<PagesCase>
{
};

TEST_P(ComputePagesTest, ListsFirstLastAndAWindowAroundTheCurrentPage)
{
    const PagesCase c = GetParam();
    EXPECT_EQ(PageControllerBar::_computePages(c.current, c.total, c.maxButtons), c.expected);
}

// A budget of 7 spends two buttons on the first and last page and leaves five for the window, so
// page 10 gives 8 to 12. Near an end the window slides instead of shrinking: page 2 gives 1 to 5,
// page 17 gives 14 to 18. An even window puts its extra page before the current one, so four
// around 10 are 8 to 11. A budget of 1 is exceeded, since both ends and one page between them stay
// listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComputePagesTest,
    ::testing::Values(PagesCase{"middle", 10, 20, 7, {0, 8, 9, 10, 11, 12, 19}},
                      PagesCase{"first", 0, 20, 7, {0, 1, 2, 3, 4, 5, 19}},
                      PagesCase{"last", 19, 20, 7, {0, 14, 15, 16, 17, 18, 19}},
                      PagesCase{"nearStart", 2, 20, 7, {0, 1, 2, 3, 4, 5, 19}},
                      PagesCase{"nearEnd", 17, 20, 7, {0, 14, 15, 16, 17, 18, 19}},
                      PagesCase{"evenWindow", 10, 20, 6, {0, 8, 9, 10, 11, 19}},
                      PagesCase{"twoPagesOneButton", 0, 2, 1, {0, 1}},
                      PagesCase{"threePagesOneButton", 2, 3, 1, {0, 1, 2}},
                      PagesCase{"allFit", 2, 5, 10, {0, 1, 2, 3, 4}},
                      PagesCase{"onePage", 0, 1, 1, {0}},
                      PagesCase{"noPages", 0, 0, 7, {}}),
    [](const ::testing::TestParamInfo<PagesCase> &info) { return std::string(info.param.name); });

TEST(PageControllerBar, ButtonBudgetFollowsTheWidth)
{
    // Two arrows of 40, two gaps of 4, then 36 per page button.
    EXPECT_EQ(PageControllerBar::_maxButtonsForWidth(88 + 7 * 36, 20), 7);
    EXPECT_EQ(PageControllerBar::_maxButtonsForWidth(88 + 7 * 36 - 1, 20), 6);
    // Only 12 of the 100 are left after the fixed 88, less than one button, but the budget does
    // not drop below 1.
    EXPECT_EQ(PageControllerBar::_maxButtonsForWidth(100, 20), 1);
    EXPECT_EQ(PageControllerBar::_maxButtonsForWidth(0, 20), 1);
    // The width alone would allow (2000 - 88) / 36 = 53 buttons; the page count caps it.
    EXPECT_EQ(PageControllerBar::_maxButtonsForWidth(2000, 5), 5);
}

// The arrows are QAbstractButtons too, so the object name has to tell page buttons apart from
// them.
QList<QAbstractButton *> pageButtons(const PageControllerBar &bar)
{
    QList<QAbstractButton *> pages;
    for (auto *button : bar.findChildren<QAbstractButton *>())
        if (button->objectName() == QLatin1String("page") || button->objectName() == QLatin1String("currentPage"))
            pages.append(button);
    return pages;
}

TEST(PageControllerBar, NoPagesShowNothingAndOnePageIsDisabled)
{
    PageControllerBar empty(0, 0);
    empty.resize(400, 40);
    EXPECT_TRUE(empty.findChildren<QAbstractButton *>().isEmpty());
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));

    PageControllerBar single(0, 1);
    single.resize(400, 40);
    const auto pages = pageButtons(single);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_FALSE(pages.first()->isEnabled());
    EXPECT_EQ(pages.first()->text(), QStringLiteral("1"));
    EXPECT_FALSE(single.findChild<QAbstractButton *>(QStringLiteral("previousPage"))->isEnabled());
    EXPECT_FALSE(single.findChild<QAbstractButton *>(QStringLiteral("nextPage"))->isEnabled());
}

TEST(PageControllerBar, LaysOutGapsAndReportsPageChoices)
{
    PageControllerBar bar(10, 20);
    bar.resize(88 + 7 * 36, 40);
    bar.show();
    EXPECT_EQ(bar.listedPages(), (QList<int>{0, 8, 9, 10, 11, 12, 19}));
    // One gap stands for the pages between 0 and 8, the other for those between 12 and 19.
    EXPECT_EQ(bar.findChildren<QLabel *>(QStringLiteral("pageGap")).size(), 2);

    QSignalSpy changed(&bar, &PageControllerBar::pageChanged);
    // Nothing here answers pageChanged with setPages, so every click starts from page 10: next
    // reports 11, previous then reports 9 and not 10, and the button labelled 13 reports index 12.
    QTest::mouseClick(bar.findChild<QAbstractButton *>(QStringLiteral("nextPage")), Qt::LeftButton);
    QTest::mouseClick(bar.findChild<QAbstractButton *>(QStringLiteral("previousPage")), Qt::LeftButton);
    for (auto *button : pageButtons(bar))
        if (button->text() == QLatin1String("13"))
            QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 11);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 9);
    EXPECT_EQ(changed.at(2).at(0).toInt(), 12);
    EXPECT_EQ(bar.currentPage(), 10) << "the owner moves the page, not the bar";

    // A narrower bar lists fewer pages.
    bar.resize(88 + 3 * 36, 40);
    EXPECT_EQ(bar.listedPages(), (QList<int>{0, 10, 19}));
    bar.setPages(0, 20);
    EXPECT_FALSE(bar.findChild<QAbstractButton *>(QStringLiteral("previousPage"))->isEnabled());
}

} // namespace

#include "shared/widgets/compact_filter_chip.h"
#include "shared/widgets/linkable_text.h"
#include "support/widget_snapshot.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// A picture of a page bar, filter chips and a linkable text for a person to
// look at (QUORVEL_SNAPSHOT_DIR).
TEST(PageControllerBar, SnapshotWithFilterChipsAndLinks)
{
    QWidget frame;
    frame.resize(460, 170);
    auto *column = new QVBoxLayout(&frame);
    auto *chips = new QHBoxLayout;
    chips->addWidget(new CompactFilterChip(QStringLiteral("小説"), true));
    chips->addWidget(new CompactFilterChip(QStringLiteral("詩歌・随筆")));
    chips->addWidget(new CompactFilterChip(QStringLiteral("Literature"), false, false));
    chips->addStretch(1);
    // The row has no parent until now; adding it hands its chips to the frame, which deletes them
    // with itself.
    column->addLayout(chips);
    column->addWidget(new LinkableText(QStringLiteral("Open [AI settings](app://ai_config) or read **the guide**.")));
    column->addWidget(new PageControllerBar(10, 20));
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_FALSE(saveWidgetSnapshot(&frame, QStringLiteral("page_bar_chips_links")).isEmpty());
}

} // namespace
