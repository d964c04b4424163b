/*
 * Shows one book chapter at a time as pages of vertical text in a horizontal pager, with the
 * neighbouring chapters' nearest pages as seam items at both ends. Three layout slots (previous,
 * current, next) hold the units with the key they were made for, and they rotate on a chapter turn
 * instead of being built again. Wheel, drag and animation only move a fractional pager position;
 * settling on an item turns it into a page change or a chapter switch. Nothing is laid out until a
 * resize gives the page a size. Pages are painted by a child stack, while marks, hit tests and
 * selection boxes are worked out from the current page's units.
 */
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"

#include "layout/builder/book_mention_marker.h"
#include "reader_stores/book_mention_resource_service.h"
#include "layout/views/lookup_marks.h"

#include "core/utils/log_categories.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader/presentation/widgets/views/reader_page_turn_stack.h"
#include "layout/views/vertical_reader_sources.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace {

// Compared with a squared distance in _nearestUnit, so no root is taken there. The comparison is
// strict: a point exactly 45 px from a box already misses.
constexpr double kHitRadiusSquared = 2025.0; // 45 px
// A wheel event 279 ms after the last accepted turn is dropped, one at 280 ms counts. The gap is
// longer than the 160 ms turn, so a continuous scroll moves one item at a time.
constexpr int kWheelGapMs = 280;
constexpr int kWheelAnimationMs = 160;
constexpr double kShadowWidth = 24.0;

QString verticalViewDescribe(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Starts a decode and re-lays the list out when it completes; the list and
// root are held by the task, the view is checked through the guard.
QCoro::Task<void> decodeThenRun(VerticalLayoutEngine *engine, std::shared_ptr<VerticalLayoutEngine::UnitList> list,
                                QPointer<QObject> guard, std::function<void()> onDecoded)
{
    // A failed decode is only logged. The callback still runs, so the list is laid out again with
    // whatever state its pictures ended up in.
    try {
        co_await engine->decodeImages(*list);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to decode chapter images: ") + verticalViewDescribe(e);
    }
    // The view can be destroyed while the decode is suspended, and the callback captures it as a
    // raw pointer, so it must not run once the guard is empty.
    if (!guard)
        co_return;
    onDecoded();
}

// Decides whether a second layout pass is needed. A list without pictures, or an empty one,
// answers false and starts no decode.
bool hasUndecodedImage(const VerticalLayoutEngine::UnitList &units)
{
    return std::any_of(units.cbegin(), units.cend(),
                       [](const VerticalTextUnit &u) { return u.picture && u.picture->awaitsDecode(); });
}

} // namespace

// Sets up timers, stack and animation but lays nothing out: the page has no size yet, and the
// first resizeEvent does that work.
VerticalReaderView::VerticalReaderView(EpubV2Resolver *resolver, VerticalReaderSources *sources, Options options,
                                       QWidget *parent)
    : ReadingView(parent), _resolver(resolver), _sources(sources), _options(std::move(options)),
      _engine(std::make_unique<VerticalLayoutEngine>())
{
    _current.pageCount = 1; // one empty page until laid out
    // Without tracking, move events come only while a button is held, and the hover cursor would
    // not change.
    setMouseTracking(true);
    // Tells Qt not to clear the widget first, so paintEvent has to fill the whole rectangle
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setCursor(_cursorShapeValue);
    // The wheel gap reads the time through this function, not from the clock directly.
    _nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    _currentChapterPath = _options.chapterPath;
    // Item 0 is the previous chapter's last page when there is one, so the first page of this
    // chapter is then item 1.
    _pagePosition = _currentSpineIndex() > 0 ? 1.0 : 0.0;
    // Single shot, and started again by each jump: a second jump within 1500 ms gives its own
    // flash the full time.
    _flashTimer.setSingleShot(true);
    _flashTimer.setInterval(1500);
    connect(&_flashTimer, &QTimer::timeout, this, [this] {
        _flashUnitIndex.reset();
        _invalidatePages();
    });
    _adjacentLayoutTimer.setSingleShot(true);
    connect(&_adjacentLayoutTimer, &QTimer::timeout, this, [this] {
        // Cleared before the work, because paintEvent starts this timer again for as long as the
        // flag is set.
        _neighbourWorkPending = false;
        _ensureAdjacentLayout();
        _preloadAdjacentChapters();
    });
    // The stack only paints; gestures and the wheel stay with the view.
    _stack = new ReaderPageTurnStack(this);
    _stack->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    _stack->setDirection(ReaderPageTurnDirection::leftToRight);
    _stack->setShadowWidth(kShadowWidth);
    // The painter is moved to the item's corner because _paintItem draws from (0, 0). The save and
    // restore keep that shift from reaching the next item the stack paints.
    _stack->setPagePainter([this](QPainter *painter, int item, const QRectF &rect, const std::optional<QColor> &bg) {
        painter->save();
        painter->translate(rect.topLeft());
        _paintItem(*painter, item, bg ? *bg : palette().background);
        painter->restore();
    });
    _stack->hide();
    _animation = new QVariantAnimation(this);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation only moves the position; page and chapter change when it has finished.
    // Stopping it midway does not emit finished, so whoever stops a turn must set or settle the
    // position afterwards.
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _setPagePosition(value.toDouble()); });
    connect(_animation, &QVariantAnimation::finished, this, [this] { _settleOn(int(std::lround(_pagePosition))); });
    // The sources may be null. The view then uses default settings and the light theme, and gets
    // no repaint trigger from them.
    if (_sources) {
        connect(_sources, &VerticalReaderSources::marksChanged, this, &VerticalReaderView::_invalidatePages);
        connect(_sources, &VerticalReaderSources::themeIdChanged, this, &VerticalReaderView::_invalidatePages);
    }
    // The neighbours are parsed once the first page is painted.
    _neighbourWorkPending = true;
    _adjacentLayoutTimer.start(kNeighbourWorkWaitMs);
}

VerticalReaderView::~VerticalReaderView()
{
    // Stops everything that could still call back into the view while its members are being
    // destroyed.
    _flashTimer.stop();
    _adjacentLayoutTimer.stop();
    _animation->stop();
}

// --- small helpers -------------------------------------------------------

int VerticalReaderView::_spineIndex(const QString &path) const
{
    // Answers -1 both without a resolver and for a path that is not in the spine; callers take a
    // negative index as "no neighbours".
    return _resolver ? int(_resolver->spine().indexOf(path)) : -1;
}

bool VerticalReaderView::hasPreviousSlot() const
{
    // False for the first chapter (index 0) and for an unknown one (-1).
    return _currentSpineIndex() > 0;
}

bool VerticalReaderView::hasNextSlot() const
{
    const int s = _currentSpineIndex();
    // The check on s comes first, since the resolver may be null when the index is -1. In a spine
    // of 3, indexes 0 and 1 have a next slot and 2 has none.
    return s >= 0 && s < int(_resolver->spine().size()) - 1;
}

// Pages plus seam items. A 10-page chapter in the middle of a book has 12 items: 0 is the previous
// chapter's last page, 1 to 10 are its own pages, 11 is the next chapter's first page.
int VerticalReaderView::itemCount() const
{
    return _current.pageCount + (hasPreviousSlot() ? 1 : 0) + (hasNextSlot() ? 1 : 0);
}

ReaderThemePalette VerticalReaderView::palette() const
{
    // Resolved anew on each call, so a theme change needs a repaint and no stored state.
    return ReaderThemePalette::resolve(this, _sources ? _sources->currentThemeId() : QStringLiteral("light"));
}

// Top left corner of the page in widget coordinates. Unit rectangles are relative to the page, so
// hit tests subtract this and returned boxes add it. The insets are those last stored by
// _contentSize.
QPointF VerticalReaderView::_pageOrigin() const
{
    const ReaderLayoutSettings s = _sources ? _sources->currentSettings() : ReaderLayoutSettings{};
    return QPointF(_safeAreaInsets.left + s.horizontalPadding, _safeAreaInsets.top + s.verticalPadding);
}

std::span<const VerticalTextUnit> VerticalReaderView::_currentPageUnits() const
{
    return _pageUnits(*_current.units, _current.pageStarts, _currentPage);
}

