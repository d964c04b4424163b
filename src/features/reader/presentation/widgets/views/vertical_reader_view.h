#pragma once

// Vertical reader view: a book in Japanese vertical writing, one page at a
// time, chapter by chapter. Columns run top to bottom and follow each other
// right to left, and so do the pages.
//
// ---------------------------------------------------------------------------
// Pager items and the seam slots
// ---------------------------------------------------------------------------
//
//   s = spine index of the chapter shown; the items of the invisible pager:
//
//     [prev slot]  page 0  page 1  ...  page N-1  [next slot]
//      s > 0                                       s < spine-1
//
//   page p is item p + (s > 0). The pager is reversed: item 0 lies at the
//   right, so dragging to the right (or wheeling down) brings the next item.
//   A seam slot paints the previous chapter's last page (or the next
//   chapter's first page) from that chapter's own unit list, so the turn
//   across a chapter boundary looks like any other. Settling on a slot
//   switches chapter: the neighbour becomes current and the pager moves to
//   its last (or first) page without animation.
//
// Invariants:
//  1. _current always comes from one layout of _currentChapterPath (its
//     units, page starts and page count); _prev and _next from one layout of
//     spine[s-1] and spine[s+1], or are empty. Each remembers what it was
//     laid out for (chapter, page size, text size, line height): a layout is
//     shown or reused only while that still matches; otherwise it is laid
//     out again. Turning into a neighbour rotates the three layouts (the
//     neighbour becomes current, the current the other neighbour).
//  2. 0 <= _currentPage < _totalPages once laid out; _pagePosition is the
//     item of _currentPage whenever the pager is at rest.
//  3. While _isChangingChapter is set, page changes, settles and wheel turns
//     are ignored; every jump clears it once the pager has moved.
//  4. Background completions (chapter parses, image decodes) change a unit
//     list only while the view is alive and still shows the chapter they were
//     started for.
//  5. A chapter that fails to load in a jump or a re-layout leaves the chapter
//     and page shown as they were; the failure is logged.
//
// Pager states (all transitions on the UI thread):
//
//   rest --drag/wheel--> moving --release--> settling --anim end--> rest
//     ^                                          |
//     |                         settled on a slot: _goToNext/PreviousChapter
//     +------------- jump (_jumpToPageSafe, synchronous) ----------------+

#include "layout/vertical/vertical_layout_engine.h"
#include "core/theme/reader_theme_palette.h"
#include "reader_stores/reader_marks.h"
#include "layout/views/reader_safe_area_insets.h"
#include "features/reader_chrome/reading_view.h"
#include "layout/views/vertical_page_painter.h"

#include <QHash>
#include <QMarginsF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class EpubV2Resolver;
class QVariantAnimation;
class ReaderPageTurnStack;
class VerticalReaderSources;
struct EpubNode;

class VerticalReaderView : public ReadingView
{
    Q_OBJECT
public:
    // The neighbours' layout and parses wait for the page shown to be
    // painted, at most this long.
    static constexpr int kNeighbourWorkWaitMs = 100;

    struct Options
    {
        std::optional<QString> bookUuid;
        QString chapterPath;
        std::optional<QString> initialNodeId;
        int initialOffset = 0;
        bool showSearchHighlights = false;
        std::optional<QString> searchQuery;
        std::function<void(const QString &nodeId)> onReadingPositionChanged;
        std::function<void(const QString &chapterPath, double progress, int currentPage, int totalPages)>
            onVerticalProgressChanged;
    };

    // Where each page starts in a unit list, and the list's end: page p is
    // [starts[p], starts[p + 1]) (a page's units follow each other, as pages
    // never decrease along the list).
    using PageStarts = std::vector<size_t>;

    VerticalReaderView(EpubV2Resolver *resolver, VerticalReaderSources *sources, Options options,
                       QWidget *parent = nullptr);
    ~VerticalReaderView() override;

    // --- operations of the reader screen --------------------------------
    // Answered by jumpToNodeFinished in a later event-loop turn.
    void jumpToNode(const QString &nodeId, int offset = 0) override;
    void jumpToChapter(const QString &chapterPath, bool startAtEnd = false) override;
    // Lays the chapter out again for new settings and shows the page that
    // holds `place` (by default the place the view holds, else its top).
    void relayoutWithAnchor(const std::optional<SelectionPosition> &place = std::nullopt);
    std::optional<SelectionPosition> getTopVisiblePosition() const override;
    std::optional<SelectionPosition> readingAnchor() const override;
    std::optional<QString> getCurrentNodeId() const;
    bool isNodeVisible(const QString &nodeId, int startOffset, int endOffset) const override;
    QList<VisibleParagraph> visibleParagraphs() const override;
    // What lies under the point, from the nearest unit within 45 px.
    std::optional<LayoutHit> hitTest(const QPointF &point) const override;
    QList<QRectF> rangeRects(const QString &nodeId, int start, int end) const override;
    std::optional<QRectF> nodeRect(const QString &nodeId) const override;

