/*
 * Checks language detection from its tables upwards: table sizes, the choice of Chinese script by
 * marker characters, the language of a whole text, its division into runs, and the single steps
 * used for Latin text. Those steps lower and clean the text, count its trigrams and compare the
 * counts with weighted profiles by cosine similarity, with stop words as a further sign. Han text
 * is settled by its markers, or becomes Japanese next to kana. The table file is included
 * directly, so sizes and weights are checked against the data itself and not against copies.
 */
#include "core/config/app_language_support.h"
#include "language/language_detector.h"

#include <QSet>

#include <gtest/gtest.h>

#include <string_view>

namespace {

// Must be declared before the tables are included, because their profiles are arrays of this type.
struct LanguageProfileEntry
{
    const char16_t *key;
    int weight;
};

namespace tables {
#include "language/language_tables.inc"
}

QString utf16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// Comparing names instead of enum values makes a failed check print the language.
std::string show(DetectedLanguage language)
{
    return detectedLanguageName(language).toStdString();
}

TEST(LanguageTablesTest, SizesOfProfilesStopWordsAndMarkers)
{
    // The sizes are pinned, so adding or removing an entry in the tables needs a matching change
    // here.
    EXPECT_EQ(std::size(tables::kEnglishProfile), 60u);
    EXPECT_EQ(std::size(tables::kFrenchProfile), 60u);
    EXPECT_EQ(std::size(tables::kSpanishProfile), 55u);
    EXPECT_EQ(std::size(tables::kPortugueseProfile), 55u);
    EXPECT_EQ(std::size(tables::kGermanProfile), 55u);
    // French keeps its one key that is not a trigram.
    int longKeys = 0;
    // Each comparison adds 0 or 1. Sizes are in UTF-16 units, as for the trigrams taken from a
    // text.
    for (const auto &entry : tables::kFrenchProfile)
        longKeys += std::u16string_view(entry.key).size() != 3;
    EXPECT_EQ(longKeys, 1);

    EXPECT_EQ(std::size(tables::kEnglishStopWords), 64u);
    EXPECT_EQ(std::size(tables::kFrenchStopWords), 33u);
    EXPECT_EQ(std::size(tables::kSpanishStopWords), 33u);
    EXPECT_EQ(std::size(tables::kPortugueseStopWords), 35u);
    EXPECT_EQ(std::size(tables::kGermanStopWords), 31u);

    const QString traditional = utf16(tables::kTraditionalOnlyCharacters);
    const QString simplified = utf16(tables::kSimplifiedOnlyCharacters);
    ASSERT_EQ(traditional.size(), 119);
    ASSERT_EQ(simplified.size(), 119);
    QSet<QChar> traditionalSet(traditional.begin(), traditional.end());
    const QSet<QChar> simplifiedSet(simplified.begin(), simplified.end());
    // As many distinct characters as units in the string means that no marker is listed twice.
    EXPECT_EQ(traditionalSet.size(), 119);
    EXPECT_EQ(simplifiedSet.size(), 119);
    // A character in both sets would count for both scripts and decide nothing.
    EXPECT_FALSE(traditionalSet.intersects(simplifiedSet));
}

struct LanguageCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its list.
    const char *name;
    const char16_t *text;
    DetectedLanguage expected;
};

class DetectLanguageTest : public ::testing::TestWithParam<LanguageCase>
{
};

TEST_P(DetectLanguageTest, WholeText)
{
    const LanguageCase &c = GetParam();
    EXPECT_EQ(show(LanguageDetector::detectLanguage(utf16(c.text))), show(c.expected)) << c.name;
}

