/*
 * Drives the read-aloud settings page as a user would and checks three things: what the speech
 * manager stores, what a scripted synthesiser is told to say, and what the widgets show. A fixture
 * builds the preferences, the manager and a bare window; a page test then opens the page, changes
 * a slider, dropdown, switch or tab, and lets queued answers arrive before it checks. Speech is
 * often counted before and after an action, because staying silent is as much a part of the
 * behaviour as playing the test sentence.
 */
#include "core/theme/app_theme.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "features/settings/language_tts_settings_panel.h"
#include "features/settings/settings_screen.h"
#include "features/settings/tts_config_view.h"
#include "features/settings/tts_dropdown.h"
#include "features/settings/tts_setting_slider.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"

#include "fake_speech_synthesizer.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A voice is a string map, here with the two keys that the page matches on and shows in its
// labels.
SpeechVoice ttsVoice(const QString &name, const QString &locale)
{
    return SpeechVoice{{QStringLiteral("name"), name}, {QStringLiteral("locale"), locale}};
}

// Repacks the voices as a list of variant maps, the loosely typed form in which the fake
// synthesiser holds its answer.
QVariant ttsVoiceList(const QList<SpeechVoice> &voices)
{
    QVariantList list;
    for (const SpeechVoice &voice : voices) {
        QVariantMap map;
        for (auto it = voice.cbegin(); it != voice.cend(); ++it)
            map.insert(it.key(), it.value());
        list << map;
    }
    return list;
}

// A window holding the read-aloud page over a scripted synthesiser.
struct TtsPage
{
    // The order of these members matters. They are destroyed from the bottom up, so the window and
    // its page go first, then the manager, and last the state, synthesiser and preferences that
    // the manager was given pointers or references to.
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> preferences;
    FakeSpeechSynthesizer synth;
    TtsState state;
    std::unique_ptr<TtsManager> tts;
    std::unique_ptr<QWidget> window;
    // Owned by the window through its Qt parent. Null until open() is called, so panel() and
    // selectTab() must not be used before that.
    TTSConfigView *view = nullptr;

    // The callback writes preferences before the manager is built on them, so a test can start
    // from settings saved earlier. With no callback the store starts empty.
    explicit TtsPage(const std::function<void(PreferencesStore &)> &stored = {})
    {
        preferences = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini")));
        if (stored)
            stored(*preferences);
        // Availability is filled in for alpha alone, in the locale of each language. A test that
        // wants a language without a voice has to switch these entries off again.
        for (TtsLanguage language : TtsLanguages::all())
            synth.availability[QStringLiteral("alpha")][TtsLanguages::locale(language)] = true;
        // Two Japanese voices, two English ones from different regions, one Chinese, and none for
        // Korean or Spanish, so the voice list can be checked both filled and empty.
        synth.voices = ttsVoiceList({ttsVoice("Kyoko", "ja-JP"), ttsVoice("Otoya", "ja-JP"),
                                     ttsVoice("Samantha", "en-US"), ttsVoice("Daniel", "en-GB"),
                                     ttsVoice("Tingting", "zh-CN")});
        tts = std::make_unique<TtsManager>(state, preferences.get(), &synth);
        window = std::make_unique<QWidget>();
        window->resize(620, 900);
        AppLocalizations::attach(window.get(), &lookupAppLocalizations(AppLocale::parse("en")));
        AppTheme::apply(window.get(), AppTheme::light());
        // The layout belongs to the window; open() finds it again through window->layout().
        new QVBoxLayout(window.get());
    }

    // Opens the page; by default waits until the engines and voices are in.
    TTSConfigView *open(bool waitForLists = true)
    {
        view = new TTSConfigView(*tts, false, window.get());
        window->layout()->addWidget(view);
        window->show();
        if (waitForLists) {
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // this method has to return the view.
            EXPECT_TRUE(QTest::qWaitFor([&] { return view->platformOptions().has_value(); }));
        }
        return view;
    }

