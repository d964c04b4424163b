#pragma once

#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include <optional>

// One recognised symbol of a text line: its text (usually one grapheme
// cluster, sometimes a lone combining mark or part of a cluster) and its box
// in normalised image coordinates (0..1, origin at the bottom left; the rect's
// y is its lower edge). startsWord is set on the first symbol of each word.
struct OcrSymbol
{
    QString text;
    std::optional<QRectF> box;
    bool startsWord = false;
};

// A text line as the recogniser reports it: its box (normalised, as above),
// its confidence (0..1) and its symbols in reading order.
struct OcrLine
{
    QRectF box;
    double confidence = 0;
    QVector<OcrSymbol> symbols;
};

// Builds the channel's map {"text", "confidence", "chars"} of one line.
//
// The text is the symbols joined, with a " " between two words unless both
// sides are CJK characters; the space's box spans the gap between the two
// words over the line's height. Then every grapheme cluster of the text gets
// one box: the union of the boxes of the symbols it overlaps (the line's box
// when none has one), intersected with the line's box. An empty intersection
// gives a zero-width box at the running x with the line's vertical extent;
// otherwise the running x moves to the intersection's right edge.
namespace OcrLineBuilder {

// Empty map when the line has no text.
QVariantMap build(const OcrLine &line);

// True for the characters between which a line gets no space (Han, kana,
// Hangul, CJK punctuation and full-width forms).
bool isCjk(char32_t codePoint);

} // namespace OcrLineBuilder
