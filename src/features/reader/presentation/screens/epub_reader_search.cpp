// In-book search of the reader screen: the floating panel, the run over all
// chapters that fills its list, next and previous, result taps and the
// marks the views draw for the active query.
//
// A run is started for every edit of the field (no debounce). It walks one
// chapter per event-loop turn and gives up at the next chapter boundary
// once the text changed, so only the run of the current text publishes.
#include "features/reader/presentation/screens/epub_reader.h"

#include "core/utils/log_categories.h"
#include "epub/book_search_service.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/signal_or_timeout.h"
#include "features/reader_chrome/epub_reader_app_bar.h"
#include "features/reader_chrome/epub_reader_floating_toolbar.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"

#include <QLineEdit>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <exception>

namespace {

constexpr int kPanelRight = 20;
constexpr int kPanelTop = 56 + 8;

} // namespace

ReaderSearchPanel *EPUBReader::searchPanel() const { return _searchPanel; }

// --- the run ---------------------------------------------------------------------------

void EPUBReader::_onSearchChanged(const QString &text)
{
    // _searchQuery is set before the run starts because _runSearch compares it with its own query
    // after each chapter; a run for older text sees the difference there and stops without
    // publishing.
    _searchQuery = text;
    _updateSearchPanel();
    _runSearch(text);
}

// The query is taken by value: the coroutine can outlive the call that started it, and a reference
// to the caller's text could dangle after the first suspension. Hits gather in a local list and
// reach _searchResults in one go at the end, so until then the panel has an empty list and the
// searching flag.
QCoro::Task<> EPUBReader::_runSearch(QString query)
{
    QPointer<EPUBReader> self(this);
    // Blank text, spaces included, ends the search at once. searchRunFinished is emitted here too,
    // so a listener waiting for the run still gets its answer.
    if (query.trimmed().isEmpty()) {
        _searchResults.clear();
        _isSearching = false;
        _updateSearchPanel();
        emit searchRunFinished(query);
        co_return;
    }
    _isSearching = true;
    _searchResults.clear();
    _updateSearchPanel();
    QList<SearchResult> hits;
    // The list is a copy, so the loop stays valid across suspensions even if the resolver goes
    // away. Without a resolver it is empty, the loop is skipped and an empty result is published.
    const QStringList spine = _resolver ? _resolver->spine() : QStringList();
    for (const QString &path : spine) {
        if (!_resolver)
            co_return;
        // The try block covers one chapter: if reading or searching it throws, the error is logged
        // and the walk goes on with the next, keeping the hits found so far.
        try {
            const std::shared_ptr<const EpubNode> root = _resolver->getChapter(path);
            if (root)
                BookSearchService::_searchInNode(*root, path, _getChapterTitle(path), query, hits);
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Search error in chapter ") + path + QStringLiteral(": ") +
                                                 QString::fromUtf8(e.what());
        }
        // A turn of the event loop: typing stays responsive.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            co_return;
        // A newer run or a cleared panel owns the state now.
        if (_searchQuery != query)
            co_return;
    }
    _searchResults = hits;
    _isSearching = false;
    _updateSearchPanel();
    emit searchRunFinished(query);
}

// --- next, previous and taps -------------------------------------------------------------

void EPUBReader::_jumpToNextSearchResult()
{
    if (_searchResults.isEmpty() || !_resolver)
        return;
    // Typing changes _searchQuery alone; the marks follow _activeSearchQuery, which takes over the
    // text at the first jump or tap. Passing true tells _applySearchMarks that a jump follows, so
    // the old place need not be restored.
    if (_activeSearchQuery != _searchQuery) {
        _activeSearchQuery = _searchQuery;
        _applySearchMarks(true);
    }
    const QStringList &spine = _resolver->spine();
    const auto location = _resolveCurrentReadingLocation();
    // The first hit that lies after the reading place wins. With the place at chapter 3, paragraph
    // 12, and hits at 3/5, 3/12, 3/20 and 5/1, the target is 3/20. If no hit qualifies, or the
    // place is unknown, the first hit stays the target, so the search wraps round.
    const SearchResult *target = &_searchResults.first();
    if (location) {
        const qsizetype here = spine.indexOf(location->first);
        for (const SearchResult &hit : std::as_const(_searchResults)) {
            const qsizetype chapter = spine.indexOf(hit.chapterPath);
            if (chapter > here || (hit.chapterPath == location->first && hit.paragraphIndex > location->second)) {
                target = &hit;
                break;
            }
        }
    }
    _jumpToNode(target->nodeId);
}

