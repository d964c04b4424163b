#include "language/dictionary/dictionary_manager.h"
#include "language/speech/japanese_speech_text.h"
#include "language/local_text_analyser_impl.h"
#include "language/speech/tts_language.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "native_bridge/native_bridge.h"
#include "platform/speech/espeak_engine.h"
#include "platform/speech/espeak_speech_synthesizer.h"
#include "platform/speech/null_audio_output.h"
#include "platform/speech/speech_libraries.h"

#include "support/task_outcome.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <tuple>

namespace {

// An output that takes the first block of sound, then holds the speaking
// worker in write() until the test opens it: "mid-sentence" without relying
// on how fast the machine synthesises.
class GatedAudioOutput : public AudioOutput
{
public:
    QString open(int) override { return {}; }
    bool write(const int16_t *, size_t count) override
    {
        std::unique_lock lock(_mutex);
        samples += count;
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

    std::atomic<size_t> samples = 0;

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _writes = 0;
    bool _open = false;
};

// An output like ALSA's null or file sink: it takes every sample and
// drains at once, and says the sound is still to be heard until the test
// lets it have been played.
class InstantAudioOutput : public AudioOutput
{
public:
    QString open(int) override { return {}; }
    bool write(const int16_t *, size_t count) override
    {
        samples += count;
        return true;
    }
    void drain() override { ++drains; }
    qint64 unplayedMs() const override
    {
        ++asked;
        return heard ? 0 : 1000;
    }

