/*
 * Shows a book as one scrolling list whose items are chapter segments; the segmenter translates
 * between item indexes, chapters and nodes. Queries go through the items on screen, move their
 * answers into view coordinates and clip most of them to the viewport. A jump may reach a chapter
 * that is not laid out yet, so it is kept as pending state and retried when an item's height
 * changes, within a time limit. Scroll places are an item index plus a fraction of the viewport's
 * height; comparing the list's current pair with a remembered one tells whether it has moved
 * since.
 */
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"

#include "epub/epub_v2_resolver.h"
#include "core/theme/reader_theme_palette.h"
#include "layout/views/horizontal_reader_segmenter.h"
#include "layout/views/vertical_reader_sources.h"
#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/positioned_item_list.h"
#include "shared/widgets/scroll_offset_controller.h"

#include <QDateTime>
#include <QResizeEvent>

#include <algorithm>

HorizontalReaderView::HorizontalReaderView(EpubV2Resolver *resolver, HorizontalReaderSegmenter *segmenter,
                                           VerticalReaderSources *sources, Options options, QWidget *parent)
    : ReadingView(parent), _resolver(resolver), _segmenter(segmenter), _sources(sources), _options(std::move(options))
{
    _list = new PositionedItemList(this);
    _list->viewport()->setAutoFillBackground(true);
    // The builder is set before the count, so the list can already make items when it learns that
    // there are any.
    _list->setItemBuilder([this](int index) { return _buildItem(index); });
    _list->setItemCount(itemCount());
    _applyOptionsToList();
    connect(_list, &PositionedItemList::itemPositionsChanged, this, &HorizontalReaderView::_onPositionsChanged);

    _jumpTimer.setSingleShot(true);
    connect(&_jumpTimer, &QTimer::timeout, this, &HorizontalReaderView::_finishPendingJump);
    if (_sources)
        connect(_sources, &VerticalReaderSources::themeIdChanged, this, &HorizontalReaderView::_applyOptionsToList);
}

HorizontalReaderView::~HorizontalReaderView() = default;

int HorizontalReaderView::itemCount() const
{
    return _segmenter ? _segmenter->itemCount() : 0;
}

void HorizontalReaderView::setOptions(Options options)
{
    _options = std::move(options);
    _applyOptionsToList();
    // Only items that exist now are updated here; the others read the new options when _buildItem
    // makes them.
    for (const int index : _list->builtItems()) {
        if (HorizontalChapterItem *chapterItem = item(index)) {
            chapterItem->setProperty(kItemKeyProperty, itemKey(index));
            chapterItem->setConfig(itemConfig(index));
        }
    }
}

void HorizontalReaderView::_applyOptionsToList()
{
    // There is no top padding because a chapter's first segment brings its own space above the
    // text.
    _list->setPadding(QMarginsF(_options.horizontalPadding, 0.0, _options.horizontalPadding, _options.verticalPadding));
    _list->setItemScrollController(_options.itemScrollController);
    _list->setScrollOffsetController(_options.scrollOffsetController);
    _list->setItemPositionsListener(_options.itemPositionsListener);
    const QString themeId = _sources ? _sources->currentThemeId() : QStringLiteral("light");
    // A scroll area's viewport fills with Base, not Window: both are set so
    // the margins beside the text column take the theme's background.
    const QColor background = ReaderThemePalette::resolve(this, themeId).background;
    QPalette pal = _list->viewport()->palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::Base, background);
    _list->viewport()->setPalette(pal);
}

HorizontalChapterItemConfig HorizontalReaderView::itemConfig(int index)
{
    HorizontalChapterItemConfig config;
    // Without a book there is nothing to index, so the item gets the defaults, with a null
    // resolver and an empty path.
    if (!_segmenter || _segmenter->spine().isEmpty())
        return config;
    const int chapter = _segmenter->chapterIndexOfItem(index);
    const int segment = _segmenter->segmentOfItem(index);
    const int segments = _segmenter->segmentsInChapter(chapter);
    const QString path = _segmenter->spine().value(chapter);
    config.resolver = _resolver;
    config.segmenter = _segmenter;
    config.bookUuid = _options.bookUuid;
    config.chapterPath = path;
    config.chapterIndex = chapter;
    config.segmentIndex = segment;
    // In a chapter of three segments, segment 0 is first and segment 2 is last; in a chapter of
    // one, segment 0 is both. The item derives its spacing, its divider and its minimum height
    // from these two flags.
    config.isFirstSegment = segment == 0;
    config.isLastSegment = segment == segments - 1;
    config.showSearchHighlights = _options.showSearchHighlights;
    config.searchQuery = _options.searchQuery;
    config.verticalPadding = _options.verticalPadding;
    config.isLastChapter = chapter == _segmenter->spine().size() - 1;
    // The items are children of the view, so `this` outlives every callback.
    config.onHighlightTap = [this, path](const Highlight &highlight, const QPointF &position) {
        emit highlightTapped(highlight, position, path);
    };
    config.onAISessionTap = [this](const QString &sessionId) { emit aiSessionTapped(sessionId); };
    config.onImageTap = [this](const QByteArray &bytes) { emit imageTapped(bytes); };
    config.onLinkTap = [this, path](const QString &href, const QString &text, const QPointF &position) {
        emit linkTapped(path, href, text, position);
    };
    return config;
}

