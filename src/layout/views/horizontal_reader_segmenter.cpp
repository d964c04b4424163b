/*
 * Numbers the reader's items: a chapter is one item, or several when its count reaches the split
 * threshold, and the items follow the spine order. The constructor fills the lists that map items
 * to chapters and segments and back, from the counts alone. Which blocks a segment holds is worked
 * out later from the chapter's block list and cached by chapter path. itemIndexForNode() joins the
 * two to find the item that holds a node.
 */
#include "layout/views/horizontal_reader_segmenter.h"

#include "epub/epub_v2_resolver.h"

#include <algorithm>
#include <cmath>
#include <exception>

HorizontalReaderSegmenter::HorizontalReaderSegmenter(EpubV2Resolver &resolver)
    : _resolver(resolver), _spine(resolver.spine())
{
    const QHash<QString, int> &lengths = resolver.chapterWordCounts();
    for (int i = 0; i < _spine.size(); ++i) {
        const int length = lengths.value(_spine[i], 0);
        const int segments = length >= kSplitThreshold ? int(std::ceil(length / kSegmentLength)) : 1;
        // The number of items before this chapter's own are added is its first item: chapters with
        // 1, 3 and 1 segments get first items 0, 1 and 4.
        _chapterFirstItems.append(int(_itemChapterIndices.size()));
        _chapterSegmentCounts.append(segments);
        for (int s = 0; s < segments; ++s) {
            _itemChapterIndices.append(i);
            _itemSegmentIndices.append(s);
        }
    }
}

int HorizontalReaderSegmenter::chapterIndexOfItem(int itemIndex) const
{
    if (_itemChapterIndices.isEmpty())
        return 0;
    // An index out of range is moved to the nearest item, so a caller gets a valid chapter and no
    // sign of the error.
    return _itemChapterIndices[std::clamp(itemIndex, 0, int(_itemChapterIndices.size()) - 1)];
}

int HorizontalReaderSegmenter::segmentOfItem(int itemIndex) const
{
    if (_itemSegmentIndices.isEmpty())
        return 0;
    return _itemSegmentIndices[std::clamp(itemIndex, 0, int(_itemSegmentIndices.size()) - 1)];
}

int HorizontalReaderSegmenter::firstItemOfChapter(int chapterIndex) const
{
    if (_chapterFirstItems.isEmpty())
        return 0;
    return _chapterFirstItems[std::clamp(chapterIndex, 0, int(_chapterFirstItems.size()) - 1)];
}

int HorizontalReaderSegmenter::segmentsInChapter(int chapterIndex) const
{
    if (_chapterSegmentCounts.isEmpty())
        return 1;
    return _chapterSegmentCounts[std::clamp(chapterIndex, 0, int(_chapterSegmentCounts.size()) - 1)];
}

QList<int> HorizontalReaderSegmenter::segmentBoundaries(const QString &chapterPath, const EpubBlockList &blocks)
{
    const int n = int(blocks.size());
    const auto cached = _boundaryCache.constFind(chapterPath);
    // A computed list ends with the block count, so a cached one with another end was made from a
    // different block list and is computed again.
    if (cached != _boundaryCache.constEnd() && !cached->isEmpty() && cached->last() == n)
        return *cached;
    const int chapterIndex = int(_spine.indexOf(chapterPath));
    const int k = chapterIndex < 0 ? 1 : segmentsInChapter(chapterIndex);
    QList<int> boundaries =
        _computeBoundaries(blocks, k, _resolver.chapterParagraphCumulativeCounts().value(chapterPath),
                           _resolver.chapterWordCounts().value(chapterPath, 0));
    _boundaryCache.insert(chapterPath, boundaries);
    return boundaries;
}

// Each c[j] is the cumulative count at the block's first paragraph, or the previous block's value
// when none is known. With total 900, 3 segments and c = 0, 200, 350, 500, 650, 800, the targets
// 300 and 600 are first reached at blocks 2 and 4, giving 0, 2, 4, 6.
QList<int> HorizontalReaderSegmenter::_computeBoundaries(const EpubBlockList &blocks, int segments,
                                                         const QMap<int, int> &counts, int total)
{
    const int n = int(blocks.size());
    if (segments <= 1 || n <= 1)
        return {0, n};
    std::vector<double> c(size_t(n), 0.0);
    for (int j = 0; j < n; ++j) {
        const std::optional<int> first = firstParagraphIndex(*blocks[size_t(j)]);
        const auto it = first ? counts.constFind(*first) : counts.constEnd();
        if (it != counts.constEnd())
            c[size_t(j)] = *it;
        else
            c[size_t(j)] = j > 0 ? c[size_t(j - 1)] : 0.0;
    }
    QList<int> b{0};
    for (int s = 1; s < segments; ++s) {
        const double target = double(total) * s / segments;
        int j = b.last() + 1;
        while (j < n && c[size_t(j)] < target)
            ++j;
        // Once the blocks run out j can be n + 1; the clamp brings it back to n and leaves the
        // remaining segments empty.
        b.append(std::clamp(j, b.last(), n));
    }
    b.append(n);
    return b;
}

int HorizontalReaderSegmenter::itemIndexForNode(const QString &nodeId)
{
    const QString path = _resolver.getChunkPathForNode(nodeId);
    const int c = int(_spine.indexOf(path));
    if (c < 0)
        return -1;
    const int first = firstItemOfChapter(c);
    if (segmentsInChapter(c) <= 1)
        return first;
    // Only a chapter that is already parsed is looked into.
    if (!_resolver.isChapterCached(path))
        return first;
    // The last underscore is taken because the chapter path may hold underscores itself.
    const qsizetype underscore = nodeId.lastIndexOf(QLatin1Char('_'));
    if (underscore < 0)
        return first;
    bool ok = false;
    const int p = nodeId.mid(underscore + 1).toInt(&ok);
    if (!ok)
        return first;
    std::shared_ptr<const EpubNode> root;
    try {
        root = _resolver.getChapter(path);
    } catch (const std::exception &) {
        return first;
    }
    const EpubBlockList blocks = flattenToBlocks(root);
    const QList<int> b = segmentBoundaries(path, blocks);
    // The last block starting at or before paragraph p.
    int found = 0;
    for (int j = 0; j < int(blocks.size()); ++j) {
        const std::optional<int> index = firstParagraphIndex(*blocks[size_t(j)]);
        if (!index)
            continue;
        // Stopping here relies on paragraph indices rising in block order. First indices 0, none,
        // 5 and 9 with p = 7 give block 2; boundaries 0, 2, 4 then put it in segment 1.
        if (*index > p)
            break;
        found = j;
    }
    for (int s = 0; s + 1 < b.size(); ++s) {
        if (b[s] <= found && found < b[s + 1])
            return first + s;
    }
    return first;
}

std::function<QList<int>(const QString &, const EpubBlockList &)> HorizontalReaderSegmenter::segmentBoundariesFunction()
{
    // The function holds `this`, so the segmenter must outlive it.
    return [this](const QString &path, const EpubBlockList &blocks) { return segmentBoundaries(path, blocks); };
}

std::function<int(int)> HorizontalReaderSegmenter::chapterIndexOfItemFunction() const
{
    return [this](int itemIndex) { return chapterIndexOfItem(itemIndex); };
}