    std::atomic<size_t> samples = 0;
    std::atomic<int> drains = 0;
    mutable std::atomic<int> asked = 0;
    std::atomic<bool> heard = false;
};

struct SpokenWord
{
    int start;
    int end;
    QString word;
};

// The synthesiser of one window over a real engine writing to a null output;
// records the events in order (words apart, and all of them in timeline).
struct Speaker
{
    NullAudioOutput *output = nullptr;
    GatedAudioOutput *gate = nullptr;
    InstantAudioOutput *instant = nullptr;
    std::unique_ptr<EspeakEngine> engine;
    std::unique_ptr<EspeakSpeechSynthesizer> synth;
    QStringList events;
    QStringList timeline;
    QList<SpokenWord> words;
    QStringList wordTexts; // the text each progress event carries
    // Words reported before the null output had taken in their sound.
    int earlyWords = 0;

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
    explicit Speaker(std::unique_ptr<InstantAudioOutput> made)
    {
        instant = made.get();
        _make(std::move(made));
    }
    ~Speaker()
    {
        if (gate)
            gate->openGate();
        if (instant)
            instant->heard = true;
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
        // Connected after the above: the timeline sees each event once it is recorded.
        QObject::connect(synth.get(), &SpeechSynthesizer::started, [this] { timeline << events.last(); });
        QObject::connect(synth.get(), &SpeechSynthesizer::completed, [this] { timeline << events.last(); });
        QObject::connect(synth.get(), &SpeechSynthesizer::cancelled, [this] { timeline << events.last(); });
        QObject::connect(synth.get(), &SpeechSynthesizer::errorOccurred, [this] { timeline << events.last(); });
        QObject::connect(synth.get(), &SpeechSynthesizer::progressed,
                         [this](const QString &text, int start, int end, const QString &word) {
                             words << SpokenWord{start, end, word};
                             wordTexts << text;
                             timeline << "word:" + word;
                         });
        QObject::connect(engine.get(), &EspeakEngine::word, [this](quint64, int, int, int ms) {
            const qint64 written =
                qint64(output ? output->samples() : gate ? gate->samples.load() : instant->samples.load());
            if (written < qint64(ms) * engine->sampleRate() / 1000)
                ++earlyWords;
        });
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

// Which speech libraries the dynamic loader had mapped before main: taken
// while the objects of this file are made, before any test speaks.
const bool kEspeakMappedAtStart = SpeechLibraries::isLoaded(QStringLiteral("libespeak-ng.so"));
const bool kPcAudioMappedAtStart = SpeechLibraries::isLoaded(QStringLiteral("libpcaudio.so"));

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
}

TEST(EspeakSpeechSynthesizerTest, VoiceServesALocale)
{
    struct Case
    {
        SpeechVoice voice;
        const char *locale;
        bool serves;
    };
    const Case cases[] = {
        {{{"locale", "en-US"}}, "en_us", true},
        {{{"locale", "zh"}, {"language", "cmn"}}, "zh-CN", true},
        {{{"locale", "en-GB"}}, "es-ES", false},
        // A bare language is spoken by its regional voices...
        {{{"locale", "fr-FR"}, {"language", "fr-fr"}}, "fr", true},
        {{{"locale", "en-GB"}}, "EN", true},
        // ...but a regional locale not by another region's voice,
        {{{"locale", "en-GB"}}, "en-US", false},
        // and never by a language whose code merely begins the same.
        {{{"locale", "kok"}, {"language", "kok"}}, "ko", false},
        {{{"locale", "en-GB"}}, "zz", false},
        {{{"name", "no locale"}}, "zz", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EspeakSpeechSynthesizer::voiceServes(c.voice, QString::fromLatin1(c.locale)), c.serves)
            << c.locale << " by " << c.voice.value("locale").toStdString();
}

// Speech and its sound libraries cost every start their loading; they are
// opened when read-aloud first asks for them.
TEST(SpeechLibrariesTest, AreOpenedOnlyWhenReadAloudFirstNeedsThem)
{
    struct Case
    {
        const char *prefix;
        bool mappedAtStart;
        std::function<bool()> open;
        std::function<QString()> error;
    };
    const std::vector<Case> cases = {
        {"libespeak-ng.so", kEspeakMappedAtStart, [] { return SpeechLibraries::espeak() != nullptr; },
         &SpeechLibraries::espeakError},
        {"libpcaudio.so", kPcAudioMappedAtStart, [] { return SpeechLibraries::pcAudio() != nullptr; },
         &SpeechLibraries::pcAudioError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_FALSE(c.mappedAtStart);
        ASSERT_TRUE(c.open()) << c.error().toStdString();
        EXPECT_TRUE(c.error().isEmpty());
        EXPECT_TRUE(SpeechLibraries::isLoaded(QString::fromLatin1(c.prefix)));
    }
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

// An output that plays "at once" must not end each sentence as soon as it
// is synthesised: the reader would race through the book unheard. The end
// waits until the output says the sound has been heard, and a stop while
// waiting ends the sentence with one cancel.
TEST(EspeakEngineTest, AnOutputThatPlaysAtOnceEndsTheSentenceOnlyOnceItIsHeard)
{
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped while it is heard" : "heard to the end");
        Speaker s(std::make_unique<InstantAudioOutput>());
        if (!s.ready())
            GTEST_SKIP();
        s.speak(QStringLiteral("Hello there."));
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.instant->drains.load() == 1; }, 20000));
        const int asked = s.instant->asked.load();
        // Asked again and again while the sentence has not ended: the
        // engine is waiting for the sound, not done.
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.instant->asked.load() >= asked + 3 || s.terminals() > 0; }, 20000));
        QCoreApplication::processEvents();
        ASSERT_EQ(s.events, QStringList{"start"}) << s.events.join(QLatin1Char(',')).toStdString();
        if (stop)
            EXPECT_FALSE(awaitOutcome(s.synth->stop()).error);
        else
            s.instant->heard = true;
        ASSERT_TRUE(s.waitTerminals(1));
        EXPECT_EQ(s.events, (QStringList{"start", stop ? "cancel" : "completion"}));
    }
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
    EXPECT_EQ(*awaitOutcome(s.synth->isLanguageAvailable(QStringLiteral("zz"))).value, QVariant(false));

    // A book's bare language code is read with that language's own voice,
    // not espeak-ng's default English one nor the first regional voice.
    const std::pair<const char *, const char *> picked[] = {
        {"fr", "roa/fr"}, {"en-US", "gmw/en-US"}, {"ja-JP", "jpx/ja"}, {"zh-CN", "sit/cmn"}};
    for (const auto &[locale, identifier] : picked) {
        EXPECT_EQ(*awaitOutcome(s.synth->isLanguageAvailable(QString::fromLatin1(locale))).value, QVariant(true))
            << locale;
        awaitOutcome(s.synth->setLanguage(QString::fromLatin1(locale)));
        EXPECT_EQ(s.synth->voiceIdentifier(), QString::fromLatin1(identifier)) << locale;
    }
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
    // A kanji token without a reading is read by the character's own reading.
    EXPECT_EQ(JapaneseSpeechText::replaceKanji(text, tokens).text, QString::fromUtf16(u"ニホンゴのブンです。"));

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
    s.synth->textFilter = [&analyser](QString t, QString locale, QList<TextReading> readings) {
        return JapaneseSpeechText::forLocale(&analyser, t, locale, readings);
    };
    awaitOutcome(s.synth->setLanguage(QStringLiteral("ja-JP")));
    s.speak(text);
    EXPECT_EQ(s.synth->lastSpokenText(), QString::fromUtf16(u"ニホンゴのブンです。"));
    ASSERT_TRUE(s.waitTerminals(1));
    EXPECT_EQ(s.events.last(), QStringLiteral("completion"));
    EXPECT_TRUE(s.synth->voiceIdentifier().contains(QStringLiteral("ja")));
    // The katakana clause is reported as the written one.
    QTest::qWait(50);
    ASSERT_EQ(s.words.size(), 1);
    EXPECT_EQ(s.words[0].word, QString::fromUtf16(u"日本語の文です"));
    EXPECT_EQ(s.words[0].start, 0);

    // The book's ruby is spoken where it is given (Kusamakura: 智 is ち, 角 is かど).
    const QString kusamakura = QString::fromUtf16(u"智に働けば角が立つ。");
    awaitOutcome(s.synth->speakWithReadings(
        kusamakura, {{0, 1, QString::fromUtf16(u"ち")}, {5, 6, QString::fromUtf16(u"かど")}}));
    const QString spoken = s.synth->lastSpokenText();
    EXPECT_TRUE(spoken.startsWith(QString::fromUtf16(u"ちに"))) << spoken.toStdString();
    EXPECT_TRUE(spoken.contains(QString::fromUtf16(u"かどが"))) << spoken.toStdString();
    ASSERT_TRUE(s.waitTerminals(2));
}

