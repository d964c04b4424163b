/*
 * Treats a number and its counter 月 or 日 as one word. Candidates and their readings come from the
 * read-aloud number readings, are narrowed to those the tokens do not already give, and then
 * replace the tokens they cover. This needs placed tokens in text order. The lookup helpers work
 * on the written word alone and give other forms under which it can be looked up.
 */
#include "language/text/japanese_number_words.h"

#include "language/speech/japanese_number_readings.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// A digit's value: ASCII or full-width; -1 for anything else.
int digitOf(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19)
        return c.unicode() - 0xFF10;
    return -1;
}

bool isKanjiNumeral(QChar c)
{
    return QStringView(u"〇一二三四五六七八九十百千").contains(c);
}

// 1 to 99 in kanji numerals with places (十五, 二十, 三十一).
QString kanjiNumber(int value)
{
    static constexpr QStringView digits = u"〇一二三四五六七八九";
    QString out;
    // 31 gives 三, 十, 一; 20 stops after 十 because its last digit is 0; 15 starts with 十, without 一
    // before it. 0 would give an empty string, so lookupForms answers it earlier.
    if (value >= 20)
        out += digits[value / 10];
    if (value >= 10)
        out += u'十';
    if (value % 10 != 0)
        out += digits[value % 10];
    return out;
}

} // namespace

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
        // The counter must lie in Japanese text. The number may lie in no segment at all, but one
        // that begins in a different segment is not joined to it.
        if (!counter || counter->language != DetectedLanguage::japanese || (numerals && numerals != counter))
            continue;
        // A number the analyser gives as one token is kept as it reads it,
        // unless read-aloud reads it otherwise (一日 after a month is
        // ツイタチ, which the analyser takes for イチニチ).
        const bool readAsItIs = std::any_of(tokens.cbegin(), tokens.cend(), [&word](const AnalyzedToken &token) {
            return token.start == word.start && token.end == word.end && token.reading == word.reading;
        });
        if (!readAsItIs)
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
    // Index of the first word not yet put in; words and tokens are walked side by side, so both
    // must be in text order.
    qsizetype next = 0;
    const auto appendWord = [&]() {
        const TextReading &word = words[next++];
        const QString surface = text.mid(word.start, word.end - word.start);
        joined.append({surface, QStringLiteral("名詞"), surface, word.reading, word.start, word.end});
    };
    for (const AnalyzedToken &token : tokens) {
        // In 1月は the tokens 1 and 月 lie inside the word 0 to 2 and are skipped; は starts at 2, so
        // the word is put in before it.
        while (next < words.size() && words[next].end <= token.start)
            appendWord();
        // No token crosses a word's ends: one that starts inside is in it.
        if (next < words.size() && token.start >= words[next].start && token.end <= words[next].end)
            continue;
        joined.append(token);
    }
    // A word at the end of the text has no later token to bring it in.
    while (next < words.size())
        appendWord();
    return joined;
}

QStringList JapaneseNumberWords::lookupForms(const QString &word)
{
    if (word.size() < 2 || (word.back() != u'月' && word.back() != u'日'))
        return {};
    const QStringView number = QStringView(word).chopped(1);
    const QString counter(word.back());
    // The number is already in kanji, so there is no second spelling to offer, only the counter.
    if (std::all_of(number.cbegin(), number.cend(), isKanjiNumeral))
        return {counter};
    // At most two digits, the range kanjiNumber can write: 100日 gives no forms.
    if (number.size() > 2 || !std::all_of(number.cbegin(), number.cend(), [](QChar c) { return digitOf(c) >= 0; }))
        return {};
    int value = 0;
    // 15日 runs 1, then 1 * 10 + 5 = 15, and gives 十五日 before 日. Full-width digits give the same.
    for (const QChar c : number)
        value = value * 10 + digitOf(c);
    if (value == 0)
        return {counter};
    return {kanjiNumber(value) + counter, counter};
}

QString JapaneseNumberWords::counterOf(const QString &word)
{
    // Every non-empty answer of lookupForms ends with the bare counter; a change to its order
    // would break this.
    const QStringList forms = lookupForms(word);
    return forms.isEmpty() ? QString() : forms.last();
}

bool JapaneseNumberWords::isCounterSense(const QString &partOfSpeech)
{
    // Labels are compared whole: "n, ctr" splits into n and ctr and matches, while a longer label
    // that merely contains ctr does not.
    static const QRegularExpression separators(QStringLiteral("\\s*[,;]\\s*"));
    return partOfSpeech.trimmed().split(separators, Qt::SkipEmptyParts).contains(QStringLiteral("ctr"));
}
