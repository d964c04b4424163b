#pragma once

#include "layout/layout_values.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
struct ReaderThemePalette;

// ============================================================================
// The chapter layout model
// ============================================================================
//
// EpubWidgetBuilder turns the EpubNode tree of a chapter into a tree of
// LayoutBox objects instead of one QWidget per block. The horizontal views
// (paginated, continuous), page measurement, selection and the reader screen
// all stand on this tree; it is laid out, painted and queried synchronously.
//
// Structure
// ---------
//   LayoutBox                 one block: margin, decoration, padding, content
//   ├─ ColumnBox              children stacked top to bottom (containers, the
//   │                         chapter root, table cells)
//   ├─ ParagraphBox           one paragraph of rich text in a one-block
//   │                         QTextDocument; inline pictures are InlineObject
//   │                         children laid out through QTextObjectInterface
//   ├─ TableBox               rows x columns of ColumnBox cells
//   ├─ PreBlockBox            preformatted text (a ParagraphBox inside a
//   │                         rounded, bordered frame) with a copy button
//   ├─ EpubImageBox           a raster picture decoded by EpubImageDecoder
//   ├─ EpubSvgImageBox        an SVG picture drawn by QSvgRenderer
//   └─ PlaceholderBox         the icon shown for a missing or broken picture
//
// The box model of a block (outside in):
//
//   +------------------- size() = margin box ------------------+
//   | margin                                                   |
//   |  +--------- borderRect(): decoration painted here ------+ |
//   |  | border (inside)  padding   +----------------------+ | |
//   |  |                            | contentRect()        | | |
//   |  |                            +----------------------+ | |
//   |  +------------------------------------------------------+ |
//   +-----------------------------------------------------------+
//
// Coordinates: a box's position() is the top-left of its margin box in its
// parent's coordinates (the parent's margin box); a box's own coordinates
// start at its margin box's top-left. Tree coordinates are those of the root.
// Every query below takes and returns tree coordinates when called on the
// root (the root sits at (0,0)).
//
// Invariants
// ----------
// 1. Layout is a function of (box tree, width): layout(w) lays the whole
//    subtree out and afterwards size().width() == w for every block except a
//    table or an image narrower or wider than w (tables may be wider: they
//    scroll horizontally inside their clip; images keep their own size and
//    are aligned by `alignment`). Layout never paints and never allocates
//    widgets; calling it twice with one width gives the same geometry.
// 2. Painting, hit testing, atoms, range rects and node rects only read the
//    geometry of the last layout. Calling them before layout() answers
//    empty results, never crashes.
// 3. Paragraph addressing: nodeId() is the paragraph node id of the block
//    ("<chapter path>_<logicalIndex>") or the id inherited from the nearest
//    numbered block around it; hasMarkers() is true exactly for blocks whose
//    node had its own logicalIndex (the "metadata markers"), and then
//    textStartOffset() is the node's textStartOffset (0 when none).
// 4. Offsets are paragraph offsets: UTF-16 code units of the paragraph text
//    without ruby readings ("rt", "rp"). A ParagraphBox keeps an exact map
//    between positions in its QTextDocument and paragraph offsets; characters
//    it adds itself (ruby readings, object replacement characters of inline
//    pictures, line separators of "br") have no paragraph offset. A hit on
//    such a character answers the offset of the nearest mapped character
//    before it (or after it, at the start of a paragraph).
// 5. Atoms cover everything visible: text lines (from the line boxes of a
//    paragraph, each as tall as its tallest run), inline objects, tables and
//    pictures whole, leaf boxes whole; an atom never has top > bottom.
// 6. A picture's size depends on its decode. Until the decode finishes the
//    picture is laid out from its declared size (0x0 when it has none); when
//    it finishes, the tree calls the relayout callback of the root once, and
//    the owner lays the tree out again (the views re-measure).
//
// Life cycle
// ----------
//   built (EpubWidgetBuilder) --layout(w)--> laid out --paint/queries-->
//      ^                                        |  (picture decoded)
//      +---- new builder on theme/setting change +--> relayout requested
//                                                       --layout(w)--> laid out
//
// Decorations (highlights, search hits, the selection, read-aloud, AI
// anchors, book mentions) are LayoutMarks held by each ParagraphBox and
// painted under its text from rangeRects(); which marks exist and their
// precedence is decided by the builder.
class LayoutBox
{
public:
    enum class Kind { column, paragraph, table, preBlock, image, svgImage, placeholder };

    explicit LayoutBox(Kind kind) : _kind(kind) {}
    virtual ~LayoutBox();
    LayoutBox(const LayoutBox &) = delete;
    LayoutBox &operator=(const LayoutBox &) = delete;

    Kind kind() const { return _kind; }

