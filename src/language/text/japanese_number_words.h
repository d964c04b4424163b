#pragma once

#include "language/text/analyzed_token.h"
#include "platform/speech/text_reading.h"

#include <QList>
#include <QString>

// Numbers of Japanese text that are read as one word, with their readings.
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
};
