#include "language/text/japanese_number_words.h"

#include "language/speech/japanese_number_readings.h"

#include <algorithm>

QList<TextReading> JapaneseNumberWords::countedWords(const QString &text, const QList<LanguageSegment> &segments,
                                                     const QList<AnalyzedToken> &tokens)
{
    const auto segmentAt = [&segments](int at) -> const LanguageSegment * {
        for (const LanguageSegment &segment : segments)
            if (segment.start <= at && at < segment.end)
                return &segment;
        return nullptr;
    };
    QList<TextReading> words;
    for (const TextReading &word : JapaneseNumberReadings::of(text, tokens)) {
        const QChar last = text.at(word.end - 1);
        if (last != u'月' && last != u'日')
            continue;
        const LanguageSegment *counter = segmentAt(word.end - 1);
        const LanguageSegment *numerals = segmentAt(word.start);
        if (!counter || counter->language != DetectedLanguage::japanese || (numerals && numerals != counter))
            continue;
        const bool oneToken = std::any_of(tokens.cbegin(), tokens.cend(), [&word](const AnalyzedToken &token) {
            return token.start == word.start && token.end == word.end;
        });
        if (!oneToken)
            words.append(word);
    }
    return words;
}

QList<AnalyzedToken> JapaneseNumberWords::joinCounted(const QString &text, const QList<LanguageSegment> &segments,
                                                      const QList<AnalyzedToken> &tokens)
{
    const QList<TextReading> words = countedWords(text, segments, tokens);
    if (words.isEmpty())
        return tokens;
    QList<AnalyzedToken> joined;
    qsizetype next = 0;
    const auto appendWord = [&]() {
        const TextReading &word = words[next++];
        const QString surface = text.mid(word.start, word.end - word.start);
        joined.append({surface, QStringLiteral("名詞"), surface, word.reading, word.start, word.end});
    };
    for (const AnalyzedToken &token : tokens) {
        while (next < words.size() && words[next].end <= token.start)
            appendWord();
        // No token crosses a word's ends: one that starts inside is in it.
        if (next < words.size() && token.start >= words[next].start && token.end <= words[next].end)
            continue;
        joined.append(token);
    }
    while (next < words.size())
        appendWord();
    return joined;
}
