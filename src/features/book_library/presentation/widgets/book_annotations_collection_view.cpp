/*
 * Shows a user's annotations as a paged grid of book cards, as the paged list of one expanded
 * book, and as results in a search panel floating above both. Database watches, filter and page
 * changes and a return to the view start coroutine loads; a load stores its answer in the members
 * and calls _render, which picks the visible page from that state. Page, expanded and search loads
 * have a generation counter each, so an older answer that arrives late is dropped. Cards and list
 * items are rebuilt on a render, while context buttons are also refreshed in place when the
 * waiting room changes.
 */
#include "features/book_library/presentation/widgets/book_annotations_collection_view.h"

#include "core/theme/themed_style.h"
#include "features/book_library/presentation/widgets/css_color.h"
#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "core/theme/check_is_mobile.h"
#include "core/utils/log_categories.h"
#include "features/ai_context/ai_context_waiting_room.h"
#include "features/auth/auth_service.h"
#include "features/book_library/presentation/handle_open_book.h"
#include "features/book_library/presentation/widgets/annotation_book_card.h"
#include "features/book_library/presentation/widgets/annotation_filter_controller.h"
#include "features/book_library/presentation/widgets/annotation_icons.h"
#include "features/book_library/presentation/widgets/annotation_list_item.h"
#include "features/book_library/presentation/widgets/annotation_search_panel.h"
#include "features/book_library/presentation/widgets/book_cover.h"
#include "features/book_library/presentation/widgets/collection_pagination_controls.h"
#include "features/book_library/presentation/widgets/library_bar_icons.h"
#include "features/books/book_service.h"
#include "reader_stores/highlight_manager.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "streamdown/markdown_plain_text.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"
#include "shared/widgets/progress_spinner.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Inks of the context buttons: orange when a part of a book's annotations is in the waiting room,
// purple when all are. They are fixed and do not follow the theme. fromRgba reads the leading byte
// as alpha, so both are opaque.
const QColor kPartialOrange = QColor::fromRgba(0xFFFF9800);
const QColor kAllPurple = QColor::fromRgba(0xFF9C27B0);

// Leaves services.queries unset, so the main constructor builds the queries from the database.
// Whoever fills in queries replaces the reads of the page, expanded and search loads with their
// own.
BookAnnotationsCollectionServices servicesOf(WindowServices &context)
{
    BookAnnotationsCollectionServices services;
    services.database = context.database();
    services.bookService = context.bookService();
    services.highlights = &context.highlightManager();
    services.waitingRoom = context.aiContextWaitingRoom();
    services.authService = context.authService();
    services.existence = &context.cachedFileExistence();
    services.themes = &context.themeManager();
    return services;
}

// Removes a widget that may be on the call stack (a tapped card).
void retire(QWidget *widget)
{
    // Null is accepted, so callers can pass a header that has not been built yet.
    if (!widget)
        return;
    // Hidden and unparented now, so the widget leaves its layout at once, while the object itself
    // lives until the event loop deletes it and a click handler still running on it can finish.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

// --- construction ----------------------------------------------------------------------------

BookAnnotationsCollectionView::BookAnnotationsCollectionView(BookAnnotationsCollectionServices services,
                                                             AnnotationFilterController *filters, double bottomInset,
                                                             std::function<void()> onAnnotationChat,
                                                             std::function<void(bool)> onEmptyChanged, QWidget *parent)
    : QWidget(parent)
    , _services(std::move(services))
    , _queries(_services.queries ? *_services.queries : AnnotationCollectionQueries::fromDatabase(_services.database))
    , _filterController(filters)
    , _bottomInset(bottomInset)
    , _onAnnotationChat(std::move(onAnnotationChat))
    , _onEmptyChanged(std::move(onEmptyChanged))
{
    setObjectName(QStringLiteral("bookAnnotationsCollectionView"));
    // The widgets have to exist before anything below: _checkUser ends in _render and
    // _updateSearchPanel, which use the pages, the bars and the panel without null checks.
    _build();
    // Installed on the application because a key press goes to whichever widget has the focus,
    // such as a card or the search field. eventFilter then narrows the events down to this view's
    // window.
    qApp->installEventFilter(this);
    if (_filterController) {
        connect(_filterController, &AnnotationFilterController::changed, this,
                &BookAnnotationsCollectionView::_onFilterChanged);
        // Records the filters the first load will use. A later changed signal that brings the same
        // values is then recognised by _onFilterChanged and starts no second load.
        const AnnotationQueryFilters now = _filters();
        _lastColors = now.colors;
        _lastBookUuid = now.bookUuid;
        _lastAuthor = now.author;
        if (const auto range = _filterController->selectedDateRange()) {
            _lastStart = range->start;
            _lastEnd = range->end;
        }
    }
    if (_services.waitingRoom)
        connect(_services.waitingRoom, &AIContextWaitingRoom::changed, this,
                &BookAnnotationsCollectionView::_refreshContextButtons);
    if (_services.bookService)
        connect(_services.bookService, &BookService::changed, this, &BookAnnotationsCollectionView::_checkUser);
    // Starts the first load: an id that differs from the stored one makes _checkUser subscribe to
    // the database and read the page.
    _checkUser();
}

BookAnnotationsCollectionView::BookAnnotationsCollectionView(WindowServices &context, AnnotationFilterController *filters,
                                                             double bottomInset, std::function<void()> onAnnotationChat,
                                                             std::function<void(bool)> onEmptyChanged, QWidget *parent)
    : BookAnnotationsCollectionView(servicesOf(context), filters, bottomInset, std::move(onAnnotationChat),
                                    std::move(onEmptyChanged), parent)
{
}

BookAnnotationsCollectionView::~BookAnnotationsCollectionView()
{
    // Done while the members are still alive, so no application event reaches eventFilter during
    // their destruction.
    qApp->removeEventFilter(this);
}

// Builds the five pages of the stack once: loading, placeholder, message, grid and expanded. Their
// frames stay for the life of the view; _render fills in the changing content and switches between
// them. The pagination bars and the search panel are in no layout, and _placeOverlays positions
// them by hand.
void BookAnnotationsCollectionView::_build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    layout->addWidget(_stack);

    _loadingPage = new QWidget(_stack);
    auto *loadingLayout = new QVBoxLayout(_loadingPage);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new ProgressSpinner(36, std::nullopt, _loadingPage), 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    _stack->addWidget(_loadingPage);

    _placeholderPage = new QWidget(_stack);
    auto *placeholder = new QVBoxLayout(_placeholderPage);
    placeholder->addStretch(1);
    _placeholderIcon = new QLabel(_placeholderPage);
    _placeholderIcon->setAlignment(Qt::AlignCenter);
    placeholder->addWidget(_placeholderIcon);
    _placeholderTitle = new QLabel(_placeholderPage);
    _placeholderTitle->setObjectName(QStringLiteral("annotationsEmptyTitle"));
    _placeholderTitle->setAlignment(Qt::AlignCenter);
    placeholder->addWidget(_placeholderTitle);
    _placeholderText = new QLabel(_placeholderPage);
    _placeholderText->setObjectName(QStringLiteral("annotationsEmptyDescription"));
    _placeholderText->setAlignment(Qt::AlignCenter);
    _placeholderText->setWordWrap(true);
    // Wrapped text gets the height for the width the layout gives it only
    // without an alignment in the layout: the column is kept to kTextWidth
    // by the page's side margins instead (see eventFilter).
    placeholder->addWidget(_placeholderText);
    placeholder->addStretch(1);
    _placeholderPage->installEventFilter(this);
    _stack->addWidget(_placeholderPage);

    _messagePage = new QWidget(_stack);
    auto *message = new QVBoxLayout(_messagePage);
    _messageLabel = new QLabel(_messagePage);
    _messageLabel->setObjectName(QStringLiteral("annotationsMessage"));
    _messageLabel->setAlignment(Qt::AlignCenter);
    _messageLabel->setWordWrap(true);
    message->addWidget(_messageLabel);
    _stack->addWidget(_messagePage);

    _gridPage = new QWidget(_stack);
    auto *gridLayout = new QVBoxLayout(_gridPage);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    _gridScroll = new QScrollArea(_gridPage);
    _gridScroll->setObjectName(QStringLiteral("annotationsGridScroll"));
    _gridScroll->setWidgetResizable(true);
    _gridScroll->setFrameShape(QFrame::NoFrame);
    _gridScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gridLayout->addWidget(_gridScroll);
    // Starts with zero items; _renderGrid sets the real page and total. Its parent is the page and
    // not the layout, which lets it float over the scrolling cards.
    _pagination = new CollectionPaginationControls(0, 0, AnnotationCollectionQueries::kBooksPerPage,
                                                   [this](int page) { setPage(page); }, _gridPage);
    _pagination->setObjectName(QStringLiteral("annotationsPagination"));
    _stack->addWidget(_gridPage);
    // The view paints the surface; the lists draw nothing under their cards.
    for (QScrollArea *scroll : {_gridScroll}) {
        scroll->viewport()->setAutoFillBackground(false);
        ThemedStyle::set(scroll, ThemedStyle::transparentScrollArea() +
                                     QStringLiteral(" QScrollArea > QWidget > QWidget { background: transparent; }"));
    }

    _expandedPageWidget = new QWidget(_stack);
    auto *expandedLayout = new QVBoxLayout(_expandedPageWidget);
    expandedLayout->setContentsMargins(0, 0, 0, 0);
    expandedLayout->setSpacing(0);
    _expandedScroll = new QScrollArea(_expandedPageWidget);
    _expandedScroll->setObjectName(QStringLiteral("annotationsExpandedScroll"));
    _expandedScroll->setWidgetResizable(true);
    _expandedScroll->setFrameShape(QFrame::NoFrame);
    _expandedScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Drives the hiding of the header in compact windows. The connection stays for good, as only
    // the content of the scroll area is exchanged later, not its scroll bar.
    connect(_expandedScroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &BookAnnotationsCollectionView::_onExpandedScroll);
    expandedLayout->addWidget(_expandedScroll, 1);
    _expandedPagination = new CollectionPaginationControls(0, 0, AnnotationCollectionQueries::kAnnotationsPerPage,
                                                           [this](int page) { setExpandedPage(page); },
                                                           _expandedPageWidget);
    _expandedPagination->setObjectName(QStringLiteral("annotationsExpandedPagination"));
    _stack->addWidget(_expandedPageWidget);
    _expandedScroll->viewport()->setAutoFillBackground(false);
    ThemedStyle::set(_expandedScroll, ThemedStyle::transparentScrollArea() +
                                          QStringLiteral(" QScrollArea > QWidget > QWidget { background: transparent; }"));

    // A child of the view and not of a stack page, so it stays visible when the stack switches
    // between the grid and an expanded book.
    _searchPanel = new AnnotationSearchPanel(this);
    _searchPanel->hide();
    connect(_searchPanel, &AnnotationSearchPanel::queryEdited, this, &BookAnnotationsCollectionView::runSearch);
    connect(_searchPanel, &AnnotationSearchPanel::clearRequested, this, &BookAnnotationsCollectionView::clearSearch);
    connect(_searchPanel, &AnnotationSearchPanel::closeRequested, this, &BookAnnotationsCollectionView::toggleSearch);
    connect(_searchPanel, &AnnotationSearchPanel::resultTapped, this,
            &BookAnnotationsCollectionView::openSearchResult);
}

