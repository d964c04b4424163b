/*
 * Checks text helpers that classify CJK characters and words and join broken lines, and helpers
 * that order and split node ids. Most tests run a table of inputs against expected results. The
 * CJK tests look at the same question through a string's first character, a bare code point and an
 * index into UTF-16 text. The id tests cover the ordering used for sorting and the splitting into
 * chapter path, paragraph index and fragment.
 */
#include "epub/reader_utils.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

// Only the first character decides: a Latin letter before kanji gives false, while an extension B
// character before kanji gives true. Punctuation, fullwidth Latin and halfwidth katakana do not
// count as CJK.
TEST(ReaderUtils, IsCjkChar)
{
    const std::pair<QString, bool> cases[] = {
        {"", false},
        {QString::fromUtf8("漢"), true},
        {QString::fromUtf8("ひ"), true},
        {QString::fromUtf8("カ"), true},
        {QString::fromUtf8("한"), true},
        {QString::fromUtf8("ㄅ"), true},
        {QString::fromUtf8("㐀"), true},
        {QString::fromUtf8("。"), false},
        {QString::fromUtf8("Ａ"), false},
        {QString::fromUtf8("ｶ"), false},
        {QString::fromUtf8("a漢字"), false},
        // Beyond the BMP a character is a surrogate pair.
        {QString::fromUtf8("𠀋"), true},       // U+2000B, extension B
        {QString::fromUtf8("𠮷野家"), true},   // U+20BB7
        {QString::fromUcs4(U"\U0002A700"), true}, // extension C
        {QString::fromUcs4(U"\U0002B740"), true}, // extension D
        {QString::fromUcs4(U"\U0002B820"), true}, // extension E
        {QString::fromUcs4(U"\U0002CEB0"), true}, // extension F
        {QString::fromUcs4(U"\U00030000"), true}, // extension G
        {QString::fromUcs4(U"\U0002F800"), true}, // compatibility supplement
        {QString::fromUcs4(U"\U0001B001"), true}, // hentaigana
        {QString::fromUtf8("😀"), false},       // U+1F600
        {QString::fromUtf8("𝐀"), false},       // U+1D400, mathematical bold A
        {QString(QChar(0xD842)), false},         // a lone high surrogate
        {QString(QChar(0xDFB7)) + QString::fromUtf8("漢"), false}, // starts with a lone low surrogate
        {QString::fromUtf8("a𠮷"), false},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ReaderUtils::isCjkChar(text), expected) << text.toStdString();
}

TEST(ReaderUtils, IsCjkCodePoint)
{
    // Several values sit on the edge of a range, so an off-by-one shows up: 0x1B000 and 0x1B16F
    // are in, while 0x1AFFF and 0x1B170 are out.
    const std::pair<char32_t, bool> cases[] = {
        {0x4E00, true},   {0x9FFF, true},   {0x3400, true},   {0x3041, true},   {0x30FF, true},
        {0xAC00, true},   {0x3105, true},   {0x20000, true},  {0x20BB7, true},  {0x2A6DF, true},
        {0x2B73F, true},  {0x2EBE0, true},  {0x2FA1D, true},  {0x3134A, true},  {0x323AF, true},
        {0x1B000, true},  {0x1B16F, true},  {0x3002, false},  {0xFF21, false},  {0x1F600, false},
        {0x1AFFF, false}, {0x1B170, false}, {0x1FFFF, false}, {0x40000, false}, {0x41, false},
    };
    for (const auto &[codePoint, expected] : cases)
        EXPECT_EQ(ReaderUtils::isCjkCodePoint(codePoint), expected) << std::hex << uint32_t(codePoint);
}

