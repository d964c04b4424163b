// Reading position of the reader screen: the views' reports turned into the
// current node, chapter and progress, the debounced save of the position,
// the flush on close, the origin of a series of jumps with its return bubble,
// and the progress slider's preview and jump.
//
// Reports -> state -> save:
//   paginated view  pageChanged            -> _handleHorizontalPageChanged
//   vertical view   progressChanged        -> _handleVerticalProgressChanged
//                   readingPositionChanged -> _handleReadingPositionChanged
//   continuous list itemPositionsChanged   -> (300 ms) _executeScrollUpdates
//                                             -> _updateScrollProgress
// Each accepted report ends in _scheduleDbSave, which restarts a 1.5 s timer
// only when the position differs from what was written last; the timer asks
// again before writing, so a position that went back to the saved one is not
// written. All reports are dropped while _suppressScrollUpdates is set (a
// restore or jump settles).
//
// The reader's own store of the place (_lastReadNodeId, _lastReadOffset) is
// what readingPlace() answers while the views cannot (a restore, jump or new
// layout settling, a close inside that window), and what a new view opens
// at. Every writer puts one place into it, a node with its own offset: a
// jump its target, a save what it saved, a page report the place on the
// page, a vertical or scroll report its node with the place's offset when
// the place lies in that node, else the node's start.
#include "features/reader/presentation/screens/epub_reader.h"

#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/theme/check_is_mobile.h"
#include "core/database/database_error.h"
#include "core/utils/log_categories.h"
#include "reader_stores/reader_settings_manager.h"
#include "epub/epub_v2_resolver.h"
#include "layout/views/horizontal_reader_segmenter.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/positioned_item_list.h"
#include "shared/widgets/write_failure_notice.h"
#include "l10n/app_localizations.h"
#include "epub/reader_utils.h"

#include <QPointer>

#include <cmath>
#include <exception>
#include <tuple>

using namespace std::chrono_literals;

namespace {

constexpr auto kScrollUpdateDebounce = 300ms;
constexpr auto kSaveDebounce = 1500ms;
constexpr auto kReturnBubbleTime = 5000ms;
constexpr auto kSliderJumpDebounce = 300ms;
constexpr auto kSliderPreviewClear = 450ms;
constexpr double kSaveProgressEpsilon = 0.0001;

} // namespace

// --- wiring ----------------------------------------------------------------------------

void EPUBReader::_connectViewReports(ReadingView *view)
{
    if (qobject_cast<PaginatedHorizontalReaderView *>(view)) {
        connect(view, &ReadingView::pageChanged, this, &EPUBReader::_handleHorizontalPageChanged);
    } else if (qobject_cast<VerticalReaderView *>(view)) {
        connect(view, &ReadingView::progressChanged, this,
                [this](const QString &chapterPath, double progress, int currentPage, int totalPages) {
                    const bool pages = currentPage > 0 && totalPages > 0;
                    _handleVerticalProgressChanged(chapterPath, progress,
                                                   pages ? std::optional<int>(currentPage) : std::nullopt,
                                                   pages ? std::optional<int>(totalPages) : std::nullopt);
                });
        connect(view, &ReadingView::readingPositionChanged, this, &EPUBReader::_handleReadingPositionChanged);
    } else if (auto *continuous = qobject_cast<HorizontalReaderView *>(view)) {
        // Animated scrolls are framed by these two; a wheel step moves at
        // once and only the 300 ms debounce covers it.
        connect(continuous->list(), &PositionedItemList::scrollStarted, this, [this] {
            _isUserScrolling = true;
            _scrollUpdateTimer.reset();
        });
        connect(continuous->list(), &PositionedItemList::scrollEnded, this, [this] {
            _isUserScrolling = false;
            // The list does not report again when it stops: take the end.
            _onItemPositionsChanged();
        });
    }
}

void EPUBReader::_setLastReadNodeId(const std::optional<QString> &nodeId)
{
    if (_lastReadNodeId == nodeId)
        return;
    _lastReadNodeId = nodeId;
    emit lastReadNodeChanged(nodeId);
}

