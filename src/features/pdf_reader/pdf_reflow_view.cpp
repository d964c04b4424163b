/*
 * Shows a PDF as a scrolling list of reflowed pages and turns mouse and touch input into selection
 * calls. Highlights, search marks, colours and font size are kept here, passed to the pages
 * already built, and read again when the list builds another page. Input enters through the event
 * filter on the list's viewport, which tells taps, double taps, long presses and drags apart; the
 * gesture coroutines then await the selection controller and most refresh the pages afterwards.
 * The static styling functions turn page-text ranges into coloured spans of one block. Position
 * changes from the list report the current page and finish a reveal that had to wait for a page to
 * load.
 */
#include "features/pdf_reader/pdf_reflow_view.h"

#include "core/utils/double_notifier.h"
#include "reader_stores/highlight_manager.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_locators.h"
#include "pdf/pdf_reflow_cache.h"
#include "epub/reader_utils.h"
#include "reader_stores/selection_notifier.h"
#include "layout/builder/epub_widget_builder.h"
#include "features/pdf_reader/pdf_reflow_page.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/positioned_item_list.h"

#include <QGuiApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QStyleHints>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

// The document is taken from the member _inputs, because the parameter has already been moved from
// at that point. This relies on _inputs being declared before _document, since members are
// initialised in the order of their declaration.
PdfReflowView::PdfReflowView(PdfReflowViewInputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _document(_inputs.document)
{
    setObjectName(QStringLiteral("pdfReflowView"));
    // Without a notifier the size stays at this fallback, as nothing else here changes it.
    _look.fontSize = _inputs.fontSizeNotifier ? _inputs.fontSizeNotifier->value() : 17.0;
    _look.palette = _inputs.palette;
    _look.darkAppTheme = _inputs.darkAppTheme;
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _list = new PositionedItemList(this);
    _list->setObjectName(QStringLiteral("pdfReflowList"));
    _list->setFrameShape(QFrame::NoFrame);
    layout->addWidget(_list);
    _list->setPadding(QMarginsF(kHorizontalPadding, kVerticalPadding, kHorizontalPadding, kVerticalPadding));
    _list->setItemBuilder([this](int index) { return _buildItem(index); });
    _list->setItemScrollController(_inputs.itemScrollController);
    // A null document gives an empty list. The count is read just once, here.
    _list->setItemCount(_document ? _document->pageCount() : 0);
    // Qt delivers a scroll area's mouse events to its viewport, so the filter has to sit there and
    // not on the list itself.
    _list->viewport()->installEventFilter(this);
    // With tracking off, Qt sends move events only while a button is held, which is all the
    // gestures need.
    _list->viewport()->setMouseTracking(false);
    setItemPositionsListener(_inputs.itemPositionsListener);
    _applyBackground();

    if (_inputs.fontSizeNotifier)
        connect(_inputs.fontSizeNotifier, &DoubleNotifier::changed, this, &PdfReflowView::_onFontSizeChanged);
    if (_inputs.selection)
        connect(_inputs.selection, &SelectionNotifier::changed, this, &PdfReflowView::_rebuild);
}

PdfReflowView::~PdfReflowView()
{
    // The list is a child widget, so it is still alive here and goes later, in the base
    // destructor. Cutting the signal first keeps the two detaching calls below from reaching
    // _onPositionsChanged during teardown; the list then lets go of the controller and listener
    // that came from outside.
    if (_positionsListener)
        disconnect(_positionsListener, nullptr, this, nullptr);
    _list->setItemScrollController(nullptr);
    _list->setItemPositionsListener(nullptr);
}

void PdfReflowView::setItemPositionsListener(ItemPositionsListener *listener)
{
    // Dropping the old connections first means that setting the same listener twice still leaves
    // one connection, not two. Null is allowed: the list is detached and page numbers are no
    // longer reported.
    if (_positionsListener)
        disconnect(_positionsListener, nullptr, this, nullptr);
    _positionsListener = listener;
    _list->setItemPositionsListener(listener);
    if (listener)
        connect(listener, &ItemPositionsListener::itemPositionsChanged, this, &PdfReflowView::_onPositionsChanged);
}

void PdfReflowView::setHighlights(const QList<Highlight> &highlights)
{
    // Kept as well as pushed, since pages that scroll into view later take their highlights from
    // this copy in _buildItem.
    _highlights = highlights;
    _rebuild();
}

void PdfReflowView::setColors(const ReaderThemePalette &palette, bool darkAppTheme)
{
    // Unchanged colours cost nothing. Otherwise _look is updated before the pages are visited, so
    // a page built later starts with the same colours. The text is not reloaded, as it is when the
    // font size changes.
    if (palette == _look.palette && darkAppTheme == _look.darkAppTheme)
        return;
    _look.palette = palette;
    _look.darkAppTheme = darkAppTheme;
    _applyBackground();
    for (const int index : _list->builtItems())
        if (auto *page = qobject_cast<PdfReflowPage *>(_list->itemWidget(index)))
            page->setLook(_look);
}

void PdfReflowView::_applyBackground()
{
    // A scroll area's viewport fills with Base, the view with Window.
    for (QWidget *w : {static_cast<QWidget *>(this), _list->viewport()}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, _look.palette.background);
        pal.setColor(QPalette::Base, _look.palette.background);
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    }
}

