// The PDF reader's in-book search: the viewer's text searcher (made once the
// viewer has its document), the shared search panel over the reading area
// and its result list, rebuilt from the searcher's matches at each of its
// notifications (the latest wins). In reflow mode the reflow view marks the
// matches as the page view does, and a result, the next and the previous
// match move the reflow list to the match.
#include "features/pdf_reader/pdf_reader_screen.h"

#include "pdf/pdf_document.h"
#include "pdf/pdf_line_join.h"
#include "pdf/pdf_text_cache.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "features/reader_chrome/reader_shortcut_filter.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/positioned_item_list.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>

ReaderSearchPanel *PdfReaderScreen::searchPanel() const { return _searchPanel; }

void PdfReaderScreen::_ensureTextSearcher()
{
    if (_textSearcher || !_textCache || !_document || !_viewer->controller().isReady())
        return;
    PdfTextCache *cache = _textCache.get();
    _textSearcher = std::make_unique<PdfTextSearcher>(&_viewer->controller(), _document->pageCount(),
                                                      [cache](int page) { return cache->pageText(page); });
    connect(_textSearcher.get(), &PdfTextSearcher::changed, this, &PdfReaderScreen::_onSearchResultsChanged);
    // After the highlights: the marks of the matches lie on top.
    PdfTextSearcher *searcher = _textSearcher.get();
    PdfViewer *viewer = _viewer;
    _viewer->pagePaints.append([searcher, viewer](QPainter &p, const QRectF &rect, const PdfPage &page) {
        searcher->paint(p, rect, page, viewer->colorFilter());
    });
}

void PdfReaderScreen::_dropTextSearcher()
{
    if (!_textSearcher)
        return;
    disconnect(_textSearcher.get(), nullptr, this, nullptr);
    _textSearcher.reset();
    _searchResults.clear();
    // In a later turn: this also runs while the screen is being destroyed,
    // when the panel must not build rows any more.
    QTimer::singleShot(0, this, [this] {
        if (_searchPanel)
            _searchPanel->setState(_searchQuery, _searchResults, false);
        _updateReflowSearchMarks();
    });
}

void PdfReaderScreen::_onSearchResultsChanged()
{
    // Within one search the matches only grow at the end, and a new query or
    // a reset first announces an empty list: the lines already made stay,
    // so a frequent word does not rebuild thousands of lines per page.
    const QList<PdfTextSearcher::Match> matches =
        _textSearcher ? _textSearcher->matches() : QList<PdfTextSearcher::Match>();
    if (matches.size() < _searchResults.size())
        _searchResults.clear();
    _searchResults.reserve(matches.size());
    for (qsizetype i = _searchResults.size(); i < matches.size(); ++i) {
        const PdfTextSearcher::Match &match = matches[i];
        _searchResults.append(_searchResultFor(match.pageNumber, match.pageText, match.start, match.end, int(i),
                                               _textCache ? &_textCache->wordCensus() : nullptr, match.pieces));
    }
    if (_searchPanel)
        _searchPanel->setState(_searchQuery, _searchResults, _textSearcher && _textSearcher->isSearching());
    _updateReflowSearchMarks();
    emit searchResultsChanged();
}

void PdfReaderScreen::_updateReflowSearchMarks()
{
    if (!_reflowView)
        return;
    QList<PdfReflowSearchMark> marks;
    if (_textSearcher) {
        const QList<PdfTextSearcher::Match> &matches = _textSearcher->matches();
        const std::optional<int> current = _textSearcher->currentIndex();
        marks.reserve(matches.size());
        for (qsizetype i = 0; i < matches.size(); ++i)
            for (const auto &[start, end] : matches[i].ranges())
                marks.append({matches[i].pageNumber, start, end, current == int(i)});
    }
    _reflowView->setSearchMarks(marks);
}

void PdfReaderScreen::_showCurrentMatchInReflow()
{
    const std::optional<int> current = _textSearcher ? _textSearcher->currentIndex() : std::nullopt;
    if (!isReflowMode() || !current || !_reflowScrollController->isAttached())
        return;
    const PdfTextSearcher::Match &match = _textSearcher->matches()[*current];
    _reflowScrollController->jumpTo(match.pageNumber - 1);
    if (!_reflowView)
        return;
    // The panel floats over the list: the match is not left under it.
    QRectF covered;
    if (_searchPanel && _searchPanel->isVisible()) {
        QWidget *viewport = _reflowView->list()->viewport();
        covered = QRectF(viewport->mapFromGlobal(_searchPanel->mapToGlobal(QPoint(0, 0))), _searchPanel->size());
    }
    _reflowView->revealPageRange(match.pageNumber, match.ranges().constFirst().first,
                                 match.ranges().constFirst().second, covered);
}