void EPUBReader::_setProgressValues(std::optional<double> chapterProgress, std::optional<double> progress)
{
    bool changed = false;
    if (chapterProgress && *chapterProgress != _chapterProgress) {
        _chapterProgress = *chapterProgress;
        changed = true;
    }
    if (progress && *progress != _progress) {
        _progress = *progress;
        changed = true;
    }
    if (changed)
        emit progressChanged();
}

void EPUBReader::_setCurrentLocation(const std::optional<QString> &chapterPath, const std::optional<QString> &tocPath)
{
    if (chapterPath == _currentChapterPath && tocPath == _currentTocPath)
        return;
    _currentChapterPath = chapterPath;
    _currentTocPath = tocPath;
    emit currentLocationChanged();
}

// --- the three reports -----------------------------------------------------------------

bool EPUBReader::_deferUntilBookCounted(std::function<void()> report)
{
    if (!_resolver || _resolver->isSpinePassFinished())
        return false;
    // Progress needs the whole book's text lengths, which the load counts in
    // the background: the report follows once they are counted, so that the
    // page does not wait for them. Only the latest deferred report runs.
    connect(
        _resolver.get(), &EpubV2Resolver::spinePassFinished, this,
        [this, report = std::move(report), serial = ++_deferredProgressSerial] {
            if (serial == _deferredProgressSerial)
                report();
        },
        Qt::SingleShotConnection);
    return true;
}

void EPUBReader::_handleHorizontalPageChanged(const QString &chapterPath, int pageIndex, int pageCount,
                                              const std::optional<QString> &firstNodeId)
{
    if (_suppressScrollUpdates || !_resolver || pageIndex < 0)
        return;
    if (pageCount <= 0) {
        // The chapter is measured only up to this page: the label shows the
        // page without a total; progress and the saved position wait for
        // the whole measurement, which follows at once.
        const QString label = QString::number(pageIndex + 1);
        if (_pageLabel != label) {
            _pageLabel = label;
            emit progressChanged();
        }
        return;
    }
    if (_deferUntilBookCounted([this, chapterPath, pageIndex, pageCount, firstNodeId] {
            _handleHorizontalPageChanged(chapterPath, pageIndex, pageCount, firstNodeId);
        }))
        return;
    const double pageProgress = std::clamp(double(pageIndex + 1) / pageCount, 0.0, 1.0);
    const QString node = firstNodeId && !firstNodeId->isEmpty() ? *firstNodeId : chapterPath + QStringLiteral("_0");
    _storePagePlace(node);
    const QString toc = _resolveTocPathForPosition(chapterPath, paragraphIndexOfNodeId(node));
    _setCurrentLocation(chapterPath, toc);
    const std::optional<SpinePageMeasure> measure = _pageMeasure();
    const QString label =
        (measure ? measure->pageLabel(chapterPath) : std::nullopt)
            .value_or(QString::number(pageIndex + 1) + QStringLiteral(" / ") + QString::number(pageCount));
    const bool labelChanged = _pageLabel != label;
    _pageLabel = label;
    const int total = _resolver->totalBookWordCount();
    if (!measure && total <= 0) {
        _setProgressValues(pageProgress, std::nullopt);
        if (labelChanged)
            emit progressChanged();
        return;
    }
    const double start = _resolver->chapterBookOffsets().value(chapterPath, 0);
    const double words = _resolver->chapterWordCounts().value(chapterPath, 0);
    const double progress = measure ? measure->progress(chapterPath, pageProgress)
                                    : std::clamp((start + pageProgress * words) / total, 0.0, 1.0);
    const double before = _progress;
    const double chapterBefore = _chapterProgress;
    _setProgressValues(pageProgress, progress);
    if (labelChanged && before == _progress && chapterBefore == _chapterProgress)
        emit progressChanged();
    _scheduleDbSave(node, progress);
}

