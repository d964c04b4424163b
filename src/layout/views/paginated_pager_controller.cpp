/*
 * Decides which page of which chapter a horizontal pager shows, keeping the current chapter, its
 * two neighbours and the jumps that still wait. In a layout pass build() loads the blocks and
 * settles the page; afterFrame() then reports it, preloads the neighbours and brings the pager in
 * line. Measurements enter through routeLayoutComputed(), movement through pagerMoved() and
 * scrollEnded(). Pages count from 0 within the chapter while pager items are shifted by
 * firstContentPage(), so values must be converted between the two. Parsing can end after the
 * reader has moved on, so its callbacks compare chapter indices before they act.
 */
#include "layout/views/paginated_pager_controller.h"


#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

// Traces of the state machine; off unless enabled with
// QT_LOGGING_RULES="quorvel.reader.paged.debug=true".
Q_LOGGING_CATEGORY(lcPagedTrace, "quorvel.reader.paged", QtInfoMsg)

namespace {

void _logDebug(const QString &message)
{
    qCDebug(lcPagedTrace).noquote() << QStringLiteral("DEBUG_LOG: [HorizontalView] ") + message;
}

QString describeOffsets(const std::optional<QList<qreal>> &offsets)
{
    return offsets ? QString::number(offsets->size()) + QStringLiteral(" pages") : QStringLiteral("null");
}

} // namespace

// --- slots ------------------------------------------------------------------

void PagedChapterSlot::setBlocks(EpubBlockList list)
{
    // One entry is stored for each block, empty for a null block or one without a paragraph, so
    // both lists share their indices. This has to happen before the list is moved away.
    firstParagraphIndices.clear();
    firstParagraphIndices.reserve(list.size());
    for (const auto &block : list)
        firstParagraphIndices.push_back(block ? firstParagraphIndex(*block) : std::nullopt);
    blocks = std::move(list);
}

// Assigning a fresh slot also resets the measurement, so old pages cannot outlive the blocks they
// were measured from.
void PagedChapterSlot::clear()
{
    *this = PagedChapterSlot{};
}

// Replaces the page tables and leaves the blocks alone, so a full measurement can follow a partial
// one in the same slot.
void PagedChapterSlot::setMeasurement(const PagedChapterMeasurement &m)
{
    pageOffsets = m.pageOffsets;
    pageOfKey = m.pageOfKey;
    offsetOfKey = m.offsetOfKey;
    contentHeight = m.contentHeight;
    complete = m.complete;
}

// A missing value stands for an unmeasured chapter, a page out of range or a span that is not
// positive, so callers never receive 0. For offsets 0 and 650, page 0 spans 650.
std::optional<qreal> PagedChapterSlot::pageSpan(int page) const
{
    if (!pageOffsets || page < 0 || page >= pageOffsets->size())
        return std::nullopt;
    // The last page reaches to the chapter's height (the page clamps it).
    const qreal span =
        page + 1 < pageOffsets->size() ? pageOffsets->at(page + 1) - pageOffsets->at(page) : contentHeight;
    if (span <= 0)
        return std::nullopt;
    return span;
}

// --- controller -----------------------------------------------------------

PaginatedPagerController::PaginatedPagerController(QStringList spine, int initialChapterIndex,
                                                   std::optional<QString> initialNodeId, Host host,
                                                   int initialOffset)
    : _spine(std::move(spine)), _host(std::move(host)), _initialNodeId(std::move(initialNodeId)),
      _initialOffset(initialOffset)
{
    _chapterIndex = _spine.isEmpty() ? 0 : std::clamp(initialChapterIndex, 0, int(_spine.size()) - 1);
    // The pager starts on the first page of the chapter, and _lastPagerItem matches it so that a
    // first report of that same position is not taken for a page turn.
    _pagerPosition = firstContentPage();
    _lastPagerItem = int(_pagerPosition);
}

QString PaginatedPagerController::chapterPath() const
{
    return _isValidIndex(_spine, _chapterIndex) ? _spine.at(_chapterIndex) : QString();
}

// With 10 pages, firstContentPage() 1 and a next chapter there are 12 items: item 0 shows the
// previous chapter, items 1 to 10 the pages and item 11 the next chapter.
int PaginatedPagerController::itemCount() const
{
    if (_spine.isEmpty())
        return 0;
    // A chapter measured in part has more pages: one item stands for them.
    return pageCount() + firstContentPage() + (hasNextChapter() || isMeasuredInPart() ? 1 : 0);
}

PaginatedPagerController::ItemContent PaginatedPagerController::itemContent(int item) const
{
    const int logical = item - firstContentPage();
    // After a chapter change the item the reader landed on is pinned to the page it should show.
    // Without this, landing on item 11 and switching to the next chapter would make that item mean
    // page 10 of the new chapter until the pager has moved. afterFrame() removes the pin.
    if (_current.isMeasured() && _pendingSeamViewIndex == item && _pendingSeamPage && *_pendingSeamPage >= 0 &&
        *_pendingSeamPage < pageCount())
        return {ItemContent::Kind::current, *_pendingSeamPage};
    if (logical < 0) {
        if (_previous.hasPages())
            return {ItemContent::Kind::previous, _previous.pageCount() - 1};
        return {};
    }
    if (logical >= pageCount()) {
        // The item after a partly measured chapter stands for its unmeasured pages, so it stays
        // empty and does not show the next chapter too early.
        if (isMeasuredInPart())
            return {};
        if (_next.hasPages())
            return {ItemContent::Kind::next, 0};
        return {};
    }
    if (!_current.isMeasured())
        return {};
    return {ItemContent::Kind::current, logical};
}