// The script with the most characters wins, except that kana make Han text Japanese even when
// outnumbered: 日本語学校に行く has six kanji and two kana. Latin text that matches no profile and no stop
// word falls back to English, as "ab cd" does. In "pairCountsOnce" one Han character stands
// against two Latin letters; counted by UTF-16 units it would be two against two, and the tie
// would go to the Han that comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectLanguageTest,
    ::testing::Values(
        LanguageCase{"empty", u"", DetectedLanguage::unknown},
        LanguageCase{"digitsAndPunctuation", u"1234 !?", DetectedLanguage::unknown},
        LanguageCase{"tooShortForATrigram", u"ab", DetectedLanguage::english},
        LanguageCase{"kanjiOutnumberKana", u"日本語学校に行く", DetectedLanguage::japanese},
        LanguageCase{"katakanaOnly", u"コーヒー", DetectedLanguage::japanese},
        LanguageCase{"moreTraditionalMarkers", u"這是我們的學校", DetectedLanguage::chineseTraditional},
        LanguageCase{"equalMarkerCounts", u"學学", DetectedLanguage::chinese},
        LanguageCase{"noMarkers", u"中文", DetectedLanguage::chinese},
        LanguageCase{"french", u"le chat est sur la table", DetectedLanguage::french},
        LanguageCase{"english", u"The cat is on the table and it was happy", DetectedLanguage::english},
        LanguageCase{"spanish", u"El perro de mi hermano es muy grande y come todo el día",
                     DetectedLanguage::spanish},
        LanguageCase{"german", u"Der Hund und die Katze sind nicht in dem Haus", DetectedLanguage::german},
        LanguageCase{"portuguese", u"O menino comeu uma maçã e depois foi para a escola com os amigos",
                     DetectedLanguage::portuguese},
        // A repeated stop word counts once: four "y" would otherwise make it Spanish.
        LanguageCase{"repeatedStopWordCountsOnce", u"the cat y y y y", DetectedLanguage::english},
        // Two Latin letters, then two Cyrillic: the tie goes to the earlier class.
        LanguageCase{"tieToEarlierClassLatin", u"abЖЖ", DetectedLanguage::english},
        LanguageCase{"tieToEarlierClassCyrillic", u"ЖЖab", DetectedLanguage::russian},
        LanguageCase{"noTrigramNoStopWord", u"ab cd", DetectedLanguage::english},
        LanguageCase{"onlyGermanHoldsEll", u"Hello", DetectedLanguage::german},
        LanguageCase{"korean", u"안녕하세요", DetectedLanguage::korean},
        LanguageCase{"arabic", u"مرحبا بالعالم", DetectedLanguage::arabic},
        LanguageCase{"thai", u"สวัสดีครับ", DetectedLanguage::thai},
        LanguageCase{"hindi", u"नमस्ते दुनिया", DetectedLanguage::hindi},
        // A surrogate pair is one character of its script: Han beyond the
        // BMP (extension B, the compatibility supplement) and the kana
        // supplement count, each pair once.
        LanguageCase{"supplementaryHanWithMarker", u"𠀀𠀀𠀀學", DetectedLanguage::chineseTraditional},
        LanguageCase{"onlySupplementary", u"𠀀𠀁", DetectedLanguage::chinese},
        LanguageCase{"supplementaryHanOutnumbersLatin", u"𠮷𠮷𠮷ab", DetectedLanguage::chinese},
        LanguageCase{"pairCountsOnce", u"𠮷ab", DetectedLanguage::english},
        LanguageCase{"compatibilitySupplement", u"\U0002F800\U0002F801", DetectedLanguage::chinese},
        LanguageCase{"hentaiganaIsJapanese", u"\U0001B001\U0001B002𠮷", DetectedLanguage::japanese},
        LanguageCase{"loneSurrogateIgnored", u"\xD842\xD842\xD842" u"ab", DetectedLanguage::english}),
    [](const ::testing::TestParamInfo<LanguageCase> &info) { return std::string(info.param.name); });

TEST(DetectChineseScriptTest, MarkersDecide)
{
    // With no marker of either set the script stays unknown, whether the text is empty or has Han
    // characters common to both scripts.
    EXPECT_EQ(detectChineseScript(QString()), ChineseScript::unknown);
    EXPECT_EQ(detectChineseScript(utf16(u"中文 abc")), ChineseScript::unknown);
    EXPECT_EQ(detectChineseScript(utf16(u"這是學校")), ChineseScript::traditional);
    EXPECT_EQ(detectChineseScript(utf16(u"这是学校")), ChineseScript::simplified);
    // One marker of each kind: a tie above zero goes to simplified, unlike the tie at zero above.
    EXPECT_EQ(detectChineseScript(utf16(u"學学")), ChineseScript::simplified);
    // Walked by code points: a supplementary character is one character
    // outside both sets, and the markers around it still count.
    EXPECT_EQ(detectChineseScript(utf16(u"𠀀")), ChineseScript::unknown);
    EXPECT_EQ(detectChineseScript(utf16(u"𠀀學𠀁")), ChineseScript::traditional);
    // Every marker of each set counts for its script.
    EXPECT_EQ(detectChineseScript(utf16(tables::kTraditionalOnlyCharacters)), ChineseScript::traditional);
    EXPECT_EQ(detectChineseScript(utf16(tables::kSimplifiedOnlyCharacters)), ChineseScript::simplified);
}

