/*
 * Builds the library's four tabs and keeps the book list, the selection and the signed-in user in
 * step. Rows flow from the database stream through _onBooks() to _rebuildLibraryList(), where the
 * search filters and sorts them for the grid; _applySelectionRules() then repairs the selection.
 * User changes are queued by _onDependenciesChanged() and run one after another, ending with a new
 * stream and a reloaded selection. _applyLayout() derives the geometry again after resizes, drags
 * and catalogue changes. Coroutines hold a QPointer to the screen and test it after a wait, since
 * the screen may be gone by then.
 */
#include "features/book_library/presentation/book_manage_screen.h"

#include "features/books/cached_file_existence.h"

#include "services/window_services.h"
#include "core/database/app_database.h"
#include "features/sync/local_sync_service.h"
#include "core/theme/app_theme.h"
#include "core/theme/check_is_mobile.h"
#include "core/utils/log_categories.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/auth/auth_service.h"
#include "features/book_library/presentation/book_library_search.h"
#include "features/book_library/presentation/book_manage_compact_layout.h"
#include "features/book_library/presentation/widgets/metadata_panel.h"
#include "features/book_library/presentation/book_detail_screen.h"
#include "features/book_library/presentation/handle_open_book.h"
#include "features/book_library/presentation/widgets/ai_search_status_banner.h"
#include "features/book_library/presentation/widgets/book_manage_top_bar.h"
#include "features/ai_context/book_search_rag_service.h"
#include "features/ai_context/book_metadata_embedding_controller.h"
#include "features/book_library/presentation/library_batch_actions.h"
#include "features/book_library/presentation/library_import_flow.h"
#include "features/book_library/presentation/widgets/library_selection_action_bar.h"
#include "features/book_library/presentation/window_library_import_backend.h"
#include "features/book_library/presentation/widgets/import_book_button.h"
#include "shared/widgets/guidance_target.h"
#include "features/book_library/presentation/widgets/ai_chat_panel.h"
#include "features/book_library/presentation/widgets/book_manage_panel_widths.h"
#include "features/book_library/presentation/widgets/book_manage_sidebar.h"
#include "features/book_library/presentation/widgets/book_view_grid.h"
#include "features/book_library/presentation/widgets/catalogue_results_page.h"
#include "features/gutenberg/presentation/gutenberg_screen.h"
#include "features/aozora_bunko/aozora_filter_controller.h"
#include "features/aozora_bunko/aozora_filter_sidebar.h"
#include "features/aozora_bunko/aozora_repository.h"
#include "features/aozora_bunko/presentation/aozora_bunko_screen.h"
#include "features/books/public_import/public_book_opener.h"
#include "features/books/public_import/public_book_opener_widget_view.h"
#include "features/gutenberg/gutenberg_filter_controller.h"
#include "features/gutenberg/gutenberg_filter_sidebar.h"
#include "features/book_library/presentation/widgets/annotation_filter_controller.h"
#include "features/book_library/presentation/widgets/annotations_filter_sidebar.h"
#include "features/book_library/presentation/widgets/book_annotations_collection_view.h"
#include "features/book_library/presentation/widgets/book_corpus_wiring.h"
#include "features/book_library/presentation/widgets/corpus_ai_chat_coming_soon_panel.h"
#include "features/book_library/presentation/widgets/corpus_sidebar_placeholder.h"
#include "features/book_library/presentation/widgets/desktop_tab_switcher.h"
#include "features/book_library/presentation/widgets/library_collection_header.h"
#include "features/book_library/presentation/widgets/library_collections_view.h"
#include "features/book_library/presentation/widgets/panel_drag_handle.h"
#include "features/books/book_service.h"
#include "features/book_library/presentation/widgets/book_grid_layout.h"
#include "features/book_library/presentation/widgets/connection_graph_sheet.h"
#include "features/book_mentions/book_connection_graph.h"
#include "features/book_mentions/book_connection_graph_screen.h"
#include "features/book_mentions/book_resource_dialog_services.h"
#include "features/book_mentions/book_connection_graph_model.h"
#include "features/notifications/message_inbox_service.h"
#include "features/notifications/unread_badge.h"
#include "features/notifications/public_message_dialog.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "services/ai_chat_service.h"
#include "services/guidance_service.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <exception>

namespace {

// The user's part of a preference key. An absent id and an empty one both become "guest", so "u1"
// gives "u1" while none and "" share one key.
QString userKeyPart(const std::optional<QString> &userId)
{
    return userId && !userId->isEmpty() ? *userId : QStringLiteral("guest");
}

// Separates the sign-in branch of _runSwitch() from the guest branch. An absent id is not a real
// user either, so a first start as guest runs no logout.
bool isRealUser(const std::optional<QString> &userId)
{
    return userId && !userId->isEmpty() && *userId != QLatin1String("guest");
}

// A shelf of three books, the empty library's picture.
QPixmap libraryIcon(const QColor &color)
{
    // Drawn at 128 pixels and scaled down to 64 in _retranslate(), which smooths the strokes.
    QPixmap pixmap(128, 128);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRect(QRectF(24, 28, 20, 72));
    p.drawRect(QRectF(52, 28, 20, 72));
    p.drawLine(QPointF(84, 32), QPointF(104, 98));
    p.drawLine(QPointF(16, 108), QPointF(112, 108));
    return pixmap;
}

// Three linked nodes: the connection graph's button.
QIcon graphIcon(const QColor &color)
{
    // Twice the button's icon size of 28 pixels, so the lines stay sharp on dense displays.
    QPixmap pixmap(56, 56);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 4));
    const QPointF a(14, 40), b(42, 40), c(28, 14);
    p.drawLine(a, b);
    p.drawLine(b, c);
    p.drawLine(c, a);
    // The discs come after the lines so that they cover the line ends.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const QPointF &node : {a, b, c})
        p.drawEllipse(node, 7, 7);
    return QIcon(pixmap);
}

// The search's step that brings the metadata vectors up to date; the
// window's controller outlives the screen but is checked anyway. Answers
// why the sync failed, none when it did not.
QCoro::Task<std::optional<QString>> ensureLibraryEmbedded(QPointer<BookMetadataEmbeddingController> controller,
                                                          std::vector<Book> books)
{
    // Without a controller nothing can be brought up to date, and this is reported as no failure.
    if (!controller)
        co_return std::nullopt;
    // books was taken by value, so the vector lives in this coroutine's frame until the await
    // ends, even if ensureEmbedded() keeps a reference to it meanwhile.
    QCoro::Task<> ensuring = controller->ensureEmbedded(books);
    co_await ensuring;
    // Tested a second time because the controller may have been destroyed during the await.
    if (controller && controller->status() == BookMetadataEmbeddingStatus::failed)
        co_return controller->lastFailure();
    co_return std::nullopt;
}

} // namespace