// --- node <-> page -----------------------------------------------------------

std::optional<int> PaginatedPagerController::_blockIndexForNode(const QString &nodeId) const
{
    if (!_current.blocks)
        return std::nullopt;
    const QString path = chapterPath();
    const EpubBlockList &blocks = *_current.blocks;
    // Exact block ids are tried first, with the block's position passed along because an id can
    // depend on it.
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i] && blockChildId(path, *blocks[i], int(i)) == nodeId)
            return int(i);
    // A paragraph inside a block: the last block whose first paragraph is at
    // or before it (as _findPageForNodeId).
    const qsizetype cut = nodeId.lastIndexOf(u'_');
    if (cut < 0 || nodeId.left(cut) != path)
        return std::nullopt;
    bool ok = false;
    const int index = nodeId.mid(cut + 1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    // With first paragraphs 0, 4 and 9, paragraph 6 gives block 1. Blocks without a paragraph are
    // passed over, and a paragraph before the first known one gives no block.
    std::optional<int> best;
    for (size_t i = 0; i < _current.firstParagraphIndices.size(); ++i) {
        const auto &first = _current.firstParagraphIndices[i];
        if (first && *first <= index)
            best = int(i);
    }
    return best;
}

// Names the page or block that must be measured before the wanted place can be shown. No value
// means that no such bound can be given. A pending jump comes before the initial position, and
// that before the last page, in the order build() applies them.
std::optional<PaginatedPagerController::PartialTarget> PaginatedPagerController::partialMeasurementTarget() const
{
    if (_spine.isEmpty() || _current.isMeasured() || !_current.blocks)
        return std::nullopt;
    // The same choice build() makes once the chapter is measured.
    const auto targetFor = [this](const QString &nodeId) -> std::optional<PartialTarget> {
        if (const auto block = _blockIndexForNode(nodeId))
            return PartialTarget{0, *block};
        return std::nullopt; // not found: build() keeps the page, which may lie anywhere
    };
    if (_pendingNodeIdToJump && _host.chunkPathForNode(*_pendingNodeIdToJump) == chapterPath())
        return targetFor(*_pendingNodeIdToJump);
    if (_initialNodeId && !_initialLocationRestored)
        return targetFor(*_initialNodeId);
    // The last page is known only when the whole chapter is measured, so there is no partial
    // target for it.
    if (_showLastPageAfterMeasurement)
        return std::nullopt;
    return PartialTarget{std::max(0, _pageIndex), -1};
}