void VerticalReaderView::_updateStack()
{
    // The stack is shown only when there is a page size and a parsed chapter. Otherwise it stays
    // hidden, and the ring drawn by paintEvent is visible.
    const bool ready = _width > 0 && _height > 0 && _resolver->isChapterCached(_currentChapterPath);
    if (ready) {
        const QPointF origin = _pageOrigin();
        // Rounds outwards to whole pixels, so a fractional origin or size cuts nothing off the
        // page's edge.
        _stack->setGeometry(QRectF(origin, QSizeF(_width, _height)).toAlignedRect());
        _stack->setPageWidth(_width);
        _stack->setItemCount(itemCount());
        _stack->setDark(palette().isDark);
        _stack->setPosition(_pagePosition);
    }
    _stack->setVisible(ready);
}

void VerticalReaderView::_invalidatePages()
{
    // The stack gets its new item count and position before its pages are dropped, so they are
    // repainted for the present layout. Layout, mark, flash and search changes all come through
    // here.
    _updateStack();
    _stack->invalidatePages();
    update();
}

QString VerticalReaderView::_normalizeNodeId(const QString &nodeId)
{
    static const QString prefix = QStringLiteral("chapter_container_");
    // "chapter_container_ch3" becomes "ch3_0", an id of the form the units carry; any other id
    // passes unchanged.
    if (nodeId.startsWith(prefix))
        return nodeId.mid(prefix.size()) + QStringLiteral("_0");
    return nodeId;
}

// Runs a step that may throw while loading or laying out a chapter. On failure it puts the chapter
// path back and ends the changing state, and false lets the caller correct the pager. Only
// std::exception is caught. Layouts are not rolled back, so a step must do its throwing work
// before it replaces _current, as _relayout does.
bool VerticalReaderView::_runGuarded(const char *what, const std::function<void()> &step)
{
    // A chapter that cannot be loaded keeps the chapter and page shown.
    const QString chapterBefore = _currentChapterPath;
    try {
        step();
        return true;
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to %1: %2").arg(QString::fromUtf8(what), verticalViewDescribe(e));
    }
    _currentChapterPath = chapterBefore;
    _isChangingChapter = false;
    _invalidatePages();
    return false;
}

// --- layout --------------------------------------------------------------

VerticalReaderView::PageStarts VerticalReaderView::_pageStartsOf(const VerticalLayoutEngine::UnitList &units,
                                                                 int pageCount)
{
    // Builds one start index per page plus a closing end, so page p covers starts[p] up to
    // starts[p + 1]. The units must come in page order. Units on pages 0, 0, 2 with three pages
    // give 0, 2, 2, 3: page 1 is empty and page 2 holds the third unit.
    PageStarts starts;
    starts.reserve(size_t(std::max(pageCount, 0)) + 1);
    for (size_t i = 0; i < units.size(); ++i) {
        // A loop rather than a single test, because a page without units still needs its own
        // entry.
        while (int(starts.size()) <= units[i].pageIndex)
            starts.push_back(i);
    }
    // Trailing pages without units, and the closing entry, all point past the last unit.
    while (int(starts.size()) <= std::max(pageCount, 0))
        starts.push_back(units.size());
    return starts;
}

std::span<const VerticalTextUnit> VerticalReaderView::_pageUnits(const VerticalLayoutEngine::UnitList &units,
                                                                 const PageStarts &starts, int page)
{
    // A page outside the layout gives an empty span; so does every page of an empty slot, which
    // has no starts at all.
    if (page < 0 || size_t(page) + 1 >= starts.size())
        return {};
    // The span points into the unit list and must not be kept after that layout is replaced.
    return std::span<const VerticalTextUnit>(units).subspan(starts[size_t(page)],
                                                            starts[size_t(page) + 1] - starts[size_t(page)]);
}

// Holds what decides whether a finished layout can be reused. A setting that comes to influence
// the layout has to join the key, or an outdated layout would be taken as current. Padding is
// covered through the page width and height.
VerticalReaderView::_LayoutKey VerticalReaderView::_layoutKeyFor(const QString &chapterPath) const
{
    const ReaderLayoutSettings s = _sources ? _sources->currentSettings() : ReaderLayoutSettings{};
    return _LayoutKey{chapterPath, _width, _height, s.fontSize, s.lineSpacing};
}

VerticalReaderView::_ChapterLayout VerticalReaderView::_layOut(const QString &chapterPath, const EpubNode &root)
{
    _ChapterLayout layout;
    // The key is taken first and the font size and line spacing are read back from it, so it
    // describes exactly the layout it is stored with.
    layout.key = _layoutKeyFor(chapterPath);
    const double f = layout.key->fontSize;
    // The last argument grows with the text: at font size 16 it is 6.4.
    layout.pageCount = _engine->layoutChapter(chapterPath, *layout.units, _resolver->archive, root,
                                              layout.key->lineSpacing, f, _height, _width, 0.4 * f);
    layout.pageStarts = _pageStartsOf(*layout.units, layout.pageCount);
    // Counts real layout runs; showing a slot that is already laid out adds nothing.
    ++_layoutRuns;
    return layout;
}

// Finds a slot by the identity of its list, not its content. Slots are moved on a chapter switch
// while the shared list stays the same object, so a pointer to the slot itself would not do.
VerticalReaderView::_ChapterLayout *VerticalReaderView::_layoutHolding(const VerticalLayoutEngine::UnitList *units)
{
    for (_ChapterLayout *layout : {&_current, &_prev, &_next})
        if (layout->units.get() == units)
            return layout;
    return nullptr;
}

// Lays the current chapter out even when its key has not changed. The pager position is not moved,
// so callers set it afterwards. Loading may throw, hence the calls from inside _runGuarded.
void VerticalReaderView::_relayout()
{
    if (_width <= 0 || _height <= 0)
        return;
    std::shared_ptr<const EpubNode> root = _resolver->getChapter(_currentChapterPath);
    // _current is replaced only after _layOut has returned, so an exception leaves the old layout
    // in place.
    _current = _layOut(_currentChapterPath, *root);
    // The chapter is shown at once with its pictures undecoded; the second pass follows when the
    // decode is done.
    if (hasUndecodedImage(*_current.units))
        _decodeAndRelayout(_current, root);
    _afterCurrentChanged();
}

void VerticalReaderView::_showCurrentChapter()
{
    // A layout made for exactly this chapter, page and text size is shown as
    // it is: the one shown, or the neighbour turned into (the layouts rotate,
    // so the chapter left stays laid out as the other neighbour).
    if (_width <= 0 || _height <= 0)
        return;
    const _LayoutKey wanted = _layoutKeyFor(_currentChapterPath);
    if (_current.key == wanted)
        return;
    for (_ChapterLayout *neighbour : {&_next, &_prev}) {
        if (neighbour->key != wanted)
            continue;
        _ChapterLayout &other = neighbour == &_next ? _prev : _next;
        // The order matters: the shown layout is saved before it is overwritten, and the slot
        // moved from is then reset, since a move leaves its list pointer null. Turning from
        // chapter 4 to 5 puts 4 into _prev and 5 into _current, and leaves _next empty for 6.
        other = std::move(_current);
        _current = std::move(*neighbour);
        *neighbour = _ChapterLayout();
        _afterCurrentChanged();
        return;
    }
    _relayout();
}

void VerticalReaderView::_afterCurrentChanged()
{
    // A new layout can have fewer pages: page index 9 in a chapter that now has 6 pages becomes 5.
    _currentPage = std::clamp(_currentPage, 0, _current.pageCount - 1);
    _scheduleAdjacentLayout();
    _invalidatePages();
}

void VerticalReaderView::_decodeAndRelayout(const _ChapterLayout &layout, std::shared_ptr<const EpubNode> root)
{
    // The decoded pictures change the layout of whichever slot holds the
    // list by then (the lists rotate on a chapter switch); a list no longer
    // held, or a view gone, is left alone.
    const std::shared_ptr<VerticalLayoutEngine::UnitList> target = layout.units;
    const QString chapterPath = layout.key->chapterPath;
    // Captures the list and the parsed tree by shared pointer, so both outlive the slot they came
    // from.
    auto onDecoded = [this, target, chapterPath, root] {
        if (_width <= 0 || _height <= 0)
            return;
        _ChapterLayout *slot = _layoutHolding(target.get());
        if (!slot)
            return;
        *slot = _layOut(chapterPath, *root);
        // Only the chapter on show has a place to keep. Its page count may have changed, so page
        // and pager position are set again; a neighbour just needs repainting.
        if (slot == &_current) {
            _currentPage = std::clamp(_currentPage, 0, _current.pageCount - 1);
            _setPagePosition(_itemOfPage(_currentPage));
        }
        _invalidatePages();
    };
    decodeThenRun(_engine.get(), target, QPointer<QObject>(this), onDecoded);
}