PdfReflowPage *PdfReflowView::pageItem(int pageNumber) const
{
    // Page numbers start at 1 and list indices at 0. The result is null when the list has no such
    // page widget for the number, so callers have to check it.
    return qobject_cast<PdfReflowPage *>(_list->itemWidget(pageNumber - 1));
}

QWidget *PdfReflowView::_buildItem(int index)
{
    // A new page must receive here whatever the setters have pushed to the existing ones: look,
    // highlights, selection and search marks. Anything added to those setters belongs here too, or
    // it would be lost when a page is scrolled out and built again.
    auto *page = new PdfReflowPage(_inputs.reflowCache, index + 1, _look);
    page->setMarks(_highlights, _inputs.selection ? _inputs.selection->state() : SelectionState{});
    page->setSearchMarks(_searchMarks.value(index + 1));
    return page;
}

void PdfReflowView::setSearchMarks(const QList<PdfReflowSearchMark> &marks)
{
    // Marks are grouped by page and keep their given order within it. Built pages without marks
    // are visited as well and get an empty list, which removes the marks of the previous search.
    QHash<int, QList<PdfReflowSearchMark>> byPage;
    for (const PdfReflowSearchMark &mark : marks)
        byPage[mark.pageNumber].append(mark);
    _searchMarks = std::move(byPage);
    for (const int index : _list->builtItems())
        if (auto *page = qobject_cast<PdfReflowPage *>(_list->itemWidget(index)))
            page->setSearchMarks(_searchMarks.value(index + 1));
}

void PdfReflowView::revealPageRange(int pageNumber, int start, int end, QRectF covered)
{
    // Replaces a reveal that is still waiting. The caller must already have jumped the list to
    // this page, because a request whose page is not the held jump target is dropped. The layout
    // is brought up to date first so that the item's rectangle can be used; if the page is still
    // loading, the request stays and _onPositionsChanged tries again.
    _pendingReveal = PageRange{pageNumber, start, end, covered};
    _list->layoutNow();
    _revealPendingRange();
}

