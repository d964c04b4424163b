/*
 * Drives the unread badge and the two message dialogs as real widgets and reads the result back
 * through object names, geometry and palettes. The badge tests feed it counts and a theme switch.
 * The dialog tests build a dialog over a window, or start a show task, find the dialog it opened
 * among the window's children, and queue a click so that the task can end. A last parameterized
 * suite puts the dialogs over a dark window. Several tests also save a snapshot of the widget once
 * its state is set.
 */
#include "core/theme/app_theme.h"
#include "features/notifications/message_inbox_dialog.h"
#include "features/notifications/public_message_dialog.h"
#include "features/notifications/unread_badge.h"
#include "support/task_outcome.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

PublicMessage message(qint64 id, const QString &title, const QString &content, const QDateTime &createdAt)
{
    return PublicMessage{id, title, content, createdAt};
}

// Texts come back in object tree order, not by position on screen, and labels that are hidden are
// included too.
QStringList labelTexts(QWidget *widget, const QString &name)
{
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>(name))
        texts.append(label->text());
    return texts;
}

// An empty text goes with a hidden badge. The visible flag also picks which half of the test body
// runs, so it must agree with the text.
struct BadgeCase
{
    const char *name;
    int count;
    QString text;
    bool visible;
};

class UnreadBadgeTest : public ::testing::TestWithParam<BadgeCase>
{
};

TEST_P(UnreadBadgeTest, ShowsCountUpToNinetyNine)
{
    const BadgeCase &c = GetParam();
    auto *button = new QPushButton(QStringLiteral("Profile"));
    button->setFixedSize(40, 40);
    UnreadBadge badge(button, c.count, 16);
    badge.show();
    EXPECT_EQ(badge.badgeText(), c.text);
    // A child widget reports itself visible only once its ancestors are shown, so the show() above
    // has to come first.
    EXPECT_EQ(badge.badge()->isVisible(), c.visible);
    if (c.visible) {
        EXPECT_EQ(badge.badge()->text(), c.text);
        // The badge hangs a third of its size outside the child's corner.
        EXPECT_EQ(badge.sizeHint(), QSize(40 + 6, 40 + 6));
        // A third of 16 is 5.33, for which the size hint reserves 6 whole pixels, giving 46. With
        // the child 6 pixels down, the badge top is 6 - 5.33 = 0.67, which rounds to 1.
        EXPECT_EQ(badge.badge()->geometry().top(), qRound(6 - 16 / 3.0));
        // QRect::right() is the last column inside the rectangle, one less than the true edge,
        // hence the + 1. The edge expected is 40 + 5.33 = 45.33, rounded to 45.
        EXPECT_EQ(badge.badge()->geometry().right() + 1, qRound(40 + 16 / 3.0));
        // The size is a minimum for the width, so longer text such as \"99+\" may widen the badge,
        // while the height stays fixed.
        EXPECT_GE(badge.badge()->width(), 16);
        EXPECT_EQ(badge.badge()->height(), 16);
    } else {
        // With nothing to show, no room is reserved for the overhang and the hint is the child's
        // own 40 x 40.
        EXPECT_EQ(badge.sizeHint(), QSize(40, 40));
    }
}

// The pairs 0 and 1, and 99 and 100, sit on either side of the two points where the outcome
// changes. The case names become test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadBadgeTest,
                         ::testing::Values(BadgeCase{"none", 0, QString(), false},
                                           BadgeCase{"negative", -3, QString(), false},
                                           BadgeCase{"one", 1, QStringLiteral("1"), true},
                                           BadgeCase{"ninety_nine", 99, QStringLiteral("99"), true},
                                           BadgeCase{"hundred", 100, QStringLiteral("99+"), true},
                                           BadgeCase{"one_fifty", 150, QStringLiteral("99+"), true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Takes one badge through hidden, shown and hidden again, so setCount() has to update a live
// widget and not just the state set at construction.
TEST(UnreadBadgeWidgetTest, CountChangesShowAndHideTheBadge)
{
    auto *button = new QPushButton(QStringLiteral("Profile"));
    UnreadBadge badge(button, 0, 14, 0.0, 0.0);
    badge.resize(badge.sizeHint());
    badge.show();
    EXPECT_FALSE(badge.badge()->isVisible());
    badge.setCount(150);
    EXPECT_TRUE(badge.badge()->isVisible());
    EXPECT_EQ(badge.badge()->text(), QStringLiteral("99+"));
    // The badge has no layout above it to follow a new size hint, so it is resized by hand before
    // the snapshot.
    badge.resize(badge.sizeHint());
    saveWidgetSnapshot(&badge, QStringLiteral("unread_badge_150"));
    badge.setCount(0);
    EXPECT_FALSE(badge.badge()->isVisible());
}

TEST(UnreadBadgeWidgetTest, ABadgeBuiltInTheLightThemeTakesTheDarkOneOnASwitch)
{
    QWidget window;
    // The theme is set before the badge exists, so its first colours are the light ones and the
    // dark ones can only come from the later switch.
    AppTheme::apply(&window, AppTheme::light());
    auto *button = new QPushButton(QStringLiteral("Profile"));
    auto *badge = new UnreadBadge(button, 3, 16, 0.0, 0.0, &window);
    window.resize(120, 60);
    window.show();
    // Polishing makes the style settle the label's palette now, so the colour can be read without
    // waiting for events.
    badge->badge()->ensurePolished();
    const QColor lightText = badge->badge()->palette().color(QPalette::WindowText);
    EXPECT_EQ(lightText, AppTheme::light().colorScheme.onError);

    AppTheme::apply(&window, AppTheme::dark());
    badge->badge()->ensurePolished();
    EXPECT_EQ(badge->badge()->palette().color(QPalette::WindowText), AppTheme::dark().colorScheme.onError);
    // If both themes had the same onError colour, the check above would pass even when the badge
    // ignored the switch.
    EXPECT_NE(lightText, AppTheme::dark().colorScheme.onError);
}

TEST(MessageInboxDialogTest, FormatsDatesWithTwoDigitFields)
{
    // The text shows the clock reading the value itself carries: 09:05 UTC stays 09:05 whatever
    // zone the machine is in.
    EXPECT_EQ(MessageInboxDialog::_formatDateTime(QDateTime(QDate(2025, 3, 7), QTime(9, 5), Qt::UTC)),
              QStringLiteral("2025-03-07 09:05"));
    // Seconds are cut off, not rounded: 23:59:59 gives 23:59 and does not roll over into the next
    // year.
    EXPECT_EQ(MessageInboxDialog::_formatDateTime(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), Qt::LocalTime)),
              QStringLiteral("2024-12-31 23:59"));
}

