#pragma once

#include "layout/layout_values.h"
#include "layout/views/block_key_map.h"
#include "layout/views/flatten_to_blocks.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class EpubWidgetBuilder;
class FlowChapterLayoutDelegate;
class LayoutBox;
class ParagraphBox;

// ============================================================================
// Page measurement of one chapter
// ============================================================================
//
// The paginated view never cuts text itself. FlowChapterView builds the
// chapter's blocks (flattenToBlocks) as one column of layout boxes at the
// exact page content width, lays it out, and reads the laid-out geometry
// back as measurement atoms: vertical extents no page break may cut. From
// the atoms it computes where pages start, which page holds each block and
// how tall the chapter is, and hands that to its owner (onLayoutComputed).
// No widget is made and nothing is painted: the column is a box tree.
//
// Pipeline (one computation):
//
//   blocks --build()--> column of boxes --layout at width--> positions
//      --_collectAtoms--> atoms --sort--> --_mergeAtoms--> merged atoms
//      --_pageOffsets(H)--> page tops --_pageForOffset--> page of each key
//      --> onLayoutComputed(page offsets, page of key, offset of key,
//                           content height)
//
// Atoms (column coordinates, top <= bottom):
// - a paragraph gives one atom per text line: its line boxes (each as tall
//   as the tallest run of its line) sorted by top and joined while a box's
//   top lies more than 0.5 px above the current line's bottom; plus one
//   atom per inline object (pictures inside the text); a paragraph with
//   neither is one atom of its own height;
// - a table or a picture is one atom, never split;
// - any other box is looked into; a box without children is one atom.
// Merging drops empty atoms and folds an atom overlapping the previous kept
// one by more than 2 px into it, so no break falls inside an inline picture
// standing in a line.
//
// Page breaks (page content height H): a page ends before the first atom
// whose bottom passes the page top + H + 0.5 (a line overshooting by half a
// pixel stays); that atom's top starts the next page when it lies below the
// page top, and an atom still taller than a page is cut into page-high
// slices. H <= 0 gives one page.
//
// Invariants of a result:
// - page offsets start at 0.0 and strictly increase;
// - every child id of the build is a key of both maps, in block order;
// - a block whose top lies at most 0.5 px above a page start belongs to
//   that page (the binary search of _pageForOffset);
// - content height is the bottom of the lowest block.
//
// States (the column is laid out again whenever a picture finishes
// decoding, which asks the root for a relayout):
//
//   built --layout--> laid out --_scheduleCompute--> scheduled
//     scheduled --(next event-loop turn, or flushCompute())--> computed
//     computed --picture decoded: relayout--> scheduled
//   Layouts in one turn coalesce into one computation; a destroyed view
//   computes nothing (the queued call dies with the QObject).
class FlowChapterView : public QObject
{
    Q_OBJECT

public:
    static constexpr qreal kLineJoinTolerance = 0.5;
    static constexpr qreal kMergeOverlap = 2.0;
    static constexpr qreal kPageTolerance = 0.5;

    using LayoutComputed = std::function<void(const QList<qreal> &pageOffsets, const BlockKeyMap<int> &pageOfKey,
                                              const BlockKeyMap<qreal> &offsetOfKey, qreal contentHeight)>;

    // `builder` turns one block into a box; `contentHeight` is also the
    // maximum picture height of the build.
    FlowChapterView(EpubBlockList blocks, QString chapterPath, qreal contentWidth, qreal contentHeight,
                    std::shared_ptr<EpubWidgetBuilder> builder, LayoutComputed onLayoutComputed,
                    QObject *parent = nullptr);
    ~FlowChapterView() override;

    const EpubBlockList &blocks() const { return _blocks; }
    const QString &chapterPath() const { return _chapterPath; }
    qreal contentWidth() const { return _contentWidth; }
    qreal contentHeight() const { return _contentHeight; }
    // Child ids of the last build, in block order.
    const QStringList &childIds() const { return _childIds; }

