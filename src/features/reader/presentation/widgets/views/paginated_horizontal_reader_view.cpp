/*
 * Shows a book one page at a time and turns pages sideways, with PaginatedPagerController deciding
 * which page is current and this view doing the measuring, building, painting and input. A layout
 * pass asks the controller for chapter blocks, FlowChapterView measurers cut them into pages, and
 * the resulting offsets go back to the controller. Painting runs through the page stack, which
 * calls back for an item; that item is mapped to a chapter and page, and the page's boxes are
 * built once and cached. Hit tests and text geometry read the same cached boxes, so what can be
 * tapped matches what is drawn. Parsing and measuring beyond the page shown wait on timers that a
 * paint event releases.
 */
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "layout/views/lookup_marks.h"

#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "core/utils/log_categories.h"
#include "reader_stores/book_mention_resource_service.h"
#include "reader_stores/book_mention_status_cache.h"
#include "epub/epub_paths.h"
#include "epub/epub_v2_resolver.h"
#include "layout/builder/epub_widget_builder.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/widgets/views/inline_tap_dispatcher.h"
#include "layout/layout_box.h"
#include "layout/views/flow_chapter_view.h"
#include "layout/views/paged_book_layout.h"
#include "features/reader/presentation/widgets/views/reader_page_turn_stack.h"
#include "layout/views/vertical_reader_sources.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace {

// Exception text is read as UTF-8, so non-ASCII paths or messages survive into the log.
QString describe(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Turns a size or setting into text for cache and layout keys. Twelve significant digits absorb
// floating-point noise: 800 gives "800", and 0.1 + 0.2 gives "0.3", so a tiny rounding difference
// does not look like a new layout.
QString number(qreal value)
{
    return QString::number(value, 'g', 12);
}

// The curve of the turn animations.
QEasingCurve turnCurve()
{
    // A cubic Bezier from (0, 0) to (1, 1) that starts fast and slows to a stop. The last point
    // has to be (1, 1), because an easing curve must end at full progress for the page to land on
    // its target.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// Tap slop: a press and release closer than this is a tap.
constexpr qreal kTapSlop = 6.0;

} // namespace

// The order of the set-up matters. The clock and the last settings come first, then the
// controller, then the stack and the animation that read from it. No page is laid out here: the
// last statement queues a pass, which runs from the event loop when the widget may already have
// its real size. A null resolver gives an empty spine, and a null `sources` leaves the default
// settings in force.
PaginatedHorizontalReaderView::PaginatedHorizontalReaderView(EpubV2Resolver *resolver, VerticalReaderSources *sources,
                                                             Options options, QWidget *parent)
    : ReadingView(parent), _resolver(resolver), _sources(sources), _options(std::move(options))
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change over links and images.
    setMouseTracking(true);
    // Promises Qt that each paint covers the whole widget, so Qt skips erasing it first.
    // paintEvent keeps the promise by filling the full rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    _nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    _lastSettings = _settings();

    const QStringList spine = _resolver ? _resolver->spine() : QStringList{};
    // The host callbacks capture this view, and the controller may use them from here on, before
    // the stack and the animation exist. That is why the callbacks that touch those two check them
    // for null.
    _controller = std::make_unique<PaginatedPagerController>(spine, _options.initialChapterIndex,
                                                             _options.initialNodeId, _makeHost(),
                                                             _options.initialOffset);

    // The stack only paints; the wheel, keys and taps stay with the view.
    _stack = new ReaderPageTurnStack(this);
    _stack->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    _stack->setShadowWidth(kShadowWidth);
    _stack->setDirection(turnDirection());
    _stack->setPagePainter([this](QPainter *painter, int item, const QRectF &rect, const std::optional<QColor> &bg) {
        _paintItem(*painter, item, rect, bg);
    });
    // The stack starts at the controller's position but stays hidden until a layout pass reports a
    // ready chapter, so that the ring drawn by paintEvent is visible meanwhile.
    _stack->setPosition(_controller->pagerPosition());
    _stack->hide();

    _animation = new QVariantAnimation(this);
    _animation->setEasingCurve(turnCurve());
    // The animation does not move the stack itself. Each step goes to the controller, which
    // reports the position back through pagerPositionChanged, so drags, animations and jumps share
    // one source of truth.
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _controller->pagerMoved(value.toDouble()); });
    connect(_animation, &QVariantAnimation::finished, this, [this] { settle(); });

    _neighbourParseTimer.setSingleShot(true);
    connect(&_neighbourParseTimer, &QTimer::timeout, this, [this] {
        // The list is emptied before the parses start. A request that arrives while they are being
        // started joins a new list instead of changing the one being walked.
        const auto waiting = std::exchange(_waitingParses, {});
        for (const auto &[index, done] : waiting)
            _startParse(index, done);
    });

    _finishMeasurementTimer.setSingleShot(true);
    connect(&_finishMeasurementTimer, &QTimer::timeout, this, [this] {
        // Works on a copy taken out of the member, since _finishMeasurement removes each path from
        // _partlyMeasured and would otherwise change the set during the loop.
        const QSet<QString> paths = std::exchange(_partlyMeasured, {});
        for (const QString &path : paths)
            _finishMeasurement(path);
    });

    _jumpTimer.setSingleShot(true);
    connect(&_jumpTimer, &QTimer::timeout, this, [this] {
        // Ends the waits whose deadline has passed, then arms the timer again for the next one, if
        // there is one. One timer thus serves several waiting jumps.
        _controller->expireJumpWaits();
        _armJumpTimer();
    });

    if (_sources) {
        // Marks and theme colours are baked into the built pages but do not move text, so dropping
        // the built pages is enough. The measurers and the page cuts stay.
        connect(_sources, &VerticalReaderSources::marksChanged, this, [this] {
            _clearPageCache();
            _invalidatePages();
        });
        connect(_sources, &VerticalReaderSources::themeIdChanged, this, [this] {
            _clearPageCache();
            _invalidatePages();
        });
        connect(_sources, &VerticalReaderSources::settingsChanged, this,
                &PaginatedHorizontalReaderView::_onSettingsChanged);
    }
    _scheduleLayout();
}

PaginatedHorizontalReaderView::~PaginatedHorizontalReaderView()
{
    // Callers still waiting for a jump are answered now.
    _disposing = true;
    // The animation stops before the waits are released, so no further step reaches the
    // controller. Releasing calls jumpFinished, which sees _disposing and emits at once: a call
    // queued on this object would be discarded with it and the caller would never hear.
    _animation->stop();
    _controller->releaseAllJumpWaits();
}

// --- the controller's host ---------------------------------------------------

