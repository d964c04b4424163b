// The prompt manager: grouping, selecting, live saving, new templates,
// deleting, reset, language copies, placeholder insertion, translation with
// its placeholder check, sizes and the two layouts.
#include "core/theme/app_theme.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "services/ai_error.h"
#include "services/reader_ai_prompt_templates.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/manage_prompts_dialog.h"
#include "support/fake_clock.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace {

const AppLocalizations &english()
{
    return lookupAppLocalizations(AppLocale::parse(QStringLiteral("en")));
}

// The id doubles as the name, so expected list rows can be written as ids. The two languages
// differ on purpose: English has two placeholders and a context text, Japanese has only {target}
// and no context text, so its context field starts empty.
AIPromptTemplate custom(const QString &id, const QString &category = QStringLiteral("reading"))
{
    AIPromptTemplate t;
    t.id = id;
    t.name = id;
    t.templates = {{QStringLiteral("en"), QStringLiteral("Explain {target} {brief-answer-control}")},
                   {QStringLiteral("ja"), QStringLiteral("説明 {target}")}};
    t.contextTemplates = {{QStringLiteral("en"), QStringLiteral("Context: {context}")}};
    t.category = category;
    return t;
}

// A scripted AI: answers are given per request, after one event-loop turn.
struct ScriptedTranslator
{
    // Taken from the front, one for each request; once the list is empty, requests are answered
    // with an empty text.
    QStringList answers;
    // While set, requests throw this message instead of answering. The prompt is still recorded
    // and an answer still used up.
    std::optional<QString> failure;
    QStringList prompts;
    bool hold = false; // answers wait until released

    // A static coroutine with its own copy of the text: the frame holds both parameters, so
    // nothing depends on the lambda that called it. Only the object behind self has to outlive the
    // task.
    static QCoro::Task<QString> answer(ScriptedTranslator *self, QString text)
    {
        // The wait comes before the test of hold, so even an answer that is not held suspends once
        // and the caller sees a request under way. While hold is set, the loop looks again every 2
        // ms.
        QTimer turn;
        turn.setSingleShot(true);
        do {
            turn.start(2);
            co_await turn;
        } while (self->hold);
        // Read after the wait, so what counts is the value at the time of release, not at the time
        // of the request.
        if (self->failure)
            throw AiException(AiError{AiError::Kind::http, *self->failure});
        co_return text;
    }

    // The prompt is recorded and its answer picked at the call, before any waiting, so answers
    // match requests in call order. The returned function keeps this pointer, so the object must
    // stay where it is.
    ManagePromptsDialog::Translator translator()
    {
        return [this](QString prompt) {
            prompts << prompt;
            // takeFirst() must not be called on an empty list, hence the check.
            const QString text = answers.isEmpty() ? QString() : answers.takeFirst();
            return answer(this, text);
        };
    }
};

// A dialog with its surroundings, ready to use. The order of the members matters: they are
// destroyed from last to first, so the dialog goes before the translator and clock it points to
// and before its parent window. Were the window destroyed first, it would delete its child and the
// unique_ptr would delete it again.
struct DialogWorld
{
    QWidget window;
    // One entry for each call of the save callback, each holding the whole list, so the size
    // counts the saves and the last entry is the stored state.
    QList<QList<AIPromptTemplate>> saves;
    // A fixed time, because the id of a new template is made from it: here "custom_1700000000123".
    FakeClock clock{QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)};
    ScriptedTranslator ai;
    std::unique_ptr<ManagePromptsDialog> dialog;

    explicit DialogWorld(QList<AIPromptTemplate> prompts = ReaderAIPromptTemplates::builtInTemplates(),
                         std::optional<QString> initial = std::nullopt)
    {
        // The texts are attached to the parent first, so that they are in place when the dialog's
        // constructor builds its widgets.
        AppLocalizations::attach(&window, &english());
        window.resize(1200, 900);
        dialog = std::make_unique<ManagePromptsDialog>(
            prompts, [this](QList<AIPromptTemplate> all) { saves << all; }, initial, &window);
        dialog->setClock(&clock);
        dialog->setTranslator(ai.translator());
        // Wide enough for list and editor side by side; tests of the compact layout resize to 570.
        dialog->resize(1000, 700);
    }

    // Looks in the last save only. Null means either that nothing was saved yet or that the last
    // save lacks the id, so a test for a deleted template should first know that there was a save.
    // The pointer leads into that save; ask again after each change.
    const AIPromptTemplate *stored(const QString &id) const
    {
        if (saves.isEmpty())
            return nullptr;
        for (const AIPromptTemplate &t : saves.last())
            if (t.id == id)
                return &t;
        return nullptr;
    }

    // Empty when no bar is showing, so an empty result can be tested as "no message".
    QString snack() const
    {
        CopyableSnackBar *bar = CopyableSnackBar::current(dialog.get());
        return bar ? bar->message() : QString();
    }

    // Runs an event loop until the translation has ended. With ai.hold set this would not return;
    // tests that hold answers start the task themselves.
    void translate()
    {
        QCoro::waitFor(dialog->_translatePromptWithAI());
    }
};

} // namespace