void EPUBReader::_jumpToPreviousSearchResult()
{
    if (_searchResults.isEmpty() || !_resolver)
        return;
    if (_activeSearchQuery != _searchQuery) {
        _activeSearchQuery = _searchQuery;
        _applySearchMarks(true);
    }
    const QStringList &spine = _resolver->spine();
    const auto location = _resolveCurrentReadingLocation();
    // Mirror of the next jump, scanning from the end with the last hit as default. With hits at
    // 3/5, 3/20 and 5/1, a place at 3/12 leads to 3/5; from 3/5 nothing lies before, and the
    // target wraps to 5/1.
    const SearchResult *target = &_searchResults.last();
    if (location) {
        const qsizetype here = spine.indexOf(location->first);
        for (qsizetype i = _searchResults.size() - 1; i >= 0; --i) {
            const SearchResult &hit = _searchResults.at(i);
            const qsizetype chapter = spine.indexOf(hit.chapterPath);
            // indexOf gives -1 for a chapter that is not in the spine. Without the test for zero,
            // such a hit would count as lying before the current chapter.
            if ((chapter >= 0 && chapter < here) ||
                (hit.chapterPath == location->first && hit.paragraphIndex < location->second)) {
                target = &hit;
                break;
            }
        }
    }
    _jumpToNode(target->nodeId);
}

void EPUBReader::_onSearchResultTap(const QString &nodeId)
{
    if (_activeSearchQuery != _searchQuery) {
        _activeSearchQuery = _searchQuery;
        _applySearchMarks(true);
    }
    if (_compact)
        _jumpToNodeFromMobileSearch(nodeId);
    else
        _jumpToNode(nodeId);
}

// Jump for the compact layout. The app bar is hidden before it and again afterwards, since it may
// have been shown while the jump was awaited.
QCoro::Task<> EPUBReader::_jumpToNodeFromMobileSearch(QString nodeId)
{
    QPointer<EPUBReader> self(this);
    if (_showAppBar)
        setShowAppBar(false);
    co_await _jumpToNode(nodeId, 0, true);
    if (self && _showAppBar)
        setShowAppBar(false);
}

// --- opening, closing, the shortcut -------------------------------------------------------

void EPUBReader::_clearSearchState()
{
    if (_searchPanel)
        _searchPanel->field()->clear();
    // Noted before _activeSearchQuery is emptied below, as the answer would be no afterwards.
    // Emptying _searchQuery also stops a run still in progress, at its next chapter boundary.
    const bool marksChange = !_activeSearchQuery.isEmpty();
    _searchQuery.clear();
    _activeSearchQuery.clear();
    _searchResults.clear();
    _isSearching = false;
    _updateSearchPanel();
    if (marksChange)
        _applySearchMarks(false);
}

void EPUBReader::_toggleSearchPanel()
{
    if (_isSearchPanelOpen) {
        _closeSearchPanel();
        return;
    }
    if (_pageKey != QStringLiteral("reader-content") || !_readingSurface)
        return;
    // The flag goes up before the panel is filled, because _updateSearchPanel passes it to the
    // bars and _applySearchMarks passes it to the views as the switch for showing marks.
    _isSearchPanelOpen = true;
    ReaderSearchPanel::Callbacks callbacks;
    callbacks.onSearch = [this](const QString &text) { _onSearchChanged(text); };
    callbacks.onClear = [this] { _clearSearchState(); };
    callbacks.onClose = [this] { _closeSearchPanel(); };
    callbacks.onResultTap = [this](const QString &nodeId) { _onSearchResultTap(nodeId); };
    callbacks.onNext = [this] { _jumpToNextSearchResult(); };
    callbacks.onPrevious = [this] { _jumpToPreviousSearchResult(); };
    _searchPanel = new ReaderSearchPanel(callbacks, _readingSurface);
    _placeSearchPanel();
    _searchPanel->show();
    _searchPanel->raise();
    _updateSearchPanel();
    _applySearchMarks(false);
    QPointer<ReaderSearchPanel> panel = _searchPanel;
    QTimer::singleShot(0, this, [panel] {
        if (panel)
            panel->field()->setFocus(Qt::ShortcutFocusReason);
    });
}

