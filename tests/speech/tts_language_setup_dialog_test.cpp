/*
 * Opens the dialog that sets up speech for one language and checks what it plays, stores and
 * answers, with a fake synthesiser in place of a real one. A coroutine awaits the dialog and
 * writes its result into the fixture, so a test opens the dialog, waits for the first sentence,
 * acts on the controls and then waits for the answer. Settings are read back from the same manager
 * the dialog works on, and the fake's record of calls shows what was spoken.
 */
#include "core/theme/app_theme.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "features/reader_chrome/tts_language_setup_dialog.h"
#include "features/settings/language_tts_settings_panel.h"
#include "features/settings/tts_dropdown.h"
#include "features/settings/tts_setting_slider.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"

#include "fake_speech_synthesizer.h"
#include "support/task_outcome.h"
#include "support/wheel_event.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Has the same two keys as the entries in the fixture's voice list, so it compares equal to a
// voice the dialog picked from there.
SpeechVoice setupVoice(const QString &name, const QString &locale)
{
    return SpeechVoice{{QStringLiteral("name"), name}, {QStringLiteral("locale"), locale}};
}

// Writes the answer only after the dialog has finished, so an empty optional means it is still
// open. The context, manager and answer are held by pointer and must outlive the coroutine.
QCoro::Task<> runTtsSetup(QWidget *context, TtsManager *tts, TtsLanguage language, std::optional<bool> *answer)
{
    const bool ready = co_await showTtsLanguageSetupDialog(context, *tts, language);
    *answer = ready;
}

// A reader window asking to set up one language over a scripted synthesiser.
struct SetupWorld
{
    // Members are destroyed in reverse order: the task and the window go before the manager, and
    // the manager before the synthesiser, state and preferences it was built with.
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> preferences;
    FakeSpeechSynthesizer synth;
    TtsState state;
    std::unique_ptr<TtsManager> tts;
    std::unique_ptr<QWidget> window;
    std::optional<bool> answer;
    std::optional<QCoro::Task<>> running;

    SetupWorld()
    {
        preferences = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini")));
        // Each language is available on alpha, so a test sentence is not held up by an unsupported
        // locale.
        for (TtsLanguage language : TtsLanguages::all())
            synth.availability[QStringLiteral("alpha")][TtsLanguages::locale(language)] = true;
        // The order counts: with no voice stored, opening for Chinese is expected to choose
        // Tingting, the first of the two Chinese voices.
        synth.voices = QVariantList{
            QVariantMap{{"name", "Tingting"}, {"locale", "zh-CN"}},
            QVariantMap{{"name", "Meijia"}, {"locale", "zh-TW"}},
            QVariantMap{{"name", "Samantha"}, {"locale", "en-US"}},
        };
        tts = std::make_unique<TtsManager>(state, preferences.get(), &synth);
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        // The tests compare labels with English texts, so the locale is fixed here and not taken
        // from the system.
        AppLocalizations::attach(window.get(), &lookupAppLocalizations(AppLocale::parse("en")));
        AppTheme::apply(window.get(), AppTheme::light());
        window->show();
    }
    // Rejects a dialog that is still open, so that the waiting coroutine can finish while the
    // members it uses are alive. The window is checked first because a test may have reset it and
    // dialog() dereferences it.
    ~SetupWorld()
    {
        if (window)
            if (auto *d = dialog())
                d->reject();
        settle();
    }

    // Starts the coroutine and runs the event loop until the dialog is visible. On a timeout the
    // failure is recorded and the result may be null, so callers assert it before use.
    TtsLanguageSetupDialog *start(TtsLanguage language = TtsLanguage::chinese)
    {
        running.emplace(runTtsSetup(window.get(), tts.get(), language, &answer));
        TtsLanguageSetupDialog *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            found = dialog();
            return found && found->isVisible();
        }));
        return found;
    }
    TtsLanguageSetupDialog *dialog() const { return window->findChild<TtsLanguageSetupDialog *>(); }
    // The dialog opened, had its lists and played its first test sentence.
    bool waitOpened() { return QTest::qWaitFor([&] { return synth.spoken().size() >= 1; }); }
    bool waitAnswer() { return QTest::qWaitFor([&] { return answer.has_value(); }); }
    // Handling one event can queue another, so the loop runs many rounds. Called before a count is
    // checked, it gives an unwanted extra sentence time to show up.
    void settle()
    {
        for (int i = 0; i < 200; ++i)
            QCoreApplication::processEvents();
    }
    // The fake records an utterance as speak: followed by its text; this builds the same form for
    // comparison.
    QString sentence(TtsLanguage language) const { return QStringLiteral("speak:") + TtsManager::testSentence(language); }
};

} // namespace