std::optional<int> PaginatedPagerController::_findPageForNodeId(const QString &nodeId) const
{
    if (!_current.isMeasured() || _current.pageOfKey.isEmpty())
        return std::nullopt;
    // An exact key wins; the search by paragraph number below is needed just for ids that are not
    // block keys.
    if (const auto page = _current.pageOfKey.value(nodeId))
        return page;
    // A paragraph nested in a list, quote, table or division has no block of
    // its own: it lies in the last block whose first paragraph is at or
    // before it.
    const qsizetype cut = nodeId.lastIndexOf(u'_');
    if (cut < 0 || nodeId.left(cut) != chapterPath() || !_current.blocks)
        return std::nullopt;
    bool ok = false;
    const int index = nodeId.mid(cut + 1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    int best = -1;
    for (size_t i = 0; i < _current.firstParagraphIndices.size(); ++i) {
        const auto &first = _current.firstParagraphIndices[i];
        if (first && *first <= index)
            best = int(i);
    }
    if (best < 0)
        return std::nullopt;
    // best always points at a non-null block, because setBlocks() stores a first paragraph for no
    // other. The lookup can still come back empty when a partial measurement has not reached that
    // block.
    const auto &block = (*_current.blocks)[size_t(best)];
    return _current.pageOfKey.value(blockChildId(chapterPath(), *block, best));
}

std::optional<int> PaginatedPagerController::_findPageForPosition(const QString &nodeId, int offset) const
{
    // Also at offset 0: a block's page is where its top margin begins,
    // which can be the page before the one that shows its first line.
    const auto page = _findPageForNodeId(nodeId);
    if (!page || offset < 0 || !_host.pageOfOffset)
        return page;
    const auto shown = _host.pageOfOffset(nodeId, offset, *page);
    if (!shown)
        return page;
    // The host's answer is held between the block's first page and the last measured page. For a
    // block on page 3 with 4 pages measured, an answer of 5 becomes 3. The inner max keeps the
    // upper limit from dropping below the lower one, which std::clamp does not allow.
    return std::clamp(*shown, *page, std::max(*page, pageCount() - 1));
}

bool PaginatedPagerController::_pastMeasuredPages(const QString &nodeId, int offset) const
{
    if (!isMeasuredInPart() || offset < 0 || !_host.pageOfOffset || !_host.finishMeasurement)
        return false;
    const auto page = _findPageForNodeId(nodeId);
    if (!page)
        return false;
    // Asks the host directly because _findPageForPosition() clamps its answer and would hide that
    // the character lies beyond the measured pages.
    const auto shown = _host.pageOfOffset(nodeId, offset, *page);
    return shown && *shown >= pageCount();
}

namespace {

// The key of the last block starting on or before `page`, with its block
// index; none when no block qualifies.
std::optional<std::pair<QString, int>> lastKeyOnOrBefore(const BlockKeyMap<int> &pageOfKey, int page)
{
    // The early break and the running index rely on the map being walked in block order, one entry
    // for each block. For blocks starting on pages 0, 0, 1 and 3, page 2 gives the third key with
    // index 2.
    std::optional<std::pair<QString, int>> kept;
    int i = 0;
    for (const auto &[key, keyPage] : pageOfKey) {
        if (keyPage > page)
            break;
        kept = std::make_pair(key, i);
        ++i;
    }
    return kept;
}

} // namespace

// Block keys of blocks without an index of their own ("<path>_block_<n>")
// are no paragraph ids; positions name the block's first paragraph instead.
static QString positionIdForKey(const PagedChapterSlot &slot, const QString &path, const QString &key, int blockIndex)
{
    if (!key.startsWith(path + QStringLiteral("_block_")))
        return key;
    // A block whose first paragraph is 12 yields "<path>_12". One without a paragraph has no such
    // number and keeps its block key.
    if (blockIndex >= 0 && size_t(blockIndex) < slot.firstParagraphIndices.size()) {
        if (const auto first = slot.firstParagraphIndices[size_t(blockIndex)])
            return path + QLatin1Char('_') + QString::number(*first);
    }
    return key;
}

// Goes by the page on which blocks start: when blocks 4, 5 and 6 all start on this page the id is
// that of block 6. Before a measurement, or when no block qualifies, paragraph 0 stands in.
QString PaginatedPagerController::_getFirstNodeId() const
{
    const QString path = chapterPath();
    if (!_current.isMeasured())
        return path + QStringLiteral("_0");
    const auto kept = lastKeyOnOrBefore(_current.pageOfKey, _pageIndex);
    if (!kept)
        return path + QStringLiteral("_0");
    return positionIdForKey(_current, path, kept->first, kept->second);
}

std::optional<SelectionPosition> PaginatedPagerController::getTopVisiblePosition() const
{
    if (!_current.isMeasured() || _pageIndex < 0 || _pageIndex >= pageCount() || _current.pageOfKey.isEmpty())
        return std::nullopt;
    // The block at the top of the page: the last one starting at or above
    // the page's top (a paragraph continued from the page before counts).
    // The last block *starting* on the page would name a paragraph further
    // down, and a position restored from it would skip what was on top.
    std::optional<std::pair<QString, int>> kept;
    // Compared by position in the column, not by page number: with blocks at 0, 500 and 900 and a
    // page top of 700, the block at 500 is chosen because it runs on into this page. The tolerance
    // admits a block that starts a rounding error below the top.
    const qreal pageTop = _current.pageOffsets->value(_pageIndex);
    int i = 0;
    for (const auto &[key, top] : _current.offsetOfKey) {
        if (top > pageTop + kCloseEnough)
            break;
        kept = std::make_pair(key, i);
        ++i;
    }
    if (!kept)
        kept = lastKeyOnOrBefore(_current.pageOfKey, _pageIndex);
    if (!kept)
        kept = std::make_pair(_current.pageOfKey.entries().front().first, 0);
    // The offset is 0, so the position names the paragraph and not the character at the top of the
    // page.
    return SelectionPosition{positionIdForKey(_current, chapterPath(), kept->first, kept->second), 0, std::nullopt,
                             std::nullopt};
}

// Compares the page on which the node's block starts, so a paragraph that merely continues onto
// the shown page does not count as visible.
bool PaginatedPagerController::isNodeVisible(const QString &nodeId) const
{
    if (!nodeId.contains(u'_') || !_host.chunkPathForNode || _host.chunkPathForNode(nodeId) != chapterPath())
        return false;
    const auto page = _findPageForNodeId(nodeId);
    return page && *page == _pageIndex;
}

// --- layout pass ---------------------------------------------------------------

void PaginatedPagerController::_fillSameLogicalNeighbour(PagedChapterSlot &slot, int index)
{
    // Fills a neighbour during the layout pass itself when it shares the logical chapter of the
    // current one and is already parsed. Other neighbours wait for _preload() after the frame.
    if (!_isValidIndex(_spine, index) || slot.blocks || !_host.logicalChapterKey)
        return;
    if (_host.logicalChapterKey(_spine.at(index)) != _host.logicalChapterKey(chapterPath()))
        return;
    if (!_host.isChapterParsed(index))
        return;
    if (auto blocks = _host.blocksOf(index))
        slot.setBlocks(std::move(*blocks));
}

// Returns false while the chapter has no blocks to lay out. True means that the blocks are ready,
// not that pages are measured: the page is settled in a later pass, once routeLayoutComputed() has
// stored a measurement and asked for a rebuild.
bool PaginatedPagerController::build()
{
    if (_spine.isEmpty())
        return false;
    const int index = _chapterIndex;
    _logDebug(QStringLiteral("build: _chapterIndex=%1, _pageIndex=%2").arg(index).arg(_pageIndex));
    if (!_host.isChapterParsed(index)) {
        if (!_parsingCurrent.contains(index)) {
            // Marked before the request so that a callback run at once can still clear the mark.
            // Until then further passes do not ask for the same chapter again.
            _parsingCurrent.insert(index);
            _host.parseChapter(index, [this, index](bool ok) {
                _parsingCurrent.remove(index);
                if (ok && index == _chapterIndex)
                    _host.rebuild();
            });
        }
        return false;
    }
    const QString path = chapterPath();
    const QString key = _host.layoutKeyFor(path);
    if (key != _layoutKey || !_current.blocks) {
        _logDebug(QStringLiteral("build: layout key MISMATCH or blocks null, _layoutKey=") +
                  _layoutKey.value_or(QStringLiteral("null")) + QStringLiteral(", key=") + key);
        // A new key makes the neighbours' measurements stale as well. When only the blocks of the
        // current chapter are missing, the neighbours are kept.
        if (key != _layoutKey) {
            _previous.clear();
            _next.clear();
        }
        // The blocks are fetched before the key is stored, so after a failed read the condition
        // above still holds and the next pass tries again.
        std::optional<EpubBlockList> blocks = _host.blocksOf(index);
        if (!blocks)
            return false;
        _current.clear();
        _current.setBlocks(std::move(*blocks));
        _layoutKey = key;
        _host.trimCaches(std::nullopt);
        _fillSameLogicalNeighbour(_previous, index - 1);
        _fillSameLogicalNeighbour(_next, index + 1);
    }
    if (_current.isMeasured()) {
        // A jump into a chapter still being switched to waits for it.
        const bool pendingHere =
            _pendingNodeIdToJump && _host.chunkPathForNode(*_pendingNodeIdToJump) == chapterPath();
        // A pending jump goes first and the initial position waits its turn. The flag is set once
        // it has been applied, so later measurements do not restore it again.
        const bool initialHere = !pendingHere && _initialNodeId && !_initialLocationRestored;
        // A place whose paragraph starts on the measured pages but whose
        // character lies past them: measure the rest first, or the last
        // measured page (before it) would be shown.
        if ((pendingHere && _pastMeasuredPages(*_pendingNodeIdToJump, _pendingOffsetToJump)) ||
            (initialHere && _pastMeasuredPages(*_initialNodeId, _initialOffset)))
            _host.finishMeasurement(chapterPath());
        if (pendingHere) {
            _logDebug(QStringLiteral("build: _pendingNodeIdToJump=") + *_pendingNodeIdToJump);
            if (const auto page = _findPageForPosition(*_pendingNodeIdToJump, _pendingOffsetToJump))
                _pageIndex = *page;
            // The anchor is kept even when no page was found, which lets routeLayoutComputed()
            // look for the place again when a new measurement arrives. The pending jump itself is
            // used up here.
            _jumpAnchor = SelectionPosition{*_pendingNodeIdToJump, _pendingOffsetToJump, std::nullopt, std::nullopt};
            _pendingNodeIdToJump.reset();
            _pendingOffsetToJump = 0;
        } else if (_initialNodeId && !_initialLocationRestored) {
            _initialLocationRestored = true;
            _logDebug(QStringLiteral("build: restoring initialNodeId=") + *_initialNodeId);
            // The page holding the saved character, not the paragraph's
            // first page: a saved place is often the top of a later page.
            if (const auto page = _findPageForPosition(*_initialNodeId, _initialOffset))
                _pageIndex = *page;
            _jumpAnchor = SelectionPosition{*_initialNodeId, _initialOffset, std::nullopt, std::nullopt};
        } else if (_showLastPageAfterMeasurement) {
            _logDebug(QStringLiteral("build: showLastPageAfterMeasurement was true, setting pageIndex to last page"));
            _pageIndex = pageCount() - 1;
            _showLastPageAfterMeasurement = false;
        }
        _pageIndex = std::clamp(_pageIndex, 0, std::max(0, pageCount() - 1));
        // A seam without a page comes from turning back into a chapter, where the last page may
        // not have been known yet. It is known now, so the item can be pinned to it.
        if (_pendingSeamViewIndex && !_pendingSeamPage)
            _pendingSeamPage = _pageIndex;
    }
    return true;
}

// Runs after build() has settled _pageIndex, since the report and the pager target are both taken
// from it.
void PaginatedPagerController::afterFrame()
{
    const bool hadPendingSeam = _pendingSeamViewIndex.has_value();
    _notifyPageChanged();
    _preloadAdjacentChapters();
    _logDebug(QStringLiteral("postFrameCallback: hadPendingSeam=%1, _needsPageSync=%2")
                  .arg(hadPendingSeam)
                  .arg(_needsPageSync));
    // While the pager is busy it is left alone, so that this correction does not work against a
    // drag or an animation.
    if (!_pagerBusy) {
        const int rounded = int(std::lround(_pagerPosition));
        const int target = _pageIndex + firstContentPage();
        _logDebug(QStringLiteral("postFrameCallback sync check: targetPage=%1, currentPage=%2").arg(target).arg(rounded));
        if (rounded != target) {
            const int logical = rounded - firstContentPage();
            const bool insideCurrent = logical >= 0 && logical < pageCount();
            // A pager resting on a neighbour's item is not pulled back unless a sync was
            // requested, because scrollEnded() may be about to change the chapter from there.
            if (insideCurrent || _needsPageSync)
                _jumpPager(target);
        }
    }
    if (hadPendingSeam || _needsPageSync) {
        // The requests are cleared before the rebuild, or each frame would ask for another one.
        // The rebuild is needed because the pinned item now shows its ordinary content again.
        _pendingSeamViewIndex.reset();
        _pendingSeamPage.reset();
        _needsPageSync = false;
        _host.rebuild();
    }
    // Waiting jumps are reported once nothing is pending, whether build() applied the jump or it
    // was dropped.
    if (!_pendingNodeIdToJump && !_jumpWaits.empty())
        _releaseJumpWaits();
}

// --- measurements ----------------------------------------------------------------

bool PaginatedPagerController::_doubleListsClose(const QList<qreal> &a, const QList<qreal> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > kCloseEnough)
            return false;
    return true;
}