BookManageScreen::BookManageScreen(WindowServices &context, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _sidebarWidth(BookManagePanelWidths::kDefaultSidebar)
    , _detailWidth(BookManagePanelWidths::kDefaultDetail)
    , _chatWidth(BookManagePanelWidths::kDefaultChat)
{
    setObjectName(QStringLiteral("BookManageScreen"));
    // Made before the tabs: _buildLibraryTab() hands it to the status banner and connects the top
    // bar to its setters. The callbacks hold the window's services by reference, so those must
    // outlive the search.
    _search = new BookLibrarySearch(
        _context.bookService(), _context.database(),
        [&context] { return BookSearchRagService::fromCurrentConfig(context); },
        [controller = QPointer<BookMetadataEmbeddingController>(context.bookMetadataEmbeddingController())](
            std::vector<Book> books) { return ensureLibraryEmbedded(controller, std::move(books)); },
        [&context]() -> std::optional<QString> {
            // The resolver is asked at call time, so a model chosen after the screen was built is
            // the one named.
            const EmbeddingProviderResolver *resolver = context.embeddingProviderResolver();
            return resolver ? resolver->configuredModelId() : std::nullopt;
        },
        this);
    connect(_search, &BookLibrarySearch::changed, this, &BookManageScreen::_rebuildLibraryList);
    _tabs = new QStackedWidget(this);
    _tabs->setObjectName(QStringLiteral("libraryTabs"));
    // The pages are added in the order of their tab numbers, because setCurrentTab() uses the tab
    // number directly as the stack's index.
    for (int tab = 0; tab < 4; ++tab) {
        auto *page = new QWidget(_tabs);
        page->setObjectName(QStringLiteral("tabPage%1").arg(tab));
        if (tab == libraryTab)
            _buildLibraryTab(page);
        else if (tab == exploreTab)
            _buildExploreTab(page);
        else
            _buildChatTab(page, tab);
        _tabs->addWidget(page);
    }
    _switcher = new DesktopTabSwitcher(this);
    connect(_switcher, &DesktopTabSwitcher::tabSelected, this, &BookManageScreen::setCurrentTab);

    // The connection-graph button with the unchecked mentions' count.
    _graphButton = new QToolButton;
    _graphButton->setObjectName(QStringLiteral("connectionGraphButton"));
    _graphButton->setFixedSize(48, 48);
    _graphButton->setIconSize(QSize(28, 28));
    connect(_graphButton, &QToolButton::clicked, this, &BookManageScreen::openBookConnectionGraph);
    // The button is placed through its badge: _updateFloatingButtons() shows, moves and raises
    // _graphBadge, not the button.
    _graphBadge = new UnreadBadge(_graphButton, 0, 18, std::nullopt, std::nullopt, this);
    _graphBadge->setObjectName(QStringLiteral("connectionGraphBadge"));

    // The import button and the import flow it shares with the drop zone.
    _importFlow = new LibraryImportFlow(std::make_unique<WindowLibraryImportBackend>(_context), this, this);
    connect(_importFlow, &LibraryImportFlow::bookImported, this,
            [this](const Book &book) { _recentlyImported.prepend(book.uuid); });
    _importButton = new ImportBookButton;
    connect(_importButton, &QToolButton::clicked, _importFlow, [this] { _importFlow->pickAndImport(); });
    // Like the graph badge, the guidance target stands for its button: position and visibility are
    // set on the target.
    _importTarget = new GuidanceTarget(&_context.guidance(), GuidanceTaskId::importBook, _importButton, true,
                                       ImportBookButton::kRadius, TipPosition::above, this);
    _importTarget->setObjectName(QStringLiteral("importBookTarget"));

    // The compact layout's navigation bar.
    _navigationBar = new QWidget(this);
    _navigationBar->setObjectName(QStringLiteral("libraryNavigationBar"));
    _navigationBar->setAutoFillBackground(true);
    auto *navigation = new QHBoxLayout(_navigationBar);
    navigation->setContentsMargins(8, 4, 8, 4);
    // A button's place in _navigationButtons equals its tab number; _retranslate() and
    // setCurrentTab() index the vector by it.
    for (int tab = 0; tab < 4; ++tab) {
        auto *button = new QToolButton(_navigationBar);
        button->setObjectName(QStringLiteral("navigationTab%1").arg(tab));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        connect(button, &QToolButton::clicked, this, [this, tab] { setCurrentTab(tab); });
        navigation->addWidget(button);
        _navigationButtons.push_back(button);
    }

    // Built after the tabs, since it asks the screen for their sidebars, and before the event
    // filter and the first setCurrentTab().
    _compactLayout = new BookManageCompactLayout(_context, *this);
    // The annotations view was built earlier, and setAnnotationChatAvailable() drops reports while
    // there is no compact layout. A load that has already finished is therefore read here; one
    // still running reports through the view's callback.
    if (_annotationsView && !_annotationsView->isLoading())
        setAnnotationChatAvailable(_annotationsView->totalBooks() > 0);
    connect(_compactLayout, &BookManageCompactLayout::bookDetailScreenOpened, this,
            [this](BookDetailScreen *page) {
                // The book page shows the same metadata panel as the desktop
                // detail slot, without its close button (the page has a back
                // button), following the page's current row.
                auto *panel = new MetadataPanel(_context);
                panel->setShowCloseButton(false);
                panel->setBook(page->currentBook());
                connect(page, &BookDetailScreen::currentBookChanged, panel,
                        [panel](const Book &book) { panel->setBook(book); });
                // The panel closes itself when its book is deleted everywhere.
                connect(panel, &MetadataPanel::closeRequested, page, &BookDetailScreen::backRequested);
                // The panel is in place before the signal is passed on, so a listener finds the
                // page complete.
                page->setPanel(panel);
                emit bookDetailScreenOpened(page);
            });
    connect(this, &BookManageScreen::drawerRequested, this, &BookManageScreen::openDrawer);
    // A sidebar comes back from the drawer hidden (as it left a compact
    // window); the window may be wide by then.
    connect(_compactLayout, &BookManageCompactLayout::drawerContentReturned, this, &BookManageScreen::_applyLayout);
    // A choice in the library sidebar, when the compact drawer shows it, closes the drawer.
    if (auto *sidebar = _librarySidebarSlot ? _librarySidebarSlot->findChild<BookManageSidebar *>() : nullptr)
        connect(sidebar, &BookManageSidebar::choiceMade, _compactLayout, &BookManageCompactLayout::closeDrawer);
    // Slot 1 holds the Corpus tab's sidebar as a plain QWidget. Tapping an item there closes the
    // drawer, as a choice in the library sidebar does.
    if (auto *corpus = qobject_cast<CorpusSidebarPlaceholder *>(_chatSidebar[1]))
        connect(corpus, &CorpusSidebarPlaceholder::itemTapped, _compactLayout, &BookManageCompactLayout::closeDrawer);

    // Ctrl or Meta + F and Escape anywhere in this window.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            return;
        // Coming back to the application often starts no pile of syncs: _triggerAutoSync() returns
        // by itself when nobody is signed in or a sync is running.
        _triggerAutoSync();
        _refreshUncheckedMentionCount();
    });

    if (AuthService *auth = _context.authService())
        connect(auth, &AuthService::changed, this, &BookManageScreen::_onDependenciesChanged);
    if (BookService *books = _context.bookService()) {
        connect(books, &BookService::changed, this, [this] {
            // Runs before the early return below, because a notice may mean that the service has
            // changed its user, and the stream must follow even if the list inputs look the same.
            _ensureBookStream();
            // The service notifies for every change, a download's progress
            // after each chunk too: the list is filtered and sorted again
            // only when what it is made from changed.
            if (_listMadeFrom && _listMadeFrom == _listInputs())
                return;
            // Reached as well when _listMadeFrom is none, which means the inputs cannot be
            // compared and the list has to be made again.
            _rebuildLibraryList();
        });
    }
    // The sign-in pop-up hides the floating buttons, and its state is announced by the same signal
    // as the user.
    if (AuthService *auth = _context.authService())
        connect(auth, &AuthService::changed, this, &BookManageScreen::_updateFloatingButtons);
    // The calls from here on touch the grid, the import target and the compact layout, so they
    // have to stay below the building of those widgets.
    _retranslate();
    setCurrentTab(libraryTab);
    _ensureBookStream();
    // Queues the first switch, from no user to the present one. It is needed for a guest too,
    // because the switch is what loads the saved selection. It runs from a timer, after the
    // constructor has returned.
    _onDependenciesChanged();
    _start();
}

BookManageScreen::~BookManageScreen()
{
    qApp->removeEventFilter(this);
}

// --- building -------------------------------------------------------------------

void BookManageScreen::_buildLibraryTab(QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _librarySidebarSlot = new QWidget(page);
    _librarySidebarSlot->setObjectName(QStringLiteral("librarySidebarSlot"));
    new QVBoxLayout(_librarySidebarSlot);
    _librarySidebarSlot->layout()->setContentsMargins(0, 0, 0, 0);
    // Without a book service the slot stays empty, and _applyLayout() keeps an empty slot and its
    // drag handle hidden.
    if (BookService *books = _context.bookService()) {
        auto *sidebar = new BookManageSidebar(_context.database(), *books, _context.authService(),
                                              &_context.cachedFileExistence(), _librarySidebarSlot);
        _librarySidebarSlot->layout()->addWidget(sidebar);
    }
    _librarySidebarHandle = new PanelDragHandle(page);
    connect(_librarySidebarHandle, &PanelDragHandle::dragUpdated, this, &BookManageScreen::dragLibrarySidebar);

    auto *centre = new QWidget(page);
    auto *column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _topBar = _makeTopBar(centre, false);
    column->addWidget(_topBar);
    _searchBanner = new AiSearchStatusBanner(_search, centre);
    column->addWidget(_searchBanner);
    // Shares the column with the top bar; _updateSelectionBar() shows one of the two at a time.
    _selectionBar = new LibrarySelectionActionBar(centre);
    _selectionBar->hide();
    connect(_selectionBar, &LibrarySelectionActionBar::exitRequested, this, &BookManageScreen::exitSelectionMode);
    connect(_selectionBar, &LibrarySelectionActionBar::selectAllToggled, this, &BookManageScreen::toggleSelectAll);
    connect(_selectionBar, &LibrarySelectionActionBar::assignRequested, this, [this] { assignSelectedToCollection(); });
    connect(_selectionBar, &LibrarySelectionActionBar::deleteRequested, this, [this] { deleteSelectedLocalFiles(); });
    column->addWidget(_selectionBar);
    // Stays null without a database or a book service; the assign and delete actions test for
    // that.
    if (_context.database() && _context.bookService())
        _batchActions = new LibraryBatchActions(*_context.database(), *_context.bookService(), this, this);
    _libraryStack = new QStackedWidget(centre);
    // The blank page shows until the first rows arrive, so a library still loading is not
    // announced as empty.
    _noDataPage = new QWidget(_libraryStack);
    _libraryMessagePage = new QWidget(_libraryStack);
    auto *message = new QVBoxLayout(_libraryMessagePage);
    message->addStretch(1);
    _libraryMessageIcon = new QLabel(_libraryMessagePage);
    _libraryMessageIcon->setAlignment(Qt::AlignCenter);
    message->addWidget(_libraryMessageIcon);
    message->addSpacing(16);
    _libraryMessage = new QLabel(_libraryMessagePage);
    _libraryMessage->setObjectName(QStringLiteral("libraryMessage"));
    _libraryMessage->setAlignment(Qt::AlignCenter);
    _libraryMessage->setWordWrap(true);
    QFont messageFont = _libraryMessage->font();
    messageFont.setPixelSize(16);
    _libraryMessage->setFont(messageFont);
    message->addWidget(_libraryMessage);
    message->addStretch(2);

    BookViewGridServices services;
    services.bookService = _context.bookService();
    services.auth = _context.authService();
    services.fileExistence = &_context.cachedFileExistence();
    services.guidance = &_context.guidance();
    services.themes = &_context.themeManager();
    services.clock = &_context.clock();
    _grid = new BookViewGrid(services, _libraryStack);
    connect(_grid, &BookViewGrid::bookTapped, this, &BookManageScreen::_onGridTap);
    connect(_grid, &BookViewGrid::bookLongPressed, this, [this](const Book &book) { enterSelectMode(book.uuid); });
    connect(_grid, &BookViewGrid::bookOpenRequested, this, &BookManageScreen::_onGridOpen);
    // A scroll target is used once. Both the screen's copy and the grid's are cleared after it is
    // reached, ready for the next restored selection.
    connect(_grid, &BookViewGrid::scrollTargetHandled, this, [this] {
        _scrollToUuid.reset();
        _grid->setScrollTargetUuid(std::nullopt);
    });
    _libraryStack->addWidget(_noDataPage);
    _libraryStack->addWidget(_libraryMessagePage);
    _libraryStack->addWidget(_grid);
    column->addWidget(_libraryStack, 1);

    _detailHandle = new PanelDragHandle(page);
    connect(_detailHandle, &PanelDragHandle::dragUpdated, this, &BookManageScreen::dragLibraryDetail);
    // Starts empty, and _applyLayout() shows the slot and its handle once its layout holds a
    // widget.
    _detailSlot = new QWidget(page);
    _detailSlot->setObjectName(QStringLiteral("detailPanelSlot"));
    new QVBoxLayout(_detailSlot);
    _detailSlot->layout()->setContentsMargins(0, 0, 0, 0);

    row->addWidget(_librarySidebarSlot);
    row->addWidget(_librarySidebarHandle);
    // The centre is the column with a stretch, so it takes the width that the fixed side panels
    // leave.
    row->addWidget(centre, 1);
    row->addWidget(_detailHandle);
    row->addWidget(_detailSlot);
}

