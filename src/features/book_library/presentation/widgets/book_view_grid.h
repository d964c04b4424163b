#pragma once

#include "core/database/tables/book.h"
#include "features/book_library/presentation/widgets/book_grid_double_click.h"
#include "features/book_library/presentation/widgets/book_grid_file_availability.h"
#include "features/book_library/presentation/widgets/book_grid_layout.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class AuthService;
class BookCover;
class BookService;
class CachedFileExistence;
class Clock;
class GuidanceService;
class GuidanceTarget;
class QTimer;
class QVariantAnimation;
class ThemeManager;

// What the grid reads of its window.
struct BookViewGridServices
{
    BookService *bookService = nullptr;
    // The per-book menu and its actions need it; without one the grid only
    // reports bookMenuRequested.
    AuthService *auth = nullptr;
    CachedFileExistence *fileExistence = nullptr;
    GuidanceService *guidance = nullptr;
    ThemeManager *themes = nullptr;
    const Clock *clock = nullptr;
};

// The library's book grid: a virtualised scroll area that paints cover tiles
// from a snapshot of the books (no widget per book), so a library of ten
// thousand books costs what its visible rows cost.
//
// The snapshot: the books in the screen's order, the selected book, the
// selection mode and ticks, and two lazily loaded maps (stored file sizes,
// file and cover availability), each with a load signature and a
// generation: a load whose books' paths and states did not change is not
// run again, and an answer that arrives after a newer load started (or after
// the grid went away) is dropped. Every tile follows its book's transient
// state through BookService::syncStatusListenable, subscribed while the
// tile is within BookGridLayout::kPreparedExtent of the view.
//
// Gestures: a tap reports bookTapped every time and, outside selection
// mode, feeds the double-click detector (bookOpenRequested); a right click
// selects (wide layout) and opens the per-book menu at the pointer; a long
// press starts selection mode (wide) or opens the menu anchored to the tile
// (narrow). A book that is syncing gets no menu.
class BookViewGrid : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;
    static constexpr int kScrollAnimationMs = 300;

    explicit BookViewGrid(BookViewGridServices services, QWidget *parent = nullptr);
    ~BookViewGrid() override;

    // --- inputs (each repaints; a new list also starts the two loads) ---
    void setBooks(std::vector<Book> books);
    const std::vector<Book> &books() const { return _books; }
    void setSelectedBook(const std::optional<Book> &book);
    void setSelectionMode(bool on);
    bool selectionMode() const { return _selectionMode; }
    void setSelectedUuids(const QSet<QString> &uuids);
    // A book to bring into view once; scrollTargetHandled() follows the scroll.
    void setScrollTargetUuid(const std::optional<QString> &uuid);
    std::optional<QString> scrollTargetUuid() const { return _scrollTarget; }
    // The compact layout (bottom padding, long-press menu); follows the
    // window unless set.
    void setNarrowOverride(std::optional<bool> narrow);
    bool isNarrow() const;
    // How far up from the bottom of the view the screen's buttons float
    // over the grid: the grid scrolls its last row above them.
    void setFloatingInset(int inset);
    int floatingInset() const { return _floatingInset; }

    // --- what the grid shows (tests, tools) ---
    const BookGridLayout &gridLayout() const { return _layout; }
    // The tile of a book in viewport coordinates; empty when not in the list.
    QRect tileRect(const QString &uuid) const;
    QRect badgeRect(const QString &uuid) const;
    QRect deleteButtonRect(const QString &uuid) const;
    std::optional<qint64> fileSizeOf(const QString &uuid) const;
    std::optional<BookGridFileAvailability> availabilityOf(const QString &uuid) const;
    // True while a size or availability load is running.
    bool isLoading() const { return _sizeLoads > 0 || _availabilityLoads > 0; }
    int sizeGeneration() const { return _sizeGeneration; }
    int availabilityGeneration() const { return _availabilityGeneration; }
    // The cover drawn into a book's tile (null when none is prepared).
    BookCover *coverOf(const QString &uuid) const { return _covers.value(uuid); }
    // The badge's look for a book: "opening" (no badge), "syncing", "failed",
    // "synced", "cloud_only" or "local_only"; and its accessibility label.
    QString badgeState(const Book &book) const;
    QString badgeLabel(const Book &book) const;
    GuidanceTarget *firstTileGuidance() const;

    // The per-book menu's state for a book: "syncing", "failed",
    // "local_only", "synced" or "cloud_only" (the file checked on disk).
    QCoro::Task<QString> resolveBookSyncState(Book book, QString state);