struct SegmentCase
{
    // Used as a test name, with the same limits as in LanguageCase.
    const char *name;
    const char16_t *text;
    // Offsets are half-open and count UTF-16 units, so a supplementary character takes two.
    QList<LanguageSegment> expected;
};

class DetectMultipleLanguagesTest : public ::testing::TestWithParam<SegmentCase>
{
};

TEST_P(DetectMultipleLanguagesTest, Segments)
{
    const SegmentCase &c = GetParam();
    const QList<LanguageSegment> actual = LanguageDetector::detectMultipleLanguages(utf16(c.text));
    // The runs are printed one to a line and compared as one string. A single check thus covers
    // number, order, language, offsets and text, and a failure shows all the runs side by side.
    QStringList actualText;
    for (const LanguageSegment &segment : actual)
        actualText << segment.toString();
    QStringList expectedText;
    for (const LanguageSegment &segment : c.expected)
        expectedText << segment.toString();
    EXPECT_EQ(actualText.join(u'\n').toStdString(), expectedText.join(u'\n').toStdString()) << c.name;
}

using L = DetectedLanguage;

// Spaces, digits and punctuation extend the run before them: in "學習 English 学习" the runs end at 3,
// 11 and 13, the first two including their space. Before the first letter there is no run to
// extend, so " abc" starts at 1. A text with no letter at all becomes one unknown run. In "𠮷田さん"
// the pair takes units 0 and 1, so the single Japanese run ends at 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectMultipleLanguagesTest,
    ::testing::Values(
        SegmentCase{"empty", u"", {}},
        SegmentCase{"noClassifiedUnit", u"1234 !?", {{L::unknown, 0, 7, QStringLiteral("1234 !?")}}},
        SegmentCase{"latinThenJapanese",
                    u"The book 世界です",
                    {{L::english, 0, 9, QStringLiteral("The book ")}, {L::japanese, 9, 13, utf16(u"世界です")}}},
        SegmentCase{"leadingSpaceBelongsToNoRun", u" abc", {{L::english, 1, 4, QStringLiteral("abc")}}},
        // Kanji runs join the kana on either side, then equal runs merge.
        SegmentCase{"kanjiBetweenKana", u"私は日本語を話す", {{L::japanese, 0, 8, utf16(u"私は日本語を話す")}}},
        SegmentCase{"kanjiBeforeKana", u"漢字かな", {{L::japanese, 0, 4, utf16(u"漢字かな")}}},
        // Han text away from kana stays Chinese, by its markers.
        SegmentCase{"chineseAndLatin",
                    u"學習 English 学习",
                    {{L::chineseTraditional, 0, 3, utf16(u"學習 ")},
                     {L::english, 3, 11, QStringLiteral("English ")},
                     {L::chinese, 11, 13, utf16(u"学习")}}},
        SegmentCase{"cyrillicAndKorean",
                    u"Привет, 안녕!",
                    {{L::russian, 0, 8, utf16(u"Привет, ")}, {L::korean, 8, 11, utf16(u"안녕!")}}},
        // A surrogate pair is one character of its script: it starts and
        // ends runs whole, and a rare kanji joins the kana around it.
        SegmentCase{"supplementaryInsideLatinRun",
                    u"ab𠀀cd",
                    {{L::english, 0, 2, QStringLiteral("ab")},
                     {L::chinese, 2, 4, utf16(u"𠀀")},
                     {L::english, 4, 6, QStringLiteral("cd")}}},
        SegmentCase{"supplementaryBeforeFirstLetter", u"𠀀學", {{L::chineseTraditional, 0, 3, utf16(u"𠀀學")}}},
        SegmentCase{"rareKanjiInAJapaneseName", u"𠮷田さん", {{L::japanese, 0, 5, utf16(u"𠮷田さん")}}},
        SegmentCase{"hentaiganaAfterLatin",
                    u"Kana \U0001B001",
                    {{L::english, 0, 5, QStringLiteral("Kana ")}, {L::japanese, 5, 7, utf16(u"\U0001B001")}}},
        // Unclassified units (here lone surrogates) still never start a run.
        SegmentCase{"loneSurrogateBeforeFirstLetter", u"\xD842" u"ab", {{L::english, 1, 3, QStringLiteral("ab")}}}),
    [](const ::testing::TestParamInfo<SegmentCase> &info) { return std::string(info.param.name); });

