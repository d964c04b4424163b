#pragma once

#include "language/text/analyzed_token.h"
#include "platform/speech/text_reading.h"

#include <QList>
#include <QString>

// Numbers of a Japanese text as a reader says them. The analyser cuts a
// kanji number into its characters (三 百 二 十) and reads a counter after a
// number by itself (月 ツキ, 日 ニチ, 人 ニン), so a number and its counter
// are read here as one word, with the sound changes that need the whole of
// it: 三百 サンビャク, 4月 シガツ, 5日 イツカ, 一人 ヒトリ, 十四時 ジュウヨジ,
// 三十分 サンジュップン, 二十歳 ハタチ, 二〇二四年 ニセンニジュウヨネン.
// Two neighbouring digits before a counter are an approximate count
// (二三日 ニサンニチ, 四五人 シゴニン, 二、三日 ニ、サンニチ) unless they are
// a date written digit by digit (十二月二三日, 昭和二三年). 廿 and 卅 are
// twenty and thirty (廿八日 ニジュウハチニチ); 分 before 刈 通 咲 and 分目 are
// tenths (五分刈り ゴブ, 腹八分目 ハチブメ); 一月 to 四月 before a word of
// amount count months (一月ほど ヒトツキ); 〇・五 レイテンゴ, 〇三 ゼロサン and
// 二六時中 ニロクジチュウ are read digit by digit.
class JapaneseNumberReadings
{
public:
    // The number words of text with their readings, in text order. With
    // tokens, a number is read only where it starts and ends between them,
    // so a word of its own (三日月, 五月雨, 十分 enough) keeps the
    // analyser's reading; without them, only numbers in digits are read
    // (kanji numerals are spelled out then anyway). Digits are rewritten
    // only where a counter changes how they sound (3年 stays, 4年 ヨネン).
    static QList<TextReading> of(const QString &text, const QList<AnalyzedToken> &tokens);
};
