/*
 * Converts a recognised line into joined text plus one box per grapheme cluster. build() works in
 * two passes: the first joins the symbols and records which text range each one fills, the second
 * walks the clusters and finds their boxes through those ranges. The indirection is needed because
 * symbols and clusters need not coincide.
 */
#include "shell/ocr_line_builder.h"

#include "epub/reader_utils.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

struct Piece
{
    qsizetype start = 0; // UTF-16 range of the piece in the line's text
    qsizetype end = 0;
    // Unset when the symbol came without a box, or when a space has no box on one of its sides.
    std::optional<QRectF> box;
};

char32_t firstCodePoint(const QString &text)
{
    // Converting to UTF-32 joins surrogate pairs, so ideographs beyond U+FFFF are tested as whole
    // characters. Empty text gives 0, which is not CJK.
    const auto ucs4 = text.toUcs4();
    return ucs4.isEmpty() ? 0 : ucs4.front();
}

char32_t lastCodePoint(const QString &text)
{
    const auto ucs4 = text.toUcs4();
    return ucs4.isEmpty() ? 0 : ucs4.back();
}

QVariantList boxList(const QRectF &r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

} // namespace

namespace OcrLineBuilder {

bool isCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2FDF)      // CJK radicals
        || (c >= 0x3000 && c <= 0x30FF)      // CJK punctuation, hiragana, katakana
        || (c >= 0x3100 && c <= 0x31FF)      // bopomofo, Hangul compatibility jamo, katakana ext.
        || (c >= 0x3400 && c <= 0x4DBF)      // Han ext. A
        || (c >= 0x4E00 && c <= 0x9FFF)      // Han
        || (c >= 0xAC00 && c <= 0xD7AF)      // Hangul syllables
        || (c >= 0x1100 && c <= 0x11FF)      // Hangul jamo
        || (c >= 0xF900 && c <= 0xFAFF)      // Han compatibility
        || (c >= 0xFF00 && c <= 0xFFEF)      // full-width and half-width forms
        // Han ext. B and beyond, the compatibility supplement, hentaigana
        || ReaderUtils::isSupplementaryIdeograph(c) || ReaderUtils::isSupplementaryKana(c);
}

QVariantMap build(const OcrLine &line)
{
    const QRectF lineBox = line.box;
    QString text;
    QVector<Piece> pieces;
    std::optional<QRectF> previousBox;
    QString previousText;
    for (const OcrSymbol &symbol : line.symbols) {
        if (symbol.text.isEmpty())
            continue;
        // A space is dropped only when both neighbours are CJK; between a Han character and a
        // Latin letter it stays.
        if (symbol.startsWord && !text.isEmpty()
            && !(isCjk(lastCodePoint(previousText)) && isCjk(firstCodePoint(symbol.text)))) {
            std::optional<QRectF> gap;
            if (previousBox && symbol.box) {
                const double left = previousBox->right();
                // Overlapping boxes would give a negative width. With the previous right edge at
                // 0.30, a next left edge of 0.34 gives a gap of 0.04, and one of 0.28 gives 0.
                const double right = std::max(left, symbol.box->left());
                gap = QRectF(left, lineBox.y(), right - left, lineBox.height());
            }
            // Recorded before the text grows, so the range is the space's own. Words "a" and "b"
            // give the ranges 0-1, 1-2 for the space, and 2-3.
            pieces.append({text.size(), text.size() + 1, gap});
            text += QLatin1Char(' ');
        }
        pieces.append({text.size(), text.size() + symbol.text.size(), symbol.box});
        text += symbol.text;
        if (symbol.box)
            previousBox = symbol.box;
        previousText = symbol.text;
    }
    if (text.isEmpty())
        return {};

    QVariantList chars;
    double x = lineBox.left();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        // The cluster's own box: the union of the boxes of the symbols it overlaps.
        std::optional<QRectF> own;
        for (const Piece &piece : pieces) {
            // Ranges are half-open, so pieces that merely touch the cluster do not count. A letter
            // at 0-1 and its combining mark at 1-2 form the cluster 0-2, which gets the union of
            // both boxes.
            if (piece.end <= start || piece.start >= end || !piece.box)
                continue;
            own = own ? own->united(*piece.box) : *piece.box;
        }
        const QRectF candidate = own.value_or(lineBox);
        const QRectF hit = candidate.intersected(lineBox);
        if (hit.isEmpty()) {
            // Even a cluster without visible extent gets an entry, which keeps chars in step with
            // the clusters of the text.
            chars.append(QVariant(boxList(QRectF(x, lineBox.y(), 0, lineBox.height()))));
        } else {
            chars.append(QVariant(boxList(hit)));
            x = hit.right();
        }
        start = end;
    }

    return {{QStringLiteral("text"), text},
            {QStringLiteral("confidence"), line.confidence},
            {QStringLiteral("chars"), chars}};
}

} // namespace OcrLineBuilder