bool PdfReflowView::_revealPendingRange()
{
    // True means the request was carried out or needed no scrolling. False means there was none,
    // it was dropped, or it is still waiting for its page.
    if (!_pendingReveal)
        return false;
    const PageRange wanted = *_pendingReveal;
    // Scrolled away, or jumped elsewhere, meanwhile: the reader moved on.
    if (_list->heldJumpIndex() != wanted.pageNumber - 1) {
        _pendingReveal.reset();
        return false;
    }
    PdfReflowPage *page = pageItem(wanted.pageNumber);
    const std::optional<QRectF> pageRect = _list->itemRect(wanted.pageNumber - 1);
    // The request is kept here, unlike in the branch above, so a later position change can finish
    // it.
    if (!page || page->isLoading() || !pageRect)
        return false;
    // Cleared before scrolling: scrollBy can change the item positions, and _onPositionsChanged
    // would otherwise start the same reveal again.
    _pendingReveal.reset();
    // The range may cross several blocks, so the boxes of its parts are joined into one. If no
    // block shows a part of it, the box stays null and the request ends without a scroll.
    QRectF box;
    for (const PdfReflowBlock &block : page->blocks()) {
        if (const std::optional<std::pair<int, int>> local = _blockLocalRange(block, wanted.start, wanted.end))
            for (const QRectF &part : page->selectionBoxes(block, local->first, local->second))
                box = box.united(part);
    }
    if (box.isNull())
        return true;
    // From page coordinates to those of the viewport, which the covered rectangle must use as
    // well.
    const QRectF shown = box.translated(pageRect->topLeft());
    const double height = _list->viewport()->height();
    const bool underCover = wanted.covered.isValid() && shown.intersects(wanted.covered);
    if (shown.top() >= 0 && shown.bottom() <= height && !underCover)
        return true;
    // A third down the view, or a line below what floats over it.
    double target = height / 3.0;
    // In a view 900 high, a match 20 high at 1200 gets the target 300, so the list scrolls by 900.
    // If a full-width panel covers 280 to 340, the match would land beneath it: the target becomes
    // 340 + 20 = 360 and the scroll 840. The upper limit, 900 - 20 = 880, keeps the match from
    // going below the bottom edge.
    if (underCover || (wanted.covered.isValid() && shown.translated(0, target - shown.top()).intersects(wanted.covered)))
        target = std::min(std::max(target, wanted.covered.bottom() + shown.height()), height - shown.height());
    _list->scrollBy(shown.top() - target);
    return true;
}

void PdfReflowView::_rebuild()
{
    ++_rebuildCount;
    // Read once, so that the pages are all marked from the same selection state.
    const SelectionState selection = _inputs.selection ? _inputs.selection->state() : SelectionState{};
    for (const int index : _list->builtItems()) {
        if (auto *page = qobject_cast<PdfReflowPage *>(_list->itemWidget(index))) {
            page->reload();
            page->setMarks(_highlights, selection);
        }
    }
}

void PdfReflowView::_onFontSizeChanged()
{
    if (!_inputs.fontSizeNotifier)
        return;
    // Stored before the loop, so pages built from now on use the new size too.
    _look.fontSize = _inputs.fontSizeNotifier->value();
    for (const int index : _list->builtItems()) {
        if (auto *page = qobject_cast<PdfReflowPage *>(_list->itemWidget(index))) {
            page->reload();
            page->setLook(_look);
        }
    }
}

std::optional<int> PdfReflowView::_leadingPageIndex(const ItemPositions &positions,
                                                    std::optional<int> heldJumpIndex)
{
    // Finds the page to report as current: normally the one whose leading edge comes first among
    // those not fully scrolled past. With page index 4 at -0.2 to 0.5 and index 5 at 0.5 to 1.3,
    // the result is 4. If the list holds a jump to 5, the result is 5, because that page already
    // starts before 1.0. So a jump target is reported even when it does not reach the top. No
    // visible page gives nothing.
    std::optional<ItemPosition> best;
    for (const ItemPosition &position : positions) {
        if (position.itemTrailingEdge <= 0.0)
            continue;
        if (heldJumpIndex && position.index == *heldJumpIndex && position.itemLeadingEdge < 1.0)
            return position.index;
        if (!best || position.itemLeadingEdge < best->itemLeadingEdge)
            best = position;
    }
    if (!best)
        return std::nullopt;
    return best->index;
}

void PdfReflowView::_onPositionsChanged()
{
    // A match on a page that was still loading: its place is known now.
    if (_pendingReveal)
        _revealPendingRange();
    if (!_positionsListener)
        return;
    // Read after the reveal above, which may have scrolled the list. The callback also runs when
    // the page is the same as before, so the receiver has to cope with repeats.
    const std::optional<int> index = _leadingPageIndex(_positionsListener->itemPositions(), _list->heldJumpIndex());
    if (index && _inputs.onPageNumberChanged)
        _inputs.onPageNumberChanged(*index + 1);
}