PaginatedPagerController::Host PaginatedHorizontalReaderView::_makeHost()
{
    // Everything the controller needs from the outside passes through these callbacks, which keeps
    // page arithmetic apart from widgets. They capture `this` without a guard; that holds because
    // the view owns the controller.
    PaginatedPagerController::Host host;
    // QStringList::value answers an index outside the spine with an empty string instead of
    // failing, and the other path lookups in this class rely on that too.
    host.isChapterParsed = [this](int i) { return _resolver->isChapterCached(_resolver->spine().value(i)); };
    host.parseChapter = [this](int i, std::function<void(bool)> done) { _parseChapter(i, std::move(done)); };
    host.blocksOf = [this](int i) { return _blocksOf(i); };
    host.chunkPathForNode = [this](const QString &nodeId) {
        try {
            return _resolver->getChunkPathForNode(nodeId);
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to find the chapter of a node: ") + describe(e);
            // An empty path stands for "not found". The exception stops here, so a bad node id
            // does not travel up through the controller.
            return QString();
        }
    };
    host.logicalChapterKey = [](const QString &path) { return EpubV2Resolver::logicalChapterKey(path); };
    host.layoutKeyFor = [this](const QString &path) { return layoutKeyFor(path); };
    host.rebuild = [this] { _scheduleLayout(); };
    host.pageChanged = [this](const QString &path, int page, int count, const std::optional<QString> &first) {
        _emitPageChanged(path, page, count, first);
    };
    host.jumpFinished = [this](const QString &nodeId, int offset) {
        // While the view is being destroyed the signal must go out directly, because a queued call
        // would not be delivered any more.
        if (_disposing) {
            emit jumpToNodeFinished(nodeId, offset);
            return;
        }
        // Always in a later turn than the call that started the jump.
        QMetaObject::invokeMethod(
            this, [this, nodeId, offset] { emit jumpToNodeFinished(nodeId, offset); }, Qt::QueuedConnection);
    };
    host.pagerPositionChanged = [this](qreal position) {
        if (_stack)
            _stack->setPosition(position);
    };
    host.pagerJumped = [this] {
        // A jump replaces the position, so a running turn has to end without effect. Signals are
        // blocked while it stops, or its handlers could move the pager again or call settle().
        // Since settle() is then skipped, the busy flag is cleared here by hand.
        if (_animation && _animation->state() == QAbstractAnimation::Running) {
            _animation->blockSignals(true);
            _animation->stop();
            _animation->blockSignals(false);
            _controller->setPagerBusy(false);
        }
        // A swipe measures from the position where it began, which means nothing after a jump. The
        // next sideways step starts a new swipe.
        _swipeStart.reset();
    };
    host.trimCaches = [this](const std::optional<QStringList> &keep) { _trimCaches(keep); };
    host.pagesChanged = [this](const QString &path) { _onChapterPagesChanged(path); };
    host.nowMs = [this] { return _nowMs(); };
    host.pageOfOffset = [this](const QString &nodeId, int offset, int startPage) {
        return _pageOfOffset(nodeId, offset, startPage);
    };
    host.finishMeasurement = [this](const QString &path) { _finishMeasurement(path); };
    return host;
}

// Decides when a chapter is parsed; _startParse does the work. The chapter shown, and any chapter
// while the view is hidden, starts at once. `done` is kept with the waiting request and is called
// when that later parse ends.
void PaginatedHorizontalReaderView::_parseChapter(int spineIndex, std::function<void(bool)> done)
{
    // A chapter other than the one shown is read ahead of need; a short one
    // parses on this thread, so it waits until the page shown is painted
    // (paintEvent starts the timer), or a little while when no paint comes.
    if (spineIndex != _controller->chapterIndex() && isVisible()) {
        // Its parse itself runs on the pool meanwhile, beside the layout and
        // paint of the page shown; the request after the paint takes it.
        _resolver->parseChapterAhead(_resolver->spine().value(spineIndex));
        _waitingParses.emplace_back(spineIndex, std::move(done));
        // The timer is left alone when it already runs, so a stream of requests cannot keep
        // pushing the first one back. The update() below asks for the paint that ends the wait
        // early.
        if (!_neighbourParseTimer.isActive())
            _neighbourParseTimer.start(kNeighbourWorkWaitMs);
        update();
        return;
    }
    _startParse(spineIndex, std::move(done));
}

// Loads a chapter asynchronously and calls `done` with true only when a non-null root came back.
// Both a null result and an exception count as failure.
void PaginatedHorizontalReaderView::_startParse(int spineIndex, std::function<void(bool)> done)
{
    const QString path = _resolver->spine().value(spineIndex);
    auto *watcher = new QFutureWatcher<std::shared_ptr<const EpubNode>>(this);
    // Connected before setFuture below: a future that has already finished would otherwise report
    // before anyone listens.
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, done, path] {
        watcher->deleteLater();
        bool ok = true;
        try {
            // Waiting does not block, as the future is finished by now. It rethrows an exception
            // stored by the worker, which brings it into the handlers below.
            watcher->future().waitForFinished();
            ok = watcher->future().result() != nullptr;
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to load chapter %1: %2").arg(path, describe(e));
            ok = false;
        } catch (...) {
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to load chapter ") + path;
            ok = false;
        }
        // Called outside the try block, so an exception from the callback is not logged as a
        // failed chapter load.
        if (done)
            done(ok);
    });
    watcher->setFuture(_resolver->getChapterAsync(path));
}

// Gets the parsed chapter and flattens its tree into the list of blocks that measuring and page
// building both walk. A failed load gives no value, which differs from a chapter with an empty
// list.
std::optional<EpubBlockList> PaginatedHorizontalReaderView::_blocksOf(int spineIndex)
{
    const QString path = _resolver->spine().value(spineIndex);
    try {
        return flattenToBlocks(_resolver->getChapter(path));
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to load chapter %1: %2").arg(path, describe(e));
    }
    return std::nullopt;
}

void PaginatedHorizontalReaderView::_emitPageChanged(const QString &path, int page, int count,
                                                     const std::optional<QString> &first)
{
    // The report is compared as a whole with the last one, so repeated layout passes that change
    // nothing stay silent. It is stored before the signal goes out, so a slot that leads back here
    // with the same values does not emit twice.
    auto report = std::make_tuple(path, page, count, first);
    if (_lastReport == report)
        return;
    _lastReport = report;
    emit pageChanged(path, page, count, first);
}

std::optional<QString> PaginatedHorizontalReaderView::pageLabel() const
{
    // With only part of the chapter measured the page count is not final, so no label is given
    // rather than a total that would change. Page index 0 of 12 pages reads "1 / 12".
    if (!_controller->current().isMeasured() || _controller->isMeasuredInPart())
        return std::nullopt;
    return QString::number(_controller->pageIndex() + 1) + QStringLiteral(" / ") +
           QString::number(_controller->pageCount());
}

// --- layout ----------------------------------------------------------------------

ReaderLayoutSettings PaginatedHorizontalReaderView::_settings() const
{
    return _sources ? _sources->currentSettings() : ReaderLayoutSettings{};
}

// Inside this class palette() means the reader's theme colours and hides the QWidget function of
// that name. Without sources the "light" theme is used.
ReaderThemePalette PaginatedHorizontalReaderView::palette() const
{
    return ReaderThemePalette::resolve(this, _sources ? _sources->currentThemeId() : QStringLiteral("light"));
}

bool PaginatedHorizontalReaderView::isRightToLeft() const
{
    return _resolver && _resolver->pageProgressionDirection() == QStringLiteral("rtl");
}

// Pages travel against the reading direction: in a right-to-left book the next page comes in from
// the left, so the movement runs left to right.
ReaderPageTurnDirection PaginatedHorizontalReaderView::turnDirection() const
{
    return isRightToLeft() ? ReaderPageTurnDirection::leftToRight : ReaderPageTurnDirection::rightToLeft;
}

// The area left for text after padding and safe-area insets. Measuring, page building and clipping
// all take their size from here and must agree, or blocks would be wrapped at one width and cut at
// another. The insets are those stored by the last layout pass.
QSizeF PaginatedHorizontalReaderView::pageContentSize() const
{
    const ReaderLayoutSettings s = _settings();
    return PagedBookLayout::pageContentSize(QSizeF(size()), s.horizontalPadding, s.verticalPadding, _safeAreaInsets);
}

// Joins the chapter path with the inputs that decide the page cut, such as size, padding, search
// and text settings. The controller can compare two keys to tell whether a measurement still fits.
// Colours and highlights are absent, since changing them only rebuilds pages. A new setting that
// moves text belongs in this list.
QString PaginatedHorizontalReaderView::layoutKeyFor(const QString &path) const
{
    const ReaderLayoutSettings s = _settings();
    return QStringList{path,
                       number(width()),
                       number(height()),
                       number(s.horizontalPadding),
                       number(s.verticalPadding),
                       _options.showSearchHighlights ? QStringLiteral("true") : QStringLiteral("false"),
                       _options.searchQuery.value_or(QStringLiteral("null")),
                       number(s.fontSize),
                       number(s.lineSpacing),
                       number(s.blockSpacing),
                       s.fontFamily,
                       s.textAlign}
        .join(u'|');
}

