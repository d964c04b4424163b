// Token bounds as the PDF reader computes them.
#include "pdf/pdf_text_cache.h"
#include "language/text/token_bounds.h"
#include "language/text/word_bounds.h"
#include "scripted_pdf.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// An analyser that answers the same tokens for every segment.
struct Analyser
{
    // The hooks read these fields when they are called, so a test can change an answer after the
    // hooks have been handed over.
    bool installed = true;
    bool checkThrows = false;
    bool analysisThrows = false;
    QList<AnalyzedToken> tokens;

    // Both lambdas hold the address of this object, so it must outlive whatever keeps the hooks
    // and must not be moved meanwhile.
    TextAnalysisHooks hooks()
    {
        TextAnalysisHooks h;
        h.isJapaneseTokenizerInstalled = [this]() -> QCoro::Task<bool> {
            // The co_return below makes this lambda a coroutine, so the exception reaches whoever
            // awaits the task, not the plain call.
            if (checkThrows)
                throw std::runtime_error("dictionary folder unreadable");
            co_return installed;
        };
        h.analyzeSegments = [this](QList<LanguageSegment> segments) -> QCoro::Task<QList<SegmentAnalysisResult>> {
            if (analysisThrows)
                throw std::runtime_error("analyser crashed");
            QList<SegmentAnalysisResult> out;
            // One result for each segment, as the answers are matched to the segments asked about.
            for (qsizetype i = 0; i < segments.size(); ++i)
                out.append(SegmentAnalysisResult{tokens});
            co_return out;
        };
        return h;
    }
};

TokenBoundsResult pdfBounds(const QString &text, Analyser &analyser)
{
    // The PDF options are what set this apart from the EPUB call further down, which passes none.
    return QCoro::waitFor(computeTokenBounds(text, analyser.hooks(), pdfTokenBoundsOptions()));
}

// Left at -1, start and end give no position, so the ranges the tests expect have to come from
// finding the surface in the text.
AnalyzedToken token(const char *surface, const char *tag = "名詞", int start = -1, int end = -1)
{
    return AnalyzedToken{QString::fromUtf8(surface), QString::fromUtf8(tag), QString(), QString(), start, end};
}

TEST(PdfWordToken, DigitsAndUnderscoreAreLettersAndPunctuationLabelsAreNoWords)
{
    // With an empty label the characters alone decide. The last row has letters under the label
    // "punctuation" and still counts as a word.
    const struct
    {
        const char *surface;
        const char *label;
        bool word;
    } cases[] = {
        {"2024", "", true},        {"_", "", true},           {"→", "", false},
        {"…", "", false},          {"，", "标点符号", false}, {" ", "空格", false},
        {"。", "補助記号-句点", false}, {"＊", "記号-一般", false}, {"東京", "名詞-固有名詞", true},
        {"Ünïcode", "", true},     {"한국", "", true},        {"word", "punctuation", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPdfWordToken(QString::fromUtf8(c.surface), QString::fromUtf8(c.label)), c.word) << c.surface;
    // The EPUB reader's test is left as it was.
    EXPECT_FALSE(isWordToken(QStringLiteral("2024"), QString()));
}

TEST(PdfTokenBounds, AnalysedTokensBecomeBoundsByThePdfWordTest)
{
    Analyser a;
    // The arrow at 8 gives no range, but the token after it must still land at 10 to 12; ends are
    // exclusive.
    a.tokens = {token("In", ""), token("2024", ""), token("→", ""), token("ok", "")};
    EXPECT_EQ(pdfBounds(QStringLiteral("In 2024 → ok"), a).bounds, (QList<TokenRange>{{0, 2}, {3, 7}, {10, 12}}));
}

TEST(PdfTokenBounds, EqualSurfacesAreFoundInOrder)
{
    Analyser a;
    // The second "ab" must be looked for after the first, or both would give 0 to 2.
    a.tokens = {token("ab", ""), token("-", ""), token("ab", "")};
    EXPECT_EQ(pdfBounds(QStringLiteral("ab-ab"), a).bounds, (QList<TokenRange>{{0, 2}, {3, 5}}));
}

TEST(PdfTokenBounds, JapaneseWithoutTheTokenizerGivesNoBoundsAtAll)
{
    Analyser a;
    a.installed = false;
    // This token does occur in the text, so a reader that kept the English part would return a
    // range and fail here.
    a.tokens = {token("Tokyo", "")};
    const QString mixed = QStringLiteral("Tokyo is large. 東京はとても大きい都市です。");
    EXPECT_EQ(pdfBounds(mixed, a), (TokenBoundsResult{{}, true}));
    a.installed = true;
    // With installed now true, only the throwing check can make the tokenizer count as missing.
    a.checkThrows = true;
    EXPECT_EQ(pdfBounds(mixed, a), (TokenBoundsResult{{}, true}));
}

TEST(PdfTokenBounds, AFailingAnalyserLeavesTheCharacterRules)
{
    Analyser a;
    a.analysisThrows = true;
    // The apostrophe stays inside "don't" (0 to 5), each kanji stands alone, "abc" is cut off from
    // them at 8, and the comma gives nothing. The flag stays false: a crash is not a missing
    // tokenizer.
    EXPECT_EQ(pdfBounds(QStringLiteral("don't 東京abc, x"), a),
              (TokenBoundsResult{{{0, 5}, {6, 7}, {7, 8}, {8, 11}, {13, 14}}, false}));
}

TEST(PdfTokenBounds, TheEpubPathStillPassesAnalyserErrorsUp)
{
    Analyser a;
    a.analysisThrows = true;
    bool threw = false;
    // The analyser and the flag come in as parameters, so the coroutine keeps its own references
    // and does not lean on the temporary lambda.
    QCoro::waitFor([](Analyser &a, bool &threw) -> QCoro::Task<> {
        try {
            (void)co_await computeTokenBounds(QStringLiteral("text"), a.hooks());
        } catch (const std::exception &) {
            threw = true;
        }
    }(a, threw));
    EXPECT_TRUE(threw);
}

TEST(PdfTokenBounds, TheCacheComputesOncePerTextAndReportsAMissingTokenizerFirst)
{
    FakeClock clock;
    FakeTimerSource timers(clock);
    ScriptedSource source(2);
    Analyser a;
    a.installed = false;
    PdfTextCache cache(source, {}, a.hooks(), timers);
    QStringList events;
    // Set before the first request, so that its report can be seen to come ahead of the result.
    cache.onMissingJapaneseTokenizer = [&events] { events.append(QStringLiteral("missing")); };
    const QString japanese = QStringLiteral("これは日本語の文です。");
    QFuture<TokenBoundsResult> first = cache.tokenBoundsForText(1, japanese);
    first.then([&events](const TokenBoundsResult &) { events.append(QStringLiteral("delivered")); });
    EXPECT_TRUE(settled(first).tokenizerMissing);
    pumpEvents();
    EXPECT_EQ(events, (QStringList{QStringLiteral("missing"), QStringLiteral("delivered")}));
    EXPECT_EQ(settled(cache.tokenBoundsForText(1, japanese)), settled(first));
    EXPECT_EQ(events.count(QStringLiteral("missing")), 1);
    // Another text for the page replaces the entry.
    a.installed = true;
    // The hooks see the changed field at once; an answer kept from the Japanese text would still
    // say the tokenizer is missing.
    EXPECT_FALSE(settled(cache.tokenBoundsForText(1, QStringLiteral("plain words"))).tokenizerMissing);
}

} // namespace