TEST(ManagePromptsDialog, SizesFollowTheScreen)
{
    // On the narrow screen 570 is 95% of 600 and 680 is 85% of 800. On the wide one 1120 is 80% of
    // 1400 and 738 is 82% of 900. The same shares of 1000 x 700 would be 800 x 574, but the result
    // is 860 x 620, so small wide screens get a minimum size.
    EXPECT_EQ(ManagePromptsDialog::dialogSize({600, 800}), QSize(570, 680));
    EXPECT_EQ(ManagePromptsDialog::dialogSize({1400, 900}), QSize(1120, 738));
    EXPECT_EQ(ManagePromptsDialog::dialogSize({1000, 700}), QSize(860, 620));
}

TEST(ManagePromptsDialog, PlaceholderWarnings)
{
    struct Case
    {
        const char *name;
        QString source;
        QString translated;
        QStringList expected;
    };
    // Only placeholders of the source are counted. One that is fewer in the translation is a
    // mismatch, or missing at zero; one that the translation adds gives no warning. Warnings
    // follow the source: "{b} {a} {b}" reports b before a.
    const QList<Case> cases = {
        {"equal counts", "{target} and {context}", "{context} と {target}", {}},
        {"count mismatch", "{context} {context}", "{context}", {"{context} count mismatch (expected 2x, got 1x)"}},
        {"missing", "Explain {target}", "説明", {"{target} missing (expected 1x, got 0)"}},
        {"only in the translation", "Explain", "説明 {target}", {}},
        {"order of first appearance", "{b} {a} {b}", "",
         {"{b} missing (expected 2x, got 0)", "{a} missing (expected 1x, got 0)"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ManagePromptsDialog::_placeholderCountWarnings(c.source, c.translated), c.expected) << c.name;
}

TEST(ManagePromptsDialog, ListsReadingThenSystemAndSelectsTheInitialTemplate)
{
    // Deliberately mixed: the system template comes first and "misc" is neither of the two listed
    // categories.
    QList<AIPromptTemplate> prompts = {custom("sys", "system"), custom("a"), custom("other", "misc"), custom("b")};
    DialogWorld w(prompts, QStringLiteral("b"));
    // Rows starting with "# " are group headings. Within a group the order of the input is kept,
    // and the "misc" template gets no row.
    EXPECT_EQ(w.dialog->listRows(), (QStringList{"# Reading", "a", "b", "# System", "sys"}));
    EXPECT_EQ(w.dialog->activePromptId(), QStringLiteral("b"));
    DialogWorld first(prompts, QStringLiteral("missing"));
    // An unknown id falls back to the first template of the list as it was given, "sys", not to
    // the first row shown, which would be "a".
    EXPECT_EQ(first.dialog->activePromptId(), QStringLiteral("sys"));
    DialogWorld none(QList<AIPromptTemplate>{});
    // With nothing to select, the editor starts on a new template.
    EXPECT_TRUE(none.dialog->isCreatingNew());
}

TEST(ManagePromptsDialog, EveryChangeOfAnExistingTemplateIsStored)
{
    DialogWorld w({custom("a"), custom("b")});
    w.dialog->nameField()->setText(QStringLiteral("   "));
    // setText() does not emit textEdited, which Qt keeps for typing, so the signal is sent by
    // hand.
    emit w.dialog->nameField()->textEdited(QStringLiteral("   "));
    ASSERT_TRUE(w.stored("a"));
    // A name of only spaces is stored as the untitled text, so the list never gets a blank row
    // from it.
    EXPECT_EQ(w.stored("a")->name, english().managePromptsUntitledPrompt());
    EXPECT_EQ(w.saves.last().size(), 2); // the whole list

    // Unlike the name field, a plain text edit reports setPlainText() as a change, so no signal
    // has to be sent here.
    w.dialog->instructionField()->setPlainText(QStringLiteral("New {target}"));
    EXPECT_EQ(w.stored("a")->templates.value("en"), QStringLiteral("New {target}"));

    // The switch of a row that is not the active one.
    const int before = int(w.saves.size());
    // One click is one save, and it changes "b" alone: the active template stays "a" and keeps its
    // own switch.
    w.dialog->enabledSwitch("b")->click();
    EXPECT_EQ(w.saves.size(), before + 1);
    EXPECT_FALSE(w.stored("b")->enabled);
    EXPECT_TRUE(w.stored("a")->enabled);
    EXPECT_EQ(w.dialog->activePromptId(), QStringLiteral("a"));

    // Icon and colour.
    w.dialog->iconBox()->setCurrentIndex(w.dialog->iconBox()->findData("school"));
    // setCurrentIndex() does not emit activated, which stands for a choice by the user, so it is
    // emitted here to make the dialog store the icon.
    emit w.dialog->iconBox()->activated(w.dialog->iconBox()->currentIndex());
    EXPECT_EQ(w.stored("a")->icon, QStringLiteral("school"));
}

TEST(ManagePromptsDialog, ANewTemplateIsStoredOnlyBySavePrompt)
{
    DialogWorld w({custom("a")});
    w.dialog->findChild<QPushButton *>("addPrompt")->click();
    EXPECT_TRUE(w.dialog->isCreatingNew());
    // The dialog is not shown in this test, so isVisible() would be false for every child;
    // isVisibleTo() tells whether the button would appear once the dialog does.
    EXPECT_FALSE(w.dialog->findChild<QToolButton *>("deletePrompt")->isVisibleTo(w.dialog.get()));
    w.dialog->nameField()->setText(QStringLiteral("Mine"));
    w.dialog->instructionField()->setPlainText(QStringLiteral("Do {target}"));
    // The same edits that store an existing template at once stay in the fields while a new one is
    // being made.
    EXPECT_TRUE(w.saves.isEmpty());
    w.dialog->findChild<QPushButton *>("savePrompt")->click();
    // The prefix and the milliseconds of the fake clock.
    const QString id = QStringLiteral("custom_1700000000123");
    ASSERT_TRUE(w.stored(id));
    EXPECT_EQ(w.stored(id)->name, QStringLiteral("Mine"));
    EXPECT_EQ(w.stored(id)->templates.value("en"), QStringLiteral("Do {target}"));
    EXPECT_EQ(w.dialog->activePromptId(), id);
    EXPECT_FALSE(w.dialog->isCreatingNew());
    // Saved without a choice of category, the template joins the Reading group, after those
    // already there.
    EXPECT_EQ(w.dialog->listRows(), (QStringList{"# Reading", "a", id}));
}

// An instruction without "{target}" is told about under the field, while
// it is typed, for a new and an existing template and per language.
TEST(ManagePromptsDialog, AnInstructionWithoutTargetIsToldAbout)
{
    AIPromptTemplate noTarget = custom("a");
    // Replaces the Japanese text, so this template has {target} in English and lacks it in
    // Japanese.
    noTarget.templates.insert(QStringLiteral("ja"), QStringLiteral("簡単に説明して。"));
    DialogWorld w({noTarget});
    // Needed because the checks below use isVisible(), which is false inside a hidden dialog.
    w.dialog->show();
    auto *notice = w.dialog->findChild<QLabel *>(QStringLiteral("instructionTargetNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible()); // "a" places {target} in English
    w.dialog->_switchLanguageTab(QStringLiteral("ja"));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(QLatin1String("{target}")));
    w.dialog->_switchLanguageTab(QStringLiteral("en"));
    EXPECT_FALSE(notice->isVisible());

    w.dialog->findChild<QPushButton *>("addPrompt")->click();
    EXPECT_FALSE(notice->isVisible()); // the new template's text has one
    w.dialog->instructionField()->setPlainText(QStringLiteral("Explain simply."));
    EXPECT_TRUE(notice->isVisible());
    w.dialog->findChild<QPushButton *>("savePrompt")->click();
    // The notice only informs: it stays after the save button and goes when the text gets its
    // {target}.
    EXPECT_TRUE(notice->isVisible());
    w.dialog->_insertPlaceholder(QStringLiteral("{target}"));
    EXPECT_FALSE(notice->isVisible());
}

TEST(ManagePromptsDialog, DeletingAsksAndTheLastDeletedStartsANewTemplate)
{
    DialogWorld w({custom("a"), custom("b")});
    auto *remove = w.dialog->findChild<QToolButton *>("deletePrompt");
    ASSERT_TRUE(remove->isVisibleTo(w.dialog.get()));
    // Presses delete and answers the question by the name of its button. The question does not
    // block: click() returns with the box open, which is how it can be found. The short wait lets
    // a closed box be destroyed, so that the next call does not find the old one.
    auto answer = [&](const char *button) {
        remove->click();
        auto *question = w.dialog->findChild<QMessageBox *>("deletePromptConfirmation");
        ASSERT_TRUE(question);
        question->findChild<QAbstractButton *>(button)->click();
        QTest::qWait(10);
    };
    answer("cancel");
    // Cancelling must not even store the unchanged list.
    EXPECT_TRUE(w.saves.isEmpty());
    answer("delete");
    ASSERT_FALSE(w.saves.isEmpty());
    EXPECT_FALSE(w.stored("a"));
    EXPECT_EQ(w.dialog->activePromptId(), QStringLiteral("b"));
    // This removes "b", which became active when "a" was deleted. The empty list is stored as
    // well, and the editor turns to a new template.
    answer("delete");
    EXPECT_TRUE(w.saves.last().isEmpty());
    EXPECT_TRUE(w.dialog->isCreatingNew());

    // Built-ins offer no delete, only a reset.
    DialogWorld builtIns;
    EXPECT_FALSE(builtIns.dialog->findChild<QToolButton *>("deletePrompt")->isVisibleTo(builtIns.dialog.get()));
    EXPECT_TRUE(builtIns.dialog->findChild<QPushButton *>("resetToDefault")->isVisibleTo(builtIns.dialog.get()));
}

TEST(ManagePromptsDialog, BuiltInsTakeNoInsertedPlaceholderButTypingAndResetStore)
{
    DialogWorld w;
    ASSERT_EQ(w.dialog->activePromptId(), QStringLiteral("explain"));
    const QString original = w.dialog->instructionField()->toPlainText();
    // The insert call is refused for a built-in: the text stays and nothing is saved. Changing the
    // text in the field, further down, is stored.
    w.dialog->_insertPlaceholder(QStringLiteral("{target}"));
    EXPECT_EQ(w.dialog->instructionField()->toPlainText(), original);
    EXPECT_TRUE(w.saves.isEmpty());

    // Turned off before the reset, to show that a reset brings back texts and icon but leaves this
    // choice alone.
    w.dialog->enabledSwitch("explain")->click(); // off
    w.dialog->instructionField()->setPlainText(QStringLiteral("Typed"));
    EXPECT_EQ(w.stored("explain")->templates.value("en"), QStringLiteral("Typed"));
    w.dialog->iconBox()->setCurrentIndex(w.dialog->iconBox()->findData("school"));
    emit w.dialog->iconBox()->activated(w.dialog->iconBox()->currentIndex());

    w.dialog->findChild<QPushButton *>("resetToDefault")->click();
    const AIPromptTemplate builtIn = ReaderAIPromptTemplates::defaultPromptById("explain");
    EXPECT_EQ(w.stored("explain")->templates, builtIn.templates);
    EXPECT_EQ(w.stored("explain")->icon, builtIn.icon);
    EXPECT_FALSE(w.stored("explain")->enabled); // the switch stays
    EXPECT_EQ(w.dialog->instructionField()->toPlainText(), builtIn.templates.value("en"));
}

// Every load takes a built-in template's name and looks from the built-in
// one (only its texts and its switch are the user's): what the dialog lets a
// user change there must be what the next opening shows, so nothing typed
// or chosen is undone behind the user's back.
TEST(ManagePromptsDialog, ABuiltInShowsAfterReopeningWhatTheUserCouldChange)
{
    TempDocuments docs;
    PreferencesStore preferences(docs.root() + QStringLiteral("/prefs.ini"));
    // A real store on a temporary settings file, so the test covers what saving and loading do to
    // a built-in, not just what the dialog hands over.
    ReaderAIPromptTemplates store(ReaderAIPromptTemplates::Dependencies{&preferences, nullptr, {}});
    // Each opening loads the list from the store anew; passing on the first dialog's list would
    // hide anything that loading changes.
    const auto reopen = [&] {
        auto w = std::make_unique<DialogWorld>(QCoro::waitFor(store.loadPrompts()), QStringLiteral("translate"));
        w->dialog->show();
        return w;
    };
    // Name, icon, colour, category and the English instruction, as shown.
    const auto shown = [](ManagePromptsDialog &dialog) {
        // Joined into one string so that a failing comparison prints both states in readable form.
        return QStringList{dialog.nameField()->text(), dialog.iconBox()->currentData().toString(),
                           dialog.colorBox()->currentData().toString(),
                           dialog.findChild<QToolButton *>("category_system")->isChecked() ? "system" : "reading",
                           dialog.instructionField()->toPlainText()}
            .join(QStringLiteral(" | "))
            .toStdString();
    };

    auto first = reopen();
    ManagePromptsDialog &dialog = *first->dialog;
    ASSERT_EQ(dialog.activePromptId(), QStringLiteral("translate"));
    // Real key events are used here, not setText(): a field closed to the user ignores them, while
    // setText() would change it anyway. The test therefore holds whether the dialog locks the name
    // or keeps it.
    QTest::keyClick(dialog.nameField(), Qt::Key_End);
    QTest::keyClicks(dialog.nameField(), QStringLiteral(" X"));
    for (QComboBox *box : {dialog.iconBox(), dialog.colorBox()}) {
        // As a user picks: only where the box takes a click.
        if (box->isEnabled()) {
            // The next entry, wrapping to the first after the last, so that the choice differs
            // from the present one when there is more than one.
            box->setCurrentIndex((box->currentIndex() + 1) % box->count());
            emit box->activated(box->currentIndex());
        }
    }
    QTest::mouseClick(dialog.findChild<QToolButton *>("category_system"), Qt::LeftButton);
    // Ctrl+End goes to the end of the whole text; End alone would stop at the end of the line.
    QTest::keyClick(dialog.instructionField(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(dialog.instructionField(), QStringLiteral(" Typed."));
    // Taken after the edits, so it holds what the dialog really accepted, locked fields included.
    const std::string before = shown(dialog);
    // The instruction is the last part of the string. This makes sure the typing arrived;
    // otherwise two unchanged dialogs would compare equal and prove nothing.
    EXPECT_TRUE(QString::fromStdString(before).endsWith(QStringLiteral(" Typed.")));
    ASSERT_FALSE(first->saves.isEmpty());
    // savePrompts() returns an optional that is empty on success.
    ASSERT_FALSE(QCoro::waitFor(store.savePrompts(first->saves.last())).has_value());
    first.reset();

    auto second = reopen();
    EXPECT_EQ(shown(*second->dialog), before);
}

TEST(ManagePromptsDialog, PlaceholdersGoWhereTheUserWas)
{
    DialogWorld w({custom("a")});
    w.dialog->show();
    QPlainTextEdit *field = w.dialog->instructionField();
    field->setPlainText(QStringLiteral("Explain this word"));
    field->setFocus();
    // textCursor() returns a copy, so the selection takes effect only with setTextCursor() below.
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(8);
    cursor.setPosition(12, QTextCursor::KeepAnchor); // "this"
    field->setTextCursor(cursor);
    // The button takes the focus before its click.
    auto *button = w.dialog->findChild<QPushButton *>("insert_{target}");
    button->setFocus();
    button->click();
    // The placeholder replaces the selected word, positions 8 to 12, though the field had lost the
    // focus by then.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Explain {target} word"));
    EXPECT_EQ(w.stored("a")->templates.value("en"), QStringLiteral("Explain {target} word"));

    // Without a remembered selection: at the end.
    w.dialog->_switchLanguageTab(QStringLiteral("ja"));
    w.dialog->findChild<QPushButton *>("addPrompt")->setFocus();
    w.dialog->_insertContextPlaceholder(QStringLiteral("{context}"));
    // The template has no Japanese context text, so the field held nothing before the insertion.
    EXPECT_EQ(w.dialog->contextField()->toPlainText(), QStringLiteral("{context}"));
}

// Opened over a dark window (from the reader's panel or menu, which do not
// theme it themselves), the dialog and the parts it built are dark.
TEST(ManagePromptsDialog, OpenedOverADarkWindowIsDark)
{
    QWidget window;
    AppLocalizations::attach(&window, &english());
    // Only the window gets the theme, before the dialog is built; the dialog has to take it over
    // from its parent.
    AppTheme::apply(&window, AppTheme::dark());
    const QPalette dark = AppTheme::paletteFor(AppTheme::dark());
    ManagePromptsDialog dialog(ReaderAIPromptTemplates::builtInTemplates(), [](QList<AIPromptTemplate>) {},
                               std::nullopt, &window);
    EXPECT_EQ(AppTheme::of(&dialog).colorScheme.surface, AppTheme::dark().colorScheme.surface);
    EXPECT_EQ(dialog.palette().color(QPalette::Window), dark.color(QPalette::Window));
    // The text fields are checked apart from the dialog, as they carry palettes that could differ
    // from its own.
    for (QPlainTextEdit *field : {dialog.instructionField(), dialog.contextField()}) {
        EXPECT_EQ(field->palette().color(QPalette::Base), dark.color(QPalette::Base));
        EXPECT_EQ(field->palette().color(QPalette::Text), dark.color(QPalette::Text));
    }
}

// The chosen category chip stands out from the other one in the light and
// the dark theme, also disabled (a built-in template).
TEST(ManagePromptsDialog, TheChosenCategoryStandsOut)
{
    for (const bool dark : {false, true}) {
        // "a" is a custom template and "explain" a built-in one, whose chips are disabled; both
        // are in the reading category.
        for (const QString &id : {QStringLiteral("a"), QStringLiteral("explain")}) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + id.toStdString());
            QList<AIPromptTemplate> prompts = ReaderAIPromptTemplates::builtInTemplates();
            prompts << custom("a");
            DialogWorld w(prompts, id);
            const AppThemeData data = dark ? AppTheme::dark() : AppTheme::light();
            AppTheme::apply(&w.window, data);
            w.dialog->setPalette(AppTheme::paletteFor(data));
            w.dialog->show();
            QTest::qWait(20);
            auto *reading = w.dialog->findChild<QToolButton *>(QStringLiteral("category_reading"));
            auto *system = w.dialog->findChild<QToolButton *>(QStringLiteral("category_system"));
            ASSERT_TRUE(reading && system);
            ASSERT_TRUE(reading->isChecked());
            // Inside the chip, left of its text.
            ManagePromptsDialog *dialog = w.dialog.get();
            // The chip's area is grabbed from the dialog and not from the chip, so a chip with a
            // see-through background is measured with what lies behind it.
            const auto fill = [dialog](QToolButton *chip) {
                const QImage shown = dialog->grab(QRect(chip->mapTo(dialog, QPoint(0, 0)), chip->size())).toImage();
                return QColor(shown.pixel(6, chip->height() / 2)).lightnessF();
            };
            // Lightness runs from 0 to 1, so the two fills must differ by more than 15% of the
            // range, in either direction.
            EXPECT_GT(std::abs(fill(reading) - fill(system)), 0.15) << fill(reading) << " vs " << fill(system);
        }
    }
}

// The icon box shows each icon's whole name beside it, in the light and the
// dark theme, in the wide and the narrow dialog.
TEST(ManagePromptsDialog, TheIconBoxShowsEveryNameWhole)
{
    for (const bool dark : {false, true}) {
        // 1000 gives the wide layout and 570 the compact one.
        for (const int width : {1000, 570}) {
            SCOPED_TRACE(QStringLiteral("%1, %2 px").arg(dark ? "dark" : "light").arg(width).toStdString());
            DialogWorld w({custom("a")});
            const AppThemeData data = dark ? AppTheme::dark() : AppTheme::light();
            AppTheme::apply(&w.window, data);
            w.dialog->setPalette(AppTheme::paletteFor(data));
            w.dialog->resize(width, 680);
            w.dialog->show();
            // In the narrow dialog this leads from the list to the editor page, without which the
            // icon box would not be visible.
            w.dialog->findChild<QPushButton *>("addPrompt")->click();
            auto *box = w.dialog->findChild<QComboBox *>(QStringLiteral("promptIcon"));
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return box->isVisible() && box->width() > 0; }));
            for (int i = 0; i < box->count(); ++i) {
                box->setCurrentIndex(i);
                // Filled in by hand because the combo box's own initStyleOption() is protected.
                // The style needs the icon, frame and editable state to work out the room it
                // leaves for the text.
                QStyleOptionComboBox option;
                option.initFrom(box);
                option.currentText = box->currentText();
                option.currentIcon = box->itemIcon(i);
                option.iconSize = box->iconSize();
                option.editable = box->isEditable();
                option.frame = box->hasFrame();
                const QRect field =
                    box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
                // The style puts the icon and 4 px before the text, which it
                // draws 1 px in from either side.
                const int needed = box->iconSize().width() + 4 + 2 + box->fontMetrics().horizontalAdvance(box->currentText());
                EXPECT_GE(field.width(), needed) << box->currentText().toStdString();
            }
        }
    }
}

