// What reaches the voice of a Japanese text: a ruby's reading over its own
// base only and the analyser's reading for the rest of the word, the
// dictionary's reading of a character no word reads, and no character the
// voice would spell out ("Chinese letter", "Japanese letter", "letter
// 3005"), over the Japanese fixture books too.
#include "epub/epub_v2_resolver.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/local_text_analyser_impl.h"
#include "language/speech/book_ruby_readings.h"
#include "language/speech/epub_tts_extractor.h"
#include "language/speech/japanese_speech_text.h"
#include "native_bridge/native_bridge.h"
#include "support/fixture_books.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace {

using TokenAt = std::tuple<int, int, const char16_t *>;

QList<AnalyzedToken> analysedTokens(const QString &text, const QList<TokenAt> &specs)
{
    QList<AnalyzedToken> tokens;
    for (const auto &[start, end, reading] : specs)
        tokens.append({text.mid(start, end - start), {}, {}, QString::fromUtf16(reading), start, end});
    return tokens;
}

TextReading ruby(int start, int end, const char16_t *reading)
{
    return {start, end, QString::fromUtf16(reading)};
}

// The analyser of the machine's IPA dictionary, or none.
struct RealAnalyser
{
    NativeBridge bridge;
    std::unique_ptr<DictionaryManager> dictionaries;
    std::unique_ptr<LocalTextAnalyserImpl> analyser;

    RealAnalyser()
    {
        bridge.setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
        awaitOutcome(bridge.init());
        if (!bridge.isAvailable() || !QFileInfo::exists(DictionaryManager::defaultJapaneseTokenizerFolder()))
            return;
        dictionaries = std::make_unique<DictionaryManager>(QString(), nullptr, &bridge);
        analyser = std::make_unique<LocalTextAnalyserImpl>(bridge, *dictionaries);
    }

    QString spoken(const QString &text, const QList<TextReading> &readings = {})
    {
        const auto outcome = awaitOutcome(JapaneseSpeechText::forLocale(analyser.get(), text, QStringLiteral("ja"), readings));
        return outcome.value ? outcome.value->text : QStringLiteral("error: ") + outcome.error.value_or(QString());
    }
};

// What espeak-ng's Japanese voice spells out by its name or code: letters
// (and letter-like numbers: 〇, Ⅱ) beyond kana and ASCII, which takes in
// kanji, 々 〆, ヶ, the iteration marks ゝ ヽ and full-width letters; and the
// middle dot and the sound mark ゜. Other marks it passes over in silence.
bool voiceSpellsOut(char32_t u)
{
    if ((u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30F4) || u == 0x30FC || u < 0x80)
        return false;
    if (u == 0x30FB || u == 0x309C)
        return true;
    const QChar::Category category = QChar::category(u);
    return QChar::isLetter(u) || category == QChar::Number_Letter;
}

QString spelledOutCharacters(const QString &spoken)
{
    QString out;
    for (const char32_t u : spoken.toUcs4())
        if (voiceSpellsOut(u))
            out += QString::fromUcs4(&u, 1);
    return out;
}

} // namespace