// A reader's first sentence comes while the reader's preload is still
// readying the tokenizer: it waits for it instead of going out with its kanji.
TEST(JapaneseSpeechTextTest, TextThatComesWhileTheTokenizerIsPreparedWaitsForIt)
{
    NativeBridge bridge;
    bridge.setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
    awaitOutcome(bridge.init());
    if (!bridge.isAvailable() || !QFileInfo::exists(DictionaryManager::defaultJapaneseTokenizerFolder()))
        GTEST_SKIP() << "no Japanese tokenizer";
    DictionaryManager dictionaries(QString(), nullptr, &bridge);
    LocalTextAnalyserImpl analyser(bridge, dictionaries);
    TaskOutcome<void> preloaded;
    QCoro::Task<> preloading = task_outcome_detail::capture(analyser.preload(), &preloaded);

    // Kusamakura's first sentence with the book's ruby on 山路.
    const QString text = QString::fromUtf16(u"山路を登りながら、こう考えた。");
    const auto spoken = awaitOutcome(JapaneseSpeechText::forLocale(
        &analyser, text, QStringLiteral("ja-JP"), {{0, 2, QString::fromUtf16(u"やまみち")}}));
    ASSERT_TRUE(spoken.value) << spoken.error->toStdString();
    EXPECT_EQ(spoken.value->text, QString::fromUtf16(u"やまみちをノボリながら、こうカンガエた。"))
        << spoken.value->text.toStdString();
    QCoro::waitFor(preloading);
    EXPECT_TRUE(preloaded.finished);
}

