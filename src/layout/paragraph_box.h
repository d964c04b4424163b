#pragma once

#include "layout/layout_box.h"
#include "layout/word_advance_cache.h"

#include <QFont>
#include <QLineF>
#include <QList>
#include <QString>
#include <QTextCharFormat>

#include <memory>
#include <optional>
#include <vector>

class QTextDocument;
class InlineObjectHandler;

// One paragraph of rich text, laid out in a one-block QTextDocument.
//
// The builder appends text pieces (each with its character format and the
// paragraph offset of its first character, or none for characters the
// paragraph adds itself: ruby readings, line separators) and inline objects
// (pictures, each a child LayoutBox drawn through QTextObjectInterface and
// standing for one object replacement character without offset).
//
// Position map: `_segments` lists, in document order, runs of document
// positions with the paragraph offset of their first character (-1: none).
// Mapped runs are contiguous in both spaces, so a position maps to
// paraStart + (position - docStart) and back.
class ParagraphBox : public LayoutBox
{
public:
    // `baseFont` and `textColor` are the defaults of characters whose format
    // leaves them unset; `lineHeight` is the line-height factor.
    ParagraphBox(const QFont &baseFont, const QColor &textColor, Qt::Alignment textAlignment, qreal lineHeight);
    ~ParagraphBox() override;

    // Appends text; `paragraphOffset` is the offset of text[0] (none for
    // characters that are not part of the paragraph's text). A line feed
    // breaks the line (preformatted text); positions stay one to one.
    void appendText(const QString &text, const QTextCharFormat &format, std::optional<int> paragraphOffset);
    // Appends a forced line break (no paragraph offset).
    void appendLineBreak(const QTextCharFormat &format);
    // Appends an inline object; the box is laid out at the paragraph's width.
    void appendObject(std::unique_ptr<LayoutBox> box, const QTextCharFormat &format);
    // Marks a run of document text as a link (positions as appended).
    void setMarks(QList<LayoutMark> marks) { _marks = std::move(marks); }
    const QList<LayoutMark> &marks() const { return _marks; }

    // The document's text: paragraph text plus added characters.
    QString displayText() const;
    // The paragraph text alone (characters with an offset, in order).
    QString paragraphText() const;
    int documentLength() const;
    // The character format of a document position (as appended).
    QTextCharFormat formatAt(int position) const;

    // Paragraph offset of a document position; for a position without one,
    // the nearest mapped offset before it, else the first after it, else 0.
    int offsetAtPosition(int position) const;
    // Document position of a paragraph offset (the end of the last mapped
    // run for offsets past it); none when nothing is mapped.
    std::optional<int> positionForOffset(int offset) const;

    // The text option of the layout (alignment).
    // Preformatted text does not wrap (its box scrolls instead).
    void setWrapping(bool wrap) { _wrap = wrap; }
    bool wraps() const { return _wrap; }
    Qt::Alignment textAlignment() const { return _alignment; }
    QFont baseFont() const { return _baseFont; }
    qreal lineHeight() const { return _lineHeight; }
    QColor textColor() const { return _textColor; }

    // Rectangles of the objects (content coordinates) after layout.
    QList<QRectF> objectRects() const;

    // The vertical extent of each text line after layout, as line rects
    // (tree coordinates like collectLineRects): what page measurement
    // needs. Lines broken from cached word advances answer without laying
    // the text out in its document; their rects are zero wide.
    void collectLineBands(const QPointF &offset, QList<QRectF> &out) const;