// A ruby reads its own base; the rest of the word it covers in part keeps
// the analyser's reading for that part (Kusamakura: 腋 わき of 腋の下, 躍 おど
// of 躍り出, 菜 な of 菜の花). Tokens as the analyser gives them.
TEST(JapaneseSpeechTextTest, ARubyReplacesOnlyItsOwnBase)
{
    struct Case
    {
        const char *name;
        const char16_t *text;
        QList<TokenAt> tokens;
        QList<TextReading> readings;
        const char16_t *spoken;
    };
    const QList<Case> cases{
        {"the rest of the word keeps its reading", u"腋の下から", {{0, 3, u"ワキノシタ"}, {3, 5, u"カラ"}},
         {ruby(0, 1, u"わき")}, u"わきのシタから"},
        {"kana between the kanji", u"躍り出した", {{0, 3, u"オドリデ"}, {3, 4, u"シ"}, {4, 5, u"タ"}},
         {ruby(0, 1, u"おど")}, u"おどりデした"},
        {"the ruby over the start of a run of kanji", u"絵具箱に", {{0, 3, u"エノグバコ"}, {3, 4, u"ニ"}},
         {ruby(0, 2, u"えのぐ")}, u"えのぐバコに"},
        {"the ruby over the end of a run of kanji", u"山道を", {{0, 2, u"ヤマミチ"}, {2, 3, u"ヲ"}},
         {ruby(1, 2, u"みち")}, u"ヤマみちを"},
        // The ruby's reading is not in the word's: its neighbours are read
        // by their own readings.
        {"the ruby inside a run of kanji", u"絵具箱", {{0, 3, u"エノグバコ"}}, {ruby(1, 2, u"ぐ")}, u"エぐハコ"},
        {"a reading that does not fit the word", u"腋の下", {{0, 3, u"ワキシタ"}}, {ruby(0, 1, u"わき")}, u"わきのシタ"},
        {"a ruby over two words", u"絵の具箱", {{0, 3, u"エノグ"}, {3, 4, u"ハコ"}}, {ruby(2, 4, u"ぐばこ")},
         u"エのぐばこ"},
        // A gloss in kanji over the base (the annotation sample's 呎 over 尺).
        {"a ruby in kanji is no reading", u"六百尺の", {{0, 1, u"ロク"}, {1, 2, u"ヒャク"}, {2, 3, u"シャク"}, {3, 4, u"ノ"}},
         {ruby(2, 3, u"呎")}, u"ロッピャクシャクの"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf16(c.text);
        const SpokenText spoken = JapaneseSpeechText::replaceKanji(text, analysedTokens(text, c.tokens), c.readings);
        EXPECT_EQ(spoken.text, QString::fromUtf16(c.spoken)) << spoken.text.toStdString();
        EXPECT_EQ(spoken.original, text);
    }

    // The spoken words map back onto their written parts.
    const QString text = QString::fromUtf16(u"腋の下から");
    const SpokenText spoken = JapaneseSpeechText::replaceKanji(text, analysedTokens(text, {{0, 3, u"ワキノシタ"}, {3, 5, u"カラ"}}),
                                                               {ruby(0, 1, u"わき")});
    EXPECT_EQ(spoken.originalRange(0, 2), std::make_pair(0, 1));
    EXPECT_EQ(spoken.originalRange(3, 5), std::make_pair(2, 3));
    EXPECT_EQ(spoken.originalRange(5, 7), std::make_pair(3, 5));
}

// A kanji no word reads (the analyser does not know the word) is read by
// the dictionary's reading of the character; the marks the voice would
// spell out are read as what they stand for.
TEST(JapaneseSpeechTextTest, CharactersNoWordReadsAreReadOneByOne)
{
    struct Case
    {
        const char *name;
        const char16_t *text;
        QList<TokenAt> tokens;
        const char16_t *spoken;
    };
    const QList<Case> cases{
        {"a word the analyser does not know", u"愚陀仏。", {{0, 1, u"グ"}, {1, 3, u""}, {3, 4, u"。"}}, u"グダホトケ。"},
        {"a compound no word reads takes on readings", u"迷亭。", {{0, 2, u""}, {2, 3, u"。"}}, u"メイテイ。"},
        // Okurigana written after a kanji whose reading holds them are said once.
        {"a kanji alone before kana its reading ends in", u"己れの", {{0, 1, u""}, {1, 2, u"レ"}, {2, 3, u"ノ"}},
         u"オノれの"},
        {"仝 is ditto", u"仝上", {{0, 1, u"仝"}, {1, 2, u"ウエ"}}, u"ドウウエ"},
        {"a symbol's own spelling is no reading", u"〆切", {{0, 1, u"〆"}, {1, 2, u"キリ"}}, u"シメキリ"},
        {"々 repeats the kanji before it", u"人々", {{0, 1, u"ヒト"}, {1, 2, u"々"}}, u"ヒトヒト"},
        {"ゝ and ヽ repeat the kana before them", u"こゝろハヽ", {{0, 1, u"コ"}, {1, 2, u"ゝ"}, {2, 3, u"ロ"}, {3, 5, u""}},
         u"こころハハ"},
        {"ゞ and ヾ voice it", u"いすゞ", {{0, 2, u"イス"}, {2, 3, u"ゞ"}}, u"いすず"},
        {"full-width letters and the middle dot", u"ＡＢ・ｃｄ", {{0, 2, u""}, {2, 3, u"・"}, {3, 5, u""}}, u"AB cd"},
        {"a kanji only KANJIDIC reads: its kun reading before okurigana, else its on reading",
         u"掩う嚴が歸仁", {{0, 1, u""}, {1, 2, u"ウ"}, {2, 3, u""}, {3, 4, u"ガ"}, {4, 6, u""}}, u"オオうゲンがキジン"},
        {"a kanji the dictionary cannot read is left out", u"\U0002000Bの", {{0, 2, u""}, {2, 3, u"ノ"}}, u"の"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf16(c.text);
        const SpokenText spoken = JapaneseSpeechText::replaceKanji(text, analysedTokens(text, c.tokens));
        EXPECT_EQ(spoken.text, QString::fromUtf16(c.spoken)) << spoken.text.toStdString();
        EXPECT_EQ(spoken.original, text);
    }

    // A word read by the analyser, before kana its reading ends in: said
    // once after a kanji alone (己 オノレ, れ), kept before a particle (私
    // ワタシ, しか).
    const auto withPartsOfSpeech = [](const QString &text, const QList<std::tuple<int, int, const char16_t *, const char16_t *>> &specs) {
        QList<AnalyzedToken> tokens;
        for (const auto &[start, end, reading, partOfSpeech] : specs)
            tokens.append({text.mid(start, end - start), QString::fromUtf16(partOfSpeech), {}, QString::fromUtf16(reading), start, end});
        return tokens;
    };
    const QString own = QString::fromUtf16(u"己れの");
    EXPECT_EQ(JapaneseSpeechText::replaceKanji(own, withPartsOfSpeech(own, {{0, 1, u"オノレ", u"名詞"}, {1, 2, u"レ", u"助動詞"},
                                                                         {2, 3, u"ノ", u"助詞"}})).text,
              QString::fromUtf16(u"オノれの"));
    const QString only = QString::fromUtf16(u"私しか");
    EXPECT_EQ(JapaneseSpeechText::replaceKanji(only, withPartsOfSpeech(only, {{0, 1, u"ワタシ", u"名詞"}, {1, 3, u"シカ", u"助詞"}})).text,
              QString::fromUtf16(u"ワタシしか"));
}

// A word the book gives ruby for once (Aozora gives a name's ruby at its
// first appearance) is read by that ruby where it comes again, in any
// chapter, whenever the analyser has no reading of the word as a whole; a
// word the book reads two ways is left to the analyser. Tokens as the
// analyser cuts the second chapter's sentence.
TEST(JapaneseSpeechTextTest, AWordTheBookReadsElsewhereIsReadByThatRuby)
{
    const auto chapter = [](const QString &body) {
        return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                               "<head><title>t</title></head><body>")
                + body + QStringLiteral("</body></html>"))
            .toUtf8();
    };
    const QString opf = QStringLiteral(
        "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier id=\"id\">ruby</dc:identifier>"
        "<dc:title>ruby</dc:title><dc:language>ja</dc:language></metadata><manifest>"
        "<item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"c2\" href=\"ch2.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
        "<spine><itemref idref=\"c1\"/><itemref idref=\"c2\"/></spine></package>");
    ZipBuilder zip;
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"), opf.toUtf8())
        .add(QStringLiteral("OEBPS/ch1.xhtml"),
             chapter(QString::fromUtf16(u"<p><ruby>苦沙弥<rt>くしゃみ</rt></ruby>先生と<ruby>迷亭<rt>めいてい</rt></ruby>。</p>"
                                        u"<p><ruby>今日<rt>こんにち</rt></ruby>、<ruby>寒月<rt>かんげつ</rt></ruby>と"
                                        u"<ruby>寒月<rt>かんづき</rt></ruby>。<ruby>尺<rt>呎</rt></ruby>。</p>")))
        .add(QStringLiteral("OEBPS/ch2.xhtml"),
             chapter(QString::fromUtf16(u"<p>苦沙弥先生は迷亭と今日寒月を見た。</p><p>尺と<ruby>迷亭<rt>めいてい</rt></ruby>。</p>")));
    EpubV2Resolver resolver;
    ASSERT_TRUE(awaitOutcome(resolver.load(zip.build())).finished);
    const auto rubies = awaitOutcome(BookRubyReadings::ofBook(&resolver));
    ASSERT_TRUE(rubies.value);
    auto sentences = awaitOutcome(EpubTtsExtractor::extractChapter(&resolver, QStringLiteral("OEBPS/ch2.xhtml"), false));
    ASSERT_TRUE(sentences.value);
    ASSERT_EQ(sentences.value->size(), 2);
    rubies.value->addTo(*sentences.value);

    const TtsSentence &first = sentences.value->at(0);
    ASSERT_EQ(first.text, QString::fromUtf16(u"苦沙弥先生は迷亭と今日寒月を見た。"));
    // 寒月 is read two ways, 尺's ruby is a gloss: neither is taken.
    EXPECT_EQ(first.readings, (QList<TextReading>{{0, 3, QString::fromUtf16(u"くしゃみ"), true},
                                                  {6, 8, QString::fromUtf16(u"めいてい"), true},
                                                  {9, 11, QString::fromUtf16(u"こんにち"), true}}));
    const QList<TokenAt> tokens{{0, 1, u"ニガ"}, {1, 3, u"サヤ"}, {3, 5, u"センセイ"}, {5, 6, u"ハ"}, {6, 8, u""},
                                {8, 9, u"ト"},  {9, 11, u"キョウ"}, {11, 13, u"カンゲツ"}, {13, 14, u"ヲ"},
                                {14, 15, u"ミ"}, {15, 16, u"タ"}, {16, 17, u"。"}};
    // The analyser splits 苦沙弥 and cannot read 迷亭; it knows 今日.
    EXPECT_EQ(JapaneseSpeechText::replaceKanji(first.text, analysedTokens(first.text, tokens), first.readings).text,
              QString::fromUtf16(u"くしゃみセンセイはめいていとキョウカンゲツをミた。"));
    // The ruby over the word itself stays the only reading there.
    const TtsSentence &second = sentences.value->at(1);
    EXPECT_EQ(second.readings, (QList<TextReading>{{2, 4, QString::fromUtf16(u"めいてい")}}));
    // Without the analyser, a word of the book inside a longer run of kanji is not cut out of it.
    const QString bare = JapaneseSpeechText::replaceKanji(QString::fromUtf16(u"迷亭と大迷亭"), {},
                                                          {{0, 2, QString::fromUtf16(u"めいてい"), true},
                                                           {4, 6, QString::fromUtf16(u"めいてい"), true}})
                             .text;
    EXPECT_TRUE(bare.startsWith(QString::fromUtf16(u"めいていと"))) << bare.toStdString();
    EXPECT_FALSE(bare.mid(5).contains(QString::fromUtf16(u"めいてい"))) << bare.toStdString();
}

