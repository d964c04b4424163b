/*
 * Checks the speech manager against a fake synthesiser: how settings per language are clamped,
 * stored and read back, how an engine and locale are chosen before speaking, and how the
 * synthesiser's events turn into callbacks and playing state. The fixture builds the manager over
 * a preferences file in a temporary folder and records what its handlers receive. Speaking is
 * awaited until the text has been handed over; the tests then emit started, completed, cancelled
 * or error signals themselves, so the order of events is under their control. Utterances are told
 * apart by serial numbers, which the completion handler receives.
 */
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "platform/preferences_store.h"

#include "fake_speech_synthesizer.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct World
{
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> preferences;
    FakeSpeechSynthesizer synth;
    TtsState state;
    std::unique_ptr<TtsManager> tts;
    // Serial numbers passed to the completion handler, in order of arrival.
    QList<int> completions;
    QStringList errors;
    int starts = 0;

    // The callback fills the preferences before the manager is built, because the manager loads
    // its settings in its constructor.
    explicit World(const std::function<void(PreferencesStore &)> &stored = {})
    {
        preferences = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini")));
        if (stored)
            stored(*preferences);
        // Alpha serves just English and Japanese here; a test that needs another language adds its
        // locale, or expects the unsupported error.
        synth.availability[QStringLiteral("alpha")][QStringLiteral("en-US")] = true;
        synth.availability[QStringLiteral("alpha")][QStringLiteral("ja-JP")] = true;
        tts = std::make_unique<TtsManager>(state, preferences.get(), &synth);
        tts->completionHandler = [this](int serial) { completions << serial; };
        tts->errorHandler = [this](const QString &message) { errors << message; };
        tts->startHandler = [this] { ++starts; };
    }

    // Returns when the manager's task has ended without an error. That is not the end of the
    // utterance, which comes with a signal the test emits.
    void speak(const QString &text, const QString &code = QStringLiteral("en"))
    {
        EXPECT_FALSE(awaitOutcome(tts->speak(text, code)).error);
    }
    void settle() { QCoreApplication::processEvents(); }
    // Reads the stored text itself and not the manager's view of it. An absent or unreadable value
    // gives an empty object.
    QJsonObject storedSettings() const
    {
        return QJsonDocument::fromJson(preferences->getString(QStringLiteral("tts_language_settings")).value_or(QString()).toUtf8())
            .object();
    }
};

} // namespace

TEST(TtsLanguageTest, FromCode)
{
    // Only the part before the separator decides, which may be an underscore or a hyphen, and case
    // is ignored: ES-mx is Spanish. An unknown code such as fr, or an empty one, becomes English.
    const std::pair<const char *, TtsLanguage> cases[] = {
        {"zh_TW", TtsLanguage::chinese}, {"fr", TtsLanguage::english},  {"", TtsLanguage::english},
        {"ES-mx", TtsLanguage::spanish}, {"ja-JP", TtsLanguage::japanese}, {"ko", TtsLanguage::korean},
        {"en", TtsLanguage::english},
    };
    for (const auto &[code, language] : cases)
        EXPECT_EQ(TtsLanguages::fromCode(QString::fromLatin1(code)), language) << code;
    EXPECT_EQ(TtsLanguages::locale(TtsLanguage::korean), QStringLiteral("ko-KR"));
    EXPECT_EQ(TtsLanguages::displayName(TtsLanguage::spanish), QStringLiteral("Español"));
}

TEST(TtsLanguageSettingsTest, CopyWithAndJson)
{
    TtsLanguageSettings s;
    // A nullopt argument keeps the field as it is, so the volume of 0.3 set here survives the
    // second copy below, which passes none.
    s = s.copyWith(0.3, std::nullopt, std::nullopt, QStringLiteral("alpha"), SpeechVoice{{"name", "v"}});
    EXPECT_EQ(s.engine, QStringLiteral("alpha"));
    // A clear flag wins over a value for the same field.
    const TtsLanguageSettings cleared = s.copyWith(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("beta"),
                                                   SpeechVoice{{"name", "w"}}, true, true);
    EXPECT_FALSE(cleared.engine);
    EXPECT_FALSE(cleared.voice);
    EXPECT_EQ(cleared.volume, 0.3);

    const TtsLanguageSettings fallback{0.9, 1.2, 0.4, QStringLiteral("base"), std::nullopt};
    // Each field is judged by itself. Volume 1 is a number and replaces 0.9; the pitch is text and
    // the engine a number, so both take the fallback's 1.2 and base; the absent speech rate takes
    // 0.4. Inside the voice, the number 300 is kept as text.
    const QJsonObject json = QJsonDocument::fromJson(R"({"volume": 1, "pitch": "high", "engine": 7,
        "voice": {"name": "Anna", "quality": 300}})").object();
    const TtsLanguageSettings read = TtsLanguageSettings::fromJson(json, fallback);
    EXPECT_EQ(read.volume, 1.0);
    EXPECT_EQ(read.pitch, 1.2);
    EXPECT_EQ(read.speechRate, 0.4);
    EXPECT_EQ(read.engine, QStringLiteral("base"));
    EXPECT_EQ(read.voice, (SpeechVoice{{"name", "Anna"}, {"quality", "300"}}));
}