void EPUBReader::_handleVerticalProgressChanged(const QString &chapterPath, double chapterProgress,
                                                std::optional<int> currentPage, std::optional<int> totalPages)
{
    if (_suppressScrollUpdates)
        return;
    if (_deferUntilBookCounted([this, chapterPath, chapterProgress, currentPage, totalPages] {
            _handleVerticalProgressChanged(chapterPath, chapterProgress, currentPage, totalPages);
        }))
        return;
    const std::optional<SpinePageMeasure> measure = _pageMeasure();
    const std::optional<QString> bookPage = measure ? measure->pageLabel(chapterPath) : std::nullopt;
    _pageLabel = bookPage ? bookPage
                 : currentPage && totalPages
                     ? std::optional<QString>(QString::number(*currentPage) + QStringLiteral(" / ") +
                                              QString::number(*totalPages))
                     : std::nullopt;
    if (chapterProgress != _chapterProgress)
        _setProgressValues(chapterProgress, std::nullopt);
    else
        emit progressChanged();
    if (!_resolver)
        return;
    if (measure && measure->isFixedPage(chapterPath)) {
        _setCurrentLocation(chapterPath, _resolveTocPathForPosition(chapterPath, 0));
        const double shown = currentPage && totalPages ? std::clamp(double(*currentPage) / *totalPages, 0.0, 1.0)
                                                       : chapterProgress;
        const double progress = measure->progress(chapterPath, shown);
        if (progress == _progress)
            return;
        _setProgressValues(std::nullopt, progress);
        if (_lastReadNodeId)
            _scheduleDbSave(*_lastReadNodeId, progress);
        return;
    }
    const int words = _resolver->chapterWordCounts().value(chapterPath, 0);
    const int local = int(std::lround(chapterProgress * words));
    int paragraph = 0;
    const QMap<int, int> table = _resolver->chapterParagraphCumulativeCounts().value(chapterPath);
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        if (it.value() <= local)
            paragraph = it.key();
        else
            break;
    }
    _setCurrentLocation(chapterPath, _resolveTocPathForPosition(chapterPath, paragraph));
    const int total = _resolver->totalBookWordCount();
    if (!measure && total <= 0)
        return;
    const double progress =
        measure ? measure->progress(chapterPath, chapterProgress)
                : std::clamp(double(_resolver->chapterBookOffsets().value(chapterPath, 0) + local) / total, 0.0, 1.0);
    if (progress == _progress)
        return;
    _setProgressValues(std::nullopt, progress);
    if (_lastReadNodeId)
        _scheduleDbSave(*_lastReadNodeId, progress);
}

void EPUBReader::_handleReadingPositionChanged(const QString &nodeId)
{
    if (_suppressScrollUpdates)
        return;
    _setLastReadNodeId(nodeId);
    _syncLastReadOffset();
    const QString chapter = _getChapterPathFromNodeId(nodeId);
    _setCurrentLocation(chapter, _resolveTocPathForPosition(chapter, paragraphIndexOfNodeId(nodeId)));
}

// --- the continuous list ---------------------------------------------------------------

void EPUBReader::_onItemPositionsChanged()
{
    if (!_resolver || _suppressScrollUpdates || _isUserScrolling || !continuousView())
        return;
    QPointer<EPUBReader> self(this);
    _scrollUpdateTimer = _timers->startSingleShot(kScrollUpdateDebounce, [self] {
        if (!self || self->_suppressScrollUpdates || self->_isUserScrolling)
            return;
        self->_executeScrollUpdates();
    });
}

void EPUBReader::_executeScrollUpdates()
{
    if (!_resolver || _suppressScrollUpdates || !continuousView())
        return;
    const ItemPositions &positions = _itemPositionsListener->itemPositions();
    if (positions.isEmpty())
        return;
    int minIndex = positions.first().index;
    int maxIndex = minIndex;
    for (const ItemPosition &p : positions) {
        minIndex = std::min(minIndex, p.index);
        maxIndex = std::max(maxIndex, p.index);
    }
    const bool forward = !_lastMinItemIndex || minIndex >= *_lastMinItemIndex;
    _lastMinItemIndex = minIndex;
    if (HorizontalReaderSegmenter *segmenter = _horizontalSegmenter()) {
        const int spineSize = int(_resolver->spine().size());
        if (forward) {
            const int next = segmenter->chapterIndexOfItem(maxIndex) + 1;
            if (next >= 1 && next < spineSize)
                _preloadChapterIfNotCached(next);
        } else {
            const int previous = segmenter->chapterIndexOfItem(minIndex) - 1;
            if (previous >= 0 && previous < spineSize)
                _preloadChapterIfNotCached(previous);
        }
    }
    _updateScrollProgress();
}

