#pragma once

#include "language/text/analyzed_token.h"
#include "platform/speech/spoken_text.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class LocalTextAnalyserImpl;

// espeak-ng's Japanese voice reads kana only and spells kanji out one by
// one, so a Japanese text is spoken with every token that holds a kanji
// replaced by its katakana reading.
class JapaneseSpeechText
{
public:
    // The text for a locale: Japanese through the analyser, else unchanged;
    // unchanged too when the tokenizer cannot analyse it.
    static QCoro::Task<SpokenText> forLocale(LocalTextAnalyserImpl *analyser, QString text, QString locale);
    // Tokens carry offsets into text; gaps between them are kept as written.
    // Each replaced token is a rewritten part of the result, so the words
    // the engine reports map back onto the written ones.
    static SpokenText replaceKanji(const QString &text, const QList<AnalyzedToken> &tokens);
};
