#pragma once

// The PDF reader's reflow mode: the document's pages as a vertical list of
// re-flowed text, one item (PdfReflowPage) per page, at the reader's font
// size, with the book's highlights, saved look-up marks and the current
// selection painted in.
//
//   PdfReflowView (page background)
//   └─ PositionedItemList (padding 20 left/right, 24 top/bottom)
//      └─ PdfReflowPage × page count: blocks from PdfReflowCache, each one
//         QTextLayout; 0.7 × font size below a block, 24 below a page
//
// Pages ignore the pointer: the view takes every mouse event of the list's
// viewport and turns it into the gestures of this mode:
//
//   double click          the word under it is selected (on the release)
//   press held 500 ms     a long press: a word is selected and a drag
//   without moving 8 px   follows the pointer inside that block until the
//                         release; the magnifier follows it meanwhile
//   mouse drag past 8 px  selects from the character under the press to
//                         the one under the pointer (whole words with
//                         smart selection), inside that block; a finger's
//                         drag selects nothing
//   click                 onTapUp, once the double-click interval passed
//                         without a second click
//
// Selection geometry and hit tests are answered from the pages' layouts,
// so the selection controller needs no painting to find text.
//
// Marks (highlights, look-ups, the selection) only restyle the built pages;
// a new font size or width lays them out again. A page whose blocks came out
// empty asks the cache again on every restyle, so a page whose text could
// not be loaded is retried.

#include "core/utils/timer_source.h"
#include "reader_stores/highlight.h"
#include "pdf/pdf_reflow_block.h"
#include "features/pdf_reader/pdf_reflow_selection_controller.h"
#include "core/theme/reader_theme_palette.h"
#include "reader_stores/reader_marks.h"
#include "shared/widgets/item_position.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class DoubleNotifier;
class ItemPositionsListener;
class ItemScrollController;
class PdfDocument;
class PdfReflowCache;
class PdfReflowPage;
class PositionedItemList;
class SelectionNotifier;

// How the text of one page is drawn: the reflow font size and the colours.
struct PdfReflowLook
{
    double fontSize = 17.0;
    ReaderThemePalette palette;
    // The app's theme (not the reading palette) picks the selection colour.
    bool darkAppTheme = false;
    bool operator==(const PdfReflowLook &) const = default;
};

// One styled piece [start, end) of a block's text.
struct PdfReflowSpan
{
    int start = 0;
    int end = 0;
    QColor color;
    std::optional<QColor> background;
    // A dashed underline (saved look-ups).
    std::optional<QColor> underlineColor;
    double underlineThickness = 0.0;
    bool operator==(const PdfReflowSpan &) const = default;
};

// A search match to mark: a page-text range [start, end) of a page, the
// current match drawn stronger.
struct PdfReflowSearchMark
{
    int pageNumber = 0;
    int start = 0;
    int end = 0;
    bool current = false;
    bool operator==(const PdfReflowSearchMark &) const = default;
};

struct PdfReflowViewInputs
{
    PdfDocument *document = nullptr;
    PdfReflowCache *reflowCache = nullptr;
    ItemScrollController *itemScrollController = nullptr;
    ItemPositionsListener *itemPositionsListener = nullptr;
    DoubleNotifier *fontSizeNotifier = nullptr;
    PdfReflowSelectionController *selectionController = nullptr;
    // The window's selection: the view restyles when it changes.
    SelectionNotifier *selection = nullptr;
    TimerSource *timers = nullptr;
    ReaderThemePalette palette;
    bool darkAppTheme = false;
    // The 1-based number of the page at the top.
    std::function<void(int page)> onPageNumberChanged;
    // True when a long-press or mouse-drag selection starts, false when it
    // ends or fails.
    std::function<void(bool dragging)> onDragSelectingChanged;
    std::function<void(QPointF globalPosition)> onTapUp;
};

