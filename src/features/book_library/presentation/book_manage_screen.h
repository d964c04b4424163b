#pragma once

#include "core/database/tables/book.h"
#include "core/database/watched_query.h"
#include "features/book_library/presentation/book_library_view_options.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class AiSearchStatusBanner;
class AnnotationFilterController;
class BookAnnotationsCollectionView;
class BookLibrarySearch;
class BookManageTopBar;
class BookDetailScreen;
class BookManageCompactLayout;
class AozoraBunkoScreen;
class AozoraFilterController;
class BookViewGrid;
class CatalogueResultsPage;
class GutenbergScreen;
class GutenbergFilterController;
class ConnectionGraphSheet;
class UnreadBadge;
class BookCorpusCollectionView;
class DesktopTabSwitcher;
class MetadataPanel;
class GuidanceTarget;
class LibraryImportFlow;
class LibraryBatchActions;
class LibrarySelectionActionBar;
class PanelDragHandle;
class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class WindowServices;

// The home screen of the main window: four tabs (Library, Annotations,
// Corpus, Explore) over the state they share.
//
// The user switch. On every change of the account service the effective
// user ("guest" when nobody is signed in) is compared with the user the
// screen was built for; a change is queued and the queue is worked off one
// switch at a time in a later event-loop turn, so a switch never runs
// inside the notification and a later switch is never undone by the end of
// an earlier one (switches that wait are merged: the earliest previous user
// to the latest new one). A switch to a signed-in user asks whether the
// guest's data goes to the account (only when the previous user was the
// guest and guest rows exist; a start with a remembered user moves
// nothing), then runs BookService::onUserLogin, the storage usage, the chat
// reload and the sync start; a switch to the guest stops the sync, signs the
// previous user out of the book service and reloads the chat. Both end by
// restoring the new user's saved selected book.
//
// The Library tab shows AppDatabase::watchAllBooks for the book service's
// current user (one stream per user id). The stream re-delivers the whole
// list after every write to the books table, so a list equal to the last one
// changes nothing.
class BookManageScreen : public QWidget
{
    Q_OBJECT
public:
    enum Tab { libraryTab = 0, annotationsTab = 1, corpusTab = 2, exploreTab = 3 };
    // What the Library tab's list area shows.
    enum class LibraryContent { noData, emptyLibrary, noMatch, grid };

    static inline const QString kSelectedBookKeyPrefix = QStringLiteral("selected_book_uuid_");
    static constexpr int kEarliestYear = 1800;
    static constexpr int kLatestYear = 2026;

    explicit BookManageScreen(WindowServices &context, QWidget *parent = nullptr);
    ~BookManageScreen() override;

    // --- tabs and layout ---
    int currentTab() const { return _currentTab; }
    void setCurrentTab(int index);
    bool isCompact() const { return _compact; }
    DesktopTabSwitcher *tabSwitcher() const { return _switcher; }
    // Stored widths (changed by the drag handles) and displayed ones.
    double sidebarWidth() const { return _sidebarWidth; }
    double detailPanelWidth() const { return _detailWidth; }
    double chatPanelWidth() const { return _chatWidth; }
    void dragLibrarySidebar(double dx);
    void dragLibraryDetail(double dx);
    void dragChatSidebar(double dx);
    void dragChatPanel(double dx);
    // The Library tab's detail panel slot; the metadata panel goes into it.
    QWidget *detailPanelSlot() const { return _detailSlot; }
    QWidget *librarySidebarSlot() const { return _librarySidebarSlot; }
    // The selected book's panel in the detail slot (made with the first
    // selection; out of the slot while the selection is not loaded or the
    // user closed it).
    MetadataPanel *metadataPanel() const { return _metadataPanel; }
    // The sidebar of a tab (the drawer borrows it in compact windows).
    QWidget *sidebarOf(int tab) const;
    int navigationBarHeight() const { return _compact ? kNavigationBarHeight : 0; }
    static constexpr int kNavigationBarHeight = 64;

    // --- compact windows: drawer, AI button, chat page, book page ---
    BookManageCompactLayout *compactLayout() const { return _compactLayout; }
    // The top bar's menu button.
    void openDrawer();
    // The annotations view's two callbacks: whether the chat is offered, and
    // a request for it (the chat page in compact windows; the desktop always
    // shows the chat panel).
    void setAnnotationChatAvailable(bool available);
    void requestAnnotationChat();
    // The Annotations tab's filters and view.
    AnnotationFilterController *annotationFilterController() const { return _annotationFilters; }
    BookAnnotationsCollectionView *annotationsView() const { return _annotationsView; }

