#pragma once

#include "language/text/analyzed_token.h"
#include "platform/speech/spoken_text.h"
#include "platform/speech/text_reading.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class LocalTextAnalyserImpl;

// espeak-ng's Japanese voice reads kana only and spells kanji out one by
// one, so a Japanese text is spoken with every token that holds a kanji
// replaced by its katakana reading. Where the book gives a reading (ruby),
// that reading is spoken instead: the analyser's guess is for the rest.
// Numbers are read whole with their counters (JapaneseNumberReadings); a
// compound of kanji the analyser does not know is read by the kanji's on
// readings (迷亭 メイテイ), any other kanji no reading covers by the
// character's own reading (CharacterReadings).
class JapaneseSpeechText
{
public:
    // The text for a locale: Japanese through the analyser, else unchanged;
    // unchanged too when the tokenizer cannot analyse it (the book's
    // readings still apply then).
    static QCoro::Task<SpokenText> forLocale(LocalTextAnalyserImpl *analyser, QString text, QString locale,
                                             QList<TextReading> readings = {});
    // Tokens carry offsets into text; gaps between them are kept as written.
    // Each replaced token is a rewritten part of the result, so the words
    // the engine reports map back onto the written ones. A reading's range
    // is spoken as its reading; the rest of a token it covers in part keeps
    // the token's reading for that part (腋 わき of 腋の下 leaves の下 ノシタ).
    static SpokenText replaceKanji(const QString &text, const QList<AnalyzedToken> &tokens,
                                   const QList<TextReading> &readings = {});
};