void EPUBReader::_updateScrollProgress()
{
    if (!_resolver)
        return;
    const ItemPositions &positions = _itemPositionsListener->itemPositions();
    HorizontalReaderSegmenter *segmenter = _horizontalSegmenter();
    if (positions.isEmpty() || !segmenter)
        return;
    ItemPosition first = positions.first();
    for (const ItemPosition &p : positions)
        if (p.index < first.index)
            first = p;
    const QString firstChapter = _resolver->spine().value(segmenter->chapterIndexOfItem(first.index));

    QString chapter;
    int paragraph = 0;
    const std::optional<QString> top = _getTopVisibleParagraphNodeId();
    if (top) {
        _setLastReadNodeId(*top);
        _syncLastReadOffset();
        const qsizetype underscore = top->lastIndexOf(QLatin1Char('_'));
        if (underscore < 0) {
            chapter = firstChapter;
        } else {
            chapter = top->left(underscore);
            paragraph = paragraphIndexOfNodeId(*top);
        }
    } else {
        chapter = firstChapter;
        const QString prefix = chapter + QLatin1Char('_');
        if (_lastReadNodeId && _lastReadNodeId->startsWith(prefix)) {
            paragraph = paragraphIndexOfNodeId(*_lastReadNodeId);
        } else {
            _setLastReadNodeId(prefix + QLatin1Char('0'));
        }
    }
    const int chapterWords = _resolver->chapterWordCounts().value(chapter, 0);
    const int total = _resolver->totalBookWordCount();
    const std::optional<SpinePageMeasure> measure = _pageMeasure();
    if (!measure && (chapterWords == 0 || total == 0))
        return;

    double chapterProgress = 0.0;
    int local = 0;
    if (measure && measure->isFixedPage(chapter)) {
        // A fixed page: how much of it has been seen, down to the
        // viewport's bottom; the whole of it once its end is in view, as a
        // page turned to is in the paged views.
        const int spineIndex = int(_resolver->spine().indexOf(chapter));
        const auto item = std::find_if(positions.begin(), positions.end(), [&](const ItemPosition &p) {
            return segmenter->chapterIndexOfItem(p.index) == spineIndex;
        });
        if (item != positions.end() && item->itemTrailingEdge > item->itemLeadingEdge)
            chapterProgress =
                std::clamp((1.0 - item->itemLeadingEdge) / (item->itemTrailingEdge - item->itemLeadingEdge), 0.0, 1.0);
    } else if (top && chapterWords > 0) {
        const QMap<int, int> table = _resolver->chapterParagraphCumulativeCounts().value(chapter);
        if (table.contains(paragraph)) {
            local = table.value(paragraph);
        } else {
            for (auto it = table.constBegin(); it != table.constEnd() && it.key() < paragraph; ++it)
                local = it.value();
        }
        chapterProgress = std::clamp(double(local) / chapterWords, 0.0, 1.0);
    } else if (first.itemTrailingEdge > first.itemLeadingEdge) {
        chapterProgress = std::clamp(-first.itemLeadingEdge / (first.itemTrailingEdge - first.itemLeadingEdge), 0.0, 1.0);
        local = int(std::lround(chapterWords * chapterProgress));
    }
    const double progress =
        measure ? measure->progress(chapter, chapterProgress)
                : std::clamp(double(_resolver->chapterBookOffsets().value(chapter, 0) + local) / total, 0.0, 1.0);
    // A scrolled list has no pages, but a fixed page is one.
    const std::optional<QString> label = measure ? measure->pageLabel(chapter) : std::nullopt;
    const bool labelChanged = _pageLabel != label;
    _pageLabel = label;
    if (chapterProgress != _chapterProgress || progress != _progress)
        _setProgressValues(chapterProgress, progress);
    else if (labelChanged)
        emit progressChanged();
    if (_lastReadNodeId)
        _scheduleDbSave(*_lastReadNodeId, progress);

    const QString toc = _resolveTocPathForPosition(chapter, paragraph);
    // Stored without a rebuild: nothing shown depends on it alone.
    _currentChapterPath = chapter;
    // The compact layout's contents are in a closed drawer: not followed.
    if (!checkIsMobile(this) && _currentTocPath != toc) {
        _currentTocPath = toc;
        emit currentLocationChanged();
    }
}