// Makes the top bar for the Library and the Annotations tab. Both share the services, the settings
// request and the menu request; what happens on a search depends on the variant.
BookManageTopBar *BookManageScreen::_makeTopBar(QWidget *parent, bool annotations)
{
    BookManageTopBarServices services;
    services.bookService = _context.bookService();
    services.authService = _context.authService();
    services.syncService = _context.localSyncService();
    services.inbox = _context.messageInboxService();
    auto *bar = new BookManageTopBar(services, parent);
    bar->setObjectName(annotations ? QStringLiteral("annotationsTopBar") : QStringLiteral("libraryTopBar"));
    bar->setAnnotationsVariant(annotations);
    connect(bar, &BookManageTopBar::settingsRequested, this, &BookManageScreen::settingsRequested);
    connect(bar, &BookManageTopBar::openMenuRequested, this, &BookManageScreen::drawerRequested);
    // The annotations bar passes its search request on as a signal, which _buildChatTab() connects
    // to the view's toggleSearch(). Returning here keeps it apart from the library's search.
    if (annotations) {
        connect(bar, &BookManageTopBar::openSearchRequested, this, &BookManageScreen::annotationsSearchRequested);
        return bar;
    }
    connect(bar, &BookManageTopBar::openSearchRequested, this, &BookManageScreen::openSearch);
    connect(bar, &BookManageTopBar::closeSearchRequested, this, &BookManageScreen::closeSearch);
    connect(bar, &BookManageTopBar::performSearchRequested, this, &BookManageScreen::performSearch);
    connect(bar, &BookManageTopBar::titleQueryChanged, _search, &BookLibrarySearch::setTypedTitleQuery);
    connect(bar, &BookManageTopBar::authorQueryChanged, _search, &BookLibrarySearch::setTypedAuthorQuery);
    connect(bar, &BookManageTopBar::yearTextChanged, _search, &BookLibrarySearch::setTypedYearQuery);
    // The mode goes to the search, which holds the typed query, and then back to the bar, so that
    // both show the same choice.
    connect(bar, &BookManageTopBar::authorMatchModeChanged, this, [this, bar](AuthorSearchMode mode) {
        _search->setTypedAuthorMode(mode);
        bar->setAuthorMatchMode(mode);
    });
    return bar;
}

// Builds the Annotations and the Corpus tab from the same frame: sidebar, handle, middle, handle,
// panel.
void BookManageScreen::_buildChatTab(QWidget *page, int tab)
{
    // The arrays for sidebars, panels and handles have two places: 0 for Annotations, 1 for
    // Corpus. sidebarOf() and _applyLayout() rely on this mapping.
    const int slot = tab == annotationsTab ? 0 : 1;
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget *sidebar = nullptr;
    QWidget *panel = nullptr;
    if (tab == corpusTab) {
        sidebar = new CorpusSidebarPlaceholder(page);
        panel = new CorpusAIChatComingSoonPanel(page);
    } else {
        // One controller is shared by the sidebar, where filters are chosen, and the annotations
        // view made further down, so it has to exist before both.
        _annotationFilters = new AnnotationFilterController(this);
        sidebar = new AnnotationsFilterSidebar(_annotationFilters, page);
        panel = new AIChatPanel(AIChatPanelServices::of(_context), page);
    }
    sidebar->setObjectName(QStringLiteral("chatTabSidebar%1").arg(tab));
    panel->setObjectName(QStringLiteral("chatTabPanel%1").arg(tab));
    _chatSidebar[slot] = sidebar;
    _chatPanel[slot] = panel;
    _chatSidebarHandle[slot] = new PanelDragHandle(page);
    _chatPanelHandle[slot] = new PanelDragHandle(page);
    connect(_chatSidebarHandle[slot], &PanelDragHandle::dragUpdated, this, &BookManageScreen::dragChatSidebar);
    connect(_chatPanelHandle[slot], &PanelDragHandle::dragUpdated, this, &BookManageScreen::dragChatPanel);
    row->addWidget(sidebar);
    row->addWidget(_chatSidebarHandle[slot]);
    auto *middle = new QWidget(page);
    auto *middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(0, 0, 0, 0);
    middleColumn->setSpacing(0);
    if (tab == annotationsTab) {
        _annotationsTopBar = _makeTopBar(middle, true);
        middleColumn->addWidget(_annotationsTopBar);
        // The inset of 96 leaves room for the floating tab switcher, and _applyLayout() sets it to
        // 0 in a compact window. The last callback reports whether the view is empty while the
        // chat wants to know whether it is available, hence the negation.
        _annotationsView = new BookAnnotationsCollectionView(
            _context, _annotationFilters, 96, [this] { requestAnnotationChat(); },
            [this](bool empty) { setAnnotationChatAvailable(!empty); }, middle);
        connect(this, &BookManageScreen::annotationsSearchRequested, _annotationsView,
                &BookAnnotationsCollectionView::toggleSearch);
        middleColumn->addWidget(_annotationsView, 1);
    } else if (tab == corpusTab) {
        _corpusView = BookCorpusWiring::create(_context, _compact ? 0 : 96, middle);
        middleColumn->addWidget(_corpusView, 1);
    } else {
        middleColumn->addStretch(1);
    }
    row->addWidget(middle, 1);
    row->addWidget(_chatPanelHandle[slot]);
    row->addWidget(panel);
}

void BookManageScreen::_buildExploreTab(QWidget *page)
{
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Starts without pages: openCataloguePage() adds a catalogue's filter sidebar when that
    // catalogue is first opened.
    _exploreSidebar = new QStackedWidget(page);
    _exploreSidebar->setObjectName(QStringLiteral("exploreSidebar"));
    _exploreSidebarHandle = new PanelDragHandle(page);
    connect(_exploreSidebarHandle, &PanelDragHandle::dragUpdated, this, &BookManageScreen::dragExploreSidebar);
    // The room for the floating switcher is the margin of a plain column, not
    // of the stack: a QStackedWidget is a frame, and a restyle of a frame not
    // yet laid out (a tab never shown) sets its margins back to its frame's.
    auto *exploreHolder = new QWidget(page);
    _exploreColumn = new QVBoxLayout(exploreHolder);
    _exploreColumn->setContentsMargins(0, 0, 0, 0);
    _exploreColumn->setSpacing(0);
    _exploreStack = new QStackedWidget(exploreHolder);
    _exploreColumn->addWidget(_exploreStack);
    // The collections view has index 0 and the catalogue pages follow at 1 + catalogue.
    // openCataloguePage() and closeCataloguePages() count on these positions.
    _exploreStack->addWidget(new LibraryCollectionsView(
        _context, [this](std::optional<QString> query) { openCataloguePage(aozoraCatalogue, query); },
        [this](std::optional<QString> query) { openCataloguePage(gutenbergCatalogue, query); }, this));
    const AppLocalizations *texts = AppLocalizations::of(this);
    for (int catalogue = 0; catalogue < 2; ++catalogue) {
        // For now a page gets just its header, whose callback leads back to the collections; the
        // catalogue's screen is added below it on first opening.
        auto *cataloguePage = new QWidget(_exploreStack);
        cataloguePage->setObjectName(catalogue == aozoraCatalogue ? QStringLiteral("aozoraPage")
                                                                  : QStringLiteral("gutenbergPage"));
        auto *pageColumn = new QVBoxLayout(cataloguePage);
        pageColumn->setContentsMargins(0, 0, 0, 0);
        const QString title = catalogue == aozoraCatalogue
                                   ? (texts ? texts->exploreAozoraTitle() : QStringLiteral("Aozora Bunko"))
                                   : (texts ? texts->exploreGutenbergTitle() : QStringLiteral("Project Gutenberg"));
        const QString image = catalogue == aozoraCatalogue ? QStringLiteral(":/assets/library/aozorabunko.png")
                                                           : QStringLiteral(":/assets/library/project_gutenberg.png");
        pageColumn->addWidget(
            new LibraryCollectionHeader(title, image, [this] { closeCataloguePages(); }, cataloguePage));
        _exploreStack->addWidget(cataloguePage);
    }
    row->addWidget(_exploreSidebar);
    row->addWidget(_exploreSidebarHandle);
    row->addWidget(exploreHolder, 1);
}

