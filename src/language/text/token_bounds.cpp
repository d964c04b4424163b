/*
 * Splits a text into the ranges that count as its words. The text is cut into language segments,
 * the hooks analyse them, and the tokens accepted as words become ranges in the whole text; a
 * segment without tokens goes to the plain splitter. A last pass merges numbers with their
 * counters and needs the Japanese tokens placed for it. With Japanese in the text, the tokenizer
 * check and the wait come before the analysis.
 */
#include "language/text/token_bounds.h"

#include "epub/reader_utils.h"
#include "language/text/japanese_number_words.h"
#include "language/text/word_bounds.h"

#include <QDebug>

#include <algorithm>

// A CJK character gets a range of its own, other text goes by wordBoundsAt, and a range that opens
// with a blank or punctuation is dropped.
QList<TokenRange> fallbackTokenBounds(const QString &text)
{
    QList<TokenRange> out;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (ReaderUtils::isCjkAt(text, i)) {
            const int length = ReaderUtils::charLengthAt(text, i);
            out.append({i, i + length});
            i += length;
            continue;
        }
        const auto [s, e] = wordBoundsAt(text, i);
        if (s < e) {
            const QChar first = text.at(s);
            if (!first.isSpace() && !isSelectionPunctuation(first))
                out.append({s, e});
            // Moves at least one unit forward, whatever end was found, so that the loop cannot
            // stand still.
            i = std::max(e, i + 1);
            continue;
        }
        if (!c.isSpace() && !isSelectionPunctuation(c))
            out.append({i, i + 1});
        ++i;
    }
    return out;
}

TokenBoundsOptions pdfTokenBoundsOptions()
{
    TokenBoundsOptions options;
    options.tolerateFailures = true;
    options.isWordToken = isPdfWordToken;
    return options;
}

namespace {

// Kept out of the coroutine below: a failure there must not need a co_await
// inside a catch block.
QCoro::Task<bool> tokenizerInstalled(const TextAnalysisHooks &hooks, bool tolerateFailures)
{
    // Without the hook the answer is false, which makes computeTokenBounds return early for a text
    // with Japanese in it. A tolerated failure has the same effect.
    if (!hooks.isJapaneseTokenizerInstalled)
        co_return false;
    if (!tolerateFailures)
        co_return co_await hooks.isJapaneseTokenizerInstalled();
    try {
        co_return co_await hooks.isJapaneseTokenizerInstalled();
    } catch (const std::exception &error) {
        qWarning().noquote() << "Japanese tokenizer check failed:" << error.what();
    } catch (...) {
        qWarning() << "Japanese tokenizer check failed";
    }
    co_return false;
}

QCoro::Task<> tokenizerReadied(const TextAnalysisHooks &hooks, bool tolerateFailures)
{
    // A tolerated failure here is just logged, and the analysis is still tried.
    if (!hooks.waitForJapaneseTokenizer)
        co_return;
    if (!tolerateFailures) {
        co_await hooks.waitForJapaneseTokenizer();
        co_return;
    }
    try {
        co_await hooks.waitForJapaneseTokenizer();
    } catch (const std::exception &error) {
        qWarning().noquote() << "Japanese tokenizer wait failed:" << error.what();
    } catch (...) {
        qWarning() << "Japanese tokenizer wait failed";
    }
}

QCoro::Task<QList<SegmentAnalysisResult>> analysedSegments(const TextAnalysisHooks &hooks,
                                                           const QList<LanguageSegment> &segments,
                                                           bool tolerateFailures)
{
    if (!hooks.analyzeSegments)
        co_return QList<SegmentAnalysisResult>();
    if (!tolerateFailures)
        co_return co_await hooks.analyzeSegments(segments);
    try {
        co_return co_await hooks.analyzeSegments(segments);
    } catch (const std::exception &error) {
        qWarning().noquote() << "Text analysis failed, splitting by characters:" << error.what();
    } catch (...) {
        qWarning() << "Text analysis failed, splitting by characters";
    }
    // An empty list sends each segment to the character splitter, as computeTokenBounds finds no
    // result at its index.
    co_return QList<SegmentAnalysisResult>();
}

} // namespace

