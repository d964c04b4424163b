#pragma once

#include "language/language_detector.h"
#include "language/text/analyzed_token.h"
#include "platform/speech/text_reading.h"

#include <QList>
#include <QString>
#include <QStringList>

// A date or a count of days as one word, as read-aloud reads it
// (JapaneseNumberReadings): the analyser cuts 1日 into 1 and 日 (read ニチ),
// read-aloud says 1日 イチニチ, 四月一日 シガツツイタチ, 二十日 ハツカ. Selection and
// look-ups take such a number with its 月 or 日 as one word. Other counters
// stay as the analyser cuts them: read-aloud joins them only where the
// number's sound changes (4年 ヨネン, not 3年), which would make a double
// click select 4年 whole but 3年 in two.
class JapaneseNumberWords
{
public:
    JapaneseNumberWords() = delete;

    // The numbers with their 月 or 日 that lie in Japanese text, with
    // read-aloud's readings: the counter in a Japanese segment, the numerals
    // in the same segment or in none (digits before a text's first letter
    // belong to no segment). Tokens are the analyser's, placed, in text
    // order; a number the analyser already gives as one token and reads as
    // read-aloud does is left out.
    static QList<TextReading> countedWords(const QString &text, const QList<LanguageSegment> &segments,
                                           const QList<AnalyzedToken> &tokens);
    // The tokens with each counted word joined into one noun token that
    // carries the word's reading; the other tokens as they were.
    static QList<AnalyzedToken> joinCounted(const QString &text, const QList<LanguageSegment> &segments,
                                            const QList<AnalyzedToken> &tokens);

    // Where a dictionary may list such a word when it lacks it as written
    // (JMdict has 一日 and 1日, but neither 15日 nor 十五日): the number in
    // kanji numerals (15日 → 十五日), then the counter alone (日). Empty for
    // anything but a number of digits or kanji numerals and its 月 or 日.
    static QStringList lookupForms(const QString &word);
    // The counter (月 or 日) of such a word; empty for any other text.
    static QString counterOf(const QString &word);
    // Whether a dictionary sense (its JMdict part-of-speech codes, "suf,ctr")
    // is a counter's: the only sense of 日 alone that a number's 日 can have.
    static bool isCounterSense(const QString &partOfSpeech);
};