TEST(ManagePromptsDialog, LanguageCopiesTakeTheEnglishTexts)
{
    DialogWorld w({custom("a")});
    w.dialog->show();
    w.dialog->findChild<QToolButton *>("language_ja")->click(); // the chip goes away under its own click
    QTest::qWait(10);
    EXPECT_EQ(w.dialog->activeLanguage(), QStringLiteral("ja"));
    EXPECT_EQ(w.dialog->instructionField()->toPlainText(), QStringLiteral("説明 {target}"));
    EXPECT_TRUE(w.dialog->findChild<QToolButton *>("language_en")->isVisible());
    w.dialog->_addNewLanguage();
    auto *picker = w.dialog->findChild<QDialog *>("addLanguageDialog");
    ASSERT_TRUE(picker);
    auto *choices = picker->findChild<QListWidget *>("languageChoices");
    // The twelve languages less English and Japanese, which the template already has.
    ASSERT_EQ(choices->count(), 10);
    QListWidgetItem *french = nullptr;
    for (int i = 0; i < choices->count(); ++i)
        if (choices->item(i)->data(Qt::UserRole) == QStringLiteral("fr"))
            french = choices->item(i);
    ASSERT_TRUE(french);
    emit choices->itemClicked(french);
    EXPECT_EQ(w.dialog->activeLanguage(), QStringLiteral("fr"));
    // The copy is made from the English text, although the Japanese tab was the active one.
    EXPECT_EQ(w.dialog->instructionField()->toPlainText(), QStringLiteral("Explain {target} {brief-answer-control}"));
    EXPECT_EQ(w.stored("a")->templates.value("fr"), QStringLiteral("Explain {target} {brief-answer-control}"));
    // The context text is copied and stored together with the instruction, without any typing.
    EXPECT_EQ(w.stored("a")->contextTemplates.value("fr"), QStringLiteral("Context: {context}"));

    // All twelve: only the message.
    for (const QString &code : ManagePromptsDialog::languageCodes())
        w.dialog->_createLanguageCopy(code);
    QTest::qWait(10);
    // Pickers opened earlier may still be children of the dialog. They are removed so that finding
    // none below proves that no new one was opened.
    for (QDialog *d : w.dialog->findChildren<QDialog *>("addLanguageDialog"))
        delete d;
    w.dialog->_addNewLanguage();
    EXPECT_FALSE(w.dialog->findChild<QDialog *>("addLanguageDialog"));
    EXPECT_EQ(w.snack(), english().managePromptsAllLanguagesAdded());
}