bool PaginatedPagerController::_doubleMapsClose(const BlockKeyMap<qreal> &a, const BlockKeyMap<qreal> &b)
{
    // Equal sizes together with each key of one map being found in the other mean that the key
    // sets match, so no second pass the other way is needed.
    if (a.size() != b.size())
        return false;
    for (const auto &[key, value] : a) {
        const auto other = b.value(key);
        if (!other || std::abs(*other - value) > kCloseEnough)
            return false;
    }
    return true;
}

// Lets routeLayoutComputed() ignore repeated results, which would otherwise cause a rebuild each
// time. Pages must match exactly while positions may differ by kCloseEnough; an unmeasured slot
// matches nothing.
bool PaginatedPagerController::sameMeasurement(const PagedChapterSlot &slot, const PagedChapterMeasurement &m)
{
    return slot.pageOffsets && slot.complete == m.complete && _doubleListsClose(*slot.pageOffsets, m.pageOffsets) &&
           slot.pageOfKey == m.pageOfKey &&
           _doubleMapsClose(slot.offsetOfKey, m.offsetOfKey) &&
           std::abs(slot.contentHeight - m.contentHeight) <= kCloseEnough;
}

// Stores a measurement in the slot that holds the path and asks for a rebuild if anything changed.
// The current chapter is handled first and ends the call; otherwise the neighbours are compared.
void PaginatedPagerController::routeLayoutComputed(const QString &path, const PagedChapterMeasurement &m)
{
    if (path == chapterPath()) {
        // A part measured after the whole (or the same part again) says nothing new.
        if (sameMeasurement(_current, m) || (!m.complete && _current.isMeasured()))
            return;
        _logDebug(QStringLiteral("_routeLayoutComputed: CURRENT chapter offsets updated for ") + path +
                  QStringLiteral(", pages=%1").arg(m.pageOffsets.size()));
        // The last measured page of a part is not the chapter's last page.
        const bool wasLast = _current.isMeasured() && _current.complete && _pageIndex == pageCount() - 1;
        // wasLast has to be read before this line, since the new tables change pageCount().
        _current.setMeasurement(m);
        if (_host.pagesChanged)
            _host.pagesChanged(path);
        // The anchor of the last jump decides first, then staying on the last page, then the old
        // number. Without an anchor, going from 10 to 12 pages moves page 9 to 11, while page 4
        // stays 4.
        std::optional<int> anchored;
        if (_jumpAnchor && _host.chunkPathForNode(_jumpAnchor->nodeId) == path)
            anchored = _findPageForPosition(_jumpAnchor->nodeId, _jumpAnchor->offset);
        if (anchored)
            _pageIndex = std::clamp(*anchored, 0, std::max(0, pageCount() - 1));
        else if (wasLast)
            _pageIndex = std::max(0, pageCount() - 1);
        else
            _pageIndex = std::clamp(_pageIndex, 0, std::max(0, pageCount() - 1));
        _needsPageSync = true;
        _notifyPageChanged();
        _host.rebuild();
        return;
    }
    // Both neighbours may be the same document (a spine that lists it twice
    // around the current one): each slot takes the measurement.
    bool updated = false;
    const auto take = [&](PagedChapterSlot &slot, const char *which) {
        if (sameMeasurement(slot, m) || (!m.complete && slot.isMeasured()))
            return;
        _logDebug(QString::fromLatin1(which) + path + QStringLiteral(", pages=%1").arg(m.pageOffsets.size()));
        slot.setMeasurement(m);
        updated = true;
    };
    if (_chapterIndex > 0 && path == _spine.at(_chapterIndex - 1))
        take(_previous, "_routeLayoutComputed: PREV chapter offsets updated for ");
    if (hasNextChapter() && path == _spine.at(_chapterIndex + 1))
        take(_next, "_routeLayoutComputed: NEXT chapter offsets updated for ");
    if (!updated)
        return;
    if (_host.pagesChanged)
        _host.pagesChanged(path);
    _host.rebuild();
}