void PaginatedHorizontalReaderView::_scheduleLayout()
{
    // Any number of requests before the event loop turns end in one pass.
    if (_layoutScheduled)
        return;
    _layoutScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // flushLayout may have run the pass already and cleared the flag; the queued call then
            // finds nothing to do.
            if (_layoutScheduled)
                _layoutPass();
        },
        Qt::QueuedConnection);
}

// Runs a pending pass now, for callers that need the result before the event loop turns. Without a
// pending request it does nothing.
void PaginatedHorizontalReaderView::flushLayout()
{
    if (_layoutScheduled)
        _layoutPass();
}

// One pass: let the controller settle on its chapter, measure what has no measurer yet, refresh
// the stack, then let the controller do its after-frame work. A view without a size leaves early,
// and the resize that gives it one schedules a new pass.
void PaginatedHorizontalReaderView::_layoutPass()
{
    // Cleared before the work, so that a rebuild requested during this pass schedules another one
    // instead of being swallowed.
    _layoutScheduled = false;
    if (!_resolver || width() <= 0 || height() <= 0)
        return;
    const ReaderLayoutSettings s = _settings();
    // The insets must be known before the build, because pageContentSize() subtracts them and the
    // measurers are created with that size.
    _safeAreaInsets = ReaderSafeAreaInsets::of(this, s.horizontalPadding, s.verticalPadding);
    try {
        _ready = _controller->build();
        if (_ready)
            _ensureMeasurers();
    } catch (const std::exception &e) {
        // Nothing escapes the view: the page shown stays.
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to lay out the chapter: ") + describe(e);
    }
    _updateStack();
    update();
    _controller->afterFrame();
    _armJumpTimer();
}

// The current chapter goes first because its page is the one on screen. A neighbour is measured
// once its blocks have been loaded; until then it is passed over, and a later pass picks it up.
void PaginatedHorizontalReaderView::_ensureMeasurers()
{
    const int c = _controller->chapterIndex();
    _ensureMeasurer(c, _controller->current());
    if (c > 0 && _controller->previous().blocks)
        _ensureMeasurer(c - 1, _controller->previous());
    if (_controller->hasNextChapter() && _controller->next().blocks)
        _ensureMeasurer(c + 1, _controller->next());
}

void PaginatedHorizontalReaderView::_ensureMeasurer(int spineIndex, const PagedChapterSlot &slot)
{
    const QString path = _resolver->spine().value(spineIndex);
    // An entry in _measurers means "already measured or under way". Removing the entry and
    // scheduling a pass is therefore the way to have a chapter measured again.
    if (!slot.blocks || _measurers.contains(path))
        return;
    const QSizeF content = pageContentSize();
    QPointer<PaginatedHorizontalReaderView> self(this);
    auto measurer = std::make_shared<FlowChapterView>(
        *slot.blocks, path, content.width(), content.height(), _makeBuilder(path, true),
        [self, path](const QList<qreal> &offsets, const BlockKeyMap<int> &pages, const BlockKeyMap<qreal> &tops,
                     qreal height) {
            if (!self)
                return;
            self->_controller->routeLayoutComputed(path, PagedChapterMeasurement{offsets, pages, tops, height});
        });
    // Stored before anything is laid out, so a pass triggered by the measurer's own report finds
    // the entry and does not create a second measurer.
    _measurers.insert(path, measurer);
    // The chapter shown is measured first only as far as its page needs: a
    // jump into a long chapter then costs a few pages' layout, not the
    // chapter's. The rest follows once that page is painted.
    const auto target = spineIndex == _controller->chapterIndex() ? _controller->partialMeasurementTarget()
                                                                  : std::nullopt;
    if (!target) {
        measurer->build();
        return;
    }
    const FlowChapterView::Prefix prefix = measurer->layoutPrefix(target->page, target->block);
    if (!prefix.complete) {
        _partlyMeasured.insert(path);
        // A visible view waits for its page to be painted, with the timeout as a fallback. A
        // hidden one gets no paint, so the rest is done as soon as the event loop is free.
        if (!_finishMeasurementTimer.isActive())
            _finishMeasurementTimer.start(isVisible() ? kNeighbourWorkWaitMs : 0);
    }
    PagedChapterMeasurement m{prefix.pageOffsets, prefix.pageOfKey, prefix.offsetOfKey, prefix.contentHeight};
    // Tells the controller whether the page list covers the whole chapter. Without it a count from
    // the first few pages would pass for the full one.
    m.complete = prefix.complete;
    _controller->routeLayoutComputed(path, m);
}

// Completes a chapter measured only as far as its first page. The timer calls it, and so can the
// controller when it needs the full cut sooner; the path leaves the waiting set first, so the
// timer does not repeat the work.
void PaginatedHorizontalReaderView::_finishMeasurement(const QString &path)
{
    _partlyMeasured.remove(path);
    const std::shared_ptr<FlowChapterView> measurer = _measurers.value(path);
    if (!measurer)
        return; // dropped meanwhile (settings, size): measured anew
    try {
        measurer->finishLayout();
        measurer->flushCompute();
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to lay out the chapter: ") + describe(e);
    }
}

// Collects all that a builder needs for one chapter: theme, settings, fonts, highlights, selection
// and tap options. Measuring and painting share this code, so both lay text out from the same
// inputs; they differ in the book mentions alone.
std::shared_ptr<EpubWidgetBuilder> PaginatedHorizontalReaderView::_makeBuilder(const QString &path,
                                                                               bool forMeasurement) const
{
    EpubBuildContext context;
    const AppThemeData theme = AppTheme::of(this);
    context.palette = palette();
    context.darkAppTheme = theme.brightness() == ThemeMode::dark;
    context.settings = _settings();
    context.fontFamilies = _resolver->registeredFontFamilies();
    context.fallbackFamilies = LinuxFallbackFonts::families();
    context.screenSize = QSizeF(size());

    EpubWidgetBuilderOptions options;
    options.bookUuid = _options.bookUuid;
    options.bookTitle = _resolver->title();
    options.userId = _sources ? _sources->currentUserId() : QStringLiteral("guest");
    // With highlights switched off the builder gets no query at all, although the view still
    // remembers it.
    if (_options.showSearchHighlights)
        options.searchQuery = _options.searchQuery;
    options.highlights = _highlightsForChapter(path);
    options.selectionState = _sources ? _sources->currentSelection() : SelectionState{};
    options.imageTapEnabled = true;
    options.linkTapEnabled = true;
    options.highlightTapEnabled = true;
    if (_sources && _sources->aiSessionObjects)
        options.aiSessions = _sources->aiSessionObjects(path, _options.bookUuid);
    if (_sources && _sources->bookMentionStatuses)
        options.bookMentionStatuses = _sources->bookMentionStatuses->statusesFor(_sources->currentUserId());
    // Measurement never detects mentions: an empty set, not none.
    options.precomputedBookMentions =
        forMeasurement ? std::optional<QHash<QString, QList<BookMentionRecord>>>(QHash<QString, QList<BookMentionRecord>>{})
                       : _precomputedPageBookMentions(path);

    auto builder = std::make_shared<EpubWidgetBuilder>(EpubPaths::dirName(path), path, &_resolver->archive, context,
                                                       options);
    // The builder takes the chapter's language and background from the first
    // node it sees: show it the root first.
    try {
        if (_resolver->isChapterCached(path))
            builder->prime(*_resolver->getChapter(path));
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to load chapter %1: %2").arg(path, describe(e));
    }
    return builder;
}