    // Builds one box per block and lays the column out; the computation
    // follows in a later event-loop turn.
    void build();
    // Lays the built column out again (after pictures were decoded).
    void relayout();

    // A column laid out from the top only as far as a page needs.
    struct Prefix
    {
        // Page tops no later block can move: every page listed but the last
        // ends where the whole chapter's layout ends it.
        QList<qreal> pageOffsets{0.0};
        // The blocks laid out (all of them when complete).
        BlockKeyMap<int> pageOfKey;
        BlockKeyMap<qreal> offsetOfKey;
        qreal contentHeight = 0;
        bool complete = false; // every block laid out: the whole result
    };
    // Readies a block just laid out (waits for its pictures); true when
    // that changed it, so it is laid out again.
    using SettleBlock = std::function<bool(LayoutBox &block)>;
    // Builds the boxes (when not built) and lays out blocks from the top
    // until page `page` and the page holding block `block` (an index into
    // blocks(); -1: none) are final, or every block is laid out, then
    // measures that part at once. Blocks are laid out exactly as build()
    // lays them out, so the pages found are those of the whole chapter.
    Prefix layoutPrefix(int page, int block = -1, const SettleBlock &settle = {});
    // Lays out every block after layoutPrefix(); the computation follows
    // as after build().
    void finishLayout();
    // The column in its own coordinates; null before build().
    const LayoutBox *column() const;
    bool isComputeScheduled() const { return _computeScheduled; }
    // Runs a scheduled computation at once (tools and benchmarks that do
    // not spin the event loop).
    void flushCompute();

    // --- the steps, pure -------------------------------------------------------
    // Atoms of `box`, whose margin box's top lies at `baseY`.
    static void _collectAtoms(const LayoutBox &box, qreal baseY, std::vector<LayoutAtom> &out);
    static void _collectParagraphLines(const ParagraphBox &paragraph, qreal baseY, std::vector<LayoutAtom> &out);
    // Line atoms from a paragraph's selection boxes (in column
    // coordinates): sorted by top, a box joins the current line while its
    // top lies more than 0.5 px above the line's bottom.
    static std::vector<LayoutAtom> _joinLineBoxes(QList<QRectF> boxes);
    static std::vector<LayoutAtom> _mergeAtoms(const std::vector<LayoutAtom> &sortedAtoms);
    static QList<qreal> _pageOffsets(const std::vector<LayoutAtom> &mergedAtoms, qreal pageHeight);
    // The same; `finalCount` is the number of offsets set before the last
    // atom was looked at (a later atom may still grow the last one).
    static QList<qreal> _pageOffsets(const std::vector<LayoutAtom> &mergedAtoms, qreal pageHeight,
                                     qsizetype *finalCount);
    // The last page whose top is at or above y + 0.5.
    static int _pageForOffset(const QList<qreal> &pageOffsets, qreal y);

private:
    // Makes the empty column; boxes are added by _buildUpTo.
    void _buildBoxes();
    // Builds the boxes of blocks [built, end): a jump builds only the blocks
    // its page needs, the rest when the chapter is finished.
    void _buildUpTo(size_t end);
    void _scheduleCompute();
    void _computePagination();
    // Atoms, block tops and height of the first `count` blocks.
    void _measure(size_t count, std::vector<LayoutAtom> &atoms, BlockKeyMap<qreal> &offsetOfKey,
                  qreal &contentHeight) const;

    EpubBlockList _blocks;
    QString _chapterPath;
    qreal _contentWidth;
    qreal _contentHeight;
    std::shared_ptr<EpubWidgetBuilder> _builder;
    LayoutComputed _onLayoutComputed;

    QStringList _childIds;
    std::shared_ptr<FlowChapterLayoutDelegate> _delegate;
    std::unique_ptr<LayoutBox> _column;
    size_t _built = 0;
    bool _computeScheduled = false;
    bool _relayoutQueued = false;
};
