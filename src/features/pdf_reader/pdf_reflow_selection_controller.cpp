/*
 * Turns pointer positions over reflowed text into a selection within a single block. A hit test
 * gives block and character, word bounds or a drag turn them into _anchor and _focus, and _apply
 * maps those to offsets in the page's text and passes the range to the coordinator. A drag begins
 * with startDrag or startCharacterDrag, goes on with updateDrag and finishes with endDrag. Loading
 * the page text can suspend _apply, so _serial tells whether a newer selection or clear came in
 * between, and a QPointer whether the controller still exists.
 */
#include "features/pdf_reader/pdf_reflow_selection_controller.h"

#include "pdf/pdf_document.h"
#include "pdf/pdf_locators.h"
#include "pdf/pdf_page_text.h"
#include "pdf/pdf_text_cache.h"
#include "language/text/word_bounds.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_reflow_view.h"

#include <QFuture>
#include <QWidget>

#include <qcoro/qcorofuture.h>

#include <algorithm>

PdfReflowSelectionController::PdfReflowSelectionController(PdfSelectionCoordinator &coordinator,
                                                           PdfTextCache &textCache, PdfDocument *document,
                                                           QObject *parent)
    : QObject(parent), _coordinator(coordinator), _textCache(textCache), _document(document)
{
}

std::optional<PdfReflowHit> PdfReflowSelectionController::hitTest(const PdfReflowView *content,
                                                                  QPointF globalPosition) const
{
    if (!content)
        return std::nullopt;
    return content->_hitTestGlobal(globalPosition);
}

// Returns true only once the selection has reached the coordinator. Without a hit or a word there,
// it returns false and leaves the previous selection's fields as they were.
QCoro::Task<bool> PdfReflowSelectionController::selectWordAt(PdfReflowView *content, QPointF globalPosition)
{
    const std::optional<PdfReflowHit> hit = hitTest(content, globalPosition);
    if (!hit)
        co_return false;
    // Plain word rules: this mode has no token bounds.
    const std::pair<int, int> word = wordBoundsAt(hit->block.text, hit->localOffset);
    if (word.first >= word.second)
        co_return false;
    _block = hit->block;
    _anchor = word.first;
    _focus = word.second;
    QPointer<PdfReflowSelectionController> self(this);
    QCoro::Task<bool> applying = _apply();
    const bool applied = co_await applying;
    // The controller may have been destroyed during the wait; from here on, members may only be
    // touched if self is still set.
    if (!self)
        co_return false;
    co_return applied;
}

// Selects the word under the pointer and keeps it as the fixed part of the drag that follows.
QCoro::Task<bool> PdfReflowSelectionController::startDrag(PdfReflowView *content, QPointF globalPosition)
{
    const std::optional<PdfReflowHit> hit = hitTest(content, globalPosition);
    if (!hit)
        co_return false;
    const std::pair<int, int> word = wordBoundsAt(hit->block.text, hit->localOffset);
    if (word.first >= word.second)
        co_return false;
    _block = hit->block;
    _anchor = word.first;
    _focus = word.second;
    // Set before the wait, so updateDrag already works while the page text is loading.
    _isDragging = true;
    _dragStart.reset();
    // Just one of _dragStart and _dragWord is set during a drag, and updateDrag tells the two
    // kinds of drag apart by it.
    _dragWord = word;
    QPointer<PdfReflowSelectionController> self(this);
    QCoro::Task<bool> applying = _apply();
    const bool applied = co_await applying;
    if (!self)
        co_return false;
    co_return applied;
}

// Only remembers where the press was. Nothing is selected, and an earlier selection stays, until
// updateDrag reaches another character.
bool PdfReflowSelectionController::startCharacterDrag(const PdfReflowView *content, QPointF globalPosition)
{
    const std::optional<PdfReflowHit> hit = hitTest(content, globalPosition);
    // A hit at the text's length has no character under it, and updateDrag needs one to keep in
    // the selection.
    if (!hit || hit->localOffset >= hit->block.text.size())
        return false;
    _dragStart = hit;
    _dragWord.reset();
    _dragSelected = false;
    _isDragging = true;
    return true;
}