namespace {

bool pdfExcerptWordUnit(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

// Whether a cut before `at` falls inside a word of the page text; a word
// broken with a hyphen at a line end is one word.
bool pdfExcerptInsideWord(const QString &text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return false;
    const QChar before = text.at(at - 1);
    const QChar after = text.at(at);
    if (pdfExcerptWordUnit(before) && pdfExcerptWordUnit(after))
        return true;
    // A hyphen inside a word ("Gutenberg-tm").
    if (PdfLineJoin::isHyphen(before) && at >= 2 && pdfExcerptWordUnit(text.at(at - 2)) && pdfExcerptWordUnit(after))
        return true;
    if (PdfLineJoin::isHyphen(after) && pdfExcerptWordUnit(before) && at + 1 < text.size()
        && pdfExcerptWordUnit(text.at(at + 1)))
        return true;
    if (after == QLatin1Char('\n') && PdfLineJoin::isHyphen(before))
        return at >= 2 && pdfExcerptWordUnit(text.at(at - 2)) && at + 1 < text.size()
            && pdfExcerptWordUnit(text.at(at + 1));
    if (before == QLatin1Char('\n') && at >= 2 && PdfLineJoin::isHyphen(text.at(at - 2)))
        return pdfExcerptWordUnit(after) && at >= 3 && pdfExcerptWordUnit(text.at(at - 3));
    return false;
}

// Where the context of an excerpt starts (`step` -1) or ends (+1): `context`
// units from the match, moved out to the edge of a word it would cut; a
// word running on for as long again (an address) stays cut.
qsizetype pdfExcerptEdge(const QString &text, qsizetype match, int step, int context)
{
    const qsizetype cut = std::clamp<qsizetype>(match + step * context, 0, text.size());
    for (qsizetype at = cut, moved = 0; moved <= context; at += step, ++moved) {
        if (!pdfExcerptInsideWord(text, at))
            return at;
    }
    return cut;
}

void pdfExcerptAppend(QString &excerpt, const QString &part, const PdfWordCensus *census)
{
    if (!excerpt.isEmpty() && !part.isEmpty()) {
        switch (PdfLineJoin::between(excerpt, part, census)) {
        case PdfLineJoin::Kind::space:
            if (!excerpt.back().isSpace() && !part.front().isSpace())
                excerpt += QLatin1Char(' ');
            break;
        case PdfLineJoin::Kind::dropHyphen:
            excerpt.chop(1);
            break;
        case PdfLineJoin::Kind::keepHyphen:
        case PdfLineJoin::Kind::runOn:
            break;
        }
    }
    excerpt += part;
}

} // namespace

SearchResult PdfReaderScreen::_searchResultFor(int page, const QString &pageText, int start, int end, int index,
                                               const PdfWordCensus *census, const QList<std::pair<int, int>> &pieces)
{
    SearchResult result;
    result.nodeId = QStringLiteral("page_") + QString::number(page);
    result.offset = index;
    // The panel shows this as the result's number: people count from one.
    result.paragraphIndex = index + 1;
    result.id = result.nodeId + QLatin1Char('#') + QString::number(index);
    // One line, read as running text: a word broken at a line end whole, no
    // word cut at the ends. The matched words stand together, in the order
    // search read them (their pieces where the page text holds their lines
    // apart), with the context before the first and after the last.
    const QList<std::pair<int, int>> ranges =
        pieces.size() > 1 ? pieces : QList<std::pair<int, int>>{{start, end}};
    const auto joined = [&](qsizetype from, qsizetype to) {
        return PdfLineJoin::join(pageText, from, to, PdfLineJoin::Hyphens::joinBrokenWords, census).text;
    };
    if (ranges.size() == 1) {
        result.excerpt = joined(pdfExcerptEdge(pageText, start, -1, kSearchExcerptContext),
                                pdfExcerptEdge(pageText, end, 1, kSearchExcerptContext));
    } else {
        QString excerpt;
        for (qsizetype i = 0; i < ranges.size(); ++i) {
            const qsizetype from =
                i == 0 ? pdfExcerptEdge(pageText, ranges[i].first, -1, kSearchExcerptContext) : ranges[i].first;
            qsizetype to = i + 1 == ranges.size() ? pdfExcerptEdge(pageText, ranges[i].second, 1, kSearchExcerptContext)
                                                  : ranges[i].second;
            // A piece ending at a word broken at its line end takes the
            // hyphen along, so the pieces join as reading joins them.
            if (i + 1 < ranges.size() && to < pageText.size() && PdfLineJoin::isHyphen(pageText.at(to))) {
                qsizetype after = to + 1;
                while (after < pageText.size() && pageText.at(after).isSpace() && pageText.at(after) != QLatin1Char('\n'))
                    ++after;
                if (after == pageText.size() || pageText.at(after) == QLatin1Char('\n'))
                    to = after;
            }
            QString part = joined(from, to);
            if (i > 0)
                part = part.trimmed();
            pdfExcerptAppend(excerpt, part, census);
        }
        result.excerpt = excerpt;
    }
    result.chapterTitle = QStringLiteral("p. ") + QString::number(page);
    return result;
}

ReaderSearchPanel *PdfReaderScreen::_buildSearchPanel()
{
    if (_searchPanel)
        return _searchPanel;
    QPointer<PdfReaderScreen> self(this);
    ReaderSearchPanel::Callbacks callbacks;
    callbacks.onSearch = [self](const QString &text) {
        if (self)
            self->_onSearchQueryChanged(text);
    };
    callbacks.onPrevious = [self] {
        if (self)
            self->_goToNeighbourMatch(false);
    };
    callbacks.onNext = [self] {
        if (self)
            self->_goToNeighbourMatch(true);
    };
    callbacks.onResultTap = [self](const QString &id) {
        if (self)
            self->_onSearchResultTap(id);
    };
    callbacks.onClear = [self] {
        if (self)
            self->_clearSearch();
    };
    callbacks.onClose = [self] {
        if (self)
            self->_closeSearch();
    };
    auto *panel = new ReaderSearchPanel(callbacks, _readingArea);
    panel->setObjectName(QStringLiteral("pdfSearchPanel"));
    // Below the floating toolbar (or the compact app bar).
    panel->setAnchor(20, _compact ? 64 : 84);
    panel->field()->setText(_searchQuery);
    panel->setState(_searchQuery, _searchResults, _textSearcher && _textSearcher->isSearching());
    _searchPanel = panel;
    return panel;
}

void PdfReaderScreen::_onSearchQueryChanged(const QString &text)
{
    _searchQuery = text;
    if (text.trimmed().isEmpty()) {
        if (_textSearcher)
            _textSearcher->resetTextSearch();
        _searchResults.clear();
        if (_searchPanel)
            _searchPanel->setState(_searchQuery, _searchResults, false);
        emit searchResultsChanged();
        return;
    }
    _ensureTextSearcher();
    // The excerpts read line-end hyphens as the document writes the words.
    if (_textCache)
        _textCache->startWordCensus();
    if (_textSearcher)
        _textSearcher->startTextSearch(text);
}

void PdfReaderScreen::_onSearchResultTap(const QString &id)
{
    const qsizetype hash = id.lastIndexOf(QLatin1Char('#'));
    bool ok = false;
    const int index = hash < 0 ? -1 : id.mid(hash + 1).toInt(&ok);
    if (!ok || index < 0 || !_textSearcher || index >= _textSearcher->matches().size())
        return;
    // In reflow mode the page viewer the searcher scrolls is hidden: the
    // list goes to the match.
    _textSearcher->goToMatchOfIndex(index);
    _showCurrentMatchInReflow();
}

void PdfReaderScreen::_goToNeighbourMatch(bool forward)
{
    if (!_textSearcher)
        return;
    if (forward)
        _textSearcher->goToNextMatch();
    else
        _textSearcher->goToPreviousMatch();
    // The searcher scrolls the page viewer, which reflow mode hides: the
    // list goes to the match, as a tapped result line does.
    _showCurrentMatchInReflow();
}

void PdfReaderScreen::_clearSearch()
{
    if (_searchPanel)
        _searchPanel->field()->clear();
    if (_textSearcher)
        _textSearcher->resetTextSearch();
    _searchQuery.clear();
    _searchResults.clear();
    if (_searchPanel)
        _searchPanel->setState(_searchQuery, _searchResults, false);
    emit searchResultsChanged();
}

void PdfReaderScreen::_closeSearch()
{
    _clearSearch();
    if (_showSearchPanel)
        _toggleSearch();
}

// --- keyboard ------------------------------------------------------------------------------

bool PdfReaderScreen::_handleGlobalKey(QKeyEvent *event)
{
    if (event->isAutoRepeat() || !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) || !_document)
        return false;
    const bool copyKey = event->matches(QKeySequence::Copy) || event->key() == Qt::Key_C;
    if (ReaderShortcutFilter::isEditingText(this)) {
        // The search box left focused copies the page's selection unless
        // text of its own is selected.
        if (!copyKey || !_searchPanel || QApplication::focusWidget() != _searchPanel->field()
            || _searchPanel->field()->hasSelectedText())
            return false;
    }
    if (copyKey) {
        const QString text = _selectedText();
        if (text.isEmpty())
            return false;
        QGuiApplication::clipboard()->setText(text);
        return true;
    }
    if (event->key() == Qt::Key_F && !ReaderShortcutFilter::isEditingText(this)) {
        _handleSearchShortcut();
        return true;
    }
    return false;
}

void PdfReaderScreen::_handleSearchShortcut()
{
    if (!_showSearchPanel)
        _toggleSearch();
    if (_searchPanel)
        _searchPanel->focusQueryLater();
}