    // Asked of the view on each call, so after a tab change the result is the panel of the
    // language now selected.
    LanguageTtsSettingsPanel *panel() const { return view->panel(); }
    int spokenCount() const { return synth.spoken().size(); }
    // Lets every pending synthesiser answer arrive (each takes a turn).
    void settle()
    {
        // processEvents returns at once when nothing is queued, so a fixed number of passes
        // carries a chain of queued answers to its end and still finishes when there is none. This
        // suits checks that nothing was played, where there is no condition to wait for.
        for (int i = 0; i < 200; ++i)
            QCoreApplication::processEvents();
    }
    // Relies on the tabs standing in the order of TtsLanguages::all().
    void selectTab(TtsLanguage language) { view->tabBar()->setCurrentIndex(TtsLanguages::all().indexOf(language)); }
};

// Returns where the current style draws the thumb, in the slider's own coordinates. The option is
// filled by hand because QSlider keeps its own initStyleOption protected.
QRect ttsHandleRect(QSlider *slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

// Presses the thumb, moves it through the given values and lets go.
void ttsDrag(TtsSettingSlider *control, const QList<double> &through)
{
    QSlider *slider = control->slider();
    // The press must hit the thumb: on the groove beside it, the slider could move by itself and
    // spoil the starting value.
    const QPoint at = ttsHandleRect(slider).center();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
    // The position is set directly while the button is down, which Qt treats as dragging, so the
    // values reached do not depend on widget width or style. On the speed slider 0.55 becomes step
    // 9, from (0.55 - 0.1) / 0.05.
    for (double value : through)
        slider->setSliderPosition(control->stepFor(value));
    // Letting go at the original point does not pull the thumb back, since QSlider moves it on
    // mouse moves and not on release.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
}

// setCurrentIndex alone looks like a change made by code. The activated signal, which Qt sends for
// a user's choice, has to be emitted as well.
void ttsChoose(TtsDropdown *dropdown, int index)
{
    dropdown->comboBox()->setCurrentIndex(index);
    emit dropdown->comboBox()->activated(index);
}

} // namespace

TEST(TtsSettingSliderTest, RangesAndSteps)
{
    TtsPage page;
    page.open();
    struct Case
    {
        const char *name;
        TtsSettingSlider *slider;
        const char *label;
        double minimum, maximum, step;
        int divisions;
    };
    // The divisions follow from range and step: speed (1.0 - 0.1) / 0.05 = 18, pitch (2.0 - 0.5) /
    // 0.1 = 15, volume 1.0 / 0.05 = 20.
    const Case cases[] = {
        {"speed", page.panel()->speedSlider(), "Speed", 0.1, 1.0, 0.05, 18},
        {"pitch", page.panel()->pitchSlider(), "Pitch", 0.5, 2.0, 0.1, 15},
        {"volume", page.panel()->volumeSlider(), "Volume", 0.0, 1.0, 0.05, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.slider->labelText(), QString::fromLatin1(c.label));
        // The Qt slider counts whole steps from 0; valueAtStep and stepFor translate between those
        // steps and the real setting.
        EXPECT_EQ(c.slider->slider()->minimum(), 0);
        EXPECT_EQ(c.slider->slider()->maximum(), c.divisions);
        EXPECT_DOUBLE_EQ(c.slider->valueAtStep(0), c.minimum);
        EXPECT_DOUBLE_EQ(c.slider->valueAtStep(c.divisions), c.maximum);
        EXPECT_DOUBLE_EQ(c.slider->valueAtStep(1) - c.slider->valueAtStep(0), c.step);
        // Every step lands on a clean value and maps back to itself.
        for (int step = 0; step <= c.divisions; ++step) {
            const double value = c.slider->valueAtStep(step);
            // Guards against cutting off instead of rounding: in binary, (0.7 - 0.5) / 0.1 comes
            // out just under 2, so a truncating stepFor would give pitch step 1 for 0.7.
            EXPECT_EQ(c.slider->stepFor(value), step);
            // The value must match its own two-decimal text, so the number stored is the number
            // the label shows, without drift from repeated adding.
            EXPECT_DOUBLE_EQ(value, QString::number(value, 'f', 2).toDouble());
        }
    }
    // The defaults show as the manager keeps them.
    EXPECT_EQ(page.panel()->speedSlider()->valueText(), "0.50");
    EXPECT_EQ(page.panel()->pitchSlider()->valueText(), "1.00");
    EXPECT_EQ(page.panel()->volumeSlider()->valueText(), "1.00");
}