TEST(JapaneseSpeechTextTest, CharactersBeyondTheBmpAreOneCharacterEach)
{
    struct Case
    {
        const char16_t *text;
        // Each token: its start and end (UTF-16) and reading.
        QList<std::tuple<int, int, const char16_t *>> tokens;
        const char16_t *spoken;
    };
    const Case cases[] = {
        // A rare kanji (Han extension B) alone in its token is read.
        {u"𠮷は", {{0, 2, u"キチ"}, {2, 3, u"ハ"}}, u"キチは"},
        {u"𠮷野家", {{0, 2, u"ヨシ"}, {2, 4, u"ノヤ"}}, u"ヨシノヤ"},
        // The compatibility ideographs supplement is kanji too.
        {u"\U0002F800だ", {{0, 2, u"ジョウ"}, {2, 3, u"ダ"}}, u"ジョウだ"},
        // Hentaigana and emoji are no kanji: they stay as written.
        {u"\U0001B001😀", {{0, 2, u"エ"}, {2, 4, u"エモジ"}}, u"\U0001B001😀"},
    };
    for (const Case &c : cases) {
        QList<AnalyzedToken> tokens;
        for (const auto &[start, end, reading] : c.tokens) {
            const QString text = QString::fromUtf16(c.text);
            tokens.append({text.mid(start, end - start), {}, {}, QString::fromUtf16(reading), start, end});
        }
        EXPECT_EQ(JapaneseSpeechText::replaceKanji(QString::fromUtf16(c.text), tokens).text,
                  QString::fromUtf16(c.spoken))
            << QString::fromUtf16(c.text).toStdString();
    }
}