// Opens a catalogue, building it if needed, and puts the query into its filters. The filter
// controller must exist before the text is set, and the page is made current before its screen is
// started.
void BookManageScreen::openCataloguePage(int catalogue, const std::optional<QString> &query)
{
    if (catalogue != aozoraCatalogue && catalogue != gutenbergCatalogue)
        return;
    // The filter controllers, screens and sidebars are made on first use.
    if (catalogue == aozoraCatalogue && !_aozoraScreen) {
        QWidget *holder = _exploreStack->widget(1 + catalogue);
        _aozoraFilters = new AozoraFilterController(this);
        _aozoraScreen = new AozoraBunkoScreen(std::make_unique<AozoraRepository>(_context.aozoraDatabaseService()),
                                              _aozoraFilters, nullptr, holder);
        // The opener's view needs the screen as its widget, so the screen is constructed without
        // an opener and receives it here.
        _aozoraScreen->setOpener(new PublicBookOpener(
            PublicBookOpener::forWindow(_context),
            std::make_unique<PublicBookOpenerWidgetView>(_aozoraScreen, _context.bookService()), _aozoraScreen));
        _exploreSidebar->addWidget(new AozoraFilterSidebar(_aozoraFilters, _exploreSidebar));
        holder->layout()->addWidget(_aozoraScreen);
    }
    // Tested apart from the other catalogue, so opening one does not build the other.
    if (catalogue == gutenbergCatalogue && !_gutenbergScreen) {
        QWidget *holder = _exploreStack->widget(1 + catalogue);
        _gutenbergFilters = new GutenbergFilterController(this);
        _gutenbergScreen = new GutenbergScreen(_context, _gutenbergFilters, holder);
        _exploreSidebar->addWidget(new GutenbergFilterSidebar(_gutenbergFilters, _exploreSidebar));
        holder->layout()->addWidget(_gutenbergScreen);
    }
    _openCatalogue = catalogue;
    _catalogueQuery = query;
    // Without a query the search text of an earlier visit stays as it was.
    if (catalogue == aozoraCatalogue && query)
        _aozoraFilters->setSearchText(*query);
    if (catalogue == gutenbergCatalogue && query)
        _gutenbergFilters->setSearchText(*query);
    // The sidebars lie in the order in which the catalogues were first opened, so an index does
    // not tell which is which: if Gutenberg was opened first, its sidebar is at 0. The widget's
    // type decides instead.
    for (int i = 0; i < _exploreSidebar->count(); ++i) {
        QWidget *sidebar = _exploreSidebar->widget(i);
        if ((catalogue == aozoraCatalogue) == (qobject_cast<AozoraFilterSidebar *>(sidebar) != nullptr))
            _exploreSidebar->setCurrentWidget(sidebar);
    }
    _exploreStack->setCurrentIndex(1 + catalogue);
    if (catalogue == aozoraCatalogue)
        _aozoraScreen->start();
    else
        _gutenbergScreen->start();
    // A query given for Gutenberg is also submitted, after start(); for Aozora, setting the text
    // is what happens here.
    if (catalogue == gutenbergCatalogue && query)
        _gutenbergFilters->submitSearch();
    // The Explore sidebar is visible while _openCatalogue is set, so the layout has to follow the
    // change.
    _applyLayout();
}

// Returns to the collections view. The catalogue screens and their filters are kept, so opening
// one again continues with them; leaving the Explore tab comes through here too.
void BookManageScreen::closeCataloguePages()
{
    _openCatalogue.reset();
    _exploreStack->setCurrentIndex(0);
    _applyLayout();
}

void BookManageScreen::dragExploreSidebar(double dx)
{
    // _sidebarWidth is shared by the tabs, so a drag here also changes the sidebars of Library,
    // Annotations and Corpus.
    _sidebarWidth = BookManagePanelWidths::dragExploreSidebar(window()->width(), _sidebarWidth, dx);
    _applyLayout();
}

// Sets the texts and colours again after a change of language, palette or parent. English texts
// stand in where no AppLocalizations is found.
void BookManageScreen::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const QStringList labels = {
        texts ? texts->libraryTab() : QStringLiteral("Library"),
        texts ? texts->annotationsTitle() : QStringLiteral("Annotations"),
        texts ? texts->corpusTab() : QStringLiteral("Corpus"),
        texts ? texts->exploreTab() : QStringLiteral("Explore"),
    };
    _switcher->setLabels(labels);
    QStringList compactLabels = labels;
    // The navigation bar uses its own, shorter word for Annotations; the other labels are those of
    // the desktop switcher.
    compactLabels[1] = texts ? texts->menuNote() : QStringLiteral("Note");
    // A translation may leave the Corpus label empty, and the button would then show no text.
    if (compactLabels[2].isEmpty())
        compactLabels[2] = QStringLiteral("Corpus");
    for (int i = 0; i < 4; ++i)
        _navigationButtons[size_t(i)]->setText(compactLabels[i]);
    _graphButton->setToolTip(texts ? texts->bookConnectionsTitle() : QStringLiteral("Book Connections"));
    if (_compactLayout)
        _compactLayout->retranslate();
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    _graphButton->setIcon(graphIcon(scheme.primary));
    _graphButton->setStyleSheet(QStringLiteral("QToolButton { border-radius: 24px; background: %1; border: 1px solid %2; }")
                                    .arg(scheme.surfaceContainerHigh.name(), scheme.outlineVariant.name()));
    _libraryMessageIcon->setPixmap(
        libraryIcon(AppTheme::of(this).colorScheme.onSurfaceVariant).scaled(64, 64, Qt::KeepAspectRatio,
                                                                            Qt::SmoothTransformation));
    // The message on these two pages is written by _rebuildLibraryList(), so it stays in the
    // former language until the list is made again.
    if (_libraryContent == LibraryContent::emptyLibrary || _libraryContent == LibraryContent::noMatch)
        _rebuildLibraryList();
}

void BookManageScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new parent counts as well, since the texts and the theme are looked up starting from this
    // widget.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange
        || event->type() == QEvent::PaletteChange)
        _retranslate();
}

void BookManageScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _applyLayout();
}

void BookManageScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _applyLayout();
}

// The compact test runs on every resize; desktop widths come from the
// window width, the stored widths only clamped.
void BookManageScreen::_applyLayout()
{
    const bool compact = checkIsMobile(this);
    // Taken before _compact is overwritten; the comparison decides at the end whether the grid and
    // the list need another pass.
    const bool compactChanged = compact != _compact;
    _compact = compact;
    if (_corpusView)
        _corpusView->setBottomInset(_compact ? 0 : 96);
    // The panel widths are worked out from the window's width, while the positions below use the
    // screen's own size.
    const double windowWidth = window() ? window()->width() : width();
    const int navigationHeight = navigationBarHeight();
    _tabs->setGeometry(0, 0, width(), height() - navigationHeight);
    _navigationBar->setVisible(_compact);
    _navigationBar->setGeometry(0, height() - navigationHeight, width(), navigationHeight);
    _switcher->setVisible(!_compact);
    if (_annotationsView)
        _annotationsView->setBottomInset(_compact ? 0 : 96);
    if (!_compact) {
        const QSize hint = _switcher->sizeHint();
        // The switcher keeps at least 24 pixels free on either side. With a hint of 500 it is 500
        // wide at x 150 in a screen of 800, and 352 wide at x 24 in one of 400. The inner max()
        // keeps the width from going negative in a screen narrower than 48.
        const int switcherWidth = std::min(hint.width(), std::max(0, width() - 48));
        _switcher->setGeometry((width() - switcherWidth) / 2, height() - 24 - hint.height(), switcherWidth,
                               hint.height());
        // The switcher is a sibling of the tab stack and would otherwise disappear behind it.
        _switcher->raise();
    }
    // The Explore pages end above the floating switcher: their cards and
    // pagers are never drawn under it, scrolled or not.
    _exploreColumn->setContentsMargins(0, 0, 0, _compact ? 0 : 24 + _switcher->sizeHint().height() + 12);

    // A slot counts as filled when its layout holds a widget; an empty one would leave a bare
    // strip with a drag handle.
    const bool sidebarFilled = _librarySidebarSlot->layout()->count() > 0;
    const bool detailFilled = _detailSlot->layout()->count() > 0;
    const BookManagePanelWidths::Pair library =
        BookManagePanelWidths::library(windowWidth, _sidebarWidth, _detailWidth);
    _librarySidebarSlot->setVisible(!_compact && sidebarFilled);
    _librarySidebarHandle->setVisible(!_compact && sidebarFilled);
    // A compact window lends the sidebars to its drawer, which they fill.
    const auto sidebarWidth = [this](QWidget *sidebar, double width) {
        if (_compact) {
            // setFixedWidth() had set both the minimum and the maximum, so both are released. With
            // one left over, the sidebar would keep its desktop width inside the drawer.
            sidebar->setMinimumWidth(0);
            sidebar->setMaximumWidth(QWIDGETSIZE_MAX);
        } else {
            sidebar->setFixedWidth(int(width));
        }
    };
    sidebarWidth(_librarySidebarSlot, library.sidebar);
    _detailSlot->setVisible(!_compact && detailFilled);
    _detailHandle->setVisible(!_compact && detailFilled);
    _detailSlot->setFixedWidth(int(library.right));

    // Works from the same stored sidebar width as the Library tab, but with the chat panel on the
    // right, so the resulting widths can differ.
    const BookManagePanelWidths::Pair chat = BookManagePanelWidths::chat(windowWidth, _sidebarWidth, _chatWidth);
    for (int slot = 0; slot < 2; ++slot) {
        sidebarWidth(_chatSidebar[slot], chat.sidebar);
        _chatPanel[slot]->setFixedWidth(int(chat.right));
        _chatSidebar[slot]->setVisible(!_compact);
        _chatSidebarHandle[slot]->setVisible(!_compact);
        _chatPanel[slot]->setVisible(!_compact);
        _chatPanelHandle[slot]->setVisible(!_compact);
    }
    // The collections view has nothing to filter, so the sidebar appears with an open catalogue
    // and not before.
    const bool exploreSidebar = !_compact && _openCatalogue.has_value();
    _exploreSidebar->setVisible(exploreSidebar);
    _exploreSidebarHandle->setVisible(exploreSidebar);
    _exploreSidebar->setFixedWidth(int(BookManagePanelWidths::explore(windowWidth, _sidebarWidth)));
    // Comes after the geometry above, which the button positions depend on. The nested layouts may
    // settle later still, and eventFilter() then places the buttons again.
    _updateFloatingButtons();
    if (compactChanged) {
        // A compact window has no detail panel beside the list, so the grid marks no book there.
        // _selectedBook itself is kept, and its mark returns when the window is wide again.
        _grid->setSelectedBook(_compact ? std::nullopt : _selectedBook);
        // The empty library's message is worded differently for compact windows.
        _rebuildLibraryList();
    }
}