TEST(TtsLanguageSetupDialogTest, OpensWithTheCompactPanelAndPlaysOnce)
{
    // The voice in stored is saved before the dialog opens, and after is the one expected once it
    // has; nullopt means that no voice is set.
    struct Case
    {
        const char *name;
        std::optional<SpeechVoice> stored;
        bool noVoices;
        std::optional<SpeechVoice> after;
    };
    const Case cases[] = {
        {"no voice stored: the first of the language", std::nullopt, false, setupVoice("Tingting", "zh-CN")},
        {"a voice stored stays", setupVoice("Meijia", "zh-TW"), false, setupVoice("Meijia", "zh-TW")},
        {"no voices: nothing stored", std::nullopt, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetupWorld w;
        // Must come before start(), because opening the dialog asks for the voices and does so
        // just once.
        if (c.noVoices)
            w.synth.voices = QVariantList{};
        if (c.stored)
            w.tts->setLanguageVoice(TtsLanguage::chinese, *c.stored);
        TtsLanguageSetupDialog *dialog = w.start();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isModal());
        EXPECT_EQ(dialog->width(), TtsLanguageSetupDialog::dialogWidth);
        EXPECT_EQ(dialog->findChild<QLabel *>("ttsSetupTitle")->text(), "Initialize 中文 Text-to-Speech");
        EXPECT_TRUE(dialog->panel()->isCompact());
        EXPECT_EQ(dialog->panel()->engineDropdown()->labelText(), "Engine");
        EXPECT_EQ(dialog->panel()->voiceDropdown()->labelText(), "Voice");
        EXPECT_EQ(dialog->testSoundButton()->toolTip(), "Test Sound");
        ASSERT_TRUE(w.waitOpened());
        w.settle();
        EXPECT_EQ(w.synth.spoken(), QStringList{w.sentence(TtsLanguage::chinese)});
        EXPECT_EQ(w.tts->settingsFor(TtsLanguage::chinese).voice, c.after);
        if (c.after) {
            EXPECT_EQ(dialog->panel()->voiceDropdown()->shownText(),
                      LanguageTtsSettingsPanel::_voiceLabel(*c.after, TtsLanguage::chinese));
        }
        // Opening alone sets nothing up.
        EXPECT_FALSE(w.tts->isLanguageInitialized(TtsLanguage::chinese));
        // Both lists were asked for before the first answer came back.
        EXPECT_EQ(w.synth.engineQueries, 1);
        EXPECT_EQ(w.synth.voiceQueries, 1);
    }
}

TEST(TtsLanguageSetupDialogTest, Buttons)
{
    // The flag serves twice: it is both the dialog's expected answer and whether the language
    // counts as set up afterwards.
    struct Case
    {
        const char *name;
        std::function<void(TtsLanguageSetupDialog *)> close;
        bool answer;
    };
    const Case cases[] = {
        {"Start reading", [](TtsLanguageSetupDialog *d) { d->startReadingButton()->click(); }, true},
        {"Cancel", [](TtsLanguageSetupDialog *d) { d->cancelButton()->click(); }, false},
        {"Escape", [](TtsLanguageSetupDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetupWorld w;
        TtsLanguageSetupDialog *dialog = w.start();
        ASSERT_TRUE(w.waitOpened());
        w.settle();
        // Changes made in the dialog are stored but set nothing up.
        QSlider *speed = dialog->panel()->speedSlider()->slider();
        speed->setFocus();
        QTest::keyClick(speed, Qt::Key_Right);
        TtsDropdown *voice = dialog->panel()->voiceDropdown();
        // setCurrentIndex does not emit activated, which Qt sends for a user's choice, so the
        // signal is emitted by hand.
        voice->comboBox()->setCurrentIndex(2);
        emit voice->comboBox()->activated(2);
        // The opening sentence is the first; the slider step and the voice change together are
        // expected to add just one more.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.synth.spoken().size() == 2; }));
        w.settle();
        // One key press moves the rate a step of 0.05 up from the default 0.5.
        EXPECT_DOUBLE_EQ(w.tts->settingsFor(TtsLanguage::chinese).speechRate, 0.55);
        EXPECT_EQ(w.tts->settingsFor(TtsLanguage::chinese).voice, setupVoice("Meijia", "zh-TW"));
        EXPECT_FALSE(w.tts->isLanguageInitialized(TtsLanguage::chinese));

        // Earlier playing may have called stop as well, so the check is that closing raises the
        // count, not that it reaches a fixed number.
        const int stopsBefore = w.synth.calls.count("stop");
        c.close(dialog);
        ASSERT_TRUE(w.waitAnswer());
        EXPECT_EQ(*w.answer, c.answer);
        EXPECT_EQ(w.tts->isLanguageInitialized(TtsLanguage::chinese), c.answer);
        EXPECT_GT(w.synth.calls.count("stop"), stopsBefore);
        // The settings chosen stay either way.
        EXPECT_EQ(w.tts->settingsFor(TtsLanguage::chinese).voice, setupVoice("Meijia", "zh-TW"));
        w.settle();
        // Still the two from before closing: no way out of the dialog plays the sentence again.
        EXPECT_EQ(w.synth.spoken().size(), 2);
    }
}

TEST(TtsLanguageSetupDialogTest, TestSoundAndSlidersPlayTheSentence)
{
    SetupWorld w;
    TtsLanguageSetupDialog *dialog = w.start(TtsLanguage::english);
    ASSERT_TRUE(w.waitOpened());
    w.settle();
    dialog->testSoundButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.synth.spoken().size() == 2; }));
    // A pitch drag plays on release; it is not a set-up either.
    TtsSettingSlider *pitch = dialog->panel()->pitchSlider();
    // Calls the slider's handlers in the order of a drag: pressed at 1.0, moved to 1.3, released
    // at 1.3.
    pitch->_handleChangeStart(1.0);
    pitch->_handleChanged(1.3);
    pitch->_handleChangeEnd(1.3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.synth.spoken().size() == 3; }));
    w.settle();
    EXPECT_DOUBLE_EQ(w.tts->settingsFor(TtsLanguage::english).pitch, 1.3);
    // Three in all, from opening, the button and the drag, each the English test sentence.
    EXPECT_EQ(w.synth.spoken(), QStringList(3, w.sentence(TtsLanguage::english)));
    EXPECT_FALSE(w.tts->isLanguageInitialized(TtsLanguage::english));
}

