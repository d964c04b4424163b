/*
 * Draws one page of Project Gutenberg search results and loads it again when the search, the page
 * or the Reload button asks for it. These triggers end in loadPage, which stores its answers in
 * the members and then calls _showPage to bring the widgets in line with them. _takeSearch has to
 * run before loadPage whenever the controller's search is to take effect, because loadPage reads
 * only the stored copy. After its waits, loadPage checks that the screen still exists and that its
 * own load is still the newest before it changes a member.
 */
#include "features/gutenberg/presentation/gutenberg_screen.h"

#include "core/theme/check_is_mobile.h"
#include "core/utils/log_categories.h"
#include "features/books/public_import/public_book_opener.h"
#include "features/books/public_import/public_book_opener_widget_view.h"
#include "features/books/book_service.h"
#include "features/gutenberg/gutenberg_filter_controller.h"
#include "features/gutenberg/presentation/gutenberg_book_tile.h"
#include "features/gutenberg/presentation/gutenberg_database_catalog.h"
#include "features/gutenberg/presentation/gutenberg_filter_panel.h"
#include "features/gutenberg/presentation/gutenberg_header.h"
#include "features/gutenberg/presentation/gutenberg_screen_catalog.h"
#include "l10n/app_localizations.h"
#include "services/window_services.h"
#include "shared/widgets/page_controller_bar.h"

#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <limits>

// A widget given a parent under the window's style sheet keeps the
// application palette (Qt resolves no palette there); an empty palette makes
// it and its children take the parent's theme again.
void GutenbergScreen::adoptParentPalette(QWidget *widget)
{
    // A null widget or one without a parent is left as it is, having no theme to take over.
    if (widget && widget->parentWidget())
        widget->setPalette(QPalette());
}

GutenbergScreen::GutenbergScreen(WindowServices &services, GutenbergFilterController *controller, QWidget *parent)
    : QWidget(parent)
    , _catalog(std::make_unique<GutenbergDatabaseCatalog>(services.gutenbergDatabaseService()))
    , _controller(controller)
{
    // Held weakly: once the book service is gone, the user counts as an ordinary reader at the
    // next load.
    QPointer<BookService> books = services.bookService();
    _isAdmin = [books] { return books && books->isAdmin(); };
    _opener = std::make_unique<PublicBookOpener>(PublicBookOpener::forWindow(services),
                                                 std::make_unique<PublicBookOpenerWidgetView>(this, books.data()));
    _build();
}

GutenbergScreen::GutenbergScreen(std::unique_ptr<GutenbergScreenCatalog> catalog, std::function<bool()> isAdmin,
                                 std::unique_ptr<PublicBookOpener> opener, GutenbergFilterController *controller,
                                 QWidget *parent)
    : QWidget(parent)
    , _catalog(std::move(catalog))
    , _isAdmin(std::move(isAdmin))
    , _opener(std::move(opener))
    , _controller(controller)
{
    _build();
}

// Defined here rather than in the header, because the unique_ptr members need the complete
// catalogue and opener types to delete them.
GutenbergScreen::~GutenbergScreen() = default;

