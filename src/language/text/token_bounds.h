#pragma once

#include "language/language_detector.h"
#include "language/text/analyzed_token.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <utility>

// Token ranges for smart ("snap") selection in the EPUB reader: selections
// grow by whole tokens instead of characters.

using TokenRange = std::pair<int, int>; // [start, end) in UTF-16 code units, start < end

// What token bounds and furigana readings need of the language tools. The
// window wires its dictionary manager and text analyser here; tests give
// fakes. Either may throw; the callers catch.
struct TextAnalysisHooks
{
    std::function<QCoro::Task<bool>()> isJapaneseTokenizerInstalled;
    // Waits while an installed tokenizer is still being readied (a preload
    // at work); empty: no wait. Without it a paragraph analysed in that
    // moment would get the one-character splitter's tokens, which the
    // reader keeps for the paragraph.
    std::function<QCoro::Task<bool>()> waitForJapaneseTokenizer;
    // One result per segment, in order.
    std::function<QCoro::Task<QList<SegmentAnalysisResult>>(QList<LanguageSegment>)> analyzeSegments;
};

struct TokenBoundsResult
{
    QList<TokenRange> bounds;
    bool tokenizerMissing = false;

    bool operator==(const TokenBoundsResult &) const = default;
};

// Where callers differ. The EPUB reader keeps the defaults; the PDF reader
// must answer something for every page, so it tolerates failures and uses
// its own word-token test (pdfTokenBoundsOptions()).
struct TokenBoundsOptions
{
    // A throwing tokenizer check counts as "not installed"; a throwing
    // analyser leaves every segment to the rule-based splitter.
    bool tolerateFailures = false;
    // Whether an analysed token counts as a word; empty: isWordToken.
    std::function<bool(const QString &surface, const QString &partOfSpeech)> isWordToken;
};

TokenBoundsOptions pdfTokenBoundsOptions();

// The word-token ranges of a paragraph text, in segment order: the analyser's
// tokens per language segment, the rule-based splitter where it gives none.
// In Japanese text a number and its counter (1日, 四月, 二十日) are one token,
// as read-aloud reads them (JapaneseNumberWords).
// A Japanese segment without an installed tokenizer answers empty bounds with
// tokenizerMissing. Errors of the hooks reach the caller unless the options
// tolerate them.
QCoro::Task<TokenBoundsResult> computeTokenBounds(QString text, TextAnalysisHooks hooks,
                                                  TokenBoundsOptions options = {});

// The rule-based splitter: each CJK character alone, Latin words whole,
// nothing for blanks and punctuation.
QList<TokenRange> fallbackTokenBounds(const QString &text);
