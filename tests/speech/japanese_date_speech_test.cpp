// Months and days of the month as a Japanese reader says them, in the text
// handed to espeak-ng, and the word positions of that text mapped back onto
// the written date.
#include "language/dictionary/dictionary_manager.h"
#include "language/local_text_analyser_impl.h"
#include "language/speech/japanese_speech_text.h"
#include "native_bridge/native_bridge.h"
#include "support/task_outcome.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <tuple>

namespace {

using TokenSpec = std::tuple<int, int, const char16_t *>;

QList<AnalyzedToken> tokensOf(const QString &text, const QList<TokenSpec> &specs)
{
    QList<AnalyzedToken> tokens;
    for (const auto &[start, end, reading] : specs)
        tokens.append({text.mid(start, end - start), {}, {}, QString::fromUtf16(reading), start, end});
    return tokens;
}

} // namespace

// The analyser reads 月 after a number as ツキ and 日 as ニチ; a month and a
// day are one word each with their own reading. Tokens as the analyser
// splits the texts.
TEST(JapaneseDateSpeechTest, MonthsAndDaysAreReadAsDates)
{
    struct Case
    {
        const char *name;
        const char16_t *text;
        QList<TokenSpec> tokens;
        const char16_t *spoken;
    };
    const QList<Case> cases{
        {"digits", u"慶応3年1月5日に生まれた。",
         {{0, 2, u"ケイオウ"}, {2, 3, u""}, {3, 4, u"ネン"}, {4, 5, u""}, {5, 6, u"ツキ"}, {6, 7, u""},
          {7, 8, u"ニチ"}, {8, 9, u"ニ"}, {9, 12, u"ウマレ"}, {12, 13, u"タ"}, {13, 14, u"。"}},
         u"ケイオウ3ネンイチガツイツカにウマレた。"},
        {"kanji numerals", u"一月五日", {{0, 1, u"イチ"}, {1, 2, u"ツキ"}, {2, 3, u"ゴ"}, {3, 4, u"ニチ"}},
         u"イチガツイツカ"},
        {"kanji numerals as one token", u"十二月二十四日", {{0, 3, u"ジュウニツキ"}, {3, 7, u"ニジュウヨンニチ"}},
         u"ジュウニガツニジュウヨッカ"},
        {"full-width digits", u"４月２０日", {{0, 1, u"ヨン"}, {1, 2, u"ツキ"}, {2, 4, u"ニジュウ"}, {4, 5, u"ニチ"}},
         u"シガツハツカ"},
        {"the special days", u"5月1日2日3日4日6日7日8日9日10日14日",
         {{0, 1, u""},   {1, 2, u"ツキ"},   {2, 3, u""},   {3, 4, u"ニチ"},   {4, 5, u""},   {5, 6, u"ニチ"},
          {6, 7, u""},   {7, 8, u"ニチ"},   {8, 9, u""},   {9, 10, u"ニチ"},  {10, 11, u""}, {11, 12, u"ニチ"},
          {12, 13, u""}, {13, 14, u"ニチ"}, {14, 15, u""}, {15, 16, u"ニチ"}, {16, 17, u""}, {17, 18, u"ニチ"},
          {18, 20, u""}, {20, 21, u"ニチ"}, {21, 23, u""}, {23, 24, u"ニチ"}},
         u"ゴガツツイタチフツカミッカヨッカムイカナノカヨウカココノカトオカジュウヨッカ"},
        {"other days are ニチ", u"11日と31日", {{0, 2, u""}, {2, 3, u"ニチ"}, {3, 4, u"ト"}, {4, 6, u""}, {6, 7, u"ニチ"}},
         u"ジュウイチニチとサンジュウイチニチ"},
        {"a day's length", u"1日中", {{0, 1, u""}, {1, 2, u"ニチ"}, {2, 3, u"ジュウ"}}, u"イチニチジュウ"},
        {"no month 13 nor day 32", u"13月32日",
         {{0, 2, u""}, {2, 3, u"ツキ"}, {3, 5, u""}, {5, 6, u"ニチ"}}, u"13ツキ32ニチ"},
        {"decimals and ordinals are no dates", u"0.5日第1日",
         {{0, 3, u""}, {3, 4, u"ニチ"}, {4, 5, u"ダイ"}, {5, 6, u""}, {6, 7, u"ニチ"}}, u"0.5ニチダイ1ニチ"},
        {"a word of its own keeps its reading", u"三日月と五月雨", {{0, 3, u"ミカヅキ"}, {3, 4, u"ト"}, {4, 7, u"サミダレ"}},
         u"ミカヅキとサミダレ"},
        {"a numeral inside a word", u"唯一日本", {{0, 2, u"ユイイツ"}, {2, 4, u"ニホン"}}, u"ユイイツニホン"},
        {"full-width digits elsewhere are spoken", u"３人", {{0, 1, u"サン"}, {1, 2, u"ニン"}}, u"3ニン"},
        {"a count of days written with 百", u"三百二十日かかった。",
         {{0, 1, u"サン"}, {1, 2, u"ヒャク"}, {2, 3, u"ニ"}, {3, 4, u"ジュウ"}, {4, 5, u"ニチ"}, {5, 8, u"カカッ"},
          {8, 9, u"タ"}, {9, 10, u"。"}},
         u"サンビャクニジュウニチかかった。"},
        {"one day is counted", u"一日も早く", {{0, 2, u"ツイタチ"}, {2, 3, u"モ"}, {3, 5, u"ハヤク"}},
         u"イチニチもハヤク"},
        {"once a day", u"1日1回", {{0, 1, u""}, {1, 2, u"ニチ"}, {2, 3, u""}, {3, 4, u"カイ"}}, u"イチニチ1カイ"},
        {"the first day", u"1日目", {{0, 1, u""}, {1, 2, u"ニチ"}, {2, 3, u"メ"}}, u"イチニチメ"},
        {"a day's worth", u"1日分", {{0, 1, u""}, {1, 2, u"ニチ"}, {2, 3, u"ブン"}}, u"イチニチブン"},
        {"the first of a month", u"四月一日", {{0, 1, u"ヨン"}, {1, 2, u"ツキ"}, {2, 4, u"ツイタチ"}}, u"シガツツイタチ"},
        {"the first of every month", u"毎月1日", {{0, 2, u"マイツキ"}, {2, 3, u""}, {3, 4, u"ニチ"}},
         u"マイツキツイタチ"},
        {"a month and a day are counts", u"1か月1日",
         {{0, 1, u""}, {1, 2, u"カ"}, {2, 3, u"ゲツ"}, {3, 4, u""}, {4, 5, u"ニチ"}}, u"1かゲツイチニチ"},
        {"a date in digits", u"5月20日", {{0, 1, u""}, {1, 2, u"ツキ"}, {2, 4, u""}, {4, 5, u"ニチ"}}, u"ゴガツハツカ"},
        {"hundreds and thousands with their sound changes", u"三百、六百、八百、三千、八千人",
         {{0, 1, u"サン"}, {1, 2, u"ヒャク"}, {2, 3, u"、"}, {3, 4, u"ロク"}, {4, 5, u"ヒャク"}, {5, 6, u"、"},
          {6, 7, u"ハチ"}, {7, 8, u"ヒャク"}, {8, 9, u"、"}, {9, 10, u"サン"}, {10, 11, u"セン"}, {11, 12, u"、"},
          {12, 13, u"ハチ"}, {13, 14, u"セン"}, {14, 15, u"ニン"}},
         u"サンビャク、ロッピャク、ハッピャク、サンゼン、ハッセンニン"},
        {"ten thousands and hundred millions", u"一万五千三百円と二億",
         {{0, 1, u"イチ"}, {1, 2, u"マン"}, {2, 3, u"ゴ"}, {3, 4, u"セン"}, {4, 5, u"サン"}, {5, 6, u"ヒャク"},
          {6, 7, u"エン"}, {7, 8, u"ト"}, {8, 9, u"ニ"}, {9, 10, u"オク"}},
         u"イチマンゴセンサンビャクエンとニオク"},
        {"words holding numerals keep their readings", u"八百屋と万一と二十歳",
         {{0, 3, u"ヤオヤ"}, {3, 4, u"ト"}, {4, 6, u"マンイチ"}, {6, 7, u"ト"}, {7, 10, u"ハタチ"}},
         u"ヤオヤとマンイチとハタチ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf16(c.text);
        const SpokenText spoken = JapaneseSpeechText::replaceKanji(text, tokensOf(text, c.tokens));
        EXPECT_EQ(spoken.text, QString::fromUtf16(c.spoken)) << spoken.text.toStdString();
        EXPECT_EQ(spoken.original, text);
    }

    // Without the analyser, dates in digits are still read.
    EXPECT_EQ(JapaneseSpeechText::replaceKanji(QString::fromUtf16(u"5日に"), {}).text,
              QString::fromUtf16(u"イツカに"));
    // The book's ruby wins over the date's reading.
    EXPECT_EQ(JapaneseSpeechText::replaceKanji(QString::fromUtf16(u"1日"), {}, {{0, 2, QString::fromUtf16(u"いちにち")}})
                  .text,
              QString::fromUtf16(u"いちにち"));
}

// The highlight that follows the speech: a spoken date word is its written
// date, and the words after it keep their places.
TEST(JapaneseDateSpeechTest, SpokenDateWordsMapBackOntoTheWrittenDate)
{
    const QString text = QString::fromUtf16(u"慶応3年1月5日に生まれた。");
    const SpokenText spoken = JapaneseSpeechText::replaceKanji(
        text, tokensOf(text, {{0, 2, u"ケイオウ"}, {2, 3, u""}, {3, 4, u"ネン"}, {4, 5, u""}, {5, 6, u"ツキ"},
                              {6, 7, u""}, {7, 8, u"ニチ"}, {8, 9, u"ニ"}, {9, 12, u"ウマレ"}, {12, 13, u"タ"}}));
    const auto rangeOf = [&spoken](const char16_t *word) {
        const QString w = QString::fromUtf16(word);
        const int at = int(spoken.text.indexOf(w));
        EXPECT_GE(at, 0) << w.toStdString();
        return spoken.originalRange(at, at + int(w.size()));
    };
    EXPECT_EQ(rangeOf(u"イチガツ"), std::make_pair(4, 6));
    EXPECT_EQ(rangeOf(u"イツカ"), std::make_pair(6, 8));
    EXPECT_EQ(rangeOf(u"ガツイツ"), std::make_pair(4, 8));
    EXPECT_EQ(rangeOf(u"に"), std::make_pair(8, 9));
    EXPECT_EQ(rangeOf(u"。"), std::make_pair(13, 14));
    // Full-width digits are one to one.
    const QString wide = QString::fromUtf16(u"３年");
    const SpokenText spokenWide = JapaneseSpeechText::replaceKanji(wide, tokensOf(wide, {{0, 1, u"サン"}, {1, 2, u"ネン"}}));
    EXPECT_EQ(spokenWide.text, QString::fromUtf16(u"3ネン"));
    EXPECT_EQ(spokenWide.originalRange(0, 1), std::make_pair(0, 1));
    EXPECT_EQ(spokenWide.originalRange(1, 3), std::make_pair(1, 2));
}

// With the real tokenizer (Debian's IPADIC), number phrases as novels write
// them: the date of Kusamakura's cover page and the same date in kanji
// numerals and in full-width digits; counts of days, and numbers it cuts
// into their characters; approximate pairs (Rashomon's 四五日前) against
// dates and years written digit by digit; a day after a month across white
// space; counters whose sound changes with the number; 〇.
TEST(JapaneseDateSpeechTest, TheTokenizersNumbersAreReadAsAReaderSaysThem)
{
    NativeBridge bridge;
    bridge.setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
    awaitOutcome(bridge.init());
    if (!bridge.isAvailable() || !QFileInfo::exists(DictionaryManager::defaultJapaneseTokenizerFolder()))
        GTEST_SKIP() << "no Japanese tokenizer";
    DictionaryManager dictionaries(QString(), nullptr, &bridge);
    LocalTextAnalyserImpl analyser(bridge, dictionaries);
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"慶応3年1月5日に生まれた。", u"ケイオウ3ネンイチガツイツカにウマレた。"},
        {u"慶応三年一月五日に生まれた。", u"ケイオウサンネンイチガツイツカにウマレた。"},
        {u"慶応３年１月５日に生まれた。", u"ケイオウ3ネンイチガツイツカにウマレた。"},
        {u"四月二十日と十一日。", u"シガツハツカとジュウイチニチ。"},
        {u"三日月が出た。", u"ミカヅキがデた。"},
        {u"三百二十日かかった。", u"サンビャクニジュウニチかかった。"},
        {u"一日も早く", u"イチニチもハヤク"},
        {u"1日1回", u"イチニチ1カイ"},
        {u"1日目", u"イチニチメ"},
        {u"1日分", u"イチニチブン"},
        {u"四月一日", u"シガツツイタチ"},
        {u"5月20日", u"ゴガツハツカ"},
        // Two neighbouring digits before a counter are about that many.
        {u"四五日前に暇を出された。", u"シゴニチマエにヒマをダサれた。"},
        {u"二三日待つ。", u"ニサンニチマツ。"},
        {u"五六日で治る。", u"ゴロクニチでナオル。"},
        {u"七八日かかる。", u"シチハチニチかかる。"},
        {u"三四日", u"サンヨッカ"},
        {u"四五人", u"シゴニン"},
        {u"二、三日待つ。", u"ニ、サンニチマツ。"},
        {u"四、五日", u"シ、ゴニチ"},
        {u"二三の例", u"ニサンのレイ"},
        // Digit by digit they are a number: a year, a date, an era's year.
        {u"二〇二四年一二月二三日", u"ニセンニジュウヨネンジュウニガツニジュウサンニチ"},
        {u"昭和二三年", u"ショウワニジュウサンネン"},
        {u"八〇号", u"ハチジュウゴウ"},
        {u"一〇〇万の観客", u"ヒャクマンのカンキャク"},
        // A day right after a month, across a space or a line break.
        {u"十月 一日に届く。", u"ジュウガツ ツイタチにトドク。"},
        {u"10月 1日に届く。", u"ジュウガツ ツイタチにトドク。"},
        {u"十月\n一日", u"ジュウガツ\nツイタチ"},
        // Counters that change the number's sound.
        {u"一人で行く。", u"ヒトリでイク。"},
        {u"二人と四人", u"フタリとヨニン"},
        {u"十四時に会う。", u"ジュウヨジにアウ。"},
        {u"二十四時間", u"ニジュウヨジカン"},
        {u"三十分", u"サンジュップン"},
        {u"二十歳", u"ハタチ"},
        {u"八歳", u"ハッサイ"},
        {u"1人と4時と10分と20歳", u"ヒトリとヨジとジュップンとハタチ"},
        {u"2024年", u"ニセンニジュウヨネン"},
        // Words the analyser knows keep their readings.
        {u"十分だ。", u"ジュウブンだ。"},
        {u"二分の一", u"ニブンノイチ"},
        // 〇 alone is a circle.
        {u"〇をつける。", u"マルをつける。"},
    };
    for (const auto &[written, expected] : cases) {
        const QString text = QString::fromUtf16(written);
        const auto spoken = awaitOutcome(JapaneseSpeechText::forLocale(&analyser, text, QStringLiteral("ja-JP")));
        ASSERT_TRUE(spoken.value) << spoken.error->toStdString();
        EXPECT_EQ(spoken.value->text, QString::fromUtf16(expected)) << spoken.value->text.toStdString();
    }
}