// --- user, watches, filters --------------------------------------------------------------------

void BookAnnotationsCollectionView::_checkUser()
{
    // Without a book service the view works for the user id "guest", which also goes into the
    // queries.
    const QString id = _services.bookService ? _services.bookService->currentUserId() : QStringLiteral("guest");
    // The book service may signal without a change of user. An equal id keeps the page, the
    // expanded book and the search results as they are.
    if (_userId == id)
        return;
    _userId = id;
    _loading = true;
    _page = 0;
    _expandedBook.reset();
    // Raising these two counters throws away expanded and search answers still under way for the
    // former user. The page counter is raised by _loadData, which _subscribe calls below.
    ++_expandedGeneration;
    ++_searchGeneration;
    _searchResults.clear();
    _searchBooks.clear();
    _updateSearchPanel();
    _render();
    _subscribe();
}

void BookAnnotationsCollectionView::_subscribe()
{
    // Both old watches are released before new ones are made, so none that counts the former
    // user's rows remains even when creating a new one throws.
    _booksWatch.reset();
    _annotationsWatch.reset();
    if (_services.database) {
        const QString uid = userId();
        try {
            // Both watches only count: they are triggers, the page load reads.
            auto books = _services.database->watchCustomSelect(
                QStringLiteral("SELECT COUNT(*) AS n FROM \"books\" WHERE \"user_id\" = ?"), {uid},
                {QStringLiteral("books")});
            connect(books.get(), &WatchedQueryBase::updated, this, [this] { _loadData(); });
            _booksWatch = std::move(books);
            auto annotations = _services.database->watchCustomSelect(
                QStringLiteral("SELECT COUNT(*) AS n FROM \"annotations\" WHERE \"user_id\" = ? AND \"is_deleted\" = 0"
                               " AND \"type\" IN ('highlight', 'note')"),
                {uid}, {QStringLiteral("annotations")});
            // A change of annotations can alter the open book's list as well, so both loads run.
            // The books watch above reloads the page data only.
            connect(annotations.get(), &WatchedQueryBase::updated, this, [this] {
                _loadData();
                if (_expandedBook)
                    _loadExpandedBookData();
            });
            _annotationsWatch = std::move(annotations);
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << "Failed to watch annotations: " + QString::fromUtf8(e.what());
        }
    }
    // Runs whether or not the watches could be set up, so the view gets its content even without
    // them.
    _loadData();
}

// Takes a snapshot of the user id and the controller's filters for one request. Without a
// controller only the user id is set, which means no restriction by colour, book, author or date.
AnnotationQueryFilters BookAnnotationsCollectionView::_filters() const
{
    AnnotationQueryFilters filters;
    filters.userId = userId();
    if (!_filterController)
        return filters;
    filters.colors = _filterController->selectedColorStrings();
    filters.bookUuid = _filterController->selectedBookUuid();
    filters.author = _filterController->selectedAuthor();
    // A range from the 3rd to the 5th becomes the 3rd at 00:00:00 up to the 5th at 23:59:59. A
    // single day works the same way, with equal start and end days.
    if (const auto range = _filterController->selectedDateRange()) {
        // Both days are included whole.
        filters.startDate = QDateTime(range->start, QTime(0, 0));
        filters.endDate = QDateTime(range->end, QTime(23, 59, 59));
    }
    return filters;
}

void BookAnnotationsCollectionView::_onFilterChanged()
{
    if (!_filterController)
        return;
    const QStringList colors = _filterController->selectedColorStrings();
    const auto book = _filterController->selectedBookUuid();
    const auto author = _filterController->selectedAuthor();
    const auto range = _filterController->selectedDateRange();
    const std::optional<QDate> start = range ? std::optional<QDate>(range->start) : std::nullopt;
    const std::optional<QDate> end = range ? std::optional<QDate>(range->end) : std::nullopt;
    // _loadData hands its books and authors to the controller, whose notification can arrive here.
    // Without this comparison that notification would start another load, which would notify
    // again, and so on.
    if (colors == _lastColors && book == _lastBookUuid && author == _lastAuthor && start == _lastStart
        && end == _lastEnd)
        return;
    _lastColors = colors;
    _lastBookUuid = book;
    _lastAuthor = author;
    _lastStart = start;
    _lastEnd = end;
    // The spinner covers the grid or the expanded book until the page load has answered, so rows
    // of the former filters are not shown under the new ones.
    _setLoading(true);
    _loadData();
    // The filters apply to the open book too. Its load has a counter of its own and may answer
    // before or after the page load.
    if (_expandedBook)
        _loadExpandedBookData();
}