void VerticalReaderView::_scheduleAdjacentLayout()
{
    // The neighbours only paint the seam slots: the page shown is painted
    // first, and they are laid out (and the chapters around parsed: a short
    // chapter parses on this thread) once it is (paintEvent starts the
    // timer), or at once when a seam is painted or turned to before that.
    // A neighbour still laid out for this page and text size stays; any
    // other is dropped, so a seam never shows a stale layout.
    const int s = _currentSpineIndex();
    // A copy of the spine, empty without a resolver, so the loop below then clears both slots.
    const QStringList spine = _resolver ? _resolver->spine() : QStringList{};
    for (const bool previous : {true, false}) {
        _ChapterLayout &layout = previous ? _prev : _next;
        const int q = previous ? s - 1 : s + 1;
        // The range tests must come before spine.at(q). In the first chapter q is -1 for the
        // previous side, and that slot is emptied without reading the spine.
        if (s < 0 || q < 0 || q >= spine.size() || layout.key != _layoutKeyFor(spine.at(q)))
            layout = _ChapterLayout();
    }
    // Set even when both neighbours were kept: _layoutAdjacent returns at once for a slot whose
    // key still fits.
    _adjacentLayoutPending = true;
    _requestNeighbourWork();
}

void VerticalReaderView::_requestNeighbourWork()
{
    _neighbourWorkPending = true;
    // A hidden view gets no paint event to start the timer, so the work is queued directly.
    if (!isVisible()) {
        _adjacentLayoutTimer.start(0);
        return;
    }
    // paintEvent starts the timer at once; a little while when no paint comes.
    if (!_adjacentLayoutTimer.isActive())
        _adjacentLayoutTimer.start(kNeighbourWorkWaitMs);
    update();
}

void VerticalReaderView::_ensureAdjacentLayout()
{
    if (!_adjacentLayoutPending)
        return;
    // Cleared before the work, so the many callers (timer, seam painting, chapter turns) do it
    // once per request and return cheaply after that.
    _adjacentLayoutPending = false;
    _layoutAdjacentChapters();
}

void VerticalReaderView::_layoutAdjacentChapters()
{
    if (_width <= 0 || _height <= 0 || _currentSpineIndex() < 0)
        return;
    _layoutAdjacent(true);
    _layoutAdjacent(false);
}

// Fills one neighbour slot. It ends empty when there is no such chapter, stays when its key fits,
// waits for a background parse when the chapter is not cached, and is otherwise laid out here.
void VerticalReaderView::_layoutAdjacent(bool previous)
{
    const int s = _currentSpineIndex();
    const QStringList &spine = _resolver->spine();
    _ChapterLayout &layout = previous ? _prev : _next;
    const int q = previous ? s - 1 : s + 1;
    if (s < 0 || q < 0 || q >= spine.size()) {
        layout = _ChapterLayout();
        return;
    }
    const QString path = spine.at(q);
    if (layout.key == _layoutKeyFor(path))
        return; // still laid out for this page and text size
    // Emptied first, so that a pending parse or a failed layout leaves an empty slot and not pages
    // made for another size.
    layout = _ChapterLayout();
    if (!_resolver->isChapterCached(path)) {
        const QString current = _currentChapterPath;
        _parseInBackground(path, [this, current, previous] {
            // The reader may have turned on during the parse, and the slot then stands for another
            // chapter. The callback runs only after a parse that succeeded, so a chapter that
            // cannot be parsed is not tried in a loop.
            if (_currentChapterPath != current)
                return;
            _layoutAdjacent(previous);
            // The seam may be showing the loading ring and has to be painted again.
            _invalidatePages();
        });
        return;
    }
    try {
        std::shared_ptr<const EpubNode> root = _resolver->getChapter(path);
        layout = _layOut(path, *root);
        if (hasUndecodedImage(*layout.units))
            _decodeAndRelayout(layout, root);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote()
            << QStringLiteral("Failed to lay out the adjacent chapter %1: %2").arg(path, verticalViewDescribe(e));
    }
}

void VerticalReaderView::_parseInBackground(const QString &path, std::function<void()> onDone)
{
    // The watcher is a child of the view and goes with it, so the callback cannot run after the
    // view is gone.
    auto *watcher = new QFutureWatcher<std::shared_ptr<const EpubNode>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, onDone] {
        // Deleted later because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        bool ok = true;
        try {
            // Reading the future throws again whatever the parse threw, which is how a failure is
            // noticed.
            watcher->future().waitForFinished();
            (void)watcher->future().result();
        } catch (...) {
            ok = false; // a background parse that fails is ignored
        }
        if (ok && onDone)
            onDone();
    });
    // Set after connecting, so the finished signal of a parse that is already complete is not
    // missed.
    watcher->setFuture(_resolver->getChapterAsync(path));
}

// Parses ahead without laying out. At spine index 4 it asks for 5 and 6 and then 3, skipping those
// already cached, since reading mostly goes forward.
void VerticalReaderView::_preloadAdjacentChapters()
{
    const int s = _currentSpineIndex();
    if (s < 0)
        return;
    const QStringList &spine = _resolver->spine();
    auto preload = [this](const QString &path) {
        if (!_resolver->isChapterCached(path))
            _parseInBackground(path, {});
    };
    for (int k = 1; k <= 2; ++k)
        if (s + k < spine.size())
            preload(spine.at(s + k));
    if (s > 0)
        preload(spine.at(s - 1));
}

// --- jumps ---------------------------------------------------------------

void VerticalReaderView::_jumpToPageSafe(int page)
{
    // The inner maximum keeps the upper bound at 0 or more, as clamp needs a range that is not
    // reversed.
    const int p = std::clamp(page, 0, std::max(0, _current.pageCount - 1));
    // A turn still running would go on writing its own positions over the jump.
    _animation->stop();
    _currentPage = p;
    _setPagePosition(_itemOfPage(p));
    _isChangingChapter = false;
    // Reported even when the page is the same, so a jump always sends progress and then pageShown.
    _notifyProgress();
    emit pageShown(p);
}

void VerticalReaderView::jumpToNode(const QString &nodeIdIn, int offset)
{
    // Units are searched by the normalized id, while the finished signal carries the id as the
    // caller passed it. The signal is queued before the work starts, so it comes also when the
    // jump fails or returns early.
    const QString nodeId = _normalizeNodeId(nodeIdIn);
    // Every jump is answered once, after this call has returned.
    QMetaObject::invokeMethod(
        this, [this, nodeIdIn, offset] { emit jumpToNodeFinished(nodeIdIn, offset); }, Qt::QueuedConnection);
    _runGuarded("jump to a node", [&] {
        const QString chapter = _resolver->getChunkPathForNode(nodeId);
        // The chapter is switched first because the page search below reads _current.
        if (chapter != _currentChapterPath) {
            _currentChapterPath = chapter;
            _showCurrentChapter();
        }
        // A chapter's container is its start, also when the chapter is the
        // one shown (its root carries no unit of its own).
        if (nodeIdIn.startsWith(QStringLiteral("chapter_container_"))) {
            _jumpToPageSafe(0);
            return;
        }
        int heldOffset = offset;
        // Finds the page through the exact offset. When that fails, the paragraph's last unit is
        // used: offset 500 in a paragraph whose last unit starts at 320 goes to that unit's page
        // and holds 320.
        std::optional<int> page = VerticalLayoutEngine::findPageForPosition(*_current.units, nodeId, offset);
        if (!page) {
            // An offset past the paragraph's end (a stale saved position):
            // the paragraph's last page, not the page the view was on, and
            // its last character is the place.
            for (auto it = _current.units->rbegin(); it != _current.units->rend(); ++it)
                if (it->nodeId == nodeId) {
                    page = it->pageIndex;
                    heldOffset = it->offset;
                    break;
                }
        }
        // A node without any unit in this chapter flashes nothing and holds no place.
        if (!page)
            return;
        const VerticalTextUnit *target = nullptr;
        // The flash marks the unit that starts at the offset, or else the paragraph's first unit.
        // An offset inside a unit of several characters has no exact match: with a unit at 10 to
        // 13, offset 11 flashes the start of the paragraph.
        for (const VerticalTextUnit &u : *_current.units)
            if (u.nodeId == nodeId && u.offset == offset) {
                target = &u;
                break;
            }
        if (!target)
            for (const VerticalTextUnit &u : *_current.units)
                if (u.nodeId == nodeId) {
                    target = &u;
                    break;
                }
        if (target) {
            _flashUnitIndex = target->index;
            _flashTimer.start();
            _invalidatePages();
        }
        _jumpToPageSafe(*page);
        // Has to follow the jump, because _holdPlace records the page that is current at that
        // moment.
        _holdPlace(SelectionPosition{nodeId, heldOffset, std::nullopt, std::nullopt});
    });
}