    // --- block metadata -----------------------------------------------------
    const QString &nodeId() const { return _nodeId; }
    bool hasMarkers() const { return _hasMarkers; }
    int textStartOffset() const { return _textStartOffset; }
    void setNodeId(const QString &nodeId) { _nodeId = nodeId; }
    void setMarkers(bool hasMarkers, int textStartOffset)
    {
        _hasMarkers = hasMarkers;
        _textStartOffset = textStartOffset;
    }

    // --- the box ----------------------------------------------------------
    BoxEdges margin;
    BoxEdges padding;
    BoxDecoration decoration;
    // Horizontal placement of a box narrower than the width it is given
    // (pictures): Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight.
    Qt::Alignment alignment = Qt::AlignLeft;

    // --- layout -------------------------------------------------------------
    // Lays the subtree out at `width` (the margin box's width).
    void layout(qreal width);
    bool isLaidOut() const { return _laidOut; }
    QSizeF size() const { return _size; }
    QPointF position() const { return _position; }
    void setPosition(const QPointF &position) { _position = position; }
    QRectF borderRect() const;
    QRectF contentRect() const;
    // The width this box would take without wrapping (tables size their
    // columns from it): content max-content width plus padding, border and
    // margin.
    qreal maxIntrinsicWidth() const;
    // The root's callback, run when a picture below it finished decoding.
    void setRelayoutCallback(std::function<void()> callback);

    // --- painting -----------------------------------------------------------
    // Paints the subtree with its margin box's top-left at `origin`; only
    // what intersects `clip` (painter coordinates) is drawn.
    void paint(QPainter *painter, const QPointF &origin, const QRectF &clip) const;

    // --- geometry queries (own coordinates) ---------------------------------
    // The deepest leaf under `point` with its paragraph node id and offset.
    std::optional<LayoutHit> hitTest(const QPointF &point) const;
    // Rectangles covering [start, end) of the paragraph `nodeId`.
    QList<QRectF> rangeRects(const QString &nodeId, int start, int end) const;
    // The union of the border boxes of every block carrying `nodeId`.
    std::optional<QRectF> nodeRect(const QString &nodeId) const;
    // Text line rectangles of all paragraphs, in document order.
    QList<QRectF> lineRects() const;
    // Measurement atoms, sorted by top.
    std::vector<LayoutAtom> atoms() const;

    const std::vector<std::unique_ptr<LayoutBox>> &children() const { return _children; }
    void appendChild(std::unique_ptr<LayoutBox> child);
    LayoutBox *parent() const { return _parent; }

    // --- for subclasses and the tree walkers ----------------------------------
    // Called (recursively) with each box and its margin box's top-left in the
    // coordinates of the box the walk started from.
    void collectAtoms(const QPointF &offset, std::vector<LayoutAtom> &out) const;
    void collectRangeRects(const QPointF &offset, const QString &nodeId, int start, int end, QList<QRectF> &out) const;
    void collectLineRects(const QPointF &offset, QList<QRectF> &out) const;
    void collectNodeRects(const QPointF &offset, const QString &nodeId, std::optional<QRectF> &out) const;
    // Asks the root to lay out again (a picture finished decoding, an inline
    // marker changed size); every box on the way up drops its cached layout.
    void requestRelayout() const;

protected:
    // Lays the content out at `contentWidth` and answers its height. A box
    // whose content is not as wide (pictures) or wider (tables) sets
    // _contentWidth itself.
    virtual qreal layoutContent(qreal contentWidth) = 0;
    // Drops layout a box caches between layouts at one width (a paragraph's
    // text layout); called when something below it changed size.
    virtual void invalidateCachedLayout() const {}
    virtual qreal intrinsicContentWidth() const;
    // Content painting with the content box's top-left at `contentOrigin`;
    // the default paints the children.
    virtual void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const;
    // Point in content coordinates; the default asks the children.
    virtual std::optional<LayoutHit> hitTestContent(const QPointF &point) const;
    // The default: children's atoms, or the whole box for a childless leaf.
    virtual void collectContentAtoms(const QPointF &contentOrigin, std::vector<LayoutAtom> &out) const;
    virtual void collectContentRangeRects(const QPointF &contentOrigin, const QString &nodeId, int start, int end,
                                          QList<QRectF> &out) const;
    virtual void collectContentLineRects(const QPointF &contentOrigin, QList<QRectF> &out) const;

    // Position of the content box inside the margin box.
    QPointF contentOffset() const;
    qreal _contentWidth = 0;
    qreal _contentHeight = 0;
    std::vector<std::unique_ptr<LayoutBox>> _children;

private:
    Kind _kind;
    QString _nodeId;
    bool _hasMarkers = false;
    int _textStartOffset = 0;
    LayoutBox *_parent = nullptr;
    bool _laidOut = false;
    QSizeF _size;
    QPointF _position;
    std::function<void()> _relayoutCallback;
};
