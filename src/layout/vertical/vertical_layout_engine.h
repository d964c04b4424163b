#pragma once

// Vertical layout engine: one chapter's node tree -> a flat list of units,
// each with a box on a page. Vertical text (top to bottom, columns from right
// to left) is not built from widgets; the vertical painter draws the units of
// one page and the vertical view answers every position query from them.
//
// ---------------------------------------------------------------------------
// The unit / column / page model
// ---------------------------------------------------------------------------
//
//   page p (W x H logical pixels), columns advance leftwards:
//
//        x = W-B-2(B+G)   x = W-B-(B+G)    x = W-B
//        +----+     +----+     +----+   <- y = T = 0.7 f (top of a column)
//        | 甲 |     | 乙 |     |    |   <- paragraph start: y = T + f
//        | ...|  G  | .. |  G  | 日 |
//        |    |     |    |     | AB |   <- upright pair (one unit)
//        +----+     +----+     +----+   <- a unit must end above H
//          B          B          B       B = a + f + 2,  G = lh x f
//     column 2    column 1    column 0
//
// Extraction (_extractUnits / _walkNode / _processRuby) walks the tree in
// document order and makes one unit per code point of text, per image, per
// pre/table placeholder and per br ("\n"). Ruby readings are never units.
// Run merging (_processAlphanumericRuns) then replaces runs of two
// alphanumerics of one paragraph by an upright pair and runs of three or
// more by a rotated run. Layout (_computeLayout) places the units in one
// pass, then centres every page horizontally.
//
// Invariants of a unit list after layoutChapter():
//  1. units[i].index == i for every i.
//  2. Units are in document order; text units of one nodeId have increasing
//     offsets wherever the tree's run offsets do. Break and placeholder
//     units carry their node's own offset, 0 when it has none, so they are
//     no guide to positions.
//  3. `offset` counts UTF-16 code units of the paragraph's text without ruby
//     readings, exactly like stored positions; a unit spans
//     [offset, offset + text.size()) for text units. A surrogate pair is
//     never split: it is one unit of two code units.
//  4. pageIndex never decreases along the list; the page count is the last
//     unit's page + 1 (1 for an empty list). On any page at least T + f
//     high, every page below the count holds at least one unit.
//  5. Within one page, columns are ordered right to left along the list: a
//     unit's column is the same as, or to the left of, the previous unit's,
//     unless the page changed. A column is the set of units of a page
//     sharing a box left edge (wide images excepted: they are centred on the
//     column and may span several).
//  6. Within one column y grows along the list; consecutive text units are
//     4 px apart (box height + 4). A text unit's box is f wide and f high
//     (a rotated run: as high as its horizontal text width).
//  7. A column never ends after an opening bracket, never starts with a
//     closing mark, small kana or iteration mark, and never splits "──" or
//     "……" — as far as the column above can give way (the re-flow only
//     moves units of the same column; a column made entirely of such
//     characters breaks where it must).
//  8. Boxes are in page coordinates after centring: the extent of a page's
//     units is centred in W.
//
// The layout state machine, per unit (x = current column left edge, y =
// current height, p = page):
//
//            +-------------------- text unit ---------------------+
//            |  paragraph start (not first) -> newColumn()       |
//            |  "\n"  -> box of zero height, newColumn(), done    |
//   unit --> |  y + f > H -> break forbidden before it?           |
//            |        yes -> back-search j; move j+1..i-1 to the  |
//            |               next column (moveUnitToCurrentColumn)|
//            |        no  -> newColumn()                          |
//            |  indent at a paragraph start at the column top     |
//            |  place at (x, y); y += h + 4                       |
//            +----------------------------------------------------+
//            +-------------------- image unit --------------------+
//            |  full page -> newPage() unless empty; centre;      |
//            |               newPage()                            |
//            |  else: overflow -> newColumn(); wide and page not  |
//            |        empty -> newPage(); place centred on the    |
//            |        column; wide: skip its width, else y += h+4 |
//            +----------------------------------------------------+
//   newColumn(): y = T; x -= B + G; x < 0 -> p + 1, x = W - B
//   newPage():   p + 1; x = W - B; y = T
//
// Threads: the engine is used on the UI thread only. layoutChapter() is
// synchronous; decodeImages() is the only asynchronous step and writes the
// decoded images back into the list it was given, which must stay alive as
// long as the engine (the view owns both).
//
// Caches (keyed purely by content): measured widths of rotated runs by text
// and font size, decoded images by the archive's cache namespace and image
// path (both never cleared during the engine's life), and the shared text of
// each character.

#include "layout/vertical/vertical_text_unit.h"

#include <QHash>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class ArchiveResourceManager;
struct EpubNode;

class VerticalLayoutEngine
{
public:
    using UnitList = std::vector<VerticalTextUnit>;

    VerticalLayoutEngine();
    ~VerticalLayoutEngine();
    VerticalLayoutEngine(const VerticalLayoutEngine &) = delete;
    VerticalLayoutEngine &operator=(const VerticalLayoutEngine &) = delete;

