/*
 * Drives the MOBI conversion prompt and the book language dialog as a user would and checks the
 * answers they give. A typical test calls show, which returns a coroutine task, waits until the
 * dialog turns up as a child of the window, clicks widgets found by object name or presses Escape,
 * and then awaits the task for the optional result. Other tests build dialogs directly to check
 * texts and colours, or call the static language functions with tables of cases. Nothing is shared
 * between tests, and table cases that open a dialog get a new window each.
 */
#include "core/theme/app_theme.h"
#include "features/book_library/presentation/widgets/mobi_convert_dialog.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "support/task_outcome.h"
#include "support/widget_snapshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Polls the window's children, with events being processed meanwhile, until a dialog of the wanted
// type exists. After ten seconds it gives up and returns null, so callers assert on the result.
template<typename Dialog>
Dialog *openDialog(QWidget &window)
{
    Dialog *dialog = nullptr;
    // The macro leaves its function with a bare return on failure, which would not compile in a
    // function returning a pointer. The lambda gives it a void function to leave.
    [&] { QTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<Dialog *>()) != nullptr, 10000); }();
    return dialog;
}

// --- MOBI conversion prompt --------------------------------------------------------------------

TEST(MobiConvertDialogTest, ButtonsAndTheBoxGiveTheDecision)
{
    struct Case
    {
        const char *button;
        bool tick;
        // In the table below the first flag follows the button and the second follows the tick.
        MobiConvertDecision expected;
    };
    // All four combinations are listed, because the box has to be reported for skip as well as for
    // convert.
    const Case cases[] = {
        {"skip", false, {false, false}},
        {"skip", true, {false, true}},
        {"convert", false, {true, false}},
        {"convert", true, {true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.tick ? " ticked" : ""));
        // A new window for each case keeps openDialog from finding the dialog of the case before.
        QWidget window;
        window.resize(600, 400);
        window.show();
        QCoro::Task<std::optional<MobiConvertDecision>> shown =
            MobiConvertDialog::show(&window, 1, QStringLiteral("book.mobi"));
        MobiConvertDialog *dialog = openDialog<MobiConvertDialog>(window);
        ASSERT_TRUE(dialog);
        // The box has to start clear, since the single click below toggles it and would otherwise
        // untick it.
        EXPECT_FALSE(dialog->rememberChoice());
        if (c.tick)
            dialog->findChild<QCheckBox *>(QStringLiteral("rememberChoice"))->click();
        dialog->findChild<QPushButton *>(QString::fromUtf8(c.button))->click();
        // Awaiting comes after the click because the task has no answer until the dialog is
        // closed.
        const auto outcome = awaitOutcome(std::move(shown));
        ASSERT_TRUE(outcome.value);
        // There are two layers: the outer value says that the task gave a result, the inner one
        // that the user made a decision.
        ASSERT_TRUE(*outcome.value);
        EXPECT_EQ(**outcome.value, c.expected);
    }
}

TEST(MobiConvertDialogTest, DismissingGivesNoDecision)
{
    QWidget window;
    window.show();
    QCoro::Task<std::optional<MobiConvertDecision>> shown = MobiConvertDialog::show(&window, 2, QStringLiteral("a.mobi"));
    MobiConvertDialog *dialog = openDialog<MobiConvertDialog>(window);
    ASSERT_TRUE(dialog);
    // Ticking first shows that the box alone is no decision: Escape still gives none.
    dialog->findChild<QCheckBox *>(QStringLiteral("rememberChoice"))->click();
    QTest::keyClick(dialog, Qt::Key_Escape);
    const auto outcome = awaitOutcome(std::move(shown));
    ASSERT_TRUE(outcome.value);
    // The task has to finish with an empty answer here, which differs from skip, where a decision
    // with a false first flag comes back.
    EXPECT_FALSE(*outcome.value);
}