// Kusamakura's sentences as the reader hands them over, through the real
// analyser: words a listener heard spelled out.
TEST(JapaneseSpeechTextTest, KusamakurasSentencesReachTheVoiceInKana)
{
    RealAnalyser real;
    if (!real.analyser)
        GTEST_SKIP() << "no Japanese tokenizer";
    struct Case
    {
        const char16_t *text;
        QList<TextReading> readings;
        const char16_t *spoken;
    };
    const QList<Case> cases{
        {u"肩にかけた絵の具箱が腋の下から躍り出しただけで、", {ruby(10, 11, u"わき"), ruby(15, 16, u"おど")},
         u"カタにかけたエノグバコがわきのシタからおどりデしただけで、"},
        {u"俳号は愚陀仏。", {}, u"ハイゴウはグダブツ。"},
        {u"菜の花が咲いた。", {ruby(0, 1, u"な")}, u"なのハナがサイた。"},
    };
    for (const Case &c : cases) {
        const QString spoken = real.spoken(QString::fromUtf16(c.text), c.readings);
        EXPECT_EQ(spoken, QString::fromUtf16(c.spoken)) << spoken.toStdString();
    }
}

// Ordinary phrases through the real analyser, each reading checked by ear
// as a Japanese reader says it: numbers, dates and counters, 分 as a tenth,
// 〇, okurigana after a kanji alone, and a name with ruby. Kana the text
// writes stay as written.
TEST(JapaneseSpeechTextTest, OrdinaryPhrasesAreReadAsAJapaneseReaderSaysThem)
{
    RealAnalyser real;
    if (!real.analyser)
        GTEST_SKIP() << "no Japanese tokenizer";
    const auto elsewhere = [](int start, int end, const char16_t *reading) {
        return TextReading{start, end, QString::fromUtf16(reading), true};
    };
    struct Case
    {
        const char16_t *text;
        QList<TextReading> readings;
        const char16_t *spoken;
    };
    const QList<Case> cases{
        // Numbers and counters.
        {u"彼は二六時中そればかり考えている。", {}, u"カレはニロクジチュウそればかりカンガエている。"},
        {u"主人は二六時中書斎にいる。", {}, u"シュジンはニロクジチュウショサイにいる。"},
        {u"濃度は〇・五だった。", {}, u"ノウドはレイテンゴだった。"},
        {u"〇三から始まる番号", {}, u"ゼロサンからハジマルバンゴウ"},
        {u"五分刈りの頭", {}, u"ゴブガリのアタマ"},
        {u"八分通り出来た。", {}, u"ハチブドオリデキた。"},
        {u"腹八分目に医者いらず", {}, u"ハラハチブメにイシャいらず"},
        {u"五分五分", {}, u"ゴブゴブ"},
        {u"十分だ。", {}, u"ジュウブンだ。"},
        {u"二十歳の時、三十分待った。", {}, u"ハタチのトキ、サンジュップンマッた。"},
        {u"八時に起きた。", {}, u"ハチジにオキた。"},
        {u"二人と三人", {}, u"フタリとサンニン"},
        // Dates, and a month that is a count of months.
        {u"一月ほど経った。", {}, u"ヒトツキほどタッた。"},
        {u"一月一日", {}, u"イチガツツイタチ"},
        {u"四月一日に一人で来た。", {}, u"シガツツイタチにヒトリでキた。"},
        {u"廿八日の晩", {}, u"ニジュウハチニチのバン"},
        // Okurigana after a kanji alone, and a character the analyser cannot read.
        {u"己れの顔", {}, u"オノれのカオ"},
        // Okurigana the analyser cuts off as a word of its own are said once.
        {u"昔しこの村に来た。", {}, u"ムカしこのムラにキた。"},
        {u"なんでも昔し、", {}, u"なんでもムカし、"},
        {u"渡る湯煙りの", {}, u"ワタルユケムりの"},
        {u"振り見返えると", {}, u"フリミカえると"},
        {u"極端まで描がき尽そうとす", {}, u"キョクタンまでエがきツクソうとす"},
        {u"一つ先きの駅で降りた。", {}, u"ヒトツサきのエキでオリた。"},
        // A kanji taken for a name (驚 オドロキ) before its verb's ending:
        // the written kana replace the reading's tail they stand for.
        {u"驚ろいた顔", {}, u"オドろいたカオ"},
        {u"驚ろく。", {}, u"オドろく。"},
        {u"驚いた顔", {}, u"オドロイたカオ"},
        // ... but a word before する keeps its reading, and a word after a
        // kanji keeps its kana.
        {u"規則を無視した。", {}, u"キソクをムシした。"},
        {u"灰いろの空", {}, u"ハイいろのソラ"},
        {u"林やはり来た。", {}, u"ハヤシやはりキた。"},
        // 々 after a mark repeats the kanji before the mark.
        {u"時。々来る。", {}, u"トキ。トキクル。"},
        // A compound of kanji the analyser cannot read, in a book that never
        // glosses it: the kanji's on readings, not their readings one by one.
        {u"迷亭は笑った。", {}, u"メイテイはワラッた。"},
        {u"落雲館の生徒が騒ぐ。", {}, u"ラクウンカンのセイトがサワグ。"},
        {u"苦沙弥先生の家", {}, u"クサミセンセイのイエ"},
        {u"遠州の茶", {}, u"エンシュウのチャ"},
        // ... also where the analyser cuts off the first kanji as a word and
        // takes the rest for a given name (苦|沙弥 サヤ), or knows the first
        // kanji alone and not the rest (愚|陀仏); a kanji that is a word of its
        // own before a given name keeps both readings.
        {u"主人苦沙弥は笑った。", {}, u"シュジンクサミはワラッた。"},
        {u"先生、苦沙弥君が来た。", {}, u"センセイ、クサミクンがキた。"},
        {u"俳号は愚陀仏、", {}, u"ハイゴウはグダブツ、"},
        {u"孤愁高雲際。", {}, u"コシュウコウウンサイ。"},
        {u"兄太郎と父清", {}, u"アニタロウとチチキヨシ"},
        // Classical words the analyser cannot put together keep their
        // characters' own readings: no on reading for 此 (コ, not シ). A
        // kanji standing alone is the adverb or conjunction the dictionary
        // writes with it and one kana (及び, 凡そ).
        {u"又此岬より", {}, u"マタコミサキより"},
        {u"機械及附属品", {}, u"キカイオヨビフゾクヒン"},
        {u"活動写真機械及附属品", {}, u"カツドウシャシンキカイオヨビフゾクヒン"},
        {u"凡廿五六丁にして", {}, u"オヨソニジュウゴロクチョウにして"},
        {u"平凡な人と凡ての人", {}, u"ヘイボンなヒトとスベテのヒト"},
        {u"同上は仝と書く。", {}, u"ドウジョウはドウとカク。"},
        // The classical 出づ (抜け出でた: ヌケイでた) the analyser takes for
        // 出る with a second でる after it; 出 with a plain で after it is デ.
        {u"ともかくもと抜け出でた布団の穴に", {}, u"ともかくもとヌケイでたフトンのアナに"},
        {u"萌え出でた若葉", {}, u"モエイでたワカバ"},
        {u"人出で賑わう", {}, u"ヒトデでニギワウ"},
        // The book's ruby: over the name, and given for it elsewhere; a word
        // the analyser knows keeps its reading.
        {u"苦沙弥先生", {ruby(0, 3, u"くしゃみ")}, u"くしゃみセンセイ"},
        {u"苦沙弥先生", {elsewhere(0, 3, u"くしゃみ")}, u"くしゃみセンセイ"},
        {u"迷亭は笑った。", {elsewhere(0, 2, u"めいてい")}, u"めいていはワラッた。"},
        {u"今日は寒い。", {elsewhere(0, 2, u"こんにち")}, u"キョウはサムイ。"},
        // A number the analysis reads keeps its number reading: the book's
        // ruby over one 第一 says nothing of the others.
        {u"第一に考える。", {elsewhere(0, 2, u"だいち")}, u"ダイイチにカンガエル。"},
    };
    for (const Case &c : cases) {
        const QString spoken = real.spoken(QString::fromUtf16(c.text), c.readings);
        EXPECT_EQ(spoken, QString::fromUtf16(c.spoken)) << QString::fromUtf16(c.text).toStdString() << " read " << spoken.toStdString();
    }
}