// Moving the thumb stores the value, but the test sentence plays on release, and then only if the
// value differs from the one at the press. Dragging away and back therefore plays nothing,
// although it still counts as a change and marks the language as set up.
TEST(TtsSettingSliderTest, ReleaseRule)
{
    struct Case
    {
        const char *name;
        // Values the thumb visits between press and release; empty means a press without movement.
        QList<double> through;
        double stored;
        // How many test sentences the whole gesture should play. A drag through 0.8 to 1.0 still
        // plays one, not one for each value.
        int previews;
    };
    const Case cases[] = {
        {"drag 0.50 to 0.55", {0.55}, 0.55, 1},
        {"drag away and back", {0.55, 0.70, 0.50}, 0.50, 0},
        {"press on the current value", {}, 0.50, 0},
        {"drag to the end", {0.8, 1.0}, 1.0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TtsPage page;
        page.open();
        page.selectTab(TtsLanguage::japanese);
        // Anything that opening the page sets off must be over before the count is taken.
        page.settle();
        const int before = page.spokenCount();
        ttsDrag(page.panel()->speedSlider(), c.through);
        page.settle();
        EXPECT_DOUBLE_EQ(page.tts->settingsFor(TtsLanguage::japanese).speechRate, c.stored);
        EXPECT_EQ(page.panel()->speedSlider()->valueText(), QString::number(c.stored, 'f', 2));
        EXPECT_EQ(page.spokenCount() - before, c.previews);
        if (c.previews) {
            EXPECT_EQ(page.synth.spoken().last(),
                      QStringLiteral("speak:") + TtsManager::testSentence(TtsLanguage::japanese));
        }
        // Any change marks the language as set up; a bare press does not.
        EXPECT_EQ(page.tts->isLanguageInitialized(TtsLanguage::japanese), !c.through.isEmpty());
        // Other languages keep their own values.
        EXPECT_DOUBLE_EQ(page.tts->settingsFor(TtsLanguage::english).speechRate, 0.5);
    }
}

// Arrow keys change the value without a press and release, so there is no moment of letting go
// that would play the sentence. The value and the set-up mark are stored all the same.
TEST(TtsSettingSliderTest, KeyboardChangesStoreWithoutPlaying)
{
    TtsPage page;
    page.open();
    page.settle();
    const int before = page.spokenCount();
    QSlider *pitch = page.panel()->pitchSlider()->slider();
    pitch->setFocus();
    QTest::keyClick(pitch, Qt::Key_Right);
    QTest::keyClick(pitch, Qt::Key_Right);
    page.settle();
    // Two presses of one step each: 1.0 to 1.1 to 1.2. The page opens on the Japanese tab, so that
    // record changes.
    EXPECT_DOUBLE_EQ(page.tts->settingsFor(TtsLanguage::japanese).pitch, 1.2);
    EXPECT_TRUE(page.tts->isLanguageInitialized(TtsLanguage::japanese));
    EXPECT_EQ(page.spokenCount(), before);
}

TEST(TtsSettingSliderTest, StoredValueOutsideTheRangeShowsClampedAndIsKept)
{
    // Pitch lies above its range, volume below it, and 0.53 falls between the speed steps 0.50 and
    // 0.55.
    TtsPage page([](PreferencesStore &p) {
        p.setString(QStringLiteral("tts_language_settings"),
                    QStringLiteral(R"({"ja": {"pitch": 2.4, "speech_rate": 0.53, "volume": -1}})"));
    });
    page.open();
    EXPECT_EQ(page.panel()->pitchSlider()->valueText(), "2.00");
    // The thumb stands on the last step, 15, which is pitch 2.0.
    EXPECT_EQ(page.panel()->pitchSlider()->slider()->value(), 15);
    // The text comes from the stored value and not from the thumb's step, or it could not read
    // 0.53.
    EXPECT_EQ(page.panel()->speedSlider()->valueText(), "0.53");
    EXPECT_EQ(page.panel()->volumeSlider()->valueText(), "0.00");
    // Switching tabs back and forth redraws without writing anything.
    page.selectTab(TtsLanguage::english);
    page.selectTab(TtsLanguage::japanese);
    page.settle();
    // Had redrawing written the thumb's value back, pitch would now be 2.0 and speed a whole step.
    // The missing set-up mark below shows the same, as a slider change would have set it.
    EXPECT_DOUBLE_EQ(page.tts->settingsFor(TtsLanguage::japanese).pitch, 2.4);
    EXPECT_DOUBLE_EQ(page.tts->settingsFor(TtsLanguage::japanese).speechRate, 0.53);
    EXPECT_FALSE(page.tts->isLanguageInitialized(TtsLanguage::japanese));
    // A press on the thumb of an off-grid value plays nothing either.
    const int before = page.spokenCount();
    // The thumb stands on a step while the store holds 0.53. Comparing the two on release would
    // see a change the user never made, so the unmoved thumb must count as unchanged.
    ttsDrag(page.panel()->speedSlider(), {});
    page.settle();
    EXPECT_EQ(page.spokenCount(), before);
    EXPECT_DOUBLE_EQ(page.tts->settingsFor(TtsLanguage::japanese).speechRate, 0.53);
}

// Checks the panel's helpers directly, without a page. Two voices are the same when name and place
// match, where language stands in for a missing locale; other keys, such as identifier, are
// ignored.
TEST(TtsDropdownTest, VoiceHelpers)
{
    struct SameCase
    {
        const char *name;
        SpeechVoice a, b;
        bool same;
    };
    const SameCase same[] = {
        {"name and locale", ttsVoice("Kyoko", "ja-JP"), ttsVoice("Kyoko", "ja-JP"), true},
        {"other locale", ttsVoice("Kyoko", "ja-JP"), ttsVoice("Kyoko", "ja-KS"), false},
        {"other name", ttsVoice("Kyoko", "ja-JP"), ttsVoice("Otoya", "ja-JP"), false},
        {"language only", {{"name", "ja"}, {"language", "ja"}}, {{"name", "ja"}, {"language", "ja"}}, true},
        {"language differs", {{"name", "x"}, {"language", "ja"}}, {{"name", "x"}, {"language", "ko"}}, false},
        {"locale on one side, language on the other", {{"name", "x"}, {"locale", "ja"}},
         {{"name", "x"}, {"language", "ja"}}, true},
        {"extra keys do not matter", {{"name", "x"}, {"locale", "ja"}, {"identifier", "1"}},
         {{"name", "x"}, {"locale", "ja"}, {"identifier", "2"}}, true},
    };
    for (const SameCase &c : same)
        EXPECT_EQ(LanguageTtsSettingsPanel::_sameVoice(c.a, c.b), c.same) << c.name;

    struct LabelCase
    {
        const char *name;
        SpeechVoice voice;
        TtsLanguage language;
        const char *label;
    };
    // The first part of a label is the name, else the voice key, else the word Voice. The part in
    // brackets is the locale, else the language key, else the locale of the tab's language.
    const LabelCase labels[] = {
        {"name and locale", ttsVoice("Kyoko", "ja-JP"), TtsLanguage::japanese, "Kyoko (ja-JP)"},
        {"only voice", {{"voice", "espeak-ko"}, {"language", "ko"}}, TtsLanguage::korean, "espeak-ko (ko)"},
        {"name wins over voice", {{"name", "A"}, {"voice", "B"}, {"locale", "es"}}, TtsLanguage::spanish, "A (es)"},
        {"neither", {{"quality", "300"}}, TtsLanguage::japanese, "Voice (ja-JP)"},
        {"no locale: the language's", {{"name", "Mei"}}, TtsLanguage::chinese, "Mei (zh-CN)"},
    };
    for (const LabelCase &c : labels)
        EXPECT_EQ(LanguageTtsSettingsPanel::_voiceLabel(c.voice, c.language), QString::fromUtf8(c.label)) << c.name;

    const QList<SpeechVoice> voices{ttsVoice("Kyoko", "ja-JP"), ttsVoice("Otoya", "ja-JP")};
    EXPECT_EQ(LanguageTtsSettingsPanel::_selectedVoice(ttsVoice("Otoya", "ja-JP"), voices), voices[1]);
    // A voice missing from the list gives no selection, just as no stored voice does; the dropdown
    // then shows the system default.
    EXPECT_EQ(LanguageTtsSettingsPanel::_selectedVoice(ttsVoice("Gone", "ja-JP"), voices), std::nullopt);
    EXPECT_EQ(LanguageTtsSettingsPanel::_selectedVoice(std::nullopt, voices), std::nullopt);
}

TEST(TtsDropdownTest, SystemDefaultVoiceClearsTheStoredOne)
{
    TtsPage page;
    page.tts->setLanguageVoice(TtsLanguage::japanese, ttsVoice("Otoya", "ja-JP"));
    page.open();
    TtsDropdown *voice = page.panel()->voiceDropdown();
    EXPECT_EQ(voice->itemLabels(), (QStringList{"System default", "Kyoko (ja-JP)", "Otoya (ja-JP)"}));
    EXPECT_EQ(voice->shownText(), "Otoya (ja-JP)");
    page.settle();
    // Drops the calls made while opening, so the search for setVoice further down sees only what
    // the choice caused.
    page.synth.calls.clear();

    ttsChoose(voice, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.spokenCount() == 1; }));
    // The wait above ends at the first sentence. Settling and counting again would catch a second
    // one arriving late.
    page.settle();
    EXPECT_FALSE(page.tts->settingsFor(TtsLanguage::japanese).voice);
    EXPECT_TRUE(page.tts->isLanguageInitialized(TtsLanguage::japanese));
    EXPECT_EQ(page.spokenCount(), 1);
    // With the system default chosen, the synthesiser must not be given a voice at all. On failure
    // the whole call list is printed.
    EXPECT_TRUE(page.synth.calls.filter(QStringLiteral("setVoice")).isEmpty()) << page.synth.calls.join(", ").toStdString();
    EXPECT_EQ(voice->shownText(), "System default");

    // Choosing a voice stores that voice map and plays it.
    ttsChoose(voice, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.spokenCount() == 2; }));
    EXPECT_EQ(page.tts->settingsFor(TtsLanguage::japanese).voice, ttsVoice("Kyoko", "ja-JP"));
    EXPECT_TRUE(page.synth.calls.contains("setVoice:Kyoko"));
}