TEST(MobiConvertDialogTest, NamesOneFileAndCountsSeveral)
{
    // The window is declared before the dialogs so that it is destroyed after them. The other way
    // round, it would delete children that live on the stack.
    QWidget window;
    MobiConvertDialog one(1, QStringLiteral("Lady Susan.mobi"), &window);
    EXPECT_EQ(one.windowTitle(), QStringLiteral("Convert MOBI to EPUB?"));
    EXPECT_EQ(one.descriptionText(), QStringLiteral("\"Lady Susan.mobi\" is a MOBI file. It will be converted to EPUB so "
                                                    "it can be read in the app. The original file is not changed."));
    // The file name is passed here too, but with a count of two the text has to give the number
    // and leave the name out.
    MobiConvertDialog two(2, QStringLiteral("Lady Susan.mobi"), &window);
    EXPECT_EQ(two.descriptionText(), QStringLiteral("2 MOBI files will be converted to EPUB so they can be read in the "
                                                    "app. The original files are not changed."));
    EXPECT_EQ(two.findChild<QPushButton *>(QStringLiteral("skip"))->text(), QStringLiteral("Skip"));
    EXPECT_EQ(two.findChild<QPushButton *>(QStringLiteral("convert"))->text(), QStringLiteral("Convert"));
    EXPECT_EQ(two.findChild<QCheckBox *>()->text(), QStringLiteral("Remember my choice"));
    // These dialogs are never shown, so they are given their natural size before the snapshots are
    // taken.
    one.adjustSize();
    two.adjustSize();
    EXPECT_FALSE(saveWidgetSnapshot(&one, QStringLiteral("mobi_convert_dialog_one")).isEmpty());
    EXPECT_FALSE(saveWidgetSnapshot(&two, QStringLiteral("mobi_convert_dialog_two")).isEmpty());
}

// --- book language ------------------------------------------------------------------------------