// The wheel over the dialog's sliders and boxes changes nothing until one
// has been clicked.
TEST(TtsLanguageSetupDialogTest, TheWheelLeavesUnfocusedControlsAlone)
{
    SetupWorld w;
    TtsLanguageSetupDialog *dialog = w.start(TtsLanguage::english);
    ASSERT_TRUE(w.waitOpened());
    w.settle();
    const TtsLanguageSettings before = w.tts->settingsFor(TtsLanguage::english);
    QList<QWidget *> controls;
    for (QSlider *slider : dialog->findChildren<QSlider *>())
        controls << slider;
    for (QComboBox *box : dialog->findChildren<QComboBox *>())
        controls << box;
    // Without this an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(controls.isEmpty());
    for (QWidget *control : std::as_const(controls)) {
        // Opening the dialog may have given one control the focus, and a focused control is
        // allowed to take the wheel.
        if (control->hasFocus())
            control->clearFocus();
        // The turns of 1 and -2 do not cancel out, so a control that took both does not simply
        // return to its start.
        wheelOver(control, 1);
        wheelOver(control, -2);
    }
    w.settle();
    EXPECT_EQ(w.tts->settingsFor(TtsLanguage::english), before);
}

TEST(TtsLanguageSetupDialogTest, AClickOutsideDoesNotCloseIt)
{
    SetupWorld w;
    TtsLanguageSetupDialog *dialog = w.start();
    ASSERT_TRUE(w.waitOpened());
    // The first click goes to the window behind, the second to the dialog's own top right corner,
    // 3 pixels in from the edges.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, QPoint(dialog->width() - 3, 3));
    w.settle();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(w.answer.has_value());
}

TEST(TtsLanguageSetupDialogTest, WindowClosingUnderTheDialogAnswersFalse)
{
    SetupWorld w;
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(w.waitOpened());
    // Destroys the dialog along with the window it belongs to while the coroutine is still
    // waiting; the coroutine must resume with false and not hang.
    w.window.reset();
    ASSERT_TRUE(w.waitAnswer());
    EXPECT_FALSE(*w.answer);
    EXPECT_FALSE(w.tts->isLanguageInitialized(TtsLanguage::chinese));
}

TEST(TtsLanguageSetupDialogTest, WithoutTheWindowsServicesAnswersFalse)
{
    // A bare widget has no texts, theme or manager attached. This overload takes a language code
    // and no manager; it must finish with false here, and for a null context too.
    QWidget lone;
    const auto outcome = awaitOutcome(showTtsLanguageSetupDialog(&lone, QStringLiteral("zh")));
    EXPECT_EQ(outcome.value, std::optional<bool>(false));
    EXPECT_EQ(awaitOutcome(showTtsLanguageSetupDialog(nullptr, QStringLiteral("ja"))).value, std::optional<bool>(false));
}