// Storing an engine for one language also drops the engines remembered for the others: the choice
// is made on the Japanese tab, and the effect is seen on English speech.
TEST(TtsDropdownTest, ChoosingAnEngineStoresPlaysAndForgetsTheFallbacks)
{
    TtsPage page;
    page.open();
    // An English read-aloud finds its engine once and keeps it.
    page.tts->speak(QStringLiteral("One."), QStringLiteral("en"));
    page.settle();
    page.tts->speak(QStringLiteral("Two."), QStringLiteral("en"));
    page.settle();
    // Two sentences but a single availability query, so the second one used the remembered engine.
    EXPECT_EQ(page.synth.calls.count("isLanguageAvailable:en-US"), 1);

    TtsDropdown *engine = page.panel()->engineDropdown();
    EXPECT_EQ(engine->itemLabels(), (QStringList{"System default", "alpha", "beta"}));
    EXPECT_EQ(engine->shownText(), "System default");
    const int before = page.spokenCount();
    // Index 2 is beta, because entry 0 is the system default and entry 1 is alpha.
    ttsChoose(engine, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.spokenCount() == before + 1; }));
    page.settle();
    EXPECT_EQ(page.tts->settingsFor(TtsLanguage::japanese).engine, QStringLiteral("beta"));
    EXPECT_TRUE(page.tts->isLanguageInitialized(TtsLanguage::japanese));
    EXPECT_TRUE(page.synth.calls.contains("setEngine:beta"));
    EXPECT_EQ(engine->shownText(), "beta");

    // The English engine is looked for again (beta, now current, is asked
    // first, then alpha).
    page.tts->speak(QStringLiteral("Three."), QStringLiteral("en"));
    page.settle();
    // Asking beta and then alpha adds two queries to the first one, but any growth is enough to
    // show that the remembered engine was dropped.
    EXPECT_GT(page.synth.calls.count("isLanguageAvailable:en-US"), 1);
}