// Either unit of a surrogate pair stands for the whole character.
TEST(ReaderUtils, IsCjkAtLooksThroughSurrogatePairs)
{
    const QString text = QString::fromUtf8("a𠮷b😀漢") + QChar(0xD842);
    // a, 𠮷 (2 units), b, 😀 (2 units), 漢, a lone high surrogate.
    const bool expected[] = {false, true, true, false, false, false, true, false};
    // A fatal assertion, because the loops below index the arrays by text position and would read
    // past their end if the text were longer.
    ASSERT_EQ(text.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < text.size(); ++i)
        EXPECT_EQ(ReaderUtils::isCjkAt(text, i), expected[i]) << i;
    // An index outside the text is a valid question with the answer false, so callers may look at
    // a neighbour without a bounds check.
    EXPECT_FALSE(ReaderUtils::isCjkAt(text, -1));
    EXPECT_FALSE(ReaderUtils::isCjkAt(text, text.size()));
    // The length is 2 only on the high half of a pair, at indexes 1 and 4. The low halves at 2 and
    // 5 give 1, as does the lone surrogate, so stepping by this length has to start on a character
    // boundary.
    const int lengths[] = {1, 2, 1, 1, 2, 1, 1, 1};
    for (qsizetype i = 0; i < text.size(); ++i)
        EXPECT_EQ(ReaderUtils::charLengthAt(text, i), lengths[i]) << i;
}

// The whole text is judged, not just its start: one full stop at the end turns a word into a
// non-word. Apostrophes, digits and inner spaces pass, but hyphens do not, nor does text of spaces
// alone.
TEST(ReaderUtils, IsWordChar)
{
    const std::pair<QString, bool> cases[] = {
        {"   ", false},
        {"", false},
        {"don't", true},
        {"well-known", false},
        {QString::fromUtf8("漢字"), true},
        {QString::fromUtf8("漢字。"), false},
        {"two words", true},
        {"a.b", false},
        {QString::fromUtf8("「x"), false},
        {"42", true},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ReaderUtils::isWordChar(text), expected) << text.toStdString();
}

TEST(ReaderUtils, JoinPdfLines)
{
    // A single break becomes a space unless a CJK character stands on either side, and a blank
    // line survives as a paragraph break with the spaces around it trimmed. Tags are looked
    // through when finding the neighbours: in the case with the CJK character inside target, that
    // character and not the ">" decides, so no space is added. A break at the very start or end
    // still becomes a space.
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"no breaks", "no breaks"},
        {"hello\nworld", "hello world"},
        {"hello\n\nworld", "hello\n\nworld"},
        {"hello  \n \n  world", "hello\n\nworld"},
        {QString::fromUtf8("日本\n語です"), QString::fromUtf8("日本語です")},
        {QString::fromUtf8("word\n漢字"), QString::fromUtf8("word漢字")},
        {"end   \n   start", "end start"},
        {"a\r\nb", "a b"},
        {"hy-\nphen", "hy- phen"},
        {"a <target>word</target>\nnext", "a <target>word</target> next"},
        {QString::fromUtf8("漢<target>字</target>\nnext"), QString::fromUtf8("漢<target>字</target>next")},
        {"a\n<target>b</target>", "a <target>b</target>"},
        {"line\n", "line "},
        {"\nline", " line"},
        // CJK beyond the BMP joins without a space on either side.
        {QString::fromUtf8("𠮷\n野家"), QString::fromUtf8("𠮷野家")},
        {QString::fromUtf8("word\n𠮷"), QString::fromUtf8("word𠮷")},
        {QString::fromUtf8("😀\nword"), QString::fromUtf8("😀 word")},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(ReaderUtils::joinPdfLines(input), expected) << input.toStdString();
}

TEST(CompareNodeIds, OrdersByPathThenNumber)
{
    // The index compares as a number; as text, "10" would come before "2".
    EXPECT_LT(compareNodeIds("ch.xhtml_2", "ch.xhtml_10"), 0);
    EXPECT_GT(compareNodeIds("ch.xhtml_10", "ch.xhtml_2"), 0);
    EXPECT_EQ(compareNodeIds("ch.xhtml_3", "ch.xhtml_3"), 0);
    // The path decides first, so index 50 in a/ch2.xhtml still comes before index 1 in
    // b/ch1.xhtml.
    EXPECT_LT(compareNodeIds("a/ch2.xhtml_50", "b/ch1.xhtml_1"), 0);
    EXPECT_EQ(compareNodeIds("ch.xhtml_x", "ch.xhtml_0"), 0); // unreadable index counts as 0
    EXPECT_LT(compareNodeIds("ch.xhtml_x", "ch.xhtml_1"), 0);
    // Paths contain "_": only the last one splits.
    EXPECT_LT(compareNodeIds("my_book/ch_1.xhtml_9", "my_book/ch_1.xhtml_11"), 0);
}

