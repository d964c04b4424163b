#pragma once

#include "language/language_detector.h"
#include "language/text/analyzed_token.h"
#include "platform/speech/text_reading.h"

#include <QList>
#include <QString>

// Numbers of Japanese text that are read as one word, with their readings:
// what read-aloud speaks, and what selection and look-ups take as one word.
// The analyser cuts 1日 into 1 and 日 (read ニチ) and a kanji number into
// its characters; a date or a count of days is one word with a reading of
// its own (1日 イチニチ, 四月一日 シガツツイタチ, 二十日 ハツカ).
class JapaneseNumberWords
{
public:
    JapaneseNumberWords() = delete;

    // The number words of text with their katakana readings: dates
    // ([numerals][月 or 日]), counts of days, and kanji numbers written with
    // places. With tokens, a number is read only where it starts and ends
    // between tokens, so a word of its own (三日月, 五月雨, 十分) keeps the
    // analyser's reading; without them, only dates in digits are read.
    static QList<TextReading> find(const QString &text, const QList<AnalyzedToken> &tokens);

    // The numbers with their counter (a month or a day: 4月, 1日, 二十日)
    // that lie in Japanese text: the counter in a Japanese segment, the
    // numerals in the same segment or in none (digits before a text's first
    // letter belong to no segment). Tokens are the analyser's, placed, in
    // text order; a number the analyser already gives as one token is left
    // out.
    static QList<TextReading> countedWords(const QString &text, const QList<LanguageSegment> &segments,
                                           const QList<AnalyzedToken> &tokens);
    // The tokens with each counted word joined into one noun token that
    // carries the word's reading; the other tokens as they were.
    static QList<AnalyzedToken> joinCounted(const QString &text, const QList<LanguageSegment> &segments,
                                            const QList<AnalyzedToken> &tokens);
};