// --- chapter change --------------------------------------------------------------

void PaginatedPagerController::setChapter(int index, bool showLastPage, std::optional<int> seamViewPageIndex)
{
    // An index outside the spine is ignored. A parsed chapter is shown at once; otherwise the
    // current chapter stays in place until parsing ends.
    if (!_isValidIndex(_spine, index))
        return;
    _logDebug(QStringLiteral("_setChapter: nextIndex=%1, showLastPage=%2, seamViewPageIndex=%3")
                  .arg(index)
                  .arg(showLastPage)
                  .arg(seamViewPageIndex ? QString::number(*seamViewPageIndex) : QStringLiteral("null")));
    if (_host.isChapterParsed(index)) {
        _applySetChapter(index, showLastPage, seamViewPageIndex);
        return;
    }
    // Remembered so that the callback can tell whether the reader has gone to another chapter in
    // the meantime.
    const int from = _chapterIndex;
    _host.parseChapter(index, [this, index, from, showLastPage, seamViewPageIndex](bool ok) {
        if (ok && _chapterIndex == from) {
            _applySetChapter(index, showLastPage, seamViewPageIndex);
            return;
        }
        if (ok) {
            // The reader moved on while the chapter parsed: a jump into it
            // was given up and must not fire when the chapter is reached later.
            _dropPendingJumpInto(index);
            return;
        }
        if (!ok) {
            // The chapter shown stays; put the pager back on its page. A
            // jump into that chapter cannot be applied any more.
            _dropPendingJumpInto(index);
            _needsPageSync = true;
            _host.rebuild();
        }
    });
}

