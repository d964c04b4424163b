/*
 * Runs the catalogue page as a set of states. start() checks the repository, counts the works and
 * searches, while _search() repeats just the search once the controller's text or length filter
 * has changed; both end in _showResults() or _showMessage(). The whole answer stays in _results,
 * and _rebuildPage() turns the slice chosen by _page into rows. The controller works both ways: it
 * supplies text and length, and receives the loading flag and the result count. Construction goes
 * no further than State::starting, and _search() does nothing until start() has found the
 * catalogue installed.
 */
#include "features/aozora_bunko/presentation/aozora_bunko_screen.h"

#include "core/theme/check_is_mobile.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "features/aozora_bunko/aozora_filter_controller.h"
#include "features/aozora_bunko/aozora_repository.h"
#include "features/aozora_bunko/presentation/aozora_book_list_item.h"
#include "features/aozora_bunko/presentation/aozora_filter_panel.h"
#include "features/aozora_bunko/presentation/aozora_header.h"
#include "features/books/public_import/public_book_opener.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/page_controller_bar.h"
#include "shared/widgets/progress_spinner.h"

#include <QEvent>
#include <QHideEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace {

const QString kAozoraNotInstalledText = QStringLiteral("Aozora Bunko is not installed. Install it from Explore first.");

// Falls back to a fixed sentence for an exception without text, so the result is never empty. The
// coroutines rely on that: a null failure string is their sign of success.
QString aozoraScreenErrorText(const std::exception &e)
{
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("Failed to load the catalogue") : text;
}

} // namespace