QVariant HorizontalReaderView::itemKey(int index) const
{
    if (!_segmenter || _segmenter->spine().isEmpty())
        return {};
    const int chapter = _segmenter->chapterIndexOfItem(index);
    const int segment = _segmenter->segmentOfItem(index);
    const QString path = _segmenter->spine().value(chapter);
    // A chapter's first segment carries the key the owner supplies for that chapter, or none if no
    // function is set. Later segments get one made from the path, such as "ch1.xhtml#segment2", so
    // they do not share the chapter's key.
    if (segment == 0)
        return _options.getChapterKey ? _options.getChapterKey(path) : QVariant();
    return QVariant(path + QStringLiteral("#segment") + QString::number(segment));
}

HorizontalChapterItem *HorizontalReaderView::item(int index) const
{
    // Null for an index whose widget the list has not built, which callers must expect for places
    // off screen.
    return qobject_cast<HorizontalChapterItem *>(_list->itemWidget(index));
}

QWidget *HorizontalReaderView::_buildItem(int index)
{
    auto *chapterItem = new HorizontalChapterItem(itemConfig(index), _sources);
    chapterItem->setProperty(kItemKeyProperty, itemKey(index));
    // Items grow as their text becomes ready, and this is what moves a pending jump or chapter end
    // forward. Without it a jump into an unparsed chapter would stay at the item's top until its
    // time ran out.
    connect(chapterItem, &HorizontalChapterItem::heightChanged, this, [this] {
        // After the list has placed the item at its new height.
        if (_pendingJump)
            QMetaObject::invokeMethod(this, &HorizontalReaderView::_tryCompletePendingJump, Qt::QueuedConnection);
        if (_pendingChapterEnd)
            QMetaObject::invokeMethod(this, &HorizontalReaderView::_alignChapterEnd, Qt::QueuedConnection);
    });
    return chapterItem;
}

void HorizontalReaderView::resizeEvent(QResizeEvent *event)
{
    ReadingView::resizeEvent(event);
    // Lines wrap anew at another width, so the same scroll offset would show
    // other text: the character at the top stays at the top. The list still
    // has its old geometry here.
    std::optional<SelectionPosition> top;
    const QSize before = event->oldSize();
    // The first resize has no valid old size, and a change of height alone does not wrap the lines
    // anew. A pending jump sets the place itself, so nothing is kept for it here.
    if (before.isValid() && before.width() != event->size().width() && !_pendingJump) {
        // A panel's slide resizes the view many times: while the list stays
        // where the last step put it, that step's character is kept again
        // (the start of the line holding it would creep back line by line).
        top = readingAnchor();
        if (!top)
            top = getTopVisiblePosition();
    }
    // The old place has to be read before this line and restored after it, since the list takes
    // its new width here.
    _list->setGeometry(rect());
    if (top) {
        // The anchor is recorded only after the list has moved, so the next resize step sees it
        // unchanged and keeps the same character.
        _keepAtTop(*top);
        _holdPlace(*top);
    }
}

std::optional<SelectionPosition> HorizontalReaderView::readingAnchor() const
{
    // The held character counts only while the list has not moved. Held at item 4 with offset
    // -0.25, it is dropped once the list stands at -0.5. The exact comparison works because the
    // recorded pair was read back from the list itself.
    if (!_heldPlace || _heldAt != QPair<int, double>(_list->anchorIndex(), _list->anchorOffset()))
        return std::nullopt;
    return _heldPlace;
}

void HorizontalReaderView::_holdPlace(const SelectionPosition &place)
{
    _heldPlace = SelectionPosition{place.nodeId, place.offset, std::nullopt, std::nullopt};
    _heldAt = QPair<int, double>(_list->anchorIndex(), _list->anchorOffset());
}