// Called when a chapter has been cut into pages anew. Built pages are dropped when it is the
// chapter shown; those of a neighbour stay, because the cache key holds the page's top and span
// and a different cut no longer finds them.
void PaginatedHorizontalReaderView::_onChapterPagesChanged(const QString &path)
{
    if (path == _controller->chapterPath())
        _clearPageCache();
    // Pages seen under the old cut say nothing about the new one.
    _mentionPagesSeen.remove(path);
    _invalidatePages();
}

// No list means drop everything; a list names the chapters whose measurers, built pages and
// mention progress survive. The loops take the iterator that erase() returns, since the erased one
// is no longer valid. Content hashes are left alone, as they depend on the text and not on the
// layout.
void PaginatedHorizontalReaderView::_trimCaches(const std::optional<QStringList> &keep)
{
    if (!keep) {
        _measurers.clear();
        _pageCache.clear();
        _mentionPagesSeen.clear();
    } else {
        for (auto it = _mentionPagesSeen.begin(); it != _mentionPagesSeen.end();)
            it = keep->contains(it.key()) ? std::next(it) : _mentionPagesSeen.erase(it);
        for (auto it = _measurers.begin(); it != _measurers.end();)
            it = keep->contains(it.key()) ? std::next(it) : _measurers.erase(it);
        for (auto it = _pageCache.begin(); it != _pageCache.end();)
            it = keep->contains(it.value()->chapterPath) ? std::next(it) : _pageCache.erase(it);
    }
    _invalidatePages();
}

void PaginatedHorizontalReaderView::_clearPageCache()
{
    _pageCache.clear();
}

void PaginatedHorizontalReaderView::_onSettingsChanged()
{
    const ReaderLayoutSettings now = _settings();
    // The old settings are swapped out in one step, so the next signal compares against these even
    // when this one returns early.
    const ReaderLayoutSettings before = std::exchange(_lastSettings, now);
    // Padding changes the page area and is tested first. If text settings changed in the same
    // signal, this branch handles both.
    if (now.horizontalPadding != before.horizontalPadding || now.verticalPadding != before.verticalPadding) {
        _controller->layoutInputsChanged();
        return;
    }
    // Text settings re-wrap the chapter, so page numbers lose their meaning. The character at the
    // top is handed over as the place to return to. When none of these values differ, nothing is
    // laid out again.
    if (now.fontSize != before.fontSize || now.lineSpacing != before.lineSpacing ||
        now.blockSpacing != before.blockSpacing || now.fontFamily != before.fontFamily ||
        now.textAlign != before.textAlign)
        _controller->textSettingsChanged(getTopVisiblePosition());
}

void PaginatedHorizontalReaderView::setSearchQuery(const std::optional<QString> &query, bool show)
{
    // Query and switch are both part of the layout key, so a real change counts as a new layout
    // input. Setting the same values again must not cost a new measurement.
    if (_options.searchQuery == query && _options.showSearchHighlights == show)
        return;
    _options.searchQuery = query;
    _options.showSearchHighlights = show;
    _controller->layoutInputsChanged();
}

// --- jumps -------------------------------------------------------------------------

void PaginatedHorizontalReaderView::jumpToNode(const QString &nodeId, int offset)
{
    // The jump may have to wait for a chapter to load or be measured. The timer is armed right
    // after, so that a jump that cannot be completed is still answered through jumpToNodeFinished.
    _controller->jumpToNode(nodeId, offset);
    _armJumpTimer();
}

void PaginatedHorizontalReaderView::jumpToChapter(const QString &path, bool atEnd)
{
    _controller->jumpToChapter(path, atEnd);
}

void PaginatedHorizontalReaderView::_armJumpTimer()
{
    const auto deadline = _controller->nextJumpDeadline();
    if (!deadline) {
        _jumpTimer.stop();
        return;
    }
    // With a deadline at 5000 and the clock at 4200 the timer runs for 800 ms. A deadline already
    // past gives 0, which fires on the next turn of the event loop. The upper bound guards against
    // a clock that was set back.
    _jumpTimer.start(int(std::clamp<qint64>(*deadline - _nowMs(), 0, PaginatedPagerController::kJumpWaitMs)));
}

bool PaginatedHorizontalReaderView::isNodeVisible(const QString &nodeId, int startOffset, int endOffset) const
{
    // The paragraph starts on this page, or the range is shown on it (a
    // paragraph continued from the page before).
    if (_controller->isNodeVisible(nodeId))
        return true;
    // An empty range cannot be seen, so with start equal to end only the paragraph's starting page
    // counts.
    return endOffset > startOffset && !rangeRects(nodeId, startOffset, endOffset).isEmpty();
}

// Names the character at the top of the page, precise enough to find it again after the text is
// cut differently. The controller supplies the first guess, and the boxes on the page refine it to
// a paragraph and an offset.
std::optional<SelectionPosition> PaginatedHorizontalReaderView::getTopVisiblePosition() const
{
    std::optional<SelectionPosition> top = _controller->getTopVisiblePosition();
    if (!top)
        return top;
    // The paragraph at the top of the page; when it began on an earlier page,
    // the first character of its first line on this one.
    const QList<VisibleParagraph> paragraphs = visibleParagraphs();
    if (paragraphs.isEmpty())
        return top;
    const VisibleParagraph &first = paragraphs.first();
    top->nodeId = first.nodeId;
    top->offset = 0;
    const auto startPage = _controller->_findPageForNodeId(first.nodeId);
    // A paragraph that starts on this page keeps offset 0. Only one carried over from an earlier
    // page, or one whose page is unknown, needs the hit test below.
    if (startPage && *startPage >= _controller->pageIndex())
        return top;
    // Both ends of the first line: the smaller offset is its start in either
    // writing direction.
    const qreal y = first.rect.top() + 1.0;
    std::optional<int> lineStart;
    for (const qreal x : {first.rect.left() + 1.0, first.rect.right() - 1.0}) {
        const auto hit = hitTest(QPointF(x, y));
        if (hit && hit->nodeId == first.nodeId && (!lineStart || hit->offset < *lineStart))
            lineStart = hit->offset;
    }
    top->offset = lineStart.value_or(0);
    return top;
}

std::optional<SelectionPosition> PaginatedHorizontalReaderView::readingAnchor() const
{
    // The controller drops its anchor when the reader turns the page or the
    // chapter changes, and shows the anchor's page after every measurement:
    // while it has one, it is on the page shown. (Not checked against the
    // page's boxes: during a resize they are cut for the new size while the
    // page shown is still the old one.)
    const std::optional<SelectionPosition> &anchor = _controller->jumpAnchor();
    // Node ids start with the chapter path and an underscore. The underscore belongs in the test:
    // without it "c1" would also accept a node of "c10", such as "c10_3".
    if (!anchor || !anchor->nodeId.startsWith(_controller->chapterPath() + u'_'))
        return std::nullopt;
    return anchor;
}

// The place a new layout keeps: the one the page was shown for, else the top.
std::optional<SelectionPosition> PaginatedHorizontalReaderView::_placeToKeep() const
{
    if (std::optional<SelectionPosition> anchor = readingAnchor())
        return anchor;
    return getTopVisiblePosition();
}