// Changes the chapter by moving a measured neighbour into the current slot when there is one, and
// by emptying the slots for build() to refill when there is not. A call for the chapter already
// loaded keeps the slots and only chooses the page again.
void PaginatedPagerController::_applySetChapter(int index, bool showLastPage, std::optional<int> seamViewPageIndex)
{
    const int from = _chapterIndex;
    auto keepAround = [this](int c) {
        QStringList keep;
        for (int i = c - 1; i <= c + 1; ++i)
            if (_isValidIndex(_spine, i))
                keep << _spine.at(i);
        return keep;
    };
    if (index == from + 1 && _next.hasPages()) {
        // Going from chapter 4 to 5, the slot of 4 becomes the previous one and the slot of 5 the
        // current one, so neither is measured again. The order matters: the current slot must be
        // moved out before it is overwritten. The emptied slot is filled later by _preload().
        _previous = std::move(_current);
        _current = std::move(_next);
        _next.clear();
        // The key must follow the chapter, or build() would see a mismatch and throw away the
        // slots just moved.
        _layoutKey = _host.layoutKeyFor(_spine.at(index));
        _host.trimCaches(keepAround(index));
    } else if (index == from - 1 && _previous.hasPages()) {
        _next = std::move(_current);
        _current = std::move(_previous);
        _previous.clear();
        _layoutKey = _host.layoutKeyFor(_spine.at(index));
        _host.trimCaches(keepAround(index));
    } else if (index != from || !_current.blocks) {
        // Read the chapter before leaving the current one: a chapter that
        // cannot be read keeps the page shown.
        std::optional<EpubBlockList> blocks = _host.blocksOf(index);
        if (!blocks) {
            _dropPendingJumpInto(index);
            _needsPageSync = true;
            _host.rebuild();
            return;
        }
        _previous.clear();
        _current.clear();
        _next.clear();
        // The blocks read above only prove that the chapter can be read. With the key gone,
        // build() fetches them again and fills the slot.
        _layoutKey.reset();
        _host.trimCaches(std::nullopt);
    }
    // An anchor left from the old chapter would pull the page back to it when that chapter is
    // shown and measured again.
    if (index != from)
        _jumpAnchor.reset();
    // Must be set before finishMeasurement(), whose result is matched against chapterPath() in
    // routeLayoutComputed().
    _chapterIndex = index;
    // Its last page is only known once the whole chapter is measured.
    if (showLastPage && _current.isMeasuredInPart() && _host.finishMeasurement)
        _host.finishMeasurement(chapterPath());
    if (showLastPage && _current.isMeasured() && _current.complete) {
        _pageIndex = pageCount() - 1;
        _showLastPageAfterMeasurement = false;
        _logDebug(QStringLiteral("_setChapter setState: pageOffsets available, set _pageIndex=%1").arg(_pageIndex));
    } else {
        _logDebug(QStringLiteral("_setChapter setState: pageOffsets=") + describeOffsets(_current.pageOffsets));
        _pageIndex = 0;
        _showLastPageAfterMeasurement = showLastPage;
    }
    _pendingSeamViewIndex = seamViewPageIndex;
    // Moving forward lands on page 0, which is known now. Moving back leaves the page open until
    // build() has settled it.
    _pendingSeamPage = showLastPage ? std::nullopt : (seamViewPageIndex ? std::optional<int>(0) : std::nullopt);
    _needsPageSync = true;
    if (seamViewPageIndex) {
        // Uses firstContentPage() as it stands for the new chapter: going back into one with 8
        // pages and a first content page of 1 gives item 8.
        const int target = (showLastPage ? pageCount() - 1 : 0) + firstContentPage();
        _logDebug(QStringLiteral("_setChapter syncJump: targetLogical=%1, target=%2")
                      .arg(target - firstContentPage())
                      .arg(target));
        if (int(std::lround(_pagerPosition)) != target)
            _jumpPager(target);
    }
    _notifyPageChanged();
    _host.rebuild();
}

// Clears the pending jump only if it leads into this chapter. The caller of the jump still gets
// its answer, because afterFrame() releases the waits once nothing is pending.
void PaginatedPagerController::_dropPendingJumpInto(int index)
{
    if (_pendingNodeIdToJump && _host.chunkPathForNode(*_pendingNodeIdToJump) == _spine.value(index)) {
        _pendingNodeIdToJump.reset();
        _pendingOffsetToJump = 0;
    }
}

// A path that is listed twice in the spine leads to its first entry, and an unknown path does
// nothing.
void PaginatedPagerController::jumpToChapter(const QString &path, bool atEnd)
{
    const int index = int(_spine.indexOf(path));
    if (index < 0)
        return;
    setChapter(index, atEnd);
}

// --- pager ---------------------------------------------------------------------

void PaginatedPagerController::pagerMoved(qreal position)
{
    _pagerPosition = position;
    if (_host.pagerPositionChanged)
        _host.pagerPositionChanged(position);
    // The position is reported continuously but a page change only when the nearest item differs:
    // moving from 3.4 to 3.6 changes item 3 to 4.
    const int rounded = int(std::lround(position));
    if (rounded != _lastPagerItem) {
        _lastPagerItem = rounded;
        _handlePageChanged(rounded);
    }
}

void PaginatedPagerController::_jumpPager(qreal item)
{
    // Keeps moves made by the controller from being read as page turns, which would drop the jump
    // anchor and overwrite _pageIndex. The position and _lastPagerItem are still updated.
    _suppressPageChange = true;
    pagerMoved(item);
    if (_host.pagerJumped)
        _host.pagerJumped();
    _suppressPageChange = false;
}

void PaginatedPagerController::_finishMeasurementBefore(int item)
{
    if (!isMeasuredInPart() || item - firstContentPage() < pageCount() || !_host.finishMeasurement)
        return;
    _logDebug(QStringLiteral("finishing the measurement of ") + chapterPath());
    // Delivered through routeLayoutComputed, which keeps the page shown.
    _host.finishMeasurement(chapterPath());
}