void HorizontalReaderView::_keepAtTop(const SelectionPosition &top)
{
    if (!_segmenter)
        return;
    // The items must be wrapped at the new width first, or the line's position below would belong
    // to the old layout.
    _list->layoutNow();
    const int index = _segmenter->itemIndexForNode(top.nodeId);
    if (index < 0)
        return;
    HorizontalChapterItem *chapterItem = item(index);
    // The new layout may have left the item unbuilt; jumping to its top makes the list build it so
    // that it can be measured.
    if (!chapterItem) {
        _list->jumpTo(index, 0.0);
        _list->layoutNow();
        chapterItem = item(index);
    }
    if (!chapterItem)
        return;
    std::optional<double> lineTop;
    // Asks for the box of a single character and takes the topmost one if there are several.
    for (const QRectF &r : chapterItem->rangeRects(top.nodeId, top.offset, top.offset + 1))
        if (!lineTop || r.top() < *lineTop)
            lineTop = r.top();
    if (!lineTop)
        return;
    const double viewportHeight = std::max(1, _list->viewport()->height());
    _list->jumpTo(index, -*lineTop / viewportHeight);
}

// --- jumps -----------------------------------------------------------------------

QString HorizontalReaderView::_chapterOfNode(const QString &nodeId)
{
    // Split at the last underscore, because the path may contain others: "ch_01.xhtml_12" gives
    // "ch_01.xhtml". An id with no underscore gives an empty string, which jumpToNode treats as
    // not found.
    const int underscore = nodeId.lastIndexOf(u'_');
    return underscore < 0 ? QString() : nodeId.left(underscore);
}

void HorizontalReaderView::jumpToNode(const QString &nodeId, int offset)
{
    _pendingChapterEnd.reset();
    if (_pendingJump)
        _finishPendingJump(); // a newer jump answers the older one
    const int index = _segmenter ? _segmenter->itemIndexForNode(nodeId) : -1;
    // Stored even when the node is unknown, since _finishPendingJump takes the id and offset for
    // its answer from here.
    _pendingJump = PendingJump{nodeId, offset, index};
    if (index < 0 || _chapterOfNode(nodeId).isEmpty()) {
        _finishPendingJump();
        return;
    }
    // The first move is a rough one to the item's top, which gets the item built. The timer starts
    // before the first attempt because an attempt that succeeds stops it.
    _list->jumpTo(index, 0.0);
    _jumpTimer.start(kJumpWaitMs);
    _tryCompletePendingJump();
}

void HorizontalReaderView::_tryCompletePendingJump()
{
    if (!_pendingJump)
        return;
    _list->layoutNow();
    PendingJump &jump = *_pendingJump;
    // A chapter parsed since the jump started may hold the node in a later
    // segment than its first.
    const int index = _segmenter->itemIndexForNode(jump.nodeId);
    if (index >= 0 && index != jump.itemIndex) {
        jump.itemIndex = index;
        _list->jumpTo(index, 0.0);
    }
    HorizontalChapterItem *chapterItem = item(jump.itemIndex);
    // The item is not built yet. The jump stays pending until a height change brings another
    // attempt or the timer ends it.
    if (!chapterItem)
        return;
    const QList<QRectF> rects = chapterItem->rangeRects(jump.nodeId, jump.offset, jump.offset + 1);
    std::optional<QRectF> target;
    for (const QRectF &r : rects)
        if (!target || r.top() < target->top())
            target = r;
    // If the character has no box of its own, the node's whole box serves as the target.
    if (!target)
        target = chapterItem->nodeRect(jump.nodeId);
    if (!target) {
        // A laid-out chapter without the node: stay at the item's top.
        if (_resolver && _resolver->isChapterCached(chapterItem->config().chapterPath))
            _finishPendingJump();
        // The chapter is not parsed yet, so the jump stays pending.
        return;
    }
    const double viewportHeight = std::max(1, _list->viewport()->height());
    // The chapter's first text is shown with the chapter's space above it,
    // as when the chapter is scrolled to: a jump there (the place put back
    // after a change of view) would otherwise start that far down the page.
    double top = target->top();
    if (chapterItem->config().isFirstSegment && top < viewportHeight) {
        // The strip ends half a pixel above the target, so that the target's own line is left out.
        // With the target at 68 and no other paragraph between 0 and 67.5, the item is shown from
        // its top. Earlier lines of the target's own node do not count as text above, and the
        // target stays on screen because it is less than a viewport down.
        const QRectF above(0, 0, chapterItem->width(), std::max(0.0, top - 0.5));
        bool textAbove = false;
        for (const VisibleParagraph &p : chapterItem->visibleParagraphs(above))
            textAbove = textAbove || p.nodeId != jump.nodeId;
        if (!textAbove)
            top = 0.0;
    }
    _list->jumpTo(jump.itemIndex, -top / viewportHeight);
    // Holding the place lets a later change of width return to this exact character. It must come
    // before _finishPendingJump, which resets the state that jump refers to.
    _holdPlace(SelectionPosition{jump.nodeId, jump.offset, std::nullopt, std::nullopt});
    _finishPendingJump();
}