// The Japanese fixture books read once for all the checks below: every
// sentence, with its ruby, through the real analyser as read-aloud hands it
// to the voice.
class JapaneseBookSpeech : public ::testing::Test
{
protected:
    struct Sentence
    {
        TtsSentence sentence;
        SpokenText spoken;
    };
    struct Book
    {
        const char *path;
        const char *record; // file name under tests/speech/data/spoken_texts
        QList<Sentence> sentences;
    };

    static void SetUpTestSuite()
    {
        if (!fixturesPresent())
            return;
        real = new RealAnalyser;
        if (!real->analyser)
            return;
        books = new QList<Book>{
            {"books/epub/idpf-kusamakura-japanese-vertical-writing.epub", "kusamakura.txt", {}},
            {"books/aozora/koten-reader-127_15260-rashomon-utf8.html", "rashomon.txt", {}},
            {"books/aozora/aozora2html-chukiichiran_kinyurei.html", "aozora-annotation-sample.txt", {}},
        };
        for (Book &book : *books) {
            QFile file(fixturePath(QString::fromLatin1(book.path)));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            EpubV2Resolver resolver;
            if (!awaitOutcome(resolver.load(file.readAll())).finished)
                continue;
            // As read-aloud reads a chapter: with the ruby the book gives its words elsewhere.
            const auto rubies = awaitOutcome(BookRubyReadings::ofBook(&resolver));
            for (const QString &path : resolver.spine()) {
                auto extracted = awaitOutcome(EpubTtsExtractor::extractChapter(&resolver, path, false));
                if (!extracted.value)
                    continue;
                if (rubies.value)
                    rubies.value->addTo(*extracted.value);
                for (const TtsSentence &sentence : std::as_const(*extracted.value)) {
                    const auto spoken = awaitOutcome(
                        JapaneseSpeechText::forLocale(real->analyser.get(), sentence.text, QStringLiteral("ja"), sentence.readings));
                    book.sentences.append({sentence, spoken.value.value_or(SpokenText())});
                }
            }
        }
    }