TEST(ManagePromptsDialog, TranslationStoresTheAnswerAndWarnsOfLostPlaceholders)
{
    DialogWorld w({custom("a"), custom("b")});
    // Also makes German the active language, which is the one the translation then goes to.
    w.dialog->_createLanguageCopy(QStringLiteral("de"));

    // A failing request leaves the texts.
    w.ai.failure = QStringLiteral("no model");
    w.translate();
    EXPECT_EQ(w.snack(), english().managePromptsTranslateFailed("no model"));
    EXPECT_EQ(w.dialog->instructionField()->toPlainText(), QStringLiteral("Explain {target} {brief-answer-control}"));
    w.ai.failure.reset();

    // The answer drops "{target}": a warning, no success message, stored all the same.
    w.ai.answers = {QStringLiteral("<think>hm</think> Erkläre {brief-answer-control} "), QStringLiteral("Kontext: {context}")};
    // The failure message may still be showing; left there, it would make the check for an empty
    // snack bar fail.
    if (CopyableSnackBar *bar = CopyableSnackBar::current(w.dialog.get()))
        delete bar;
    w.translate();
    // One request from the failed run, which stopped before asking for the context, and two from
    // this one. Index 1 is therefore the instruction of the second run.
    ASSERT_EQ(w.ai.prompts.size(), 3);
    EXPECT_EQ(w.ai.prompts[1], ReaderAIPromptTemplates::translationInstruction(
                                   "German (Deutsch)", "Explain {target} {brief-answer-control}"));
    EXPECT_EQ(w.dialog->instructionWarnings(), QStringList{"{target} missing (expected 1x, got 0)"});
    EXPECT_TRUE(w.dialog->contextWarnings().isEmpty());
    EXPECT_TRUE(w.snack().isEmpty());
    // A warning does not hold the answer back: it is stored without its {target}, and the box
    // under the field tells the user.
    EXPECT_EQ(w.stored("a")->templates.value("de"), QStringLiteral("Erkläre {brief-answer-control}"));
    EXPECT_EQ(w.stored("a")->contextTemplates.value("de"), QStringLiteral("Kontext: {context}"));
    auto *box = w.dialog->findChild<QLabel *>("instructionWarnings");
    EXPECT_TRUE(box->isVisibleTo(w.dialog.get()));
    EXPECT_EQ(box->text(), english().managePromptsPlaceholderMismatch() + "\n• {target} missing (expected 1x, got 0)");

    // Without warnings: the success message.
    w.ai.answers = {QStringLiteral("Erkläre {target} {brief-answer-control}"), QStringLiteral("Kontext: {context}")};
    w.translate();
    EXPECT_EQ(w.snack(), english().managePromptsTranslated());

    // No English text at all.
    w.dialog->_switchLanguageTab(QStringLiteral("en"));
    // Both English texts are emptied, as either one would leave something to translate. Spaces
    // alone count as empty.
    w.dialog->instructionField()->setPlainText(QStringLiteral("  "));
    w.dialog->contextField()->setPlainText(QString());
    w.dialog->_switchLanguageTab(QStringLiteral("de"));
    const int asked = int(w.ai.prompts.size());
    w.translate();
    // No request is sent when there is nothing to translate.
    EXPECT_EQ(w.ai.prompts.size(), asked);
    EXPECT_EQ(w.snack(), english().managePromptsWriteEnglishFirst());
}