// Answers a drag of the handle by dx. The helper works out the new width from the window's width
// and both panels, so that it can take the detail panel into account; the result is stored and
// spread to the tabs by _applyLayout().
void BookManageScreen::dragLibrarySidebar(double dx)
{
    _sidebarWidth =
        BookManagePanelWidths::dragLibrarySidebar(window()->width(), _sidebarWidth, _detailWidth, dx);
    _applyLayout();
}

void BookManageScreen::dragLibraryDetail(double dx)
{
    _detailWidth = BookManagePanelWidths::dragLibraryDetail(window()->width(), _sidebarWidth, _detailWidth, dx);
    _applyLayout();
}

void BookManageScreen::dragChatSidebar(double dx)
{
    _sidebarWidth = BookManagePanelWidths::dragChatSidebar(window()->width(), _sidebarWidth, _chatWidth, dx);
    _applyLayout();
}

// The chat panel's width is stored apart from the detail panel's, so dragging one leaves the other
// as it was.
void BookManageScreen::dragChatPanel(double dx)
{
    _chatWidth = BookManagePanelWidths::dragChatPanel(window()->width(), _sidebarWidth, _chatWidth, dx);
    _applyLayout();
}

// --- tabs, search, keyboard ---------------------------------------------------------

void BookManageScreen::setCurrentTab(int index)
{
    if (index < 0 || index > 3)
        return;
    // An unchanged index still runs through the steps below and skips just the signal. The
    // constructor relies on this for its first call, and so does a click on the current tab's
    // button.
    const bool changed = index != _currentTab;
    _currentTab = index;
    _tabs->setCurrentIndex(index);
    _switcher->setCurrentIndex(index);
    // A checkable button toggles itself when clicked, so clicking the current tab's button would
    // leave it unchecked without this pass.
    for (int i = 0; i < 4; ++i)
        _navigationButtons[size_t(i)]->setChecked(i == index);
    // Leaving Explore closes an open catalogue, so that coming back starts at the collections.
    if (index != exploreTab)
        closeCataloguePages();
    // The search belongs to the Library tab, and its queries are dropped on leaving it. The call
    // returns at once when no search is open.
    if (index != libraryTab)
        closeSearch();
    _updateFloatingButtons();
    // Emitted last, when the stack, the buttons and the search already agree with the new tab.
    if (changed)
        emit currentTabChanged(index);
}

void BookManageScreen::openSearch()
{
    // Pressing the shortcut again must not start another read of the vectors or repeat the signal.
    if (_searchOpen)
        return;
    _searchOpen = true;
    _topBar->setSearchMode(true);
    // The reader is about to type a question: the vectors are read meanwhile.
    _search->readVectorsAhead();
    emit searchOpenChanged(true);
}

void BookManageScreen::performSearch()
{
    _search->performSearch();
}

// Ends the search and brings back the full list. Setting _searchOpen first makes a call that comes
// in meanwhile return at once.
void BookManageScreen::closeSearch()
{
    if (!_searchOpen)
        return;
    _searchOpen = false;
    _topBar->setSearchMode(false);
    _topBar->setTitleText(QString());
    _topBar->setAuthorText(QString());
    _topBar->setYearText(QString());
    _topBar->setAuthorMatchMode(AuthorSearchMode::contains);
    // Comes after the fields are emptied: whatever text changes they report to the search, its
    // state is cleared last.
    _search->closeSearch();
    emit searchOpenChanged(false);
}

// Sees the events of the whole application and has two uses for them: following the list's
// position for the floating buttons, and the search keys. The tests leave early for the other
// events.
bool BookManageScreen::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && watched->isWidgetType()) {
        // The floating buttons sit over the list: they follow it once the
        // layouts have placed it, which is after the window's own resize.
        auto *widget = static_cast<QWidget *>(watched);
        // The list moves when its stack or a widget between the stack and the screen is moved or
        // resized. The screen itself is left out because resizeEvent() already covers it.
        if (_libraryStack && widget != this && isAncestorOf(widget)
            && (widget == _libraryStack || widget->isAncestorOf(_libraryStack)))
            _updateFloatingButtons();
        return false;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *target = static_cast<QWidget *>(watched);
    // Keys pressed in another window, or while this screen is hidden, are left alone.
    if (target->window() != window() || !isVisible())
        return false;
    // The top bar with the search fields is hidden in select mode and belongs to the Library tab,
    // so the keys act in neither case.
    if (_currentTab != libraryTab || _selectMode)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Escape is taken just while a search is open; otherwise it goes on, for instance to an open
    // drawer.
    if (key->key() == Qt::Key_Escape && _searchOpen) {
        closeSearch();
        return true;
    }
    // The modifiers are tested as bits, so Ctrl+Shift+F opens the search as well.
    if (key->key() == Qt::Key_F && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        openSearch();
        return true;
    }
    return false;
}

// --- selection mode -----------------------------------------------------------------

void BookManageScreen::enterSelectMode(const QString &uuid)
{
    _selectMode = true;
    // Adds to the set instead of replacing it, so a long press while already selecting keeps the
    // books chosen so far.
    _selectedUuids.insert(uuid);
    _grid->setSelectionMode(true);
    _grid->setSelectedUuids(_selectedUuids);
    // Removes the grid's mark for the book in the detail panel. _selectedBook keeps its value, and
    // exitSelectionMode() puts the mark back from it.
    _grid->setSelectedBook(std::nullopt);
    _updateSelectionBar();
    _updateFloatingButtons();
}

void BookManageScreen::exitSelectionMode()
{
    _selectMode = false;
    _selectedUuids.clear();
    _grid->setSelectionMode(false);
    // The grid holds its own set, so clearing the screen's set is not enough.
    _grid->setSelectedUuids({});
    _grid->setSelectedBook(_compact ? std::nullopt : _selectedBook);
    _updateSelectionBar();
    _updateFloatingButtons();
}

void BookManageScreen::_updateSelectionBar()
{
    // In select mode the selection bar takes the top bar's place.
    _selectionBar->setVisible(_selectMode);
    if (_topBar)
        _topBar->setVisible(!_selectMode);
    // Whether everything is selected is judged against _orderedBooks, the filtered list on show,
    // so the bar has to be updated when that list changes as well.
    _selectionBar->setState(int(_selectedUuids.size()), LibraryBatchActions::allSelected(_orderedBooks, _selectedUuids));
}

void BookManageScreen::toggleSelectAll()
{
    // Works on the filtered list shown in the grid, not on the whole library in _books.
    _selectedUuids = LibraryBatchActions::toggleSelectAll(_orderedBooks, _selectedUuids);
    _grid->setSelectedUuids(_selectedUuids);
    _updateSelectionBar();
}

QCoro::Task<> BookManageScreen::assignSelectedToCollection()
{
    QPointer<BookManageScreen> self(this);
    if (!_batchActions || _selectedUuids.isEmpty())
        co_return;
    // The dialog stays open for as long as the user likes, and the screen may be destroyed
    // meanwhile; self is therefore tested before members are used.
    const bool done = co_await _batchActions->showAssignCollectionDialog(_selectedUuids);
    // Unless the action reports that it was done, select mode and the chosen books stay as they
    // were.
    if (self && done)
        exitSelectionMode();
}

// Hands the selected uuids to the batch actions and leaves select mode once they report success;
// otherwise the selection is kept.
QCoro::Task<> BookManageScreen::deleteSelectedLocalFiles()
{
    QPointer<BookManageScreen> self(this);
    if (!_batchActions)
        co_return;
    const bool done = co_await _batchActions->deleteSelectedLocalFiles(_selectedUuids);
    if (self && done)
        exitSelectionMode();
}

// A tap has three meanings: in select mode it toggles the book, in a compact window it opens the
// detail page, and otherwise it selects the book for the detail panel. Select mode is tested
// first, so it also holds in a compact window.
void BookManageScreen::_onGridTap(const Book &book)
{
    if (_selectMode) {
        if (_selectedUuids.contains(book.uuid))
            _selectedUuids.remove(book.uuid);
        else
            _selectedUuids.insert(book.uuid);
        _grid->setSelectedUuids(_selectedUuids);
        _updateSelectionBar();
        return;
    }
    if (_compact) {
        // Opening the page leaves _selectedBook and the saved uuid untouched.
        _compactLayout->openBookDetail(book);
        return;
    }
    selectBook(book);
}

// The sidebar the compact drawer borrows for a tab. Explore gives null, because the compact layout
// supplies its own drawer content there.
QWidget *BookManageScreen::sidebarOf(int tab) const
{
    switch (tab) {
    case libraryTab:
        return _librarySidebarSlot;
    case annotationsTab:
        return _chatSidebar[0];
    case corpusTab:
        return _chatSidebar[1];
    default:
        return nullptr;
    }
}

void BookManageScreen::openDrawer()
{
    _compactLayout->openDrawer();
}

void BookManageScreen::setAnnotationChatAvailable(bool available)
{
    // The annotations view's first load reports before the compact layout exists.
    if (!_compactLayout)
        return;
    _compactLayout->setChatAvailable(available);
}

void BookManageScreen::requestAnnotationChat()
{
    // A wide window already shows the chat panel beside the annotations, so the request needs no
    // answer there.
    if (_compact)
        _compactLayout->openChatPage();
}