// Finds the page holding one character of a paragraph that starts on `startPage`. With pages at 0,
// 700 and 1400, a block placed at 650 and a line centred 120 below its top give 770, so the answer
// is page 1. No value comes back when the chapter is unmeasured, the page is out of range or the
// character has no rectangle.
std::optional<int> PaginatedHorizontalReaderView::_pageOfOffset(const QString &nodeId, int offset, int startPage)
{
    const PagedChapterSlot &slot = _controller->current();
    if (!slot.pageOffsets || startPage < 0 || startPage >= slot.pageOffsets->size())
        return std::nullopt;
    // The page content of the block's first page holds the whole block, laid
    // out: the character's line gives its place in the chapter's column.
    const std::shared_ptr<PageContent> content = _pageContent(_controller->chapterPath(), slot, startPage);
    if (!content)
        return std::nullopt;
    for (const PageContent::Placed &placed : content->blocks) {
        const QList<QRectF> rects = placed.box->rangeRects(nodeId, offset, offset + 1);
        if (rects.isEmpty())
            continue;
        const qreal y = slot.pageOffsets->at(startPage) + placed.y + rects.first().center().y();
        // The line's centre is compared rather than its top, so rounding at a page edge does not
        // push it to the page before.
        int page = startPage;
        while (page + 1 < slot.pageOffsets->size() && slot.pageOffsets->at(page + 1) <= y)
            ++page;
        return page;
    }
    return std::nullopt;
}

// --- marks ---------------------------------------------------------------------------

QList<Highlight> PaginatedHorizontalReaderView::_highlightsForChapter(const QString &chapterPath) const
{
    if (!_sources)
        return {};
    // Stored highlights, lookup marks and the read-aloud mark become one list, so the builder
    // needs a single path for marks. The read-aloud mark is added last and may be absent.
    QList<Highlight> list = _sources->highlightsFor(chapterPath, _options.bookUuid);
    list += lookupMarksForChapter(chapterPath, _sources->lookupsFor(_options.bookUuid));
    if (auto mark = readAloudMarkForChapter(chapterPath, _sources->currentReadAloud(),
                                            [this] { return palette().readAloudHighlight.rgba(); }))
        list.push_back(*mark);
    return list;
}

// Fingerprints the chapter's text, so stored mentions can be matched to the text they were found
// in. Hashing reads every paragraph, hence the cache. Callers keep it inside a try block, since
// the resolver reads the chapter here.
QString PaginatedHorizontalReaderView::_contentHash(const QString &path) const
{
    // A chapter's text never changes while the book is open.
    if (const auto it = _contentHashes.constFind(path); it != _contentHashes.constEnd())
        return *it;
    const QString hash =
        BookMentionResourceService::contentHashForParagraphs(_resolver->getChapterParagraphPlainTexts(path));
    _contentHashes.insert(path, hash);
    return hash;
}

std::optional<QHash<QString, QList<BookMentionRecord>>>
PaginatedHorizontalReaderView::_precomputedPageBookMentions(const QString &path) const
{
    // Without a book id there is nothing to look the mentions up under. A chapter that is not
    // cached is turned down as well, as hashing its text would need it loaded in the middle of
    // building a page.
    if (!_sources || !_sources->bookMentionResources || !_options.bookUuid || !_resolver->isChapterCached(path))
        return std::nullopt;
    try {
        return _sources->bookMentionResources->peekCached(*_options.bookUuid, path, _contentHash(path));
    } catch (const std::exception &) {
        return std::nullopt; // no precomputed mentions: the page detects its own
    }
}

// The arguments are taken by value because the coroutine outlives the call that started it;
// references would dangle after the first suspension. What it needs from the view is read before
// co_await, and nothing of the view is touched afterwards.
QCoro::Task<> PaginatedHorizontalReaderView::_persistBookMentions(QString bookUuid, QString chapterPath,
                                                                  QString contentHash, QList<BookMentionRecord> mentions)
{
    QPointer<BookMentionResourceService> service(_sources->bookMentionResources);
    AppDatabase *database = _sources->database;
    const QString userId = _sources->currentUserId();
    try {
        QCoro::Task<> store = service->persist(bookUuid, chapterPath, contentHash, database, mentions, userId);
        co_await store;
    } catch (const std::exception &e) {
        // The mentions are detected again next time.
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to store book mentions: ") + describe(e);
    }
}

// Gathers the mentions found page by page until the whole chapter is covered, then stores them
// once. On a 12-page chapter nothing is written until 12 different pages have been seen; building
// a page again does not count twice.
void PaginatedHorizontalReaderView::_onPageBookMentionsCollected(const QString &path, int page, int pageCount,
                                                                 const QList<BookMentionRecord> &mentions)
{
    QSet<int> &seen = _mentionPagesSeen[path];
    seen.insert(page);
    QHash<QString, BookMentionRecord> &known = _pageBookMentions[path];
    for (const BookMentionRecord &m : mentions) {
        // A paragraph that runs over two pages is built on both and reports the same mention each
        // time. Paragraph, start and end together identify it, so it is kept once.
        const QString key = m.paragraphNodeId + u'_' + QString::number(m.start) + u'_' + QString::number(m.end);
        if (!known.contains(key)) {
            known.insert(key, m);
            _mentionsPersisted.remove(path); // the stored set lacks this one
        }
    }
    // Stored mentions are used instead of detection for the whole chapter,
    // so only a chapter whose every page has been built is stored.
    if (known.isEmpty() || seen.size() < pageCount || _mentionsPersisted.contains(path))
        return;
    if (!_sources || !_sources->bookMentionResources || !_options.bookUuid)
        return;
    try {
        const QString hash = _contentHash(path);
        QList<BookMentionRecord> all = known.values();
        // A QHash has no dependable order. Sorting gives the same list for the same mentions,
        // whichever pages were visited first.
        std::sort(all.begin(), all.end(), [](const BookMentionRecord &a, const BookMentionRecord &b) {
            return std::tie(a.paragraphNodeId, a.start, a.end) < std::tie(b.paragraphNodeId, b.start, b.end);
        });
        // A database write: never inside the paint or query that built the page.
        QTimer::singleShot(0, this, [this, book = *_options.bookUuid, path, hash, all] {
            (void)_persistBookMentions(book, path, hash, all);
        });
        // Marked when the write is scheduled, not when it succeeds, so pages built in the meantime
        // do not queue a second one. A mention not known before takes the mark away again.
        _mentionsPersisted.insert(path);
    } catch (const std::exception &) {
        // Persistence failures are ignored: the mentions are detected again.
    }
}

// --- pages ---------------------------------------------------------------------------

QPointF PaginatedHorizontalReaderView::_contentOrigin() const
{
    const ReaderLayoutSettings s = _settings();
    return QPointF(s.horizontalPadding + _safeAreaInsets.left, s.verticalPadding + _safeAreaInsets.top);
}

