/*
 * Checks how English words are reduced to their base forms. EnglishMorphy works by suffix rules
 * alone and returns guesses that need not be words, while EnglishLemmatizer uses exception lists
 * and indexes and returns nothing for a word it does not know. The irregular and mixed cases are
 * shared by a small set of lists beside the tests and by the installed ones, so both must agree on
 * them.
 */
#include "language/english/english_lemmatizer.h"
#include "language/english/english_morphy.h"

#include <QDir>
#include <QFileInfo>

#include <ostream>

#include <gtest/gtest.h>

// Readable failures: "go (v)".
void PrintTo(const EnglishBaseForm &base, std::ostream *out)
{
    *out << base.form.toStdString() << " (" << base.parts.toStdString() << ")";
}

namespace {

TEST(EnglishMorphyTest, SuffixForms)
{
    // The word itself comes first, trimmed and in lower case, followed by every form a rule gives,
    // real or not. "is" is not cut to "i", and empty text returns one empty string, not an empty
    // list.
    const std::pair<const char *, QStringList> cases[] = {
        {"studies", {"studies", "study", "studie", "studi"}},
        {" Is ", {"is"}},
        {"", {""}},
        {"tried", {"tried", "try", "trie", "tri"}},
    };
    for (const auto &[word, forms] : cases)
        EXPECT_EQ(EnglishMorphy::lemmatize(QString::fromLatin1(word)), forms) << word;
}

// Each form with the parts of speech whose rules gave it, noun rules first.
TEST(EnglishMorphyTest, BaseFormsCarryTheirPartsOfSpeech)
{
    // Unlike lemmatize(), this leaves out the word itself, so "is" gives nothing. A form reached
    // by noun and verb rules appears once with both letters, as "study" does with "nv".
    const std::pair<const char *, QList<EnglishBaseForm>> cases[] = {
        {"studies", {{"study", "nv"}, {"studie", "nv"}, {"studi", "v"}}},
        {"walked", {{"walke", "v"}, {"walk", "v"}}},
        {"bigger", {{"bigge", "a"}, {"bigg", "a"}}},
        {"is", {}},
        {"", {}},
    };
    for (const auto &[word, forms] : cases)
        EXPECT_EQ(EnglishMorphy::baseForms(QString::fromLatin1(word)), forms) << word;
}

// "was" gives "be" as an irregular form and "wa" by losing its s. A row added here has to hold for
// both sets of lists.
const std::pair<const char *, QStringList> lemmaCases[] = {
    {"went", {"go"}},           {"mice", {"mouse"}},  {"leaves", {"leaf", "leave"}}, {"was", {"be", "wa"}},
    {"Studies", {"study"}},
};

TEST(EnglishLemmatizerTest, SmallLists)
{
    // The folder is located from this source file's path, so the source tree must be present when
    // the test runs.
    const QString folder = QFileInfo(QString::fromUtf8(__FILE__)).dir().filePath(QStringLiteral("wordnet_subset"));
    const std::optional<EnglishLemmatizer> lemmatizer = EnglishLemmatizer::load(folder);
    // Has to end the test on failure, since the lines below dereference the optional.
    ASSERT_TRUE(lemmatizer);
    for (const auto &[word, lemmas] : lemmaCases)
        EXPECT_EQ(lemmatizer->lemmatize(QString::fromLatin1(word)), lemmas) << word;
    // A phrase is reduced too, here by its last word.
    EXPECT_EQ(lemmatizer->lemmatize(QStringLiteral("ice creams")), QStringList{"ice cream"});
    EXPECT_EQ(lemmatizer->lemmatize(QStringLiteral("better")), (QStringList{"good", "well"}));
    EXPECT_TRUE(lemmatizer->lemmatize(QStringLiteral("xyzzy")).isEmpty());
    // A missing folder gives an empty optional.
    EXPECT_FALSE(EnglishLemmatizer::load(QDir(folder).filePath(QStringLiteral("missing"))));

    // Which list gave each lemma: an exception list, a suffix rule, or the
    // word itself listed in an index.
    const std::pair<const char *, QList<EnglishBaseForm>> partCases[] = {
        {"went", {{"go", "v"}}},
        {"mice", {{"mouse", "n"}}},
        {"leaves", {{"leaf", "n"}, {"leave", "nv"}}},
        {"better", {{"good", "a"}, {"well", "r"}}},
        {"leave", {{"leave", "nv"}}},
    };
    // "better" is an adjective form of "good" and an adverb form (r) of "well". "leaves" gives
    // "leaf" as a noun only, but "leave" as noun and verb.
    for (const auto &[word, forms] : partCases)
        EXPECT_EQ(lemmatizer->baseForms(QString::fromLatin1(word)), forms) << word;
}

TEST(EnglishLemmatizerTest, SystemLists)
{
    if (!QFileInfo::exists(QString::fromLatin1(EnglishLemmatizer::systemDataFolder)))
        GTEST_SKIP() << "wordnet-base is not installed";
    // lemmas() returns an optional, so an empty one also fails this comparison.
    for (const auto &[word, lemmas] : lemmaCases)
        EXPECT_EQ(EnglishLemmatizer::lemmas(QString::fromLatin1(word)), lemmas) << word;
}

} // namespace
