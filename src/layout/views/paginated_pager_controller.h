#pragma once

#include "reader_stores/reader_marks.h"
#include "layout/views/block_key_map.h"
#include "layout/views/flatten_to_blocks.h"

#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

// ============================================================================
// The paginated view's state machine
// ============================================================================
//
// PaginatedHorizontalReaderView shows a book one page at a time. Everything
// it decides — which chapter and page are current, what each pager item
// shows, when to switch chapter, where a jump lands, when a waiting caller
// is released — lives here, without pixels, so tests drive it with fake
// measurements. The view supplies chapters (Host), measures them
// (FlowChapterView), paints the items and moves the pager.
//
// Chapter slots: previous (spine c-1), current (c), next (c+1). A slot holds
// the chapter's blocks and, once measured, its page offsets and key maps.
//
// Pager items (c = _chapterIndex, N = pageCount of the current chapter,
// f = firstContentPage = (c > 0)):
//
//     item:  0            f      f+1    ...  f+N-1      f+N
//            [prev seam]  page 0 page 1 ...  page N-1   [next seam]
//             c > 0                                      c < spine-1
//
//   item v shows logical page v - f; a negative one is the previous chapter's
//   last page, one >= N the next chapter's first page. Until the current
//   chapter is measured N = 1.
//
// States of the current chapter:
//
//   Parsing --parsed--> Unmeasured --routeLayoutComputed--> Measured
//      ^                    ^   pending jump / initial node /   |
//      |                    |   last page wait here             |
//      |                    +--- new layout key, clearLayout ---+
//      +--- setChapter without a measured neighbour ------------+
//   setChapter(c±1) with a measured neighbour rotates the slots and stays
//   Measured (the pending choices are then applied by the next build()).
//
// Transitions and the function performing each:
//   build()               the view's layout pass: parse request, slot reset
//                         on a new layout key, page choice (pending jump,
//                         initial node, last page), clamp
//   routeLayoutComputed() a measurement of one of the three chapters
//   afterFrame()          after each layout pass: report the page, preload
//                         neighbours, sync the pager, clear seam fields,
//                         release jump waiters
//   setChapter()          chapter switch (seam settle, jumps, jumpToChapter)
//   pagerMoved()          the pager's fractional position changed (drag,
//                         animation, jump); a new rounded item reports
//                         _handlePageChanged
//   scrollEnded()         the pager came to rest: seam items switch chapter
//   handleWheel()         a wheel event: at most one turn per 280 ms
//   jumpToNode()          jumps; waiting callers are released by
//                         afterFrame() or after 5 s by expireJumpWaits()
//   clearLayout()         reader text settings changed: back to Unmeasured,
//                         keeping the reading position as a pending jump
//
// Measured in part: an unmeasured current chapter is first measured only as
// far as the page to show needs (partialMeasurementTarget()), so a jump into
// a long chapter shows its page without laying out the rest. Until the rest
// is measured (after that page is painted, or at once when the reader turns
// past the measured pages: Host::finishMeasurement) the page count is not
// known: pages report a count of 0, and the item after the measured pages
// is a loading page, never the next chapter.
//
// A new measurement of the measured current chapter keeps the page of the
// last jump's target while the reader has not turned the page since
// (_jumpAnchor); otherwise it keeps the page number (the last page stays last).
//
// Invariants:
//  1. 0 <= _pageIndex < pageCount() after every build() and measurement.
//  2. _layoutKey is the key of the current slot's blocks and measurement;
//     a slot's measurement always belongs to the same layout key.
//  3. While _suppressPageChange is set (the controller moves the pager
//     itself) pager reports change nothing.
//  4. Every jumpToNode() call is answered exactly once through
//     Host::jumpFinished: at once when ignored or applied, else when a later
//     afterFrame() finds no pending node, or when its 5 s wait expires.
//  5. A chapter that cannot be loaded leaves chapter and page as they were;
//     the failure is logged by the host and nothing is thrown.
struct PagedChapterMeasurement
{
    QList<qreal> pageOffsets;
    BlockKeyMap<int> pageOfKey;
    BlockKeyMap<qreal> offsetOfKey;
    qreal contentHeight = 0;
    // False for a chapter measured in part: pageOffsets then ends with the
    // top of the first page not measured, and the maps hold the blocks laid
    // out so far.
    bool complete = true;
};