// Returns the laid-out boxes of one page, from the cache or built now. Each block that touches the
// page is laid out whole and placed relative to the page's top; clipping to the span hides the
// rest. Null means that the chapter is unmeasured or the page does not exist. An exception from
// the builder passes through, and nothing is cached then.
std::shared_ptr<PaginatedHorizontalReaderView::PageContent>
PaginatedHorizontalReaderView::_pageContent(const QString &path, const PagedChapterSlot &slot, int page)
{
    if (!slot.pageOffsets || !slot.blocks || page < 0 || page >= slot.pageOffsets->size())
        return nullptr;
    const QSizeF content = pageContentSize();
    const qreal top = slot.pageOffsets->at(page);
    const qreal span = slot.pageSpan(page).value_or(content.height());
    const bool last = page == slot.pageOffsets->size() - 1;
    // Top and span are part of the key, so page 3 of an old cut is not mistaken for page 3 of a
    // new one.
    const QString key = QStringList{path, QString::number(page), number(top), number(span),
                                    last ? QStringLiteral("true") : QStringLiteral("false")}
                            .join(u'|');
    if (const auto it = _pageCache.constFind(key); it != _pageCache.constEnd())
        return *it;

    auto result = std::make_shared<PageContent>();
    result->chapterPath = path;
    // The span is the height that belongs to this page, at most the content area. Painting stops
    // there, so a line that starts the next page does not show at the bottom of this one.
    result->span = std::clamp<qreal>(span, 0, std::max<qreal>(0, content.height()));
    result->builder = _makeBuilder(path, false);
    const EpubBlockList &blocks = *slot.blocks;
    // Half a pixel is taken off both ends so that neighbours that merely touch the page stay out.
    // For a page from 800 to 1400 the window is 800.5 to 1399.5: a block ending at 800 and one
    // starting at 1400 are both skipped.
    const qreal windowStart = top + 0.5;
    const qreal windowEnd = top + span - 0.5;
    QPointer<PaginatedHorizontalReaderView> self(this);
    std::weak_ptr<PageContent> weak = result;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto blockTop = slot.offsetOfKey.value(blockChildId(path, *blocks[i], int(i)));
        if (!blockTop)
            continue;
        // A block ends where the next one begins. The last block, or one whose successor has no
        // known top, is treated as endless, so it is kept rather than lost.
        qreal end = std::numeric_limits<qreal>::infinity();
        if (i + 1 < blocks.size()) {
            if (const auto nextTop = slot.offsetOfKey.value(blockChildId(path, *blocks[i + 1], int(i + 1))))
                end = *nextTop;
        }
        if (!(end > windowStart && *blockTop < windowEnd))
            continue;
        std::unique_ptr<LayoutBox> box = result->builder->buildNode(*blocks[i], content.height());
        if (!box)
            continue;
        box->layout(std::max<qreal>(1.0, content.width()));
        // Pictures decode when their page is painted: lay the box out again
        // and repaint. The measurer laid them out from their headers'
        // sizes; when the pixels disagree, the chapter is measured again
        // (its new boxes take the finished decodes).
        LayoutBox *raw = box.get();
        // The box owns this callback and the page owns the box, so a strong pointer to the page
        // here would form a cycle that is never freed. The weak pointer also tells whether `raw`
        // still exists.
        box->setRelayoutCallback([self, weak, raw, path] {
            if (!self || weak.expired())
                return;
            // Queued, since a picture may finish while its box is being laid out or painted, and
            // changing the box at that moment would disturb that work.
            QMetaObject::invokeMethod(
                self.data(),
                [self, weak, raw, path] {
                    // Holding the page for the length of this call keeps `raw` valid while it is
                    // laid out.
                    const auto content = weak.lock();
                    if (!self || !content)
                        return;
                    const QSizeF before = raw->size();
                    raw->layout(std::max<qreal>(1.0, self->pageContentSize().width()));
                    // If the size changed, the blocks below have moved and the page cut is out of
                    // date. Removing the measurer lets the next pass create a new one; the pass is
                    // scheduled only by whoever actually removed it, so several pictures cause
                    // one.
                    if (raw->size() != before && self->_measurers.remove(path))
                        self->_scheduleLayout();
                    self->_invalidatePages();
                },
                Qt::QueuedConnection);
        });
        // The position is negative for a block that began on an earlier page: a block at 650 on a
        // page starting at 700 is placed at -50, and its first 50 pixels fall outside the clip.
        result->blocks.push_back(PageContent::Placed{std::move(box), *blockTop - top});
    }
    _onPageBookMentionsCollected(path, page, int(slot.pageOffsets->size()),
                                 result->builder->collectedBookMentions());
    _pageCache.insert(key, result);
    return result;
}

// Gives the geometry and input code the page on screen. The pointer belongs to the page cache and
// stays valid until the cache is trimmed or cleared, so callers use it at once and do not store
// it.
const PaginatedHorizontalReaderView::PageContent *PaginatedHorizontalReaderView::_currentPageContent() const
{
    const PagedChapterSlot &slot = _controller->current();
    if (!slot.isMeasured())
        return nullptr;
    // Queries answer from the cached content; building it is a paint's job.
    auto *self = const_cast<PaginatedHorizontalReaderView *>(this);
    return self->_pageContent(_controller->chapterPath(), slot, _controller->pageIndex()).get();
}

void PaginatedHorizontalReaderView::_paintLoading(QPainter &p, const QRectF &rect, const QColor &background) const
{
    const ReaderThemePalette pal = palette();
    p.fillRect(rect, background);
    QFont font = this->font();
    const QString family = _settings().fontFamily;
    // These two setting values are keywords, not font names, so the widget's own font stays in use
    // for them.
    if (family != u"epub_default" && family != u"system")
        font.setFamily(family);
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(pal.secondaryText);
    p.drawText(rect, Qt::AlignCenter, QStringLiteral("Loading..."));
}

// Paints one pager item into `rect`. The controller translates the item into a chapter slot and a
// page, because items run across chapter borders. If the page is not available or fails to build,
// the loading text takes its place, so a paint does not throw.
void PaginatedHorizontalReaderView::_paintItem(QPainter &p, int item, const QRectF &rect,
                                               const std::optional<QColor> &background)
{
    const QColor bg = background.value_or(palette().background);
    using Kind = PaginatedPagerController::ItemContent::Kind;
    const PaginatedPagerController::ItemContent what = _controller->itemContent(item);
    const int c = _controller->chapterIndex();
    const PagedChapterSlot *slot = nullptr;
    QString path;
    switch (what.kind) {
    case Kind::loading:
        _paintLoading(p, rect, bg);
        return;
    case Kind::previous:
        slot = &_controller->previous();
        path = _resolver->spine().value(c - 1);
        break;
    case Kind::current:
        slot = &_controller->current();
        path = _controller->chapterPath();
        break;
    case Kind::next:
        slot = &_controller->next();
        path = _resolver->spine().value(c + 1);
        break;
    }
    std::shared_ptr<PageContent> content;
    try {
        content = _pageContent(path, *slot, what.page);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to build a page of %1: %2").arg(path, describe(e));
    }
    if (!content) {
        _paintLoading(p, rect, bg);
        return;
    }
    p.fillRect(rect, bg);
    const QPointF origin = rect.topLeft() + _contentOrigin();
    // The clip is as tall as the page's span, not the content area, which hides the parts of
    // blocks that belong to the neighbouring pages.
    const QRectF clip(origin, QSizeF(std::max<qreal>(0, pageContentSize().width()), content->span));
    // The stack lends its painter, so clip and render hints are put back afterwards and do not
    // leak into what it draws next.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(clip, Qt::IntersectClip);
    for (const PageContent::Placed &placed : content->blocks)
        placed.box->paint(&p, origin + QPointF(0, placed.y), clip);
    p.restore();
}

// Draws an item straight into an image without the stack, so neither a turn position nor a shadow
// shows in it. An unusable page gives the loading picture.
QImage PaginatedHorizontalReaderView::renderItem(int item)
{
    // An image without width or height is null and cannot be painted on, so each side is at least
    // one pixel.
    QImage image(size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(palette().background);
    QPainter p(&image);
    _paintItem(p, item, QRectF(QPointF(0, 0), QSizeF(size())), std::nullopt);
    return image;
}

// Brings the stack up to date with the view and the controller. It stays hidden while there is no
// ready chapter or no size, and its old values are then left untouched.
void PaginatedHorizontalReaderView::_updateStack()
{
    const bool ready = _ready && width() > 0 && height() > 0;
    if (ready) {
        _stack->setGeometry(rect());
        _stack->setPageWidth(width());
        _stack->setItemCount(_controller->itemCount());
        _stack->setDark(palette().isDark);
        _stack->setDirection(turnDirection());
        _stack->setPosition(_controller->pagerPosition());
    }
    _stack->setVisible(ready);
}

void PaginatedHorizontalReaderView::_invalidatePages()
{
    // The controller can ask for this while the constructor is still running, before the stack
    // exists.
    if (!_stack)
        return;
    _updateStack();
    _stack->invalidatePages();
    update();
}

void PaginatedHorizontalReaderView::paintEvent(QPaintEvent *)
{
    // The stack paints the pages; until the chapter is ready the view shows
    // a progress ring.
    const ReaderThemePalette pal = palette();
    // Restarting the timers with 0 replaces the longer fallback wait. The work is not done here,
    // as that would delay the page now being drawn.
    if (!_waitingParses.empty())
        _neighbourParseTimer.start(0); // fires once this paint is done
    if (!_partlyMeasured.isEmpty())
        _finishMeasurementTimer.start(0);
    QPainter p(this);
    p.fillRect(rect(), pal.background);
    if (!_ready && _resolver && !_resolver->spine().isEmpty()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(pal.secondaryText, 3.0));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This
        // starts at the top and sweeps 270 degrees, leaving a quarter of the ring open.
        p.drawArc(QRectF(QRectF(rect()).center() - QPointF(14, 14), QSizeF(28, 28)), 90 * 16, 270 * 16);
    }
}

void PaginatedHorizontalReaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _updateStack();
    // A new size cuts the chapter into other pages: the page that shows the
    // character at the top now is the one to show, not the page of the same
    // number. The page shown is still the one laid out for the old size.
    const QSize before = event->oldSize();
    // The first resize of a widget has no valid old size, and an unmeasured chapter has no place
    // to keep. Both go to the plain layout request at the end.
    if (before.isValid() && before != event->size() && _ready && _controller->current().isMeasured()) {
        // A panel's slide resizes the view many times: the place kept by the
        // first step is kept by the next ones too, or the page would creep
        // back (the page holding a character may start before it).
        if (const std::optional<SelectionPosition> top = _placeToKeep()) {
            _controller->textSettingsChanged(top);
            return;
        }
    }
    _scheduleLayout();
}

// --- the geometry of the page shown -------------------------------------------------

QRectF PaginatedHorizontalReaderView::_visibleContentRect() const
{
    const PageContent *content = _currentPageContent();
    if (!content)
        return {};
    return QRectF(_contentOrigin(), QSizeF(std::max<qreal>(0, pageContentSize().width()), content->span));
}

// Finds what lies under a point in view coordinates. The point is moved into each block's own
// coordinates, and the hit's rectangle is moved back, so callers can use it directly. Points in
// the margins, or below the page's span, hit nothing.
std::optional<LayoutHit> PaginatedHorizontalReaderView::hitTest(const QPointF &point) const
{
    const PageContent *content = _currentPageContent();
    if (!content || !_visibleContentRect().contains(point))
        return std::nullopt;
    const QPointF origin = _contentOrigin();
    for (const PageContent::Placed &placed : content->blocks) {
        const QPointF at = origin + QPointF(0, placed.y);
        const QPointF local = point - at;
        // Blocks above or below the point are skipped cheaply. A block that contains the height
        // but reports no hit does not end the search.
        if (local.y() < 0 || local.y() > placed.box->size().height())
            continue;
        if (auto hit = placed.box->hitTest(local)) {
            hit->boxRect.translate(at);
            return hit;
        }
    }
    return std::nullopt;
}

// Answers with one rectangle per shown piece of the range, in view coordinates. A range that
// continues on the next page yields just the part visible here, and one that lies elsewhere gives
// an empty list.
QList<QRectF> PaginatedHorizontalReaderView::rangeRects(const QString &nodeId, int start, int end) const
{
    QList<QRectF> out;
    const PageContent *content = _currentPageContent();
    if (!content)
        return out;
    const QRectF visible = _visibleContentRect();
    const QPointF origin = _contentOrigin();
    for (const PageContent::Placed &placed : content->blocks) {
        for (const QRectF &r : placed.box->rangeRects(nodeId, start, end)) {
            const QRectF shown = r.translated(origin + QPointF(0, placed.y)).intersected(visible);
            if (!shown.isEmpty())
                out << shown;
        }
    }
    return out;
}

// Joins the visible pieces of a node into one bounding rectangle, since a node may spread over
// several blocks. No value means that none of it is on this page.
std::optional<QRectF> PaginatedHorizontalReaderView::nodeRect(const QString &nodeId) const
{
    const PageContent *content = _currentPageContent();
    if (!content)
        return std::nullopt;
    const QRectF visible = _visibleContentRect();
    const QPointF origin = _contentOrigin();
    std::optional<QRectF> box;
    for (const PageContent::Placed &placed : content->blocks) {
        const auto r = placed.box->nodeRect(nodeId);
        if (!r)
            continue;
        const QRectF shown = r->translated(origin + QPointF(0, placed.y)).intersected(visible);
        if (!shown.isEmpty())
            box = box ? box->united(shown) : shown;
    }
    return box;
}

namespace {

// Paragraph boxes (blocks carrying their own node id) under `box`, in order.
void collectParagraphs(const LayoutBox &box, const QPointF &at, const QRectF &visible, QList<VisibleParagraph> &out)
{
    // The walk stops at a box that carries its own node id and does not look inside it, so nested
    // boxes are not listed separately.
    if (box.hasMarkers() && !box.nodeId().isEmpty()) {
        const QRectF shown = QRectF(at, box.size()).intersected(visible);
        if (shown.isEmpty())
            return;
        // One paragraph can be split over several boxes in a row. They are merged, so it appears
        // once with the rectangle that encloses its shown parts.
        if (!out.isEmpty() && out.last().nodeId == box.nodeId())
            out.last().rect = out.last().rect.united(shown);
        else
            out << VisibleParagraph{box.nodeId(), shown};
        return;
    }
    // Child positions are relative to the parent, so the offset is added up on the way down.
    for (const auto &child : box.children())
        collectParagraphs(*child, at + child->position(), visible, out);
}

} // namespace

QList<VisibleParagraph> PaginatedHorizontalReaderView::visibleParagraphs() const
{
    QList<VisibleParagraph> out;
    const PageContent *content = _currentPageContent();
    if (!content)
        return out;
    const QRectF visible = _visibleContentRect();
    const QPointF origin = _contentOrigin();
    for (const PageContent::Placed &placed : content->blocks)
        collectParagraphs(*placed.box, origin + QPointF(0, placed.y), visible, out);
    return out;
}

// --- input ------------------------------------------------------------------------------

void PaginatedHorizontalReaderView::_animateTo(int item, int durationMs)
{
    // Stopping a turn halfway and starting from the position reached keeps the movement smooth: a
    // second turn pressed at 2.4 runs on from 2.4 and does not snap to a whole page first.
    _animation->stop();
    // The pager stays busy until settle() runs at the end of the animation, so the controller can
    // tell a moving pager from a resting one.
    _controller->setPagerBusy(true);
    _animation->setDuration(durationMs);
    _animation->setStartValue(double(_controller->pagerPosition()));
    _animation->setEndValue(double(item));
    _animation->start();
}

// Ends a movement on a whole item. With 5 items, 3.4 settles on 3 and 4.6 rounds to 5 but is held
// at 4. The exact position is set first, then the busy flag is cleared, and only then is the
// controller told that scrolling ended, so it sees a resting pager.
void PaginatedHorizontalReaderView::settle()
{
    // The inner max keeps the upper bound from falling below 0 with no items, which std::clamp
    // does not allow.
    const int item = std::clamp(int(std::lround(_controller->pagerPosition())), 0,
                                std::max(0, _controller->itemCount() - 1));
    _controller->pagerMoved(item);
    _controller->setPagerBusy(false);
    _controller->scrollEnded();
}

// Places the pager between pages, as under a finger. The busy flag stays set afterwards, so the
// caller has to finish the drag with settle().
void PaginatedHorizontalReaderView::dragTo(qreal position)
{
    _animation->stop();
    _controller->setPagerBusy(true);
    _controller->pagerMoved(std::clamp<qreal>(position, 0, std::max(0, _controller->itemCount() - 1)));
}