TEST(TtsManagerSettingsTest, SavedValuesAreClampedAndAbsentFieldsLeftOut)
{
    World w;
    // All three values lie outside their ranges and are moved to the nearest limit: volume 1.5 to
    // 1.0, pitch 0.2 to 0.5 and speech rate 0 to 0.1.
    w.tts->setLanguageVolume(TtsLanguage::japanese, 1.5);
    w.tts->setLanguagePitch(TtsLanguage::japanese, 0.2);
    w.tts->setLanguageSpeechRate(TtsLanguage::japanese, 0);
    const TtsLanguageSettings ja = w.tts->settingsFor(TtsLanguage::japanese);
    EXPECT_EQ(ja.volume, 1.0);
    EXPECT_EQ(ja.pitch, 0.5);
    EXPECT_EQ(ja.speechRate, 0.1);
    // The legacy trio mirrors the last record saved.
    EXPECT_EQ(w.tts->speechRate(), 0.1);
    const QJsonObject stored = w.storedSettings().value(QStringLiteral("ja")).toObject();
    EXPECT_EQ(stored.value(QStringLiteral("speech_rate")).toDouble(), 0.1);
    EXPECT_FALSE(stored.contains(QStringLiteral("engine")));
    EXPECT_FALSE(stored.contains(QStringLiteral("voice")));
    // The stored object is keyed directly by language code; the languages wrapper belongs to the
    // sync form checked at the end.
    EXPECT_FALSE(w.storedSettings().contains(QStringLiteral("languages")));

    w.tts->setLanguageVoice(TtsLanguage::japanese, SpeechVoice{{"name", "ja"}});
    // Choosing an engine leaves the voice saved just before in place.
    w.tts->setLanguageEngine(TtsLanguage::japanese, QStringLiteral("beta"));
    const QJsonObject withBoth = w.storedSettings().value(QStringLiteral("ja")).toObject();
    EXPECT_EQ(withBoth.value(QStringLiteral("engine")).toString(), QStringLiteral("beta"));
    EXPECT_EQ(withBoth.value(QStringLiteral("voice")).toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("ja"));
    // A nullopt engine clears the choice, and the key then disappears from the stored record.
    w.tts->setLanguageEngine(TtsLanguage::japanese, std::nullopt);
    EXPECT_FALSE(w.storedSettings().value(QStringLiteral("ja")).toObject().contains(QStringLiteral("engine")));

    // A new manager reads what was saved.
    TtsManager again(w.state, w.preferences.get(), &w.synth);
    EXPECT_EQ(again.settingsFor(TtsLanguage::japanese), w.tts->settingsFor(TtsLanguage::japanese));
    EXPECT_EQ(again.toSyncJson(), w.tts->toSyncJson());
    // The sync form carries an entry for all five languages, although only Japanese was changed.
    EXPECT_EQ(again.toSyncJson().value(QStringLiteral("languages")).toObject().size(), 5);
}

