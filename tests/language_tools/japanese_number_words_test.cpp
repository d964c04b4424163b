// Numbers with their counters joined into one token, over tokens as the
// Japanese analyser (IPADIC) cuts the texts.
#include "language/text/japanese_number_words.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

namespace {

// The tokens as "surface" or, when joined, "surface(reading)".
std::string joinedText(const QString &text, const QList<LanguageSegment> &segments,
                       const std::vector<std::pair<int, int>> &cuts)
{
    // The tokens start without a reading, so a reading in the output can only come from
    // joinCounted().
    QList<AnalyzedToken> tokens;
    // Each cut is a half-open range of UTF-16 offsets. Cuts need not cover the text: the case "a
    // digit before the first letter" has no token for its first digit.
    for (const auto &[start, end] : cuts)
        tokens.append({text.mid(start, end - start), QStringLiteral("名詞,数"), text.mid(start, end - start),
                       QString(), start, end});
    QStringList out;
    for (const AnalyzedToken &token : JapaneseNumberWords::joinCounted(text, segments, tokens)) {
        // A joined token must span the text it shows: 1日 in the first case has to run from 4 to 6.
        EXPECT_EQ(text.mid(token.start, token.end - token.start), token.surface);
        out << (token.reading.isEmpty() ? token.surface : token.surface + u'(' + token.reading + u')');
    }
    return out.join(u'|').toStdString();
}

// Takes the segment's text from its offsets, so that the two cannot disagree.
LanguageSegment segment(const QString &text, DetectedLanguage language, int start, int end)
{
    return {language, start, end, text.mid(start, end - start)};
}

TEST(JapaneseNumberWordsTest, ANumberAndItsCounterBecomeOneToken)
{
    const auto ja = DetectedLanguage::japanese;
    struct Case
    {
        const char *name;
        const char16_t *text;
        // Where a segment starts matters for the digit. In "a digit before the first letter" it
        // lies before the only segment and is still joined; in "digits of Western text" it belongs
        // to an English segment and stays apart from 日.
        std::vector<std::tuple<DetectedLanguage, int, int>> segments; // empty: one Japanese segment
        std::vector<std::pair<int, int>> tokens;
        // Tokens are separated by "|". 回 and 人 stay apart from their numbers, while 日 and 月 are
        // joined.
        const char *expected;
    };
    const std::vector<Case> cases{
        {"a count of days", u"この薬は1日1回飲む。", {}, {{0, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 10}, {10, 11}},
         "この|薬|は|1日(イチニチ)|1|回|飲む|。"},
        {"a digit before the first letter", u"1日1回", {{ja, 1, 4}}, {{1, 2}, {2, 3}, {3, 4}}, "1日(イチニチ)|1|回"},
        {"a month and the first of it", u"四月一日", {}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
         "四月(シガツ)|一日(ツイタチ)"},
        {"full-width digits", u"１日分", {}, {{0, 1}, {1, 2}, {2, 3}}, "１日(イチニチ)|分"},
        {"a word of its own", u"三日月が出た。", {}, {{0, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}},
         "三日月|が|出|た|。"},
        {"one token without a reading", u"一日も早く", {}, {{0, 2}, {2, 3}, {3, 5}}, "一日(イチニチ)|も|早く"},
        {"no counter", u"三百人", {}, {{0, 1}, {1, 2}, {2, 3}}, "三|百|人"},
        {"an ordinal and a decimal", u"第1日と0.5日", {}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 7}, {7, 8}},
         "第|1|日|と|0.5|日"},
        {"digits of Western text", u"Room 1日です", {{DetectedLanguage::english, 0, 6}, {ja, 6, 9}},
         {{0, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 9}}, "Room| |1|日|です"},
        {"Chinese", u"5月1日", {{DetectedLanguage::chinese, 0, 4}}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, "5|月|1|日"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        QList<LanguageSegment> segments;
        for (const auto &[language, start, end] : c.segments)
            segments.append(segment(text, language, start, end));
        // Covers the whole text, digits included, so most cases need not spell out a segment.
        if (segments.isEmpty())
            segments.append(segment(text, ja, 0, int(text.size())));
        EXPECT_EQ(joinedText(text, segments, c.tokens), c.expected) << c.name;
    }
}

// The analyser reads 一日 as one word イチニチ: kept as it is, but after a
// month read as read-aloud reads it.
TEST(JapaneseNumberWordsTest, AnAnalysedTokenIsReadAsReadAloudReadsIt)
{
    // Unlike the tokens of joinedText(), these carry a reading, as if the analyser knew the word.
    const auto token = [](const char16_t *surface, const char16_t *reading, int start, int end) {
        return AnalyzedToken{QString::fromUtf16(surface), QStringLiteral("名詞"), QString::fromUtf16(surface),
                             QString::fromUtf16(reading), start, end};
    };
    const QString alone = QString::fromUtf16(u"一日も");
    const QList<AnalyzedToken> aloneTokens{token(u"一日", u"イチニチ", 0, 2), token(u"も", u"モ", 2, 3)};
    // Whole lists are compared, so the part of speech and base form must come back unchanged too.
    EXPECT_EQ(JapaneseNumberWords::joinCounted(alone, {segment(alone, DetectedLanguage::japanese, 0, 3)}, aloneTokens),
              aloneTokens);

    const QString dated = QString::fromUtf16(u"四月一日");
    // The month directly before it turns 一日 from a count of days into a date: its reading changes
    // from イチニチ to ツイタチ, while 四月 keeps シガツ and the number of tokens stays two.
    const QList<AnalyzedToken> joined = JapaneseNumberWords::joinCounted(
        dated, {segment(dated, DetectedLanguage::japanese, 0, 4)},
        {token(u"四月", u"シガツ", 0, 2), token(u"一日", u"イチニチ", 2, 4)});
    ASSERT_EQ(joined.size(), 2);
    EXPECT_EQ(joined[0].reading, QString::fromUtf16(u"シガツ"));
    EXPECT_EQ(joined[1].surface, QString::fromUtf16(u"一日"));
    EXPECT_EQ(joined[1].reading, QString::fromUtf16(u"ツイタチ"));
}

TEST(JapaneseNumberWordsTest, AJoinedTokenIsANounReadAsItsNumber)
{
    const QString text = QString::fromUtf16(u"1日");
    // Only 日 has a token here, and the segment starts behind the digit, so the joining has to
    // reach back to offset 0.
    const QList<AnalyzedToken> joined = JapaneseNumberWords::joinCounted(
        text, {segment(text, DetectedLanguage::japanese, 1, 2)},
        {{QString::fromUtf16(u"日"), QStringLiteral("名詞,接尾,助数詞"), QString::fromUtf16(u"日"),
          QString::fromUtf16(u"ニチ"), 1, 2}});
    // The new token takes over nothing from the suffix 日 with its reading ニチ: it is a plain 名詞,
    // its base form is the whole 1日, and its reading is that of number and counter together.
    EXPECT_EQ(joined, (QList<AnalyzedToken>{{text, QString::fromUtf16(u"名詞"), text, QString::fromUtf16(u"イチニチ"), 0, 2}}));
}

} // namespace
