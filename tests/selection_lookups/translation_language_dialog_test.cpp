/*
 * Checks which language the translation dialog offers first, what it answers and how it looks in
 * both themes. Some tests build the dialog directly and read its decision. The answer test goes
 * through the show() coroutine: it starts the task, polls until the dialog is visible, clicks a
 * button and only then awaits the task. Awaiting first would leave nobody to click.
 */
#include "features/lookup/translation_language_dialog.h"

#include "core/theme/app_theme.h"
#include "support/task_outcome.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Looks up to 200 times with pauses of 10 ms, about two seconds, and then gives null, which
// callers must check. Hidden dialogs are skipped, because the application's list holds them too.
TranslationLanguageDialog *shownDialog()
{
    for (int i = 0; i < 200; ++i) {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<TranslationLanguageDialog *>(widget); dialog && dialog->isVisible())
                return dialog;
        // qWait() runs the event loop, which the dialog may need in order to appear. A plain sleep
        // would block it.
        QTest::qWait(10);
    }
    return nullptr;
}

TEST(TranslationLanguageDialogTest, PreselectsTheFirstOtherLanguage)
{
    const QList<ReaderLanguage> languages{{QStringLiteral("ja"), QStringLiteral("Japanese")},
                                          {QStringLiteral("en"), QStringLiteral("English")}};
    EXPECT_EQ(TranslationLanguageDialog::_preselectedCode(languages, QStringLiteral("ja")), QStringLiteral("en"));
    EXPECT_EQ(TranslationLanguageDialog::_preselectedCode(languages, QStringLiteral("en")), QStringLiteral("ja"));
    // "de" is not in the list, so the first entry already differs from it.
    EXPECT_EQ(TranslationLanguageDialog::_preselectedCode(languages, QStringLiteral("de")), QStringLiteral("ja"));
    const QList<ReaderLanguage> one{{QStringLiteral("ja"), QStringLiteral("Japanese")}};
    // With no other language to offer, the given one is chosen, so the result is not empty.
    EXPECT_EQ(TranslationLanguageDialog::_preselectedCode(one, QStringLiteral("ja")), QStringLiteral("ja"));

    TranslationLanguageDialog dialog(QStringLiteral("ja"));
    EXPECT_EQ(dialog.decision(), (TranslationLanguageDecision{QStringLiteral("en"), false}));
    const QString name = BookLanguageDialog::supportedReaderLanguageForCode(QStringLiteral("ja"))->label;
    EXPECT_TRUE(dialog.findChild<QLabel *>(QStringLiteral("message"))->text().contains(name));
    // A code without a reader language is named as given.
    TranslationLanguageDialog unknown(QStringLiteral("de"));
    // The space and the full stop make sure the bare code is found as a word, not as part of
    // another.
    EXPECT_TRUE(unknown.findChild<QLabel *>(QStringLiteral("message"))->text().contains(QStringLiteral(" de.")));
}

TEST(TranslationLanguageDialogTest, AnswersTheChoiceOrNone)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    {
        QCoro::Task<std::optional<TranslationLanguageDecision>> task =
            TranslationLanguageDialog::show(&window, QStringLiteral("en"));
        TranslationLanguageDialog *dialog = shownDialog();
        ASSERT_TRUE(dialog);
        auto *languages = dialog->findChild<QComboBox *>(QStringLiteral("languages"));
        // Selects by language code, so the test depends on neither the order nor the labels of the
        // list.
        languages->setCurrentIndex(languages->findData(QStringLiteral("fr")));
        dialog->findChild<QCheckBox *>(QStringLiteral("remember"))->setChecked(true);
        dialog->findChild<QPushButton *>(QStringLiteral("useButton"))->click();
        const auto outcome = awaitOutcome(std::move(task));
        // Two optionals are nested here. The outer one says the task finished with an answer; the
        // inner one is empty when the user cancelled, as the second block checks.
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, (TranslationLanguageDecision{QStringLiteral("fr"), true}));
    }
    {
        QCoro::Task<std::optional<TranslationLanguageDecision>> task =
            TranslationLanguageDialog::show(&window, QStringLiteral("en"));
        TranslationLanguageDialog *dialog = shownDialog();
        ASSERT_TRUE(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        const auto outcome = awaitOutcome(std::move(task));
        ASSERT_TRUE(outcome.value);
        EXPECT_FALSE(*outcome.value);
    }
}

TEST(TranslationLanguageDialogTest, SnapshotsInBothThemes)
{
    for (const bool dark : {false, true}) {
        QWidget window;
        AppTheme::apply(&window, dark ? AppTheme::dark() : AppTheme::light());
        window.resize(600, 400);
        window.show();
        TranslationLanguageDialog dialog(QStringLiteral("ja"), &window);
        // The dialog gets the theme as well as its parent window, being a top-level window of its
        // own.
        AppTheme::apply(&dialog, dark ? AppTheme::dark() : AppTheme::light());
        dialog.show();
        // Gives the event loop time to lay out and paint the dialog before the picture is taken.
        QTest::qWait(20);
        saveWidgetSnapshot(&dialog, dark ? QStringLiteral("translation_language_dialog_dark")
                                         : QStringLiteral("translation_language_dialog_light"));
    }
}

} // namespace