// --- queries ---------------------------------------------------------------------------------

std::optional<PdfReflowHit> PdfReflowView::_hitTestGlobal(QPointF globalPosition) const
{
    QWidget *viewport = _list->viewport();
    const QPointF inViewport = viewport->mapFromGlobal(globalPosition);
    // A page can reach beyond the viewport. Without this test a point outside the view could hit
    // the hidden part of it.
    if (!QRectF(viewport->rect()).contains(inViewport))
        return std::nullopt;
    for (const int index : _list->builtItems()) {
        QWidget *item = _list->itemWidget(index);
        auto *page = qobject_cast<PdfReflowPage *>(item);
        if (!page || !page->isVisible() || !QRectF(page->geometry()).contains(inViewport))
            continue;
        // The first page containing the point decides, even when it finds no text there. The page
        // expects the point relative to its own top left corner.
        return page->hitTest(inViewport - QPointF(page->geometry().topLeft()));
    }
    return std::nullopt;
}

QList<QRectF> PdfReflowView::_selectionBoxes(const PdfReflowBlock &block, int start, int end) const
{
    QList<QRectF> boxes;
    PdfReflowPage *page = pageItem(block.pageNumber);
    // A block on a page that is not built has no boxes, which the caller sees as an empty list.
    if (!page)
        return boxes;
    // Boxes come in the page's coordinates and are returned in those of this view; the mapping is
    // a plain shift, so two corners are enough.
    for (const QRectF &box : page->selectionBoxes(block, start, end))
        boxes.append(QRectF(page->mapTo(this, box.topLeft()), page->mapTo(this, box.bottomRight())));
    return boxes;
}

// --- styling ---------------------------------------------------------------------------------

std::optional<std::pair<int, int>> PdfReflowView::_blockLocalRange(const PdfReflowBlock &block, int globalStart,
                                                                   int globalEnd)
{
    // Clips the page range to the block before mapping it to positions in the block's text. For a
    // block covering 100 to 200, the range 150 to 260 becomes 150 to 200, while 200 to 260 leaves
    // nothing, as ends are exclusive.
    const int s = std::max(globalStart, block.startOffset);
    const int e = std::min(globalEnd, block.endOffset);
    if (s >= e)
        return std::nullopt;
    // An offset without a place in the block's text falls back to the block's edge: the start to
    // 0, the end to the text length. A range that is not empty in the page can still become empty
    // here, hence the second check.
    const int localStart = block.localOffsetForGlobal(s).value_or(0);
    const int localEnd = block.localOffsetForGlobal(e).value_or(int(block.text.size()));
    if (localStart >= localEnd)
        return std::nullopt;
    return std::make_pair(localStart, localEnd);
}

std::optional<std::pair<int, int>> PdfReflowView::_highlightLocalRange(const PdfReflowBlock &block,
                                                                       const Highlight &highlight)
{
    const std::optional<int> startPage = pageNumberFromNodeId(highlight.startNodeId);
    const std::optional<int> endPage = pageNumberFromNodeId(highlight.endNodeId);
    if (!startPage || !endPage)
        return std::nullopt;
    // A highlight may run over several pages, and its offsets count only on the pages where it
    // starts and ends. For one from page 3 to page 5, a block on page 4 takes its own limits at
    // both ends and is covered whole. The block's page must lie within the highlight's pages,
    // which _buildBlockSpan checks first; otherwise an unrelated block would be covered too.
    const int globalStart = *startPage == block.pageNumber ? highlight.startOffset : block.startOffset;
    const int globalEnd = *endPage == block.pageNumber ? highlight.endOffset : block.endOffset;
    return _blockLocalRange(block, globalStart, globalEnd);
}