class PdfReflowView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kHorizontalPadding = 20.0;
    static constexpr double kVerticalPadding = 24.0;
    static constexpr int kLongPressMs = 500;
    static constexpr double kTapSlop = 8.0;
    static constexpr double kMarkAlpha = 0.36;
    static constexpr double kMinContrast = 3.5;
    static constexpr quint32 kSelectionColor = 0x4D2196F3u;
    static constexpr quint32 kSelectionColorDark = 0x8064B5F6u;

    explicit PdfReflowView(PdfReflowViewInputs inputs, QWidget *parent = nullptr);
    ~PdfReflowView() override;

    // The book's highlights and look-up marks ("dict_" ids).
    void setHighlights(const QList<Highlight> &highlights);
    // The in-book search's matches, drawn over everything else as the page
    // view draws them (amber, the current one orange); only pages whose
    // marks changed restyle.
    void setSearchMarks(const QList<PdfReflowSearchMark> &marks);
    // Scrolls the list so that [start, end) of the page's text is on screen
    // (a third down the view) once its page is laid out; the list shows
    // the page's top meanwhile. `covered`, in the list's viewport, is what
    // floats over it (the search panel): the range is not left under it.
    void revealPageRange(int pageNumber, int start, int end, QRectF covered = QRectF());
    void setColors(const ReaderThemePalette &palette, bool darkAppTheme);
    // Another listener: the subscription moves to it.
    void setItemPositionsListener(ItemPositionsListener *listener);

    const PdfReflowLook &look() const { return _look; }
    const QList<Highlight> &highlights() const { return _highlights; }
    PositionedItemList *list() const { return _list; }
    // The page's item while it is built, else null.
    PdfReflowPage *pageItem(int pageNumber) const;
    // Where a long-press drag is (global), nothing otherwise.
    std::optional<QPointF> magnifierPosition() const { return _magnifierPosition; }
    // How many times the built pages were restyled (tests).
    int rebuildCount() const { return _rebuildCount; }

    // --- queries of the selection controller -----------------------------------
    std::optional<PdfReflowHit> _hitTestGlobal(QPointF globalPosition) const;
    // The boxes of [start, end) of the block's text, in this view's
    // coordinates; none while its page is not built.
    QList<QRectF> _selectionBoxes(const PdfReflowBlock &block, int start, int end) const;

    // --- styling (pure) ------------------------------------------------------------
    static QList<PdfReflowSpan> _buildBlockSpan(const PdfReflowBlock &block, const QList<Highlight> &highlights,
                                                const SelectionState &selection, const PdfReflowLook &look);
    static std::optional<std::pair<int, int>> _blockLocalRange(const PdfReflowBlock &block, int globalStart,
                                                               int globalEnd);
    static std::optional<std::pair<int, int>> _highlightLocalRange(const PdfReflowBlock &block,
                                                                   const Highlight &highlight);
    static PdfReflowSpan _styledSpan(int start, int end, const QString &piece, const Highlight *highlight,
                                     bool selected, const PdfReflowLook &look);
    // The search marks' pieces of a block, painted over its other spans.
    static QList<PdfReflowSpan> _searchMarkSpans(const PdfReflowBlock &block, const QList<PdfReflowSearchMark> &marks,
                                                 const PdfReflowLook &look);
    // The page at the top: of the items reaching below the viewport's top,
    // the one with the smallest leading edge (the first of equal ones). A
    // jump's page while it is on screen: the end of the list may hold it
    // below the top until the pages after it are read.
    static std::optional<int> _leadingPageIndex(const ItemPositions &positions,
                                                std::optional<int> heldJumpIndex = std::nullopt);
    // `over` composed over `under` (alpha compositing).
    static QColor _blend(const QColor &over, const QColor &under);

    // --- gestures ---------------------------------------------------------------------
    void _onDoubleTapDown(QPointF globalPosition);
    QCoro::Task<> _onDoubleTap();
    QCoro::Task<> _onLongPressStart(QPointF globalPosition);
    QCoro::Task<> _onLongPressMove(QPointF globalPosition);
    void _onLongPressEnd();
    QCoro::Task<> _onMouseDragStart(QPointF pressGlobal, QPointF globalPosition);
    QCoro::Task<> _onMouseDragMove(QPointF globalPosition);

signals:
    void magnifierPositionChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_buildItem(int index);
    void _rebuild();
    void _onFontSizeChanged();
    void _onPositionsChanged();
    void _setMagnifierPosition(std::optional<QPointF> position);
    void _applyBackground();
    bool _revealPendingRange();

    PdfReflowViewInputs _inputs;
    QPointer<PdfDocument> _document;
    PdfReflowLook _look;
    QList<Highlight> _highlights;
    QHash<int, QList<PdfReflowSearchMark>> _searchMarks;
    struct PageRange
    {
        int pageNumber = 0;
        int start = 0;
        int end = 0;
        QRectF covered;
    };
    std::optional<PageRange> _pendingReveal;
    PositionedItemList *_list = nullptr;
    QPointer<ItemPositionsListener> _positionsListener;
    std::optional<QPointF> _magnifierPosition;
    int _rebuildCount = 0;

    // Pointer state of the gestures.
    bool _pressed = false;
    bool _moved = false;
    bool _longPressActive = false;
    bool _mouseDragActive = false;
    bool _doubleClickPending = false;
    QPointF _pressGlobal;
    QPointF _lastGlobal;
    std::optional<QPointF> _doubleTapPosition;
    std::unique_ptr<TimerSource::Handle> _longPressTimer;
    std::unique_ptr<TimerSource::Handle> _tapTimer;
};
