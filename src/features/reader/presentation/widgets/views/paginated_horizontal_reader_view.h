#pragma once

// Paginated horizontal view: an EPUB book one page at a time, chapter by
// chapter, pages turned sideways.
//
// The decisions (chapter slots, pager items, seams, jumps, wheel turns) are
// PaginatedPagerController's; the comment at the top of
// paginated_pager_controller.h draws its states. This widget does the rest:
//
//   layout pass (_layoutPass, queued, coalesced)
//     controller.build() -> measurers for the slots with blocks
//       (FlowChapterView at the page content size; their results go to
//        controller.routeLayoutComputed in a later turn)
//     -> page-turn stack updated -> controller.afterFrame()
//
//   painting: ReaderPageTurnStack (a child, transparent for the mouse) asks
//   _paintItem for item v; the controller says what the item shows; the page
//   content (the blocks inside the page's window, built with the current
//   marks and laid out at the content width) is cached by
//   "path|page|top|span|last" and the stack caches the page pixmaps.
//
//   pager: _pagePosition lives in the controller; wheel turns and key turns
//   animate it (220 ms, cubic 0.215/0.61/0.355/1.0), touchpad swipes drag it
//   and settle; the mouse drag stays free for text selection. A reversed
//   pager (right-to-left books) moves forward when swiped to the right and
//   its pages leave to the right.
//
// Invariants:
//  1. A page content and a measurer always belong to the current layout key
//     (they are dropped through Host::trimCaches when it changes).
//  2. What a page shows changes only together with invalidatePages() on the
//     stack (marks, theme, measurement, cache trims).
//  3. Background parses call back only while the view is alive (the
//     watchers are its children).

#include "reader_stores/book_mention_record.h"
#include "core/theme/reader_theme_palette.h"
#include "layout/builder/reader_layout_settings.h"
#include "layout/views/paginated_pager_controller.h"
#include "layout/views/reader_page_turn_direction.h"
#include "layout/views/reader_safe_area_insets.h"
#include "features/reader_chrome/reading_view.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class EpubV2Resolver;
class EpubWidgetBuilder;
class FlowChapterView;
class LayoutBox;
class QVariantAnimation;
class ReaderPageTurnStack;
class VerticalReaderSources;

class PaginatedHorizontalReaderView : public ReadingView
{
    Q_OBJECT
public:
    static constexpr int kTurnAnimationMs = 220;
    static constexpr qreal kShadowWidth = 24.0;
    // Chapters read ahead wait for the page shown to be painted, at most
    // this long.
    static constexpr int kNeighbourWorkWaitMs = 100;

    struct Options
    {
        std::optional<QString> bookUuid;
        int initialChapterIndex = 0;
        bool showSearchHighlights = false;
        std::optional<QString> searchQuery;
        // Shown first, once, on the page that holds the offset.
        std::optional<QString> initialNodeId;
        int initialOffset = 0;
    };

    // The blocks of one page, built with the marks of the moment.
    struct PageContent
    {
        struct Placed
        {
            std::unique_ptr<LayoutBox> box;
            qreal y = 0; // top in page content coordinates
        };
        QString chapterPath;
        std::shared_ptr<EpubWidgetBuilder> builder;
        std::vector<Placed> blocks;
        qreal span = 0; // visible height of the content
    };

    PaginatedHorizontalReaderView(EpubV2Resolver *resolver, VerticalReaderSources *sources, Options options,
                                  QWidget *parent = nullptr);
    ~PaginatedHorizontalReaderView() override;

    // --- ReadingView -------------------------------------------------------
    void jumpToNode(const QString &nodeId, int offset = 0) override;
    void jumpToChapter(const QString &path, bool atEnd = false) override;
    // Whether the paragraph starts on the page shown or the range is on it.
    bool isNodeVisible(const QString &nodeId, int startOffset, int endOffset) const override;
    std::optional<SelectionPosition> getTopVisiblePosition() const override;
    std::optional<SelectionPosition> readingAnchor() const override;
    // The page label of the page shown ("3 / 20"); none while the chapter
    // is not measured to its end.
    std::optional<QString> pageLabel() const;
    QList<VisibleParagraph> visibleParagraphs() const override;
    std::optional<LayoutHit> hitTest(const QPointF &point) const override;
    QList<QRectF> rangeRects(const QString &nodeId, int start, int end) const override;
    std::optional<QRectF> nodeRect(const QString &nodeId) const override;

    // --- the reader screen's controls ---------------------------------------
    // A change of either value is a new layout input (the chapter restarts).
    void setSearchQuery(const std::optional<QString> &query, bool show);
    bool _searchInputEquals(const std::optional<QString> &query, bool show) const
    {
        return _options.searchQuery == query && _options.showSearchHighlights == show;
    }
    // Animated turns, as the wheel makes them (forward = reading order).
    void turnForward();
    void turnBackward();