    static void TearDownTestSuite()
    {
        delete books;
        books = nullptr;
        delete real;
        real = nullptr;
    }

    void SetUp() override
    {
        QUORVEL_SKIP_WITHOUT_FIXTURES();
        if (!real || !real->analyser)
            GTEST_SKIP() << "no Japanese tokenizer";
    }

    // One line a sentence: where it lies, and the text the voice is given.
    static QStringList recordLines(const Book &book)
    {
        QStringList lines;
        for (const Sentence &s : book.sentences)
            lines.append(QStringLiteral("%1 %2-%3\t%4").arg(s.sentence.nodeId).arg(s.sentence.start).arg(s.sentence.end)
                             .arg(s.spoken.text));
        return lines;
    }

    static RealAnalyser *real;
    static QList<Book> *books;
};

RealAnalyser *JapaneseBookSpeech::real = nullptr;
QList<JapaneseBookSpeech::Book> *JapaneseBookSpeech::books = nullptr;

// None of the books' sentences holds a character the voice would spell out.
TEST_F(JapaneseBookSpeech, NoSentenceOfTheBooksReachesTheVoiceWithACharacterItSpellsOut)
{
    int sentences = 0;
    for (const Book &book : std::as_const(*books)) {
        SCOPED_TRACE(book.path);
        ASSERT_FALSE(book.sentences.isEmpty());
        int failures = 0;
        for (const Sentence &s : book.sentences) {
            ++sentences;
            const QString spelled = spelledOutCharacters(s.spoken.text);
            if (!spelled.isEmpty() && ++failures <= 20)
                ADD_FAILURE() << "spells out " << spelled.toStdString() << " in " << s.spoken.text.toStdString()
                              << " (" << s.sentence.text.toStdString() << ")";
        }
        EXPECT_EQ(failures, 0);
    }
    EXPECT_GT(sentences, 3000);
    RecordProperty("sentences", sentences);
}