QList<PdfReflowSpan> PdfReflowView::_buildBlockSpan(const PdfReflowBlock &block, const QList<Highlight> &highlights,
                                                    const SelectionState &selection, const PdfReflowLook &look)
{
    const int length = int(block.text.size());
    // An empty block still yields one empty span, so the result is not an empty list.
    if (length == 0)
        return {PdfReflowSpan{0, 0, look.palette.text, std::nullopt, std::nullopt, 0.0}};
    // The text is cut wherever a highlight or the selection starts or ends; the set sorts the cuts
    // and drops duplicates. With 50 characters, a highlight at 10 to 30 and a selection at 20 to
    // 40, the cuts are 0, 10, 20, 30, 40 and 50. That gives five spans, of which 20 to 30 has both
    // styles.
    std::set<int> cuts{0, length};
    // Holds pointers into the highlights argument, which stays unchanged while this function runs.
    // They must not be kept beyond it.
    QList<std::pair<const Highlight *, std::pair<int, int>>> kept;
    for (const Highlight &highlight : highlights) {
        const std::optional<int> startPage = pageNumberFromNodeId(highlight.startNodeId);
        const std::optional<int> endPage = pageNumberFromNodeId(highlight.endNodeId);
        if (!startPage || !endPage || *startPage > block.pageNumber || *endPage < block.pageNumber)
            continue;
        if (const std::optional<std::pair<int, int>> range = _highlightLocalRange(block, highlight)) {
            cuts.insert(range->first);
            cuts.insert(range->second);
            kept.append({&highlight, *range});
        }
    }
    std::optional<std::pair<int, int>> selected;
    if (selection.hasBothEnds()) {
        SelectionPosition a = *selection.start;
        SelectionPosition b = *selection.end;
        // A selection dragged backwards has its start after its end; the range mapping below needs
        // them in text order.
        if (HighlightManager::comparePosition(a.nodeId, a.offset, b.nodeId, b.offset) > 0)
            std::swap(a, b);
        // A selection that goes on to another page is not shown here.
        const QString nodeId = pdfNodeId(block.pageNumber);
        if (a.nodeId == nodeId && b.nodeId == nodeId) {
            selected = _blockLocalRange(block, a.offset, b.offset);
            if (selected) {
                cuts.insert(selected->first);
                cuts.insert(selected->second);
            }
        }
    }
    QList<PdfReflowSpan> spans;
    const std::vector<int> points(cuts.begin(), cuts.end());
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const int a = points[i];
        const int b = points[i + 1];
        const Highlight *active = nullptr;
        // Since the ends of these ranges are all cuts, a piece lies either wholly inside a range
        // or wholly outside it. Where highlights overlap, the first in the list wins.
        for (const auto &[highlight, range] : kept) {
            if (range.first <= a && b <= range.second) {
                active = highlight;
                break;
            }
        }
        const bool isSelected = selected && selected->first <= a && b <= selected->second;
        spans.append(_styledSpan(a, b, block.text.mid(a, b - a), active, isSelected, look));
    }
    return spans;
}

QList<PdfReflowSpan> PdfReflowView::_searchMarkSpans(const PdfReflowBlock &block,
                                                     const QList<PdfReflowSearchMark> &marks, const PdfReflowLook &look)
{
    QList<PdfReflowSpan> spans;
    const ReaderThemePalette &palette = look.palette;
    for (const PdfReflowSearchMark &mark : marks) {
        if (mark.pageNumber != block.pageNumber)
            continue;
        // Marks are clipped to the block like highlights, but are not cut against each other: each
        // mark that touches the block gives one span of its own.
        const std::optional<std::pair<int, int>> range = _blockLocalRange(block, mark.start, mark.end);
        if (!range)
            continue;
        PdfReflowSpan span{range->first, range->second, palette.text, std::nullopt, std::nullopt, 0.0};
        // True dark keeps to red: the current match in full, the others faint.
        QColor background = palette.isTrueDark
                                ? QColor::fromRgba(mark.current ? 0xFFFF0000u : 0x59FF0000u)
                                : QColor::fromRgba(mark.current ? PdfTextSearcher::kCurrentMatchColor
                                                                : PdfTextSearcher::kMatchColor);
        span.background = background;
        // Contrast has to be judged against the colour the reader sees, which is the translucent
        // mark mixed with the page background. The theme's text colour is kept if it is readable
        // there; otherwise a dark or a white one is chosen by the brightness of that mix.
        const QColor effective = _blend(background, palette.background);
        if (EpubWidgetBuilder::_contrastRatio(span.color, effective) < kMinContrast)
            span.color = QColor::fromRgba(ReaderThemePalette::relativeLuminance(effective) > 0.5 ? 0xDD000000u
                                                                                                 : 0xFFFFFFFFu);
        spans.append(span);
    }
    return spans;
}