TEST(CompareNodeIds, IdsWithoutUnderscoreStillGiveATotalOrder)
{
    // Without an underscore the whole id is the path, with index -1.
    EXPECT_LT(compareNodeIds("ch.xhtml", "ch.xhtml_0"), 0);
    EXPECT_GT(compareNodeIds("zzz", "ch.xhtml_0"), 0);
    EXPECT_EQ(compareNodeIds("abc", "abc"), 0);
    EXPECT_NE(compareNodeIds("abc", "abd"), 0);

    // The mix covers bare paths, an unreadable index and a leading zero. Different ids can tie, as
    // ch.xhtml_x and ch.xhtml_0 do above, so the sorted result is checked by neighbours and not
    // against a fixed list.
    QStringList ids{"b_2", "a_10", "nounderscore", "a_2", "a", "b_x", "a_1", "b", "c_5", "a_02"};
    // A fixed seed repeats the same shuffles on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(ids.begin(), ids.end(), rng);
        QStringList sorted = ids;
        // std::sort has undefined behaviour unless nodeIdLess is a strict weak ordering, which the
        // loops over triples below check on compareNodeIds.
        std::sort(sorted.begin(), sorted.end(), nodeIdLess);
        // Sorted output is consistent: every neighbour pair is in order.
        for (qsizetype i = 1; i < sorted.size(); ++i)
            EXPECT_LE(compareNodeIds(sorted[i - 1], sorted[i]), 0) << sorted.join(' ').toStdString();
        // The bare "a" has index -1 and so comes before a_1, whatever order the shuffle left.
        EXPECT_EQ(sorted.first(), "a");
        EXPECT_EQ(sorted.last(), "nounderscore");
    }
    // Antisymmetry and transitivity over all triples.
    for (const QString &x : ids) {
        for (const QString &y : ids) {
            // With x equal to y both sides are false, so this also holds on the diagonal.
            EXPECT_EQ(compareNodeIds(x, y) < 0, compareNodeIds(y, x) > 0);
            for (const QString &z : ids) {
                if (compareNodeIds(x, y) < 0 && compareNodeIds(y, z) < 0) {
                    EXPECT_LT(compareNodeIds(x, z), 0);
                }
            }
        }
    }
}

// Underscores inside a chapter path belong to the path; only the last one
// splits off the paragraph index. The fragment starts at the first "#".
TEST(NodeIdParts, ChapterPathParagraphIndexAndFragment)
{
    // An id without an underscore gives paragraph 0 here, although compareNodeIds ranks it as -1.
    // The same 0 stands for a missing or unreadable index, so it does not prove that the id named
    // paragraph 0.
    const struct
    {
        const char *nodeId;
        const char *chapter;
        int paragraph;
    } nodeCases[] = {
        {"OEBPS/ch1.xhtml_12", "OEBPS/ch1.xhtml", 12},
        {"my_book/ch_1.xhtml_3", "my_book/ch_1.xhtml", 3},
        {"ch.xhtml_x", "ch.xhtml", 0},
        {"ch.xhtml_", "ch.xhtml", 0},
        {"ch.xhtml", "ch.xhtml", 0},
        {"", "", 0},
    };
    for (const auto &c : nodeCases) {
        EXPECT_EQ(chapterPathOfNodeId(c.nodeId), c.chapter) << c.nodeId;
        EXPECT_EQ(paragraphIndexOfNodeId(c.nodeId), c.paragraph) << c.nodeId;
    }
    // A path that is only a fragment leaves an empty string, and a "#" with nothing after it is
    // cut off too.
    const std::pair<const char *, const char *> pathCases[] = {
        {"Text/ch1.xhtml#s2", "Text/ch1.xhtml"},
        {"Text/ch1.xhtml#a#b", "Text/ch1.xhtml"},
        {"Text/ch1.xhtml#", "Text/ch1.xhtml"},
        {"Text/ch1.xhtml", "Text/ch1.xhtml"},
        {"#only", ""},
    };
    for (const auto &[path, expected] : pathCases)
        EXPECT_EQ(pathWithoutFragment(path), expected) << path;
}