TEST(ManagePromptsDialog, ATranslationLandsInTheTemplateAndLanguageItWasAskedFor)
{
    DialogWorld w({custom("a"), custom("b")});
    w.dialog->_createLanguageCopy(QStringLiteral("fr"));
    w.ai.answers = {QStringLiteral("Expliquer {target} {brief-answer-control}"), QStringLiteral("Contexte : {context}")};
    // Set before the start, so the answer stays out while the user moves on.
    w.ai.hold = true;
    // A QCoro task starts running at once and returns here at its first wait, so the dialog
    // already counts as translating on the next line.
    QCoro::Task<> running = w.dialog->_translatePromptWithAI();
    EXPECT_TRUE(w.dialog->isTranslating());
    // The user moves to the Japanese tab, then to another template.
    w.dialog->_switchLanguageTab(QStringLiteral("ja"));
    w.dialog->_selectPrompt(QStringLiteral("b"));
    // Releases the answers; the request sees this at its next 2 ms turn, and waiting for the task
    // then runs it to its end.
    w.ai.hold = false;
    QCoro::waitFor(std::move(running));
    // The answer goes to the template and language active at the start, "a" in French. The
    // Japanese texts, the template "b" and the field now on screen must stay as they were.
    EXPECT_EQ(w.stored("a")->templates.value("fr"), QStringLiteral("Expliquer {target} {brief-answer-control}"));
    EXPECT_EQ(w.stored("a")->templates.value("ja"), QStringLiteral("説明 {target}"));
    EXPECT_EQ(w.stored("b")->templates.value("ja"), QStringLiteral("説明 {target}"));
    EXPECT_FALSE(w.stored("b")->templates.contains("fr"));
    EXPECT_EQ(w.dialog->instructionField()->toPlainText(), QStringLiteral("Explain {target} {brief-answer-control}"));

    // A template deleted meanwhile: the answer is dropped.
    w.dialog->_selectPrompt(QStringLiteral("b"));
    // Only "b" gets Italian, so an Italian text in "a" could only be an answer that went astray.
    w.dialog->_createLanguageCopy(QStringLiteral("it"));
    w.ai.answers = {QStringLiteral("Spiega {target} {brief-answer-control}"), QStringLiteral("{context}")};
    w.ai.hold = true;
    QCoro::Task<> second = w.dialog->_translatePromptWithAI();
    // Deletes "b" while its answer is held back. The question does not block, so it can be
    // confirmed on the next line.
    w.dialog->_deleteCurrentActive();
    w.dialog->findChild<QMessageBox *>("deletePromptConfirmation")->findChild<QAbstractButton *>("delete")->click();
    w.ai.hold = false;
    QCoro::waitFor(std::move(second));
    // The late answer must neither bring "b" back nor land in "a", the one template left.
    EXPECT_FALSE(w.stored("b"));
    EXPECT_FALSE(w.stored("a")->templates.contains("it"));
}