TEST(LanguageSegmentTest, PrintedForm)
{
    // The form shows the display name and every field. The Segments test compares runs through
    // this string, so a field dropped from it would no longer be checked there.
    const LanguageSegment segment{DetectedLanguage::english, 0, 9, QStringLiteral("The book ")};
    EXPECT_EQ(segment.toString(), QStringLiteral("LanguageSegment(English, [0:9], \"The book \")"));
    const LanguageSegment chinese{DetectedLanguage::chineseTraditional, 3, 5, utf16(u"學習")};
    EXPECT_EQ(chinese.toString(), utf16(u"LanguageSegment(Chinese (Traditional), [3:5], \"學習\")"));
}

TEST(LanguageSegmentTest, SegmentsCoverTheTextFromTheFirstLetter)
{
    const QString text = utf16(u"  «Bonjour», dit-il. 日本語では「こんにちは」。 Привет 123 안녕 學習!");
    const QList<LanguageSegment> segments = LanguageDetector::detectMultipleLanguages(text);
    ASSERT_FALSE(segments.isEmpty());
    // Two spaces and the opening quotation mark take offsets 0 to 2; the B of Bonjour is the first
    // letter.
    EXPECT_EQ(segments.first().start, 3);
    EXPECT_EQ(segments.last().end, text.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const LanguageSegment &segment = segments[i];
        EXPECT_EQ(segment.text, text.mid(segment.start, segment.end - segment.start));
        if (i > 0) {
            // Together with the first start and the last end, this shows that no unit between them
            // is lost or covered twice.
            EXPECT_EQ(segments[i - 1].end, segment.start);
            // Neighbouring runs of one language are merged, so the kanji and kana of the Japanese
            // sentence form one run.
            EXPECT_NE(segments[i - 1].language, segment.language);
        }
        EXPECT_NE(segment.language, DetectedLanguage::latin);
        EXPECT_NE(segment.language, DetectedLanguage::cjkRaw);
    }
}

// Word gaps matter because trigrams may contain a space. In the second check ß and œ are dropped,
// so "straße" becomes "strae", and removing ", 42" leaves two spaces that collapse into one.
TEST(LatinResolutionTest, CleaningKeepsUnicodeWhiteSpace)
{
    // No-break space and the ideographic space separate words like a space.
    EXPECT_EQ(LanguageDetector::_cleanLatinText(utf16(u"le\u00A0chat\u3000est\u2003là")), utf16(u"le chat est là"));
    // Other characters vanish and the letters around them join; white space
    // runs (also across a removed character) collapse; the ends are trimmed.
    EXPECT_EQ(LanguageDetector::_cleanLatinText(utf16(u"  straße, 42 œuvre !\t\n x ")), utf16(u"strae uvre x"));
    // Removing the mark leaves two spaces in a row, so collapsing has to come after the removal.
    EXPECT_EQ(LanguageDetector::_cleanLatinText(utf16(u"a ! b")), utf16(u"a b"));
    // A next-line control is no white space for the pattern.
    EXPECT_EQ(LanguageDetector::_cleanLatinText(utf16(u"a\u0085b")), utf16(u"ab"));

    // "le chat" has seven units and so five trigrams: "le ", "e c", " ch", "cha" and "hat". If the
    // no-break space vanished, "lechat" would give "lec" and only four.
    const TrigramProfile profile = LanguageDetector::_buildTrigramProfile(utf16(u"le\u00A0chat"));
    EXPECT_EQ(profile.count(u"le "), 1);
    EXPECT_EQ(profile.count(u"e c"), 1);
    EXPECT_EQ(profile.count(u"lec"), 0);
    EXPECT_EQ(profile.distinctCount(), 5);
    // With the no-break spaces read as spaces the stop words are found.
    EXPECT_EQ(show(LanguageDetector::detectLanguage(utf16(u"le\u00A0chat\u00A0est\u3000sur\u00A0la\u00A0table"))),
              show(DetectedLanguage::french));
}

