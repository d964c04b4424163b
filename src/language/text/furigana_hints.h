#pragma once

#include "language/text/token_bounds.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct EpubNode;

// The base of one ruby annotation in a paragraph: paragraph offsets
// [start, end) (text without readings) and its reading, trimmed, not empty.
struct BookRubyRange
{
    int start = 0;
    int end = 0;
    QString reading;

    bool operator==(const BookRubyRange &) const = default;
};

// A piece of a selected text with its reading in hiragana, or none when the
// piece needs no reading.
struct FuriganaSegment
{
    QString text;
    std::optional<QString> reading;

    bool operator==(const FuriganaSegment &) const = default;
};

// Ruby bases of a paragraph node, sorted by start: one per base/reading pair
// of each "ruby" element ("rp" ignored; a base without a following "rt"
// gives none). Selection keeps these bases whole.
QList<BookRubyRange> collectBookRubyRanges(const EpubNode &paragraph);

// The readings of [start, end) of a paragraph: the book's ruby where a whole
// base lies inside the range (and its reading differs from the base's own
// kana), the Japanese analyser's readings for the kanji words between bases.
// Analyser failures only lose readings.
QCoro::Task<QList<FuriganaSegment>> buildFuriganaSegmentsForRange(QString paragraphText, int start, int end,
                                                                  QList<BookRubyRange> rubyRanges,
                                                                  TextAnalysisHooks hooks);

namespace Furigana {
// U+3040–U+309F, U+30A0–U+30FF, U+31F0–U+31FF and the kana supplement
// (hentaigana, small kana).
bool isKana(char32_t codePoint);
// U+4E00–U+9FFF, U+3400–U+4DBF, U+F900–U+FAFF, 々, 〆 and the ideographs
// beyond the BMP (rare kanji of names and classical texts).
bool isKanji(char32_t codePoint);
// Walked by code points: a surrogate pair is one character.
bool containsKana(const QString &text);
bool containsKanji(const QString &text);
// Not empty and free of whitespace, punctuation and symbols.
bool isWordLikeSelection(const QString &text);
// Kana in the selection, or kanji in it and kana in its paragraph.
bool isJapaneseSelection(const QString &selectedText, const QString &paragraphText);
// U+30A1–U+30F6 lowered by 0x60; everything else as it is.
QString katakanaToHiragana(const QString &text);
// The longest selection that gets a card, in UTF-16 code units.
inline constexpr int kMaxHintLength = 24;
} // namespace Furigana