// --- loads -----------------------------------------------------------------------------------

QCoro::Task<> BookAnnotationsCollectionView::_loadData()
{
    // Marks this call as the newest. If load 4 is still waiting when load 5 starts, 4 no longer
    // equals the counter after the wait and leaves the members untouched.
    const int generation = ++_pageGeneration;
    // The filters and the page are copied before the wait, so a change made meanwhile cannot mix
    // into this request; it starts one of its own.
    const AnnotationPageRequest request{_filters(), _page};
    // The view may be destroyed while the query runs. After the co_await members are reached
    // through this pointer, and only once it has been checked.
    QPointer<BookAnnotationsCollectionView> self(this);
    std::optional<AnnotationPageData> data;
    QString failure;
    // The handlers only note the failure. It is dealt with after the generation check, so a
    // superseded load neither logs nor ends the spinner of the load that replaced it.
    try {
        data = co_await _queries.loadPage(request);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // Only the newest load decides what is shown.
    if (!self || generation != self->_pageGeneration)
        co_return;
    if (!data) {
        qCWarning(lcLibrary).noquote() << "Error loading paginated annotations: " + failure;
        // Ends the spinner even though nothing was read; the books and annotations of the last
        // applied load stay in place and are shown again.
        self->_loading = false;
        self->_render();
        co_return;
    }
    if (self->_filterController)
        self->_filterController->setAllUserBooksAndAuthors(data->allBooks, data->authors);
    // The controller's notification may have started a newer load.
    if (generation != self->_pageGeneration)
        co_return;
    // The order of uuids decides the order of the cards, not the order of rows. With uuids b, a, c
    // and rows a, b the page becomes b, a and a dummy book for c, so annotations whose book row is
    // absent still get a card.
    std::vector<Book> pageBooks;
    for (const QString &uuid : data->uuids) {
        const auto row = std::find_if(data->rows.begin(), data->rows.end(),
                                      [&uuid](const Book &book) { return book.uuid == uuid; });
        pageBooks.push_back(row != data->rows.end() ? *row : _createDummyBook(uuid, self->userId()));
    }
    self->_pageBooks = std::move(pageBooks);
    // Takes over the page number that came with the data, so the pagination bar names the page
    // these rows belong to even if another one was asked for.
    self->_page = data->page;
    self->_allAnnotations = data->annotations;
    // Counts come from the complete lists, because a card gets a shortened list of previews and
    // could not work out the total from it.
    self->_counts.clear();
    for (auto it = data->annotations.cbegin(); it != data->annotations.cend(); ++it)
        self->_counts.insert(it.key(), int(it.value().size()));
    self->_totalBooks = data->total;
    self->_loading = false;
    self->_render();
    emit self->pageApplied();
    // Called after the view has rendered. Zero books count as empty here whether or not a filter
    // is set; telling those two cases apart is left to display().
    if (self->_onEmptyChanged)
        self->_onEmptyChanged(data->total == 0);
}

QCoro::Task<> BookAnnotationsCollectionView::_loadExpandedBookData()
{
    if (!_expandedBook)
        co_return;
    // A counter separate from that of the page load: a new grid load does not cancel the expanded
    // one, and the other way round.
    const int generation = ++_expandedGeneration;
    const ExpandedBookRequest request{_filters(), _expandedBook->uuid, _expandedPage};
    QPointer<BookAnnotationsCollectionView> self(this);
    std::optional<ExpandedBookData> data;
    QString failure;
    try {
        data = co_await _queries.loadExpandedBook(request);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self || generation != self->_expandedGeneration)
        co_return;
    if (!data) {
        // A failed load leaves the list and the count of the expanded page as they were; only the
        // log tells of it.
        qCWarning(lcLibrary).noquote() << "Error loading expanded book annotations: " + failure;
        co_return;
    }
    // The answer must belong to the book that is open now; otherwise one book's annotations would
    // appear under another book's header.
    if (!self->_expandedBook || self->_expandedBook->uuid != data->bookUuid)
        co_return;
    self->_expandedPage = data->page;
    self->_expandedPageAnnotations = data->pageAnnotations;
    self->_expandedTotal = data->total;
    // The complete list goes into the map that the grid uses too. The context button judges and
    // toggles all the book's annotations by it, not only those on the visible page.
    self->_allAnnotations.insert(data->bookUuid, data->all);
    self->_render();
    emit self->expandedApplied();
}

void BookAnnotationsCollectionView::_setLoading(bool loading)
{
    // Rendering rebuilds widgets, so an unchanged state does nothing. Callers that need a fresh
    // render in any case call _render themselves.
    if (_loading == loading)
        return;
    _loading = loading;
    _render();
}

void BookAnnotationsCollectionView::setPage(int page)
{
    // Negative pages become 0. No upper limit is applied here; the load's answer brings the page
    // number that is kept.
    _page = std::max(0, page);
    _setLoading(true);
    _loadData();
}

void BookAnnotationsCollectionView::setExpandedPage(int page)
{
    // Unlike setPage, this shows no spinner: the current list stays visible until the new page has
    // been read.
    _expandedPage = std::max(0, page);
    _loadExpandedBookData();
}

// --- expanding --------------------------------------------------------------------------------

void BookAnnotationsCollectionView::expandBook(const Book &book)
{
    // The former book's annotations and total are cleared along with the change, so the first
    // render below cannot show them under the new header.
    _expandedBook = book;
    _expandedPage = 0;
    _expandedPageAnnotations.clear();
    _expandedTotal = 0;
    _headerHidden = false;
    // Has to come before _render, because _renderExpanded carries the current scroll position over
    // to the new content. _headerHidden is already false, so the resulting scroll signal changes
    // nothing.
    _expandedScroll->verticalScrollBar()->setValue(0);
    _render();
    _loadExpandedBookData();
}

void BookAnnotationsCollectionView::closeExpandedBook()
{
    if (!_expandedBook)
        return;
    _expandedBook.reset();
    // Drops an expanded load that is still running; its answer would otherwise be applied after
    // the user has gone back to the grid.
    ++_expandedGeneration;
    _headerHidden = false;
    _render();
    _gridScroll->verticalScrollBar()->setValue(0);
}

// Returns true when the step back was used up by closing the expanded book. On false the caller
// can treat it as a step out of the view.
bool BookAnnotationsCollectionView::handleBackNavigation()
{
    if (!_expandedBook)
        return false;
    closeExpandedBook();
    return true;
}

Book BookAnnotationsCollectionView::_pageBookOr(const Book &book) const
{
    // The page's books are read again with every load, so a copy found here is newer than the one
    // stored when the book was expanded. A book opened from a search result may not be on the
    // page, and then the given copy is used.
    for (const Book &pageBook : _pageBooks) {
        if (pageBook.uuid == book.uuid)
            return pageBook;
    }
    return book;
}

void BookAnnotationsCollectionView::_onExpandedScroll(int offset)
{
    // Wider windows keep the header in place at any scroll position.
    if (!isCompact())
        return;
    const bool hidden = offset > kHeaderHideOffset;
    // Scrolling sends many values; visibility is touched only when the offset crosses
    // kHeaderHideOffset in either direction.
    if (hidden == _headerHidden)
        return;
    _headerHidden = hidden;
    if (_expandedHeader)
        _expandedHeader->setVisible(!hidden);
}

// --- actions ----------------------------------------------------------------------------------

void BookAnnotationsCollectionView::copyAnnotation(const Annotation &annotation)
{
    QApplication::clipboard()->setText(copyText(annotation));
    const AppLocalizations *texts = AppLocalizations::of(this);
    CopyableSnackBar::show(this, texts ? texts->copiedToClipboard() : QStringLiteral("Copied to clipboard"),
                           std::nullopt, false);
}

QCoro::Task<bool> BookAnnotationsCollectionView::_confirmDelete()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    // A child of the window, so it is its own top-level dialog and its keys do not pass the window
    // check in eventFilter.
    QPointer<QDialog> dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("deleteAnnotationDialog"));
    // The dialog deletes itself when it closes, which is why nothing here deletes it after the
    // wait.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(texts ? texts->deleteAnnotationConfirmTitle() : QStringLiteral("Delete Annotation?"));
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    column->addWidget(title);
    auto *message = new QLabel(texts ? texts->deleteAnnotationConfirmMessage()
                                     : QStringLiteral("Are you sure you want to delete this annotation?"),
                               dialog);
    message->setWordWrap(true);
    column->addWidget(message);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(texts ? texts->cancel() : QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("deleteAnnotationCancel"));
    auto *confirm = new QPushButton(texts ? texts->menuDelete() : QStringLiteral("Delete"), dialog);
    confirm->setObjectName(QStringLiteral("deleteAnnotationConfirm"));
    ThemedStyle::set(confirm, QStringLiteral("QPushButton { background: {errorContainer}; color: {onErrorContainer};"
                                             " border-radius: 8px; padding: 6px 14px; }"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    // Cancel and Escape both end in reject(), so only a click on Delete gives true.
    co_return result == QDialog::Accepted;
}

// Takes the annotation by value: the coroutine goes on after the caller has returned, and a reload
// during the dialog may replace the list item whose click handler held the annotation.
QCoro::Task<> BookAnnotationsCollectionView::deleteAnnotation(Annotation annotation)
{
    QPointer<BookAnnotationsCollectionView> self(this);
    const bool confirmed = co_await _confirmDelete();
    // The view can be closed while the dialog is open, so it is checked before any member is used.
    if (!self || !confirmed)
        co_return;
    try {
        // A highlight of the reader goes through the highlight store (which
        // also drops it from the open readers); anything else is flagged in
        // the database. The annotations watch reloads the view.
        if (annotation.contentId && self->_services.highlights)
            self->_services.highlights->removeHighlight(annotation.id, *annotation.contentId);
        else if (self->_services.database)
            self->_services.database->deleteAnnotation(annotation.id);
    } catch (const std::exception &e) {
        // The annotation stays in the list (the watch saw no change): what
        // is shown is what is stored.
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to delete annotation: ") + QString::fromUtf8(e.what());
        const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(self);
        // The message names what the user saw: a note when text remains after the answer template
        // tags are stripped, otherwise a highlight. An annotation holding nothing but such tags
        // counts as a highlight.
        const bool note = !strippedNote(annotation).isEmpty();
        WriteFailureNotice::show(self, note ? l10n.deleteFailedNote() : l10n.deleteFailedHighlight(), e);
    }
}

void BookAnnotationsCollectionView::toggleFilteredBookAnnotationsContext(const Book &book)
{
    AIContextWaitingRoom *room = _services.waitingRoom;
    if (!room)
        return;
    std::vector<Annotation> annotations;
    // The list in memory comes first, as the button's status was worked out from it. The database
    // is the fallback for a book without an entry, such as one opened from a search result before
    // its load has answered.
    if (_allAnnotations.contains(book.uuid)) {
        annotations = _allAnnotations.value(book.uuid);
    } else if (_services.database) {
        // Author and book filters are not passed on, because the book is already fixed by its
        // uuid; colours and dates still limit its annotations.
        const AnnotationQueryFilters f = _filters();
        try {
            annotations = _services.database->getAnnotationsForBookFiltered(book.uuid, f.userId, f.colors,
                                                                           f.startDate, f.endDate);
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << "Failed to read the book's annotations: " + QString::fromUtf8(e.what());
        }
    }
    // Also ends the call after a failed read, which leaves the list empty.
    if (annotations.empty())
        return;
    // Only a complete set is removed; a partial one is completed. With 5 annotations of which 2
    // are in the room, the first click adds the other 3 and the next click removes all 5.
    if (_getAnnotationContextStatus(annotations, room) == _AnnotationContextStatus::all) {
        QStringList ids;
        for (const Annotation &annotation : annotations)
            ids << annotation.id;
        room->removeAnnotations(ids);
        return;
    }
    // Ids already in the room keep their items.
    std::vector<AIContextAnnotationItem> items;
    for (const Annotation &annotation : annotations) {
        if (!room->contains(annotation.id))
            items.push_back(AIContextAnnotationItem::fromAnnotation(annotation, book));
    }
    // The buttons are not touched here; they follow the room's changed signal through
    // _refreshContextButtons.
    room->addAnnotations(items);
}

void BookAnnotationsCollectionView::toggleAnnotationContext(const Annotation &annotation, const Book &book)
{
    AIContextWaitingRoom *room = _services.waitingRoom;
    if (!room)
        return;
    if (room->contains(annotation.id))
        room->removeAnnotation(annotation.id);
    else
        room->addAnnotations({AIContextAnnotationItem::fromAnnotation(annotation, book)});
}

// Makes sure the annotation is in the waiting room and then opens the chat. It never takes one
// out, so a second click does not undo the first, and the callback runs even when there is no
// room.
void BookAnnotationsCollectionView::talkToAnnotation(const Annotation &annotation, const Book &book)
{
    if (_services.waitingRoom && !_services.waitingRoom->contains(annotation.id))
        _services.waitingRoom->addAnnotations({AIContextAnnotationItem::fromAnnotation(annotation, book)});
    if (_onAnnotationChat)
        _onAnnotationChat();
}

void BookAnnotationsCollectionView::readBook(const Book &book)
{
    if (book.id == -99 || !_services.authService || !_services.bookService)
        return;
    // The lambda captures nothing and gets all it needs as parameters. Parameters are kept in the
    // coroutine's frame, while captures would sit in the temporary lambda object, which is gone
    // before the coroutine resumes.
    [](QPointer<BookAnnotationsCollectionView> self, Book book, AuthService *auth, BookService *books) -> QCoro::Task<> {
        QString failure;
        try {
            co_await handleOpenBook(self, book, *auth, *books);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        // Shown only while the view still exists, since the notice is attached to it.
        if (!failure.isEmpty() && self)
            CopyableSnackBar::show(self, failure);
    }(this, book, _services.authService, _services.bookService);
}

// --- search -----------------------------------------------------------------------------------

void BookAnnotationsCollectionView::toggleSearch()
{
    // One method opens and closes the panel, so the shortcut and the panel's own close request
    // share it. Closing throws the query and its results away; opening always begins with an empty
    // panel unless a result was tapped before.
    _searchOpen = !_searchOpen;
    if (!_searchOpen) {
        // A search still running must not fill the panel after it has been closed.
        ++_searchGeneration;
        {
            // Clearing the field would otherwise be able to report an edit and start runSearch,
            // although the search state is reset right below.
            const QSignalBlocker quiet(_searchPanel->field());
            _searchPanel->field()->clear();
        }
        _searchQuery.clear();
        _searchResults.clear();
        _searchBooks.clear();
        _updateSearchPanel();
        _searchPanel->hide();
        return;
    }
    // Positioned before it is shown, so the panel does not appear in its old place and then jump.
    _placeOverlays();
    _searchPanel->show();
    _searchPanel->raise();
    QPointer<QLineEdit> field = _searchPanel->field();
    // The focus is set in a later turn of the event loop, when the panel has been shown. By then
    // it may be closed or gone again, which the two checks cover.
    QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible()) {
            field->activateWindow();
            field->setFocus(Qt::ShortcutFocusReason);
        }
    });
}