// The probe points of the continuous view's top: a short column near the top
// left of the text, in view coordinates.
static QList<QPointF> topProbePoints(const ReadingView *view, double horizontalPadding, double verticalPadding)
{
    QList<QPointF> points;
    const double x = horizontalPadding + 24;
    const double y0 = verticalPadding + 20;
    const double limit = std::min(y0 + 250, double(view->height()));
    for (double y = y0; y < limit; y += 50)
        points << QPointF(x, y);
    return points;
}

std::optional<QString> EPUBReader::_getTopVisibleParagraphNodeId() const
{
    const HorizontalReaderView *view = continuousView();
    if (!view || view->width() <= 0 || view->height() <= 0 || _itemPositionsListener->itemPositions().isEmpty())
        return std::nullopt;
    const ReaderSettingsManager &settings = _context.readerSettingsManager();
    for (const QPointF &point : topProbePoints(view, settings.horizontalPadding(), settings.verticalPadding())) {
        const std::optional<LayoutHit> hit = view->hitTest(point);
        if (hit && hit->nodeId.contains(QLatin1Char('_')) &&
            !hit->nodeId.startsWith(QStringLiteral("chapter_container_")))
            return hit->nodeId;
    }
    return std::nullopt;
}

std::optional<SelectionPosition> EPUBReader::_getTopVisiblePositionScrollMode() const
{
    const HorizontalReaderView *view = continuousView();
    if (!view || view->width() <= 0 || view->height() <= 0)
        return std::nullopt;
    const ReaderSettingsManager &settings = _context.readerSettingsManager();
    for (const QPointF &point : topProbePoints(view, settings.horizontalPadding(), settings.verticalPadding())) {
        const std::optional<LayoutHit> hit = view->hitTest(point);
        if (hit && !hit->nodeId.isEmpty() && hit->nodeId.contains(QLatin1Char('_'))) {
            SelectionPosition position;
            position.nodeId = hit->nodeId;
            position.offset = hit->offset;
            return position;
        }
    }
    return std::nullopt;
}

std::optional<SelectionPosition> EPUBReader::readingPlace() const
{
    const auto held = [this]() -> std::optional<SelectionPosition> {
        if (!_lastReadNodeId)
            return std::nullopt;
        return SelectionPosition{*_lastReadNodeId, _lastReadOffset, std::nullopt, std::nullopt};
    };
    // A restore, jump or new layout in progress: the view may not show its
    // target yet, and what it shows meanwhile is no place of the reader's.
    if (!_contentRevealed || _suppressScrollUpdates || _isJumping)
        return held();
    if (std::optional<SelectionPosition> shown = _placeOnScreen())
        return shown;
    return held();
}

std::optional<SelectionPosition> EPUBReader::_placeOnScreen() const
{
    if (const ReadingView *view = readingView())
        if (std::optional<SelectionPosition> anchor = view->readingAnchor())
            return anchor;
    return _getPreciseTopVisiblePosition();
}

void EPUBReader::_holdReadingPlace()
{
    const std::optional<SelectionPosition> place = readingPlace();
    if (!place)
        return;
    _setLastReadNodeId(place->nodeId);
    _lastReadOffset = place->offset;
}

void EPUBReader::_syncLastReadOffset()
{
    if (!_lastReadNodeId)
        return;
    const std::optional<SelectionPosition> place = readingPlace();
    _lastReadOffset = place && place->nodeId == *_lastReadNodeId ? place->offset : 0;
}