TEST(BookLanguageDialogTest, ReaderLanguagesAndNormalisation)
{
    QStringList codes;
    for (const ReaderLanguage &language : BookLanguageDialog::supportedReaderLanguages())
        codes << language.code;
    // The comparison covers the order as well as the contents.
    EXPECT_EQ(codes, (QStringList{"ja", "en", "zh_Hans", "zh_Hant", "fr"}));
    EXPECT_EQ(BookLanguageDialog::supportedReaderLanguageForCode(QStringLiteral("ja"))->label, QStringLiteral("日本語"));
    // This lookup takes exact codes only. Loose spellings are the business of the normalising
    // function tested below, which accepts "ZH-TW".
    EXPECT_FALSE(BookLanguageDialog::supportedReaderLanguageForCode(QStringLiteral("JA")));

    struct Case
    {
        std::optional<QString> input;
        std::optional<QString> code;
    };
    // Names, three-letter codes and region tags are all reduced to a reader code, regardless of
    // case and outer spaces. For Chinese, "ZH-TW" and "zh-Hant" give zh_Hant, but a tag with both
    // script and region, such as "zh_Hant_HK", is expected to give zh_Hans. Other languages, empty
    // text and no value give none.
    const Case cases[] = {
        {QStringLiteral("  English "), QStringLiteral("en")},
        {QStringLiteral("ZH-TW"), QStringLiteral("zh_Hant")},
        {QStringLiteral("zh_Hant_HK"), QStringLiteral("zh_Hans")},
        {QStringLiteral("zh-hant-tw"), QStringLiteral("zh_Hans")},
        {QStringLiteral("zh-Hant"), QStringLiteral("zh_Hant")},
        {QStringLiteral("繁體中文"), QStringLiteral("zh_Hant")},
        {QStringLiteral("中文"), QStringLiteral("zh_Hans")},
        {QStringLiteral("jpn"), QStringLiteral("ja")},
        {QStringLiteral("ja_JP"), QStringLiteral("ja")},
        {QStringLiteral("fr-CA"), QStringLiteral("fr")},
        {QStringLiteral("de"), std::nullopt},
        {QStringLiteral("Unknown"), std::nullopt},
        {QStringLiteral("und"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BookLanguageDialog::normalizeReaderLanguageCode(c.input), c.code)
            << c.input.value_or(QStringLiteral("<none>")).toStdString();

    // Detection answers with fewer languages than the reader supports: French can be chosen by
    // hand, yet a French detection gives no code.
    EXPECT_EQ(BookLanguageDialog::detectedLanguageToReaderCode(DetectedLanguage::english), QStringLiteral("en"));
    EXPECT_EQ(BookLanguageDialog::detectedLanguageToReaderCode(DetectedLanguage::chinese), QStringLiteral("zh_Hans"));
    EXPECT_EQ(BookLanguageDialog::detectedLanguageToReaderCode(DetectedLanguage::japanese), QStringLiteral("ja"));
    EXPECT_FALSE(BookLanguageDialog::detectedLanguageToReaderCode(DetectedLanguage::french));
    EXPECT_FALSE(BookLanguageDialog::detectedLanguageToReaderCode(DetectedLanguage::chineseTraditional));
    EXPECT_FALSE(BookLanguageDialog::detectedLanguageToReaderCode(DetectedLanguage::korean));

    EXPECT_EQ(BookLanguageDialog::detectReaderLanguageCode(QStringLiteral("吾輩は猫である。名前はまだ無い。")),
              QStringLiteral("ja"));
    EXPECT_EQ(BookLanguageDialog::detectReaderLanguageCode(
                  QStringLiteral("It was the best of times, it was the worst of times, it was the age of wisdom.")),
              QStringLiteral("en"));
    // Fits the mapping above: a clearly French sample gives no answer, not a wrong guess at
    // another language.
    EXPECT_FALSE(BookLanguageDialog::detectReaderLanguageCode(
        QStringLiteral("Longtemps, je me suis couché de bonne heure. Parfois, à peine ma bougie éteinte, mes yeux se "
                       "fermaient si vite que je n'avais pas le temps de me dire : je m'endors.")));
    EXPECT_FALSE(BookLanguageDialog::detectReaderLanguageCode(QStringLiteral("   \n ")));
}

TEST(BookLanguageDialogTest, EffectiveUiLanguage)
{
    struct Case
    {
        const char *aux;
        const char *ui;
        // The locale is passed in, so the outcome does not depend on the machine's settings.
        QLocale locale;
        const char *code;
    };
    // The first setting wins over the second, and the locale counts only when neither gives a
    // language. The first two rows use a German locale, which would lead to "en", so "fr" and "ja"
    // can only have come from the settings. An unknown value such as "klingon" is passed over like
    // "system".
    const Case cases[] = {
        {"fr", "system", QLocale(QStringLiteral("de_DE")), "fr"},
        {"system", "ja", QLocale(QStringLiteral("de_DE")), "ja"},
        {"system", "system", QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan), "zh_Hant"},
        {"system", "system", QLocale(QStringLiteral("zh_TW")), "zh_Hant"},
        {"system", "system", QLocale(QStringLiteral("zh_CN")), "zh_Hans"},
        {"system", "system", QLocale(QStringLiteral("de")), "en"},
        {"klingon", "system", QLocale(QStringLiteral("ja_JP")), "ja"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BookLanguageDialog::getEffectiveUiLanguageCode(QString::fromUtf8(c.aux), QString::fromUtf8(c.ui),
                                                                 c.locale),
                  QString::fromUtf8(c.code))
            << c.aux << " " << c.ui << " " << c.locale.name().toStdString();
}

TEST(BookLanguageDialogTest, ShowStartsAtTheDetectedLanguageAndAnswersTheChoice)
{
    struct Case
    {
        std::optional<QString> detected;
        const char *ui;
        // Whether the dialog is to have a line naming the detected language.
        bool detectionLine;
        const char *initial;
        const char *choose; // null: cancel
        std::optional<QString> result;
    };
    // A detected "ja-JP" is reduced to ja, named in the dialog and preselected. Korean is not a
    // reader language, so it gets no line and the start falls to the interface language, here fr.
    // If that is "system", which is no language code, the start is ja.
    const Case cases[] = {
        {QStringLiteral("ja-JP"), "en", true, "ja", nullptr, std::nullopt},
        {QStringLiteral("ko"), "fr", false, "fr", "zh_Hant", QStringLiteral("zh_Hant")},
        {QStringLiteral("ko"), "system", false, "ja", "ja", QStringLiteral("ja")},
        {std::nullopt, "zh_Hans", false, "zh_Hans", "en", QStringLiteral("en")},
    };
    // Counts the cases, so that the text check and the snapshot happen only for the first, the one
    // with a detection line.
    int shot = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detected.value_or(QStringLiteral("<none>")).toStdString() + " / " + c.ui);
        QWidget window;
        window.resize(600, 400);
        window.show();
        QCoro::Task<std::optional<QString>> shown =
            BookLanguageDialog::show(&window, c.detected, QString::fromUtf8(c.ui));
        BookLanguageDialog *dialog = openDialog<BookLanguageDialog>(window);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->width(), BookLanguageDialog::kWidth);
        EXPECT_EQ(dialog->showsDetectedLanguage(), c.detectionLine);
        // The label must be absent, not merely hidden, when there is nothing to report.
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("detectedLanguage")) != nullptr, c.detectionLine);
        EXPECT_EQ(dialog->selectedCode(), QString::fromUtf8(c.initial));
        if (shot++ == 0) {
            EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("detectedLanguage"))->text(),
                      QStringLiteral("Detected from book sample: 日本語"));
            EXPECT_FALSE(saveWidgetSnapshot(dialog, QStringLiteral("book_language_dialog")).isEmpty());
        }
        if (c.choose) {
            auto *combo = dialog->findChild<QComboBox *>();
            // The entry is found by the code stored with it, not by its visible name. A code that
            // is not there would give index -1 and clear the selection.
            combo->setCurrentIndex(combo->findData(QString::fromUtf8(c.choose)));
            dialog->findChild<QPushButton *>(QStringLiteral("useLanguage"))->click();
        } else {
            // Cancelling has to give no result even though a language is already preselected.
            dialog->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
        }
        const auto outcome = awaitOutcome(std::move(shown));
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, c.result);
    }
}