// A plain slot around the coroutine. The coroutine takes its own copy of the text, because the
// reference given here need not outlive the first wait.
void BookAnnotationsCollectionView::runSearch(const QString &queryText)
{
    _runSearch(queryText);
}

void BookAnnotationsCollectionView::clearSearch()
{
    // Cancels a running search and empties the results but leaves the panel open; toggleSearch is
    // what closes it.
    ++_searchGeneration;
    _searchQuery.clear();
    _searchResults.clear();
    _searchBooks.clear();
    _updateSearchPanel();
}

QCoro::Task<> BookAnnotationsCollectionView::_runSearch(QString queryText)
{
    // Raised even for an empty text, so deleting the last character also drops the search for the
    // text before it.
    const int generation = ++_searchGeneration;
    // Spaces around the text are ignored, and a text of spaces alone counts as empty and never
    // reaches the database.
    const QString q = queryText.trimmed();
    if (q.isEmpty()) {
        _searchQuery.clear();
        _searchResults.clear();
        _searchBooks.clear();
        _updateSearchPanel();
        emit searchApplied();
        co_return;
    }
    const AnnotationSearchRequest request{_filters(), q};
    QPointer<BookAnnotationsCollectionView> self(this);
    std::optional<AnnotationSearchData> data;
    QString failure;
    try {
        data = co_await _queries.search(request);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // A later keystroke's search decides.
    if (!self || generation != self->_searchGeneration)
        co_return;
    // On failure the former query and its results stay in the panel together, so what is listed
    // still matches the text it was found for.
    if (!data) {
        qCWarning(lcLibrary).noquote() << "Failed to search annotations: " + failure;
        co_return;
    }
    // Query, results and books are replaced in one step without a wait between them, so the panel
    // never gets a query with another query's results.
    self->_searchQuery = q;
    self->_searchResults = data->results;
    self->_searchBooks.clear();
    for (const Book &book : data->books)
        self->_searchBooks.insert(book.uuid, book);
    self->_updateSearchPanel();
    emit self->searchApplied();
}

void BookAnnotationsCollectionView::_updateSearchPanel()
{
    // Builds one book for each result in the same order, so both lists have the same length and
    // the panel can pair them by index. Several results of one book repeat that book.
    std::vector<Book> books;
    for (const Annotation &annotation : _searchResults)
        books.push_back(bookForResult(annotation));
    _searchPanel->showResults(_searchQuery, _searchResults, books);
    // Placed again after the results are in, because the position is counted from the panel's
    // width at the right edge.
    _placeOverlays();
}

// Looks among the books that came with the search, then among those of the current page, and falls
// back to a dummy. An annotation without a book uuid is looked up as "unknown", so the caller gets
// a book in every case.
Book BookAnnotationsCollectionView::bookForResult(const Annotation &annotation) const
{
    const QString uuid = annotation.bookUuid.value_or(QStringLiteral("unknown"));
    if (_searchBooks.contains(uuid))
        return _searchBooks.value(uuid);
    for (const Book &book : _pageBooks) {
        if (book.uuid == uuid)
            return book;
    }
    return _createDummyBook(uuid, userId());
}

void BookAnnotationsCollectionView::openSearchResult(const Annotation &annotation)
{
    // The book is looked up first, while the search data is unchanged. The panel is then only
    // hidden: query and results stay, and as the open flag is false the next toggle shows them
    // again.
    const Book book = bookForResult(annotation);
    _searchOpen = false;
    _searchPanel->hide();
    expandBook(book);
}

// --- keys and geometry ---------------------------------------------------------------------------

bool BookAnnotationsCollectionView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _placeholderPage && event->type() == QEvent::Resize) {
        constexpr int kTextWidth = 420;
        // Keeps the text column centred and about 420 wide. A page of 1000 gets (1000 - 420) / 2 =
        // 290 on each side; one of 400 would get -10 and falls back to the minimum of 9.
        const int side = std::max(9, (_placeholderPage->width() - kTextWidth) / 2);
        _placeholderPage->layout()->setContentsMargins(side, 9, side, 9);
    }
    // The pagination bars float over pages that the stack lays out later.
    if (event->type() == QEvent::Resize && (watched == _gridPage || watched == _expandedPageWidget))
        _placeOverlays();
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonRelease) {
        // The application filter sees events of every object in every window. The cast skips
        // objects that are no widgets, such as the native window a key reaches first, and the
        // window check leaves dialogs and other windows alone.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && isVisible() && widget->window() == window()) {
            // The result decides the event's fate: true stops it here, false lets the focused
            // widget have it.
            if (event->type() == QEvent::KeyPress)
                return _handleKey(static_cast<QKeyEvent *>(event));
            // The mouse's back button is a back step.
            if (static_cast<QMouseEvent *>(event)->button() == Qt::BackButton && _expandedBook) {
                handleBackNavigation();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool BookAnnotationsCollectionView::_handleKey(QKeyEvent *event)
{
    // Escape closes the search and nothing else. With the search closed it is passed on, so it
    // does not close an expanded book.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (!_searchOpen)
            return false;
        toggleSearch();
        return true;
    }
    // Exactly one modifier is accepted, so Ctrl+Shift+F and similar combinations stay free. The
    // key works both ways, opening the panel or closing it.
    if (event->key() == Qt::Key_F
        && (event->modifiers() == Qt::ControlModifier || event->modifiers() == Qt::MetaModifier)) {
        toggleSearch();
        return true;
    }
    // The back keys count only while a book is expanded; in the grid they are passed on for a step
    // out of the view.
    if (_expandedBook
        && (event->key() == Qt::Key_Back || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier))) {
        handleBackNavigation();
        return true;
    }
    return false;
}