    // Marks, hit testing and selection. Points are in view coordinates.
    // The unit nearest the point (within 45 px) on the current page.
    std::optional<VerticalTextUnit> hitTestUnit(const QPointF &point) const;
    SelectionPosition unitToSelectionPosition(const VerticalTextUnit &unit, const QPointF &point) const;
    std::optional<QRectF> getSelectionBoundingBox() const;
    std::optional<Highlight> getHighlightAt(const VerticalTextUnit &unit) const;
    std::optional<QString> getAISessionIdAt(const VerticalTextUnit &unit) const;
    // A title the page marks as a book mention under a unit: the title
    // without its brackets and the paragraph it stands in.
    struct BookMentionHit
    {
        QString title;
        QString paragraph;
    };
    std::optional<BookMentionHit> getBookMentionAt(const VerticalTextUnit &unit) const;

    // The reader screen sets this while it drags a selection: no swipes and
    // no wheel turns then.
    void setSelecting(bool selecting) { _isSelecting = selecting; }
    void setSearchQuery(const std::optional<QString> &query, bool show);

    // --- state, readable for the reader screen, tools and tests -----------
    const QString &currentChapterPath() const { return _currentChapterPath; }
    int currentPage() const { return _currentPage; }
    int totalPages() const { return _current.pageCount; }
    double pagePosition() const { return _pagePosition; }
    int itemCount() const;
    bool hasPreviousSlot() const;
    bool hasNextSlot() const;
    std::optional<int> flashUnitIndex() const { return _flashUnitIndex; }
    const VerticalLayoutEngine::UnitList &units() const { return *_current.units; }
    QSizeF pageSize() const { return QSizeF(_width, _height); }
    ReaderThemePalette palette() const;

    // The painter for item v as the view would draw it (none for a slot
    // still loading).
    std::optional<VerticalPagePainter> painterForItem(int item);
    // Draws item v with its background into a page-sized image.
    QImage renderItem(int item, const QColor &background);

    // --- steps, public for tests ---------------------------------------
    QList<Highlight> _getHighlightsForChapterWithLookups(const QString &chapterPath) const;
    QList<Highlight> _getHighlightsForChapter(const QString &chapterPath, const ReaderThemePalette &palette) const;
    std::optional<int> _selectionStartIndex() const;
    std::optional<int> _selectionEndIndex() const;
    static std::optional<int> _localOffsetToGlobalIndex(const VerticalLayoutEngine::UnitList &units,
                                                        const QString &nodeId, int offset, bool isEnd);
    // Nearest unit within 45 px of (x, y) in page coordinates.
    static std::optional<VerticalTextUnit> _nearestUnit(std::span<const VerticalTextUnit> pageUnits, double x,
                                                        double y);
    // A unit of several characters (a rotated run, an upright pair) holds
    // one character per slice of its box: rotated runs advance downwards by
    // each character's advance, an upright pair sits side by side. The box
    // of characters [from, to) of the unit, and the character under a point
    // (both in page coordinates).
    static QRectF _unitCharactersRect(const VerticalTextUnit &unit, int from, int to);
    static int _unitCharacterAt(const VerticalTextUnit &unit, const QPointF &point);
    static PageStarts _pageStartsOf(const VerticalLayoutEngine::UnitList &units, int pageCount);
    static std::span<const VerticalTextUnit> _pageUnits(const VerticalLayoutEngine::UnitList &units,
                                                        const PageStarts &starts, int page);
    // How many chapter layouts ran since the view was made (for tests).
    int _layoutCount() const { return _layoutRuns; }
    void _handleWheelPageTurn(QPointF delta, int itemCount);
    void _setClockForTesting(std::function<qint64()> nowMs) { _nowMs = std::move(nowMs); }
    void _settleOn(int item); // what the pager does when it comes to rest on an item
    Qt::CursorShape _cursorShape() const { return _cursorShapeValue; }
    void _handleHover(const QPointF &point);
    void _handleExit();

signals:
    // Emitted when a jump's page is shown (for the reader screen and tests).
    void pageShown(int page);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The page's content size for the widget's size and the margins set
    // now (also takes the safe-area insets).
    std::pair<double, double> _contentSize();
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // What a layout depends on besides the engine's content caches.
    struct _LayoutKey
    {
        QString chapterPath;
        double width = 0.0;
        double height = 0.0;
        double fontSize = 0.0;
        double lineSpacing = 0.0;
        bool operator==(const _LayoutKey &) const = default;
    };
    // One chapter laid out, or nothing (no key, no units).
    struct _ChapterLayout
    {
        // Shared so that a decode started for a list can find where the
        // list is now; lists are replaced, never refilled.
        std::shared_ptr<VerticalLayoutEngine::UnitList> units = std::make_shared<VerticalLayoutEngine::UnitList>();
        PageStarts pageStarts;
        int pageCount = 0;
        std::optional<_LayoutKey> key;
    };