TEST(LatinResolutionTest, TrigramsCountRepeats)
{
    // Seven units give five positions but four distinct trigrams, since "the" stands at 0 and at
    // 4.
    const TrigramProfile profile = LanguageDetector::_buildTrigramProfile(QStringLiteral("the the"));
    EXPECT_EQ(profile.count(u"the"), 2);
    EXPECT_EQ(profile.count(u"he "), 1);
    EXPECT_EQ(profile.count(u" th"), 1);
    // Keys in a profile have three units, so a longer one is never found.
    EXPECT_EQ(profile.count(u"ment"), 0);
    // Cleaning leaves "ab", which is too short for a trigram.
    EXPECT_TRUE(LanguageDetector::_buildTrigramProfile(QStringLiteral("a!b")).isEmpty());
}

TEST(LatinResolutionTest, OnePassLoweringEqualsLowerThenClean)
{
    const QString texts[] = {
        utf16(u"İSTANBUL'da Kelvin \u212A Å ÀÉÎÕÜ Ÿ STRASSE straße"),
        utf16(u"ΣΑΣ Привет DŽ ǅ ǆ 𐐀𐐁 ﬁ ÆØ × ÷ mixed 日本 Text"),
        QString(QChar(0xD801)) + utf16(u"AB") + QString(QChar(0xDC00)) + utf16(u"CD"),
        QString(),
    };
    for (const QString &text : texts) {
        // The two-step path serves as the reference, so a change to what cleaning keeps has to be
        // made in both functions.
        EXPECT_EQ(LanguageDetector::_lowerAndCleanLatinText(text), LanguageDetector::_cleanLatinText(text.toLower()))
            << text.toStdString();
    }
}

TEST(LatinResolutionTest, LongTextsCountLikeShortOnes)
{
    // A long text is counted in a dense table, a short one in a hash.
    const QString unit = utf16(u"the cat sat on the mat à côté ÿ ");
    QString longText;
    const int repeats = 2000;
    for (int i = 0; i < repeats; ++i)
        longText += unit;
    const QString cleaned = LanguageDetector::_cleanLatinText(longText);
    // The unit has 32 characters, so 2000 copies less the trimmed last space make 63,999, far
    // above the limit asked for here. The part counted for comparison has only 10,000.
    ASSERT_GT(cleaned.size(), 16 * 1024);
    const TrigramProfile dense = LanguageDetector::_buildTrigramProfileOfCleaned(cleaned);
    const TrigramProfile sparse = LanguageDetector::_buildTrigramProfileOfCleaned(cleaned.left(10000));
    // "the" stands twice in each copy, which makes 4000.
    EXPECT_EQ(dense.count(u"the"), 2 * repeats);
    // This trigram spans two copies, so the last copy adds none and 1999 remain.
    EXPECT_EQ(dense.count(u"ÿ t"), repeats - 1);
    EXPECT_EQ(dense.count(u"côt"), repeats);
    // 10,000 characters hold 312 whole copies, so each trigram of the long text, including those
    // across a join, already occurs in the short one.
    EXPECT_EQ(dense.distinctCount(), sparse.distinctCount());
    // Equal numbers of keys, and each key of one found in the other, mean that both ways of
    // counting find the same trigrams.
    for (auto it = sparse.counts.cbegin(); it != sparse.counts.cend(); ++it)
        EXPECT_TRUE(dense.counts.contains(it.key()));
    qint64 total = 0;
    for (const int count : dense.counts)
        total += count;
    // A text of n units has n - 2 trigram positions, here 63,997. The sum shows that none is
    // skipped or counted twice.
    EXPECT_EQ(total, cleaned.size() - 2);
}