void EPUBReader::_storePagePlace(const QString &firstNodeId)
{
    // The page's first paragraph is no place of its own: it may start on
    // the page before, and a page cut for a new size while the old one is
    // still shown names another page altogether. The place on the page goes
    // in whole, node and offset.
    if (const std::optional<SelectionPosition> place = _placeOnScreen()) {
        _setLastReadNodeId(place->nodeId);
        _lastReadOffset = place->offset;
        return;
    }
    _setLastReadNodeId(firstNodeId);
    _lastReadOffset = 0;
}

std::optional<SelectionPosition> EPUBReader::_getPreciseTopVisiblePosition() const
{
    if (const VerticalReaderView *vertical = verticalView())
        return vertical->getTopVisiblePosition();
    if (const PaginatedHorizontalReaderView *paged = paginatedView())
        return paged->getTopVisiblePosition();
    if (continuousView())
        return _getTopVisiblePositionScrollMode();
    return std::nullopt;
}

// --- saving ----------------------------------------------------------------------------

QString EPUBReader::_positionStringNow(const QString &nodeId, std::optional<SelectionPosition> *precise) const
{
    // The place, not always the top: a page shown for a saved place starts
    // before it, and saving its top would move the place back a page at
    // each reopen or change of view.
    const std::optional<SelectionPosition> top = readingPlace();
    if (precise)
        *precise = top;
    if (top)
        return top->nodeId + QLatin1Char('/') + QString::number(top->offset);
    return nodeId;
}

bool EPUBReader::_shouldSaveReadingState(const QString &nodeId, const QString &position, double progress) const
{
    return position != _lastSavedPosition || nodeId != _lastSavedNodeId || !_lastSavedProgress ||
           std::abs(progress - *_lastSavedProgress) > kSaveProgressEpsilon;
}

void EPUBReader::_scheduleDbSave(const QString &nodeId, double progress)
{
    const QString position = _positionStringNow(nodeId, nullptr);
    if (!_shouldSaveReadingState(nodeId, position, progress))
        return;
    QPointer<EPUBReader> self(this);
    // The save takes the position of the moment it fires: a reader who went
    // back to the saved place before then writes nothing.
    _dbSaveTimer = _timers->startSingleShot(kSaveDebounce, [self, nodeId, progress] {
        if (!self)
            return;
        if (self->_lastReadNodeId)
            self->_performSaveReadingState(*self->_lastReadNodeId, self->_progress);
        else
            self->_performSaveReadingState(nodeId, progress);
    });
}

void EPUBReader::_performSaveReadingState(const QString &nodeId, double progress, bool tellFailure)
{
    std::optional<SelectionPosition> precise;
    const QString position = _positionStringNow(nodeId, &precise);
    if (!_shouldSaveReadingState(nodeId, position, progress))
        return;
    const auto before = std::make_tuple(_lastSavedNodeId, _lastSavedProgress, _lastSavedPosition);
    _lastSavedNodeId = nodeId;
    _lastSavedProgress = progress;
    _lastSavedPosition = position;
    // The store keeps what was saved, node and offset together.
    if (precise) {
        _setLastReadNodeId(precise->nodeId);
        _lastReadOffset = precise->offset;
    }
    std::optional<WriteFailure> failure;
    try {
        _context.readerSettingsManager().saveLastReadNode(position);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to save last read node: ") +
                                             QString::fromUtf8(e.what());
        failure = DatabaseError::writeFailureOf(e);
    }
    // Only the progress column: a write of the whole held row would revert
    // what another window or a sync changed meanwhile.
    AppDatabase *db = _context.database();
    if (db && _book) {
        try {
            BooksCompanion fields;
            fields.progress = progress;
            if (db->updateBookFields(_book->uuid, _book->userId, fields))
                _book->progress = progress;
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to save reading progress: ") +
                                                 QString::fromUtf8(e.what());
            if (!failure)
                failure = DatabaseError::writeFailureOf(e);
        }
    }
    if (failure) {
        // Not saved: the next report tries again, silently; the reader is
        // told once (a library already said to be read-only covers it).
        std::tie(_lastSavedNodeId, _lastSavedProgress, _lastSavedPosition) = before;
        if (tellFailure && !_readingPlaceFailure && !_libraryReadOnlyTold)
            WriteFailureNotice::show(this, AppLocalizations::ofOrEnglish(this).saveFailedReadingPlace(), *failure);
        _readingPlaceFailure = failure;
        return;
    }
    // Saving works (again): a later failure is said again.
    _readingPlaceFailure.reset();
    _libraryReadOnlyTold = false;
    emit readingStateSaved(position, progress);
}

