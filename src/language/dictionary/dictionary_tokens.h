#pragma once

#include "language/language_detector.h"
#include "language/text/analyzed_token.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The word split of the dictionary page: which characters a dictionary can
// look up, which tokens are offered as chips, and the token list of a
// selection (analyser tokens for Japanese and Chinese, a punctuation split
// for everything else).
class DictionaryTokens
{
public:
    DictionaryTokens() = delete;

    // The window's analyser (LocalTextAnalyserImpl::analyzeSegments); it
    // may throw.
    using Analyser = std::function<QCoro::Task<QList<SegmentAnalysisResult>>(QList<LanguageSegment>)>;

    // Latin letters and digits, Latin-1 and Latin Extended-A letters, kana,
    // and CJK ideographs.
    static bool containsDictionaryCharacters(const QString &text);
    // A punctuation or symbol token of the Japanese or Chinese analyser.
    static bool isSymbolToken(const AnalyzedToken &token);
    static bool isDictionarySelectableToken(const AnalyzedToken &token);
    // The token chosen after a run: the first selectable one that is not a
    // particle or an auxiliary verb; 0 when there is none.
    static int initialTokenIndex(const QList<AnalyzedToken> &tokens);
    // The choice as the page is built: an index out of range becomes 0, and a
    // token that cannot be looked up gives way to the first one that can.
    static int effectiveTokenIndex(const QList<AnalyzedToken> &tokens, int index);

    // A non-CJK selection: the trimmed text split at white space and , . ? !
    // ; : runs; each piece's offsets are those of its first occurrence in
    // the trimmed text.
    static QList<AnalyzedToken> splitWords(const QString &selectedText);
    // The tokens of a selection in the given language; in Japanese a number
    // and its counter (1日, 四月) are one token with the reading read-aloud
    // gives it. A failed analysis of a Japanese selection gives one token of
    // the whole trimmed text; for Chinese the failure is raised.
    static QCoro::Task<QList<AnalyzedToken>> tokenize(QString selectedText, DetectedLanguage language,
                                                      Analyser analyser);
    // The tokens of a selection that lies in sentence at offsetInSentence.
    // A Japanese or Chinese selection that is exactly one token of its
    // sentence is that token as the sentence's analysis gives it (alone, the
    // stem 考え of 考えた reads as a noun; in its sentence it is a form of
    // 考える); offsets stay those of the selected text. Anything else, or a
    // sentence that does not hold the selection there, is tokenize().
    static QCoro::Task<QList<AnalyzedToken>> tokenizeInSentence(QString selectedText, QString sentence,
                                                                std::optional<int> offsetInSentence,
                                                                DetectedLanguage language, Analyser analyser);
};