void BookAnnotationsCollectionView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::of(this).colorScheme.surface);
}

void BookAnnotationsCollectionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Columns first, since that may rebuild the grid; the overlays are then placed and raised
    // above the new content.
    _updateColumns();
    _placeOverlays();
}

void BookAnnotationsCollectionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _reloadIfAway();
}

void BookAnnotationsCollectionView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // From here on the content may be out of date; the next show or activation reads it once more.
    _away = true;
}

bool BookAnnotationsCollectionView::event(QEvent *event)
{
    // Activation reaches the window's visible widgets as these two.
    if (event->type() == QEvent::WindowDeactivate)
        _away = true;
    // The base class handles the event before the reload, so the widget's own state is up to date
    // when the load starts.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate)
        _reloadIfAway();
    return handled;
}

void BookAnnotationsCollectionView::_reloadIfAway()
{
    // An activation while the view is hidden leaves the flag set, and the later showEvent does the
    // reload instead.
    if (!_away || !isVisible())
        return;
    // Cleared before loading, so a show followed by an activation leads to one reload and not two.
    // No spinner is set: the old content stays until the new data is applied.
    _away = false;
    _loadData();
    if (_expandedBook)
        _loadExpandedBookData();
}

void BookAnnotationsCollectionView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) {
        // A window's theme is remembered after its palette is set: read it
        // in a later turn.
        QTimer::singleShot(0, this, [this] {
            _searchPanel->restyle();
            _searchPanel->retranslate();
            _updateSearchPanel();
            // A full render is needed because icons are drawn in a fixed colour and labels hold
            // finished texts; neither follows a new palette or language by itself.
            _render();
        });
    }
}

bool BookAnnotationsCollectionView::isCompact() const
{
    return checkIsMobile(this);
}

void BookAnnotationsCollectionView::setBottomInset(double inset)
{
    if (_bottomInset == inset)
        return;
    // The inset is part of the lists' bottom margin and of the bars' position, and _render brings
    // both up to date.
    _bottomInset = inset;
    _render();
}

void BookAnnotationsCollectionView::_updateColumns()
{
    const bool compact = isCompact();
    int columns = 1;
    // Up to 700 wide gives one column, 701 to 1100 two, and from 1101 three. A compact window has
    // one column whatever its width.
    if (!compact)
        columns = width() > 1100 ? 3 : (width() > 700 ? 2 : 1);
    // The compact state is compared as well: a window may keep its single column while switching
    // to compact, yet the cards have to be rebuilt with the other number of previews.
    if (columns == _columns && compact == _renderedCompact)
        return;
    _columns = columns;
    // Nothing is rebuilt while another page is shown; _renderGrid works the columns out again when
    // the grid's turn comes.
    if (display() == Display::grid)
        _renderGrid();
}

