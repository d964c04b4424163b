#pragma once

#include "core/database/tables/annotation.h"
#include "core/database/tables/book.h"
#include "core/database/watched_query.h"
#include "features/book_library/presentation/widgets/annotation_collection_queries.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AIContextWaitingRoom;
class AnnotationBookCard;
class AnnotationFilterController;
class AnnotationListItem;
class AnnotationSearchPanel;
class AppDatabase;
class AuthService;
class BookService;
class CachedFileExistence;
class CollectionPaginationControls;
class HighlightManager;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class ThemeManager;
class WindowServices;

// What the annotations view works with. queries defaults to the reads on
// `database`.
struct BookAnnotationsCollectionServices
{
    AppDatabase *database = nullptr;
    BookService *bookService = nullptr;
    HighlightManager *highlights = nullptr;
    AIContextWaitingRoom *waitingRoom = nullptr;
    AuthService *authService = nullptr;
    CachedFileExistence *existence = nullptr;
    ThemeManager *themes = nullptr;
    std::optional<AnnotationCollectionQueries> queries;
};

// How many of a book's filtered annotations are in the AI context.
enum class _AnnotationContextStatus { none, partial, all };

// The Annotations tab: every highlight and note of the current user across
// books, one card per book (pages of 10), a book opened into the list of all
// its annotations (pages of 20), and the floating search panel. Every list
// obeys the filters of the AnnotationFilterController.
//
// Loads. The collection page, the expanded book and the search each carry a
// generation number: a load takes the filters when it starts and, when it
// ends, is applied only if no newer load of its kind started meanwhile, so a
// slow stale load never overwrites a newer page, filter or query. The
// database's watches of the user's books and annotations start a new page
// load (and expanded load) after every write to those tables.
//
// What it shows, first match wins: loading → a spinner; a book expanded →
// the expanded list; nothing at all → the empty placeholder; nothing for
// the filters → "No annotations match the selected filters."; otherwise the
// card grid (1 column on compact windows, else 3 above 1100 px, 2 above
// 700 px, else 1).
class BookAnnotationsCollectionView : public QWidget
{
    Q_OBJECT
public:
    enum class Display { loading, expanded, emptyPlaceholder, noMatch, grid };
    static constexpr int kPreviewCount = 5;
    static constexpr int kCompactPreviewCount = 3;
    static constexpr int kHeaderHideOffset = 60;

    BookAnnotationsCollectionView(BookAnnotationsCollectionServices services, AnnotationFilterController *filters,
                                  double bottomInset, std::function<void()> onAnnotationChat,
                                  std::function<void(bool)> onEmptyChanged, QWidget *parent = nullptr);
    BookAnnotationsCollectionView(WindowServices &context, AnnotationFilterController *filters, double bottomInset,
                                  std::function<void()> onAnnotationChat, std::function<void(bool)> onEmptyChanged,
                                  QWidget *parent = nullptr);
    ~BookAnnotationsCollectionView() override;

    // --- state -------------------------------------------------------------------
    Display display() const;
    bool isLoading() const { return _loading; }
    int page() const { return _page; }
    qint64 totalBooks() const { return _totalBooks; }
    const std::vector<Book> &pageBooks() const { return _pageBooks; }
    std::vector<Annotation> previewsOf(const QString &bookUuid) const;
    std::vector<Annotation> allAnnotationsOf(const QString &bookUuid) const { return _allAnnotations.value(bookUuid); }
    int countOf(const QString &bookUuid) const { return _counts.value(bookUuid); }
    std::optional<Book> expandedBook() const { return _expandedBook; }
    int expandedPage() const { return _expandedPage; }
    const std::vector<Annotation> &expandedPageAnnotations() const { return _expandedPageAnnotations; }
    qint64 expandedTotal() const { return _expandedTotal; }
    bool isHeaderHidden() const { return _headerHidden; }
    int columnCount() const { return _columns; }
    bool isCompact() const;
    void setBottomInset(double inset);
    QString userId() const { return _userId.value_or(QStringLiteral("guest")); }

    // --- widgets -----------------------------------------------------------------
    AnnotationBookCard *cardOf(const QString &bookUuid) const;
    std::vector<AnnotationBookCard *> cards() const;
    std::vector<AnnotationListItem *> expandedItems() const;
    CollectionPaginationControls *pagination() const { return _pagination; }
    CollectionPaginationControls *expandedPagination() const { return _expandedPagination; }
    QWidget *expandedHeader() const { return _expandedHeader; }
    QScrollArea *expandedScroll() const { return _expandedScroll; }
    QToolButton *expandedContextButton() const { return _expandedContextButton; }
    QToolButton *readBookButton() const { return _readBookButton; }
    QLabel *messageLabel() const { return _messageLabel; }
    QLabel *placeholderTextLabel() const { return _placeholderText; }
    AnnotationSearchPanel *searchPanel() const { return _searchPanel; }

    // --- actions -----------------------------------------------------------------
    void setPage(int page);
    void setExpandedPage(int page);
    void expandBook(const Book &book);
    void closeExpandedBook();
    // A back step: closes the expanded book and answers true; answers false
    // (leaving allowed) when none is expanded.
    bool handleBackNavigation();
    void copyAnnotation(const Annotation &annotation);
    QCoro::Task<> deleteAnnotation(Annotation annotation);
    void toggleFilteredBookAnnotationsContext(const Book &book);
    void toggleAnnotationContext(const Annotation &annotation, const Book &book);
    void talkToAnnotation(const Annotation &annotation, const Book &book);
    void readBook(const Book &book);