TEST(TtsDropdownTest, StoredChoicesThePlatformNoLongerOffers)
{
    TtsPage page;
    // Gamma is not among the engines offered, and Retired is not among the voices.
    page.tts->setLanguageEngine(TtsLanguage::japanese, QStringLiteral("gamma"));
    page.tts->setLanguageVoice(TtsLanguage::japanese, ttsVoice("Retired", "ja-JP"));
    page.open();
    EXPECT_EQ(page.panel()->engineDropdown()->shownText(), "System default");
    EXPECT_EQ(page.panel()->voiceDropdown()->shownText(), "System default");
    // Shown as the default, but kept until the user picks another.
    page.selectTab(TtsLanguage::english);
    page.selectTab(TtsLanguage::japanese);
    // Falling back to entry 0 on screen must not be taken for a choice. If it were stored, looking
    // at the tab would erase an engine or voice that may be offered again later.
    EXPECT_EQ(page.tts->settingsFor(TtsLanguage::japanese).engine, QStringLiteral("gamma"));
    EXPECT_EQ(page.tts->settingsFor(TtsLanguage::japanese).voice, ttsVoice("Retired", "ja-JP"));
}

TEST(TTSConfigViewTest, TabsInLanguageOrderEachWithItsOwnPanel)
{
    TtsPage page;
    // Gives English a speed of its own, so a panel showing another language's record would be
    // noticed.
    page.tts->setLanguageSpeechRate(TtsLanguage::english, 0.8);
    page.open();
    QStringList tabs;
    for (int i = 0; i < page.view->tabBar()->count(); ++i)
        tabs << page.view->tabBar()->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"日本語", "中文", "한국어", "English", "Español"}));
    EXPECT_EQ(page.view->selectedTab(), 0);

    struct Case
    {
        TtsLanguage language;
        QStringList voices;
        const char *speed;
    };
    // English lists both the en-US and the en-GB voice, so voices are picked by language and not
    // by exact locale. Spanish has no voice and keeps the default entry alone.
    const Case cases[] = {
        {TtsLanguage::english, {"System default", "Samantha (en-US)", "Daniel (en-GB)"}, "0.80"},
        {TtsLanguage::chinese, {"System default", "Tingting (zh-CN)"}, "0.50"},
        {TtsLanguage::spanish, {"System default"}, "0.50"},
        {TtsLanguage::japanese, {"System default", "Kyoko (ja-JP)", "Otoya (ja-JP)"}, "0.50"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(TtsLanguages::code(c.language).toStdString());
        page.selectTab(c.language);
        EXPECT_EQ(page.panel()->language(), c.language);
        EXPECT_EQ(page.panel()->voiceDropdown()->itemLabels(), c.voices);
        EXPECT_EQ(page.panel()->speedSlider()->valueText(), QString::fromLatin1(c.speed));
        EXPECT_EQ(page.panel()->engineDropdown()->labelText(), "Preferred engine");
        EXPECT_EQ(page.panel()->voiceDropdown()->labelText(), "Preferred voice");
    }
    // A slider on the English tab writes the English record only.
    page.selectTab(TtsLanguage::english);
    ttsDrag(page.panel()->volumeSlider(), {0.4});
    page.settle();
    EXPECT_DOUBLE_EQ(page.tts->settingsFor(TtsLanguage::english).volume, 0.4);
    EXPECT_DOUBLE_EQ(page.tts->settingsFor(TtsLanguage::japanese).volume, 1.0);
    // The volume really changed, from 1.0 to 0.4, so the release plays the sentence, and in the
    // language of the open tab.
    EXPECT_EQ(page.synth.spoken().last(), QStringLiteral("speak:") + TtsManager::testSentence(TtsLanguage::english));
    // The lists were asked for once, not per tab.
    EXPECT_EQ(page.synth.engineQueries, 1);
    EXPECT_EQ(page.synth.voiceQueries, 1);
}