void VerticalReaderView::jumpToChapter(const QString &chapterPath, bool startAtEnd)
{
    if (_spineIndex(chapterPath) < 0) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to jump to a chapter: not in the spine: ") + chapterPath;
        // _goToNextChapter and _goToPreviousChapter raise this flag before calling; left set, it
        // would block wheel, drag and page changes.
        _isChangingChapter = false;
        return;
    }
    _runGuarded("jump to a chapter", [&] {
        _currentChapterPath = chapterPath;
        _showCurrentChapter();
        // The last page is known only after the layout, so the page count is read here and not
        // before.
        _jumpToPageSafe(startAtEnd ? std::max(0, _current.pageCount - 1) : 0);
    });
}

// Computes the page size and also refreshes the stored insets that _pageOrigin reads, so it is
// more than a getter. A widget of 800 by 1000 with paddings of 24 and no insets gives 752 by 952.
std::pair<double, double> VerticalReaderView::_contentSize()
{
    const ReaderLayoutSettings s = _sources ? _sources->currentSettings() : ReaderLayoutSettings{};
    _safeAreaInsets = ReaderSafeAreaInsets::of(this, s.horizontalPadding, s.verticalPadding);
    const ReaderSafeAreaInsets &inset = _safeAreaInsets;
    return {width() - 2 * s.horizontalPadding - inset.left - inset.right,
            height() - 2 * s.verticalPadding - inset.top - inset.bottom};
}

void VerticalReaderView::relayoutWithAnchor(const std::optional<SelectionPosition> &place)
{
    // New margins change the page as a resize does.
    if (_width > 0 && _height > 0) {
        const auto [w, h] = _contentSize();
        _width = w;
        _height = h;
    }
    _runGuarded("lay the chapter out again", [&] {
        // The reader's place when the screen names it: each of a preset's
        // settings lays the chapter out again, and taking the new page's top
        // every time would creep back a page at a time. Else the first
        // character shown.
        std::optional<SelectionPosition> held = place;
        // A place in another chapter cannot be found in this one's units, so it is dropped and the
        // top of the page is used.
        if (held && _resolver->getChunkPathForNode(_normalizeNodeId(held->nodeId)) != _currentChapterPath)
            held.reset();
        // Both anchors are read before _relayout, which replaces the units they are taken from.
        const std::optional<SelectionPosition> anchor = held ? held : getTopVisiblePosition();
        const std::optional<QString> anchorId = getCurrentNodeId();
        _relayout();
        // The old place was tied to a page of the old layout. It is set again only when the caller
        // named a place that is found; a page top used as anchor is not held.
        _heldPlace.reset();
        if (anchor) {
            if (const auto page = VerticalLayoutEngine::findPageForPosition(*_current.units,
                                                                            _normalizeNodeId(anchor->nodeId),
                                                                            anchor->offset)) {
                _jumpToPageSafe(*page);
                if (held)
                    _holdPlace(held);
                return;
            }
        }
        // Second choice when the exact place is gone: the page where the first paragraph of the
        // old page now starts.
        if (anchorId) {
            if (const auto page = _findPageForNodeId(*anchorId))
                _jumpToPageSafe(*page);
        }
    });
}

std::optional<SelectionPosition> VerticalReaderView::readingAnchor() const
{
    // The held place counts only while the page and chapter it was recorded for are still shown,
    // so a page turn cancels it without any explicit reset.
    if (!_heldPlace || _heldPage != _currentPage || _heldChapter != _currentChapterPath)
        return std::nullopt;
    return _heldPlace;
}

void VerticalReaderView::_holdPlace(const std::optional<SelectionPosition> &place)
{
    _heldPlace = place;
    _heldPage = _currentPage;
    _heldChapter = _currentChapterPath;
}

std::optional<int> VerticalReaderView::_findPageForNodeId(const QString &nodeId) const
{
    // The first matching unit is the paragraph's start, so a paragraph over pages 2 to 4 answers
    // 2.
    for (const VerticalTextUnit &u : *_current.units)
        if (u.nodeId == nodeId)
            return u.pageIndex;
    return std::nullopt;
}

void VerticalReaderView::_switchChapter(const QString &path, bool atEnd)
{
    // While this is set, _onPageChanged and _onScrollEnd return at once, so moving the pager here
    // cannot start another chapter change.
    _isChangingChapter = true;
    const bool ok = _runGuarded("switch chapter", [&] {
        _currentChapterPath = path;
        _currentPage = 0;
        _showCurrentChapter();
        // The page is chosen after the layout, since the last page depends on the new page count.
        _currentPage = atEnd ? _current.pageCount - 1 : 0;
        _animation->stop();
        // Recomputed for the new chapter, whose seam items may differ. Turning from page 3 of a
        // three-page first chapter, the pager stood on item 3; the second chapter starts at item
        // 1.
        _setPagePosition(_itemOfPage(_currentPage));
        _isChangingChapter = false;
        _notifyProgress();
    });
    // After a failure the old chapter is back, but the pager still rests on the seam; this returns
    // it to a page of that chapter.
    if (!ok)
        _setPagePosition(_itemOfPage(_currentPage));
}

void VerticalReaderView::_goToNextChapter()
{
    const int s = _currentSpineIndex();
    const QStringList &spine = _resolver->spine();
    if (s < 0 || s >= spine.size() - 1)
        return;
    const QString q = spine.at(s + 1);
    // Runs a neighbour layout that is still waiting, so _showCurrentChapter can take the finished
    // slot over instead of laying the chapter out itself.
    _ensureAdjacentLayout();
    if (!_next.units->empty() || _resolver->isChapterCached(q)) {
        _switchChapter(q, false);
    } else {
        _isChangingChapter = true;
        jumpToChapter(q);
    }
}

void VerticalReaderView::_goToPreviousChapter()
{
    const int s = _currentSpineIndex();
    if (s <= 0)
        return;
    const QString q = _resolver->spine().at(s - 1);
    _ensureAdjacentLayout();
    if (!_prev.units->empty() || _resolver->isChapterCached(q)) {
        // Turning back lands on the last page of the previous chapter, the same page its seam item
        // shows.
        _switchChapter(q, true);
    } else {
        _isChangingChapter = true;
        jumpToChapter(q, true);
    }
}

// --- positions and progress ------------------------------------------------

std::optional<QString> VerticalReaderView::getCurrentNodeId() const
{
    if (_current.units->empty() || _currentPage >= _current.pageCount)
        return std::nullopt;
    return VerticalLayoutEngine::getFirstNodeIdOnPage(*_current.units, _currentPage);
}

std::optional<SelectionPosition> VerticalReaderView::getTopVisiblePosition() const
{
    if (_current.units->empty() || _currentPage >= _current.pageCount)
        return std::nullopt;
    // The chapter's first unit stands in when the page shown holds no unit.
    const VerticalTextUnit *unit = &_current.units->front();
    for (const VerticalTextUnit &u : *_current.units)
        if (u.pageIndex == _currentPage) {
            unit = &u;
            break;
        }
    return SelectionPosition{unit->nodeId, unit->offset, std::nullopt, std::nullopt};
}