// One chapter slot.
struct PagedChapterSlot
{
    std::optional<EpubBlockList> blocks;
    // First paragraph index of each block (same order as blocks).
    std::vector<std::optional<int>> firstParagraphIndices;
    std::optional<QList<qreal>> pageOffsets;
    BlockKeyMap<int> pageOfKey;
    BlockKeyMap<qreal> offsetOfKey;
    qreal contentHeight = 0;
    bool complete = true;

    bool isMeasured() const { return pageOffsets.has_value(); }
    bool isMeasuredInPart() const { return pageOffsets.has_value() && !complete; }
    bool hasPages() const { return pageOffsets && !pageOffsets->isEmpty() && blocks; }
    // The pages measured: all of them once complete; 1 before measuring.
    int pageCount() const
    {
        return pageOffsets ? std::max(complete ? 0 : 1, int(pageOffsets->size()) - (complete ? 0 : 1)) : 1;
    }
    void setBlocks(EpubBlockList list);
    void clear();
    void setMeasurement(const PagedChapterMeasurement &m);
    // Span of page p: to the next page's top, the chapter's content height
    // for the last page; none when that is not positive.
    std::optional<qreal> pageSpan(int page) const;
};

class PaginatedPagerController
{
public:
    static constexpr int kJumpWaitMs = 5000;
    static constexpr int kWheelGapMs = 280;
    static constexpr qreal kCloseEnough = 0.5;

    // What the controller asks of its view.
    struct Host
    {
        std::function<bool(int spineIndex)> isChapterParsed;
        // Parses in the background and calls back on the UI thread (ok or
        // not); never called back after the view is gone.
        std::function<void(int spineIndex, std::function<void(bool ok)> done)> parseChapter;
        // The chapter's blocks; none when it cannot be read (logged).
        std::function<std::optional<EpubBlockList>(int spineIndex)> blocksOf;
        std::function<QString(const QString &nodeId)> chunkPathForNode;
        std::function<QString(const QString &path)> logicalChapterKey;
        // Layout key of a chapter at the current constraints and settings.
        std::function<QString(const QString &path)> layoutKeyFor;
        // "setState": schedule a layout pass.
        std::function<void()> rebuild;
        std::function<void(const QString &path, int pageIndex, int pageCount,
                           const std::optional<QString> &firstNodeId)>
            pageChanged;
        std::function<void(const QString &nodeId, int offset)> jumpFinished;
        // The pager's position changed (the stack repaints).
        std::function<void(qreal position)> pagerPositionChanged;
        // The controller moved the pager without animation: stop animations.
        std::function<void()> pagerJumped;
        // Page contents and measurements: none = drop all, else keep only
        // what belongs to these chapter paths.
        std::function<void(const std::optional<QStringList> &keepPaths)> trimCaches;
        // A measurement of this chapter changed what its pages show.
        std::function<void(const QString &path)> pagesChanged;
        std::function<qint64()> nowMs;
        // The page of the current chapter holding character `offset` of the
        // paragraph whose block starts on `startPage`; none when the view
        // cannot tell (the block's page is used). Optional.
        std::function<std::optional<int>(const QString &nodeId, int offset, int startPage)> pageOfOffset;
        // Measures the rest of a chapter measured in part, delivering the
        // whole measurement through routeLayoutComputed before returning.
        // Optional: without it a chapter measured in part waits for the
        // view's own finish.
        std::function<void(const QString &path)> finishMeasurement;
    };

