/*
 * Splits a text into the word ranges that selection snaps to, as half-open offsets into the whole
 * text. The text is cut into language segments, the optional hook analyses them, and segments
 * without tokens go through fallbackTokenBounds(). Japanese text without an installed tokenizer
 * ends early with the missing flag set.
 */
#include "features/reader/data/services/text/token_bounds.h"

#include "features/reader/data/services/resolvers/v2/reader_utils.h"
#include "features/reader/data/services/text/word_bounds.h"

#include <algorithm>

QList<TokenRange> fallbackTokenBounds(const QString &text)
{
    QList<TokenRange> out;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // A CJK character becomes a range of its own.
        if (ReaderUtils::isCjkChar(QString(c))) {
            out.append({i, i + 1});
            ++i;
            continue;
        }
        const auto [s, e] = wordBoundsAt(text, i);
        if (s < e) {
            const QChar first = text.at(s);
            if (!first.isSpace() && !isSelectionPunctuation(first))
                out.append({s, e});
            // Moves on by at least one character, so the loop ends whatever bounds come back.
            i = std::max(e, i + 1);
            continue;
        }
        if (!c.isSpace() && !isSelectionPunctuation(c))
            out.append({i, i + 1});
        ++i;
    }
    return out;
}

QCoro::Task<TokenBoundsResult> computeTokenBounds(QString text, TextAnalysisHooks hooks)
{
    if (text.isEmpty())
        co_return TokenBoundsResult{};
    const QList<LanguageSegment> segments = LanguageDetector::detectMultipleLanguages(text);
    const bool anyJapanese = std::any_of(segments.begin(), segments.end(), [](const LanguageSegment &s) {
        return s.language == DetectedLanguage::japanese;
    });
    if (anyJapanese) {
        bool installed = false;
        if (hooks.isJapaneseTokenizerInstalled)
            installed = co_await hooks.isJapaneseTokenizerInstalled();
        if (!installed)
            co_return TokenBoundsResult{{}, true};
    }
    QList<SegmentAnalysisResult> results;
    if (hooks.analyzeSegments)
        results = co_await hooks.analyzeSegments(segments);

    TokenBoundsResult out;
    for (qsizetype index = 0; index < segments.size(); ++index) {
        const LanguageSegment &segment = segments[index];
        // Without the hook the results are empty, so every segment takes the fallback. Its ranges
        // count from the segment and need segment.start added.
        if (index >= results.size() || results[index].tokens.isEmpty()) {
            for (const auto &[s, e] : fallbackTokenBounds(segment.text))
                out.bounds.append({segment.start + s, segment.start + e});
            continue;
        }
        int cursor = 0;
        for (const AnalyzedToken &token : results[index].tokens) {
            TokenRange range;
            if (token.isPlaced()) {
                range = {token.start, token.end};
            } else {
                // Searching from the cursor keeps repeated words apart: in "the the" the first
                // token gets 0 to 3 and the second 4 to 7.
                const qsizetype found = segment.text.indexOf(token.surface, cursor);
                if (found >= 0) {
                    range = {segment.start + int(found), segment.start + int(found) + int(token.surface.size())};
                    cursor = int(found) + int(token.surface.size());
                } else {
                    // A surface that does not occur in the text is assumed to sit at the cursor.
                    range = {segment.start + cursor, segment.start + cursor + int(token.surface.size())};
                    cursor += int(token.surface.size());
                }
            }
            if (range.first < range.second && isWordToken(token.surface, token.partOfSpeech))
                out.bounds.append(range);
        }
    }
    co_return out;
}