// A range is visible when the current page lies between the pages of its first and last character.
// The end is exclusive, hence endOffset - 1: a range from page 2 to page 4 is visible on page 3,
// though neither end is there. An empty range is judged by its start alone.
bool VerticalReaderView::isNodeVisible(const QString &nodeIdIn, int startOffset, int endOffset) const
{
    const QString nodeId = _normalizeNodeId(nodeIdIn);
    if (_resolver->getChunkPathForNode(nodeId) != _currentChapterPath || _current.units->empty())
        return false;
    const auto sp = VerticalLayoutEngine::findPageForPosition(*_current.units, nodeId, startOffset);
    if (sp && *sp == _currentPage)
        return true;
    if (endOffset <= startOffset)
        return false;
    const auto ep = VerticalLayoutEngine::findPageForPosition(*_current.units, nodeId, endOffset - 1);
    if (!sp || !ep)
        return false;
    return std::min(*sp, *ep) <= _currentPage && _currentPage <= std::max(*sp, *ep);
}

void VerticalReaderView::_notifyProgress()
{
    if (_current.units->empty())
        return;
    // A page without a node sends no reading position but still reports progress.
    if (const auto n = VerticalLayoutEngine::getFirstNodeIdOnPage(*_current.units, _currentPage);
        n) {
        if (_options.onReadingPositionChanged)
            _options.onReadingPositionChanged(*n);
        emit readingPositionChanged(*n);
    }
    // Runs from 0 on the first page to 1 on the last: index 3 of 5 pages gives 3 / 4 = 0.75. A
    // chapter of one page reports 0, which avoids dividing by zero. The page number sent along
    // counts from 1.
    const double progress = _current.pageCount > 1 ? double(_currentPage) / double(_current.pageCount - 1) : 0.0;
    if (_options.onVerticalProgressChanged)
        _options.onVerticalProgressChanged(_currentChapterPath, progress, _currentPage + 1, _current.pageCount);
    emit progressChanged(_currentChapterPath, progress, _currentPage + 1, _current.pageCount);
    // Asked again after each page shown, so parsing ahead follows the reader.
    _requestNeighbourWork();
}

// --- pager -----------------------------------------------------------------

void VerticalReaderView::_setPagePosition(double position)
{
    if (_pagePosition == position)
        return;
    _pagePosition = position;
    _stack->setPosition(position);
}

void VerticalReaderView::_onPageChanged(int item)
{
    // Takes over the page of a settled item. Seam items are ignored here, because changing chapter
    // is left to _onScrollEnd.
    if (_isChangingChapter)
        return;
    if (hasPreviousSlot() && item == 0)
        return;
    if (hasNextSlot() && item == itemCount() - 1)
        return;
    // With a previous slot, item 1 is page 0; without one, item and page are equal.
    const int p = item - (hasPreviousSlot() ? 1 : 0);
    if (p != _currentPage) {
        _currentPage = p;
        _notifyProgress();
    }
}

void VerticalReaderView::_onScrollEnd()
{
    if (_isChangingChapter)
        return;
    // Decides by the nearest item: a seam switches chapter, anything else is a page. After
    // _onPageChanged the page usually matches already, so progress is not sent twice.
    const int v = int(std::lround(_pagePosition));
    if (hasPreviousSlot() && v == 0) {
        _goToPreviousChapter();
        return;
    }
    if (hasNextSlot() && v == itemCount() - 1) {
        _goToNextChapter();
        return;
    }
    const int p = v - (hasPreviousSlot() ? 1 : 0);
    if (p != _currentPage) {
        _currentPage = p;
        _notifyProgress();
    }
}

void VerticalReaderView::_settleOn(int item)
{
    item = std::clamp(item, 0, std::max(0, itemCount() - 1));
    // The order matters: _onScrollEnd reads the position set here, and it comes last because it
    // may switch the chapter and give the pager a new position.
    _setPagePosition(item);
    _onPageChanged(item);
    _onScrollEnd();
}

void VerticalReaderView::_animateTo(int item, int durationMs)
{
    _animation->stop();
    _animation->setDuration(durationMs);
    // Starts from the present, possibly fractional position, so a turn that was interrupted or
    // dragged continues without a leap.
    _animation->setStartValue(_pagePosition);
    _animation->setEndValue(double(item));
    _animation->start();
}

void VerticalReaderView::_handleWheelPageTurn(QPointF delta, int count)
{
    if (_isSelecting || _isChangingChapter || _width <= 0 || delta.isNull())
        return;
    const qint64 now = _nowMs();
    if (_lastWheelTurnAt && now - *_lastWheelTurnAt < kWheelGapMs)
        return;
    // Mostly sideways movement is ignored; an equal share of both still counts as vertical.
    if (delta.y() == 0 || std::abs(delta.x()) > std::abs(delta.y()))
        return;
    // During a running turn this is the nearer of the two items, so the target is counted from
    // there.
    const int current = int(std::lround(_pagePosition));
    const int target = std::clamp(delta.y() > 0 ? current + 1 : current - 1, 0, std::max(0, count - 1));
    // At either end of the book nothing moves, and the gap is not started either.
    if (target == current)
        return;
    _lastWheelTurnAt = now;
    _animateTo(target, kWheelAnimationMs);
}

void VerticalReaderView::wheelEvent(QWheelEvent *event)
{
    // Scroll delta as a scroll view counts it: positive when moving down.
    const QPoint pixels = event->pixelDelta();
    // Qt reports a turn towards the user as negative, so the sign is flipped: an angle delta of
    // -120 becomes +120 and goes to the next item. Only sign and direction matter, not the amount.
    const QPointF delta = !pixels.isNull() ? QPointF(-pixels.x(), -pixels.y())
                                           : QPointF(-event->angleDelta().x(), -event->angleDelta().y());
    _handleWheelPageTurn(delta, itemCount());
    event->accept();
}

void VerticalReaderView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !_isSelecting && !_isChangingChapter && _width > 0) {
        // A press catches a running turn where it is, and the drag goes on from that fractional
        // position.
        _animation->stop();
        _dragStart = event->position();
        _dragStartPosition = _pagePosition;
    }
    QWidget::mousePressEvent(event);
}

void VerticalReaderView::mouseMoveEvent(QMouseEvent *event)
{
    // The button state is tested as well, so movement without the left button held never drags.
    if (_dragStart && (event->buttons() & Qt::LeftButton) && !_isSelecting) {
        // Reversed pager: dragging to the right moves to later items.
        const double dx = event->position().x() - _dragStart->x();
        const double maxItem = std::max(0, itemCount() - 1);
        // A drag over the full page width is one item: 200 px on a page 800 wide moves by 0.25.
        // The lower bound of 1 avoids a division by zero.
        _setPagePosition(std::clamp(_dragStartPosition + dx / std::max(1.0, _width), 0.0, maxItem));
    } else {
        _handleHover(event->position());
    }
    QWidget::mouseMoveEvent(event);
}

void VerticalReaderView::mouseReleaseEvent(QMouseEvent *event)
{
    if (_dragStart) {
        _dragStart.reset();
        const double moved = _pagePosition - _dragStartPosition;
        int target = int(std::lround(_pagePosition));
        // A drag of more than 0.15 of a page completes the turn although rounding would go back:
        // from 3 to 3.2 goes on to 4, while 3.1 returns to 3. From 0.5 upwards the nearest item is
        // right as it is.
        if (std::abs(moved) > 0.15 && std::abs(moved) < 0.5)
            target = int(moved > 0 ? std::ceil(_pagePosition) : std::floor(_pagePosition));
        // Already exactly on an item, for example after a plain click, so the page is settled
        // without an animation.
        if (std::abs(_pagePosition - target) < 1e-9)
            _settleOn(target);
        else
            _animateTo(target, 220);
    }
    QWidget::mouseReleaseEvent(event);
}

void VerticalReaderView::leaveEvent(QEvent *event)
{
    _handleExit();
    QWidget::leaveEvent(event);
}

void VerticalReaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const auto [w, h] = _contentSize();
    // The page is the same size, so the layout stays, and only the stack is brought up to date.
    if (w == _width && h == _height) {
        _updateStack();
        return;
    }
    const bool first = _width <= 0;
    _width = w;
    _height = h;
    if (!first && !_current.units->empty()) {
        // Other columns per page: the page that holds the place shown, not
        // the page of the same number. A panel's slide resizes the view many
        // times; the place the first step kept is kept by the next ones
        // (the page holding a character may start before it, and taking the
        // new top each time would creep back).
        std::optional<SelectionPosition> anchor = readingAnchor();
        // Read before _relayout, which replaces the units it is found in.
        if (!anchor)
            anchor = getTopVisiblePosition();
        _runGuarded("lay the chapter out", [&] {
            _relayout();
            std::optional<int> page;
            if (anchor)
                page = VerticalLayoutEngine::findPageForPosition(*_current.units, anchor->nodeId, anchor->offset);
            // When the place is not found, the same page number is kept, cut to the new page
            // count.
            _jumpToPageSafe(page.value_or(_currentPage));
        });
        // Held after the jump so that it is tied to the new page; the next step of a slide then
        // finds it through readingAnchor.
        _holdPlace(anchor);
        return;
    }
    _runGuarded("lay the chapter out", [&] {
        _relayout();
        _setPagePosition(_itemOfPage(_currentPage));
        // Only the first layout goes to the saved position; later resizes must not take the reader
        // back there.
        if (first && _options.initialNodeId)
            jumpToNode(*_options.initialNodeId, _options.initialOffset);
    });
}

void VerticalReaderView::setSearchQuery(const std::optional<QString> &query, bool show)
{
    if (_options.searchQuery == query && _options.showSearchHighlights == show)
        return;
    // The query changes only what is painted, so the pages are redrawn and the layout is kept.
    _options.searchQuery = query;
    _options.showSearchHighlights = show;
    _invalidatePages();
}

// --- painting ----------------------------------------------------------------

std::optional<VerticalPagePainter> VerticalReaderView::painterForItem(int item)
{
    // Collects all that is needed to paint one pager item. An empty answer means that the seam's
    // chapter is not parsed yet, which _paintItem shows as a ring.
    const int s = _currentSpineIndex();
    const QStringList spine = _resolver ? _resolver->spine() : QStringList{};
    const ReaderThemePalette pal = palette();
    const ReaderLayoutSettings settings = _sources ? _sources->currentSettings() : ReaderLayoutSettings{};
    VerticalPagePainter painter;
    std::span<const VerticalTextUnit> pageUnits;
    QString chapter;
    bool current = false;
    // A seam can come into view before the timer has run, so its layout is made now.
    if ((hasPreviousSlot() && item == 0) || (hasNextSlot() && item == itemCount() - 1))
        _ensureAdjacentLayout();
    if (hasPreviousSlot() && item == 0) {
        if (_prev.units->empty() && !_resolver->isChapterCached(spine.at(s - 1)))
            return std::nullopt;
        chapter = spine.at(s - 1);
        // The seams show the pages that touch this chapter: the last page of the previous one and
        // page 0 of the next.
        pageUnits = _pageUnits(*_prev.units, _prev.pageStarts, _prev.pageCount - 1);
    } else if (hasNextSlot() && item == itemCount() - 1) {
        if ((_next.units->empty() || _next.pageCount <= 0) && !_resolver->isChapterCached(spine.at(s + 1)))
            return std::nullopt;
        chapter = spine.at(s + 1);
        pageUnits = _pageUnits(*_next.units, _next.pageStarts, 0);
    } else {
        chapter = _currentChapterPath;
        current = true;
        pageUnits = _pageUnits(*_current.units, _current.pageStarts, item - (s > 0 ? 1 : 0));
    }
    // The units are copied, so the painter stays usable after the layout they came from has been
    // replaced.
    painter.units.assign(pageUnits.begin(), pageUnits.end());
    painter.fontSize = settings.fontSize;
    painter.textColor = pal.text;
    // These two names stand for no particular family, and the painter then keeps its own default.
    if (settings.fontFamily != u"epub_default" && settings.fontFamily != u"system")
        painter.fontFamily = settings.fontFamily;
    painter.isDarkMode = pal.isDark;
    painter.isTrueDarkRed = pal.isTrueDark;
    // Titles under the user's own marks, as in the horizontal views.
    const VerticalLayoutEngine::UnitList &chapterUnits =
        current ? *_current.units : (chapter == spine.value(s - 1) ? *_prev.units : *_next.units);
    painter.highlights = _bookMentionMarks(chapter, chapterUnits) + _getHighlightsForChapter(chapter, pal);
    painter.aiSessions = _sources ? _sources->sessionsFor(chapter, _options.bookUuid) : QList<AISessionAnchor>{};
    if (_options.showSearchHighlights)
        painter.searchQuery = _options.searchQuery;
    // Selection and flash are unit indexes within the current chapter; on a neighbour's page the
    // same numbers would mark unrelated characters.
    if (current) {
        painter.selectionStartIndex = _selectionStartIndex();
        painter.selectionEndIndex = _selectionEndIndex();
        painter.flashUnitIndex = _flashUnitIndex;
    }
    return painter;
}

void VerticalReaderView::_paintItem(QPainter &p, int item, const std::optional<QColor> &background)
{
    const QRectF page(QPointF(0, 0), QSizeF(_width, _height));
    if (background)
        p.fillRect(page, *background);
    const std::optional<VerticalPagePainter> painter = painterForItem(item);
    if (!painter) {
        // Loading: a ring in the middle of the page.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().secondaryText, 3.0);
        p.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, so this starts at the top and covers
        // three quarters of the circle.
        p.drawArc(QRectF(page.center() - QPointF(14, 14), QSizeF(28, 28)), 90 * 16, 270 * 16);
        p.restore();
        return;
    }
    painter->paint(p, page.size());
}

QImage VerticalReaderView::renderItem(int item, const QColor &background)
{
    // Rounded up, so a page 751.5 wide gets 752 pixels and loses nothing at its edge.
    QImage image(QSize(int(std::ceil(_width)), int(std::ceil(_height))), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter p(&image);
    _paintItem(p, item, background);
    return image;
}

void VerticalReaderView::paintEvent(QPaintEvent *)
{
    // The page-turn stack (a child) paints the pages; the view paints the
    // margin around them, and a ring until the chapter is laid out.
    const ReaderThemePalette pal = palette();
    if (_neighbourWorkPending)
        _adjacentLayoutTimer.start(0); // fires once this paint is done
    QPainter p(this);
    // Required by the opaque paint attribute; it also covers the page area while the stack is
    // hidden.
    p.fillRect(rect(), pal.background);
    // The opposite of the condition under which _updateStack shows the stack, so either the pages
    // or the ring can be seen.
    if (_width <= 0 || _height <= 0 || !_resolver->isChapterCached(_currentChapterPath)) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(pal.secondaryText, 3.0));
        p.drawArc(QRectF(rect().center() - QPointF(14, 14), QSizeF(28, 28)), 90 * 16, 270 * 16);
    }
}

// --- marks, hit testing and selection ---------------------------------------

QList<Highlight> VerticalReaderView::_getHighlightsForChapterWithLookups(const QString &chapterPath) const
{
    if (!_sources)
        return {};
    // Highlights come before look-ups, and getHighlightAt returns the first match, so a highlight
    // wins where both cover the same character.
    return _sources->highlightsFor(chapterPath, _options.bookUuid)
           + lookupMarksForChapter(chapterPath, _sources->lookupsFor(_options.bookUuid));
}

QList<Highlight> VerticalReaderView::_getHighlightsForChapter(const QString &chapterPath,
                                                              const ReaderThemePalette &pal) const
{
    QList<Highlight> list = _getHighlightsForChapterWithLookups(chapterPath);
    if (!_sources)
        return list;
    // Read-aloud is added for painting only. Hit tests use the list without it, so the spoken
    // passage does not react like a saved highlight.
    if (auto mark = readAloudMarkForChapter(chapterPath, _sources->currentReadAloud(),
                                            [&pal] { return pal.readAloudHighlight.rgba(); }))
        list.push_back(*mark);
    return list;
}

std::optional<int> VerticalReaderView::_localOffsetToGlobalIndex(const VerticalLayoutEngine::UnitList &units,
                                                                 const QString &nodeId, int offset, bool isEnd)
{
    // Turns an offset in a paragraph into a unit index. With units at 0, 1, 2 and 5, a start of 3
    // takes the unit at 5, and a start of 9 the last one. An end is exclusive: 5 takes the unit at
    // 2, and 0 falls back to the first.
    std::vector<const VerticalTextUnit *> candidates;
    for (const VerticalTextUnit &u : units)
        if (u.nodeId == nodeId)
            candidates.push_back(&u);
    if (candidates.empty())
        return std::nullopt;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const VerticalTextUnit *a, const VerticalTextUnit *b) { return a->offset < b->offset; });
    if (!isEnd) {
        for (const VerticalTextUnit *u : candidates)
            if (u->offset >= offset)
                return u->index;
        return candidates.back()->index;
    }
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if ((*it)->offset < offset)
            return (*it)->index;
    return candidates.front()->index;
}