void EPUBReader::_flushReadingStateOnClose()
{
    _dbSaveTimer.reset();
    if (_resolver && !_suppressScrollUpdates && continuousView()) {
        _scrollUpdateTimer.reset();
        // The list's last position; nothing is preloaded for a screen that
        // is going away.
        if (!_itemPositionsListener->itemPositions().isEmpty())
            _updateScrollProgress();
        _dbSaveTimer.reset();
    }
    if (!_lastReadNodeId)
        return;
    const QString node = *_lastReadNodeId;
    const QString position = _positionStringNow(node, nullptr);
    // The screen is going: a failure is only logged.
    if (_shouldSaveReadingState(node, position, _progress))
        _performSaveReadingState(node, _progress, false);
}

// --- jump origin and return bubble -----------------------------------------------------

void EPUBReader::_recordProgressBeforeJump()
{
    if (!_contentRevealed || _isReturningToProgress || _showReturnBubble)
        return;
    const std::optional<SelectionPosition> top = _getPreciseTopVisiblePosition();
    if (!top)
        return;
    _jumpOriginPosition = top;
    _jumpOriginProgress = _progress;
    _showReturnBubble = true;
    QPointer<EPUBReader> self(this);
    _returnBubbleTimer = _timers->startSingleShot(kReturnBubbleTime, [self] {
        if (!self || !self->_showReturnBubble)
            return;
        self->_showReturnBubble = false;
        emit self->returnBubbleChanged();
    });
    emit returnBubbleChanged();
}

QCoro::Task<> EPUBReader::_returnToReadingProgress()
{
    if (!_jumpOriginPosition)
        co_return;
    const SelectionPosition origin = *_jumpOriginPosition;
    _returnBubbleTimer.reset();
    _isReturningToProgress = true;
    _showReturnBubble = false;
    emit returnBubbleChanged();
    QPointer<EPUBReader> self(this);
    co_await _jumpToNode(origin.nodeId, origin.offset);
    if (self)
        _isReturningToProgress = false;
}

void EPUBReader::_dismissReturnBubble()
{
    _returnBubbleTimer.reset();
    if (!_showReturnBubble)
        return;
    _showReturnBubble = false;
    emit returnBubbleChanged();
}

// --- progress slider -------------------------------------------------------------------

void EPUBReader::_handleProgressSliderChanged(double progress)
{
    _progressJumpDebounce.reset();
    _sliderPreviewClear.reset();
    if (_sliderPreviewProgress == progress)
        return;
    _sliderPreviewProgress = progress;
    emit sliderPreviewChanged();
}

void EPUBReader::_debouncedProgressJump(double progress)
{
    QPointer<EPUBReader> self(this);
    _progressJumpDebounce = _timers->startSingleShot(kSliderJumpDebounce, [self, progress] {
        if (!self)
            return;
        [](QPointer<EPUBReader> self, double progress) -> QCoro::Task<> {
            // The origin is where the reader was, not the slider's value
            // that the progress takes next.
            self->_recordProgressBeforeJump();
            self->_setProgressValues(std::nullopt, progress);
            co_await self->_jumpToBookProgress(progress);
            if (!self)
                co_return;
            self->_sliderPreviewClear = self->_timers->startSingleShot(kSliderPreviewClear, [self] {
                if (!self || !self->_sliderPreviewProgress)
                    return;
                self->_sliderPreviewProgress.reset();
                emit self->sliderPreviewChanged();
            });
        }(self, progress);
    });
}

