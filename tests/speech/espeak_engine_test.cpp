#include "features/reader/data/services/dictionary_manager.h"
#include "features/reader/data/services/japanese_speech_text.h"
#include "features/reader/data/services/local_text_analyser_impl.h"
#include "features/reader/data/services/tts_language.h"
#include "features/reader/data/services/tts_manager.h"
#include "features/reader/data/services/tts_state.h"
#include "native_bridge/native_bridge.h"
#include "platform/speech/espeak_engine.h"
#include "platform/speech/espeak_speech_synthesizer.h"
#include "platform/speech/null_audio_output.h"

#include "support/task_outcome.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// An output that takes the first block of sound, then holds the speaking
// worker in write() until the test opens it: "mid-sentence" without relying
// on how fast the machine synthesises.
class GatedAudioOutput : public AudioOutput
{
public:
    QString open(int) override { return {}; }
    bool write(const int16_t *, size_t) override
    {
        std::unique_lock lock(_mutex);
        ++_writes;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _open || _writes == 1; });
        return true;
    }
    bool waitFirstWrite()
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(20), [this] { return _writes > 0; });
    }
    void openGate()
    {
        std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _writes = 0;
    bool _open = false;
};

// The synthesiser of one window over a real engine writing to a null output;
// records the events in order.
struct Speaker
{
    NullAudioOutput *output = nullptr;
    GatedAudioOutput *gate = nullptr;
    std::unique_ptr<EspeakEngine> engine;
    std::unique_ptr<EspeakSpeechSynthesizer> synth;
    QStringList events;

    explicit Speaker(QString openError = {})
    {
        auto made = std::make_unique<NullAudioOutput>(std::move(openError));
        output = made.get();
        _make(std::move(made));
    }
    explicit Speaker(std::unique_ptr<GatedAudioOutput> gated)
    {
        gate = gated.get();
        _make(std::move(gated));
    }
    ~Speaker()
    {
        if (gate)
            gate->openGate();
    }

    void _make(std::unique_ptr<AudioOutput> made)
    {
        engine = std::make_unique<EspeakEngine>(std::move(made));
        synth = std::make_unique<EspeakSpeechSynthesizer>(*engine);
        QObject::connect(synth.get(), &SpeechSynthesizer::started, [this] { events << "start"; });
        QObject::connect(synth.get(), &SpeechSynthesizer::completed, [this] { events << "completion"; });
        QObject::connect(synth.get(), &SpeechSynthesizer::cancelled, [this] { events << "cancel"; });
        QObject::connect(synth.get(), &SpeechSynthesizer::errorOccurred,
                         [this](const QString &m) { events << "error:" + m; });
        awaitOutcome(synth->setLanguage(QStringLiteral("en-US")));
    }

    bool ready() const { return engine->initError().isEmpty(); }
    void speak(const QString &text) { EXPECT_FALSE(awaitOutcome(synth->speak(text)).error); }
    int terminals() const
    {
        int n = 0;
        for (const QString &e : events)
            n += e == QLatin1String("completion") || e == QLatin1String("cancel") || e.startsWith("error:");
        return n;
    }
    bool waitTerminals(int count) { return QTest::qWaitFor([&] { return terminals() >= count; }, 20000); }
};

const QString kLong = QStringLiteral(
    "It was the best of times, it was the worst of times, it was the age of wisdom, it was the age of "
    "foolishness, it was the epoch of belief, it was the epoch of incredulity, it was the season of Light.");

} // namespace

TEST(EspeakSpeechSynthesizerTest, ParameterMapping)
{
    EXPECT_EQ(EspeakSpeechSynthesizer::wordsPerMinute(0.5), 175);
    EXPECT_EQ(EspeakSpeechSynthesizer::wordsPerMinute(1.0), 350);
    EXPECT_EQ(EspeakSpeechSynthesizer::wordsPerMinute(0.1), 80);
    EXPECT_EQ(EspeakSpeechSynthesizer::wordsPerMinute(2.0), 450);
    EXPECT_EQ(EspeakSpeechSynthesizer::pitchValue(1.0), 50);
    EXPECT_EQ(EspeakSpeechSynthesizer::pitchValue(2.5), 100);
    EXPECT_EQ(EspeakSpeechSynthesizer::volumeValue(0.4), 40);
    EXPECT_TRUE(EspeakSpeechSynthesizer::voiceServes({{"locale", "en-US"}}, QStringLiteral("en_us")));
    EXPECT_TRUE(EspeakSpeechSynthesizer::voiceServes({{"locale", "zh"}, {"language", "cmn"}}, QStringLiteral("zh-CN")));
    EXPECT_FALSE(EspeakSpeechSynthesizer::voiceServes({{"locale", "en-GB"}}, QStringLiteral("es-ES")));
}

TEST(EspeakEngineTest, HelloStartsThenCompletes)
{
    Speaker s;
    if (!s.ready())
        GTEST_SKIP() << s.engine->initError().toStdString();
    s.speak(QStringLiteral("Hello."));
    ASSERT_TRUE(s.waitTerminals(1));
    QTest::qWait(50);
    EXPECT_EQ(s.events, (QStringList{"start", "completion"}));
    EXPECT_EQ(s.output->sampleRate(), 22050);
    EXPECT_GT(s.output->samples(), 5000u);
}