void BookManageScreen::_onGridOpen(const Book &book)
{
    AuthService *auth = _context.authService();
    BookService *books = _context.bookService();
    if (!auth || !books)
        return;
    // The lambda captures nothing and receives its values as parameters. Parameters are copied
    // into the coroutine's frame, whereas captures would vanish with the temporary lambda at the
    // first suspension.
    [](QPointer<BookManageScreen> self, Book book, AuthService *auth, BookService *books) -> QCoro::Task<> {
        // A null string means success. An exception with an empty text yields an empty string that
        // is not null, so it still counts as a failure; the other coroutines here use the same
        // test.
        QString failure;
        try {
            co_await handleOpenBook(self, book, *auth, *books);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isNull() && self)
            CopyableSnackBar::show(self, failure);
    }(QPointer<BookManageScreen>(this), book, auth, books);
}

// --- start, user switch ---------------------------------------------------------------

QCoro::Task<> BookManageScreen::_start()
{
    // The caller does not wait for this coroutine, and it outlasts the constructor that starts it.
    QPointer<BookManageScreen> self(this);
    // The model's start-up returns at once when the window already began it.
    [](LocalEmbeddingModelManager *manager) -> QCoro::Task<> {
        try {
            // Runs beside _start(), which does not wait for it: a slow model holds up neither the
            // messages nor the sign-in, and a failure is logged without ending the start.
            co_await manager->init();
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to initialize the local embedding model: ")
                                                  + QString::fromUtf8(e.what());
        }
    }(&_context.localEmbeddingModelManager());
    // After the first frame.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    // Started without waiting, so a dialog with messages that stays open does not delay the
    // sign-in below.
    _checkPublicMessages();
    _refreshUncheckedMentionCount();
    AuthService *auth = _context.authService();
    if (!auth)
        co_return;
    QString failure;
    try {
        // Restoring the sign-in may change the user; that arrives through the service's changed
        // signal and is queued by _onDependenciesChanged(), independently of this coroutine.
        co_await auth->init();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Startup auth service initialization failed: ") + failure;
        // Without a working sign-in there is nobody to sync for, so the start ends here with a log
        // entry.
        co_return;
    }
    if (auth->isSignedIn())
        _triggerAutoSync();
}

// Starts one sync if a user is signed in. It is called from the start, on return to the
// application and after a user switch.
QCoro::Task<> BookManageScreen::_triggerAutoSync()
{
    QPointer<BookManageScreen> self(this);
    AuthService *auth = _context.authService();
    LocalSyncService *sync = _context.localSyncService();
    // These calls can overlap, so a sync already running makes this one return.
    if (!auth || !sync || !auth->isSignedIn() || sync->isSyncing())
        co_return;
    QString failure;
    try {
        co_await sync->syncNow();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // A failed automatic sync is logged and not shown, since the user did not ask for it.
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Auto sync failed: ") + failure;
}

// Turns the sign-in service's notices into user switches. A notice that leaves the user unchanged
// just refreshes _signedIn.
void BookManageScreen::_onDependenciesChanged()
{
    AuthService *auth = _context.authService();
    const bool signedIn = auth && auth->isSignedIn();
    _signedIn = signedIn;
    // Someone signed in whose id is missing or empty is treated as the guest.
    const QString effective = signedIn && auth->userId() && !auth->userId()->isEmpty() ? *auth->userId()
                                                                                        : QStringLiteral("guest");
    if (_currentUserId == effective)
        return;
    Switch change;
    change.previous = _currentUserId;
    change.next = effective;
    change.email = auth ? auth->email() : std::nullopt;
    // Set as soon as the switch is queued, not when it has run, so the next notice is compared
    // with the user most recently asked for.
    _currentUserId = effective;
    // A switch that has not started yet is superseded: its previous user
    // stays, the new one replaces its target.
    if (!_pendingSwitches.empty()) {
        // If guest to A is running and A to guest is waiting, a sign-in as B turns the waiting
        // entry into A to B. The step through guest is left out, and the previous user is still
        // the one that will really be active.
        change.previous = _pendingSwitches.back().previous;
        _pendingSwitches.back() = change;
    } else {
        _pendingSwitches.push_back(change);
    }
    QPointer<BookManageScreen> self(this);
    // Deferred to the event loop, so the switch does not begin inside the sign-in service's signal
    // while other receivers are still waiting for it.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->_drainSwitches();
    });
}

QCoro::Task<> BookManageScreen::_drainSwitches()
{
    // One drain runs at a time. A call that returns here loses nothing, because the running loop
    // looks at the queue again after each switch.
    if (_switching)
        co_return;
    QPointer<BookManageScreen> self(this);
    _switching = true;
    while (self && !_pendingSwitches.empty()) {
        const Switch change = _pendingSwitches.front();
        // Taken out before it runs: _onDependenciesChanged() rewrites the last waiting entry, and
        // a running switch must not be the one it rewrites.
        _pendingSwitches.erase(_pendingSwitches.begin());
        co_await _runSwitch(change);
    }
    if (self)
        _switching = false;
}

// Moves the services from one user to the next and then rebuilds the screen's selection. For a
// real user the order is books, storage, chat sessions, sync; for the guest, sync is stopped
// before the previous user is logged out. The screen may be destroyed at each await, hence the
// repeated tests of self.
QCoro::Task<> BookManageScreen::_runSwitch(Switch change)
{
    QPointer<BookManageScreen> self(this);
    AuthService *auth = _context.authService();
    BookService *books = _context.bookService();
    LocalSyncService *sync = _context.localSyncService();
    AIChatService *chat = _context.aiChatService();
    AppDatabase *db = _context.database();
    const QString email = change.email.value_or(QString());
    QString failure;
    try {
        if (isRealUser(change.next)) {
            // A start with a remembered user (no previous user) moves none
            // of the guest's data: it may be what the user chose to keep
            // local at an earlier sign-in.
            bool merge = change.previous.has_value();
            // merge follows from the previous user: none gives false, a guest without data gives
            // true unasked, a guest with data leaves it to the dialog, and another account gives
            // true.
            if (change.previous == QStringLiteral("guest") && db && db->hasGuestOwnedData()) {
                const std::optional<bool> answer = co_await _showGuestDataOwnershipDialog();
                if (!self)
                    co_return;
                merge = answer.value_or(true);
            }
            if (books) {
                const QString userId = change.next;
                co_await books->onUserLogin(email, userId, merge);
                if (!self)
                    co_return;
            }
            if (auth && books) {
                const std::optional<QString> token = co_await auth->getIdToken();
                if (!self)
                    co_return;
                // Without a token the storage figures are not fetched, and the switch goes on.
                // With one, the fetch runs on its own, so a slow or failed request neither delays
                // the switch nor counts as its failure.
                if (token) {
                    [](BookService *service, QString value) -> QCoro::Task<> {
                        try {
                            co_await service->fetchUserStorage(value);
                        } catch (const std::exception &e) {
                            qCWarning(lcLibrary).noquote()
                                << QStringLiteral("Failed to fetch user storage: ") + QString::fromUtf8(e.what());
                        }
                    }(books, *token);
                }
            }
            if (chat) {
                const std::optional<QString> userId = change.next;
                co_await chat->reloadSessionsForUser(email, userId);
                if (!self)
                    co_return;
            }
            // Only the last queued switch starts the sync for its user.
            if (sync && _pendingSwitches.empty()) {
                // Comes after onUserLogin() has completed, so this sync finds the book service
                // already switched to the new user.
                sync->start();
                _triggerAutoSync();
            }
        } else {
            // Stopped first, so the periodic work has ended before the previous user is logged
            // out.
            if (sync)
                sync->stop();
            // Starting as guest, or having been the guest before, leaves nobody to log out.
            if (isRealUser(change.previous) && books) {
                const QString previous = *change.previous;
                co_await books->onUserLogout(previous);
                if (!self)
                    co_return;
            }
            if (chat) {
                // Signing out names "guest" alone: no file is renamed.
                const QString guest = QStringLiteral("guest");
                co_await chat->reloadSessionsForUser(guest);
                if (!self)
                    co_return;
            }
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    // A failed switch is logged and the steps below still run, so the screen does not go on
    // showing the former user's selection.
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to switch the library user: ") + failure;
    // Uses _setSelected() and not selectBook(): the latter would also store the empty choice and
    // erase a saved one.
    _setSelected(std::nullopt, false);
    // These flags put _applySelectionRules() back to its starting state. With _selectionLoaded
    // false it does nothing until the new user's saved choice has been read, so the first book is
    // not picked too early.
    _restoreDone = false;
    _selectionLoaded = false;
    _pendingRestoreUuid.reset();
    _scrollToUuid.reset();
    _grid->setScrollTargetUuid(std::nullopt);
    // Does nothing if a notice from the book service has already brought the stream to the new
    // user.
    _ensureBookStream();
    co_await _loadSavedSelectedBook(change.next);
    if (!self)
        co_return;
    _refreshUncheckedMentionCount();
    // Emitted once the stream and the saved selection belong to the new user.
    emit userSwitchFinished(change.next);
}

// Asks whether the guest's books should go into the account. The coroutine suspends while the
// dialog is open and answers true, false or nothing.
QCoro::Task<std::optional<bool>> BookManageScreen::_showGuestDataOwnershipDialog()
{
    QPointer<BookManageScreen> self(this);
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("guestDataOwnershipDialog"));
    // The dialog deletes itself on closing, so the answer cannot be kept inside it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(texts ? texts->guestDataOwnershipTitle() : QStringLiteral("Merge Local Data?"));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    auto *text = new QLabel(texts ? texts->guestDataOwnershipDesc()
                                  : QStringLiteral("You have books and notes saved locally as a guest. Merge them "
                                                   "into this account so they sync to the cloud, or keep them "
                                                   "local-only and separate from this account."),
                            dialog);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    column->addWidget(text);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *keep = buttons->addButton(texts ? texts->guestDataOwnershipKeepLocal() : QStringLiteral("Keep Local"),
                                           QDialogButtonBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepLocalButton"));
    keep->setFlat(true);
    QPushButton *merge = buttons->addButton(
        texts ? texts->guestDataOwnershipMerge() : QStringLiteral("Merge into Account"), QDialogButtonBox::AcceptRole);
    merge->setObjectName(QStringLiteral("mergeButton"));
    merge->setDefault(true);
    // Keep Local answers false, Merge true; closing the dialog otherwise
    // answers nothing (counted as a merge).
    std::optional<bool> *answer = new std::optional<bool>();
    connect(keep, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = false;
        // The answer is written before done(), because done() emits finished and may resume the
        // waiting coroutine at once.
        dialog->done(QDialog::Rejected);
    });
    connect(merge, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = true;
        dialog->done(QDialog::Accepted);
    });
    column->addWidget(buttons);
    // open() returns immediately, so the wait happens in the coroutine and not in a nested event
    // loop as with exec().
    dialog->open();
    // Closing by Escape or the title bar rejects the dialog and emits finished too, so the wait
    // ends without a button as well.
    co_await SignalWaiter<QDialog, int>{dialog, &QDialog::finished};
    const std::optional<bool> result = *answer;
    delete answer;
    co_return result;
}