QColor PdfReflowView::_blend(const QColor &over, const QColor &under)
{
    // Puts one translucent colour over another. Half-transparent red over opaque white gives alpha
    // 0.5 + 1 * 0.5 = 1 and green (0 + 1 * 1 * 0.5) / 1 = 0.5, a light red. Dividing by the
    // resulting alpha keeps the channels unpremultiplied, as QColor expects, and the check below
    // avoids a division by zero when both are fully transparent.
    const double oa = over.alphaF();
    const double ua = under.alphaF();
    const double a = oa + ua * (1.0 - oa);
    if (a <= 0.0)
        return QColor(0, 0, 0, 0);
    const auto channel = [&](double o, double u) { return (o * oa + u * ua * (1.0 - oa)) / a; };
    QColor out;
    out.setRgbF(float(channel(over.redF(), under.redF())), float(channel(over.greenF(), under.greenF())),
                float(channel(over.blueF(), under.blueF())), float(a));
    return out;
}

PdfReflowSpan PdfReflowView::_styledSpan(int start, int end, const QString &piece, const Highlight *highlight,
                                         bool selected, const PdfReflowLook &look)
{
    PdfReflowSpan span{start, end, look.palette.text, std::nullopt, std::nullopt, 0.0};
    const ReaderThemePalette &palette = look.palette;
    // The id's prefix decides the style: these highlights are underlined and leave background and
    // text colour alone, while others fill the background.
    if (highlight && highlight->id.startsWith(u"dict_")) {
        bool cjk = false;
        // One CJK character in the piece is enough for the thicker underline, so the loop stops at
        // the first.
        for (qsizetype i = 0; i < piece.size() && !cjk; ++i)
            cjk = ReaderUtils::isCjkAt(piece, i);
        if (cjk) {
            span.underlineColor = QColor::fromRgba(palette.isTrueDark ? 0xFFFF6600u
                                                   : palette.isDark   ? 0xFF64B5F6u
                                                                      : 0xFF1E88E5u);
            span.underlineThickness = 2.2;
        } else {
            QColor accent = palette.accent;
            accent.setAlphaF(0.55f);
            span.underlineColor = accent;
            span.underlineThickness = 1.5;
        }
    } else if (highlight) {
        if (palette.isTrueDark) {
            span.background = QColor::fromRgba(0xFFFF0000u);
            span.color = QColor::fromRgba(0xFF000000u);
        } else {
            QColor background = QColor::fromRgba(highlight->color);
            // Replaces whatever alpha the stored colour has, so highlights have the same strength.
            background.setAlphaF(float(kMarkAlpha));
            span.background = background;
            const QColor effective = _blend(background, palette.background);
            if (EpubWidgetBuilder::_contrastRatio(span.color, effective) < kMinContrast)
                span.color = QColor::fromRgba(ReaderThemePalette::relativeLuminance(effective) > 0.5 ? 0xDD000000u
                                                                                                     : 0xFFFFFFFFu);
        }
    }
    // Applied last and mixed over a highlight's background, so that both remain visible where they
    // overlap. The text colour chosen above is kept.
    if (selected) {
        const QColor selection = QColor::fromRgba(look.darkAppTheme ? kSelectionColorDark : kSelectionColor);
        span.background = span.background ? _blend(selection, *span.background) : selection;
    }
    return span;
}

// --- gestures --------------------------------------------------------------------------------

void PdfReflowView::_setMagnifierPosition(std::optional<QPointF> position)
{
    // Moves to the same point do not emit the signal again. An empty position means there is no
    // magnifier.
    if (position == _magnifierPosition)
        return;
    _magnifierPosition = position;
    emit magnifierPositionChanged();
}