// Takes ownership of the repository but not of the controller or the opener, which are held by
// QPointer and tested before each use. With a null controller the screen still loads, searching
// with no text and no length filter.
AozoraBunkoScreen::AozoraBunkoScreen(std::unique_ptr<AozoraRepository> repository,
                                     AozoraFilterController *controller, PublicBookOpener *opener, QWidget *parent)
    : QWidget(parent)
    , _repository(std::move(repository))
    , _controller(controller)
{
    setObjectName(QStringLiteral("AozoraBunkoScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(10);
    _header = new AozoraHeader(this);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. Pressing reload during a load is fine, because start() numbers its runs.
    connect(_header, &AozoraHeader::reloadRequested, this, [this] { start(); });
    column->addWidget(_header);
    _panel = new AozoraFilterPanel(controller, this);
    _panel->hide();
    column->addWidget(_panel);

    // The order of the addWidget() calls matters: message is page 0, spinner page 1 and the list
    // page 2, and _showResults() selects the list by that index.
    _stack = new QStackedWidget(this);
    _message = new QLabel(_stack);
    _message->setObjectName(QStringLiteral("aozoraMessage"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    // Error texts come from exceptions, so a "<" in them must show as typed and not be read as
    // markup.
    _message->setTextFormat(Qt::PlainText);
    _stack->addWidget(_message);

    _spinner = new QWidget(_stack);
    auto *spinnerColumn = new QVBoxLayout(_spinner);
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(new ProgressSpinner(32, std::nullopt, _spinner), 0, Qt::AlignCenter);
    spinnerColumn->addStretch(1);
    _stack->addWidget(_spinner);

    auto *listPage = new QWidget(_stack);
    auto *listPageColumn = new QVBoxLayout(listPage);
    listPageColumn->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(listPage);
    _scroll->setObjectName(QStringLiteral("aozoraResults"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _listHost = new QWidget(_scroll);
    _listHost->setObjectName(QStringLiteral("aozoraListHost"));
    _listColumn = new QVBoxLayout(_listHost);
    _listColumn->setContentsMargins(0, 0, 0, 0);
    _listColumn->setSpacing(8);
    // This stretch stays the last item of the column and pushes a short page's rows to the top;
    // _rebuildPage() inserts in front of it.
    _listColumn->addStretch(1);
    _scroll->setWidget(_listHost);
    _scroll->viewport()->setAutoFillBackground(false);
    listPageColumn->addWidget(_scroll, 1);
    _pager = new PageControllerBar(0, 0, listPage);
    connect(_pager, &PageControllerBar::pageChanged, this, &AozoraBunkoScreen::setPage);
    listPageColumn->addWidget(_pager, 0, Qt::AlignHCenter);
    _stack->addWidget(listPage);
    column->addWidget(_stack, 1);

    _searchTimer = new QTimer(this);
    _searchTimer->setSingleShot(true);
    _searchTimer->setInterval(kSearchDebounceMs);
    connect(_searchTimer, &QTimer::timeout, this, [this] { _search(); });
    if (controller)
        connect(controller, &AozoraFilterController::searchChanged, this, &AozoraBunkoScreen::_scheduleSearch);
    // From here on the helpers run, and they use the header, panel, stack and message, so those
    // parts must exist by now. No rows exist yet, so the import sync inside has nothing to update.
    setOpener(opener);
    _header->setCount(0, false);
    _showMessage(State::starting, QString());
    // Role names, resolved against the window's theme whenever it changes.
    ThemedStyle::set(
        this,
        QStringLiteral(
            "QLabel { color: {onSurface}; background: transparent; }"
            "QLabel#aozoraBookSubtitle, QLabel#aozoraBookStats, QLabel#aozoraLengthSection"
            " { color: {onSurfaceVariant}; }"
            "QLabel#aozoraMetadataChip { color: {onSurfaceVariant}; border: 1px solid {outlineVariant};"
            " border-radius: 10px; padding: 2px 8px; }"
            "QScrollArea#aozoraResults, QWidget#aozoraListHost { background: transparent; }"
            "AozoraBookListItem { background: {surfaceContainerLow}; border: 1px solid {outlineVariant};"
            " border-radius: 12px; }"
            "QPushButton#aozoraRead { background: {primary}; color: {onPrimary}; border: none; border-radius: 12px;"
            " padding: 7px 18px; }"
            "QPushButton#aozoraRead:disabled { background: {surfaceContainerHigh}; color: {onSurfaceVariant}; }"
            "QPushButton#aozoraReload, QPushButton#aozoraPanelReset { background: transparent; color: {primary};"
            " border: 1px solid {outlineVariant}; border-radius: 12px; padding: 5px 14px; }"
            "QPushButton[aozoraChip=\"true\"] { background: transparent; color: {onSurface};"
            " border: 1px solid {outlineVariant}; border-radius: 10px; padding: 3px 10px; }"
            "QPushButton[aozoraChip=\"true\"]:checked { background: {primary}; color: {onPrimary};"
            " border-color: {primary}; }"
            // No colour of its own: a style sheet colour would also set the
            // placeholder to half of it, too faint to read.
            "QLineEdit#aozoraPanelSearchField { background: {surfaceContainerHigh}; border: 1px solid {outlineVariant};"
            " border-radius: 8px; padding: 5px 8px; }"
            "QScrollBar:horizontal { height: 6px; background: transparent; border: none; }"
            "QScrollBar::handle:horizontal { background: {outlineVariant}; border-radius: 3px; min-width: 24px; }"
            "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; border: none; }"
            "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }"
            "QScrollBar:vertical { width: 8px; background: transparent; border: none; }"
            "QScrollBar::handle:vertical { background: {outlineVariant}; border-radius: 4px; min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

// The controller can outlive the screen, so its loading flag is cleared here; a load cut short by
// the destruction would otherwise leave it set. The connections go first, so that nothing
// signalled during that call can start the search timer again.
AozoraBunkoScreen::~AozoraBunkoScreen()
{
    _searchTimer->stop();
    if (_controller) {
        disconnect(_controller, nullptr, this, nullptr);
        _controller->setLoadingAndDownloading(false, false);
    }
}

// Swaps the opener at run time. The old one is disconnected first, so its changes no longer reach
// the rows, and the final sync redraws each "Read" button from the new one, or as idle when there
// is none.
void AozoraBunkoScreen::setOpener(PublicBookOpener *opener)
{
    if (_opener)
        disconnect(_opener, nullptr, this, nullptr);
    _opener = opener;
    if (opener)
        connect(opener, &PublicBookOpener::openingsChanged, this, &AozoraBunkoScreen::_syncImporting);
    _syncImporting();
}

QCoro::Task<> AozoraBunkoScreen::start()
{
    // The screen may be destroyed while the coroutine is suspended. After an await, self has to be
    // tested before any member is touched.
    QPointer<AozoraBunkoScreen> self(this);
    // Numbers this run. If reload is pressed during run 1, the counter becomes 2, and run 1 finds
    // 1 != 2 when it resumes and leaves without touching the display.
    const int generation = ++_startGeneration;
    _searchTimer->stop();
    bool installed = false;
    QString failure;
    try {
        QCoro::Task<bool> checking = _repository->isInstalled();
        installed = co_await checking;
    } catch (const std::exception &e) {
        failure = aozoraScreenErrorText(e);
    }
    // self comes first because the generation is itself a member and cannot be read once the
    // screen is gone.
    if (!self || generation != _startGeneration)
        co_return;
    // Opens or closes the gate for _scheduleSearch() and _search(). A failed check closes it too,
    // so typing starts no search until a later start() succeeds.
    _installed = installed && failure.isNull();
    if (!failure.isNull()) {
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to check the Aozora catalogue: ") + failure;
        _showMessage(State::error, failure);
        co_return;
    }
    if (!installed) {
        // Rows of a catalogue that was there before are removed along with their results, so none
        // can be opened from behind the notice.
        _results.clear();
        _rebuildPage();
        _showMessage(State::notInstalled, kAozoraNotInstalledText);
        co_return;
    }

    _setLoading(true);
    _showMessage(State::loading, QString());
    int count = 0;
    QList<AozoraBook> books;
    QString query;
    std::optional<AozoraContentLengthFilter> length;
    try {
        QCoro::Task<int> counting = _repository->getCatalogCount();
        count = co_await counting;
        // The repository belongs to the screen, so it is gone as well if the screen was destroyed
        // during the count. Text and length are read only now, after the count, so that the search
        // uses what was typed in the meantime.
        if (self) {
            query = _controller ? _controller->searchText() : QString();
            length = _controller ? _controller->contentLength() : std::nullopt;
            QCoro::Task<QList<AozoraBook>> searching = _repository->search(query, length);
            books = co_await searching;
        }
    } catch (const std::exception &e) {
        failure = aozoraScreenErrorText(e);
    }
    if (!self || generation != _startGeneration)
        co_return;
    // Compares only after success. When counting threw, query and length were never read, and a
    // difference from the controller would hide the error.
    if (failure.isNull() && _controller
        && (_controller->searchText() != query || _controller->contentLength() != length)) {
        // The user typed meanwhile: the newer search shows (or showed) its
        // own answer, and sets loading back when it ends.
        _catalogCount = count;
        // Loading is passed on as it stands, since the newer search may still be running or may
        // already have finished.
        _header->setCount(count, _loading);
        co_return;
    }
    _setLoading(false);
    if (!failure.isNull()) {
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to load the Aozora catalogue: ") + failure;
        _showMessage(State::error, failure);
        co_return;
    }
    _catalogCount = count;
    _header->setCount(count, false);
    _showResults(std::move(books));
}

// Starting a running timer restarts it, so a burst of changes gives one search: changes at 0, 100
// and 150 ms lead to a single search at 330 ms. Before the catalogue is known to be installed
// nothing is scheduled, because start() reads the current text itself.
void AozoraBunkoScreen::_scheduleSearch()
{
    if (_installed)
        _searchTimer->start();
}

QCoro::Task<> AozoraBunkoScreen::_search()
{
    if (!_installed || !_controller)
        co_return;
    QPointer<AozoraBunkoScreen> self(this);
    // Text and length are copied before the await, to be compared with the controller's values
    // afterwards. That comparison is what recognises an outdated answer; there is no run number
    // here as in start().
    const QString query = _controller->searchText();
    const std::optional<AozoraContentLengthFilter> length = _controller->contentLength();
    _setLoading(true);
    QList<AozoraBook> books;
    QString failure;
    try {
        QCoro::Task<QList<AozoraBook>> searching = _repository->search(query, length);
        books = co_await searching;
    } catch (const std::exception &e) {
        failure = aozoraScreenErrorText(e);
    }
    // An outdated answer, failed or not, returns before loading is switched off, so the spinner
    // texts stay until the newer search ends.
    if (!self || !_controller)
        co_return;
    // The text or filter moved on: a newer search is waiting or running.
    if (_controller->searchText() != query || _controller->contentLength() != length)
        co_return;
    _setLoading(false);
    if (!failure.isNull()) {
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to search the Aozora catalogue: ") + failure;
        _showMessage(State::error, failure);
        co_return;
    }
    _showResults(std::move(books));
}

// Keeps the header and the controller in step. The header is given the last known catalogue count,
// which it shows again once loading ends; the controller's downloading flag is false in both
// cases.
void AozoraBunkoScreen::_setLoading(bool loading)
{
    _loading = loading;
    _header->setCount(_catalogCount, loading);
    if (_controller)
        _controller->setLoadingAndDownloading(loading, false);
}

// Replaces the whole answer and goes back to the first page, since the old page number may lie
// past the end of a shorter list. An empty answer is still State::results but shows the message
// page, a pairing that changeEvent() looks for.
void AozoraBunkoScreen::_showResults(QList<AozoraBook> books)
{
    _results = std::move(books);
    _page = 0;
    if (_controller)
        _controller->setResultCount(int(_results.size()));
    _rebuildPage();
    if (_results.isEmpty()) {
        const AppLocalizations *texts = AppLocalizations::of(this);
        _showMessage(State::results, texts ? texts->noMatchingAozoraWorks() : QStringLiteral("No matching works"));
        return;
    }
    _state = State::results;
    _error.clear();
    _stack->setCurrentIndex(2);
}

void AozoraBunkoScreen::_showMessage(State state, const QString &text)
{
    // The state has to be stored before _applyCompact() runs below, because the panel's visibility
    // depends on it.
    _state = state;
    _error = state == State::error ? text : QString();
    // No catalogue answered: the sidebar keeps no count of an earlier one.
    if (_controller && (state == State::error || state == State::notInstalled))
        _controller->setResultCount(std::nullopt);
    // Only the notice while there is no catalogue to filter or reload; a
    // catalogue installed since brings the header back with its loading.
    _header->setVisible(state != State::notInstalled);
    _applyCompact();
    if (state == State::loading) {
        _stack->setCurrentWidget(_spinner);
        return;
    }
    _message->setText(text);
    _stack->setCurrentWidget(_message);
}

// Cuts one page out of the list; negative pages and pages past the end give an empty list. With 45
// results, page 2 starts at 40 and holds 5 works, while page 3 would start at 60 and is empty. The
// product is computed as qsizetype so that a large page number does not overflow int.
QList<AozoraBook> AozoraBunkoScreen::pageOf(const QList<AozoraBook> &results, int page)
{
    if (page < 0 || qsizetype(page) * kPageSize >= results.size())
        return {};
    return results.mid(qsizetype(page) * kPageSize, kPageSize);
}

// Rounds up by adding one less than a page before dividing: 45 results give 64 / 20 = 3 pages, 40
// give 59 / 20 = 2, and none give 19 / 20 = 0.
int AozoraBunkoScreen::pageCountOf(qsizetype resultCount)
{
    return int((resultCount + kPageSize - 1) / kPageSize);
}

// Choosing the page already shown does nothing, so the list keeps its scroll position. The range
// is not checked here; pageOf() gives no rows for a page outside it.
void AozoraBunkoScreen::setPage(int page)
{
    if (page == _page)
        return;
    _page = page;
    _rebuildPage();
}

// Rows are built for the current page only, so a long answer costs at most 20 widgets. Deleting a
// row also takes it out of the layout, and _items must be emptied straight after, as it holds
// plain pointers.
void AozoraBunkoScreen::_rebuildPage()
{
    for (AozoraBookListItem *item : std::as_const(_items))
        delete item;
    _items.clear();
    const QList<AozoraBook> books = pageOf(_results, _page);
    for (const AozoraBook &book : books) {
        auto *item = new AozoraBookListItem(book, _listHost);
        connect(item, &AozoraBookListItem::readRequested, this, &AozoraBunkoScreen::_openWork);
        // One before the end, in front of the stretch: with only the stretch present the first row
        // goes to index 0, the next to index 1, which keeps the order of the results.
        _listColumn->insertWidget(_listColumn->count() - 1, item);
        _items << item;
    }
    // New rows know nothing of openings already under way, so a work being imported is marked
    // again when its page returns.
    _syncImporting();
    const int pages = pageCount();
    _pager->setPages(_page, pages);
    _pager->setVisible(pages > 1);
    _scroll->verticalScrollBar()->setValue(0);
}

// Runs whenever the opener's set of openings changes and after each rebuild. The key, "aozora:"
// plus the work id, must be built the same way here and in _openWork().
void AozoraBunkoScreen::_syncImporting()
{
    for (AozoraBookListItem *item : std::as_const(_items))
        item->setImporting(_opener && _opener->isOpening(QStringLiteral("aozora:") + item->book().workId));
}

// A work already being opened is not requested a second time, even if its row has not been updated
// yet.
void AozoraBunkoScreen::_openWork(const AozoraBook &book)
{
    if (!_opener || _opener->isOpening(QStringLiteral("aozora:") + book.workId))
        return;
    _opener->openAozoraWork(book);
}

// Called on show, on resize and with each message, since both the window's size and the state
// decide whether the panel is visible.
void AozoraBunkoScreen::_applyCompact()
{
    _compact = checkIsMobile(this);
    _panel->setVisible(_compact && _state != State::notInstalled);
}

void AozoraBunkoScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _applyCompact();
}

void AozoraBunkoScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _applyCompact();
}

// A spontaneous hide comes from the window system, for instance when the window is minimised, and
// lets a waiting search go ahead.
void AozoraBunkoScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Leaving the page drops a search still waiting; coming back starts again.
    if (!event->spontaneous())
        _searchTimer->stop();
}

void AozoraBunkoScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Empty results in State::results mean that the "no matches" notice is showing, the one
    // translated text this class sets itself. Other messages must not be overwritten by it.
    if (event->type() == QEvent::LanguageChange && _results.isEmpty() && _state == State::results) {
        const AppLocalizations *texts = AppLocalizations::of(this);
        _message->setText(texts ? texts->noMatchingAozoraWorks() : QStringLiteral("No matching works"));
    }
}