TEST(TTSConfigViewTest, ListsLoadingAndEmpty)
{
    TtsPage page;
    page.synth.engines = {};
    page.synth.voices = QVariantList{};
    // Opened without waiting, so no event has been processed yet and the loading texts can still
    // be seen.
    page.open(false);
    // Before the synthesiser has answered.
    EXPECT_EQ(page.panel()->engineDropdown()->shownText(), "Loading engines...");
    EXPECT_EQ(page.panel()->voiceDropdown()->shownText(), "Loading voices...");
    EXPECT_FALSE(page.panel()->engineDropdown()->comboBox()->isEnabled());
    // An optional without a value means still loading; lists that arrive empty do give it a value.
    // This difference ends the loading text even when nothing is offered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.view->platformOptions().has_value(); }));
    EXPECT_EQ(page.panel()->engineDropdown()->itemLabels(), QStringList{"System default"});
    EXPECT_EQ(page.panel()->voiceDropdown()->itemLabels(), QStringList{"System default"});
    EXPECT_EQ(page.panel()->engineDropdown()->shownText(), "System default");
    EXPECT_TRUE(page.panel()->engineDropdown()->comboBox()->isEnabled());
}

// A failed query must still finish the loading, or open() would time out. The result looks the
// same as empty lists, with the default entry left to choose.
TEST(TTSConfigViewTest, ListsThatFailLeaveTheDefaults)
{
    TtsPage page;
    page.synth.enginesFail = true;
    page.synth.voicesFail = true;
    page.open();
    EXPECT_EQ(page.panel()->engineDropdown()->itemLabels(), QStringList{"System default"});
    EXPECT_EQ(page.panel()->voiceDropdown()->itemLabels(), QStringList{"System default"});
}