QCoro::Task<> PdfReflowSelectionController::updateDrag(PdfReflowView *content, QPointF globalPosition)
{
    // In a mouse drag _block may still belong to the previous selection, so the block of the press
    // counts.
    const std::optional<PdfReflowBlock> dragBlock = _dragStart ? std::optional(_dragStart->block) : _block;
    if (!_isDragging || !dragBlock || (!_dragStart && !_dragWord))
        co_return;
    const std::optional<PdfReflowHit> hit = hitTest(content, globalPosition);
    // The selection stays in the block it began in.
    if (!hit || hit->block.pageNumber != dragBlock->pageNumber || hit->block.startOffset != dragBlock->startOffset
        || hit->block.endOffset != dragBlock->endOffset)
        co_return;
    // The character under the pointer is in, whichever way the drag goes,
    // and so is what the drag started on: the character under the press
    // (a mouse drag) or the word a long press selected.
    const int to = std::clamp(hit->localOffset, 0, std::max(0, int(dragBlock->text.size()) - 1));
    const std::pair<int, int> fixed =
        _dragStart ? std::pair(_dragStart->localOffset, _dragStart->localOffset + 1) : *_dragWord;
    // Small movements within the pressed character do not select it. Once another character has
    // been reached, coming back selects the pressed one alone.
    if (_dragStart && to == fixed.first && !_dragSelected)
        co_return;
    // The anchor sits on the far side of the fixed part. Pressed at 10, a drag to 14 gives anchor
    // 10 and focus 15; a drag to 6 gives anchor 11 and focus 6, so character 10 stays in. With a
    // fixed word of 10 to 15, moving to 12 keeps the focus at 15.
    int anchor = to >= fixed.first ? fixed.first : fixed.second;
    int focus = to >= fixed.first ? std::max(fixed.second, to + 1) : to;
    if (_coordinator.smartSelectionEnabled()) {
        // Whole words at both ends, as the page view's drags snap.
        const int start = std::min(anchor, focus);
        const int end = std::max(anchor, focus);
        // With words at 0 to 5 and 6 to 11, a press at 8 dragged back to 2 covers 2 to 9 and grows
        // to 0 to 11, with the anchor at 11.
        const int wordStart = wordBoundsAt(dragBlock->text, start).first;
        // The end is exclusive, so the word is looked up at the last selected character; at end
        // itself it could be the next word. The maximum keeps the word's end from cutting the
        // selection short.
        const int wordEnd = std::max(end, wordBoundsAt(dragBlock->text, end - 1).second);
        anchor = to >= fixed.first ? wordStart : wordEnd;
        focus = to >= fixed.first ? wordEnd : wordStart;
    }
    // Pointer moves that leave the range unchanged are not applied again. The first selection of a
    // mouse drag goes through even if it equals the fields left by an earlier one.
    if ((_dragSelected || !_dragStart) && _block == dragBlock && _anchor == anchor && _focus == focus)
        co_return;
    _dragSelected = true;
    _block = dragBlock;
    _anchor = anchor;
    _focus = focus;
    QCoro::Task<bool> applying = _apply();
    co_await applying;
}

// The selection stays, and an _apply still waiting for its page text may finish, since _serial is
// not raised.
void PdfReflowSelectionController::endDrag()
{
    _isDragging = false;
    _dragStart.reset();
    _dragWord.reset();
}

// Sends the current anchor and focus to the coordinator, in either order. It returns false if the
// range is empty, the page or its text is not there, or a newer call overtook it.
QCoro::Task<bool> PdfReflowSelectionController::_apply()
{
    if (!_block || !_anchor || !_focus)
        co_return false;
    const int s = std::min(*_anchor, *_focus);
    const int e = std::max(*_anchor, *_focus);
    if (s == e)
        co_return false;
    // A copy, because _block can be changed or reset while the page text loads.
    const PdfReflowBlock block = *_block;
    // Page numbers count from 1, the document's pages from 0: page 3 is at index 2.
    const int pageIndex = block.pageNumber - 1;
    if (!_document || pageIndex < 0 || pageIndex >= _document->pageCount())
        co_return false;
    // Taken before the wait and compared after it; a later _apply or clear raises _serial and so
    // makes this call give up.
    const quint64 serial = ++_serial;
    QPointer<PdfReflowSelectionController> self(this);
    QFuture<std::optional<PdfPageText>> loading = _textCache.pageText(_document->pages().at(pageIndex).pageNumber);
    const std::optional<PdfPageText> pageText = co_await loading;
    // self comes first: _serial is a member and must not be read once the controller is gone.
    if (!self || serial != _serial || !pageText)
        co_return false;
    const int globalStart = block.globalOffsetForLocal(s);
    const int globalEnd = block.globalOffsetForLocal(e);
    // Offsets past the end of the loaded text are refused, as the block's offsets must fit this
    // very text.
    if (globalStart >= globalEnd || globalEnd > pageText->text.size())
        co_return false;
    // Copied and looked up as reflow shows it: one paragraph, the page's
    // line breaks joined.
    _coordinator.applySelectionNow({PdfPageTextRange{*pageText, globalStart, globalEnd}}, block.text.mid(s, e - s));
    co_return true;
}

// The offsets count in the block's text, with end excluded. The block is taken by value, so the
// coroutine has its own copy across the wait.
QCoro::Task<bool> PdfReflowSelectionController::selectRange(PdfReflowBlock block, int start, int end)
{
    if (start >= end)
        co_return false;
    _block = block;
    _anchor = start;
    _focus = end;
    QPointer<PdfReflowSelectionController> self(this);
    QCoro::Task<bool> applying = _apply();
    const bool applied = co_await applying;
    if (!self)
        co_return false;
    co_return applied;
}