    // A line of the last layout: its document positions and vertical extent.
    struct LineExtent
    {
        int start = 0;
        int length = 0;
        qreal y = 0;
        qreal height = 0;
        bool operator==(const LineExtent &) const = default;
    };
    // True when the last layout broke lines from cached word advances.
    bool laidOutFromWordCache() const { return _cachedLines.has_value(); }
    // The lines of the last layout, however they were made.
    std::vector<LineExtent> lineExtents() const;
    // The lines and height the document gives at the last layout's width
    // (lays the document out if the last layout did not).
    std::vector<LineExtent> documentLineExtents() const;
    qreal documentHeight() const;
    // The widest line the document gives unwrapped (measured through the
    // document whatever the word cache could answer).
    qreal documentIdealWidth() const;

protected:
    qreal layoutContent(qreal contentWidth) override;
    qreal intrinsicContentWidth() const override;
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;
    std::optional<LayoutHit> hitTestContent(const QPointF &point) const override;
    void collectContentAtoms(const QPointF &contentOrigin, std::vector<LayoutAtom> &out) const override;
    void collectContentRangeRects(const QPointF &contentOrigin, const QString &nodeId, int start, int end,
                                  QList<QRectF> &out) const override;
    void collectContentLineRects(const QPointF &contentOrigin, QList<QRectF> &out) const override;
    void invalidateCachedLayout() const override;

private:
    friend class InlineObjectHandler;

    struct Segment
    {
        int docStart = 0;
        int length = 0;
        int paraStart = -1;
    };
    struct Link
    {
        int docStart = 0;
        int docEnd = 0;
        QString href;
    };

    // Builds the document (once), laid out at `textWidth` (-1: unwrapped).
    void _ensureDocument(qreal textWidth) const;
    // The document laid out at the last layout's width; null before layout.
    const QTextDocument *_laidOutDocument() const;
    qreal _documentLayoutHeight() const;
    void _collectLineBands(const QPointF &contentOrigin, QList<QRectF> &out) const;
    // One format, no objects: text the word cache may measure.
    bool _canBreakFromWordCache() const;
    std::optional<WordAdvanceCache::Lines> _breakFromWordCache(qreal contentWidth) const;
    // Whether the unwrapped layout's lines are those at `contentWidth`.
    bool _unwrappedLinesHold(qreal contentWidth) const;
    void _append(const QString &text, const QTextCharFormat &format, int paraStart);
    QList<QRectF> _docRangeRects(int docStart, int docEnd) const;
    // The lines under a mark: one (x1, x2, baseline y) per line piece.
    QList<QLineF> _markBaselines(const LayoutMark &mark) const;
    void _paintMarkLine(QPainter *painter, const QLineF &line, const LayoutMark &mark) const;
    // Two marks that meet (one ends where the next begins, each a highlight
    // or title of its own) would read as one band: at the edge they share
    // each piece gives up half of kMarkGap. pieces[i] holds the pieces of
    // marks[i] (rectangles, or line pieces as rectangles of no height; empty
    // for a mark that draws none).
    static constexpr qreal kMarkGap = 3.0;
    static void _separateMeetingMarks(const QList<LayoutMark> &marks, QList<QList<QRectF>> &pieces);
    int _objectIndexAt(int position) const;

    QFont _baseFont;
    QColor _textColor;
    Qt::Alignment _alignment;
    qreal _lineHeight;
    bool _wrap = true;
    QList<LayoutMark> _marks;
    std::vector<Segment> _segments;
    std::vector<Link> _links;
    std::vector<std::pair<int, int>> _objectPositions; // (document position, child index)
    QString _text;
    std::vector<std::pair<int, QTextCharFormat>> _formats; // (start, format) runs
    mutable std::unique_ptr<QTextDocument> _document;
    mutable std::unique_ptr<InlineObjectHandler> _objectHandler;
    mutable qreal _laidOutWidth = -1;
    mutable std::optional<qreal> _maxContentWidth; // widest line without wrapping
    // The document was left unwrapped by the width measure, and its lines
    // stand for those at `_laidOutWidth` (see _unwrappedLinesHold).
    mutable bool _unwrappedStandsIn = false;
    // Lines of the last layout when broken from cached word advances (the
    // document is then built only when painted or queried).
    mutable std::optional<WordAdvanceCache::Lines> _cachedLines;
};