    // --- search (the floating panel) --------------------------------------------------
    bool isSearchOpen() const { return _searchOpen; }
    QString searchQuery() const { return _searchQuery; }
    const std::vector<Annotation> &searchResults() const { return _searchResults; }
    const QHash<QString, Book> &searchBooks() const { return _searchBooks; }
    void toggleSearch();
    // The field's text changed: one search with the trimmed text.
    void runSearch(const QString &queryText);
    void clearSearch();
    // A result tapped: its book opens expanded and the panel closes.
    void openSearchResult(const Annotation &annotation);
    // The book a result belongs to (search books, then page books, else the
    // placeholder book).
    Book bookForResult(const Annotation &annotation) const;

    // --- pure helpers --------------------------------------------------------------------
    // Trimmed and cut after `max` UTF-16 units (never inside a surrogate
    // pair), "..." added when cut.
    static QString _truncate(const QString &text, int max);
    // The stored ARGB decimal text; the fallback for missing, unreadable or 0.
    static QColor _getAnnotationColor(const std::optional<QString> &color, const QColor &fallback);
    // "+ 18 more annotations", "+ 1 more annotation".
    static QString remainderText(int remaining);
    // "Highlight • Page 12 • 2024-03-05" (label by the note).
    static QString expandedItemLine(const Annotation &annotation, const QString &highlightLabel,
                                    const QString &noteLabel);
    // What Copy puts on the clipboard.
    static QString copyText(const Annotation &annotation);
    static QString strippedNote(const Annotation &annotation);
    // The note as the lists show it: plain text, its markdown marks gone.
    static QString shownNote(const Annotation &annotation);
    static _AnnotationContextStatus _getAnnotationContextStatus(const std::vector<Annotation> &annotations,
                                                               const AIContextWaitingRoom *room);
    static Book _createDummyBook(const QString &uuid, const QString &userId);

signals:
    void displayChanged();
    // A page load, expanded load or search was applied.
    void pageApplied();
    void expandedApplied();
    void searchApplied();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    friend class AnnotationSearchPanel;
    // Reloads when the view comes back after being hidden or its window
    // inactive: other windows (readers) write annotations through their own
    // database connection, which the table watches do not hear.
    void _reloadIfAway();
    void _build();
    void _checkUser();
    void _subscribe();
    void _onFilterChanged();
    AnnotationQueryFilters _filters() const;
    QCoro::Task<> _loadData();
    QCoro::Task<> _loadExpandedBookData();
    QCoro::Task<> _runSearch(QString queryText);
    void _setLoading(bool loading);
    void _render();
    void _renderGrid();
    void _renderExpanded();
    void _refreshContextButtons();
    void _updateColumns();
    void _placeOverlays();
    void _onExpandedScroll(int offset);
    bool _handleKey(QKeyEvent *event);
    Book _pageBookOr(const Book &book) const;
    QCoro::Task<bool> _confirmDelete();
    void _applyContextButton(QToolButton *button, _AnnotationContextStatus status, int iconSize);
    void _applyAnnotationContextButton(QToolButton *button, bool inRoom);

    BookAnnotationsCollectionServices _services;
    AnnotationCollectionQueries _queries;
    QPointer<AnnotationFilterController> _filterController;
    double _bottomInset;
    std::function<void()> _onAnnotationChat;
    std::function<void(bool)> _onEmptyChanged;

    std::optional<QString> _userId;
    std::unique_ptr<WatchedQueryBase> _booksWatch;
    std::unique_ptr<WatchedQueryBase> _annotationsWatch;
    bool _loading = true;
    // True until the first show too: the load made when the view was built
    // (hidden, at the library's start) may be older than its first visit.
    bool _away = true;
    int _page = 0;
    qint64 _totalBooks = 0;
    std::vector<Book> _pageBooks;
    QHash<QString, std::vector<Annotation>> _allAnnotations;
    QHash<QString, int> _counts;
    std::optional<Book> _expandedBook;
    int _expandedPage = 0;
    std::vector<Annotation> _expandedPageAnnotations;
    qint64 _expandedTotal = 0;
    bool _headerHidden = false;
    int _columns = 1;

    // The filters of the last notification.
    QStringList _lastColors;
    std::optional<QString> _lastBookUuid;
    std::optional<QString> _lastAuthor;
    std::optional<QDate> _lastStart;
    std::optional<QDate> _lastEnd;

    // Newest load of each kind; older ones are dropped when they end.
    int _pageGeneration = 0;
    int _expandedGeneration = 0;
    int _searchGeneration = 0;

    bool _searchOpen = false;
    QString _searchQuery;
    std::vector<Annotation> _searchResults;
    QHash<QString, Book> _searchBooks;

    QStackedWidget *_stack = nullptr;
    QWidget *_loadingPage = nullptr;
    QWidget *_placeholderPage = nullptr;
    QLabel *_placeholderIcon = nullptr;
    QLabel *_placeholderTitle = nullptr;
    QLabel *_placeholderText = nullptr;
    QWidget *_messagePage = nullptr;
    QLabel *_messageLabel = nullptr;
    QWidget *_gridPage = nullptr;
    QScrollArea *_gridScroll = nullptr;
    QWidget *_gridContent = nullptr;
    CollectionPaginationControls *_pagination = nullptr;
    QWidget *_expandedPageWidget = nullptr;
    QWidget *_expandedHeader = nullptr;
    QScrollArea *_expandedScroll = nullptr;
    QWidget *_expandedContent = nullptr;
    CollectionPaginationControls *_expandedPagination = nullptr;
    QToolButton *_expandedContextButton = nullptr;
    QToolButton *_readBookButton = nullptr;
    AnnotationSearchPanel *_searchPanel = nullptr;
    std::vector<QPointer<AnnotationBookCard>> _cards;
    std::vector<QPointer<AnnotationListItem>> _items;
    int _renderedColumns = 0;
    bool _renderedCompact = false;
    void _updateSearchPanel();
};