void PdfReflowView::_onDoubleTapDown(QPointF globalPosition)
{
    // Noted at the second press and used at its release; a drag that starts in between discards
    // it.
    _doubleTapPosition = globalPosition;
}

QCoro::Task<> PdfReflowView::_onDoubleTap()
{
    if (!_doubleTapPosition || !_inputs.selectionController)
        co_return;
    // Copied and cleared before the wait, so a double tap arriving meanwhile can store its own
    // point without this one wiping it.
    const QPointF at = *_doubleTapPosition;
    _doubleTapPosition.reset();
    QPointer<PdfReflowView> self(this);
    QPointer<PdfReflowSelectionController> controller(_inputs.selectionController);
    QCoro::Task<bool> selecting = controller->selectWordAt(this, at);
    co_await selecting;
    if (!self)
        co_return;
}

QCoro::Task<> PdfReflowView::_onLongPressStart(QPointF globalPosition)
{
    // The view can be destroyed while the coroutine is suspended, so members may be touched after
    // the await only once this pointer has been checked.
    QPointer<PdfReflowView> self(this);
    // Announced before it is known whether there is a word under the point, because startDrag has
    // to be awaited. If nothing was selected, the block below takes back both this and the
    // magnifier.
    if (_inputs.onDragSelectingChanged)
        _inputs.onDragSelectingChanged(true);
    _setMagnifierPosition(globalPosition);
    QPointer<PdfReflowSelectionController> controller(_inputs.selectionController);
    bool started = false;
    if (controller) {
        QCoro::Task<bool> starting = controller->startDrag(this, globalPosition);
        started = co_await starting;
    }
    if (!self)
        co_return;
    if (!started) {
        _setMagnifierPosition(std::nullopt);
        if (_inputs.onDragSelectingChanged)
            _inputs.onDragSelectingChanged(false);
    }
    _rebuild();
}

QCoro::Task<> PdfReflowView::_onLongPressMove(QPointF globalPosition)
{
    QPointer<PdfReflowView> self(this);
    _setMagnifierPosition(globalPosition);
    QPointer<PdfReflowSelectionController> controller(_inputs.selectionController);
    if (controller) {
        QCoro::Task<> updating = controller->updateDrag(this, globalPosition);
        co_await updating;
    }
    if (!self)
        co_return;
    _rebuild();
}

void PdfReflowView::_onLongPressEnd()
{
    // Ends mouse drags as well as long presses. Clearing the magnifier does nothing after a mouse
    // drag, which does not set it.
    if (_inputs.selectionController)
        _inputs.selectionController->endDrag();
    _setMagnifierPosition(std::nullopt);
    if (_inputs.onDragSelectingChanged)
        _inputs.onDragSelectingChanged(false);
}

QCoro::Task<> PdfReflowView::_onMouseDragStart(QPointF pressGlobal, QPointF globalPosition)
{
    PdfReflowSelectionController *controller = _inputs.selectionController;
    // The drag is anchored at the press point, not at the current one, which is already beyond the
    // tap slop; otherwise the first characters would be missed. The current point then follows as
    // the first move.
    if (!controller || !controller->startCharacterDrag(this, pressGlobal)) {
        // Not over text: this drag selects nothing.
        _mouseDragActive = false;
        // QCoro tasks start running at once, so the flag is already cleared when the event filter
        // continues. Later moves of this press then do nothing, because _moved stays set.
        co_return;
    }
    if (_inputs.onDragSelectingChanged)
        _inputs.onDragSelectingChanged(true);
    QCoro::Task<> moving = _onMouseDragMove(globalPosition);
    co_await moving;
}

QCoro::Task<> PdfReflowView::_onMouseDragMove(QPointF globalPosition)
{
    // Like the long press move but without the magnifier. Several moves can be waiting at the same
    // time, as the event filter does not await them.
    QPointer<PdfReflowView> self(this);
    QPointer<PdfReflowSelectionController> controller(_inputs.selectionController);
    if (!controller)
        co_return;
    QCoro::Task<> updating = controller->updateDrag(this, globalPosition);
    co_await updating;
    if (!self)
        co_return;
    _rebuild();
}