namespace {

std::optional<std::pair<SelectionPosition, SelectionPosition>> orderedSelection(const SelectionState &state)
{
    // Answers the two ends in reading order, whichever way the selection was dragged. A missing
    // end, or both ends at one place, counts as no selection.
    if (!state.start || !state.end)
        return std::nullopt;
    const SelectionPosition &a = *state.start;
    const SelectionPosition &b = *state.end;
    if (a.nodeId == b.nodeId && a.offset == b.offset)
        return std::nullopt;
    if (VerticalPagePainter::_comparePosition(a.nodeId, a.offset, b.nodeId, b.offset) > 0)
        return std::make_pair(b, a);
    return std::make_pair(a, b);
}

} // namespace

std::optional<int> VerticalReaderView::_selectionStartIndex() const
{
    const auto range = orderedSelection(_sources ? _sources->currentSelection() : SelectionState{});
    if (!range)
        return std::nullopt;
    return _localOffsetToGlobalIndex(*_current.units, range->first.nodeId, range->first.offset, false);
}

std::optional<int> VerticalReaderView::_selectionEndIndex() const
{
    const auto range = orderedSelection(_sources ? _sources->currentSelection() : SelectionState{});
    if (!range)
        return std::nullopt;
    return _localOffsetToGlobalIndex(*_current.units, range->second.nodeId, range->second.offset, true);
}

std::optional<QRectF> VerticalReaderView::getSelectionBoundingBox() const
{
    const auto s = _selectionStartIndex();
    const auto e = _selectionEndIndex();
    if (!s || !e)
        return std::nullopt;
    // The indexes can come out reversed: a selection from 3 to 5 over units at 0, 1, 2 and 5
    // starts at the unit of 5 and ends at that of 2.
    const int lo = std::min(*s, *e);
    const int hi = std::max(*s, *e);
    const QPointF origin = _pageOrigin();
    std::optional<QRectF> box;
    // Only the page shown is measured, so a selection lying wholly on other pages has no box.
    for (const VerticalTextUnit &u : _currentPageUnits()) {
        if (u.index < lo || u.index > hi)
            continue;
        const QRectF r = u.rect.translated(origin);
        box = box ? box->united(r) : r;
    }
    return box;
}

std::optional<VerticalTextUnit> VerticalReaderView::_nearestUnit(std::span<const VerticalTextUnit> pageUnits,
                                                                 double x, double y)
{
    const VerticalTextUnit *best = nullptr;
    double bestD = 0.0;
    for (const VerticalTextUnit &u : pageUnits) {
        const QRectF &r = u.rect;
        // Distance to the nearest edge, and 0 within the box: x = 90 against a box from 100 to 120
        // gives 10. A unit that contains the point therefore has distance 0 and wins; on a tie the
        // earlier unit stays.
        const double dx = x < r.left() ? r.left() - x : (x > r.right() ? x - r.right() : 0.0);
        const double dy = y < r.top() ? r.top() - y : (y > r.bottom() ? y - r.bottom() : 0.0);
        const double d = dx * dx + dy * dy;
        if (!best || d < bestD) {
            best = &u;
            bestD = d;
        }
    }
    if (best && bestD < kHitRadiusSquared)
        return *best;
    return std::nullopt;
}

namespace {

// Whether the unit draws several characters in slices of its box.
bool isSlicedUnit(const VerticalTextUnit &unit)
{
    // A single character fills its whole box, so there is nothing to slice.
    return (unit.isRotatedRun || unit.isUprightPair) && unit.text.size() > 1;
}

// Where each character of a rotated run starts, as a fraction of the run's
// advance (count + 1 entries, from 0 to 1). The layout engine measures runs
// with the application font; only the proportions matter here.
QList<double> runCharacterStarts(const QString &text)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(64);
    const QFontMetricsF metrics(font);
    const double total = metrics.horizontalAdvance(text);
    QList<double> starts;
    // Measures growing prefixes and divides by the full advance. When the font gives no width at
    // all, the characters share the run evenly.
    for (int k = 0; k <= text.size(); ++k)
        starts << (total > 0 ? metrics.horizontalAdvance(text.left(k)) / total : double(k) / text.size());
    return starts;
}

} // namespace

QRectF VerticalReaderView::_unitCharactersRect(const VerticalTextUnit &unit, int from, int to)
{
    const int count = int(unit.text.size());
    if (!isSlicedUnit(unit))
        return unit.rect;
    // The range is half open and keeps at least one character; from is fixed first because the
    // lower limit of to depends on it.
    from = std::clamp(from, 0, count - 1);
    to = std::clamp(to, from + 1, count);
    const QRectF &r = unit.rect;
    if (unit.isUprightPair) {
        // The characters of an upright pair stand side by side: in a box 20 wide, character 1
        // takes the right 10.
        const double w = r.width() / count;
        return QRectF(r.left() + from * w, r.top(), (to - from) * w, r.height());
    }
    const QList<double> starts = runCharacterStarts(unit.text);
    // A rotated run advances downwards, so its slices divide the height and keep the full width.
    return QRectF(r.left(), r.top() + starts[from] * r.height(), r.width(), (starts[to] - starts[from]) * r.height());
}

int VerticalReaderView::_unitCharacterAt(const VerticalTextUnit &unit, const QPointF &point)
{
    // The reverse of _unitCharactersRect, for a point in page coordinates. Points outside the box
    // answer the first or last character.
    if (!isSlicedUnit(unit))
        return 0;
    const int count = int(unit.text.size());
    const QRectF &r = unit.rect;
    if (unit.isUprightPair) {
        const double w = r.width() / count;
        return std::clamp(int(std::floor((point.x() - r.left()) / std::max(w, 1e-6))), 0, count - 1);
    }
    const QList<double> starts = runCharacterStarts(unit.text);
    const double along = r.height() > 0 ? (point.y() - r.top()) / r.height() : 0.0;
    int k = 0;
    // Stops at the last character, even for a point below the run.
    while (k + 1 < count && along >= starts[k + 1])
        ++k;
    return k;
}

std::optional<VerticalTextUnit> VerticalReaderView::hitTestUnit(const QPointF &point) const
{
    if (_current.units->empty())
        return std::nullopt;
    const QPointF origin = _pageOrigin();
    const std::span<const VerticalTextUnit> pageUnits = _currentPageUnits();
    if (pageUnits.empty())
        return std::nullopt;
    // The point arrives in widget coordinates, and the unit boxes are relative to the page.
    return _nearestUnit(pageUnits, point.x() - origin.x(), point.y() - origin.y());
}

SelectionPosition VerticalReaderView::unitToSelectionPosition(const VerticalTextUnit &unit,
                                                              const QPointF &point) const
{
    const double y = point.y() - _pageOrigin().y();
    // Text runs downwards, so the lower half of a character means the place after it. In a box
    // from 100 to 120, y = 115 gives offset + 1 and y = 105 the offset itself.
    const int offset = y > (unit.rect.top() + unit.rect.bottom()) / 2.0 ? unit.offset + 1 : unit.offset;
    return SelectionPosition{unit.nodeId, offset, unit.text, unit.offset};
}

std::optional<Highlight> VerticalReaderView::getHighlightAt(const VerticalTextUnit &unit) const
{
    for (const Highlight &h : _getHighlightsForChapterWithLookups(_currentChapterPath))
        if (VerticalPagePainter::_isUnitInHighlight(unit, h))
            return h;
    return std::nullopt;
}