// Selects the part of a highlight that lies in the given block, even if the highlight goes on into
// other blocks or pages.
QCoro::Task<bool> PdfReflowSelectionController::selectHighlight(Highlight highlight, PdfReflowBlock block)
{
    const std::optional<int> startPage = pageNumberFromNodeId(highlight.startNodeId);
    const std::optional<int> endPage = pageNumberFromNodeId(highlight.endNodeId);
    if (!startPage || !endPage)
        co_return false;
    // An end on another page is replaced by the block's own edge. For a block at 100 to 180 on
    // page 4, a highlight from page 3 to offset 130 on page 4 becomes 100 to 130.
    int globalStart = *startPage == block.pageNumber ? highlight.startOffset : block.startOffset;
    int globalEnd = *endPage == block.pageNumber ? highlight.endOffset : block.endOffset;
    // The upper limit is never below the lower one, because std::clamp is undefined for reversed
    // limits.
    globalStart = std::clamp(globalStart, block.startOffset, std::max(block.startOffset, block.endOffset));
    globalEnd = std::clamp(globalEnd, block.startOffset, std::max(block.startOffset, block.endOffset));
    // An offset without a counterpart in the block's text falls back to the text's start here, and
    // to its end below.
    const int localStart = block.localOffsetForGlobal(globalStart).value_or(0);
    const int localEnd = block.localOffsetForGlobal(globalEnd).value_or(int(block.text.size()));
    QPointer<PdfReflowSelectionController> self(this);
    QCoro::Task<bool> selecting = selectRange(block, localStart, localEnd);
    const bool selected = co_await selecting;
    if (!self)
        co_return false;
    co_return selected;
}

std::optional<PdfReflowHighlightHit>
PdfReflowSelectionController::highlightAt(const PdfReflowView *content, QPointF globalPosition,
                                          const QList<Highlight> &highlights) const
{
    if (highlights.isEmpty())
        return std::nullopt;
    const std::optional<PdfReflowHit> hit = hitTest(content, globalPosition);
    if (!hit)
        return std::nullopt;
    // The hit counts in the block's text, highlights in the page's, so the hit is converted before
    // comparing.
    const int global = hit->block.globalOffsetForLocal(hit->localOffset);
    for (const Highlight &highlight : highlights) {
        // The block's end stands in for the page's length.
        const std::optional<std::pair<int, int>> range =
            highlightRangeOnPage(highlight, hit->block.pageNumber, hit->block.endOffset);
        // The range's end is excluded: 10 to 15 contains 14 but not 15. Where highlights overlap,
        // the first in the list wins.
        if (range && range->first <= global && global < range->second)
            return PdfReflowHighlightHit{highlight, hit->block};
    }
    return std::nullopt;
}

// Gives one rectangle around the whole selection, or nothing if there is no selection or no line
// of it has a box.
std::optional<QRectF> PdfReflowSelectionController::selectionRectRelativeTo(const PdfReflowView *content,
                                                                           const QWidget *ancestor) const
{
    if (!content || !ancestor || !_block || !_anchor || !_focus)
        return std::nullopt;
    const int s = std::min(*_anchor, *_focus);
    const int e = std::max(*_anchor, *_focus);
    if (s >= e)
        return std::nullopt;
    const QList<QRectF> boxes = content->_selectionBoxes(*_block, s, e);
    if (boxes.isEmpty())
        return std::nullopt;
    // Boxes from (50, 0) to (150, 24) and from (0, 24) to (80, 48) unite to (0, 0) to (150, 48).
    QRectF united = boxes.constFirst();
    for (const QRectF &box : boxes) {
        united.setLeft(std::min(united.left(), box.left()));
        united.setTop(std::min(united.top(), box.top()));
        united.setRight(std::max(united.right(), box.right()));
        united.setBottom(std::max(united.bottom(), box.bottom()));
    }
    // Going through global coordinates works even if the widget passed as ancestor is not a parent
    // of content, which mapTo would require.
    const QPointF topLeft = ancestor->mapFromGlobal(content->mapToGlobal(united.topLeft()));
    const QPointF bottomRight = ancestor->mapFromGlobal(content->mapToGlobal(united.bottomRight()));
    return QRectF(topLeft, bottomRight);
}

// The fields are reset before the wait, so calls arriving meanwhile find no selection and no drag.
QCoro::Task<> PdfReflowSelectionController::clear()
{
    _block.reset();
    _anchor.reset();
    _focus.reset();
    _isDragging = false;
    _dragStart.reset();
    _dragWord.reset();
    // Makes an _apply still waiting for its page text give up; otherwise it would bring back a
    // selection after the clearing.
    ++_serial;
    QPointer<PdfReflowSelectionController> self(this);
    QCoro::Task<> clearing = _coordinator.clearSelection();
    co_await clearing;
    Q_UNUSED(self);
}
