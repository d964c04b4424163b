/*
 * Follows a cooldown notice from the notifier to the dialog the user sees. The notifier accepts a
 * report, holds it as its current value and ignores further reports for five seconds; the listener
 * watches that value, opens a single dialog for it and clears it when the dialog closes. A fake
 * clock drives the five-second window and the remaining time, while opening the dialog still needs
 * the real event loop to turn.
 */
#include "services/cooldown_listener.h"
#include "core/network/cooldown_notifier.h"
#include "support/fake_clock.h"
#include "support/widget_snapshot.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct UntilCase
{
    const char *name;
    // None stands for a notice without an end time, which is not the same as 0, an end time of
    // right now.
    std::optional<qint64> secondsAhead;
    std::optional<QString> expected;
};

class FormatUntilTest : public ::testing::TestWithParam<UntilCase>
{
};

TEST_P(FormatUntilTest, Formats)
{
    const UntilCase &c = GetParam();
    const QDateTime now(QDate(2025, 3, 7), QTime(9, 0), Qt::LocalTime);
    std::optional<QDateTime> until;
    if (c.secondsAhead)
        until = now.addSecs(*c.secondsAhead);
    EXPECT_EQ(CooldownListener::_formatUntil(until, now), c.expected);
}

// Times are cut down to whole minutes, not rounded: 7559 seconds is 2 h 5 min 59 s and reads "2h
// 5m", and 30 seconds reads "0m". The hour part is dropped below one hour. Exactly now still gives
// a text, but one second past gives none. Case names become part of the test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatUntilTest,
    ::testing::Values(UntilCase{"none", std::nullopt, std::nullopt},
                      UntilCase{"ninety_minutes", 90 * 60, QStringLiteral("in about 1h 30m")},
                      UntilCase{"two_hours_five", 2 * 3600 + 5 * 60 + 59, QStringLiteral("in about 2h 5m")},
                      UntilCase{"one_hour_exactly", 3600, QStringLiteral("in about 1h 0m")},
                      UntilCase{"fifty_nine_minutes", 59 * 60 + 30, QStringLiteral("in about 59m")},
                      UntilCase{"under_a_minute", 30, QStringLiteral("in about 0m")},
                      UntilCase{"now", 0, QStringLiteral("in about 0m")},
                      UntilCase{"past", -1, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// The window is 5000 ms and its end is inclusive: a report at 4999 ms is dropped, one at 5000 ms
// is accepted. The dropped "b" must not restart the window, or "c" one millisecond later would be
// dropped too.
TEST(CooldownNotifierTest, WindowCountsFromLastAcceptedReportNotFromAcknowledge)
{
    FakeClock clock;
    CooldownNotifier notifier(clock);
    notifier.report({QStringLiteral("a"), std::nullopt});
    notifier.acknowledge();
    EXPECT_FALSE(notifier.value());

    clock.advanceMs(4999);
    notifier.report({QStringLiteral("b"), std::nullopt});
    EXPECT_FALSE(notifier.value());

    clock.advanceMs(1);
    notifier.report({QStringLiteral("c"), std::nullopt});
    ASSERT_TRUE(notifier.value());
    EXPECT_EQ(notifier.value()->message, QStringLiteral("c"));
}

QString labelText(QWidget *dialog, const char *name)
{
    auto *label = dialog->findChild<QLabel *>(QString::fromLatin1(name));
    // A missing label gives an empty string, so the caller's comparison fails with a message
    // instead of the test crashing.
    return label ? label->text() : QString();
}

TEST(CooldownListenerTest, ShowsOneDialogAndAcknowledgesWhenClosed)
{
    FakeClock clock(QDateTime::currentDateTimeUtc());
    CooldownNotifier notifier(clock);
    auto *content = new QLabel(QStringLiteral("Library"));
    CooldownListener listener(notifier, clock, content);
    listener.resize(640, 480);
    listener.show();
    EXPECT_EQ(listener.child(), content);

    // 5420 seconds ahead; the odd 20 are dropped and the dialog reads "1h 30m". The fake clock
    // stands still, so a slow test run cannot change the text.
    const QDateTime until = clock.now().addSecs(90 * 60 + 20).toLocalTime();
    notifier.report({QStringLiteral("You used today's credits."), until});
    // The dialog opens after the current turn of the event loop.
    EXPECT_FALSE(listener.dialog());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.dialog() != nullptr; }, 2000));
    QDialog *dialog = listener.dialog();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(labelText(dialog, "title"), QStringLiteral("Daily limit reached"));
    EXPECT_EQ(labelText(dialog, "message"), QStringLiteral("You used today's credits."));
    EXPECT_EQ(labelText(dialog, "until"), QStringLiteral("Operations unlock in about 1h 30m."));
    EXPECT_EQ(labelText(dialog, "stillRead"),
              QStringLiteral("You can still read your library and manage your account."));
    saveWidgetSnapshot(dialog, QStringLiteral("cooldown_dialog"));

    // A later notice replaces the event but opens no second dialog.
    clock.advanceSeconds(6);
    // Six seconds on, outside the five-second window. Sooner, the notifier itself would drop the
    // report and the listener would not be put to the test.
    notifier.report({QStringLiteral("Still locked."), std::nullopt});
    // Lets the event loop run, because a second dialog would also open only on a later turn.
    QTest::qWait(50);
    EXPECT_EQ(notifier.value()->message, QStringLiteral("Still locked."));
    EXPECT_EQ(listener.findChildren<QDialog *>().size(), 1);

    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    ASSERT_TRUE(buttons);
    ASSERT_EQ(buttons->buttons().size(), 1);
    EXPECT_EQ(buttons->buttons().first()->text(), QStringLiteral("OK"));
    QTest::mouseClick(buttons->buttons().first(), Qt::LeftButton);
    EXPECT_FALSE(listener.dialogOpen());
    // Closing the dialog is what acknowledges the notice; the test does not call acknowledge()
    // itself.
    EXPECT_FALSE(notifier.value());
}

TEST(CooldownListenerTest, UnlockLineIsLeftOutForATimeInThePast)
{
    FakeClock clock(QDateTime::currentDateTimeUtc());
    CooldownNotifier notifier(clock);
    CooldownListener listener(notifier, clock);
    listener.show();
    notifier.report({QStringLiteral("Locked."), clock.now().addSecs(-60)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.dialog() != nullptr; }, 2000));
    // The label must not exist at all, as opposed to being present with an empty text.
    EXPECT_FALSE(listener.dialog()->findChild<QLabel *>(QStringLiteral("until")));
    // A dismissal has to acknowledge the notice just as the OK button does, or the old value would
    // stay behind.
    listener.dialog()->reject(); // like a click outside
    EXPECT_FALSE(listener.dialogOpen());
    EXPECT_FALSE(notifier.value());
}

} // namespace