    // How far to measure the current chapter first: page `page` and the
    // page holding block `block` (-1: none).
    struct PartialTarget
    {
        int page = 0;
        int block = -1;
        bool operator==(const PartialTarget &) const = default;
    };

    // The initial position is shown once, on the page that holds its
    // offset, unless a jump comes first.
    PaginatedPagerController(QStringList spine, int initialChapterIndex, std::optional<QString> initialNodeId,
                             Host host, int initialOffset = 0);

    // --- queries ----------------------------------------------------------
    const QStringList &spine() const { return _spine; }
    int chapterIndex() const { return _chapterIndex; }
    QString chapterPath() const;
    int pageIndex() const { return _pageIndex; }
    int firstContentPage() const { return _chapterIndex > 0 ? 1 : 0; }
    int pageCount() const { return _current.pageCount(); }
    // The current chapter is measured only up to some page.
    bool isMeasuredInPart() const { return _current.isMeasuredInPart(); }
    // For an unmeasured current chapter: how far a first, partial
    // measurement must reach to show the page the next layout pass will
    // choose; none when the whole chapter is needed (its last page is to be
    // shown) or the chapter is measured.
    std::optional<PartialTarget> partialMeasurementTarget() const;
    bool hasNextChapter() const { return _chapterIndex < int(_spine.size()) - 1; }
    int itemCount() const;
    const PagedChapterSlot &previous() const { return _previous; }
    const PagedChapterSlot &current() const { return _current; }
    const PagedChapterSlot &next() const { return _next; }
    const std::optional<QString> &layoutKey() const { return _layoutKey; }
    qreal pagerPosition() const { return _pagerPosition; }
    bool needsPageSync() const { return _needsPageSync; }
    bool showLastPageAfterMeasurement() const { return _showLastPageAfterMeasurement; }
    const std::optional<QString> &pendingNodeIdToJump() const { return _pendingNodeIdToJump; }
    int pendingJumpWaits() const { return int(_jumpWaits.size()); }
    bool isPreloading(int spineIndex) const { return _preloadingChapters.contains(spineIndex); }

    // What item v shows.
    struct ItemContent
    {
        enum class Kind { loading, previous, current, next } kind = Kind::loading;
        int page = 0; // page of that slot's chapter
        bool operator==(const ItemContent &) const = default;
    };
    ItemContent itemContent(int item) const;

    std::optional<int> _findPageForNodeId(const QString &nodeId) const;
    // The page holding a paragraph offset: the block's page, moved on to a
    // later page when the paragraph continues there and the host can tell.
    std::optional<int> _findPageForPosition(const QString &nodeId, int offset) const;
    // The character lies past the pages of a chapter measured in part.
    bool _pastMeasuredPages(const QString &nodeId, int offset) const;
    QString _getFirstNodeId() const;
    std::optional<SelectionPosition> getTopVisiblePosition() const;
    // The position a jump (or a new layout) put on the page shown, until the
    // reader turns the page.
    const std::optional<SelectionPosition> &jumpAnchor() const { return _jumpAnchor; }
    bool isNodeVisible(const QString &nodeId) const;

    // --- events -----------------------------------------------------------
    // The layout pass. Answers false while the current chapter is parsing or
    // unreadable (the view shows a progress indicator).
    bool build();
    void afterFrame();
    void routeLayoutComputed(const QString &path, const PagedChapterMeasurement &m);
    void setChapter(int index, bool showLastPage = false, std::optional<int> seamViewPageIndex = std::nullopt);
    void jumpToNode(const QString &nodeId, int offset = 0);
    void jumpToChapter(const QString &path, bool atEnd = false);
    // Releases jump waiters whose 5 s have passed.
    void expireJumpWaits();
    // The earliest deadline of a waiting jump (ms on the host clock).
    std::optional<qint64> nextJumpDeadline() const;

