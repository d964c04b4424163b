/*
 * Walks the mention sheet, the associate dialog and the book picker through their main states and
 * saves a picture of each, once per theme. The pictures are not compared with anything; the test
 * fails if a state is not reached or a picture is not saved. Steps within a pass depend on order,
 * since each picture needs the state left by the step before it.
 */
#include "mention_world.h"

#include "features/book_mentions/book_mention_association.h"
#include "features/book_mentions/book_picker_dialog.h"
#include "support/widget_snapshot.h"

#include <QPushButton>

// Pictures of the sheet's states, the associate dialog and the picker in the
// light and the dark theme, for a person to look at.
TEST_F(MentionWorld, Snapshots)
{
    // The book that counts as open; its title is used again below to get the sheet for the book's
    // own title.
    addBook(QStringLiteral("open-book"), QString::fromUtf8("吾輩は猫である"), QString::fromUtf8("夏目漱石"));
    addBook(QStringLiteral("kokoro"), QString::fromUtf8("こころ"), QString::fromUtf8("夏目漱石"));
    addBook(QStringLiteral("dune"), QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
    // Gives the first sheet a favored status and a linked book, so its pictures show those states
    // instead of the defaults.
    db.setMentionedBookStatus(kUser, QString::fromUtf8("こころ"), QString::fromUtf8("こころ"), QStringLiteral("favored"));
    db.setMentionedBookLink(kUser, QString::fromUtf8("こころ"), QString::fromUtf8("こころ"), std::nullopt,
                            QStringLiteral("kokoro"));
    const QString context = QString::fromUtf8("先生は『こころ』を読んでいた。");

    for (const char *theme : {"light", "dark"}) {
        const QString suffix = QString::fromLatin1(theme);
        AppTheme::apply(host.get(), suffix == QLatin1String("light") ? AppTheme::light() : AppTheme::dark());

        // A cache per theme keeps a generation of the light pass out of the dark one.
        BookMentionGenerationCache cache;
        // Shown without waiting, because the loading state lasts only until the event loop has
        // delivered the data; its picture must come before the wait.
        BookMentionSheet *loading =
            showBookMentionSheet(host.get(), services(&cache), QStringLiteral("open-book"), context, QString::fromUtf8("こころ"));
        EXPECT_TRUE(loading->isLoading());
        EXPECT_FALSE(saveWidgetSnapshot(loading, QStringLiteral("mention-sheet-loading-") + suffix).isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !loading->isLoading(); }, 5000));
        QCoro::waitFor(loading->requestRecommendation());
        // Mixes bold, emphasis, paragraphs and a list, so the picture shows how the Markdown view
        // lays each of them out.
        lastRun().chunk(QString::fromUtf8(
            "{\"score\": 8}\n**Kokoro** is Sōseki's quiet masterpiece about guilt and loneliness.\n\n"
            "- The teacher's testament reframes the first half\n- Short chapters, easy to read slowly\n\n"
            "Read it if you liked *I Am a Cat*."));
        lastRun().end();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !loading->isGenerating(); }, 5000));
        // Gives the layout time to settle after the text has changed.
        QTest::qWait(50);
        EXPECT_FALSE(saveWidgetSnapshot(loading, QStringLiteral("mention-sheet-answer-") + suffix).isEmpty());
        loading->close();

        BookMentionSheet *self = open(QString::fromUtf8("吾輩は猫である"), QStringLiteral("open-book"), &cache, context);
        EXPECT_TRUE(self->isSelf());
        QCoro::waitFor(self->requestRecommendation());
        // Brings up the sign-in bubble, so one picture shows it together with the own-book badge.
        lastRun().fail(QStringLiteral("not_authenticated: Please sign in to use AI features."));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !self->isGenerating(); }, 5000));
        QTest::qWait(50);
        EXPECT_FALSE(saveWidgetSnapshot(self, QStringLiteral("mention-sheet-self-sign-in-") + suffix).isEmpty());
        self->close();

        // The task is kept and not awaited yet: it stays suspended while its dialog is open, which
        // leaves the test free to find and click it.
        QCoro::Task<bool> associating =
            showAssociateBookDialog(host.get(), services(), QStringLiteral("Dune"), QStringLiteral("dune"));
        QDialog *dialog = waitForDialog(QStringLiteral("associateBookDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(saveWidgetSnapshot(dialog, QStringLiteral("mention-associate-") + suffix).isEmpty());
        // Opens the picker on top of the associate dialog, whose task is still pending.
        dialog->findChild<QPushButton *>(QStringLiteral("associatePick"))->click();
        auto *picker = waitForDialog<BookPickerDialog>(QStringLiteral("bookPickerDialog"));
        ASSERT_NE(picker, nullptr);
        EXPECT_FALSE(saveWidgetSnapshot(picker, QStringLiteral("mention-picker-") + suffix).isEmpty());
        // Cancelling the picker lets the task finish with false, meaning nothing was linked.
        // Awaiting it here ends the dialogs before the next theme is applied.
        picker->reject();
        EXPECT_FALSE(QCoro::waitFor(std::move(associating)));
    }
}