bool PdfReflowView::eventFilter(QObject *watched, QEvent *event)
{
    // One press ends as a tap, a double tap, a long press or a drag, tracked by the flags set
    // below. Returning true keeps the event from the viewport; false passes it on, as for other
    // buttons or moves without a press.
    if (watched != _list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        _pressed = true;
        _moved = false;
        _longPressActive = false;
        _mouseDragActive = false;
        _pressGlobal = mouse->globalPosition();
        _lastGlobal = _pressGlobal;
        if (_inputs.timers) {
            QPointer<PdfReflowView> self(this);
            _longPressTimer =
                _inputs.timers->startSingleShot(std::chrono::milliseconds(kLongPressMs), [self] {
                    // The press may have ended or become a drag before the timer fires, and the
                    // view may be gone.
                    if (!self || !self->_pressed || self->_moved)
                        return;
                    self->_longPressActive = true;
                    // The long press takes over: a tap still waiting from an earlier click must
                    // not fire during it, nor a double tap at its release.
                    self->_tapTimer.reset();
                    self->_doubleClickPending = false;
                    // Uses the latest point, since the pointer may have moved a little within the
                    // slop.
                    self->_onLongPressStart(self->_lastGlobal);
                });
        }
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // The first click's tap never fires: this is a double tap.
        _tapTimer.reset();
        // Qt sends this event in place of the second press, so the press state has to be set up
        // here as well. The word is selected at the release, and no long press timer is started
        // for this press.
        _pressed = true;
        _moved = false;
        _longPressActive = false;
        _mouseDragActive = false;
        _pressGlobal = mouse->globalPosition();
        _lastGlobal = _pressGlobal;
        _doubleClickPending = true;
        _onDoubleTapDown(_pressGlobal);
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!_pressed)
            return false;
        _lastGlobal = mouse->globalPosition();
        if (_longPressActive) {
            _onLongPressMove(_lastGlobal);
            return true;
        }
        if (_mouseDragActive) {
            _onMouseDragMove(_lastGlobal);
            return true;
        }
        // Measured from the press point, so slow movement adds up. Once passed, the press can no
        // longer become a tap, a long press or a double tap, even if the pointer returns.
        if (!_moved && QLineF(_lastGlobal, _pressGlobal).length() > kTapSlop) {
            _moved = true;
            _longPressTimer.reset();
            _doubleClickPending = false;
            _doubleTapPosition.reset();
            // A mouse drags a selection, as in the page view.
            if (mouse->pointerType() != QPointingDevice::PointerType::Finger) {
                _mouseDragActive = true;
                _onMouseDragStart(_pressGlobal, _lastGlobal);
            }
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A release without a press seen here is left to others.
        if (mouse->button() != Qt::LeftButton || !_pressed)
            return false;
        _pressed = false;
        _longPressTimer.reset();
        // Checked before the tap cases, since a drag or long press must not also count as a tap.
        if (_longPressActive || _mouseDragActive) {
            _longPressActive = false;
            _mouseDragActive = false;
            _onLongPressEnd();
            return true;
        }
        if (_doubleClickPending) {
            _doubleClickPending = false;
            _onDoubleTap();
            return true;
        }
        // Moved without an active drag, such as a finger or a drag that began away from text: this
        // is no tap.
        if (_moved)
            return true;
        const QPointF at = mouse->globalPosition();
        // Without timers a tap cannot wait for a second click, so it is reported at once.
        if (!_inputs.timers) {
            if (_inputs.onTapUp)
                _inputs.onTapUp(at);
            return true;
        }
        // A second click may still make this a double click.
        QPointer<PdfReflowView> self(this);
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // The point is captured by value, because the mouse event no longer exists when the timer
        // fires.
        _tapTimer = _inputs.timers->startSingleShot(std::chrono::milliseconds(interval), [self, at] {
            if (self && self->_inputs.onTapUp)
                self->_inputs.onTapUp(at);
        });
        return true;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}