void EPUBReader::_closeSearchPanel()
{
    if (!_isSearchPanelOpen)
        return;
    _isSearchPanelOpen = false;
    _clearSearchState();
    if (_searchPanel) {
        _searchPanel->hide();
        // The close request can come from the panel's own onClose callback, so the panel is
        // deleted once control is back in the event loop, not while its code is still on the
        // stack.
        _searchPanel->deleteLater();
        _searchPanel.clear();
    }
    _applySearchMarks(false);
    _updateSearchPanel();
    if (_view)
        _view->setFocus();
}

// With the panel open the shortcut expands it and does not toggle it shut. Otherwise the toggle
// may decline to open, outside the reader-content page for instance, so _searchPanel is tested
// before it gets the focus.
void EPUBReader::_handleSearchShortcut()
{
    if (_isSearchPanelOpen && _searchPanel) {
        _searchPanel->expand();
        return;
    }
    setShowAppBar(true);
    _toggleSearchPanel();
    if (_searchPanel)
        _searchPanel->focusQueryLater();
}

void EPUBReader::_placeSearchPanel()
{
    if (_searchPanel && _readingSurface)
        _searchPanel->setAnchor(kPanelRight, kPanelTop);
}

void EPUBReader::_updateSearchPanel()
{
    if (_searchPanel) {
        _searchPanel->setState(_searchQuery, _searchResults, _isSearching);
        _placeSearchPanel();
        _searchPanel->raise();
    }
    if (_appBar)
        _appBar->setSearchOpen(_isSearchPanelOpen);
    if (_floatingToolbar)
        _floatingToolbar->setSearchOpen(_isSearchPanelOpen);
    emit searchStateChanged();
}

// --- the marks in the views -----------------------------------------------------------------

void EPUBReader::_applySearchMarks(bool jumpFollows)
{
    const std::optional<QString> query =
        _activeSearchQuery.isEmpty() ? std::nullopt : std::optional<QString>(_activeSearchQuery);
    const bool show = _isSearchPanelOpen;
    if (VerticalReaderView *vertical = verticalView()) {
        vertical->setSearchQuery(query, show);
    } else if (PaginatedHorizontalReaderView *paged = paginatedView()) {
        if (paged->_searchInputEquals(query, show))
            return;
        // The paginated view restarts its chapter at page 0 for a new layout
        // input: without a jump to follow, the place of the moment is put back
        // and the reports of the restart are kept out.
        const std::optional<SelectionPosition> top = jumpFollows ? std::nullopt : readingPlace();
        if (top) {
            // Suppression has to be on before setSearchQuery, or the restart would report page 0
            // as the reading place. A restore timer still pending is stopped so that it cannot run
            // out in the middle.
            _setSuppressScrollUpdates(true);
            _restoreTimer->stop();
        }
        paged->setSearchQuery(query, show);
        if (top)
            _keepPlaceAfterSearchInputChange(top->nodeId, top->offset);
    } else if (HorizontalReaderView *continuous = continuousView()) {
        HorizontalReaderView::Options options = continuous->options();
        if (options.searchQuery == query && options.showSearchHighlights == show)
            return;
        options.searchQuery = query;
        options.showSearchHighlights = show;
        continuous->setOptions(options);
    }
}

// Second half of a mark change in the paginated view. It jumps back to the noted place, waits for
// jumpToNodeFinished or at most kViewJumpWaitMs, and then starts the restore timer. The node id is
// taken by value because the caller's copy is gone after the first suspension.
QCoro::Task<> EPUBReader::_keepPlaceAfterSearchInputChange(QString nodeId, int offset)
{
    QPointer<EPUBReader> self(this);
    PaginatedHorizontalReaderView *paged = paginatedView();
    if (!paged)
        co_return;
    _setSuppressScrollUpdates(true);
    _restoreTimer->stop();
    QPointer<ReadingView> view(paged);
    paged->jumpToNode(nodeId, offset);
    co_await SignalOrTimeout<ReadingView, const QString &, int>{view.data(), &ReadingView::jumpToNodeFinished,
                                                                kViewJumpWaitMs};
    if (!self)
        co_return;
    // A jump of the user's that started meanwhile settles on its own.
    if (!_isJumping)
        _startRestoreTimer(kSettingsSettleMs);
}