TEST(EspeakEngineTest, AStopMidSentenceGivesOneCancel)
{
    Speaker s(std::make_unique<GatedAudioOutput>());
    if (!s.ready())
        GTEST_SKIP();
    s.speak(kLong);
    ASSERT_TRUE(s.gate->waitFirstWrite());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.events.contains("start"); }, 20000));
    EXPECT_FALSE(awaitOutcome(s.synth->stop()).error);
    s.gate->openGate();
    ASSERT_TRUE(s.waitTerminals(1));
    QTest::qWait(100);
    EXPECT_EQ(s.events, (QStringList{"start", "cancel"}));
}

TEST(EspeakEngineTest, ASecondSpeakCancelsTheFirst)
{
    Speaker s(std::make_unique<GatedAudioOutput>());
    if (!s.ready())
        GTEST_SKIP();
    s.speak(kLong);
    ASSERT_TRUE(s.gate->waitFirstWrite());
    s.speak(QStringLiteral("Hello."));
    s.gate->openGate();
    ASSERT_TRUE(s.waitTerminals(2));
    QTest::qWait(50);
    EXPECT_EQ(s.events.filter(QRegularExpression("completion|cancel|error")), (QStringList{"cancel", "completion"}));
    EXPECT_EQ(s.events.last(), QStringLiteral("completion"));
}

TEST(EspeakEngineTest, AnOutputThatCannotOpenGivesOneError)
{
    Speaker s(QStringLiteral("device busy"));
    if (!s.ready())
        GTEST_SKIP();
    s.speak(QStringLiteral("Hello."));
    ASSERT_TRUE(s.waitTerminals(1));
    QTest::qWait(50);
    EXPECT_EQ(s.events, QStringList{QStringLiteral("error:No audio output device: device busy")});
}

TEST(EspeakEngineTest, ThroughTheSpeechManager)
{
    Speaker s(std::make_unique<GatedAudioOutput>());
    if (!s.ready())
        GTEST_SKIP();
    TtsState state;
    TtsManager tts(state, nullptr, s.synth.get());
    QList<int> completions;
    tts.completionHandler = [&](int serial) { completions << serial; };
    EXPECT_FALSE(awaitOutcome(tts.speak(kLong, QStringLiteral("en"))).error);
    ASSERT_TRUE(s.gate->waitFirstWrite());
    EXPECT_FALSE(awaitOutcome(tts.speak(QStringLiteral("Hi."), QStringLiteral("en"))).error);
    s.gate->openGate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !completions.isEmpty(); }, 20000));
    QTest::qWait(50);
    EXPECT_EQ(completions, QList<int>{2});
    EXPECT_EQ(tts.suppressedTerminalEvents(), 0);
}

TEST(EspeakEngineTest, VoicesForEveryReadAloudLanguage)
{
    Speaker s;
    if (!s.ready())
        GTEST_SKIP();
    const auto voices = awaitOutcome(s.synth->getVoices());
    ASSERT_TRUE(voices.value);
    QList<SpeechVoice> list;
    for (const QVariant &v : voices.value->toList()) {
        SpeechVoice voice;
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            voice.insert(it.key(), it.value().toString());
        EXPECT_TRUE(voice.contains("identifier"));
        list << voice;
    }
    for (TtsLanguage language : TtsLanguages::all()) {
        EXPECT_FALSE(TtsManager::voicesForLanguage(list, language).isEmpty()) << TtsLanguages::code(language).toStdString();
        const auto available = awaitOutcome(s.synth->isLanguageAvailable(TtsLanguages::locale(language)));
        EXPECT_EQ(available.value, QVariant(true)) << TtsLanguages::code(language).toStdString();
    }
    EXPECT_EQ(*awaitOutcome(s.synth->isLanguageAvailable(QStringLiteral("tlh-XX"))).value, QVariant(false));
}

TEST(JapaneseSpeechTextTest, KanjiTokensBecomeTheirReadings)
{
    const QString text = QString::fromUtf16(u"日本語の文です。");
    const QList<AnalyzedToken> tokens{
        {QString::fromUtf16(u"日本語"), {}, {}, QString::fromUtf16(u"ニホンゴ"), 0, 3},
        {QString::fromUtf16(u"の"), {}, {}, QString::fromUtf16(u"ノ"), 3, 4},
        {QString::fromUtf16(u"文"), {}, {}, QString(), 4, 5},
        {QString::fromUtf16(u"です"), {}, {}, QString::fromUtf16(u"デス"), 5, 7},
    };
    EXPECT_EQ(JapaneseSpeechText::replaceKanji(text, tokens), QString::fromUtf16(u"ニホンゴの文です。"));

    // With the real tokenizer, the text handed to espeak-ng is kana.
    NativeBridge bridge;
    bridge.setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
    awaitOutcome(bridge.init());
    if (!bridge.isAvailable() || !QFileInfo::exists(DictionaryManager::defaultJapaneseTokenizerFolder()))
        GTEST_SKIP() << "no Japanese tokenizer";
    DictionaryManager dictionaries(QString(), nullptr, &bridge);
    LocalTextAnalyserImpl analyser(bridge, dictionaries);
    Speaker s;
    if (!s.ready())
        GTEST_SKIP();
    s.synth->textFilter = [&analyser](QString t, QString locale) {
        return JapaneseSpeechText::forLocale(&analyser, t, locale);
    };
    awaitOutcome(s.synth->setLanguage(QStringLiteral("ja-JP")));
    s.speak(text);
    EXPECT_EQ(s.synth->lastSpokenText(), QString::fromUtf16(u"ニホンゴのブンです。"));
    ASSERT_TRUE(s.waitTerminals(1));
    EXPECT_EQ(s.events.last(), QStringLiteral("completion"));
    EXPECT_TRUE(s.synth->voiceIdentifier().contains(QStringLiteral("ja")));
}
