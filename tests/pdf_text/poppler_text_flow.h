#pragma once

#include "pdf/pdf_reflow_block.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Poppler's own reading of a book as the outside reference for reflow:
// pdftotext in its default (non-layout) mode reads each page in its own
// flow order, as blocks (paragraphs, separated by blank lines) of lines.
// Words are compared normalised (see wordsOf), as multisets, and each of
// poppler's lines is looked for in reflow's words to see whether reflow
// mixes poppler's blocks.
class PopplerTextFlow
{
public:
    struct Page
    {
        // Blocks of lines of normalised words.
        QList<QList<QStringList>> blocks;
    };

    // The whole book in one run of pdftotext, split into pages at its form
    // feeds; an error when the tool does not run. A book pdftotext cannot
    // read gives no pages.
    static std::optional<QList<Page>> read(const QString &path, const QString &password, QString *error);
    static Page pageOf(const QString &text);

    // The words of a text as both sides are compared:
    // - compatibility forms folded (NFKC): ligatures (ﬁ), full-width
    //   letters and digits;
    // - punctuation, hyphens and symbols dropped, without cutting the word:
    //   pdftotext joins every word broken at a line-end hyphen ("adip-" /
    //   "iscing" as "adipiscing", "self-" / "conceit" as "selfconceit"),
    //   reflow keeps a compound's own hyphen ("self-conceit"), so neither
    //   side's hyphens can count; quotes, commas and brackets stick to
    //   words differently in the two texts;
    // - each CJK character a word: those lines have no spaces and a word
    //   breaks at any line end ("決算報" / "告"), which pdftotext keeps and
    //   reflow joins; CJK punctuation is dropped like any other.
    // A word that pdftotext reads joined and reflow keeps apart (or the
    // other way round) still shows: the multisets differ.
    static QStringList wordsOf(const QString &text);

    // What reflow's blocks do otherwise than poppler reads the page, one
    // line; empty where they agree: words lost or doubled (multisets of
    // words), a line of poppler's (two words or more) not read whole, two
    // of poppler's blocks whose lines reflow reads by turns (from one to
    // the other and back more than once; lines that stand once in both
    // texts tell where a block is read).
    static QString deviation(const Page &poppler, const QList<PdfReflowBlock> &blocks);
};