TEST(TtsManagerSettingsTest, LegacyValuesAreTheBaseOfEveryLanguage)
{
    // A single old value from before the records per language is enough: with no record stored,
    // each language takes its rate of 0.8.
    World onlyRate([](PreferencesStore &p) { p.setDouble(QStringLiteral("tts_speech_rate"), 0.8); });
    for (TtsLanguage language : TtsLanguages::all())
        EXPECT_EQ(onlyRate.tts->settingsFor(language).speechRate, 0.8);

    // The old pitch of 1.3 lies beneath the records. Japanese has its own volume and rate but no
    // pitch, so it gets 1.3; the Korean entry is a number and not an object, so it is passed over
    // and Korean gets 1.3 as well.
    World noPitch([](PreferencesStore &p) {
        p.setDouble(QStringLiteral("tts_pitch"), 1.3);
        p.setString(QStringLiteral("tts_language_settings"), R"({"ja": {"volume": 0.4, "speech_rate": 0.7}, "ko": 3})");
        p.setStringList(QStringLiteral("tts_initialized_languages"), {QStringLiteral("ja"), QStringLiteral("zh_TW")});
    });
    const TtsLanguageSettings ja = noPitch.tts->settingsFor(TtsLanguage::japanese);
    EXPECT_EQ(ja.pitch, 1.3);
    EXPECT_EQ(ja.volume, 0.4);
    EXPECT_EQ(noPitch.tts->settingsFor(TtsLanguage::korean).pitch, 1.3);
    // The stored entry was zh_TW: saved codes go through the same mapping as any other code, so a
    // regional form marks Chinese.
    EXPECT_TRUE(noPitch.tts->isLanguageInitialized(TtsLanguage::chinese));
    EXPECT_TRUE(noPitch.tts->isLanguageInitialized(QStringLiteral("ja")));
    EXPECT_FALSE(noPitch.tts->isLanguageInitialized(TtsLanguage::english));

    // Must exist before the fixture below, since the error is logged while the manager is being
    // constructed.
    LogCollector log;
    World broken([](PreferencesStore &p) {
        p.setDouble(QStringLiteral("tts_volume"), 0.6);
        p.setString(QStringLiteral("tts_language_settings"), QStringLiteral("{not json"));
    });
    EXPECT_TRUE(log.contains(QStringLiteral("Error loading TTS language settings: ")));
    // Unreadable records do not stop loading; the old volume still serves as the base.
    EXPECT_EQ(broken.tts->settingsFor(TtsLanguage::spanish).volume, 0.6);
}

TEST(TtsManagerSettingsTest, ResetKeepsSkipFootnotes)
{
    World w;
    w.tts->setSkipFootnotes(false);
    w.tts->setFollowTtsProgress(true);
    w.tts->markLanguageInitialized(TtsLanguage::korean);
    w.tts->setLanguageSpeechRate(TtsLanguage::korean, 0.9);
    EXPECT_EQ(w.preferences->getStringList(QStringLiteral("tts_initialized_languages")), QStringList{"ko"});
    w.tts->resetSettings();
    EXPECT_FALSE(w.tts->skipFootnotes());
    // The choice about footnotes must survive both in the manager and in the preferences, or it
    // would come back changed at the next start.
    EXPECT_EQ(w.preferences->getBool(QStringLiteral("tts_skip_footnotes")), false);
    EXPECT_FALSE(w.tts->followTtsProgress());
    EXPECT_FALSE(w.preferences->getBool(QStringLiteral("tts_follow_progress")));
    // An empty optional: the list is gone from the preferences, not stored as an empty one.
    EXPECT_FALSE(w.preferences->getStringList(QStringLiteral("tts_initialized_languages")));
    EXPECT_TRUE(w.tts->initializedLanguages().isEmpty());
    EXPECT_EQ(w.tts->settingsFor(TtsLanguage::korean), TtsLanguageSettings{});
    // The rate of 0.9 saved above has given way to the default of 0.5.
    EXPECT_EQ(w.preferences->getDouble(QStringLiteral("tts_speech_rate")), 0.5);
}

TEST(TtsManagerSpeakTest, ABlankTextCompletesAtOnceWithItsOwnNumber)
{
    World w;
    w.speak(QStringLiteral("x"));
    w.speak(QStringLiteral("  \n"));
    // The x took number 1 and gets no completion, as no signal was emitted for it. The blank text
    // took number 2 and completes without reaching the synthesiser, so a caller waiting for the
    // end is not left hanging.
    EXPECT_EQ(w.completions, QList<int>{2});
    EXPECT_EQ(w.synth.spoken(), QStringList{QStringLiteral("speak:x")});
}