void HorizontalReaderView::_finishPendingJump()
{
    if (!_pendingJump)
        return;
    // Copied out before the reset. The signal is queued, so even a jump that ends at once is
    // answered after jumpToNode has returned. It is sent for a target reached, not found, timed
    // out or replaced alike, so receivers cannot read it as success.
    const QString nodeId = _pendingJump->nodeId;
    const int offset = _pendingJump->offset;
    _pendingJump.reset();
    _jumpTimer.stop();
    QMetaObject::invokeMethod(
        this, [this, nodeId, offset] { emit jumpToNodeFinished(nodeId, offset); }, Qt::QueuedConnection);
}

void HorizontalReaderView::jumpToChapter(const QString &path, bool atEnd)
{
    if (!_segmenter)
        return;
    const int chapter = _segmenter->spine().indexOf(path);
    // An unknown path changes nothing, and a jump already pending goes on.
    if (chapter < 0)
        return;
    if (_pendingJump)
        _finishPendingJump(); // the chapter jump replaces it
    _pendingChapterEnd.reset();
    const int first = _segmenter->firstItemOfChapter(chapter);
    if (!atEnd) {
        _list->jumpTo(first, 0.0);
        return;
    }
    // A chapter whose first item is 7 and which has three segments ends at item 7 + 3 - 1 = 9. No
    // anchor is set yet, so the first alignment does not take the jump below for a scroll by the
    // user.
    _pendingChapterEnd = PendingChapterEnd{first + _segmenter->segmentsInChapter(chapter) - 1,
                                           QDateTime::currentMSecsSinceEpoch(), std::nullopt};
    _list->jumpTo(_pendingChapterEnd->lastItem, 0.0);
    _alignChapterEnd();
}

void HorizontalReaderView::_alignChapterEnd()
{
    if (!_pendingChapterEnd)
        return;
    // Runs again after each reported height change, so the chapter's end stays at the bottom of
    // the screen while items are still growing. Layout comes first so that the anchor and the
    // item's box are current.
    _list->layoutNow();
    PendingChapterEnd &pending = *_pendingChapterEnd;
    const QPair<int, double> anchor(_list->anchorIndex(), _list->anchorOffset());
    // Alignment ends when the list is no longer where the last pass put it, as after a scroll by
    // the user, or when the time is up. The time is checked only when a pass runs; no timer clears
    // this state.
    if ((pending.placedAnchor && *pending.placedAnchor != anchor)
        || QDateTime::currentMSecsSinceEpoch() - pending.startedMs > kJumpWaitMs) {
        _pendingChapterEnd.reset();
        return;
    }
    const int last = pending.lastItem;
    std::optional<QRectF> rect = _list->itemRect(last);
    if (!rect) {
        // Pushed out of the cache extent by the items above growing.
        _list->jumpTo(last, 0.0);
        rect = _list->itemRect(last);
    }
    if (rect) {
        // The bottom of the chapter's last item on the viewport's bottom.
        const double viewportHeight = std::max(1, _list->viewport()->height());
        // The item's top goes one viewport minus its own height down. For an item 1500 high in a
        // viewport of 600 that is 1 - 2.5 = -1.5, or 900 above the top, which puts its bottom at
        // 600.
        _list->jumpTo(last, 1.0 - rect->height() / viewportHeight);
    }
    // Read back from the list instead of reusing the computed offset, because the next pass
    // compares for equality and the list may settle elsewhere, for example at the end of its
    // range.
    pending.placedAnchor = QPair<int, double>(_list->anchorIndex(), _list->anchorOffset());
}

// --- queries -----------------------------------------------------------------------

QRectF HorizontalReaderView::_viewportRect() const
{
    const QWidget *viewport = _list->viewport();
    return QRectF(viewport->mapTo(this, QPointF(0, 0)), QSizeF(viewport->size()));
}

QList<QPair<HorizontalChapterItem *, QRectF>> HorizontalReaderView::_visibleItems() const
{
    QList<QPair<HorizontalChapterItem *, QRectF>> out;
    for (const ItemPosition &position : _list->itemPositions()) {
        HorizontalChapterItem *chapterItem = item(position.index);
        if (!chapterItem)
            continue;
        // The rectangle is the whole item in view coordinates, not clipped, so its top can be
        // negative and its bottom can lie below the viewport.
        out.append({chapterItem, QRectF(chapterItem->mapTo(this, QPointF(0, 0)), QSizeF(chapterItem->size()))});
    }
    return out;
}

