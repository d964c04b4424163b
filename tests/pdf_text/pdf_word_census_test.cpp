// A document's own spelling of the words its line ends break with a
// hyphen: kept where it writes the compound with its hyphen, joined where
// it writes the word whole, and otherwise as its producer sets text.
#include "pdf/pdf_line_join.h"
#include "pdf/pdf_word_census.h"

#include <gtest/gtest.h>

namespace {

using Producer = PdfWordCensus::Producer;

TEST(PdfWordCensus, TellsTypesettersFromWordProcessorsByTheirInformationEntries)
{
    struct Case
    {
        const char *producerAndCreator;
        Producer expected;
    };
    // Producer, then Creator, as the programs write them.
    const QList<Case> cases = {
        {"pdfTeX-1.40.25\nLaTeX with hyperref", Producer::hyphenates},
        {"xdvipdfmx (20220710)\nLaTeX with hyperref", Producer::hyphenates},
        {"LuaTeX-1.15.0\n", Producer::hyphenates},
        {"Adobe PDF Library 17.0\nAdobe InDesign 18.2 (Windows)", Producer::hyphenates},
        {"Microsoft® Word 2016\nMicrosoft® Word 2016", Producer::keepsHyphens},
        {"Microsoft® Word for Microsoft 365\nMicrosoft® Word for Microsoft 365", Producer::keepsHyphens},
        {"LibreOffice 7.3\nWriter", Producer::keepsHyphens},
        {"OpenOffice.org 3.2\nWriter", Producer::keepsHyphens},
        {"macOS Version 13.4 (Build 22F66) Quartz PDFContext\nPages", Producer::keepsHyphens},
        {"Acrobat Distiller 10.0.0 (Windows)\nPScript5.dll Version 5.2.2", Producer::unknown},
        {"GPL Ghostscript 9.55.0\n", Producer::unknown},
        {"Qt 6.4.2\n", Producer::unknown},
        {"\n", Producer::unknown},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PdfWordCensus::producerOf(QString::fromUtf8(c.producerAndCreator)), c.expected)
            << c.producerAndCreator;
}

// Lines as a word processor sets a novel: ragged, never hyphenated, so a
// line-end hyphen is a compound's. The novel writes "self-importance" and
// "drawing-room" with their hyphens mid-line, "breakfast" whole, and
// "dining-" / "parlour" only broken.
const QString kNovelPage = QStringLiteral(
    "Mr. Collins was not a sensible man, and his self-importance\n"
    "grew with his self-\n"
    "conceit; he walked into the drawing-room after breakfast.\n"
    "They went into the drawing-\n"
    "room, then to the dining-\n"
    "parlour, then to the break-\n"
    "fast room.");

TEST(PdfWordCensus, CountsWordsSeenWholeAndWithTheirHyphensButNotThePiecesOfABreak)
{
    PdfWordCensus census;
    census.addPage(4, kNovelPage);
    EXPECT_TRUE(census.hasPage(4));
    EXPECT_EQ(census.hyphenatedCount(QStringLiteral("selfimportance")), 1);
    EXPECT_EQ(census.hyphenatedCount(QStringLiteral("drawingroom")), 1);
    EXPECT_EQ(census.wholeCount(QStringLiteral("Breakfast")), 1);
    // The pieces round a line-end hyphen are no words of their own.
    for (const char *piece : {"self", "conceit", "drawing", "dining", "parlour", "break", "fast"})
        EXPECT_EQ(census.wholeCount(QString::fromLatin1(piece)), 0) << piece;
    // Once a page.
    census.addPage(4, kNovelPage);
    EXPECT_EQ(census.wholeCount(QStringLiteral("breakfast")), 1);
}

TEST(PdfWordCensus, ABreakReadsAsTheDocumentWritesTheWordElseAsItsProducerSetsText)
{
    struct Case
    {
        const char *name;
        Producer producer;
        const char *head;
        const char *tail;
        bool joined;
    };
    const QList<Case> cases = {
        {"written with its hyphen elsewhere", Producer::hyphenates, "drawing", "room", false},
        {"written whole elsewhere", Producer::keepsHyphens, "break", "fast", true},
        {"only broken, a word processor", Producer::keepsHyphens, "dining", "parlour", false},
        {"only broken, a typesetter", Producer::hyphenates, "zuein", "ander", true},
        {"only broken, a producer not known", Producer::unknown, "adip", "iscing", true},
    };
    for (const Case &c : cases) {
        PdfWordCensus census;
        census.setProducer(c.producer);
        census.addPage(1, kNovelPage);
        EXPECT_EQ(census.readsJoined(QString::fromLatin1(c.head), QString::fromLatin1(c.tail)), c.joined) << c.name;
    }
}

TEST(PdfWordCensus, LineJoinsKeepACompoundsHyphenAndJoinABrokenWord)
{
    PdfWordCensus census;
    census.setProducer(Producer::keepsHyphens);
    census.addPage(1, kNovelPage);
    const PdfLineJoin::Joined shown = PdfLineJoin::join(kNovelPage, 0, kNovelPage.size(),
                                                        PdfLineJoin::Hyphens::joinBrokenWords, &census);
    EXPECT_TRUE(shown.text.contains(QStringLiteral("his self-conceit; he"))) << shown.text.toStdString();
    EXPECT_TRUE(shown.text.contains(QStringLiteral("the drawing-room, then to the dining-parlour, then to the "
                                                   "breakfast room.")))
        << shown.text.toStdString();
    ASSERT_EQ(shown.offsets.size(), shown.text.size());
    // A kept hyphen is the page's own unit; no space stands after it.
    const qsizetype at = shown.text.indexOf(QStringLiteral("self-conceit"));
    EXPECT_EQ(kNovelPage.at(shown.offsets[at + 4]), QLatin1Char('-'));
    EXPECT_EQ(kNovelPage.at(shown.offsets[at + 5]), QLatin1Char('c'));
    // Without a census the letters alone decide, as search's first reading.
    EXPECT_TRUE(PdfLineJoin::join(kNovelPage, 0, kNovelPage.size()).text.contains(QStringLiteral("selfconceit")));
    // The other rules stand: a soft hyphen always goes, a capital keeps it.
    EXPECT_EQ(PdfLineJoin::between(QStringLiteral("Donau\u00AD"), QStringLiteral("dampf"), &census),
              PdfLineJoin::Kind::dropHyphen);
    EXPECT_EQ(PdfLineJoin::between(QStringLiteral("Jean-"), QStringLiteral("Paul"), &census),
              PdfLineJoin::Kind::keepHyphen);
}

} // namespace