TEST(LatinResolutionTest, NewtonSquareRootAndCosine)
{
    // Zero and negative input give 0 without an iteration. For a value far above the root each
    // step about halves it: from 1e16 the start is 5e15, and twenty steps bring it to about 4.8e9,
    // still well above the root 1e8.
    EXPECT_EQ(LanguageDetector::_newtonSqrt(0), 0);
    EXPECT_EQ(LanguageDetector::_newtonSqrt(-4), 0);
    EXPECT_DOUBLE_EQ(LanguageDetector::_newtonSqrt(4), 2);
    EXPECT_DOUBLE_EQ(LanguageDetector::_newtonSqrt(2), 1.4142135623730951);
    // Twenty steps from x / 2 do not reach the root of a very large number.
    EXPECT_GT(LanguageDetector::_newtonSqrt(1e16), 1e8 * 1.001);

    const TrigramProfile empty;
    // An empty profile has norm 0, so the answer has to be given without dividing by it.
    EXPECT_EQ(LanguageDetector::_cosineSimilarity(empty, DetectedLanguage::english), 0);
    // "the" alone: 100 / norm of the English weights.
    const TrigramProfile the = LanguageDetector::_buildTrigramProfile(QStringLiteral("the"));
    // The text's profile holds one trigram with count 1, so its norm is 1 and the product is just
    // the weight of "the", 100. What remains is the norm of all English weights. It is taken with
    // _newtonSqrt() so that both sides use the same approximation.
    double normB = 0;
    for (const auto &entry : tables::kEnglishProfile)
        normB += double(entry.weight) * entry.weight;
    EXPECT_DOUBLE_EQ(LanguageDetector::_cosineSimilarity(the, DetectedLanguage::english),
                     100 / LanguageDetector::_newtonSqrt(normB));
    // The German profile has no key "the", so the product is zero.
    EXPECT_EQ(LanguageDetector::_cosineSimilarity(the, DetectedLanguage::german), 0);
}

TEST(DetectedLanguageTest, NamesAndSupport)
{
    // One row for each language value, with the two script classes last. A new value needs a row
    // here to be checked.
    struct Row
    {
        DetectedLanguage language;
        const char *name;
        const char *display;
        const char *appCode; // nullptr: no app language
        // Separate from appCode: French, Spanish and Chinese have an app language but not full
        // support.
        bool full;
    };
    const Row rows[] = {
        {L::english, "english", "English", "en", true},
        {L::french, "french", "French", "fr", false},
        {L::spanish, "spanish", "Spanish", "es", false},
        {L::portuguese, "portuguese", "Portuguese", nullptr, false},
        {L::german, "german", "German", nullptr, false},
        {L::japanese, "japanese", "Japanese", "ja", true},
        {L::chinese, "chinese", "Chinese (Simplified)", "zh", false},
        {L::chineseTraditional, "chineseTraditional", "Chinese (Traditional)", "zh", false},
        {L::korean, "korean", "Korean", nullptr, false},
        {L::russian, "russian", "Russian", nullptr, false},
        {L::arabic, "arabic", "Arabic", nullptr, false},
        {L::thai, "thai", "Thai", nullptr, false},
        {L::hindi, "hindi", "Hindi", nullptr, false},
        {L::unknown, "unknown", "Unknown", nullptr, false},
        {L::latin, "latin", "Latin Script", nullptr, false},
        {L::cjkRaw, "cjkRaw", "CJK", nullptr, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(detectedLanguageName(row.language), QLatin1String(row.name));
        EXPECT_EQ(displayName(row.language), QLatin1String(row.display));
        // Simplified and Traditional Chinese lead to the same app language, so the way back from
        // "zh" is not unique.
        const std::optional<AppLanguage> app = DetectedLanguageSupport::appLanguage(row.language);
        if (row.appCode) {
            ASSERT_TRUE(app.has_value());
            EXPECT_EQ(app->code, QLatin1String(row.appCode));
        } else {
            EXPECT_FALSE(app.has_value());
        }
        EXPECT_EQ(DetectedLanguageSupport::hasFullBusinessSupport(row.language), row.full);
    }
    // If Spanish or French had no app language, the ASSERT in the loop would have ended the test,
    // so the results can be used here without a check.
    EXPECT_EQ(DetectedLanguageSupport::appLanguage(L::spanish)->supportLevel, AppLanguageSupportLevel::planned);
    EXPECT_EQ(DetectedLanguageSupport::appLanguage(L::french)->supportLevel, AppLanguageSupportLevel::uiOnly);
}

} // namespace
