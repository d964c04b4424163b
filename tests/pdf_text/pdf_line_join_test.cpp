// Lines of a page read as running text: where a hyphen at a line end is a
// break the typesetter put in, where it belongs to the word, and the
// page-text offsets of the joined text.
#include "pdf/pdf_line_join.h"

#include "pdf/pdf_word_census.h"

#include <gtest/gtest.h>

TEST(PdfLineJoin, TellsABrokenWordFromAHyphenOfTheWord)
{
    using Kind = PdfLineJoin::Kind;
    struct Case
    {
        const char *name;
        QString before;
        QString after;
        Kind expected;
    };
    const QList<Case> cases = {
        {"a word broken before a lower-case letter", QStringLiteral("consectetuer adip-"), QStringLiteral("iscing"),
         Kind::dropHyphen},
        {"German, a hyphen (U+2010) and spaces round the break", QStringLiteral("zu ver\u2010  "),
         QStringLiteral(" schieben"), Kind::dropHyphen},
        {"an umlaut and sharp s", QStringLiteral("die Grö-"), QStringLiteral("ße"), Kind::dropHyphen},
        {"a soft hyphen goes before anything", QStringLiteral("Donau\u00AD"), QStringLiteral("Dampfschiff"),
         Kind::dropHyphen},
        {"a capital goes on: the hyphen is the word's", QStringLiteral("Jean-"), QStringLiteral("Paul"),
         Kind::keepHyphen},
        {"a digit goes on", QStringLiteral("COVID-"), QStringLiteral("19"), Kind::keepHyphen},
        {"a number range", QStringLiteral("pages 10-"), QStringLiteral("20"), Kind::keepHyphen},
        {"a compound already holding a hyphen", QStringLiteral("a state-of-"), QStringLiteral("the-art"),
         Kind::keepHyphen},
        {"a dash after a space", QStringLiteral("so -"), QStringLiteral("and"), Kind::space},
        {"a line without a hyphen", QStringLiteral("Lorem"), QStringLiteral("ipsum"), Kind::space},
        {"a hyphen alone on its line", QStringLiteral("-"), QStringLiteral("next"), Kind::space},
        {"punctuation goes on", QStringLiteral("well-"), QStringLiteral("(known)"), Kind::space},
        {"nothing after the break", QStringLiteral("adip-"), QStringLiteral("  "), Kind::space},
        {"Japanese broken inside a word", QStringLiteral("決算報 "), QStringLiteral("告"), Kind::runOn},
        {"Japanese after a comma", QStringLiteral("以下、"), QStringLiteral("その詳細"), Kind::runOn},
        {"katakana and a long vowel mark", QStringLiteral("グル"), QStringLiteral("ープ"), Kind::runOn},
        {"Chinese", QStringLiteral("我们的"), QStringLiteral("报告"), Kind::runOn},
        {"an ideograph beyond the first plane", QStringLiteral("\U00020BB7"), QStringLiteral("野家"), Kind::runOn},
        {"full-width digits", QStringLiteral("第１"), QStringLiteral("２章"), Kind::runOn},
        {"Korean spaces its words", QStringLiteral("한국어"), QStringLiteral("문장"), Kind::space},
        {"a hyphen before Japanese stays", QStringLiteral("e-"), QStringLiteral("ラーニング"), Kind::runOn},
        {"a Latin word before Japanese", QStringLiteral("Vivliostyle"), QStringLiteral("の"), Kind::runOn},
        {"a number before Japanese", QStringLiteral("2022"), QStringLiteral("年度"), Kind::runOn},
        {"Japanese before a number", QStringLiteral("減っ"), QStringLiteral("た4,229"), Kind::runOn},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PdfLineJoin::between(c.before, c.after), c.expected) << c.name;
}

TEST(PdfLineJoin, JoinsAPageTextAndMapsEveryUnitToItsOffset)
{
    const QString page = QStringLiteral("con-\nsectetuer adip- \n iscing\nJean-\nPaul well-\nknown");
    // The document writes "well-known" with its hyphen on another page.
    PdfWordCensus census;
    census.setProducer(PdfWordCensus::Producer::hyphenates);
    census.addPage(2, QStringLiteral("a well-known word"));
    const PdfLineJoin::Joined joined =
        PdfLineJoin::join(page, 0, page.size(), PdfLineJoin::Hyphens::joinBrokenWords, &census);
    EXPECT_EQ(joined.text, QStringLiteral("consectetuer adipiscing Jean-Paul well-known"));
    EXPECT_TRUE(joined.droppedHyphen);
    ASSERT_EQ(joined.offsets.size(), joined.text.size());
    for (qsizetype i = 0; i < joined.text.size(); ++i) {
        const QChar unit = page.at(joined.offsets[i]);
        // A joining space stands on its line break.
        EXPECT_EQ(unit == QLatin1Char('\n') ? QLatin1Char(' ') : unit, joined.text.at(i)) << i;
    }
    // "adipiscing": from its first part to the end of its second, the
    // hyphen and the break between them.
    const qsizetype at = joined.text.indexOf(QStringLiteral("adipiscing"));
    EXPECT_EQ(joined.pageRange(int(at), int(at + 10)),
              std::make_pair(int(page.indexOf(QStringLiteral("adip-"))),
                             int(page.indexOf(QStringLiteral("iscing")) + 6)));

    // The other reading keeps every hyphen that is not a soft one.
    const QString soft = page + QStringLiteral(" Donau\u00AD\nDampfschiff");
    EXPECT_EQ(PdfLineJoin::join(soft, 0, soft.size(), PdfLineJoin::Hyphens::keepAll).text,
              QStringLiteral("con-sectetuer adip-iscing Jean-Paul well-known DonauDampfschiff"));

    // A part of the text: the window's own units, the break still read
    // from what lies around it.
    const qsizetype from = page.indexOf(QStringLiteral("dip-"));
    EXPECT_EQ(PdfLineJoin::join(page, from, from + 10).text, QStringLiteral("dipisc"));
    // Chinese and Japanese lines run on; the break maps to nothing.
    const QString japanese = QStringLiteral("月31日）決算報 \n告\nVivliostyle\nの");
    const PdfLineJoin::Joined cjk = PdfLineJoin::join(japanese, 0, japanese.size());
    EXPECT_EQ(cjk.text, QStringLiteral("月31日）決算報告Vivliostyleの"));
    const QString korean = QStringLiteral("한국\n어");
    EXPECT_EQ(PdfLineJoin::join(korean, 0, korean.size()).text, QStringLiteral("한국 어"));
    const qsizetype report = cjk.text.indexOf(QStringLiteral("報告"));
    EXPECT_EQ(cjk.pageRange(int(report), int(report + 2)),
              std::make_pair(int(japanese.indexOf(QStringLiteral("報"))), int(japanese.indexOf(QStringLiteral("告")) + 1)));
    const PdfLineJoin::Joined none = PdfLineJoin::join(page, 5, 5);
    EXPECT_TRUE(none.text.isEmpty());
    EXPECT_FALSE(none.droppedHyphen);
}