// The book's ruby is what is spoken; the analyser's reading only where the
// book gives none.
TEST(JapaneseSpeechTextTest, TheBooksRubyIsTheReadingSpoken)
{
    struct Case
    {
        const char *name;
        const char16_t *text;
        QList<std::tuple<int, int, const char16_t *>> tokens;
        QList<TextReading> readings;
        const char16_t *spoken;
    };
    const QString chi = QString::fromUtf16(u"ち");
    const QString kado = QString::fromUtf16(u"かど");
    const QList<std::tuple<int, int, const char16_t *>> kusamakura{
        {0, 1, u"サトシ"}, {1, 2, u"ニ"}, {2, 4, u"ハタラケ"}, {4, 5, u"バ"},
        {5, 6, u"カク"},   {6, 7, u"ガ"}, {7, 9, u"タツ"},     {9, 10, u"。"}};
    const QList<Case> cases{
        {"no ruby", u"智に働けば角が立つ。", kusamakura, {}, u"サトシにハタラケばカクがタツ。"},
        {"ruby wins", u"智に働けば角が立つ。", kusamakura, {{0, 1, chi}, {5, 6, kado}}, u"ちにハタラケばかどがタツ。"},
        {"ruby over part of a token", u"働けば", {{0, 2, u"ハタラケ"}, {2, 3, u"バ"}},
         {{0, 1, QString::fromUtf16(u"はたら")}}, u"はたらけば"},
        {"readings out of range or overlapping are dropped", u"角が", {{0, 1, u"カク"}, {1, 2, u"ガ"}},
         {{0, 1, kado}, {0, 2, chi}, {1, 9, chi}}, u"かどが"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf16(c.text);
        QList<AnalyzedToken> tokens;
        for (const auto &[start, end, reading] : c.tokens)
            tokens.append({text.mid(start, end - start), {}, {}, QString::fromUtf16(reading), start, end});
        const SpokenText spoken = JapaneseSpeechText::replaceKanji(text, tokens, c.readings);
        EXPECT_EQ(spoken.text, QString::fromUtf16(c.spoken));
        EXPECT_EQ(spoken.original, text);
    }
    // A ruby word maps back onto its base.
    const SpokenText spoken = JapaneseSpeechText::replaceKanji(QString::fromUtf16(u"智に"), {}, {{0, 1, chi}});
    EXPECT_EQ(spoken.originalRange(0, 1), std::make_pair(0, 1));
}

TEST(EspeakWordsTest, WordRangeFitsTheReportedWord)
{
    struct Case
    {
        const char16_t *text;
        int start, end;       // as reported
        int wantStart, wantEnd; // -1: no word
    };
    const Case cases[] = {
        {u"Hello, world.", 0, 5, 0, 5},
        {u"It's a test", 0, 2, 0, 4},          // cut at the apostrophe
        {u"a well-known fact", 2, 6, 2, 12},   // cut at the hyphen
        {u"in the U.S.A. today", 7, 8, 7, 12}, // initials
        {u"paid 1,234 dollars", 5, 7, 5, 10},  // a number cut after its comma
        {u"Dr. Smith", 0, 3, 0, 2},            // the stop is not spoken
        {u"\u201cQuoted\u201d text", 1, 1, 1, 7}, // a zero length
        {u"  spaced", 0, 3, 2, 8},
        {u"end .  ", 4, 7, -1, -1},            // nothing to say
        {u"\u30cb\u30db\u30f3\u30b4\u306e\u30d6\u30f3\u3067\u3059\u3002", 0, 9, 0, 9}, // kana: the length stands
        {u"\u4f60\u597d\u3002", 0, 1, 0, 1},   // one hanzi each
        {u"\uc548\ub155\ud558\uc138\uc694, \ud55c\uad6d\uc5b4", 0, 5, 0, 5},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const auto range = EspeakEngine::wordRange(text, c.start, c.end);
        if (c.wantStart < 0) {
            EXPECT_FALSE(range) << text.toStdString();
        } else {
            ASSERT_TRUE(range) << text.toStdString();
            EXPECT_EQ(*range, std::make_pair(c.wantStart, c.wantEnd)) << text.toStdString();
        }
    }
}

TEST(EspeakWordsTest, SpokenRangesMapOntoTheOriginal)
{
    // 日本語の本です。 spoken as ニホンゴのホンです。
    SpokenText spoken;
    spoken.append(QString::fromUtf16(u"日本語"), QString::fromUtf16(u"ニホンゴ"));
    spoken.append(QString::fromUtf16(u"の"), QString::fromUtf16(u"の"));
    spoken.append(QString::fromUtf16(u"本"), QString::fromUtf16(u"ホン"));
    spoken.append(QString::fromUtf16(u"です。"), QString::fromUtf16(u"です。"));
    EXPECT_EQ(spoken.original, QString::fromUtf16(u"日本語の本です。"));
    EXPECT_EQ(spoken.text, QString::fromUtf16(u"ニホンゴのホンです。"));
    ASSERT_EQ(spoken.pieces.size(), 2);
    const std::pair<std::pair<int, int>, std::pair<int, int>> cases[] = {
        {{0, 9}, {0, 7}},   // the whole clause
        {{0, 4}, {0, 3}},   // a reading is its word
        {{1, 3}, {0, 3}},   // part of a reading is the whole word
        {{4, 5}, {3, 4}},   // kana between
        {{5, 7}, {4, 5}},
        {{7, 10}, {5, 8}},  // after both readings
        {{9, 40}, {7, 8}},  // clamped
    };
    for (const auto &[from, to] : cases)
        EXPECT_EQ(spoken.originalRange(from.first, from.second), to) << from.first << "-" << from.second;
    const SpokenText same(QStringLiteral("Hello."));
    EXPECT_EQ(same.originalRange(0, 5), std::make_pair(0, 5));
}

TEST(EspeakEngineTest, EnglishWordsInOrderAtTheirOffsetsAsTheyAreWritten)
{
    Speaker s;
    if (!s.ready())
        GTEST_SKIP();
    const QString text = QStringLiteral("Hello, world. It's a well-known test of 42 words.");
    s.speak(text);
    ASSERT_TRUE(s.waitTerminals(1));
    QTest::qWait(50);
    QStringList spoken;
    int last = -1;
    for (const SpokenWord &w : s.words) {
        spoken << w.word;
        EXPECT_EQ(text.mid(w.start, w.end - w.start), w.word);
        EXPECT_GT(w.start, last);
        last = w.start;
    }
    EXPECT_EQ(spoken, (QStringList{"Hello", "world", "It's", "a", "well-known", "test", "of", "42", "words"}));
    EXPECT_EQ(s.wordTexts, QStringList(s.words.size(), text));
    // Each word once its sound was written, all between start and completion.
    EXPECT_EQ(s.earlyWords, 0);
    EXPECT_EQ(s.timeline.first(), QStringLiteral("start"));
    EXPECT_EQ(s.timeline.last(), QStringLiteral("completion"));
    EXPECT_EQ(s.timeline.size(), s.words.size() + 2);
}

TEST(EspeakEngineTest, WordsWaitForTheirSoundAndNoneComeAfterAStop)
{
    Speaker s(std::make_unique<GatedAudioOutput>());
    if (!s.ready())
        GTEST_SKIP();
    s.speak(kLong);
    ASSERT_TRUE(s.gate->waitFirstWrite());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.events.contains("start"); }, 20000));
    // The worker is held writing the second block: only words whose sound
    // is in the first one may be reported.
    QTest::qWait(100);
    EXPECT_EQ(s.earlyWords, 0);
    const qsizetype before = s.words.size();
    EXPECT_FALSE(awaitOutcome(s.synth->stop()).error);
    s.gate->openGate();
    ASSERT_TRUE(s.waitTerminals(1));
    QTest::qWait(100);
    EXPECT_EQ(s.words.size(), before);
    EXPECT_EQ(s.timeline.first(), QStringLiteral("start"));
    EXPECT_EQ(s.timeline.last(), QStringLiteral("cancel"));
    EXPECT_EQ(s.timeline.size(), before + 2);
}