    // --- state, readable for the reader screen, tools and tests -------------
    const PaginatedPagerController &controller() const { return *_controller; }
    QString currentChapterPath() const { return _controller->chapterPath(); }
    int pageIndex() const { return _controller->pageIndex(); }
    int pageCount() const { return _controller->pageCount(); }
    int itemCount() const { return _controller->itemCount(); }
    qreal pagePosition() const { return _controller->pagerPosition(); }
    bool isRightToLeft() const;
    ReaderPageTurnDirection turnDirection() const;
    QSizeF pageContentSize() const;
    QString layoutKeyFor(const QString &path) const;
    ReaderThemePalette palette() const;
    const ReaderPageTurnStack *pageTurnStack() const { return _stack; }
    int measurerCount() const { return int(_measurers.size()); }
    int cachedPageCount() const { return int(_pageCache.size()); }
    // Item v as painted, window-sized.
    QImage renderItem(int item);
    // Puts the pager at a fractional position as a drag would (tools show
    // a page mid-turn with it); settle() lets it come to rest.
    void dragTo(qreal position);
    void settle();

    // --- steps, public for tests ---------------------------------------------
    QList<Highlight> _highlightsForChapter(const QString &chapterPath) const;
    // The page of the current chapter showing character `offset` of the
    // paragraph whose block starts on `startPage`.
    std::optional<int> _pageOfOffset(const QString &nodeId, int offset, int startPage);
    std::optional<SelectionPosition> _placeToKeep() const;
    std::optional<QHash<QString, QList<BookMentionRecord>>> _precomputedPageBookMentions(const QString &path) const;
    void _onChapterPagesChanged(const QString &path);
    QCoro::Task<> _persistBookMentions(QString bookUuid, QString chapterPath, QString contentHash,
                                       QList<BookMentionRecord> mentions);
    void _onPageBookMentionsCollected(const QString &path, int page, int pageCount,
                                      const QList<BookMentionRecord> &mentions);
    void _handleWheelPageTurn(QPointF scrollDelta);
    void _setClockForTesting(std::function<qint64()> nowMs) { _nowMs = std::move(nowMs); }
    // Runs a queued layout pass now.
    void flushLayout();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    PaginatedPagerController::Host _makeHost();
    void _scheduleLayout();
    void _layoutPass();
    void _ensureMeasurers();
    void _ensureMeasurer(int spineIndex, const PagedChapterSlot &slot);
    std::shared_ptr<EpubWidgetBuilder> _makeBuilder(const QString &path, bool forMeasurement) const;
    std::shared_ptr<PageContent> _pageContent(const QString &path, const PagedChapterSlot &slot, int page);
    const PageContent *_currentPageContent() const;
    void _paintItem(QPainter &painter, int item, const QRectF &rect, const std::optional<QColor> &background);
    void _paintLoading(QPainter &painter, const QRectF &rect, const QColor &background) const;
    void _updateStack();
    void _invalidatePages();
    void _clearPageCache();
    void _trimCaches(const std::optional<QStringList> &keepPaths);
    void _parseChapter(int spineIndex, std::function<void(bool)> done);
    void _startParse(int spineIndex, std::function<void(bool)> done);
    std::optional<EpubBlockList> _blocksOf(int spineIndex);
    void _animateTo(int item, int durationMs);
    void _onSettingsChanged();
    void _armJumpTimer();
    void _emitPageChanged(const QString &path, int page, int count, const std::optional<QString> &first);
    // Measures the rest of a chapter measured in part; the measurement
    // reaches the controller before this returns.
    void _finishMeasurement(const QString &path);
    QPointF _contentOrigin() const;
    // Hash of the chapter's paragraph texts (the mention store's version).
    QString _contentHash(const QString &path) const;
    QRectF _visibleContentRect() const;
    ReaderLayoutSettings _settings() const;

    EpubV2Resolver *_resolver = nullptr;
    QPointer<VerticalReaderSources> _sources;
    Options _options;
    std::unique_ptr<PaginatedPagerController> _controller;
    ReaderPageTurnStack *_stack = nullptr;
    QVariantAnimation *_animation = nullptr;
    QTimer _jumpTimer;
    // Parses of other chapters than the one shown, waiting for its page to
    // be painted, and the timer that starts them.
    std::vector<std::pair<int, std::function<void(bool)>>> _waitingParses;
    QTimer _neighbourParseTimer;
    // Chapters measured in part (a jump shows its page first), and the timer
    // that measures the rest once that page is painted.
    QSet<QString> _partlyMeasured;
    QTimer _finishMeasurementTimer;
    bool _layoutScheduled = false;
    bool _ready = false;
    bool _disposing = false;
    std::function<qint64()> _nowMs;
    ReaderSafeAreaInsets _safeAreaInsets;
    ReaderLayoutSettings _lastSettings;

    QHash<QString, std::shared_ptr<FlowChapterView>> _measurers;
    QHash<QString, std::shared_ptr<PageContent>> _pageCache;
    // Mentions met while building pages: chapter -> key -> record, and the
    // pages of the chapter built so far (stored once every page was seen).
    QHash<QString, QHash<QString, BookMentionRecord>> _pageBookMentions;
    QHash<QString, QSet<int>> _mentionPagesSeen;
    QSet<QString> _mentionsPersisted;
    mutable QHash<QString, QString> _contentHashes;

    std::optional<std::tuple<QString, int, int, std::optional<QString>>> _lastReport;
    std::optional<QPointF> _pressPoint;
    std::optional<qreal> _swipeStart;
    qreal _swipeDx = 0;
};
