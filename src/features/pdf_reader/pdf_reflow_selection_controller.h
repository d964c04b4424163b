#pragma once

// Text selection in the PDF reader's reflow mode, one per open document.
//
// The reflow view shows each page's text as re-flowed blocks; a position in
// a block's text maps back to a page-text offset (PdfReflowBlock). This
// controller keeps the selection as one block and two positions in its text
// (anchor and focus) and publishes it through the selection coordinator as
// one page range, so the selection menu, highlights and look-ups work as in
// the page view. A selection never leaves its block: a drag that wanders
// into another block is ignored until it comes back.
//
// Publishing is asynchronous (the page text is loaded first); an apply or a
// clear that starts later wins over one still loading.
//
// UI thread only.

#include "reader_stores/highlight.h"
#include "pdf/pdf_reflow_block.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <qcoro/qcorotask.h>

#include <optional>

class PdfDocument;
class PdfReflowView;
class PdfSelectionCoordinator;
class PdfTextCache;
class QWidget;

// A position in the reflowed text: the block and the position in its text.
struct PdfReflowHit
{
    PdfReflowBlock block;
    int localOffset = 0;
    bool operator==(const PdfReflowHit &) const = default;
};

struct PdfReflowHighlightHit
{
    Highlight highlight;
    PdfReflowBlock block;
    bool operator==(const PdfReflowHighlightHit &) const = default;
};

class PdfReflowSelectionController : public QObject
{
    Q_OBJECT
public:
    PdfReflowSelectionController(PdfSelectionCoordinator &coordinator, PdfTextCache &textCache, PdfDocument *document,
                                 QObject *parent = nullptr);

    // The block and the position under a global point of the view, if any.
    std::optional<PdfReflowHit> hitTest(const PdfReflowView *content, QPointF globalPosition) const;
    // The word under the point (a double click); true when one was selected.
    QCoro::Task<bool> selectWordAt(PdfReflowView *content, QPointF globalPosition);
    // As selectWordAt, and a drag follows (a long press): the selection
    // then runs from that word to the character under the pointer, both in
    // (whole words at the pointer's end with smart selection).
    QCoro::Task<bool> startDrag(PdfReflowView *content, QPointF globalPosition);
    // A plain mouse drag from the character under the point: nothing is
    // selected until the drag reaches another character, then the characters
    // from this one to the one under the pointer, both included, grown to
    // whole words while smart selection is on. False when no text is under
    // the point.
    bool startCharacterDrag(const PdfReflowView *content, QPointF globalPosition);
    // Moves the selection's moving end to the character under the point
    // while dragging and inside the same block.
    QCoro::Task<> updateDrag(PdfReflowView *content, QPointF globalPosition);
    // The drag ends; the selection stays.
    void endDrag();
    // Selects [start, end) of the block's text; false for an empty range.
    QCoro::Task<bool> selectRange(PdfReflowBlock block, int start, int end);
    // Selects the part of the highlight that lies in the block.
    QCoro::Task<bool> selectHighlight(Highlight highlight, PdfReflowBlock block);
    // The first of the highlights covering the character under the point.
    std::optional<PdfReflowHighlightHit> highlightAt(const PdfReflowView *content, QPointF globalPosition,
                                                     const QList<Highlight> &highlights) const;
    // The box around the selected text in the ancestor's coordinates, or
    // nothing (no selection, or its block is not laid out now).
    std::optional<QRectF> selectionRectRelativeTo(const PdfReflowView *content, const QWidget *ancestor) const;
    // Forgets the selection, ends a drag and clears the coordinator's.
    QCoro::Task<> clear();

    const std::optional<PdfReflowBlock> &block() const { return _block; }
    std::optional<int> anchor() const { return _anchor; }
    std::optional<int> focus() const { return _focus; }
    bool isDragging() const { return _isDragging; }

private:
    QCoro::Task<bool> _apply();

    PdfSelectionCoordinator &_coordinator;
    PdfTextCache &_textCache;
    QPointer<PdfDocument> _document;
    std::optional<PdfReflowBlock> _block;
    std::optional<int> _anchor;
    std::optional<int> _focus;
    bool _isDragging = false;
    // Where a plain drag started (its block and character); none for a word
    // drag. The selection shown before stays until the drag selects.
    std::optional<PdfReflowHit> _dragStart;
    // The word a long press selected [start, end): a drag keeps it.
    std::optional<std::pair<int, int>> _dragWord;
    bool _dragSelected = false;
    // Raised by every apply and clear: a slower, older apply drops its result.
    quint64 _serial = 0;
};