    // Refills `units` with the chapter's units laid out on pages of
    // pageWidth x pageHeight; returns the page count (at least 1).
    // `columnAllowance` widens every column beyond the font size (the view
    // passes 0.4 x fontSize).
    int layoutChapter(const QString &chapterPath, UnitList &units, const ArchiveResourceManager &archive,
                      const EpubNode &root, double lineHeight, double fontSize, double pageHeight,
                      double pageWidth, double columnAllowance);

    // Decodes every image unit that has bytes and no image, concurrently;
    // completes when all have been through the decoder. Results go into the
    // units and the engine's image cache; lay the chapter out again after.
    QCoro::Task<void> decodeImages(UnitList &units);

    static UnitList getUnitsForPage(const UnitList &units, int page);
    static std::optional<QString> getFirstNodeIdOnPage(const UnitList &units, int page);
    // The page of the unit at (nodeId, offset) exactly, else of the first
    // unit of that paragraph at or after the offset, else none.
    static std::optional<int> findPageForPosition(const UnitList &units, const QString &nodeId, int offset);

    // --- steps, public for the painter, the view and tests ---------------

    static bool _isAlphanumeric(const QString &text);
    // May a column end after unit i? Out-of-range i always allows it.
    static bool _canBreakAfter(const UnitList &units, int i);
    // Display size of a picture within maxWidth x maxHeight.
    static QSizeF _resolveImageSize(const VerticalImageRecord &picture, double maxWidth, double maxHeight);
    // (width, height) of an SVG viewBox value; none unless four numbers with a
    // positive width and height.
    static std::optional<QSizeF> _parseViewBoxSize(const std::optional<QString> &viewBox);
    static bool _isCoverLikeImage(const EpubNode &node);
    // Depth first, children in order: the first "image" or "img" node.
    static const EpubNode *_findFirstSvgImageNode(const EpubNode &svg);
    // The "image" node an svg outside ruby stands for; none without an image.
    static std::optional<EpubNode> _syntheticImageFromSvg(const EpubNode &svg);
    static void _applyImageSizingMetadata(VerticalImageRecord &picture, const EpubNode &node);

    QString _imageCacheKey(const QString &imagePath) const;
    const QString &_currentCacheNamespace() const { return _cacheNamespace; }
    // Horizontal text width of a rotated run at this font size (cached).
    double _measureRunWidth(const QString &text, double fontSize);

    void _processAlphanumericRuns(UnitList &units) const;
    int _computeLayout(UnitList &units, double lineHeight, double fontSize, double pageHeight, double pageWidth,
                       double columnAllowance);

    // Image unit for an img/image node; none without a source or when the
    // file is not in the book.
    std::optional<VerticalTextUnit> _createImageUnit(const EpubNode &node, const QString &baseDir,
                                                     const QString &nodeId, const ArchiveResourceManager &archive,
                                                     int offset, bool isParagraphBoundary = false);

    // The text of one code point (one or two UTF-16 units), shared: units of
    // the same character hold one string instead of one allocation each.
    QString _sharedCharacter(QStringView character);

    // Decodes units[index] and stores the result in it and in the cache. The
    // unit is looked up again after the decode (by index and path), so a list
    // that was laid out again meanwhile is never written with a stale image.
    QCoro::Task<void> _decodeSingleImageAndCache(UnitList &units, size_t index);

private:
    struct _RubyPairData
    {
        std::vector<const EpubNode *> baseNodes;
    };
    struct _RubyBaseUnit
    {
        std::optional<QString> text;      // one code point
        const EpubNode *imageNode = nullptr;
        std::optional<int> offset;
        // Paragraph of the item: the ruby's, unless the tree gave a base node
        // a paragraph of its own (offsets then count in that paragraph).
        std::optional<int> paragraphIndex;
    };
    // What one extraction run needs besides the node.
    struct _ExtractContext
    {
        QString chapterPath;
        QString baseDir;
        const ArchiveResourceManager *archive = nullptr;
        UnitList *units = nullptr;
        // Paragraph ids made so far, by paragraph index (index + 1; 0 is
        // the id of no index): one string per paragraph, shared by its units.
        mutable std::vector<QString> nodeIds;
    };

    void _extractUnits(const _ExtractContext &context, const EpubNode &root);
    void _walkNode(const _ExtractContext &context, const EpubNode &node, std::optional<int> inheritedIndex);
    void _processRuby(const _ExtractContext &context, const EpubNode &ruby, std::optional<int> paragraphIndex);
    void _collectRubyBase(const EpubNode &node, std::optional<int> paragraphIndex,
                          std::vector<_RubyBaseUnit> &items) const;
    static QString _nodeIdFor(const QString &chapterPath, std::optional<int> paragraphIndex);
    static QString _sharedNodeId(const _ExtractContext &context, std::optional<int> paragraphIndex);
    VerticalTextUnit _newUnit(const QString &nodeId, int offset, QString text);

    QHash<QString, double> _charWidthCache;
    // Texts of single characters by code point, shared by the units of every
    // run (emptied when it grows past a limit a book's alphabet seldom
    // reaches; the units keep their strings).
    QHash<char32_t, QString> _sharedCharacters;
    int _unitCounter = 0;
    // Shared with pending decodes so a decode that finishes after the engine
    // is gone neither writes into it nor into the (gone) unit lists.
    std::shared_ptr<QHash<QString, QImage>> _imageCache;
    QString _cacheNamespace;
};