QList<VisibleParagraph> HorizontalReaderView::visibleParagraphs() const
{
    QList<VisibleParagraph> out;
    const QRectF viewport = _viewportRect();
    for (const auto &[chapterItem, rect] : _visibleItems()) {
        // The visible part in the item's own coordinates. With a viewport from 0 to 600 and an
        // item 1000 high starting at -200, it runs from 200 to 800.
        const QRectF area = viewport.translated(-rect.topLeft()).intersected(QRectF(QPointF(0, 0), rect.size()));
        for (VisibleParagraph paragraph : chapterItem->visibleParagraphs(area)) {
            paragraph.rect = paragraph.rect.translated(rect.topLeft()).intersected(viewport);
            if (!paragraph.rect.isEmpty())
                out << paragraph;
        }
    }
    return out;
}

std::optional<SelectionPosition> HorizontalReaderView::getTopVisiblePosition() const
{
    // The first paragraph on screen, at its first visible line.
    for (const VisibleParagraph &paragraph : visibleParagraphs()) {
        SelectionPosition position;
        position.nodeId = paragraph.nodeId;
        // The probe goes one pixel inside the clipped corner, off the paragraph's edge. If it
        // finds nothing or lands in another node, the position keeps its default offset.
        const std::optional<LayoutHit> hit = hitTest(paragraph.rect.topLeft() + QPointF(1.0, 1.0));
        if (hit && hit->nodeId == paragraph.nodeId)
            position.offset = hit->offset;
        return position;
    }
    return std::nullopt;
}

std::optional<LayoutHit> HorizontalReaderView::hitTest(const QPointF &point) const
{
    // Items reach beyond the viewport, so a point outside it is refused even where an item lies.
    if (!_viewportRect().contains(point))
        return std::nullopt;
    for (const auto &[chapterItem, rect] : _visibleItems()) {
        if (!rect.contains(point))
            continue;
        std::optional<LayoutHit> hit = chapterItem->hitTest(point - rect.topLeft());
        if (hit)
            hit->boxRect.translate(rect.topLeft());
        // The first item holding the point decides, even when it finds no text there.
        return hit;
    }
    return std::nullopt;
}

QList<QRectF> HorizontalReaderView::rangeRects(const QString &nodeId, int start, int end) const
{
    QList<QRectF> out;
    const QString chapter = _chapterOfNode(nodeId);
    const QRectF viewport = _viewportRect();
    for (const auto &[chapterItem, rect] : _visibleItems()) {
        // Several items can belong to one chapter, so its visible segments are all asked and their
        // boxes gathered; items of other chapters are skipped.
        if (chapterItem->config().chapterPath != chapter)
            continue;
        for (const QRectF &r : chapterItem->rangeRects(nodeId, start, end)) {
            const QRectF visible = r.translated(rect.topLeft()).intersected(viewport);
            if (!visible.isEmpty())
                out << visible;
        }
    }
    return out;
}

std::optional<QRectF> HorizontalReaderView::nodeRect(const QString &nodeId) const
{
    std::optional<QRectF> out;
    const QString chapter = _chapterOfNode(nodeId);
    const QRectF viewport = _viewportRect();
    for (const auto &[chapterItem, rect] : _visibleItems()) {
        if (chapterItem->config().chapterPath != chapter)
            continue;
        const std::optional<QRectF> r = chapterItem->nodeRect(nodeId);
        if (!r)
            continue;
        const QRectF visible = r->translated(rect.topLeft()).intersected(viewport);
        if (visible.isEmpty())
            continue;
        // Parts of the node visible in different items are merged into one enclosing box.
        out = out ? out->united(visible) : visible;
    }
    return out;
}

bool HorizontalReaderView::isNodeVisible(const QString &nodeId, int startOffset, int endOffset) const
{
    // An empty or reversed range asks about the node as a whole.
    if (endOffset <= startOffset)
        return nodeRect(nodeId).has_value();
    return !rangeRects(nodeId, startOffset, endOffset).isEmpty();
}

void HorizontalReaderView::_onPositionsChanged()
{
    const std::optional<SelectionPosition> top = getTopVisiblePosition();
    // Scrolling within one paragraph stays silent: the signal is sent only when another node
    // reaches the top. With no text on screen, the last node is remembered, so coming back to it
    // sends nothing.
    if (!top || top->nodeId == _lastTopNodeId)
        return;
    _lastTopNodeId = top->nodeId;
    emit readingPositionChanged(top->nodeId);
}