TEST(ManagePromptsDialog, NarrowDialogsShowTheListOrTheEditor)
{
    DialogWorld w({custom("a"), custom("b")});
    w.dialog->resize(570, 680);
    w.dialog->show();
    // Lets the event loop handle showing and resizing before the layout is read.
    QTest::qWait(10);
    EXPECT_TRUE(w.dialog->isCompact());
    EXPECT_FALSE(w.dialog->isShowingEditorPage());
    auto *list = w.dialog->findChild<QListWidget *>("promptList");
    ASSERT_TRUE(list->isVisible());
    // Row 0 is the Reading heading and row 1 is "a", so row 2 is "b". The signal is emitted
    // directly in place of a mouse click.
    emit list->itemClicked(list->item(2));
    EXPECT_EQ(w.dialog->activePromptId(), QStringLiteral("b"));
    EXPECT_TRUE(w.dialog->isShowingEditorPage());
    EXPECT_FALSE(list->isVisible());
    w.dialog->findChild<QToolButton *>("backToList")->click();
    EXPECT_TRUE(list->isVisible());

    // Growing past the compact width brings both parts back side by side, whichever page was
    // showing.
    w.dialog->resize(1000, 700);
    QTest::qWait(10);
    EXPECT_FALSE(w.dialog->isCompact());
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(w.dialog->instructionField()->isVisible());
}

