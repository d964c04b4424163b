#pragma once

#include <QString>
#include <QStringView>

// Small pure text functions shared by the reader views, selection and the
// AI panels.
class ReaderUtils
{
public:
    // The first character (a surrogate pair counts as one) is a CJK
    // ideograph, kana, hangul syllable or bopomofo letter (punctuation and
    // full-width forms are not).
    static bool isCjkChar(const QString &text);
    // Ideographs beyond the BMP (extensions B to H, the compatibility
    // supplement) and the kana supplements count as well.
    static bool isCjkCodePoint(char32_t codePoint);
    // Han ideographs beyond the BMP: extensions B to H and the compatibility
    // ideographs supplement (U+2F800).
    static bool isSupplementaryIdeograph(char32_t codePoint);
    // Kana beyond the BMP: the kana supplement and its extensions
    // (hentaigana, archaic and small kana).
    static bool isSupplementaryKana(char32_t codePoint);
    // Whether the character at `index` is CJK, `index` being either unit of
    // a surrogate pair; false outside the text.
    static bool isCjkAt(QStringView text, qsizetype index);
    // How many UTF-16 units the character starting at `index` takes: 2 for
    // a whole surrogate pair, else 1.
    static int charLengthAt(QStringView text, qsizetype index);
    // Not blank and free of punctuation and symbols.
    static bool isWordChar(const QString &text);
    // Joins the hard line breaks of extracted page text: a space between
    // Latin lines, nothing next to CJK, "\n\n" for a blank line. The
    // "<target>"/"</target>" markers stay and are looked through.
    static QString joinPdfLines(const QString &text);
};

// Order of paragraph node ids ("<chapter path>_<index>"): by the path text
// (UTF-16 code units), then numerically by the index; an unreadable index
// counts as 0, and an id without "_" is its whole text with index -1. A total
// order, so it is safe as a sort comparator. Negative when a comes first.
int compareNodeIds(const QString &a, const QString &b);
// compareNodeIds(a, b) < 0, for std::sort and ordered containers.
bool nodeIdLess(const QString &a, const QString &b);
// The chapter path of a paragraph node id: the text before its last "_", or
// the whole id when it has none.
QString chapterPathOfNodeId(const QString &nodeId);
// The paragraph index of a node id: the number after its last "_"; 0 when
// there is no "_" or the rest is not a number.
int paragraphIndexOfNodeId(const QString &nodeId);
// A chapter path or contents target without its fragment (from the first "#").
QString pathWithoutFragment(const QString &path);
