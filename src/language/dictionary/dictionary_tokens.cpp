/*
 * Turns the text selected for a lookup into tokens and picks the one to start with. Japanese and
 * Chinese text goes through language segments, the caller's analyser and, for Japanese, the
 * joining of numbers with their counters; other text is cut at separators. A selection whose place
 * in its sentence is known is first sought in the analysis of that sentence, with the selection
 * alone as the fallback. The two index functions share one test of what can be looked up.
 */
#include "language/dictionary/dictionary_tokens.h"

#include "epub/reader_utils.h"
#include "language/text/japanese_number_words.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Expects a whole code point. A rare kanji takes two UTF-16 units in a QString, so the caller
// decodes with toUcs4() first.
bool isDictionaryCharacter(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 0xC0 && c <= 0x17F)
        || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF)
        || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)
        // Rare kanji (in names and classical texts) and hentaigana.
        || ReaderUtils::isSupplementaryIdeograph(c) || ReaderUtils::isSupplementaryKana(c);
}

bool isCjkLanguage(DetectedLanguage language)
{
    return language == DetectedLanguage::japanese || language == DetectedLanguage::chinese
        || language == DetectedLanguage::chineseTraditional;
}

// The detector's segments of a Japanese or Chinese text, its unlabelled
// CJK runs taken as that language.
QList<LanguageSegment> cjkSegments(const QString &text, DetectedLanguage language)
{
    QList<LanguageSegment> segments = LanguageDetector::detectMultipleLanguages(text);
    for (LanguageSegment &segment : segments) {
        // In a Japanese text even a segment labelled Chinese becomes Japanese, so that it is
        // analysed as the same language as its surroundings. Segments of other languages keep
        // their label.
        if (segment.language == DetectedLanguage::chinese || segment.language == DetectedLanguage::chineseTraditional
            || segment.language == DetectedLanguage::cjkRaw)
            segment.language = language;
    }
    return segments;
}

// The analysis's tokens in text order; in Japanese a number and its counter
// (1日, 四月) as one token, as read-aloud reads them, so that 1日 is looked
// up as 一日 いちにち rather than 日 ひ.
QList<AnalyzedToken> joinedTokens(const QString &text, const QList<LanguageSegment> &segments,
                                  const QList<SegmentAnalysisResult> &results, DetectedLanguage language)
{
    QList<AnalyzedToken> tokens;
    for (const SegmentAnalysisResult &result : results)
        tokens += result.tokens;
    if (language != DetectedLanguage::japanese)
        return tokens;
    // Joining depends on token positions, so a single unplaced token leaves the whole list as the
    // analyser gave it.
    const bool placed = std::all_of(tokens.cbegin(), tokens.cend(), [](const AnalyzedToken &t) { return t.isPlaced(); });
    return placed ? JapaneseNumberWords::joinCounted(text, segments, tokens) : tokens;
}

} // namespace

bool DictionaryTokens::containsDictionaryCharacters(const QString &text)
{
    for (const char32_t c : text.toUcs4())
        if (isDictionaryCharacter(c))
            return true;
    return false;
}

bool DictionaryTokens::isSymbolToken(const AnalyzedToken &token)
{
    return token.partOfSpeech.contains(QStringLiteral("記号")) || token.partOfSpeech.contains(QStringLiteral("标点符号"));
}

bool DictionaryTokens::isDictionarySelectableToken(const AnalyzedToken &token)
{
    if (token.surface.trimmed().isEmpty() || isSymbolToken(token))
        return false;
    // The base form counts too: a token whose surface has no dictionary character is still
    // selectable through it.
    return containsDictionaryCharacters(token.surface) || containsDictionaryCharacters(token.baseForm);
}

int DictionaryTokens::initialTokenIndex(const QList<AnalyzedToken> &tokens)
{
    for (int i = 0; i < tokens.size(); ++i) {
        const AnalyzedToken &token = tokens[i];
        // Both tests are needed, since 助動詞 does not contain 助詞 as a substring. For は, 、, 本 the
        // particle is skipped here, the comma fails the next test, and the result is 2.
        if (token.partOfSpeech.contains(QStringLiteral("助詞")) || token.partOfSpeech.contains(QStringLiteral("助動詞")))
            continue;
        if (isDictionarySelectableToken(token))
            return i;
    }
    return 0;
}