    // --- Explore tab ---
    enum Catalogue { aozoraCatalogue = 0, gutenbergCatalogue = 1 };
    std::optional<int> openCatalogue() const { return _openCatalogue; }
    std::optional<QString> catalogueQuery() const { return _catalogueQuery; }
    // Opens one catalogue page (closing the other) with the start page's query.
    void openCataloguePage(int catalogue, const std::optional<QString> &query);
    void closeCataloguePages();
    // Created when their catalogue page first opens.
    AozoraFilterController *aozoraFilterController() const { return _aozoraFilters; }
    GutenbergFilterController *gutenbergFilterController() const { return _gutenbergFilters; }
    CatalogueResultsPage *cataloguePage(int catalogue) const { return _cataloguePages[catalogue]; }
    // Made with the Aozora filter controller on first use.
    AozoraBunkoScreen *aozoraScreen() const { return _aozoraScreen; }
    GutenbergScreen *gutenbergScreen() const { return _gutenbergScreen; }
    void dragExploreSidebar(double dx);

    // --- Library tab ---
    LibraryContent libraryContent() const { return _libraryContent; }
    BookViewGrid *grid() const { return _grid; }
    QLabel *libraryMessage() const { return _libraryMessage; }
    const std::vector<Book> &orderedBooks() const { return _orderedBooks; }
    std::optional<Book> selectedBook() const { return _selectedBook; }
    bool isPanelDismissed() const { return _panelDismissed; }
    bool isRestoreDone() const { return _restoreDone; }
    bool isSelectionLoaded() const { return _selectionLoaded; }
    std::optional<QString> scrollToUuid() const { return _scrollToUuid; }
    int earliestPublicationYear() const { return _earliestYear; }
    int latestPublicationYear() const { return _latestYear; }
    // A tap's selection (saved), or the detail panel's close (dismissed).
    void selectBook(const std::optional<Book> &book, bool dismissed = false);
    void closeDetailPanel();

    // --- selection mode ---
    bool selectMode() const { return _selectMode; }
    QSet<QString> selectedUuids() const { return _selectedUuids; }
    void enterSelectMode(const QString &uuid);
    void exitSelectionMode();
    // The selection bar's actions (library_batch_actions.h).
    LibrarySelectionActionBar *selectionActionBar() const { return _selectionBar; }
    LibraryBatchActions *batchActions() const { return _batchActions; }
    void toggleSelectAll();
    QCoro::Task<> assignSelectedToCollection();
    QCoro::Task<> deleteSelectedLocalFiles();

    // --- import (library_import_flow.h) ---
    LibraryImportFlow *importFlow() const { return _importFlow; }
    QToolButton *importButton() const { return _importButton; }
    GuidanceTarget *importButtonTarget() const { return _importTarget; }
    // Books imported since the screen was made, newest first.
    const QStringList &recentlyImportedUuids() const { return _recentlyImported; }
    // The drop zone's callback.
    void importDroppedPaths(const QStringList &paths);

    // --- search ---
    bool isSearchOpen() const { return _searchOpen; }
    void openSearch();
    void closeSearch();
    // The top bar's submit.
    void performSearch();
    BookLibrarySearch *librarySearch() const { return _search; }
    BookManageTopBar *topBar() const { return _topBar; }
    BookManageTopBar *annotationsTopBar() const { return _annotationsTopBar; }
    AiSearchStatusBanner *searchBanner() const { return _searchBanner; }

    // --- user ---
    std::optional<QString> currentUserId() const { return _currentUserId; }
    bool isSwitchingUser() const { return _switching || !_pendingSwitches.empty(); }
    int uncheckedMentionCount() const { return _uncheckedMentionCount; }
    UnreadBadge *connectionGraphButton() const { return _graphBadge; }
    // The bottom sheet with the book connections; the count is read again
    // when it closes.
    void openBookConnectionGraph();
    ConnectionGraphSheet *connectionGraphSheet() const;

signals:
    void currentTabChanged(int index);
    void selectedBookChanged(const std::optional<Book> &book);
    void libraryContentChanged();
    // A user switch finished its steps (for the user it switched to).
    void userSwitchFinished(const QString &userId);
    void searchOpenChanged(bool open);
    // The top bar's settings button.
    void settingsRequested();
    // The narrow top bar's menu button (the screen's side drawer).
    void drawerRequested();
    // The Annotations tab bar's search button.
    void annotationsSearchRequested();
    // A book's page opened in a compact window (its panel goes in here).
    void bookDetailScreenOpened(BookDetailScreen *screen);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Switch
    {
        std::optional<QString> previous;
        QString next;
        std::optional<QString> email;
    };

    void _buildLibraryTab(QWidget *page);
    BookManageTopBar *_makeTopBar(QWidget *parent, bool annotations);
    void _buildChatTab(QWidget *page, int tab);
    void _buildExploreTab(QWidget *page);
    void _retranslate();
    void _applyLayout();

    QCoro::Task<> _start();
    void _onDependenciesChanged();
    QCoro::Task<> _drainSwitches();
    QCoro::Task<> _runSwitch(Switch change);
    QCoro::Task<std::optional<bool>> _showGuestDataOwnershipDialog();
    QCoro::Task<> _triggerAutoSync();
    QCoro::Task<> _checkPublicMessages();
    QCoro::Task<> _loadSavedSelectedBook(QString userId);
    void _saveSelectedBookUuid(const std::optional<QString> &uuid);
    void _refreshUncheckedMentionCount();
    void _updateFloatingButtons();