TEST(TTSConfigViewTest, SwitchesFollowTheManagerBothWays)
{
    TtsPage page;
    page.open();
    EXPECT_FALSE(page.view->followSwitch()->isChecked());
    EXPECT_TRUE(page.view->skipFootnotesSwitch()->isChecked());
    page.view->followSwitch()->click();
    page.view->skipFootnotesSwitch()->click();
    EXPECT_TRUE(page.tts->followTtsProgress());
    EXPECT_FALSE(page.tts->skipFootnotes());
    // Read from the store and not from the manager, to show that the click was saved.
    EXPECT_EQ(page.preferences->getBool(QStringLiteral("tts_skip_footnotes")), false);
    // A change made elsewhere in the window shows at once.
    page.tts->setFollowTtsProgress(false);
    // These calls bypass the page's widgets, so the page has to listen to the manager. No events
    // are processed before the checks, hence the update must be immediate.
    page.tts->setLanguageSpeechRate(TtsLanguage::japanese, 0.75);
    EXPECT_FALSE(page.view->followSwitch()->isChecked());
    EXPECT_EQ(page.panel()->speedSlider()->valueText(), "0.75");
}

TEST(TTSConfigViewTest, ResetRestoresTheDefaultsButKeepsSkipFootnotes)
{
    TtsPage page;
    for (TtsLanguage language : TtsLanguages::all()) {
        // Each field differs from its default, so one that the reset forgot would show up in the
        // comparison below.
        page.tts->updateLanguageSettings(language, TtsLanguageSettings{0.2, 1.7, 0.9, QStringLiteral("beta"),
                                                                       ttsVoice("Kyoko", "ja-JP")});
        page.tts->markLanguageInitialized(language);
    }
    page.tts->setFollowTtsProgress(true);
    page.tts->setSkipFootnotes(false);
    page.open();
    page.view->resetButton()->click();
    page.settle();

    for (TtsLanguage language : TtsLanguages::all()) {
        SCOPED_TRACE(TtsLanguages::code(language).toStdString());
        // Compares the whole record, which also covers the stored voice that the widget checks
        // below leave out.
        EXPECT_EQ(page.tts->settingsFor(language), TtsLanguageSettings{});
        page.selectTab(language);
        EXPECT_EQ(page.panel()->speedSlider()->valueText(), "0.50");
        EXPECT_EQ(page.panel()->pitchSlider()->valueText(), "1.00");
        EXPECT_EQ(page.panel()->volumeSlider()->valueText(), "1.00");
        EXPECT_EQ(page.panel()->engineDropdown()->shownText(), "System default");
    }
    EXPECT_TRUE(page.tts->initializedLanguages().isEmpty());
    EXPECT_FALSE(page.view->followSwitch()->isChecked());
    // It was switched off before the reset and stays off, although its default is on.
    EXPECT_FALSE(page.view->skipFootnotesSwitch()->isChecked());
    EXPECT_FALSE(page.tts->skipFootnotes());
    CopyableSnackBar *bar = CopyableSnackBar::current(page.view);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->message(), "Text-to-Speech settings have been reset.");
}