TEST(MessageInboxDialogTest, ListsMessagesNewestFirstWithinTheSizeLimit)
{
    QWidget window;
    window.resize(800, 700);
    window.show();
    QList<PublicMessage> messages;
    messages.append(message(3, QStringLiteral("Vertical reading improved"),
                            QStringLiteral("Columns now keep ruby aligned with their base text, and page turns are smoother."),
                            QDateTime(QDate(2025, 3, 7), QTime(9, 5), Qt::UTC)));
    messages.append(message(2, QStringLiteral("Maintenance on Sunday"),
                            QStringLiteral("Cloud sync pauses for about an hour from 02:00 UTC."),
                            QDateTime(QDate(2025, 2, 1), QTime(10, 0), Qt::UTC)));
    // Ids run from 1 down to -6, which keeps them distinct from 3 and 2 above. The eight long
    // notes bring the list to ten rows, enough to outgrow the height limit. The messages are
    // handed over newest first already.
    for (int i = 0; i < 8; ++i)
        messages.append(message(1 - i, QStringLiteral("Older note %1").arg(i), QStringLiteral("Some text ").repeated(20),
                                QDateTime(QDate(2024, 12, 1), QTime(8, 0), Qt::UTC)));

    MessageInboxDialog dialog(messages, &window);
    dialog.show();
    EXPECT_EQ(labelTexts(&dialog, QStringLiteral("title")), QStringList{QStringLiteral("Inbox")});
    const QStringList titles = labelTexts(&dialog, QStringLiteral("messageTitle"));
    // Asserted, not just expected, because indexing a shorter list below would stop the whole run.
    ASSERT_EQ(titles.size(), 10);
    EXPECT_EQ(titles[0], QStringLiteral("Vertical reading improved"));
    EXPECT_EQ(labelTexts(&dialog, QStringLiteral("messageDate")).first(), QStringLiteral("2025-03-07 09:05"));
    EXPECT_LE(dialog.height(), MessageInboxDialog::maxHeight);
    EXPECT_LE(dialog.width(), MessageInboxDialog::maxWidth);
    auto *list = dialog.findChild<QScrollArea *>(QStringLiteral("messageList"));
    ASSERT_TRUE(list);
    EXPECT_GT(list->widget()->height(), list->viewport()->height()); // scrolls
    saveWidgetSnapshot(&dialog, QStringLiteral("message_inbox_dialog"));
}

TEST(MessageInboxDialogTest, ShortListTakesOnlyTheHeightItNeeds)
{
    QWidget window;
    // A single short message must not stretch the dialog to its limit; half of maxHeight is a
    // loose bound that leaves room for font differences.
    MessageInboxDialog dialog({message(1, QStringLiteral("Hi"), QStringLiteral("Short."), QDateTime::currentDateTimeUtc())},
                              &window);
    dialog.show();
    EXPECT_LT(dialog.height(), MessageInboxDialog::maxHeight / 2);
}

TEST(MessageInboxDialogTest, EmptyInboxSaysSoAndShowCompletesWhenClosed)
{
    QWidget window;
    window.show();
    // A QCoro task starts running as soon as it is called, so the dialog is already a child of the
    // window when show() returns, and the task then waits for it to close.
    QCoro::Task<> shown = MessageInboxDialog::show(&window, {});
    auto *dialog = window.findChild<MessageInboxDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(labelTexts(dialog, QStringLiteral("empty")), QStringList{QStringLiteral("No messages yet")});
    saveWidgetSnapshot(dialog, QStringLiteral("message_inbox_dialog_empty"));
    // The click is queued before the wait because nothing after awaitOutcome() runs until it
    // returns. The zero timer fires once events are processed there.
    QTimer::singleShot(0, dialog->findChild<QToolButton *>(QStringLiteral("close")), &QToolButton::click);
    EXPECT_TRUE(awaitOutcome(std::move(shown)).finished);
}