// The text the voice is given for every sentence, against the record kept
// beside this test (tests/speech/data/spoken_texts). A change to readings
// that changes a sentence rewrites the record in the same commit:
// QUORVEL_WRITE_SPOKEN_TEXTS=1 rewrites it, and `git diff` shows each
// sentence that now reads otherwise.
TEST_F(JapaneseBookSpeech, SpokenTextsStayAsRecorded)
{
    const bool write = qEnvironmentVariableIntValue("QUORVEL_WRITE_SPOKEN_TEXTS") == 1;
    for (const Book &book : std::as_const(*books)) {
        SCOPED_TRACE(book.path);
        ASSERT_FALSE(book.sentences.isEmpty());
        const QString path = QStringLiteral(QUORVEL_SOURCE_DIR "/tests/speech/data/spoken_texts/")
                             + QString::fromLatin1(book.record);
        const QStringList actual = recordLines(book);
        if (write) {
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write((actual.join(u'\n') + u'\n').toUtf8());
            continue;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no record at " << path.toStdString();
        QStringList expected = QString::fromUtf8(file.readAll()).split(u'\n');
        if (!expected.isEmpty() && expected.last().isEmpty())
            expected.removeLast();
        int differences = 0;
        for (qsizetype i = 0; i < std::max(expected.size(), actual.size()); ++i) {
            const QString want = expected.value(i);
            const QString got = actual.value(i);
            if (want != got && ++differences <= 10)
                ADD_FAILURE() << "line " << i + 1 << " of " << book.record << "\n  recorded: " << want.toStdString()
                              << "\n  now:      " << got.toStdString();
        }
        EXPECT_EQ(differences, 0) << "sentences read otherwise than recorded in " << path.toStdString()
                                  << " (QUORVEL_WRITE_SPOKEN_TEXTS=1 rewrites the record)";
    }
    if (write)
        GTEST_SKIP() << "records written";
}

// Every kanji of every sentence lies in a part the voice is given a reading
// for, and that reading is not empty: none is dropped without a word. The
// kanji no source here can read are listed with the reason; the list is the
// whole of what the books drop.
TEST_F(JapaneseBookSpeech, EveryKanjiIsGivenAReading)
{
    // Neither the IPA dictionary nor KANJIDIC (which lists the JIS X 0208
    // kanji only) reads these; Kusamakura's Chinese verse. (嫉妒 is read by
    // the ruby the book gives it elsewhere.)
    const QStringList unread{QString::fromUtf16(u"笻 in 停笻而矚目。"), QString::fromUtf16(u"蠨 in 蠨蛸掛不動。"),
                             QString::fromUtf16(u"邈 in 緬邈白雲郷。")};
    QStringList dropped;
    for (const Book &book : std::as_const(*books)) {
        ASSERT_FALSE(book.sentences.isEmpty()) << book.path;
        for (const Sentence &s : book.sentences) {
            const QString &original = s.spoken.original;
            for (qsizetype at = 0; at < original.size(); ++at) {
                const char32_t u = QStringView(original).mid(at).toUcs4().value(0);
                if (!QChar::isLetter(u) || QChar::script(u) != QChar::Script_Han || u == 0x3005)
                    continue;
                const auto piece = std::find_if(s.spoken.pieces.cbegin(), s.spoken.pieces.cend(),
                                                [at](const SpokenText::Piece &p) {
                                                    return p.originalStart <= at && at < p.originalEnd;
                                                });
                if (piece == s.spoken.pieces.cend() || piece->spokenEnd == piece->spokenStart)
                    dropped.append(QString::fromUcs4(&u, 1) + QStringLiteral(" in ") + original);
            }
        }
    }
    dropped.sort();
    EXPECT_EQ(dropped.join(u'\n').toStdString(), unread.join(u'\n').toStdString());
}
