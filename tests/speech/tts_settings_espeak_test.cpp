// The read-aloud page and the set-up dialog over the real espeak-ng
// synthesiser (audio to a null output): the voices shown are the ones
// espeak-ng reports, and the pictures are saved for a person to look at.
#include "core/theme/app_theme.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "features/reader_chrome/tts_language_setup_dialog.h"
#include "features/settings/language_tts_settings_panel.h"
#include "features/settings/tts_config_view.h"
#include "features/settings/tts_dropdown.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "platform/speech/espeak_engine.h"
#include "platform/speech/espeak_speech_synthesizer.h"
#include "platform/speech/null_audio_output.h"

#include "support/widget_snapshot.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Runs the dialog as a coroutine so that the test can go on driving it from the same thread. The
// answer stays empty until the dialog finishes, which tells a dialog still open from one that
// answered false. Everything is passed by pointer and must outlive the task.
QCoro::Task<> runEspeakSetup(QWidget *context, TtsManager *tts, std::optional<bool> *answer)
{
    const bool ready = co_await showTtsLanguageSetupDialog(context, *tts, TtsLanguage::chinese);
    *answer = ready;
}

} // namespace

// The parameter is the theme: true for dark, false for light. The whole flow runs once for each.
class TtsSettingsEspeakTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(TtsSettingsEspeakTest, PageAndDialogShowEspeakVoices)
{
    const bool dark = GetParam();
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    auto output = std::make_unique<NullAudioOutput>();
    // Kept because the move below hands the output over to the engine; the pointer is good while
    // the engine lives.
    NullAudioOutput *sink = output.get();
    EspeakEngine engine(std::move(output));
    // Where espeak-ng cannot start, the test is skipped instead of failing.
    if (!engine.initError().isEmpty())
        GTEST_SKIP() << engine.initError().toStdString();
    // Locals are destroyed in reverse order, so the window goes before the manager, and the
    // manager before the synthesiser and engine it speaks through.
    EspeakSpeechSynthesizer synth(engine);
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(QStringLiteral("prefs.ini")));
    TtsState state;
    TtsManager tts(state, &preferences, &synth);

    QWidget window;
    window.resize(600, 860);
    AppLocalizations::attach(&window, &lookupAppLocalizations(AppLocale::parse("en")));
    AppTheme::apply(&window, dark ? AppTheme::dark() : AppTheme::light());
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *view = new TTSConfigView(tts, false, scroll);
    scroll->setWidget(view);
    scroll->viewport()->setPalette(AppTheme::paletteFor(dark ? AppTheme::dark() : AppTheme::light()));
    layout->addWidget(scroll);
    window.show();
    // The lists arrive through the event loop. A timeout ends the test here, since the next line
    // reads the optional.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->platformOptions().has_value(); }, 20000));
    EXPECT_EQ(view->platformOptions()->engines, QStringList{"espeak-ng"});

    for (TtsLanguage language : {TtsLanguage::japanese, TtsLanguage::english}) {
        view->tabBar()->setCurrentIndex(TtsLanguages::all().indexOf(language));
        const QStringList voices = view->panel()->voiceDropdown()->itemLabels();
        // Entry 0 is the system default, so more than one entry means espeak-ng offered a voice
        // for this language.
        EXPECT_GT(voices.size(), 1) << TtsLanguages::code(language).toStdString();
        EXPECT_EQ(view->panel()->engineDropdown()->itemLabels(), (QStringList{"System default", "espeak-ng"}));
        // Pick the language's first espeak-ng voice, as a user would.
        QComboBox *box = view->panel()->voiceDropdown()->comboBox();
        box->setCurrentIndex(1);
        // Changing the index in code does not emit activated, which QComboBox reserves for user
        // choices, so the test emits it.
        emit box->activated(1);
        EXPECT_TRUE(tts.settingsFor(language).voice.has_value());
        EXPECT_EQ(view->panel()->voiceDropdown()->shownText(), voices[1]);
        QTest::qWait(30);
        saveWidgetSnapshot(&window, QStringLiteral("tts_settings_%1_%2").arg(TtsLanguages::code(language), theme));
    }

    std::optional<bool> answer;
    auto running = runEspeakSetup(&window, &tts, &answer);
    TtsLanguageSetupDialog *dialog = nullptr;
    // The coroutine does not hand out the dialog, so it is looked up among the window's children
    // on each poll until its lists are in.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        dialog = window.findChild<TtsLanguageSetupDialog *>();
        return dialog && dialog->optionsLoaded();
    }, 20000));
    // The first espeak-ng voice of Chinese is stored and the sentence goes
    // to the output.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tts.settingsFor(TtsLanguage::chinese).voice.has_value(); }, 20000));
    // A sample count above zero shows that synthesised sound got as far as the output, with no
    // sound device needed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sink->samples() > 0; }, 20000));
    QTest::qWait(30);
    saveWidgetSnapshot(dialog, QStringLiteral("tts_setup_dialog_zh_%1").arg(theme));
    // The title is made after the dialog took its theme and used to stay black.
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("ttsSetupTitle"))->palette().color(QPalette::WindowText),
              AppTheme::of(dialog).colorScheme.onSurface);
    dialog->startReadingButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(tts.isLanguageInitialized(TtsLanguage::chinese));
    // Stop the sentence before the engine goes.
    QCoro::waitFor(tts.stop());
    // Gives events still queued after the stop a chance to run while the engine and manager exist.
    QTest::qWait(50);
}

// Names the runs light and dark in test reports instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Themes, TtsSettingsEspeakTest, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "dark" : "light"); });