void PaginatedPagerController::_handlePageChanged(int item)
{
    if (_suppressPageChange)
        return;
    _finishMeasurementBefore(item);
    // Read after the measurement above, which can add pages, so that the checks below use the new
    // page count.
    const int f = firstContentPage();
    if (item == _pageIndex + f)
        return;
    const int logical = item - f;
    // Items of a neighbouring chapter leave the page as it is; the chapter changes in
    // scrollEnded(), when the movement is over.
    if (item < f && _chapterIndex > 0)
        return;
    if (logical >= pageCount() && hasNextChapter())
        return;
    _pageIndex = std::clamp(logical, 0, std::max(0, pageCount() - 1));
    _jumpAnchor.reset(); // the reader turned the page
    _notifyPageChanged();
}

void PaginatedPagerController::scrollEnded()
{
    if (_suppressPageChange)
        return;
    const int item = int(std::lround(_pagerPosition));
    _finishMeasurementBefore(item);
    const int f = firstContentPage();
    if (_chapterIndex > 0 && item < f) {
        // The item is passed on as the seam, so that it keeps showing the page the reader landed
        // on while the chapter changes beneath it.
        setChapter(_chapterIndex - 1, true, item);
        return;
    }
    if (hasNextChapter() && item - f >= pageCount()) {
        setChapter(_chapterIndex + 1, false, item);
        return;
    }
    _host.rebuild();
}

std::optional<int> PaginatedPagerController::handleWheel(QPointF delta)
{
    if (_spine.isEmpty() || delta.isNull())
        return std::nullopt;
    const qint64 now = _host.nowMs();
    if (_lastWheelTurnAt && now - *_lastWheelTurnAt < kWheelGapMs)
        return std::nullopt;
    // Only mainly vertical movement turns pages. With x 30 and y 20 the wheel step is ignored.
    if (delta.y() == 0 || std::abs(delta.x()) > std::abs(delta.y()))
        return std::nullopt;
    const auto target = turnTarget(delta.y() > 0 ? 1 : -1);
    if (!target)
        return std::nullopt;
    // The gap starts only with a step that has a target, so steps against either end of the book
    // do not delay the next turn.
    _lastWheelTurnAt = now;
    return target;
}

std::optional<int> PaginatedPagerController::turnTarget(int step)
{
    const int current = int(std::lround(_pagerPosition));
    // Done before counting the items: a partly measured chapter has one item for all its remaining
    // pages, and the limit below would be too low.
    if (step > 0)
        _finishMeasurementBefore(current + step);
    const int count = itemCount();
    if (count <= 0)
        return std::nullopt;
    const int target = std::clamp(current + step, 0, count - 1);
    if (target == current)
        return std::nullopt;
    return target;
}

// Dragging by -200 in a width of 800 from item 3 gives 3.25, or 2.75 when reversed. The width is
// taken as at least 1 to avoid dividing by zero, and the result stays within the items.
qreal PaginatedPagerController::dragPosition(qreal start, qreal dx, qreal width, bool reversed, int itemCount)
{
    const qreal moved = (reversed ? dx : -dx) / std::max<qreal>(1.0, width);
    return std::clamp(start + moved, 0.0, qreal(std::max(0, itemCount - 1)));
}

int PaginatedPagerController::settleTarget(qreal start, qreal position, int itemCount)
{
    const qreal moved = position - start;
    int target = int(std::lround(position));
    // A short deliberate swipe still turns the page.
    if (std::abs(moved) > 0.15 && std::abs(moved) < 0.5)
        target = int(moved > 0 ? std::ceil(position) : std::floor(position));
    return std::clamp(target, 0, std::max(0, itemCount - 1));
}

// --- jumps -----------------------------------------------------------------------

void PaginatedPagerController::jumpToNode(const QString &nodeId, int offset)
{
    // Each path either calls done() at once or queues a wait that reports the jump later, so the
    // caller gets an answer in both cases.
    auto done = [&] { _host.jumpFinished(nodeId, offset); };
    // A jump says where to be: the initial position must not overtake it
    // once the chapter is measured.
    _initialLocationRestored = true;
    if (!nodeId.contains(u'_')) {
        done();
        return;
    }
    const int index = int(_spine.indexOf(_host.chunkPathForNode(nodeId)));
    if (index < 0) {
        done();
        return;
    }
    if (index != _chapterIndex) {
        // Stored before setChapter(), which may apply the change at once, and which drops the jump
        // again if the chapter cannot be read.
        _pendingNodeIdToJump = nodeId;
        _pendingOffsetToJump = offset;
        _waitForPendingJump(nodeId, offset);
        setChapter(index);
        return;
    }
    if (!_current.isMeasured()) {
        _pendingNodeIdToJump = nodeId;
        _pendingOffsetToJump = offset;
        _waitForPendingJump(nodeId, offset);
        _host.rebuild();
        return;
    }
    // An older jump still waiting for a layout pass would take the page
    // from this one there.
    _pendingNodeIdToJump.reset();
    _pendingOffsetToJump = 0;
    auto page = _findPageForPosition(nodeId, offset);
    // A chapter measured in part may hold the target past its measured
    // pages (or on the last of them, continued further): measure the rest.
    if (isMeasuredInPart() && (!page || *page >= pageCount() - 1) && _host.finishMeasurement) {
        _host.finishMeasurement(chapterPath());
        page = _findPageForPosition(nodeId, offset);
    }
    // Set even when the page is already the right one, so that a later measurement keeps this
    // place and not just the page number.
    if (page)
        _jumpAnchor = SelectionPosition{nodeId, offset, std::nullopt, std::nullopt};
    if (page && *page != _pageIndex) {
        _pageIndex = *page;
        _jumpPager(*page + firstContentPage());
        _notifyPageChanged();
        _host.rebuild();
    }
    done();
}