QCoro::Task<> EPUBReader::_jumpToBookProgress(double progress)
{
    const std::optional<QString> node = _nodeIdForBookProgress(_resolver.get(), progress);
    if (node)
        co_await _jumpToNode(*node);
}

ProgressDetails EPUBReader::_getProgressDetails(double progress) const
{
    if (!_resolver || _resolver->spine().isEmpty())
        return {};
    const QStringList &spine = _resolver->spine();
    // The reader's own progress is the place the contents list marks: its
    // entry names it, whatever else shares the value (a chapter's end is
    // the next one's start).
    const bool current = progress == _progress;
    ProgressDetails details;
    if (const std::optional<SpinePageMeasure> measure = _pageMeasure()) {
        const QString chapter = current && _currentChapterPath && measure->contains(*_currentChapterPath)
                                    ? *_currentChapterPath
                                    : measure->pathAt(progress);
        details.chapterProgress = measure->fractionOf(chapter, progress);
        details.chapterTitle = current || _contentsEntryOfPage(chapter) ? _markedChapterTitle(chapter)
                                                                        : _getChapterTitle(chapter);
        if (_currentChapterPath == chapter)
            details.pageLabel = _pageLabel;
        return details;
    }
    if (_resolver->totalBookWordCount() <= 0)
        return {};
    const int total = _resolver->totalBookWordCount();
    const int target = int(std::lround(std::clamp(progress * total, 0.0, double(total))));
    // The book's start is its first spine item, even when the items after
    // it (cover, title page) have no words and start at 0 as well.
    QString chapter = spine.first();
    if (target > 0) {
        for (const QString &path : spine)
            if (_resolver->chapterBookOffsets().value(path, 0) <= target)
                chapter = path;
    }
    // A value on the edge of the chapter being read, its end included,
    // belongs to that chapter.
    if (_currentChapterPath && *_currentChapterPath != chapter && spine.contains(*_currentChapterPath)) {
        const int start = _resolver->chapterBookOffsets().value(*_currentChapterPath, 0);
        const int end = start + _resolver->chapterWordCounts().value(*_currentChapterPath, 0);
        if (start <= target && target <= end)
            chapter = *_currentChapterPath;
    }
    const int words = _resolver->chapterWordCounts().value(chapter, 0);
    details.chapterProgress =
        words > 0 ? std::clamp(double(target - _resolver->chapterBookOffsets().value(chapter, 0)) / words, 0.0, 1.0)
                  : 0.0;
    details.chapterTitle = current ? _markedChapterTitle(chapter) : _getChapterTitle(chapter);
    if (_currentChapterPath == chapter)
        details.pageLabel = _pageLabel;
    return details;
}

QString EPUBReader::_markedChapterTitle(const QString &chapter) const
{
    if (const std::optional<TocItem> pageEntry = _contentsEntryOfPage(chapter))
        return pageEntry->title;
    if (_currentTocPath && pathWithoutFragment(*_currentTocPath) == chapter) {
        for (const TocItem &item : _flattenTocItems(_toc))
            if (item.path == *_currentTocPath)
                return item.title;
    }
    return _getChapterTitle(chapter);
}

// --- books with fixed pages ----------------------------------------------------------
//
// A book with fixed pages is measured along its reading order
// (SpinePageMeasure): a fixed page shown whole is progress up to its end, a
// page seen in part (scrolled, taller than the view) counts by that part,
// and a reflowable item among the pages by the words before the place.

std::optional<SpinePageMeasure> EPUBReader::_pageMeasure() const
{
    return _resolver ? SpinePageMeasure::of(*_resolver) : std::nullopt;
}

std::optional<QString> EPUBReader::_pageLabelOfView(const std::optional<QString> &viewLabel) const
{
    if (_currentChapterPath)
        if (const std::optional<SpinePageMeasure> measure = _pageMeasure())
            if (std::optional<QString> label = measure->pageLabel(*_currentChapterPath))
                return label;
    return viewLabel;
}