void GutenbergScreen::_build()
{
    setObjectName(QStringLiteral("gutenbergScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(6);
    _panel = new GutenbergFilterPanel(_controller, this);
    _panel->hide();
    column->addWidget(_panel);
    _header = new GutenbergHeader(this);
    column->addWidget(_header);

    _stack = new QStackedWidget(this);
    _errorLabel = new QLabel(_stack);
    _errorLabel->setObjectName(QStringLiteral("gutenbergError"));
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setWordWrap(true);
    // The label shows exception texts; plain text keeps any markup in them from being rendered.
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _scroll = new QScrollArea(_stack);
    _scroll->setObjectName(QStringLiteral("gutenbergBooks"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _list = new QWidget(_scroll);
    _listColumn = new QVBoxLayout(_list);
    _listColumn->setContentsMargins(0, 0, 4, 0);
    _listColumn->setSpacing(10);
    // The stretch stays the last item and pushes a short list to the top; _showPage inserts the
    // tiles before it.
    _listColumn->addStretch(1);
    _scroll->setWidget(_list);
    _stack->addWidget(_scroll);
    _stack->addWidget(_errorLabel);
    column->addWidget(_stack, 1);

    _pager = new PageControllerBar(0, 0, this);
    _pager->hide();
    column->addWidget(_pager, 0, Qt::AlignHCenter);

    // The returned task is dropped on purpose in these handlers: a QCoro task starts at once and
    // runs on without its handle.
    connect(_header, &GutenbergHeader::reloadRequested, this, [this] { loadPage(_page); });
    // The bar counts pages from 0, loadPage from 1: the bar's page 2 loads page 3.
    connect(_pager, &PageControllerBar::pageChanged, this, [this](int page) { loadPage(page + 1); });
    // A new search starts at page 1, as the old page number may not exist in the new result.
    if (_controller)
        connect(_controller, &GutenbergFilterController::revisionChanged, this, [this] {
            _takeSearch();
            loadPage(1);
        });
    if (_opener)
        connect(_opener.get(), &PublicBookOpener::openingsChanged, this, &GutenbergScreen::_updateTiles);
    _showPage();
    adoptParentPalette(this);
}

int GutenbergScreen::pageCount(qint64 total)
{
    // Rounds up, so a partly filled last page counts: 64 books give 95 / 32 = 2 pages, 65 give 96
    // / 32 = 3. Zero or a negative total gives no page.
    return total <= 0 ? 0 : int((total + pageSize - 1) / pageSize);
}

QCoro::Task<> GutenbergScreen::start()
{
    _takeSearch();
    QCoro::Task<> loading = loadPage(1);
    co_await loading;
}

// Without a controller the search is empty text with default filters.
void GutenbergScreen::_takeSearch()
{
    _query = _controller ? _controller->searchText() : QString();
    _filters = _controller ? _controller->filters() : GutenbergBookFilters{};
}

// Keeps the screen's own flag and the controller's in step, so that the sidebar and the header
// agree on whether a load runs.
void GutenbergScreen::_setLoading(bool loading)
{
    _loading = loading;
    if (_controller)
        _controller->setLoading(loading);
}

QCoro::Task<> GutenbergScreen::loadPage(int page)
{
    QPointer<GutenbergScreen> self(this);
    // Taking a new number makes every load still under way out of date; each compares its own
    // number after waiting.
    const int load = ++_loadNumber;
    _page = std::max(page, 1);
    _setLoading(true);
    // Drawn before the first wait: the header shows the load while the earlier books, or an
    // earlier error, stay in view until the answer comes.
    _showPage();

    const GutenbergBookFilters filters = _filters;
    const QString query = _query;
    // Asked once per load, so the page and the count of available books are made for the same
    // level of user.
    const bool admin = _isAdmin && _isAdmin();
    const int current = _page;
    GutenbergSearchResult result;
    qint64 available = 0;
    // Carried out of the try block because co_await is not allowed inside a catch handler, and the
    // failure path has to wait for isInstalled.
    std::optional<QString> failure;
    try {
        QCoro::Task<GutenbergSearchResult> fetching = _catalog->fetchBooks(filters, admin, current, query);
        result = co_await fetching;
        // The order of the test matters: self is checked first, since _loadNumber belongs to the
        // screen. An outdated load skips the count.
        if (self && load == _loadNumber) {
            QCoro::Task<qint64> counting = _catalog->totalAvailableBooksCount(admin);
            available = co_await counting;
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // A newer load owns the screen: this answer is out of date.
    if (!self || load != _loadNumber)
        co_return;
    if (failure) {
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to load Gutenberg books: ") + *failure;
        bool installed = true;
        try {
            QCoro::Task<bool> checking = _catalog->isInstalled();
            installed = co_await checking;
        } catch (const std::exception &) {
            // The failure's own text then stands.
        }
        // Checked a second time, because a newer load may have started or the screen may have gone
        // while isInstalled was awaited.
        if (!self || load != _loadNumber)
            co_return;
        // The stored books and total are left alone; _showPage covers them with the error and
        // hides the pager.
        _error = failure;
        _catalogueMissing = !installed;
        // No catalogue answered: the sidebar keeps no count of an earlier one.
        if (_controller)
            _controller->setResultCount(std::nullopt);
        _setLoading(false);
        _showPage();
        co_return;
    }
    _error.reset();
    _catalogueMissing = false;
    _books = result.books;
    _total = result.totalCount;
    _available = available;
    // The controller takes an int, so a larger total is capped first: 3,000,000,000 becomes
    // 2,147,483,647 instead of wrapping around.
    if (_controller)
        _controller->setResultCount(int(std::min<qint64>(_total, std::numeric_limits<int>::max())));
    _setLoading(false);
    _showPage();

    // The options come after the page is drawn, so the books do not wait for them. The loading
    // flag is already off here.
    QStringList categories;
    QStringList bookshelves;
    try {
        QCoro::Task<QStringList> loadingCategories = _catalog->availableCategories();
        categories = co_await loadingCategories;
        if (self && load == _loadNumber) {
            QCoro::Task<QStringList> loadingBookshelves = _catalog->availableBookshelves();
            bookshelves = co_await loadingBookshelves;
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || load != _loadNumber)
        co_return;
    if (failure) {
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to load Gutenberg filter options: ") + *failure;
        // The books stay stored, but the error label takes their place until a later load
        // succeeds.
        _error = failure;
        _showPage();
        co_return;
    }
    if (_controller)
        _controller->setAvailableOptions(categories, bookshelves);
}

void GutenbergScreen::_showPage()
{
    _header->setState(_loading, _total, _available);
    // Only the notice while there is no catalogue to reload or filter.
    _header->setVisible(!_catalogueMissing || _loading);
    if (_error) {
        const AppLocalizations *texts = AppLocalizations::of(this);
        const QString missing = texts ? texts->gutenbergNotInstalled()
                                      : QStringLiteral("Project Gutenberg is not installed. Install it from Explore first.");
        _errorLabel->setText(_catalogueMissing ? missing : *_error);
        _stack->setCurrentWidget(_errorLabel);
    } else {
        _stack->setCurrentWidget(_scroll);
    }
    // The tiles follow the stored books only; a load in flight keeps them.
    QList<GutenbergBook> shown;
    for (const GutenbergBookTile *tile : _tiles)
        shown << tile->book();
    // Tiles are made anew only when the books differ, so a reload with the same result keeps the
    // tiles and the scroll position.
    if (shown != _books) {
        for (GutenbergBookTile *tile : _tiles) {
            tile->hide();
            // Deleted once control is back in the event loop, so a tile whose signal led here is
            // not destroyed under its own call.
            tile->deleteLater();
        }
        _tiles.clear();
        for (const GutenbergBook &book : _books) {
            auto *tile = new GutenbergBookTile(book, _list);
            connect(tile, &GutenbergBookTile::readRequested, this, &GutenbergScreen::_read);
            // The last index is the stretch's. With three old tiles still in the layout the count
            // is 4, and the new tile goes to index 3, just before the stretch.
            _listColumn->insertWidget(_listColumn->count() - 1, tile);
            adoptParentPalette(tile);
            tile->show();
            _tiles << tile;
        }
        _scroll->ensureVisible(0, 0);
    }
    _updateTiles();
    const int pages = pageCount(_total);
    // Back to counting from 0 and kept in range: page 9 of 3 becomes index 2. The inner max keeps
    // the upper bound at 0 when there are no pages, as std::clamp needs bounds in order.
    _pager->setPages(std::clamp(_page - 1, 0, std::max(pages - 1, 0)), pages);
    _pager->setVisible(pages > 1 && !_error);
    _applyLayout();
}

void GutenbergScreen::_updateTiles()
{
    // The opener is asked by a key of source and book id, so book 84 is looked up as
    // "gutenberg:84". Without an opener no tile shows an import.
    for (GutenbergBookTile *tile : _tiles)
        tile->setImporting(_opener && _opener->isOpening(QStringLiteral("gutenberg:") + tile->book().bookId()));
}

void GutenbergScreen::_read(const GutenbergBook &book)
{
    // A book without an EPUB address cannot be opened, so the request is dropped.
    if (!_opener || !book.epubUrl())
        return;
    _opener->openGutenbergBook(book);
}

void GutenbergScreen::_applyLayout()
{
    // Depends on the current size and on _catalogueMissing, hence the calls from resizing, showing
    // and _showPage.
    _panel->setVisible(checkIsMobile(this) && !_catalogueMissing);
}

void GutenbergScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _applyLayout();
}

void GutenbergScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _applyLayout();
}

void GutenbergScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The missing-catalogue notice is looked up through this widget, so a new language or a new
    // parent can change its text.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)
        _showPage();
}