    int _spineIndex(const QString &path) const;
    int _currentSpineIndex() const { return _spineIndex(_currentChapterPath); }
    int _itemOfPage(int page) const { return page + (hasPreviousSlot() ? 1 : 0); }
    _LayoutKey _layoutKeyFor(const QString &chapterPath) const;
    _ChapterLayout _layOut(const QString &chapterPath, const EpubNode &root);
    _ChapterLayout *_layoutHolding(const VerticalLayoutEngine::UnitList *units);
    void _relayout();
    void _showCurrentChapter();
    void _afterCurrentChanged();
    void _scheduleAdjacentLayout();
    void _ensureAdjacentLayout();
    void _requestNeighbourWork();
    void _layoutAdjacentChapters();
    void _layoutAdjacent(bool previous);
    void _preloadAdjacentChapters();
    void _parseInBackground(const QString &path, std::function<void()> onDone);
    void _decodeAndRelayout(const _ChapterLayout &layout, std::shared_ptr<const EpubNode> root);
    void _jumpToPageSafe(int page);
    // Paragraph index -> text, put together from a chapter's units.
    static QHash<int, QString> _paragraphTexts(const VerticalLayoutEngine::UnitList &units);
    // The marks of the titles a chapter mentions (detected once per chapter).
    QList<Highlight> _bookMentionMarks(const QString &chapterPath, const VerticalLayoutEngine::UnitList &units) const;
    mutable QHash<QString, QList<Highlight>> _mentionMarks;
    // The place the last jump or new layout put on the page, and that page:
    // it stands while that page is shown (readingAnchor()).
    std::optional<SelectionPosition> _heldPlace;
    int _heldPage = -1;
    QString _heldChapter;
    void _holdPlace(const std::optional<SelectionPosition> &place);
    void _goToNextChapter();
    void _goToPreviousChapter();
    void _switchChapter(const QString &path, bool atEnd);
    void _notifyProgress();
    void _onPageChanged(int item);
    void _onScrollEnd();
    void _animateTo(int item, int durationMs);
    void _setPagePosition(double position);
    std::optional<int> _findPageForNodeId(const QString &nodeId) const;
    static QString _normalizeNodeId(const QString &nodeId);
    bool _runGuarded(const char *what, const std::function<void()> &step);
    void _paintItem(QPainter &painter, int item, const std::optional<QColor> &background);
    QPointF _pageOrigin() const;
    std::span<const VerticalTextUnit> _currentPageUnits() const;
    void _updateStack();
    void _invalidatePages();

    EpubV2Resolver *_resolver = nullptr;
    QPointer<VerticalReaderSources> _sources;
    Options _options;
    bool _isSelecting = false;

    std::unique_ptr<VerticalLayoutEngine> _engine;
    _ChapterLayout _current;
    _ChapterLayout _prev;
    _ChapterLayout _next;
    int _layoutRuns = 0;
    // The prev and next lists wait for their layout, and the chapters around
    // for their parse (_scheduleAdjacentLayout).
    bool _adjacentLayoutPending = false;
    bool _neighbourWorkPending = false;
    QTimer _adjacentLayoutTimer;

    QString _currentChapterPath;
    int _currentPage = 0;
    double _pagePosition = 0.0;
    bool _isChangingChapter = false;
    std::optional<int> _flashUnitIndex;
    QTimer _flashTimer;
    std::optional<qint64> _lastWheelTurnAt;
    std::function<qint64()> _nowMs;
    Qt::CursorShape _cursorShapeValue = Qt::IBeamCursor;
    ReaderSafeAreaInsets _safeAreaInsets;
    ReaderPageTurnStack *_stack = nullptr;
    double _width = 0.0;
    double _height = 0.0;

    QVariantAnimation *_animation = nullptr;
    std::optional<QPointF> _dragStart;
    double _dragStartPosition = 0.0;
};