// Fetches the public messages, shows them if there are some and then marks them as seen. Failures
// are logged and do not disturb the start.
QCoro::Task<> BookManageScreen::_checkPublicMessages()
{
    QPointer<BookManageScreen> self(this);
    MessageInboxService *inbox = _context.messageInboxService();
    if (!inbox)
        co_return;
    QString failure;
    try {
        const QList<PublicMessage> messages = co_await inbox->refresh();
        if (self && !messages.isEmpty()) {
            co_await PublicMessageDialog::show(this, messages);
            // Marked after show() has completed and while the screen still exists; if the screen
            // went away meanwhile, the messages stay unseen.
            if (self)
                co_await inbox->markSeen(messages);
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to fetch public messages: ") + failure;
}

// Counts the mentions not yet checked for the badge. It runs at the start, on return to the
// application, after a user switch and when the graph sheet closes.
void BookManageScreen::_refreshUncheckedMentionCount()
{
    AppDatabase *db = _context.database();
    BookService *books = _context.bookService();
    if (!db || !books)
        return;
    int count = 0;
    try {
        count = computeUncheckedBookMentionCount(*db, books->currentUserId());
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to count unchecked book mentions: ")
                                              + QString::fromUtf8(e.what());
        // The badge keeps its former count instead of dropping to zero.
        return;
    }
    _uncheckedMentionCount = count;
    _graphBadge->setCount(count);
}

ConnectionGraphSheet *BookManageScreen::connectionGraphSheet() const
{
    return _graphSheet.data();
}

void BookManageScreen::openBookConnectionGraph()
{
    // One sheet at a time: while one is open, another click on the button does nothing.
    if (_graphSheet)
        return;
    auto *graph = new BookConnectionGraphScreen(BookResourceDialogServices::forWindow(_context), _context.bookService(),
                                                _context.timerSource(), _context.clock(), this);
    _graphSheet = new ConnectionGraphSheet(graph, this);
    // Mentions may have been checked in the sheet, so the count is taken again when it closes.
    connect(_graphSheet, &ConnectionGraphSheet::closed, this, &BookManageScreen::_refreshUncheckedMentionCount);
    // The sheet goes away later; the tips may come back now.
    connect(_graphSheet, &ConnectionGraphSheet::closed, this, [this] {
        // Forgotten at once and not when the object is finally deleted; until then
        // openBookConnectionGraph() would refuse to open a new sheet.
        _graphSheet = nullptr;
        _updateFloatingButtons();
    });
    _updateFloatingButtons();
}

// Decides whether the graph and import buttons show, where they sit and whether their tips may
// appear. It reads the tab, select mode, sign-in pop-up, list geometry and sheet, so it is called
// after changes to these.
void BookManageScreen::_updateFloatingButtons()
{
    AuthService *auth = _context.authService();
    const bool popup = auth && auth->showLoginPopup();
    const bool shown = _currentTab == libraryTab && !_selectMode && !popup;
    _graphBadge->setVisible(shown);
    // The compact layout's drawer and AI button depend on the same tab, select mode and pop-up, so
    // they are brought up to date here as well, even when the buttons below end up hidden.
    if (_compactLayout)
        _compactLayout->update();
    _importTarget->setVisible(shown);
    // The tips live on overlays of the window: a sheet over the library
    // would not hide them. Books imported by any route (the drop zone,
    // another window, the command-line tool) make the import tip moot.
    const bool covered = _graphSheet;
    // A library whose rows have not arrived yet is not an empty one, so the import tip does not
    // flash up at the start.
    const bool emptyLibrary = _books && _books->empty();
    _importTarget->setShowGuidance(_currentTab == libraryTab && !covered && emptyLibrary);
    // There is no first tile to point at while the grid shows no books, so the pointer may be
    // null.
    if (GuidanceTarget *firstTile = _grid->firstTileGuidance())
        firstTile->setShowGuidance(!covered);
    if (!shown) {
        // With the buttons hidden the grid needs no free strip at its end.
        _grid->setFloatingInset(0);
        return;
    }
    const QSize importSize = _importTarget->sizeHint();
    // The buttons are positioned in the screen's coordinates, while the stack lies several layouts
    // deeper, so its corner is converted.
    const QPoint stackOrigin = _libraryStack->mapTo(this, QPoint(0, 0));
    // Desktop: 24 from the list's right, 96 from its bottom; compact: the
    // floating button's corner above the navigation bar.
    const int importRight = _compact ? 16 : 24;
    const int importBottom = _compact ? 16 : 96;
    // With the list at (200, 60), 800 by 600 pixels, and a target of 56 by 56, the desktop
    // position is x 200 + 800 - 24 - 56 = 920 and y 60 + 600 - 96 - 56 = 508.
    _importTarget->setGeometry(stackOrigin.x() + _libraryStack->width() - importRight - importSize.width(),
                               stackOrigin.y() + _libraryStack->height() - importBottom - importSize.height(),
                               importSize.width(), importSize.height());
    _importTarget->raise();
    const QSize size = _graphBadge->sizeHint();
    const QPoint listOrigin = _libraryStack->mapTo(this, QPoint(0, 0));
    const int bottom = _compact ? 16 : 96;
    // The graph button takes the opposite corner, 16 pixels from the list's left edge, with the
    // same bottom distance as the import button.
    _graphBadge->setGeometry(listOrigin.x() + 16,
                             listOrigin.y() + _libraryStack->height() - bottom - size.height(), size.width(),
                             size.height());
    _graphBadge->raise();
    // The grid's last row scrolls clear of the buttons, with a gap as wide
    // as the one between its rows.
    const int stackBottom = stackOrigin.y() + _libraryStack->height();
    // The higher of the two buttons decides. With the list ending at 660, an import target at 508
    // and a graph badge at 516, the heights are 152 and 144, so 152 plus the row gap is left free.
    int floatingHeight = 0;
    for (const QWidget *floating : {static_cast<QWidget *>(_importTarget), static_cast<QWidget *>(_graphBadge)})
        floatingHeight = std::max(floatingHeight, stackBottom - floating->geometry().top());
    _grid->setFloatingInset(floatingHeight + int(BookGridLayout::kGap));
    // The floating buttons stay under an open sheet.
    if (covered)
        _graphSheet->raise();
}

void BookManageScreen::importDroppedPaths(const QStringList &paths)
{
    _importFlow->importDroppedPaths(paths);
}

// --- saved selected book -----------------------------------------------------------------

QCoro::Task<> BookManageScreen::_loadSavedSelectedBook(QString userId)
{
    QPointer<BookManageScreen> self(this);
    // Numbers the loads. If a second user switch starts a load while this one waits, the numbers
    // differ afterwards and this one ends without touching the newer user's state.
    const int generation = ++_selectionLoadGeneration;
    std::optional<QString> saved;
    QString failure;
    try {
        saved = _context.preferences().getString(kSelectedBookKeyPrefix + userKeyPart(userId));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Returns to the event loop once, so the selection is restored after the switch's current step
    // and not within it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || generation != _selectionLoadGeneration)
        co_return;
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load saved selected book: ") + failure;
    else
        _pendingRestoreUuid = saved;
    // Set after a failed read too: otherwise _applySelectionRules() would stay blocked and no book
    // would be selected.
    _selectionLoaded = true;
    _updateDetailPanel();
    // The rows may have arrived before the saved choice was read, and the rules did nothing then,
    // so they are applied now.
    _applySelectionRules();
}

// Stores the choice under a key ending in the signed-in user's id or "guest", so accounts and the
// guest keep separate selections. No uuid removes the entry, and a failure to write is logged
// without affecting the selection on screen.
void BookManageScreen::_saveSelectedBookUuid(const std::optional<QString> &uuid)
{
    AuthService *auth = _context.authService();
    const QString user = auth && auth->isSignedIn() ? userKeyPart(auth->userId()) : QStringLiteral("guest");
    try {
        if (uuid)
            _context.preferences().setString(kSelectedBookKeyPrefix + user, *uuid);
        else
            _context.preferences().remove(kSelectedBookKeyPrefix + user);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to save selected book UUID: ")
                                              + QString::fromUtf8(e.what());
    }
}

// --- selection -------------------------------------------------------------------------

void BookManageScreen::_setSelected(const std::optional<Book> &book, bool dismissed)
{
    // Recorded before the comparison below, because closing the panel with nothing selected still
    // has to count as dismissed.
    _panelDismissed = dismissed;
    // Whole rows are compared, so a newer row of the same book counts as a change and reaches the
    // grid, the listeners and the panel.
    if (book == _selectedBook) {
        _updateDetailPanel();
        return;
    }
    _selectedBook = book;
    // In select mode the grid shows no mark for the detail book; exitSelectionMode() sets it from
    // _selectedBook later.
    if (!_selectMode)
        _grid->setSelectedBook(_compact ? std::nullopt : book);
    emit selectedBookChanged(book);
    _updateDetailPanel();
}

// The path for a choice made by the user: unlike _setSelected(), which the automatic steps use, it
// also stores the choice for the next start.
void BookManageScreen::selectBook(const std::optional<Book> &book, bool dismissed)
{
    _setSelected(book, dismissed);
    _saveSelectedBookUuid(book ? std::optional<QString>(book->uuid) : std::nullopt);
}

// Clears the selection as dismissed, which keeps _applySelectionRules() from choosing the first
// book again at the next change of the list.
void BookManageScreen::closeDetailPanel()
{
    selectBook(std::nullopt, true);
}

// Restores the saved selection once per user, then keeps a selected book in
// the list unless the user closed the panel.
void BookManageScreen::_applySelectionRules()
{
    // Before the first rows arrive an empty list means nothing, and acting on it would clear a
    // selection that is still valid.
    if (!_selectionLoaded || _libraryContent == LibraryContent::noData)
        return;
    // Only a book can be selected: an import placeholder (running or
    // failed) has no metadata to show or edit.
    const auto firstBook = std::find_if(_orderedBooks.begin(), _orderedBooks.end(),
                                        [](const Book &book) { return !book.importStatus; });
    if (!_restoreDone) {
        // _restoreDone stays false here, so the restore waits until the list holds a book that can
        // be selected.
        if (firstBook == _orderedBooks.end())
            return;
        const auto saved = std::find_if(_orderedBooks.begin(), _orderedBooks.end(), [this](const Book &book) {
            return !book.importStatus && _pendingRestoreUuid && book.uuid == *_pendingRestoreUuid;
        });
        // A saved book that was deleted, or that the present filter hides, gives way to the first
        // book in the list.
        const Book pick = saved != _orderedBooks.end() ? *saved : *firstBook;
        _setSelected(pick, false);
        _restoreDone = true;
        // A restored book may lie far down, so the grid scrolls to it; the first book needs no
        // scrolling.
        if (saved != _orderedBooks.end()) {
            _scrollToUuid = pick.uuid;
            _grid->setScrollTargetUuid(pick.uuid);
        }
        // The fallback is stored as well, so the saved uuid names a book that is in the list.
        _saveSelectedBookUuid(pick.uuid);
        return;
    }
    // The user closed the panel, and it stays closed until a book is selected again.
    if (_panelDismissed)
        return;
    // With nothing left to select, both the selection and its saved uuid are cleared. The inner
    // test avoids writing the preference again at each rebuild.
    if (firstBook == _orderedBooks.end()) {
        if (_selectedBook) {
            _setSelected(std::nullopt, false);
            _saveSelectedBookUuid(std::nullopt);
        }
        return;
    }
    const auto current = _selectedBook ? std::find_if(_orderedBooks.begin(), _orderedBooks.end(),
                                                      [this](const Book &book) {
                                                          return !book.importStatus
                                                                 && book.uuid == _selectedBook->uuid;
                                                      })
                                       : _orderedBooks.end();
    // If a filter hides the selected book, the first one shown takes its place, while the saved
    // uuid still names the user's own choice.
    if (current == _orderedBooks.end())
        _setSelected(*firstBook, false); // an automatic choice is not saved
    else if (!(*current == *_selectedBook))
        _setSelected(*current, false); // the same book, newer row
}

// --- book stream and list ----------------------------------------------------------------

void BookManageScreen::_ensureBookStream()
{
    BookService *books = _context.bookService();
    AppDatabase *db = _context.database();
    if (!books || !db)
        return;
    const QString userId = books->currentUserId();
    // Called on each notice of the book service, so it has to return cheaply while the user is the
    // same.
    if (_streamUserId == userId)
        return;
    _streamUserId = userId;
    // The former user's rows are dropped at once; until the new stream delivers, the library
    // counts as not loaded instead of empty.
    _books.reset();
    try {
        // Replacing _bookStream lets go of the former user's stream, and the listener is tied to
        // this screen.
        _bookStream = db->watchAllBooks(userId);
        _bookStream->listen(this, [this](const std::vector<Book> &rows) { _onBooks(rows); });
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load the library: ") + QString::fromUtf8(e.what());
    }
}

// Receives the rows and passes them on if they differ from the last ones. The comparison covers
// whole rows, so a changed field in one book is enough to rebuild the list.
void BookManageScreen::_onBooks(const std::vector<Book> &books)
{
    // The stream repeats the list after every write to the books table.
    if (_books && *_books == books)
        return;
    _books = books;
    // The year bounds come from the unfiltered rows, so a filter does not narrow the range offered
    // in the top bar.
    _updatePublicationYears();
    _rebuildLibraryList();
}

// Finds the earliest and latest publication year for the year search. Books dated 1868 and 1920
// and one without a date give the bounds 1868 to 1920.
void BookManageScreen::_updatePublicationYears()
{
    if (!_books || _books->empty())
        return;
    int earliest = INT_MAX;
    int latest = INT_MIN;
    for (const Book &book : *_books) {
        if (!book.publishDate || !book.publishDate->isValid())
            continue;
        const int year = book.publishDate->date().year();
        earliest = std::min(earliest, year);
        latest = std::max(latest, year);
    }
    // The starting value is still there, so no book has a valid date; the previous bounds are
    // kept.
    if (earliest == INT_MAX)
        return;
    _earliestYear = earliest;
    _latestYear = latest;
    _topBar->setYearBounds(earliest, latest);
}

// Gathers what the list is made from besides the rows and the search, which trigger a rebuild
// themselves. Equal inputs let the changed handler skip a rebuild; none means that they cannot be
// compared.
std::optional<BookManageScreen::ListInputs> BookManageScreen::_listInputs() const
{
    BookService *service = _context.bookService();
    if (!service)
        return std::nullopt;
    // The 0 is the existence revision, which is filled in below if the service has a file
    // existence cache and stays 0 if not.
    ListInputs inputs{service->currentUserId(), BookLibraryViewOptions::from(*service), 0,
                      service->unrecordedImportFailureCount()};
    // Sizes come into the service's cache as they are read: that order is
    // made again on every notice.
    if (inputs.options.sortField == BookSortField::fileSize)
        return std::nullopt;
    // An invalidated existence cache can change which books a filter on files lets through, so its
    // revision belongs to the inputs.
    if (const CachedFileExistence *existence = service->fileExistence())
        inputs.existenceRevision = existence->invalidationRevision();
    return inputs;
}

// Makes the shown list from _books, the service's options and the search, and then brings the
// grid, page, selection and buttons into line. Without rows or a service the content stays noData.
void BookManageScreen::_rebuildLibraryList()
{
    // Recorded at the start of the rebuild, so the next notice is compared with what this list was
    // made from. A notice about download progress alone then finds equal inputs and is skipped.
    _listMadeFrom = _listInputs();
    BookService *service = _context.bookService();
    LibraryContent content = LibraryContent::noData;
    const AppLocalizations *texts = AppLocalizations::of(this);
    std::vector<Book> ordered;
    if (_books && service) {
        if (_books->empty()) {
            content = LibraryContent::emptyLibrary;
            _libraryMessage->setText(
                _compact ? (texts ? texts->emptyLibraryMobile()
                                  : QStringLiteral("Your library is empty. Tap the '+' button below to import books."))
                         : (texts ? texts->emptyLibrary()
                                  : QStringLiteral("Your library is empty. Drag and drop books here!")));
        } else {
            const BookLibraryViewOptions options = BookLibraryViewOptions::from(*service);
            // Failed imports that have no row in the table are added before sorting, so they
            // appear among the books. Their number is part of ListInputs for the same reason.
            ordered = _search->filterAndSortBooks(service->withUnrecordedImportFailures(*_books), options, *service);
            if (ordered.empty()) {
                content = LibraryContent::noMatch;
                const std::optional<QString> value = options.selectedFilterValue();
                if (!value && _search->hasAppliedQuery()) {
                    // Only a search narrowed the list: it is the search that found nothing.
                    _libraryMessage->setText(texts ? texts->noResultsFound() : QStringLiteral("No results found"));
                } else {
                    // The chosen value, else the filter's type.
                    const QString filter = value.value_or(options.selectedFilterType());
                    // With a filter value of "Poetry" the message names "Poetry"; with a filter
                    // that has no value it names the filter's type, and with no active filter that
                    // type is "all".
                    _libraryMessage->setText(texts ? texts->noBooksMatchFilter(filter)
                                                   : QStringLiteral("No books match the filter \"%1\".").arg(filter));
                }
            } else {
                content = LibraryContent::grid;
            }
        }
    }
    // Compared before the move below overwrites the former list. An unchanged list is not handed
    // to the grid again.
    const bool listChanged = ordered != _orderedBooks;
    _orderedBooks = std::move(ordered);
    if (listChanged)
        _grid->setBooks(_orderedBooks);
    _libraryStack->setCurrentWidget(content == LibraryContent::grid ? static_cast<QWidget *>(_grid)
                                    : content == LibraryContent::noData ? _noDataPage
                                                                        : _libraryMessagePage);
    const bool contentChanged = content != _libraryContent;
    // Set before the selection rules run, because they return early while the content is noData.
    _libraryContent = content;
    _applySelectionRules();
    // Books may have left or joined the list, which can change whether everything is selected.
    if (listChanged && _selectMode)
        _updateSelectionBar();
    // Whether the library is empty decides about the import tip, and the import target does not
    // exist yet while the tabs are being built.
    if (contentChanged && _importTarget)
        _updateFloatingButtons();
    // Emitted last, so listeners see the new list, page and selection together.
    if (contentChanged || listChanged)
        emit libraryContentChanged();
}