void BookAnnotationsCollectionView::_placeOverlays()
{
    // The panel sits 16 from the top and right edges, above whatever page the stack shows.
    _searchPanel->move(width() - _searchPanel->width() - 16, 16);
    _searchPanel->raise();
    for (CollectionPaginationControls *bar : {_pagination, _expandedPagination}) {
        QWidget *host = bar->parentWidget();
        bar->adjustSize();
        // Centred and 12 above the bottom inset. In a host of 800 by 600 a bar of 200 by 40 with
        // an inset of 20 lands at x = 300 and y = 600 - 20 - 40 - 12 = 528.
        bar->move((host->width() - bar->width()) / 2, host->height() - int(_bottomInset) - bar->height() - 12);
        bar->raise();
    }
}

// --- rendering ---------------------------------------------------------------------------------

BookAnnotationsCollectionView::Display BookAnnotationsCollectionView::display() const
{
    // The order of the tests is the priority: loading covers everything, an expanded book comes
    // before the grid even when the page has no books, and only then does an empty result matter.
    if (_loading)
        return Display::loading;
    if (_expandedBook)
        return Display::expanded;
    // No books while a filter is set means that nothing matched; without a filter, or without a
    // controller, the user has no annotations to show yet.
    if (_totalBooks == 0)
        return _filterController && _filterController->hasAnyFilterActive() ? Display::noMatch
                                                                             : Display::emptyPlaceholder;
    return Display::grid;
}

// Brings the widgets in line with the state. Each case fills its page before making it the current
// one, so stale content does not flash up. displayChanged is sent after every render, also when
// the same page stays visible.
void BookAnnotationsCollectionView::_render()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    switch (display()) {
    case Display::loading:
        _stack->setCurrentWidget(_loadingPage);
        break;
    case Display::expanded:
        _renderExpanded();
        _stack->setCurrentWidget(_expandedPageWidget);
        break;
    case Display::emptyPlaceholder:
        _placeholderIcon->setPixmap(AnnotationIcons::pixmap(AnnotationIcons::palette, scaledAlpha(scheme.onSurfaceVariant, 0.6), 64));
        _placeholderTitle->setText(texts ? texts->annotationsTitle() : QStringLiteral("Annotations"));
        ThemedStyle::set(_placeholderTitle, QStringLiteral("color: {onSurface}; font-size: 22px; font-weight: 700;"));
        _placeholderText->setText(texts ? texts->annotationsEmptyDescription()
                                        : QStringLiteral("Every note and highlight you make while reading appears "
                                                         "here, so you can chat with your annotations and brainstorm "
                                                         "across books."));
        ThemedStyle::set(_placeholderText, QStringLiteral("color: {onSurfaceVariant}; font-size: 14px;"));
        _stack->setCurrentWidget(_placeholderPage);
        break;
    case Display::noMatch:
        _messageLabel->setText(texts ? texts->noAnnotationsMatchFilters()
                                     : QStringLiteral("No annotations match the selected filters."));
        ThemedStyle::set(_messageLabel, QStringLiteral("color: {onSurfaceVariant}; font-size: 15px;"));
        _stack->setCurrentWidget(_messagePage);
        break;
    case Display::grid:
        _renderGrid();
        _stack->setCurrentWidget(_gridPage);
        break;
    }
    _placeOverlays();
    emit displayChanged();
}

std::vector<Annotation> BookAnnotationsCollectionView::previewsOf(const QString &bookUuid) const
{
    // A copy, so shortening it leaves the complete list in the map untouched. A book without an
    // entry gives an empty list.
    std::vector<Annotation> all = _allAnnotations.value(bookUuid);
    if (all.size() > size_t(kPreviewCount))
        all.resize(size_t(kPreviewCount));
    return all;
}

void BookAnnotationsCollectionView::_renderGrid()
{
    const bool compact = isCompact();
    _renderedCompact = compact;
    // Worked out again here because _updateColumns skips the rebuild while another page is shown,
    // and the first render may come before any resize.
    if (!compact)
        _columns = width() > 1100 ? 3 : (width() > 700 ? 2 : 1);
    else
        _columns = 1;
    _renderedColumns = _columns;
    // The old cards may include the one whose click led here, so they are retired and not deleted
    // on the spot.
    for (const auto &card : _cards)
        retire(card);
    _cards.clear();
    // takeWidget hands ownership back, so the old content has to be retired here; setWidget below
    // would otherwise have deleted it at once.
    if (QWidget *old = _gridScroll->takeWidget())
        retire(old);
    _gridContent = new QWidget;
    _gridContent->setObjectName(QStringLiteral("annotationsGrid"));
    auto *grid = new QGridLayout(_gridContent);
    // The extra room at the bottom lets the last row scroll clear of the floating pagination bar
    // and the inset.
    grid->setContentsMargins(20, 20, 20, int(_bottomInset) + 75);
    grid->setSpacing(20);
    const int shownCount = compact ? kCompactPreviewCount : kPreviewCount;
    for (size_t i = 0; i < _pageBooks.size(); ++i) {
        const Book &book = _pageBooks[i];
        std::vector<Annotation> shown = _allAnnotations.value(book.uuid);
        if (shown.size() > size_t(shownCount))
            shown.resize(size_t(shownCount));
        // The card gets the shortened list together with the full count, from which it can tell
        // how many annotations are not shown.
        auto *card = new AnnotationBookCard(book, shown, _counts.value(book.uuid), compact, _services.existence,
                                            _services.themes, this);
        card->setParent(_gridContent);
        // The book is captured by value, because _pageBooks is replaced by the next load while
        // this card may still exist.
        connect(card, &AnnotationBookCard::tapped, this, [this, book] { expandBook(book); });
        connect(card->contextButton(), &QToolButton::clicked, this,
                [this, book] { toggleFilteredBookAnnotationsContext(book); });
        // Cards fill the rows from left to right: with 3 columns the card at index 7 goes to row 7
        // / 3 = 2 and column 7 % 3 = 1.
        grid->addWidget(card, int(i) / _columns, int(i) % _columns, Qt::AlignTop);
        _cards.emplace_back(card);
    }
    for (int c = 0; c < _columns; ++c)
        grid->setColumnStretch(c, 1);
    // The row below the last one takes the spare height, so the cards stay at the top. With 7
    // books in 3 columns (7 + 3 - 1) / 3 = 3, and rows 0 to 2 hold the cards.
    grid->setRowStretch(int((_pageBooks.size() + size_t(_columns) - 1) / size_t(_columns)), 1);
    _gridScroll->setWidget(_gridContent);
    _pagination->setState(_page, int(_totalBooks), AnnotationCollectionQueries::kBooksPerPage);
    // The new cards' context buttons have no icon, tooltip or enabled state of this view's making
    // until this has run.
    _refreshContextButtons();
}