    void _ensureBookStream();
    void _onBooks(const std::vector<Book> &books);
    void _rebuildLibraryList();
    void _applySelectionRules();
    void _setSelected(const std::optional<Book> &book, bool dismissed);
    void _updatePublicationYears();
    void _onGridTap(const Book &book);
    void _onGridOpen(const Book &book);
    void _updateDetailPanel();

    WindowServices &_context;
    bool _compact = false;
    int _currentTab = libraryTab;
    double _sidebarWidth;
    double _detailWidth;
    double _chatWidth;

    QStackedWidget *_tabs = nullptr;
    DesktopTabSwitcher *_switcher = nullptr;
    QWidget *_navigationBar = nullptr;
    std::vector<QToolButton *> _navigationButtons;
    QWidget *_librarySidebarSlot = nullptr;
    PanelDragHandle *_librarySidebarHandle = nullptr;
    QWidget *_detailSlot = nullptr;
    PanelDragHandle *_detailHandle = nullptr;
    MetadataPanel *_metadataPanel = nullptr;
    QWidget *_chatSidebar[2] = {nullptr, nullptr};
    PanelDragHandle *_chatSidebarHandle[2] = {nullptr, nullptr};
    QWidget *_chatPanel[2] = {nullptr, nullptr};
    PanelDragHandle *_chatPanelHandle[2] = {nullptr, nullptr};
    QStackedWidget *_libraryStack = nullptr;
    QLabel *_libraryMessage = nullptr;
    QLabel *_libraryMessageIcon = nullptr;
    QWidget *_libraryMessagePage = nullptr;
    QWidget *_noDataPage = nullptr;
    BookViewGrid *_grid = nullptr;
    QStackedWidget *_exploreStack = nullptr;
    QVBoxLayout *_exploreColumn = nullptr;
    std::optional<int> _openCatalogue;
    AozoraFilterController *_aozoraFilters = nullptr;
    GutenbergFilterController *_gutenbergFilters = nullptr;
    CatalogueResultsPage *_cataloguePages[2] = {nullptr, nullptr};
    AozoraBunkoScreen *_aozoraScreen = nullptr;
    GutenbergScreen *_gutenbergScreen = nullptr;
    QStackedWidget *_exploreSidebar = nullptr;
    PanelDragHandle *_exploreSidebarHandle = nullptr;
    std::optional<QString> _catalogueQuery;

    // User and sync.
    std::optional<QString> _currentUserId;
    bool _signedIn = false;
    std::vector<Switch> _pendingSwitches;
    bool _switching = false;

    // Book stream and list.
    std::unique_ptr<WatchedQuery<std::vector<Book>>> _bookStream;
    std::optional<QString> _streamUserId;
    std::optional<std::vector<Book>> _books;
    std::vector<Book> _orderedBooks;
    // What the list was last made from of the book service and the file
    // checks.
    struct ListInputs
    {
        QString userId;
        BookLibraryViewOptions options;
        int existenceRevision = 0;
        int unrecordedImportFailures = 0;
        bool operator==(const ListInputs &) const = default;
    };
    std::optional<ListInputs> _listMadeFrom;
    std::optional<ListInputs> _listInputs() const;
    LibraryContent _libraryContent = LibraryContent::noData;
    int _earliestYear = kEarliestYear;
    int _latestYear = kLatestYear;

    // Selection.
    std::optional<Book> _selectedBook;
    bool _panelDismissed = false;
    bool _restoreDone = false;
    bool _selectionLoaded = false;
    std::optional<QString> _pendingRestoreUuid;
    std::optional<QString> _scrollToUuid;
    int _selectionLoadGeneration = 0;
    bool _selectMode = false;
    QSet<QString> _selectedUuids;

    bool _searchOpen = false;
    BookLibrarySearch *_search = nullptr;
    BookManageTopBar *_topBar = nullptr;
    BookManageTopBar *_annotationsTopBar = nullptr;
    BookCorpusCollectionView *_corpusView = nullptr;
    AiSearchStatusBanner *_searchBanner = nullptr;
    int _uncheckedMentionCount = 0;
    QToolButton *_graphButton = nullptr;
    UnreadBadge *_graphBadge = nullptr;
    BookManageCompactLayout *_compactLayout = nullptr;
    QPointer<ConnectionGraphSheet> _graphSheet;
    LibraryImportFlow *_importFlow = nullptr;
    QToolButton *_importButton = nullptr;
    GuidanceTarget *_importTarget = nullptr;
    QStringList _recentlyImported;
    LibrarySelectionActionBar *_selectionBar = nullptr;
    LibraryBatchActions *_batchActions = nullptr;
    void _updateSelectionBar();
    AnnotationFilterController *_annotationFilters = nullptr;
    BookAnnotationsCollectionView *_annotationsView = nullptr;
};