TEST(PublicMessageDialogTest, ShowsEveryMessageAndOnlyOkCloses)
{
    QWidget window;
    window.show();
    const QList<PublicMessage> messages{
        message(2, QStringLiteral("New dictionaries"), QStringLiteral("Japanese–English is ready to download."),
                QDateTime::currentDateTimeUtc()),
        message(1, QStringLiteral("Welcome"), QStringLiteral("Thanks for reading with us."),
                QDateTime::currentDateTimeUtc())};
    QCoro::Task<> shown = PublicMessageDialog::show(&window, messages);
    auto *dialog = window.findChild<PublicMessageDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Announcement"));
    EXPECT_EQ(labelTexts(dialog, QStringLiteral("messageTitle")),
              (QStringList{QStringLiteral("New dictionaries"), QStringLiteral("Welcome")}));
    saveWidgetSnapshot(dialog, QStringLiteral("public_message_dialog"));

    // QDialog by default closes on Escape, so staying visible shows that the key is held back. The
    // key is delivered before keyClick() returns, so the next line can check at once.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    QTimer::singleShot(0, dialog->findChild<QPushButton *>(QStringLiteral("ok")), &QPushButton::click);
    EXPECT_TRUE(awaitOutcome(std::move(shown)).finished);
}

// With an empty list the task must end without any click, since there is no dialog for the user to
// close.
TEST(PublicMessageDialogTest, NoMessagesCompletesAtOnce)
{
    QWidget window;
    const auto outcome = awaitOutcome(PublicMessageDialog::show(&window, {}));
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(window.findChild<PublicMessageDialog *>());
}

// Dialogs are windows of their own and inherit no theme: over a dark window
// they take its theme, down to their labels and buttons.
struct DarkDialogCase
{
    // Used for both the test name and the snapshot file name, so it must be unique among the
    // cases.
    const char *name;
    // Returns a new dialog that the caller must delete.
    std::function<QDialog *(QWidget *)> make;
};

class NotificationDialogsDarkTest : public ::testing::TestWithParam<DarkDialogCase>
{
};

TEST_P(NotificationDialogsDarkTest, TakeTheDarkWindowsTheme)
{
    QWidget window;
    window.resize(600, 700);
    AppTheme::apply(&window, AppTheme::dark());
    window.show();
    const QPalette dark = AppTheme::paletteFor(AppTheme::dark());
    // Declared after the window so that it is destroyed first. A deleted child leaves its parent's
    // list, so the window does not delete it a second time.
    std::unique_ptr<QDialog> dialog(GetParam().make(&window));
    dialog->show();
    EXPECT_EQ(dialog->palette().color(QPalette::Window), dark.color(QPalette::Window));
    EXPECT_EQ(AppTheme::of(dialog.get()).colorScheme.surface, AppTheme::dark().colorScheme.surface);
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    // Without this, a dialog with no labels would pass the loop below unchecked.
    ASSERT_FALSE(labels.isEmpty());
    for (QLabel *label : labels)
        if (!label->text().isEmpty()) {
            // Labels may use different shades, so only the side of mid-lightness is compared:
            // light text is wanted where the dark palette has light text.
            EXPECT_EQ(label->palette().color(QPalette::WindowText).lightness() > 128,
                      dark.color(QPalette::WindowText).lightness() > 128)
                << label->objectName().toStdString();
        }
    // Buttons, unlike labels, must match the palette's button colour exactly.
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
        EXPECT_EQ(button->palette().color(QPalette::Button), dark.color(QPalette::Button))
            << button->objectName().toStdString();
    saveWidgetSnapshot(dialog.get(), QStringLiteral("notification_dark_") + QString::fromLatin1(GetParam().name));
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid for each case that uses it.
const QList<PublicMessage> &darkCaseMessages()
{
    static const QList<PublicMessage> messages{
        message(2, QStringLiteral("New dictionaries"), QStringLiteral("Two more dictionaries are ready."),
                QDateTime(QDate(2025, 3, 7), QTime(9, 5), Qt::UTC)),
        message(1, QStringLiteral("Welcome"), QStringLiteral("Thanks for reading with us."),
                QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC))};
    return messages;
}

// The empty inbox is a case of its own because it shows a label that the filled one does not need.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, NotificationDialogsDarkTest,
    ::testing::Values(
        DarkDialogCase{"inbox", [](QWidget *w) -> QDialog * { return new MessageInboxDialog(darkCaseMessages(), w); }},
        DarkDialogCase{"inbox_empty", [](QWidget *w) -> QDialog * { return new MessageInboxDialog({}, w); }},
        DarkDialogCase{"announcement",
                       [](QWidget *w) -> QDialog * { return new PublicMessageDialog(darkCaseMessages(), w); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