TEST(EspeakEngineTest, AReplacedUtteranceReportsNoMoreWords)
{
    Speaker s(std::make_unique<GatedAudioOutput>());
    if (!s.ready())
        GTEST_SKIP();
    s.speak(kLong);
    ASSERT_TRUE(s.gate->waitFirstWrite());
    s.speak(QStringLiteral("Hello there."));
    s.gate->openGate();
    ASSERT_TRUE(s.waitTerminals(2));
    QTest::qWait(50);
    const qsizetype cancel = s.timeline.indexOf(QStringLiteral("cancel"));
    ASSERT_GE(cancel, 0);
    // The first utterance's words stop with the second speak; the second's follow its own start.
    EXPECT_EQ(s.timeline.mid(cancel), (QStringList{"cancel", "start", "word:Hello", "word:there", "completion"}));
}

// The engine began the utterance, but its start event was still on its way
// when the stop came: the stopped utterance ends with a cancel alone.
TEST(EspeakEngineTest, AStopBeforeTheStartIsDeliveredGivesACancelAlone)
{
    Speaker s(std::make_unique<GatedAudioOutput>());
    if (!s.ready())
        GTEST_SKIP();
    // No event loop runs between the speak and the stop.
    QCoro::Task<> speaking = s.synth->speak(kLong);
    ASSERT_TRUE(s.gate->waitFirstWrite());
    QCoro::Task<> stopping = s.synth->stop();
    s.gate->openGate();
    ASSERT_TRUE(s.waitTerminals(1));
    QTest::qWait(100);
    EXPECT_EQ(s.timeline, QStringList{QStringLiteral("cancel")});
}

