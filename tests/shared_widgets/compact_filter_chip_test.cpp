/*
 * Checks that a filter chip only reports a tap and leaves its selection to the caller, and that a
 * disabled chip reports nothing.
 */
#include "shared/widgets/compact_filter_chip.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(CompactFilterChip, TapReportsWithoutChangingSelection)
{
    CompactFilterChip chip(QStringLiteral("小説"), false, true);
    // No layout sizes the chip here, so it takes its own hint before being clicked in the middle.
    chip.resize(chip.sizeHint());
    QSignalSpy tapped(&chip, &CompactFilterChip::tapped);
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(tapped.count(), 1);
    EXPECT_FALSE(chip.isSelected());
    chip.setSelected(true);
    EXPECT_GE(chip.sizeHint().width(), CompactFilterChip(QStringLiteral("小説")).sizeHint().width())
        << "the bold label of a selected chip is not narrower";

    // Selected but disabled: the same click must send no signal.
    CompactFilterChip disabled(QStringLiteral("Poetry"), true, false);
    disabled.resize(disabled.sizeHint());
    QSignalSpy none(&disabled, &CompactFilterChip::tapped);
    QTest::mouseClick(&disabled, Qt::LeftButton);
    EXPECT_EQ(none.count(), 0);
}

} // namespace