int DictionaryTokens::effectiveTokenIndex(const QList<AnalyzedToken> &tokens, int index)
{
    // An empty list also ends up with index 0; the isEmpty() test below must come before
    // tokens[index] to keep that from being read. Particles are not skipped here, so a particle
    // the user chose stays chosen.
    if (index < 0 || index >= tokens.size())
        index = 0;
    if (tokens.isEmpty() || isDictionarySelectableToken(tokens[index]))
        return index;
    for (int i = 0; i < tokens.size(); ++i)
        if (isDictionarySelectableToken(tokens[i]))
            return i;
    return index;
}

QList<AnalyzedToken> DictionaryTokens::splitWords(const QString &selectedText)
{
    // Apostrophes and hyphens are not separators: "Don't stop!" gives Don't and stop, with the
    // base forms don't and stop.
    static const QRegularExpression separators(QStringLiteral("[\\s,.?!;:]+"));
    const QString trimmed = selectedText.trimmed();
    QList<AnalyzedToken> tokens;
    for (const QString &word : trimmed.split(separators, Qt::SkipEmptyParts)) {
        AnalyzedToken token;
        token.surface = word;
        token.partOfSpeech = QStringLiteral("Word");
        token.baseForm = word.toLower();
        token.start = int(trimmed.indexOf(word));
        token.end = token.start + int(word.size());
        tokens << token;
    }
    return tokens;
}

// The parameters are taken by value because the coroutine may be suspended in the analyser after
// the caller's own strings are gone.
QCoro::Task<QList<AnalyzedToken>> DictionaryTokens::tokenize(QString selectedText, DetectedLanguage language,
                                                             Analyser analyser)
{
    if (!isCjkLanguage(language))
        co_return splitWords(selectedText);

    const QList<LanguageSegment> segments = cjkSegments(selectedText, language);
    QList<SegmentAnalysisResult> results;
    try {
        results = co_await analyser(segments);
    } catch (...) {
        if (language != DetectedLanguage::japanese)
            throw;
        // The fallback token has no part of speech, so it passes for neither a symbol nor a
        // particle and can be selected if its text has a dictionary character.
        const QString whole = selectedText.trimmed();
        AnalyzedToken token;
        token.surface = whole;
        token.baseForm = whole;
        token.start = 0;
        token.end = int(whole.size());
        co_return QList<AnalyzedToken>{token};
    }
    QList<AnalyzedToken> tokens;
    // Blank tokens are dropped only after the joining, which therefore sees the analyser's full
    // list.
    for (const AnalyzedToken &token : joinedTokens(selectedText, segments, results, language))
        if (!token.surface.trimmed().isEmpty())
            tokens << token;
    co_return tokens;
}

QCoro::Task<QList<AnalyzedToken>> DictionaryTokens::tokenizeInSentence(QString selectedText, QString sentence,
                                                                       std::optional<int> offsetInSentence,
                                                                       DetectedLanguage language, Analyser analyser)
{
    const QString word = selectedText.trimmed();
    if (isCjkLanguage(language) && offsetInSentence && !word.isEmpty()) {
        // The offset is that of the untrimmed selection. With one leading blank and offset 3, 考え
        // has lead 1 and is sought at 4 to 6 in the sentence.
        const int lead = int(selectedText.indexOf(word));
        const int start = *offsetInSentence + lead;
        const int end = start + int(word.size());
        // A stale or wrong offset must not pick another word, so the sentence has to hold the very
        // same text at that place. The bounds are tested before the text is compared.
        if (start >= 0 && end <= sentence.size() && QStringView(sentence).mid(start, word.size()) == word) {
            const QList<LanguageSegment> segments = cjkSegments(sentence, language);
            QList<SegmentAnalysisResult> results;
            try {
                results = co_await analyser(segments);
            } catch (...) {
                // The selection alone decides, as without a sentence.
            }
            for (AnalyzedToken token : joinedTokens(sentence, segments, results, language)) {
                // Both ends must match; a selection of half a token or of several tokens finds
                // nothing here.
                if (token.start != start || token.end != end)
                    continue;
                // Moves the copy from sentence offsets back to those of the selection: 4 to 6
                // becomes 1 to 3 in the example above.
                token.start = lead;
                token.end = lead + int(word.size());
                co_return QList<AnalyzedToken>{token};
            }
        }
    }
    // Stands outside the catch because co_await is not allowed in a handler. After a sentence
    // without a match the analyser runs a second time, on the selection only, and a Chinese
    // failure there reaches the caller.
    co_return co_await tokenize(selectedText, language, analyser);
}