signals:
    void bookTapped(const Book &book);
    void bookLongPressed(const Book &book);
    void bookOpenRequested(const Book &book);
    void scrollTargetHandled();
    // A per-book menu is about to open for the book in the resolved state.
    void bookMenuRequested(const QString &uuid, const QString &state);
    // A failed import's box was tapped.
    void importFailureDetailsRequested(const Book &book);
    // Both loads of the current list have answered.
    void loadsSettled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Press
    {
        QString uuid;
        QPoint at;
        bool onBadge = false;
        bool onDelete = false;
        bool longPressed = false;
    };

    void _relayout();
    void _updateScrollBar();
    void _checkAndScroll();
    void _scrollToIndex(int position);
    void _placeGuidance();
    void _prepareVisible();
    void _updateTile(const QString &uuid);
    BookCover *_coverFor(const Book &book, const QSizeF &size);
    void _dropCoversOutside(const QSet<QString> &keep);
    const Book *_bookAt(const QPoint &viewportPoint, int *position = nullptr) const;
    int _positionOf(const QString &uuid) const;
    QString _bookState(const QString &uuid) const;
    bool _isTrueDark() const;
    bool _fileKnownPresent(const Book &book) const;
    qint64 _nowMs() const;

    void _onTap(const Book &book, bool onBadge, bool onDelete);
    void _onLongPress();
    void _openMenuAtGlobalPosition(Book book, QPoint global);
    void _openMenuForAnchor(Book book, QRect anchorInViewport, QString state, std::optional<QString> error);
    QCoro::Task<> _showBookSyncMenuAtGlobalPosition(Book book, QPoint global);
    QCoro::Task<> _showBookSyncMenuForAnchor(Book book, QRect anchorInViewport, QString state,
                                              std::optional<QString> error);
    void _showBookSyncMenu(const Book &book, const QString &state, const std::optional<QString> &error,
                           const QPoint &global);
    QCoro::Task<> _deleteFailedImport(Book book);

    QCoro::Task<> _queueFileSizeLoad();
    QCoro::Task<> _queueFileAvailabilityLoad();
    void _onExistenceInvalidated();
    void _onStoredFileReplaced(const QString &uuid);
    void _loadSettled();

    void _paintHeader(QPainter &painter, const BookGridLayout::Header &header) const;
    void _paintTile(QPainter &painter, const Book &book, const QRectF &rect, bool first) const;
    void _paintTileBase(QPainter &painter, const QRectF &rect, double s, BookCover *cover) const;
    QPixmap _tileBase(const Book &book, const QSizeF &size, BookCover *cover);
    void _paintPlaceholder(QPainter &painter, const Book &book, const QRectF &rect) const;
    void _paintBadge(QPainter &painter, const Book &book, const QRectF &rect) const;

    BookViewGridServices _services;
    std::vector<Book> _books;
    QHash<QString, int> _indexByUuid;
    BookGridLayout _layout;
    std::optional<QString> _selectedUuid;
    std::optional<QString> _previousSelectedUuid;
    bool _selectionMode = false;
    QSet<QString> _selectedUuids;
    std::optional<QString> _lastTickedUuid;
    std::optional<QString> _scrollTarget;
    std::optional<bool> _narrowOverride;
    int _floatingInset = 0;

    QHash<QString, qint64> _fileSizes;
    QString _sizeSignature;
    int _sizeGeneration = 0;
    int _sizeLoads = 0;
    QHash<QString, BookGridFileAvailability> _availability;
    QString _availabilitySignature;
    int _availabilityGeneration = 0;
    int _availabilityLoads = 0;

    QSet<QString> _subscribed;
    // Covers of the tiles near the view, drawn into the tiles (never shown).
    QHash<QString, BookCover *> _covers;
    // The resting look of the tiles near the view (shadow, card, cover),
    // dropped with their covers.
    static constexpr double kTileMargin = 20;
    struct TileBase
    {
        QSizeF size;
        qreal ratio = 1;
        bool withCover = false;
        QPixmap pixmap;
    };
    QHash<QString, TileBase> _tileBases;
    BookGridDoubleClick _doubleClick;
    std::optional<Press> _press;
    QTimer *_longPressTimer;
    QTimer *_spinnerTimer;
    int _spinnerPhase = 0;
    QVariantAnimation *_selectionAnimation;
    QVariantAnimation *_tickAnimation;
    QVariantAnimation *_scrollAnimation;
    QPointer<GuidanceTarget> _guidanceTarget;
};