void BookAnnotationsCollectionView::_renderExpanded()
{
    if (!_expandedBook)
        return;
    // The header shows the newest copy of the book, and the same copy is captured by the buttons
    // and items created below.
    const Book book = _pageBookOr(*_expandedBook);
    const bool compact = isCompact();
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    for (const auto &item : _items)
        retire(item);
    _items.clear();
    retire(_expandedHeader);
    // Both buttons belonged to the header just retired. They are cleared so that
    // _refreshContextButtons cannot reach a button that is about to be deleted.
    _expandedContextButton = nullptr;
    _readBookButton = nullptr;

    // Header: back, cover, title, author, count, context, Read Book.
    _expandedHeader = new QWidget(_expandedPageWidget);
    _expandedHeader->setObjectName(QStringLiteral("annotationsExpandedHeader"));
    auto *row = new QHBoxLayout(_expandedHeader);
    row->setContentsMargins(compact ? 8 : 20, 12, compact ? 8 : 20, 12);
    row->setSpacing(12);
    auto *back = new QToolButton(_expandedHeader);
    back->setObjectName(QStringLiteral("annotationsBackButton"));
    back->setAutoRaise(true);
    back->setIcon(LibraryBarIcons::icon(LibraryBarIcons::back, scheme.onSurface, 22));
    back->setIconSize(QSize(22, 22));
    if (!compact) {
        back->setText(texts ? texts->back() : QStringLiteral("Back"));
        back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    back->setToolTip(texts ? texts->back() : QStringLiteral("Back"));
    ThemedStyle::set(back, QStringLiteral("QToolButton { color: {onSurface}; border: none; font-size: 14px; }"));
    connect(back, &QToolButton::clicked, this, &BookAnnotationsCollectionView::closeExpandedBook);
    row->addWidget(back);
    // BookCover takes both services by reference, so without either one the header has no cover.
    if (_services.existence && _services.themes) {
        auto *cover = new BookCover(*_services.existence, *_services.themes, _expandedHeader);
        cover->setFixedSize(40, 60);
        cover->setBorderRadius(6);
        cover->setBook(book);
        row->addWidget(cover);
    }
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    auto *title = new QLabel(book.title, _expandedHeader);
    title->setObjectName(QStringLiteral("expandedTitle"));
    // A title with characters such as < is shown as it is and not read as markup.
    title->setTextFormat(Qt::PlainText);
    ThemedStyle::set(title, QStringLiteral("color: {onSurface}; font-size: 18px; font-weight: 700;"));
    names->addWidget(title);
    const QString author = book.author && !book.author->trimmed().isEmpty()
                               ? *book.author
                               : (texts ? texts->unknownAuthor() : QStringLiteral("Unknown Author"));
    auto *authorLabel = new QLabel(author, _expandedHeader);
    authorLabel->setTextFormat(Qt::PlainText);
    ThemedStyle::set(authorLabel, QStringLiteral("color: {onSurfaceVariant}; font-size: 13px;"));
    names->addWidget(authorLabel);
    // The total is 0 until the expanded load has answered, and the line is left out so long. Then
    // it reads "1 Annotation" or "2 Annotations".
    if (_expandedTotal > 0) {
        auto *count = new QLabel(QStringLiteral("%1 Annotation%2").arg(_expandedTotal).arg(_expandedTotal > 1 ? "s" : ""),
                                 _expandedHeader);
        count->setObjectName(QStringLiteral("expandedCount"));
        ThemedStyle::set(count, QStringLiteral("color: {primary}; font-size: 12px;"));
        names->addWidget(count);
    }
    row->addLayout(names, 1);
    _expandedContextButton = new QToolButton(_expandedHeader);
    _expandedContextButton->setObjectName(QStringLiteral("expandedContextButton"));
    _expandedContextButton->setAutoRaise(true);
    connect(_expandedContextButton, &QToolButton::clicked, this,
            [this, book] { toggleFilteredBookAnnotationsContext(book); });
    row->addWidget(_expandedContextButton);
    _readBookButton = new QToolButton(_expandedHeader);
    _readBookButton->setObjectName(QStringLiteral("readBookButton"));
    _readBookButton->setText(texts ? texts->readBook() : QStringLiteral("Read Book"));
    // Matches the check in readBook: a dummy book has nothing to open.
    _readBookButton->setEnabled(book.id != -99);
    _readBookButton->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(_readBookButton,
                     QStringLiteral("QToolButton { background: {primary}; color: {onPrimary}; border-radius: %1px;"
                                    " padding: %2; font-weight: 600; }"
                                    " QToolButton:disabled { background: {onSurface/0.12}; color: {onSurface/0.38}; }")
                         .arg(compact ? QStringLiteral("14") : QStringLiteral("18"),
                              compact ? QStringLiteral("4px 10px") : QStringLiteral("8px 16px")));
    connect(_readBookButton, &QToolButton::clicked, this, [this, book] { readBook(book); });
    row->addWidget(_readBookButton);
    // The page's layout outlives the header, so each new one is put back at index 0, above the
    // scroll area.
    static_cast<QVBoxLayout *>(_expandedPageWidget->layout())->insertWidget(0, _expandedHeader);
    // A reload while the user has scrolled down must not bring back a header that the scrolling
    // has hidden.
    _expandedHeader->setVisible(!_headerHidden);

    // The list.
    const int scroll = _expandedScroll->verticalScrollBar()->value();
    if (QWidget *old = _expandedScroll->takeWidget())
        retire(old);
    _expandedContent = new QWidget;
    auto *list = new QVBoxLayout(_expandedContent);
    list->setContentsMargins(compact ? 12 : 20, 8, compact ? 12 : 20, int(_bottomInset) + 75);
    list->setSpacing(12);
    // Also the state after the last annotation of the page has been deleted; the header and its
    // way back stay available.
    if (_expandedPageAnnotations.empty()) {
        auto *empty = new QLabel(texts ? texts->noAnnotationsRemainingInCollection()
                                       : QStringLiteral("No annotations remaining in this collection."),
                                 _expandedContent);
        empty->setObjectName(QStringLiteral("expandedEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        ThemedStyle::set(empty, QStringLiteral("color: {onSurfaceVariant}; font-size: 14px; padding: 40px;"));
        list->addWidget(empty);
    }
    // The handlers capture copies of the annotation and the book, since _expandedPageAnnotations
    // is replaced when a load answers, possibly while one of them is at work.
    for (const Annotation &annotation : _expandedPageAnnotations) {
        auto *item = new AnnotationListItem(annotation, this);
        item->setParent(_expandedContent);
        connect(item->contextButton(), &QToolButton::clicked, this,
                [this, annotation, book] { toggleAnnotationContext(annotation, book); });
        connect(item->chatButton(), &QToolButton::clicked, this,
                [this, annotation, book] { talkToAnnotation(annotation, book); });
        connect(item->copyButton(), &QToolButton::clicked, this, [this, annotation] { copyAnnotation(annotation); });
        connect(item->deleteButton(), &QToolButton::clicked, this,
                [this, annotation] { deleteAnnotation(annotation); });
        list->addWidget(item);
        _items.emplace_back(item);
    }
    list->addStretch(1);
    _expandedScroll->setWidget(_expandedContent);
    _expandedScroll->verticalScrollBar()->setValue(scroll);
    _expandedPagination->setState(_expandedPage, int(_expandedTotal), AnnotationCollectionQueries::kAnnotationsPerPage);
    _refreshContextButtons();
}

// Sets icon, colours and tooltip of a button that stands for a whole book's annotations. The
// tooltip names what a click will do and not the state: at "all" it offers removal, at "partial"
// adding the rest.
void BookAnnotationsCollectionView::_applyContextButton(QToolButton *button, _AnnotationContextStatus status,
                                                       int iconSize)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    // These values are the look for none, with a transparent fill; the two branches below replace
    // all of them for partial and all.
    QColor ink = scaledAlpha(scheme.onSurface, 0.7);
    QColor fill = Qt::transparent;
    AnnotationIcons::Kind kind = AnnotationIcons::addContext;
    QString tooltip = texts ? texts->addFilteredCollectionToContext() : QStringLiteral("Add filtered collection to context");
    QString name = QStringLiteral("none");
    if (status == _AnnotationContextStatus::partial) {
        ink = kPartialOrange;
        fill = scaledAlpha(kPartialOrange, 0.1);
        kind = AnnotationIcons::partialContext;
        tooltip = texts ? texts->addRemainingCollectionToContext()
                        : QStringLiteral("Add remaining filtered collection to context");
        name = QStringLiteral("partial");
    } else if (status == _AnnotationContextStatus::all) {
        ink = kAllPurple;
        fill = scaledAlpha(kAllPurple, 0.1);
        kind = AnnotationIcons::inContext;
        tooltip = texts ? texts->removeFilteredCollectionFromContext()
                        : QStringLiteral("Remove filtered collection from context");
        name = QStringLiteral("all");
    }
    button->setIcon(AnnotationIcons::icon(kind, ink, iconSize));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    // The state is also kept as dynamic properties, where it can be read without looking at the
    // icon's pixels.
    button->setProperty("contextStatus", name);
    button->setProperty("iconColor", ink);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 8px; padding: 4px; }")
                              .arg(cssColor(fill)));
}

