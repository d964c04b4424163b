#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// How the lines of a page read on as running text (reflow, search, search
// excerpts). A line break is a space, except after a hyphen that ends a line
// right after a letter or digit:
//
//   "adip-" / "iscing"        dropHyphen   a word the typesetter broke: a
//                                          letter, the hyphen, a lower-case
//                                          letter on the next line ("adipiscing")
//   "Jean-" / "Paul"          keepHyphen   the hyphen belongs to the word: the
//   "COVID-" / "19"                        next line goes on with a capital or
//   "state-of-" / "the-art"                a digit, or the word already holds
//                                          a hyphen ("Jean-Paul")
//   soft hyphen (U+00AD)      dropHyphen   always a break
//   "word -" / "next"         space        a dash, not a hyphen
//   "決算報" / "告"            runOn        Chinese and Japanese put no space
//   "2022" / "年度"                        between words, so a line may end
//                                          anywhere inside one: an ideograph,
//                                          kana or their punctuation on either
//                                          side of the break, the lines run on
//                                          with nothing between, as they do
//                                          inside a line (Korean spaces its
//                                          words and keeps the space)
//
// This is the rule text extraction tools commonly follow. By the letters
// alone a compound broken at its own hyphen before a lower-case letter
// ("well-" / "known") reads joined as well; given the document's word
// census, such a break reads as the document writes the word elsewhere, or
// as its producer sets text. Search looks at the reading without a census
// and at the one that keeps every line-end hyphen (Hyphens::keepAll), so
// both spellings are found.
class PdfWordCensus;

class PdfLineJoin
{
public:
    enum class Kind { space, keepHyphen, dropHyphen, runOn };
    enum class Hyphens { joinBrokenWords, keepAll };

    // `before` runs up to a line break, `after` goes on from it; white space
    // at the break is ignored. A census, when given, decides the breaks the
    // letters would join.
    static Kind between(QStringView before, QStringView after, const PdfWordCensus *census = nullptr);
    static bool isHyphen(QChar c);
    // A character of a script written without spaces between words (Han,
    // kana, their punctuation and full-width forms).
    static bool isUnspacedScript(char32_t c);

    // [from, to) of a page text with each "\n" (and the spaces around it)
    // read as `between` says, and the page-text offset of every unit of it:
    // a joining space maps to its line break.
    struct Joined
    {
        QString text;
        QList<int> offsets;
        // Whether a hyphen was left out (the keepAll reading then differs).
        bool droppedHyphen = false;
        // The page-text range [first, last + 1) of text's units [start, end).
        std::pair<int, int> pageRange(int start, int end) const;
        // The page-text ranges of text's units [start, end), in text's
        // order: one range while the units follow each other in the page
        // text (past only blanks, hyphens and line breaks of pageText), a
        // new one where they go back or skip other text.
        QList<std::pair<int, int>> pageRanges(int start, int end, const QString &pageText) const;
    };
    static Joined join(const QString &text, qsizetype from, qsizetype to, Hyphens hyphens = Hyphens::joinBrokenWords,
                       const PdfWordCensus *census = nullptr);
};