TEST(TtsManagerSpeakTest, TheTextsOwnReadingsReachTheSynthesiser)
{
    World w;
    // The reading covers the first of the two characters; the second has none.
    const QList<TextReading> ruby{{0, 1, QString::fromUtf16(u"ち")}};
    EXPECT_FALSE(awaitOutcome(w.tts->speak(QString::fromUtf16(u"智に"), QStringLiteral("ja"), ruby)).error);
    EXPECT_EQ(w.synth.spoken(), QStringList{QString::fromUtf16(u"speak:智に")});
    // One inner list for each text spoken, so this also shows that the readings arrived once.
    EXPECT_EQ(w.synth.readings, QList<QList<TextReading>>{ruby});
}

TEST(TtsManagerSpeakTest, PreparesTheSynthesiserWithTheLanguagesRecord)
{
    World w;
    w.tts->updateLanguageSettings(TtsLanguage::japanese,
                                  TtsLanguageSettings{0.7, 1.5, 0.6, std::nullopt, SpeechVoice{{"name", "ja-v"}}});
    w.speak(QString::fromUtf16(u"猫"), QStringLiteral("ja"));
    // The whole sequence is compared, order included: the locale is checked and set before the
    // voice, the three values follow, and the text goes last. There is no setEngine call, because
    // the record names no engine and the current one serves ja-JP.
    EXPECT_EQ(w.synth.calls, (QStringList{"isLanguageAvailable:ja-JP", "setLanguage:ja-JP", "setVoice:ja-v",
                                          "setVolume:0.7", "setPitch:1.5", "setSpeechRate:0.6",
                                          QString::fromUtf16(u"speak:猫")}));
    // The current engine is cached for the locale.
    w.synth.calls.clear();
    w.speak(QString::fromUtf16(u"犬"), QStringLiteral("ja"));
    EXPECT_FALSE(w.synth.calls.contains(QStringLiteral("isLanguageAvailable:ja-JP")));

    // A locale that cannot be set falls back to the code.
    LogCollector log;
    w.synth.failingLocales << QStringLiteral("es-ES");
    // The locale counts as available, so the refusal comes from setLanguage and not from the check
    // before it.
    w.synth.availability[QStringLiteral("alpha")][QStringLiteral("es-ES")] = 1;
    w.speak(QStringLiteral("hola"), QStringLiteral("es"));
    EXPECT_TRUE(w.synth.calls.contains(QStringLiteral("setLanguage:es")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error setting language es-ES: locale refused. Falling back to es.")));
}

TEST(TtsManagerSpeakTest, EngineResolution)
{
    World w;
    // The record's engine is selected; an unavailable locale is reported and spoken all the same.
    w.tts->setLanguageEngine(TtsLanguage::english, QStringLiteral("beta"));
    w.speak(QStringLiteral("one"));
    // The engine is selected first because the availability answer is that of the current engine.
    // Beta has no entry for en-US, hence the error below.
    EXPECT_EQ(w.synth.calls.mid(0, 2), (QStringList{"setEngine:beta", "isLanguageAvailable:en-US"}));
    EXPECT_EQ(w.errors, QStringList{QStringLiteral("unsupported_language:en-US")});
    EXPECT_EQ(w.synth.spoken().size(), 1);

    // Probing moves past an engine that cannot be selected.
    World p;
    // Gamma has no entry for Chinese, alpha refuses to be selected and beta has zh-CN, so probing
    // has to pass the first two and stop at the third.
    p.synth.currentEngine = QStringLiteral("gamma");
    p.synth.engines = {QStringLiteral("alpha"), QStringLiteral("beta")};
    p.synth.failingEngines << QStringLiteral("alpha");
    p.synth.availability[QStringLiteral("beta")][QStringLiteral("zh-CN")] = true;
    LogCollector log;
    p.speak(QString::fromUtf16(u"你好"), QStringLiteral("zh"));
    EXPECT_TRUE(log.contains(QStringLiteral("Error switching to TTS engine alpha while probing: engine refused")));
    // Probing leaves the engine it found selected, ready for the text that follows.
    EXPECT_EQ(p.synth.currentEngine, QStringLiteral("beta"));
    EXPECT_TRUE(p.errors.isEmpty());
    // Cached: the next speak selects beta at once.
    p.synth.currentEngine = QStringLiteral("gamma");
    // With gamma current again and the record of calls emptied, the first call shows whether the
    // cached engine is used without a new check.
    p.synth.calls.clear();
    p.speak(QString::fromUtf16(u"再见"), QStringLiteral("zh"));
    EXPECT_EQ(p.synth.calls.first(), QStringLiteral("setEngine:beta"));

    // No engine serves Korean: reported once, and the outcome is cached.
    p.speak(QString::fromUtf16(u"안녕"), QStringLiteral("ko"));
    EXPECT_EQ(p.errors, QStringList{QStringLiteral("unsupported_language:ko-KR")});
    p.synth.calls.clear();
    p.speak(QString::fromUtf16(u"안녕"), QStringLiteral("ko"));
    EXPECT_FALSE(p.synth.calls.contains(QStringLiteral("isLanguageAvailable:ko-KR")));
    // The second Korean text is spoken without another probe or another report.
    EXPECT_EQ(p.errors.size(), 1);
    // One query for the list of engines has served all four texts spoken through p.
    EXPECT_EQ(p.synth.engineQueries, 1);
}

TEST(TtsManagerSpeakTest, AvailabilityAnswers)
{
    // The answer comes as a variant: true and the number 1 mean available, false and 0 do not.
    // Text is not accepted, not even yes.
    const std::pair<QVariant, bool> cases[] = {
        {QVariant(true), true}, {QVariant(1), true}, {QVariant(QStringLiteral("yes")), false},
        {QVariant(false), false}, {QVariant(0), false},
    };
    for (const auto &[answer, available] : cases) {
        World w;
        // With no other engine to probe, the answer of the current one decides alone.
        w.synth.engines = {};
        w.synth.availability[QStringLiteral("alpha")][QStringLiteral("en-US")] = answer;
        w.speak(QStringLiteral("x"));
        EXPECT_EQ(w.errors.isEmpty(), available) << answer.toString().toStdString();
    }
    World failing;
    // A check that fails is different from a negative answer: it is logged, but no unsupported
    // language is reported.
    failing.synth.availabilityFails = true;
    LogCollector log;
    failing.speak(QStringLiteral("x"));
    EXPECT_TRUE(failing.errors.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Error checking language availability for en-US: no answer")));
}

TEST(TtsManagerSpeakTest, TwoSpeaksInARowReportOnlyTheSecond)
{
    World w;
    w.speak(QStringLiteral("first"));
    w.speak(QStringLiteral("second"));
    // The second text replaces the first, whose own end is still to come. The manager owes one
    // event to swallow, or that end would be taken for the end of the second.
    EXPECT_EQ(w.tts->suppressedTerminalEvents(), 1);
    emit w.synth.completed(); // the first utterance's own event
    EXPECT_TRUE(w.completions.isEmpty());
    // The count is used up by now, so this event belongs to number 2 and reaches the handler.
    emit w.synth.completed();
    EXPECT_EQ(w.completions, QList<int>{2});
    EXPECT_FALSE(w.tts->isUtteranceActive());
}

TEST(TtsManagerSpeakTest, AStopDuringPreparationWins)
{
    World w;
    w.speak(QStringLiteral("first"));
    emit w.synth.started();
    EXPECT_TRUE(w.state.isPlaying());
    TaskOutcome<void> speaking;
    // Starts the task without waiting for it, which lets the stop below run while the second text
    // is still being prepared.
    QCoro::Task<> second = task_outcome_detail::capture(w.tts->speak(QStringLiteral("second"), QStringLiteral("en")),
                                                        &speaking);
    EXPECT_FALSE(speaking.finished); // preparing
    EXPECT_FALSE(awaitOutcome(w.tts->stop()).error);
    // The task must come to an end by itself after the stop, without handing its text over.
    QCoro::waitFor(second);
    EXPECT_EQ(w.synth.spoken(), QStringList{QStringLiteral("speak:first")});
    EXPECT_FALSE(w.state.isPlaying());
    // The stopped utterance's cancel is swallowed and leaves the state cleared.
    emit w.synth.cancelled();
    EXPECT_EQ(w.tts->suppressedTerminalEvents(), 0);
    EXPECT_FALSE(w.state.isPlaying());
    EXPECT_FALSE(w.state.nodeId());
    EXPECT_TRUE(w.completions.isEmpty());
}

TEST(TtsManagerSpeakTest, AfterAnErrorTheNextUtteranceStillCompletes)
{
    World w;
    w.speak(QStringLiteral("first"));
    emit w.synth.started();
    // An error is itself the end of the first utterance, so no further event is owed for it. Were
    // one still counted, the completion of the second text would be swallowed.
    emit w.synth.errorOccurred(QStringLiteral("No audio output device: busy"));
    EXPECT_EQ(w.errors, QStringList{QStringLiteral("No audio output device: busy")});
    EXPECT_FALSE(w.state.isPlaying());
    EXPECT_FALSE(w.tts->isUtteranceActive());
    w.speak(QStringLiteral("second"));
    emit w.synth.completed();
    EXPECT_EQ(w.completions, QList<int>{2});
}

TEST(TtsManagerSpeakTest, CompletionWithoutHandlerStopsThePlayingState)
{
    World w;
    w.tts->completionHandler = nullptr;
    // Puts a position into the state while it is not playing; started must switch playing on and
    // keep node and start offset.
    w.state.updatePlayingState(false, QStringLiteral("n1"), 3, 9);
    w.speak(QStringLiteral("x"));
    emit w.synth.started();
    EXPECT_EQ(w.starts, 1);
    EXPECT_TRUE(w.state.isPlaying());
    EXPECT_EQ(w.state.startOffset(), 3);
    emit w.synth.paused();
    EXPECT_FALSE(w.state.isPlaying());
    emit w.synth.continued();
    EXPECT_TRUE(w.state.isPlaying());
    emit w.synth.completed();
    EXPECT_FALSE(w.state.isPlaying());
    EXPECT_EQ(w.state.nodeId(), QStringLiteral("n1"));
    // Completion clears the end offset, which was 9, while the node stays.
    EXPECT_EQ(w.state.endOffset(), 0);
}

TEST(TtsManagerSpeakTest, WordProgressLeavesStateAndBookkeepingAlone)
{
    World w;
    w.state.updatePlayingState(true, QStringLiteral("n4"), 10, 40);
    w.speak(QStringLiteral("Hello brave world."));
    emit w.synth.started();
    // Created after started, so that the change made by the start is not counted.
    QSignalSpy changes(&w.state, &TtsState::changed);
    // The offsets 0 to 5 and 6 to 11 are places within the spoken text, while the state holds 10
    // to 40 for the passage as a whole; a word's range must not overwrite it.
    emit w.synth.progressed(QStringLiteral("Hello brave world."), 0, 5, QStringLiteral("Hello"));
    emit w.synth.progressed(QStringLiteral("Hello brave world."), 6, 11, QStringLiteral("brave"));
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(w.state.startOffset(), 10);
    EXPECT_EQ(w.state.endOffset(), 40);
    EXPECT_TRUE(w.tts->isUtteranceActive());
    EXPECT_TRUE(w.completions.isEmpty());
    EXPECT_TRUE(w.errors.isEmpty());
    emit w.synth.completed();
    EXPECT_EQ(w.completions, QList<int>{1});
}

// A start event already on its way when the stop ran (the engine began the
// utterance just before): it must not mark the state playing again.
TEST(TtsManagerSpeakTest, ALateStartOfAStoppedUtteranceIsIgnored)
{
    World w;
    w.state.updatePlayingState(true, QStringLiteral("n1"), 0, 12);
    w.speak(QStringLiteral("first"));
    EXPECT_FALSE(awaitOutcome(w.tts->stop()).error);
    EXPECT_FALSE(w.state.isPlaying());
    // The start handler must stay silent as well as the state, which is why starts is checked
    // below.
    emit w.synth.started();
    EXPECT_FALSE(w.state.isPlaying());
    EXPECT_FALSE(w.state.nodeId());
    EXPECT_EQ(w.starts, 0);
    emit w.synth.cancelled();
    EXPECT_FALSE(w.state.isPlaying());
    // The cancel was the one event still owed for the stopped text, so the next completion is not
    // swallowed.
    EXPECT_EQ(w.tts->suppressedTerminalEvents(), 0);

    // The next utterance starts and ends as usual.
    w.speak(QStringLiteral("second"));
    emit w.synth.started();
    EXPECT_TRUE(w.state.isPlaying());
    EXPECT_EQ(w.starts, 1);
    emit w.synth.completed();
    // The first text took number 1 and the stop used up 2, which leaves 3 for the second. A number
    // taken by the stop sets later events apart from those of the stopped text.
    EXPECT_EQ(w.completions, QList<int>{3});
}

TEST(TtsManagerSpeakTest, PreviewSpeaksTheTestSentence)
{
    World w;
    // The fixture has no Korean locale, and without it the preview would go looking for another
    // engine.
    w.synth.availability[QStringLiteral("alpha")][QStringLiteral("ko-KR")] = true;
    EXPECT_FALSE(awaitOutcome(w.tts->speakPreview(TtsLanguage::korean)).error);
    // A preview stops first, before anything is prepared, so it does not run into a text still
    // being read.
    EXPECT_EQ(w.synth.calls.first(), QStringLiteral("stop"));
    EXPECT_EQ(w.synth.spoken(),
              QStringList{QStringLiteral("speak:") + TtsManager::testSentence(TtsLanguage::korean)});
}

TEST(TtsManagerSpeakTest, WindowCloseDropsCallbacksAndSpeaking)
{
    World w;
    w.tts->prepareWindowClose();
    EXPECT_FALSE(w.tts->completionHandler);
    EXPECT_FALSE(w.tts->errorHandler);
    EXPECT_FALSE(w.tts->startHandler);
    w.speak(QStringLiteral("x"));
    w.speak(QStringLiteral(" "));
    // Neither closing nor the two speak calls reached the synthesiser. The tasks still end without
    // an error, so callers need no special case while the window goes away.
    EXPECT_TRUE(w.synth.calls.isEmpty());
    EXPECT_FALSE(w.tts->canStartSpeaking());
}

TEST(TtsManagerEnginesTest, AskedOnceAndAFailureGivesEmptyListsForGood)
{
    World w;
    // Kyoko has a language but no locale, and Mei has both; the filter by language further down
    // must find each of them.
    w.synth.voices = QVariantList{QVariantMap{{"name", "Anna"}, {"locale", "en-US"}},
                                  QVariantMap{{"name", "Kyoko"}, {"language", "ja"}},
                                  QVariantMap{{"name", "Mei"}, {"locale", "zh-CN"}, {"language", "cmn"}}};
    const auto voices = awaitOutcome(w.tts->getVoices());
    ASSERT_TRUE(voices.value);
    EXPECT_EQ(voices.value->size(), 3);
    awaitOutcome(w.tts->getVoices());
    // The second request was answered from the first result.
    EXPECT_EQ(w.synth.voiceQueries, 1);
    EXPECT_EQ(TtsManager::voicesForLanguage(*voices.value, TtsLanguage::japanese).size(), 1);
    EXPECT_EQ(TtsManager::voicesForLanguage(*voices.value, TtsLanguage::chinese).first().value("name"),
              QStringLiteral("Mei"));
    EXPECT_EQ(*awaitOutcome(w.tts->getEngines()).value, (QStringList{"alpha", "beta"}));

    World f;
    f.synth.enginesFail = true;
    f.synth.voicesFail = true;
    LogCollector log;
    EXPECT_TRUE(awaitOutcome(f.tts->getEngines()).value->isEmpty());
    EXPECT_TRUE(awaitOutcome(f.tts->getVoices()).value->isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Error loading TTS engines: engines unavailable")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error loading TTS voices: voices unavailable")));
    // The synthesiser would answer now, but the failure has been kept as an empty list: both lists
    // stay empty and the query counts stay at 1.
    f.synth.enginesFail = false;
    f.synth.voicesFail = false;
    EXPECT_TRUE(awaitOutcome(f.tts->getEngines()).value->isEmpty());
    EXPECT_TRUE(awaitOutcome(f.tts->getVoices()).value->isEmpty());
    EXPECT_EQ(f.synth.engineQueries, 1);
    EXPECT_EQ(f.synth.voiceQueries, 1);
}

TEST(TtsManagerLocaleTest, LocaleOfACode)
{
    // Chinese is split by script and region: zh_hant and zh-HK give zh-TW, while zh, zh_Hans and
    // ZH-CN give zh-CN. The other bare codes get their usual region. A code outside the five
    // languages, such as fr-CA, passes through unchanged, although fromCode would treat French as
    // English.
    const std::pair<const char *, const char *> cases[] = {
        {"zh", "zh-CN"}, {"zh_Hans", "zh-CN"}, {"ZH-CN", "zh-CN"}, {"zh_hant", "zh-TW"}, {"zh-HK", "zh-TW"},
        {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"en", "en-US"}, {"es", "es-ES"}, {"fr-CA", "fr-CA"},
    };
    for (const auto &[code, locale] : cases)
        EXPECT_EQ(TtsManager::_localeForLanguageCode(QString::fromLatin1(code)), QString::fromLatin1(locale)) << code;
}