void PaginatedPagerController::_waitForPendingJump(const QString &nodeId, int offset)
{
    // The deadline bounds how long the caller waits for an answer when the chapter is slow to be
    // measured.
    _jumpWaits.push_back(JumpWait{nodeId, offset, _host.nowMs() + kJumpWaitMs});
}

void PaginatedPagerController::_releaseJumpWaits()
{
    // The list is emptied before the callbacks run, because one of them may start a new jump and
    // add to _jumpWaits during the loop.
    const std::vector<JumpWait> waits = std::exchange(_jumpWaits, {});
    for (const JumpWait &w : waits)
        _host.jumpFinished(w.nodeId, w.offset);
}

void PaginatedPagerController::expireJumpWaits()
{
    const qint64 now = _host.nowMs();
    std::vector<JumpWait> expired;
    // Waits still in time are kept at the front in their order; a deadline equal to now has
    // expired. The pending jump itself stays, so the page can still be reached after its wait has
    // been reported.
    auto it = std::stable_partition(_jumpWaits.begin(), _jumpWaits.end(),
                                    [now](const JumpWait &w) { return w.deadline > now; });
    expired.assign(it, _jumpWaits.end());
    _jumpWaits.erase(it, _jumpWaits.end());
    for (const JumpWait &w : expired)
        _host.jumpFinished(w.nodeId, w.offset);
}

// Gives the earliest time at which expireJumpWaits() has something to do, or no value when nothing
// waits.
std::optional<qint64> PaginatedPagerController::nextJumpDeadline() const
{
    std::optional<qint64> earliest;
    for (const JumpWait &w : _jumpWaits)
        if (!earliest || w.deadline < *earliest)
            earliest = w.deadline;
    return earliest;
}

void PaginatedPagerController::releaseAllJumpWaits()
{
    _releaseJumpWaits();
}

// --- preloading ------------------------------------------------------------------

void PaginatedPagerController::_preloadAdjacentChapters()
{
    // Without a key no chapter has been laid out yet, and there would be nothing to check a late
    // parse result against.
    if (!_layoutKey)
        return;
    const QString key = *_layoutKey;
    const int c = _chapterIndex;
    _preload(c - 1, c, key);
    _preload(c + 1, c, key);
}

void PaginatedPagerController::_preload(int index, int around, const QString &key)
{
    if (!_isValidIndex(_spine, index) || _preloadingChapters.contains(index))
        return;
    const PagedChapterSlot &target = index < around ? _previous : _next;
    if (target.blocks)
        return;
    _preloadingChapters.insert(index);
    auto finish = [this, index, around, key](bool ok) {
        _preloadingChapters.remove(index);
        // A late result is used only if the same chapter is still current under the same layout
        // key. After a chapter change, "previous" and "next" would name other chapters.
        if (!ok || _chapterIndex != around || _layoutKey != key)
            return;
        PagedChapterSlot &slot = index < around ? _previous : _next;
        if (slot.blocks)
            return;
        if (auto blocks = _host.blocksOf(index)) {
            slot.setBlocks(std::move(*blocks));
            _host.rebuild();
        }
    };
    if (_host.isChapterParsed(index))
        finish(true);
    else
        _host.parseChapter(index, finish);
}

// --- settings ----------------------------------------------------------------

void PaginatedPagerController::clearLayout()
{
    // Emptying the slots and the key makes build() load everything again. _pageIndex and a pending
    // jump are left untouched, as textSettingsChanged() relies on the jump surviving.
    _previous.clear();
    _current.clear();
    _next.clear();
    _layoutKey.reset();
    _host.trimCaches(std::nullopt);
    _preloadingChapters.clear();
    _pendingSeamViewIndex.reset();
    _pendingSeamPage.reset();
}

void PaginatedPagerController::textSettingsChanged(const std::optional<SelectionPosition> &viewTop)
{
    // The position must be taken before clearLayout() removes the measurement it is read from. It
    // is stored as a pending jump, so build() finds the same text again under the new page breaks.
    if (const auto top = viewTop ? viewTop : getTopVisiblePosition()) {
        _pendingNodeIdToJump = top->nodeId;
        _pendingOffsetToJump = top->offset;
    }
    _needsPageSync = true;
    clearLayout();
    _host.rebuild();
}

void PaginatedPagerController::layoutInputsChanged()
{
    _logDebug(QStringLiteral("didUpdateWidget: settings changed, resetting layout"));
    // Unlike a change of text settings, this gives up the reading position and starts at the first
    // page; the anchor is dropped so that it cannot bring the old place back.
    _pageIndex = 0;
    _jumpAnchor.reset();
    _needsPageSync = true;
    clearLayout();
    _host.rebuild();
}

void PaginatedPagerController::setPagerBusy(bool busy)
{
    _pagerBusy = busy;
}

void PaginatedPagerController::_notifyPageChanged()
{
    if (_spine.isEmpty() || !_host.pageChanged)
        return;
    // The node id is passed only when the page lies within a measured chapter. Otherwise the host
    // gets the path and page number without one.
    std::optional<QString> first;
    if (_current.isMeasured() && _pageIndex >= 0 && _pageIndex < pageCount())
        first = _getFirstNodeId();
    _logDebug(QStringLiteral("_notifyPageChanged: chapterPath=%1, pageIndex=%2, totalPages=%3")
                  .arg(chapterPath())
                  .arg(_pageIndex)
                  .arg(pageCount()));
    // No total while the chapter is measured in part.
    _host.pageChanged(chapterPath(), _pageIndex, isMeasuredInPart() ? 0 : pageCount(), first);
}