// The arguments are taken by value because a coroutine can be suspended past the life of its
// caller's objects. The helpers may take references, since this frame holds the values while it
// awaits them.
QCoro::Task<TokenBoundsResult> computeTokenBounds(QString text, TextAnalysisHooks hooks, TokenBoundsOptions options)
{
    if (text.isEmpty())
        co_return TokenBoundsResult{};
    const QList<LanguageSegment> segments = LanguageDetector::detectMultipleLanguages(text);
    const bool anyJapanese = std::any_of(segments.begin(), segments.end(), [](const LanguageSegment &s) {
        return s.language == DetectedLanguage::japanese;
    });
    if (anyJapanese) {
        const bool installed = co_await tokenizerInstalled(hooks, options.tolerateFailures);
        // Leaves without ranges even for the segments in other languages.
        if (!installed)
            co_return TokenBoundsResult{{}, true};
        // Not ready yet is no reason to split by characters.
        co_await tokenizerReadied(hooks, options.tolerateFailures);
    }
    const QList<SegmentAnalysisResult> results = co_await analysedSegments(hooks, segments, options.tolerateFailures);
    const auto isWord = options.isWordToken ? options.isWordToken : isWordToken;

    TokenBoundsResult out;
    // The segments with those the analyser left to the splitter unlabelled,
    // and the analysed Japanese tokens, placed.
    QList<LanguageSegment> analysed = segments;
    QList<AnalyzedToken> japaneseTokens;
    for (qsizetype index = 0; index < segments.size(); ++index) {
        const LanguageSegment &segment = segments[index];
        if (index >= results.size() || results[index].tokens.isEmpty()) {
            for (const auto &[s, e] : fallbackTokenBounds(segment.text))
                out.bounds.append({segment.start + s, segment.start + e});
            // countedWords looks for counters in Japanese segments, so a segment without tokens
            // loses that label.
            analysed[index].language = DetectedLanguage::unknown;
            continue;
        }
        int cursor = 0;
        for (const AnalyzedToken &token : results[index].tokens) {
            TokenRange range;
            if (token.isPlaced()) {
                range = {token.start, token.end};
            } else {
                // Searching from cursor places repeated words one after the other: in "ab ab" with
                // the segment at 10, two tokens "ab" get 10 to 12 and 13 to 15. A surface that
                // isn't found is taken to stand at cursor.
                const qsizetype found = segment.text.indexOf(token.surface, cursor);
                if (found >= 0) {
                    range = {segment.start + int(found), segment.start + int(found) + int(token.surface.size())};
                    cursor = int(found) + int(token.surface.size());
                } else {
                    range = {segment.start + cursor, segment.start + cursor + int(token.surface.size())};
                    cursor += int(token.surface.size());
                }
            }
            // Collected before the isWord test, so that a numeral or counter it rejects still
            // reaches countedWords.
            if (segment.language == DetectedLanguage::japanese) {
                AnalyzedToken placed = token;
                placed.start = range.first;
                placed.end = range.second;
                japaneseTokens.append(placed);
            }
            if (range.first < range.second && isWord(token.surface, token.partOfSpeech))
                out.bounds.append(range);
        }
    }
    // A number with its counter is one word (1日, 二十日), as read-aloud reads it.
    for (const TextReading &word : JapaneseNumberWords::countedWords(text, analysed, japaneseTokens)) {
        // For 1日 at the start of a text, the ranges 0 to 1 and 1 to 2 go, and 0 to 2 takes their
        // place.
        out.bounds.removeIf([&word](const TokenRange &range) {
            return range.first >= word.start && range.second <= word.end;
        });
        // The word goes in ahead of the first range that starts behind it, or at the end, to keep
        // the ranges in text order.
        const auto after = std::find_if(out.bounds.begin(), out.bounds.end(),
                                        [&word](const TokenRange &range) { return range.first >= word.end; });
        out.bounds.insert(after, {word.start, word.end});
    }
    co_return out;
}