QHash<int, QString> VerticalReaderView::_paragraphTexts(const VerticalLayoutEngine::UnitList &units)
{
    // Unit offsets count the paragraph's text without ruby readings, which
    // is the text the mention detector reads.
    QHash<int, QString> texts;
    for (const VerticalTextUnit &u : units) {
        if (u.text.isEmpty())
            continue;
        bool ok = false;
        // The paragraph number is what follows the last underscore: "ch3_12" gives 12. Units whose
        // id does not end in a number are left out.
        const int index = u.nodeId.section(u'_', -1).toInt(&ok);
        if (!ok)
            continue;
        QString &text = texts[index];
        // A gap is filled with spaces so that later text keeps its offset: "ab" at 0 and "c" at 5
        // give "ab", three spaces, "c". Positions found in this string are thus valid unit
        // offsets.
        if (text.size() < u.offset)
            text.append(QString(u.offset - text.size(), QLatin1Char(' ')));
        text.replace(u.offset, u.text.size(), u.text);
    }
    return texts;
}

QList<Highlight> VerticalReaderView::_bookMentionMarks(const QString &chapterPath,
                                                       const VerticalLayoutEngine::UnitList &units) const
{
    // Returns before the cache is touched: an empty result stored for a chapter not laid out yet
    // would hide its mentions later.
    if (chapterPath.isEmpty() || units.empty())
        return {};
    // Kept by chapter path alone. Marks are stored as paragraph offsets, which do not depend on
    // page size or font size, so a new layout can use them again.
    if (const auto it = _mentionMarks.constFind(chapterPath); it != _mentionMarks.constEnd())
        return *it;
    QMap<int, QString> paragraphs;
    const QHash<int, QString> texts = _paragraphTexts(units);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        paragraphs.insert(it.key(), it.value());
    QList<Highlight> marks;
    const QList<BookMentionRecord> records =
        BookMentionResourceService::detectFromParagraphs(chapterPath, paragraphs, _resolver->title());
    for (const BookMentionRecord &r : records) {
        Highlight mark;
        mark.id = BookMentionMarker::_bookMentionId(r.source, r.start, r.end);
        mark.startNodeId = r.paragraphNodeId;
        mark.endNodeId = r.paragraphNodeId;
        mark.startOffset = r.start;
        mark.endOffset = r.end;
        mark.color = BookMentionMarker::kMentionColor;
        mark.text = r.title;
        marks << mark;
    }
    // An empty list is stored too, so a chapter without mentions is not searched at each paint.
    _mentionMarks.insert(chapterPath, marks);
    return marks;
}

std::optional<VerticalReaderView::BookMentionHit>
VerticalReaderView::getBookMentionAt(const VerticalTextUnit &unit) const
{
    for (const Highlight &mark : _bookMentionMarks(_currentChapterPath, *_current.units)) {
        if (!VerticalPagePainter::_isUnitInHighlight(unit, mark))
            continue;
        bool ok = false;
        const int index = unit.nodeId.section(u'_', -1).toInt(&ok);
        QString paragraph;
        if (ok) {
            // Only the units of the paragraph that was hit are put together again, not the text of
            // the whole chapter.
            VerticalLayoutEngine::UnitList own;
            for (const VerticalTextUnit &u : *_current.units)
                if (u.nodeId == unit.nodeId)
                    own.push_back(u);
            paragraph = _paragraphTexts(own).value(index);
        }
        return BookMentionHit{BookMentionMarker::_stripBookMentionMarks(mark.text.value_or(QString())), paragraph};
    }
    return std::nullopt;
}

std::optional<QString> VerticalReaderView::getAISessionIdAt(const VerticalTextUnit &unit) const
{
    if (!_sources)
        return std::nullopt;
    for (const AISessionAnchor &s : _sources->sessionsFor(_currentChapterPath, _options.bookUuid)) {
        // Sessions without a range are passed over before their optional positions are read below.
        if (!s.hasRange())
            continue;
        if (VerticalPagePainter::_isUnitInRange(unit, s.startPosition->nodeId, s.startPosition->offset,
                                                s.endPosition->nodeId, s.endPosition->offset))
            return s.id;
    }
    return std::nullopt;
}

void VerticalReaderView::_handleHover(const QPointF &point)
{
    const std::optional<VerticalTextUnit> unit = hitTestUnit(point);
    Qt::CursorShape shape = Qt::IBeamCursor;
    if (!unit)
        shape = Qt::ArrowCursor;
    else if (unit->isImage() || getHighlightAt(*unit) || getAISessionIdAt(*unit))
        shape = Qt::PointingHandCursor;
    // The cursor is set only when its shape changes, as this runs on each mouse move.
    if (shape != _cursorShapeValue) {
        _cursorShapeValue = shape;
        setCursor(shape);
    }
}

void VerticalReaderView::_handleExit()
{
    // Back to the shape the view normally starts from; the stored value must match the real
    // cursor, or the next hover would skip a change it needs.
    if (_cursorShapeValue != Qt::IBeamCursor) {
        _cursorShapeValue = Qt::IBeamCursor;
        setCursor(Qt::IBeamCursor);
    }
}

// --- the reading-view geometry, from the units of the current page ----------

std::optional<LayoutHit> VerticalReaderView::hitTest(const QPointF &point) const
{
    const std::optional<VerticalTextUnit> unit = hitTestUnit(point);
    if (!unit)
        return std::nullopt;
    LayoutHit hit;
    hit.nodeId = unit->nodeId;
    // The nearest unit may hold several characters, so the exact one is found next, and offset and
    // box refer to it alone.
    const int character = _unitCharacterAt(*unit, point - _pageOrigin());
    hit.offset = unit->offset + character;
    hit.boxRect = _unitCharactersRect(*unit, character, character + 1).translated(_pageOrigin());
    // The order is the priority: picture, highlight, AI session, and plain text last. A highlight
    // inside a session's range is therefore reported as the highlight.
    if (unit->picture) {
        hit.target = LayoutHitTarget::image;
        hit.imageSource = unit->picture->path;
        // Either the decoded image or its raw bytes are enough to open it.
        hit.imageOpenable = unit->picture->image.has_value() || !unit->picture->bytes.isEmpty();
    } else if (const auto h = getHighlightAt(*unit)) {
        hit.target = LayoutHitTarget::highlight;
        hit.decorationId = h->id;
    } else if (const auto session = getAISessionIdAt(*unit)) {
        hit.target = LayoutHitTarget::aiSession;
        hit.decorationId = QStringLiteral("ai_session_") + *session;
    } else {
        hit.target = unit->text.isEmpty() ? LayoutHitTarget::block : LayoutHitTarget::text;
    }
    return hit;
}

QList<VisibleParagraph> VerticalReaderView::visibleParagraphs() const
{
    QList<VisibleParagraph> out;
    if (_current.units->empty())
        return out;
    const QPointF origin = _pageOrigin();
    for (const VerticalTextUnit &u : _currentPageUnits()) {
        const QRectF r = u.rect.translated(origin);
        // Neighbouring units of one node grow into one rectangle. Only the last entry is compared,
        // so a paragraph interrupted by another node's unit gives two entries.
        if (!out.isEmpty() && out.last().nodeId == u.nodeId)
            out.last().rect = out.last().rect.united(r);
        else
            out.push_back(VisibleParagraph{u.nodeId, r});
    }
    return out;
}

QList<QRectF> VerticalReaderView::rangeRects(const QString &nodeId, int start, int end) const
{
    QList<QRectF> out;
    if (_current.units->empty())
        return out;
    const QPointF origin = _pageOrigin();
    for (const VerticalTextUnit &u : _currentPageUnits()) {
        // A unit without text, such as a picture, counts as one character long; with length 0 a
        // range starting at its own offset would miss it.
        const int unitEnd = u.offset + std::max<int>(1, int(u.text.size()));
        // Half-open overlap, cut to the unit. For a unit at 10 with 4 characters, the range 12 to
        // 20 gives its characters 2 to 4, and a range ending at 10 gives nothing.
        if (u.nodeId == nodeId && u.offset < end && unitEnd > start)
            out.push_back(_unitCharactersRect(u, std::max(start, u.offset) - u.offset, std::min(end, unitEnd) - u.offset)
                              .translated(origin));
    }
    return out;
}

std::optional<QRectF> VerticalReaderView::nodeRect(const QString &nodeId) const
{
    std::optional<QRectF> box;
    // The largest int serves as an open end; it is only compared and cut to each unit's end, so
    // nothing overflows. A node without units on this page has no rectangle.
    for (const QRectF &r : rangeRects(nodeId, 0, std::numeric_limits<int>::max()))
        box = box ? box->united(r) : r;
    return box;
}