// The version for a single annotation, which is either in the room or not, so there is no partial
// state. Size and style sheet are left as the list item set them.
void BookAnnotationsCollectionView::_applyAnnotationContextButton(QToolButton *button, bool inRoom)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QColor ink = inRoom ? kAllPurple : scaledAlpha(scheme.onSurface, 0.7);
    const QString tooltip = inRoom ? (texts ? texts->removeFromContext() : QStringLiteral("Remove from context"))
                                   : (texts ? texts->addToContext() : QStringLiteral("Add to context"));
    button->setIcon(AnnotationIcons::icon(inRoom ? AnnotationIcons::inContext : AnnotationIcons::addContext, ink, 18));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setProperty("inContext", inRoom);
    button->setProperty("iconColor", ink);
}

// Updates the existing buttons without rebuilding cards or items, which keeps the scroll position
// and the focus. Without a waiting room the book buttons show none and are disabled, and no item
// counts as being in the room.
void BookAnnotationsCollectionView::_refreshContextButtons()
{
    const AIContextWaitingRoom *room = _services.waitingRoom;
    for (const auto &card : _cards) {
        if (!card)
            continue;
        // Uses the complete list and not the previews: a card showing 3 of 10 annotations says all
        // only when the 10 are in the room.
        const std::vector<Annotation> annotations = _allAnnotations.value(card->book().uuid);
        _applyContextButton(card->contextButton(), _getAnnotationContextStatus(annotations, room), 18);
        card->contextButton()->setEnabled(room && !annotations.empty());
    }
    if (_expandedContextButton && _expandedBook) {
        const std::vector<Annotation> annotations = _allAnnotations.value(_expandedBook->uuid);
        _applyContextButton(_expandedContextButton, _getAnnotationContextStatus(annotations, room), 24);
        _expandedContextButton->setEnabled(room && !annotations.empty());
    }
    // An item may already be gone while its pointer is still listed, so each is checked first.
    for (const auto &item : _items) {
        if (item)
            _applyAnnotationContextButton(item->contextButton(), room && room->contains(item->annotation().id));
    }
}

// Returns null for a book that has no card at the moment, for example because it is on another
// page.
AnnotationBookCard *BookAnnotationsCollectionView::cardOf(const QString &bookUuid) const
{
    for (const auto &card : _cards) {
        if (card && card->book().uuid == bookUuid)
            return card;
    }
    return nullptr;
}

std::vector<AnnotationBookCard *> BookAnnotationsCollectionView::cards() const
{
    std::vector<AnnotationBookCard *> result;
    for (const auto &card : _cards) {
        if (card)
            result.push_back(card);
    }
    return result;
}

std::vector<AnnotationListItem *> BookAnnotationsCollectionView::expandedItems() const
{
    std::vector<AnnotationListItem *> result;
    for (const auto &item : _items) {
        if (item)
            result.push_back(item);
    }
    return result;
}

// --- pure helpers -------------------------------------------------------------------------------

QString BookAnnotationsCollectionView::_truncate(const QString &text, int max)
{
    // Surrounding spaces are cut before measuring, so they do not use up the limit. The dots come
    // on top of it: " hello world " with max 5 gives "hello...", 8 characters.
    const QString trimmed = text.trimmed();
    if (trimmed.size() <= max)
        return trimmed;
    // A negative max counts as 0 and leaves just the dots. Otherwise the text is longer than max
    // here, so reading the character at index cut stays within it.
    int cut = std::max(0, max);
    // Never split a surrogate pair: the broken half would show as a box.
    if (cut > 0 && trimmed.at(cut - 1).isHighSurrogate() && trimmed.at(cut).isLowSurrogate())
        --cut;
    return trimmed.left(cut) + QStringLiteral("...");
}

QColor BookAnnotationsCollectionView::_getAnnotationColor(const std::optional<QString> &color, const QColor &fallback)
{
    // The colour is stored as a decimal ARGB number in a string. A missing, unreadable or zero
    // value gives the fallback.
    if (!color)
        return fallback;
    bool ok = false;
    const qlonglong value = color->trimmed().toLongLong(&ok);
    if (!ok || value == 0)
        return fallback;
    // Only the lower 32 bits count, so signed and unsigned spellings agree: 4294940672 and -26624
    // both give 0xFFFF9800.
    return QColor::fromRgba(QRgb(quint32(value)));
}

QString BookAnnotationsCollectionView::remainderText(int remaining)
{
    // Gives "+ 1 more annotation" for 1 and "+ 3 more annotations" for 3. The text does not treat
    // 0 specially, so it is meant for a remainder above zero.
    return QStringLiteral("+ %1 more annotation%2").arg(remaining).arg(remaining > 1 ? QStringLiteral("s") : QString());
}

QString BookAnnotationsCollectionView::strippedNote(const Annotation &annotation)
{
    // A missing note is treated as an empty one, so callers need a single isEmpty() test for both
    // cases.
    return stripAiResponseTemplateTags(annotation.noteContent.value_or(QString()));
}

QString BookAnnotationsCollectionView::shownNote(const Annotation &annotation)
{
    // The template tags go first, so the Markdown conversion sees only the text of the answer.
    return MarkdownPlainText::of(strippedNote(annotation));
}

QString BookAnnotationsCollectionView::expandedItemLine(const Annotation &annotation, const QString &highlightLabel,
                                                        const QString &noteLabel)
{
    // What is left after stripping decides the label, as in the failure notice of
    // deleteAnnotation. The result reads like "Note • Page 12 • " followed by the date, or "Page
    // unknown" when no page is stored.
    const QString label = strippedNote(annotation).isEmpty() ? highlightLabel : noteLabel;
    const QString page = annotation.pageNumber ? QStringLiteral("Page %1").arg(*annotation.pageNumber)
                                               : QStringLiteral("Page unknown");
    const QString date = annotation.createdAt.date().toString(QStringLiteral("yyyy-MM-dd"));
    return label + QStringLiteral(" • ") + page + QStringLiteral(" • ") + date;
}

QString BookAnnotationsCollectionView::copyText(const Annotation &annotation)
{
    const QString highlighted = annotation.highlightedText.value_or(QString());
    const QString note = strippedNote(annotation);
    // A highlight of spaces alone counts as none, but a real one is copied with its own spacing.
    const bool hasHighlight = !highlighted.trimmed().isEmpty();
    // With both parts the note follows after a blank line as "Note: ..."; with one part that part
    // is copied alone and without a prefix. If both are missing the result is an empty string.
    if (hasHighlight && !note.isEmpty())
        return highlighted + QStringLiteral("\n\nNote: ") + note;
    return hasHighlight ? highlighted : note;
}

_AnnotationContextStatus BookAnnotationsCollectionView::_getAnnotationContextStatus(
    const std::vector<Annotation> &annotations, const AIContextWaitingRoom *room)
{
    // An empty list or a missing room counts as none, so a book without loaded annotations is
    // never taken for complete.
    if (annotations.empty() || !room)
        return _AnnotationContextStatus::none;
    size_t inRoom = 0;
    for (const Annotation &annotation : annotations) {
        if (room->contains(annotation.id))
            ++inRoom;
    }
    // With 3 annotations, 0 in the room give none, 1 or 2 give partial and 3 give all.
    if (inRoom == 0)
        return _AnnotationContextStatus::none;
    return inRoom == annotations.size() ? _AnnotationContextStatus::all : _AnnotationContextStatus::partial;
}

// Stands in for a book whose row was not found, so its annotations can still be listed under the
// right uuid. The object lives in memory only and is made anew on each call.
Book BookAnnotationsCollectionView::_createDummyBook(const QString &uuid, const QString &userId)
{
    Book book;
    // The marker by which readBook and the expanded header recognise such a book; changing it
    // means changing their checks as well.
    book.id = -99;
    book.uuid = uuid;
    book.title = QStringLiteral("Unknown Book");
    book.author = QStringLiteral("Unknown Author");
    book.filePath = QString();
    book.format = QStringLiteral("epub");
    book.createdAt = QDateTime::currentDateTime();
    book.progress = 0;
    book.rate = 0;
    book.isSynced = false;
    book.isPinned = false;
    book.userId = userId;
    return book;
}