// A stop that comes while the text is still being rewritten (the kanji
// readings are looked up): nothing sounds, and the utterance ends once.
TEST(EspeakEngineTest, AStopWhileTheTextIsRewrittenEndsItBeforeItSounds)
{
    Speaker s;
    if (!s.ready())
        GTEST_SKIP();
    s.synth->textFilter = [](QString t, QString, QList<TextReading>) -> QCoro::Task<SpokenText> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        co_return SpokenText(t);
    };
    TaskOutcome<void> speaking;
    QCoro::Task<> running = task_outcome_detail::capture(s.synth->speak(QStringLiteral("Hello.")), &speaking);
    EXPECT_FALSE(awaitOutcome(s.synth->stop()).error);
    ASSERT_TRUE(s.waitTerminals(1));
    QCoro::waitFor(running);
    QTest::qWait(100);
    EXPECT_EQ(s.timeline, QStringList{QStringLiteral("cancel")});
    EXPECT_EQ(s.output->samples(), 0u);

    // A newer speak overtakes a rewriting one the same way.
    s.timeline.clear();
    s.events.clear();
    TaskOutcome<void> first;
    QCoro::Task<> firstRunning = task_outcome_detail::capture(s.synth->speak(QStringLiteral("One.")), &first);
    s.synth->textFilter = nullptr;
    s.speak(QStringLiteral("Two."));
    ASSERT_TRUE(s.waitTerminals(2));
    QCoro::waitFor(firstRunning);
    QTest::qWait(100);
    QStringList ends = s.events.filter(QRegularExpression("completion|cancel|error"));
    ends.sort();
    EXPECT_EQ(ends, (QStringList{"cancel", "completion"}));
    EXPECT_EQ(s.synth->lastSpokenText(), QStringLiteral("Two."));
}

// Japanese is handed over in katakana; its words are reported as the
// written words they read.
TEST(EspeakEngineTest, JapaneseWordsAreTheWrittenWords)
{
    Speaker s;
    if (!s.ready())
        GTEST_SKIP();
    const QString text = QString::fromUtf16(u"日本語の本です。東京へ行く。");
    const QList<AnalyzedToken> tokens{
        {QString::fromUtf16(u"日本語"), {}, {}, QString::fromUtf16(u"ニホンゴ"), 0, 3},
        {QString::fromUtf16(u"の"), {}, {}, QString::fromUtf16(u"ノ"), 3, 4},
        {QString::fromUtf16(u"本"), {}, {}, QString::fromUtf16(u"ホン"), 4, 5},
        {QString::fromUtf16(u"です"), {}, {}, QString::fromUtf16(u"デス"), 5, 7},
        {QString::fromUtf16(u"。"), {}, {}, QString(), 7, 8},
        {QString::fromUtf16(u"東京"), {}, {}, QString::fromUtf16(u"トウキョウ"), 8, 10},
        {QString::fromUtf16(u"へ"), {}, {}, QString::fromUtf16(u"ヘ"), 10, 11},
        {QString::fromUtf16(u"行く"), {}, {}, QString::fromUtf16(u"イク"), 11, 13},
        {QString::fromUtf16(u"。"), {}, {}, QString(), 13, 14},
    };
    s.synth->textFilter = [tokens](QString t, QString, QList<TextReading>) -> QCoro::Task<SpokenText> {
        co_return JapaneseSpeechText::replaceKanji(t, tokens);
    };
    awaitOutcome(s.synth->setLanguage(QStringLiteral("ja-JP")));
    s.speak(text);
    EXPECT_EQ(s.synth->lastSpokenText(), QString::fromUtf16(u"ニホンゴのホンです。トウキョウへイク。"));
    ASSERT_TRUE(s.waitTerminals(1));
    QTest::qWait(50);
    EXPECT_EQ(s.events.last(), QStringLiteral("completion"));
    ASSERT_EQ(s.words.size(), 2);
    EXPECT_EQ(s.words[0].start, 0);
    EXPECT_EQ(s.words[0].end, 7);
    EXPECT_EQ(s.words[0].word, QString::fromUtf16(u"日本語の本です"));
    EXPECT_EQ(s.words[1].start, 8);
    EXPECT_EQ(s.words[1].end, 13);
    EXPECT_EQ(s.words[1].word, QString::fromUtf16(u"東京へ行く"));
    EXPECT_EQ(s.wordTexts.first(), text);
}