TEST(ManagePromptsDialog, Screenshots)
{
    // Writes pictures to look at and compares nothing, so it is skipped unless a target folder is
    // given.
    if (qEnvironmentVariableIsEmpty("QUORVEL_SNAPSHOT_DIR"))
        GTEST_SKIP() << "QUORVEL_SNAPSHOT_DIR not set";
    for (const bool dark : {false, true}) {
        // Added to each name, as in "manage_prompts_wide_new_dark", so the dark pictures do not
        // overwrite the light ones.
        const QString theme = dark ? QStringLiteral("_dark") : QString();
        const AppThemeData data = dark ? AppTheme::dark() : AppTheme::light();
        DialogWorld builtIns;
        AppTheme::apply(&builtIns.window, data);
        builtIns.dialog->setPalette(AppTheme::paletteFor(data));
        builtIns.dialog->show();
        QTest::qWait(20);
        saveWidgetSnapshot(builtIns.dialog.get(), "manage_prompts_wide_builtin" + theme);
        builtIns.dialog->findChild<QPushButton *>("addPrompt")->click();
        QTest::qWait(20);
        saveWidgetSnapshot(builtIns.dialog.get(), "manage_prompts_wide_new" + theme);

        DialogWorld warned({custom("a")});
        AppTheme::apply(&warned.window, data);
        warned.dialog->setPalette(AppTheme::paletteFor(data));
        warned.dialog->show();
        warned.dialog->_createLanguageCopy(QStringLiteral("de"));
        // Both answers lack their placeholders, so that the warnings show under both fields in the
        // picture.
        warned.ai.answers = {QStringLiteral("Erkläre"), QStringLiteral("Kontext")};
        warned.translate();
        QTest::qWait(20);
        saveWidgetSnapshot(warned.dialog.get(), "manage_prompts_warnings" + theme);
        warned.dialog->_addNewLanguage();
        QTest::qWait(20);
        // The picker is a dialog of its own and is saved by itself.
        if (auto *picker = warned.dialog->findChild<QDialog *>("addLanguageDialog"))
            saveWidgetSnapshot(picker, "manage_prompts_language_dialog" + theme);

        DialogWorld narrow({custom("a"), custom("b")});
        narrow.dialog->setPalette(AppTheme::paletteFor(data));
        narrow.dialog->resize(570, 680);
        narrow.dialog->show();
        QTest::qWait(20);
        saveWidgetSnapshot(narrow.dialog.get(), "manage_prompts_narrow_list" + theme);
        narrow.dialog->_selectPrompt(QStringLiteral("b"));
        // Starting a new template brings up the editor page, the second half of the narrow layout.
        narrow.dialog->findChild<QPushButton *>("addPrompt")->click();
        QTest::qWait(20);
        saveWidgetSnapshot(narrow.dialog.get(), "manage_prompts_narrow_editor" + theme);
    }
}