// With no reader open, the page is the only place that can say why its test
// sentence was silent.
TEST(TTSConfigViewTest, ATestSentenceThatFailsSaysWhyOnThePage)
{
    struct Case
    {
        const char *name;
        // When true, the failure comes from the manager finding no engine for the language and not
        // from an error signal.
        bool noVoiceForTheLanguage;
        // Text the synthesiser reports after the sentence was sent; null means that it reports
        // nothing.
        const char *synthesizerError;
        const char *shown;
        const char *details; // behind the bar's Details
    };
    // The bar shows a readable message, while the synthesiser's own words go into the details with
    // a prefix. A missing sound device gets advice of its own, the other error a general text, and
    // the missing voice no details at all.
    const Case cases[] = {
        {"no sound device", false, "No audio output device: busy",
         "Read-aloud needs a sound output, and none was found. Connect speakers or headphones, then try again.",
         "TTS error: No audio output device: busy"},
        {"a voice that cannot be played", false, "The audio output stopped accepting sound",
         "The voice could not be played.", "TTS error: The audio output stopped accepting sound"},
        {"no voice for the language", true, nullptr,
         "No installed voice supports ja-JP on this device. Try installing a language pack in system settings.", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TtsPage page;
        if (c.noVoiceForTheLanguage)
            for (const QString &engine : page.synth.engines)
                page.synth.availability[engine][QStringLiteral("ja-JP")] = false;
        page.open();
        page.settle();
        // Entry 1 is a real voice; choosing it makes the page play its test sentence.
        ttsChoose(page.panel()->voiceDropdown(), 1);
        // Holds for the case without a voice too: the sentence is still sent to the synthesiser,
        // and the message comes in addition.
        ASSERT_TRUE(waitFor([&] { return page.spokenCount() == 1; }));
        page.settle();
        // Sent after the sentence has started, so that the page takes the error as belonging to
        // its own speech.
        if (c.synthesizerError)
            emit page.synth.errorOccurred(QString::fromUtf8(c.synthesizerError));
        CopyableSnackBar *bar = CopyableSnackBar::current(page.view);
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->message(), c.shown);
        EXPECT_EQ(bar->content()->details(), QString::fromUtf8(c.details));
    }

    // A failure of someone else's speech (an open reader's) is not the
    // page's to tell before it played anything.
    TtsPage page;
    page.open();
    page.settle();
    emit page.synth.errorOccurred(QStringLiteral("reader failure"));
    EXPECT_FALSE(CopyableSnackBar::current(page.view));
}

TEST(TTSConfigViewTest, TheSettingsScreenHostsItWhenGivenTheSpeechManager)
{
    TtsPage page;
    SettingsDependencies deps;
    deps.tts = page.tts.get();
    // The screen builds its own page, so page.view stays null here and the fixture's panel()
    // cannot be used; the view is taken from the screen instead.
    auto *screen = new SettingsScreen(deps, false, SettingsScreen::tts, std::nullopt, page.window.get());
    page.window->layout()->addWidget(screen);
    page.window->show();
    auto *view = qobject_cast<TTSConfigView *>(screen->currentPage());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->objectName(), "ttsConfigView");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->platformOptions().has_value(); }));
    // The system default and the two Japanese voices.
    EXPECT_EQ(view->panel()->voiceDropdown()->itemLabels().size(), 3);

    // Without one (a screen some tests build) the tab keeps its plain page.
    SettingsScreen bare(SettingsDependencies{}, false, SettingsScreen::tts);
    // Both pages carry the same object name, so the name cannot tell them apart; the cast, which
    // gives null for another type, does.
    EXPECT_FALSE(qobject_cast<TTSConfigView *>(bare.currentPage()));
    EXPECT_EQ(bare.currentPage()->objectName(), "ttsConfigView");
}