TEST(BookLanguageDialogTest, DismissingGivesNone)
{
    QWidget window;
    window.show();
    // English is detected, so the dialog opens with a valid choice, and Escape must not hand that
    // choice back.
    QCoro::Task<std::optional<QString>> shown = BookLanguageDialog::show(&window, QStringLiteral("en"), QStringLiteral("system"));
    BookLanguageDialog *dialog = openDialog<BookLanguageDialog>(window);
    ASSERT_TRUE(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    const auto outcome = awaitOutcome(std::move(shown));
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(*outcome.value);
}

// Dialogs are windows of their own and inherit no theme: over a dark window
// they take its theme, down to the labels they hold.
TEST(ImportDialogsTheme, DialogsOverADarkWindowAreDark)
{
    QWidget window;
    // The theme is set on the window before the dialogs are built, so they can take it from their
    // parent as they are made.
    AppTheme::apply(&window, AppTheme::dark());
    const QPalette dark = AppTheme::paletteFor(AppTheme::dark());
    MobiConvertDialog mobi(2, QStringLiteral("a.mobi"), &window);
    BookLanguageDialog language(QStringLiteral("ja"), QStringLiteral("en"), &window);
    // The casts give both pointers one type, which the braced list needs.
    for (QDialog *dialog : {static_cast<QDialog *>(&mobi), static_cast<QDialog *>(&language)}) {
        // Names the dialog class in a failure message, since both go through the same checks.
        SCOPED_TRACE(dialog->metaObject()->className());
        EXPECT_EQ(dialog->palette().color(QPalette::Window), dark.color(QPalette::Window));
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        // Without a label the loop below would check nothing and still pass.
        ASSERT_FALSE(labels.isEmpty());
        // Labels with a palette of their own are left out, as their text colour may differ from
        // the theme's. The others have to show the dark text colour.
        for (QLabel *label : labels)
            if (!label->testAttribute(Qt::WA_SetPalette)) {
                EXPECT_EQ(label->palette().color(QPalette::WindowText), dark.color(QPalette::WindowText))
                    << label->text().toStdString();
            }
    }
}

} // namespace
