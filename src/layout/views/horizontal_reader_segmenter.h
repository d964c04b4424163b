#pragma once

#include "layout/views/flatten_to_blocks.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class EpubV2Resolver;

// The item list of the continuous horizontal view: one item per spine
// chapter, or several for a long chapter (text length >= 12000 UTF-16 units
// gives ceil(length / 6000) segments), each segment cut on a block
// boundary. Also answers which item holds a chapter, a segment or a node.
//
// Invariants: items are ordered by spine index, then segment number;
// chapterFirstItems[i] is the sum of chapterSegmentCounts[0..i-1]; the item
// count is the sum of all segment counts. A boundary list for a chapter of
// n blocks and k segments has k + 1 entries, starts at 0, ends at n and
// never decreases; segment s covers blocks [b[s], b[s+1]) and may be empty
// at the end of a chapter.
//
// The tables are fixed at construction, which reads only the text-length
// table, never a chapter; boundaries are computed once per chapter and
// block-list length. Out-of-range indices are clamped, never an error.
class HorizontalReaderSegmenter
{
public:
    static constexpr int kSplitThreshold = 12000;
    static constexpr double kSegmentLength = 6000.0;

    // The book must be loaded; the resolver must outlive the segmenter.
    explicit HorizontalReaderSegmenter(EpubV2Resolver &resolver);

    EpubV2Resolver &resolver() const { return _resolver; }
    const QStringList &spine() const { return _spine; }
    const QList<int> &itemChapterIndices() const { return _itemChapterIndices; }
    const QList<int> &itemSegmentIndices() const { return _itemSegmentIndices; }
    const QList<int> &chapterSegmentCounts() const { return _chapterSegmentCounts; }
    const QList<int> &chapterFirstItems() const { return _chapterFirstItems; }
    int itemCount() const { return int(_itemChapterIndices.size()); }

    int chapterIndexOfItem(int itemIndex) const;
    int segmentOfItem(int itemIndex) const;
    int firstItemOfChapter(int chapterIndex) const;
    int segmentsInChapter(int chapterIndex) const;
    // Cached boundary list of the chapter for these blocks.
    QList<int> segmentBoundaries(const QString &chapterPath, const EpubBlockList &blocks);
    // Item of the segment holding the node; -1 when its chapter is not in
    // the spine. Never parses a chapter: an unparsed multi-segment chapter
    // answers its first item.
    int itemIndexForNode(const QString &nodeId);

    // The same operations as function values, for the continuous view and
    // the AI bubbles (valid while the segmenter lives).
    std::function<QList<int>(const QString &, const EpubBlockList &)> segmentBoundariesFunction();
    std::function<int(int)> chapterIndexOfItemFunction() const;

    // Boundaries of n blocks cut into k segments by cumulative text counts:
    // block j counts counts[first paragraph index of block j] when known,
    // else the count of the block before it (0 before the first); segment s
    // starts at the first block after the previous boundary whose count
    // reaches total * s / k.
    static QList<int> _computeBoundaries(const EpubBlockList &blocks, int segments, const QMap<int, int> &counts,
                                         int total);

private:
    EpubV2Resolver &_resolver;
    QStringList _spine;
    QList<int> _itemChapterIndices;
    QList<int> _itemSegmentIndices;
    QList<int> _chapterSegmentCounts;
    QList<int> _chapterFirstItems;
    QHash<QString, QList<int>> _boundaryCache;
};