    void pagerMoved(qreal position);
    void scrollEnded();
    // Answers the item to animate to, or none when the event turns nothing.
    std::optional<int> handleWheel(QPointF scrollDelta);
    // Item after a turn forward (+1) or back (-1) from the pager's page. A
    // turn forward past the pages of a chapter measured in part measures the
    // rest first.
    std::optional<int> turnTarget(int step);
    // Reader text settings changed: remember the top of the page (`top`
    // when the view knows it more precisely) as a pending jump and return to
    // Unmeasured.
    void textSettingsChanged(const std::optional<SelectionPosition> &top = std::nullopt);
    // Paddings or search changed: restart the chapter at page 0.
    void layoutInputsChanged();
    void clearLayout();
    void _handlePageChanged(int item);
    // The view drags or animates the pager: the after-frame sync leaves it.
    void setPagerBusy(bool busy);
    bool isPagerBusy() const { return _pagerBusy; }
    // The view is going away: every waiting caller is answered.
    void releaseAllJumpWaits();

    // The pager position after a horizontal drag of `dx` pixels from
    // `start` on a page `width` wide; a reversed (right-to-left) pager
    // moves forward when dragged to the right.
    static qreal dragPosition(qreal start, qreal dx, qreal width, bool reversed, int itemCount);
    // The item a released drag settles on.
    static int settleTarget(qreal start, qreal position, int itemCount);

    static bool _doubleListsClose(const QList<qreal> &a, const QList<qreal> &b);
    static bool _doubleMapsClose(const BlockKeyMap<qreal> &a, const BlockKeyMap<qreal> &b);
    static bool sameMeasurement(const PagedChapterSlot &slot, const PagedChapterMeasurement &m);

private:
    void _notifyPageChanged();
    // Measures the rest of the current chapter when it is measured in part
    // and item `item` lies past its measured pages.
    void _finishMeasurementBefore(int item);
    std::optional<int> _blockIndexForNode(const QString &nodeId) const;
    void _jumpPager(qreal item);
    void _waitForPendingJump(const QString &nodeId, int offset);
    void _releaseJumpWaits();
    void _preloadAdjacentChapters();
    void _preload(int index, int around, const QString &key);
    void _fillSameLogicalNeighbour(PagedChapterSlot &slot, int index);
    void _dropPendingJumpInto(int index);
    void _applySetChapter(int index, bool showLastPage, std::optional<int> seamViewPageIndex);
    static bool _isValidIndex(const QStringList &spine, int index) { return index >= 0 && index < spine.size(); }

    struct JumpWait
    {
        QString nodeId;
        int offset = 0;
        qint64 deadline = 0;
    };

    QStringList _spine;
    Host _host;
    int _chapterIndex = 0;
    int _pageIndex = 0;
    PagedChapterSlot _previous;
    PagedChapterSlot _current;
    PagedChapterSlot _next;
    std::optional<QString> _layoutKey;
    qreal _pagerPosition = 0;
    int _lastPagerItem = 0;
    bool _pagerBusy = false;
    std::optional<QString> _initialNodeId;
    int _initialOffset = 0;
    bool _initialLocationRestored = false;
    bool _showLastPageAfterMeasurement = false;
    std::optional<QString> _pendingNodeIdToJump;
    int _pendingOffsetToJump = 0;
    // The position a jump (or the opening) chose the current page for, until
    // the reader turns the page or changes chapter: a later measurement of
    // the chapter (a picture decoded) shows the page that holds it instead
    // of keeping a page number that now shows other text.
    std::optional<SelectionPosition> _jumpAnchor;
    std::vector<JumpWait> _jumpWaits;
    std::optional<qint64> _lastWheelTurnAt;
    std::optional<int> _pendingSeamViewIndex;
    std::optional<int> _pendingSeamPage;
    bool _needsPageSync = false;
    bool _suppressPageChange = false;
    QSet<int> _preloadingChapters;
    QSet<int> _parsingCurrent;
};