void PaginatedHorizontalReaderView::_handleWheelPageTurn(QPointF scrollDelta)
{
    if (!_ready)
        return;
    // The controller decides whether this scroll step amounts to a turn; no value means that it
    // does not.
    if (const auto target = _controller->handleWheel(scrollDelta))
        _animateTo(*target, kTurnAnimationMs);
}

void PaginatedHorizontalReaderView::turnForward()
{
    if (!_ready)
        return;
    // Forward means further on in the text, whichever way the pages move. At the end of the book,
    // or whenever the controller sees no target, nothing happens.
    if (const auto target = _controller->turnTarget(1))
        _animateTo(*target, kTurnAnimationMs);
}

void PaginatedHorizontalReaderView::turnBackward()
{
    if (!_ready)
        return;
    if (const auto target = _controller->turnTarget(-1))
        _animateTo(*target, kTurnAnimationMs);
}

// Sorts wheel input into three kinds: a sideways swipe that drags the page, the glide after it,
// and ordinary scrolling that turns whole pages. The order of the tests matters, as the end of a
// swipe must be caught before its glide is thrown away.
void PaginatedHorizontalReaderView::wheelEvent(QWheelEvent *event)
{
    // Accepted in every case, so a surrounding scrollable widget does not move as well.
    event->accept();
    const QPoint pixels = event->pixelDelta();
    const Qt::ScrollPhase phase = event->phase();
    // A touchpad's sideways two-finger swipe drags the pages like a finger
    // and settles when the fingers lift.
    const bool sideways = !pixels.isNull() && std::abs(pixels.x()) > std::abs(pixels.y());
    const bool moving = phase == Qt::ScrollBegin || phase == Qt::ScrollUpdate;
    // Once a swipe has begun, its later steps belong to it even if one of them leans more up or
    // down than sideways.
    if (moving && (_swipeStart || sideways)) {
        if (!_ready)
            return;
        if (!_swipeStart) {
            // A swipe can catch a page in the middle of a turn and starts from wherever that page
            // is now.
            _animation->stop();
            _swipeStart = _controller->pagerPosition();
            _swipeDx = 0;
            _controller->setPagerBusy(true);
        }
        _swipeDx += pixels.x();
        // The position is worked out from the starting point and the whole distance so far, not
        // step by step from the last position.
        _controller->pagerMoved(PaginatedPagerController::dragPosition(*_swipeStart, _swipeDx, width(),
                                                                       isRightToLeft(), _controller->itemCount()));
        return;
    }
    if ((phase == Qt::ScrollEnd || phase == Qt::ScrollMomentum) && _swipeStart) {
        // Taking the start out ends the swipe, so it settles once, whether the phase is the
        // lifting of the fingers or the first glide event. Further glide events fall through to
        // the test below.
        const qreal start = *std::exchange(_swipeStart, std::nullopt);
        _animateTo(PaginatedPagerController::settleTarget(start, _controller->pagerPosition(), _controller->itemCount()),
                   kTurnAnimationMs);
        return;
    }
    if (phase == Qt::ScrollMomentum && sideways)
        return; // the glide after a swipe that has already settled
    // Scroll delta as a scroll view counts it: positive when moving down.
    const QPointF delta = !pixels.isNull() ? QPointF(-pixels.x(), -pixels.y())
                                           : QPointF(-event->angleDelta().x(), -event->angleDelta().y());
    _handleWheelPageTurn(delta);
}

void PaginatedHorizontalReaderView::keyPressEvent(QKeyEvent *event)
{
    const bool rtl = isRightToLeft();
    switch (event->key()) {
    case Qt::Key_Right:
        // The arrow keys name a side of the screen, so their meaning flips in a right-to-left
        // book. The keys below follow the text and do not flip.
        rtl ? turnBackward() : turnForward();
        break;
    case Qt::Key_Left:
        rtl ? turnForward() : turnBackward();
        break;
    case Qt::Key_PageDown:
    case Qt::Key_Space:
    case Qt::Key_Down:
        turnForward();
        break;
    case Qt::Key_PageUp:
    case Qt::Key_Up:
        turnBackward();
        break;
    default:
        // Other keys go to the base class, and the early return leaves its decision about
        // accepting the event in place.
        ReadingView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void PaginatedHorizontalReaderView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Remembered even when nothing lies under the pointer, because the release needs it to
        // tell a tap from a drag.
        _pressPoint = event->position();
        if (const auto hit = hitTest(event->position())) {
            if (const PageContent *content = _currentPageContent()) {
                InlineTapDispatcher::Handlers handlers;
                if (_sources)
                    handlers.selection = _sources->selectionNotifier;
                // The press gets a dispatcher with the selection handler only. The handlers that
                // open links or highlights are set up on release, once it is clear that this is a
                // tap.
                InlineTapDispatcher(content->builder->tapTargets(), _options.bookUuid, handlers).tapDown(*hit);
            }
        }
    }
    ReadingView::mousePressEvent(event);
}

void PaginatedHorizontalReaderView::mouseMoveEvent(QMouseEvent *event)
{
    // The cursor is left as it is while the left button is held, so it does not flicker during a
    // drag.
    if (!(event->buttons() & Qt::LeftButton)) {
        const auto hit = hitTest(event->position());
        setCursor(hit ? InlineTapDispatcher::cursorFor(*hit) : Qt::ArrowCursor);
    }
    ReadingView::mouseMoveEvent(event);
}

// Completes a tap that began with a press in this view. Moves beyond the slop, other buttons and
// taps on empty space are passed to the base class; a tap on content is handled here and goes no
// further.
void PaginatedHorizontalReaderView::mouseReleaseEvent(QMouseEvent *event)
{
    const std::optional<QPointF> press = std::exchange(_pressPoint, std::nullopt);
    // From (100, 100) to (104, 104) is about 5.7 pixels and still a tap; to (105, 104) is about
    // 6.4 and not. Taking the press point out beforehand means that one press gives at most one
    // tap.
    if (event->button() != Qt::LeftButton || !press || QLineF(*press, event->position()).length() > kTapSlop) {
        ReadingView::mouseReleaseEvent(event);
        return;
    }
    const auto hit = hitTest(event->position());
    const PageContent *content = _currentPageContent();
    if (!hit || !content) {
        ReadingView::mouseReleaseEvent(event);
        return;
    }
    // Copied now, so that the signals name the chapter that was tapped even if a handler moves the
    // reader elsewhere.
    const QString path = _controller->chapterPath();
    const QPointF position = event->globalPosition();
    if (hit->target == LayoutHitTarget::image && hit->imageOpenable) {
        // If the archive has no bytes for the image, the tap goes on to the dispatcher below like
        // any other.
        if (const auto bytes = _resolver->archive.getFileAsBytes(hit->imageSource)) {
            emit imageTapped(*bytes);
            return;
        }
    }
    InlineTapDispatcher::Handlers handlers;
    // A handler may open a sheet or run later, when the view could be gone; each one checks this
    // pointer before it emits.
    QPointer<PaginatedHorizontalReaderView> self(this);
    handlers.onHighlightTap = [self, path](const Highlight &h, const QPointF &pos) {
        if (self)
            emit self->highlightTapped(h, pos, path);
    };
    handlers.onAISessionTap = [self](const QString &id) {
        if (self)
            emit self->aiSessionTapped(id);
    };
    if (_sources && _sources->expandAISession)
        handlers.expandAISession = _sources->expandAISession;
    handlers.onLinkTap = [self, path](const QString &href, const QString &text, const QPointF &pos) {
        if (self)
            emit self->linkTapped(path, href, text, pos);
    };
    if (_sources)
        handlers.selection = _sources->selectionNotifier;
    handlers.sheetContext = this;
    InlineTapDispatcher(content->builder->tapTargets(), _options.bookUuid, handlers).tapUp(*hit, position);
}
