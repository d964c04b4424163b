#pragma once

#include "core/utils/timer_source.h"
#include "pdf/pdf_outline.h"
#include "pdf/pdf_page.h"
#include "pdf/pdf_render_pool.h"
#include "pdf/pdf_page_image_cache.h"
#include "pdf/pdf_text_selection.h"
#include "pdf/pdf_viewer_events.h"

#include <QAbstractScrollArea>
#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTransform>
#include <QUrl>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class PdfDocument;
class PdfViewerController;
class QVariantAnimation;

// The page view of a PDF: pages stacked top to bottom in document
// coordinates, shown through a matrix (scale and offset) that maps document
// to view coordinates.
//
// Lock mode lays every page out at one width and fits that width to the
// view: only vertical panning. Free mode keeps the pages' sizes in points and
// lets the user zoom (0.25 to 8) and pan both ways.
//
// Pages on screen are rendered first (the document is told which), then one
// viewport above and below; images are cached by (page, pixel width). Page
// paint callbacks draw over each page; a colour filter applies to the page
// with those drawings, through a per-page layer. The filters assume light
// paper: a page whose render is mostly dark goes into its layer inverted, so
// that it stays dark instead of turning light.
//
// Text selection: two points (a page text and a character index each), kept
// in document order; the pages between them are taken whole, with texts from
// the page text source. The selected characters are drawn as runs over each
// page (inside its layer, so the filter applies); the handles at the two ends
// come from the screen's builder and can be dragged. Every change is
// announced in a later event-loop turn, after the texts of the pages between
// the ends are in (PdfViewerController::textSelectionChanged).
class PdfViewer : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr double kPageGap = 8;
    static constexpr double kMinScale = 0.25;
    static constexpr double kMaxScale = 8;
    static constexpr double kWheelFactor = 0.2;
    static constexpr double kArrowStep = 25;
    static constexpr int kLongPressMs = 500;
    static constexpr double kTapSlop = 8;

    using PagePaint = std::function<void(QPainter &, const QRectF &pageRect, const PdfPage &page)>;

    explicit PdfViewer(TimerSource &timers, QWidget *parent = nullptr);
    ~PdfViewer() override;

    PdfViewerController &controller() { return *_controller; }

    // Not owned; null clears the view. Renders still pending are cancelled.
    void setDocument(PdfDocument *document);
    PdfDocument *document() const { return _document; }

    bool lockMode() const { return _lockMode; }
    void setLockMode(bool lockMode);
    bool panEnabled = true;
    bool scaleEnabled = true;
    PdfColorFilter colorFilter() const { return _filter; }
    void setColorFilter(PdfColorFilter filter);
    QList<PagePaint> pagePaints;
    // Drawn with multiply over the page, before the colour filter.
    QColor selectionColor = QColor(0x21, 0x96, 0xF3, 0x4D);
    // No builder: no handles.
    std::function<std::optional<PdfSelectionHandle>(const PdfSelectionHandleAnchor &)> selectionHandleBuilder;
    static constexpr double kHandleHitTolerance = 10;

    // The tap handler answers whether it took the tap; an untaken single tap
    // may follow a link.
    std::function<bool(const PdfTap &)> onTap;
    std::function<void(const PdfPointerEvent &)> onPointer;
    std::function<void()> onScaleStart;
    std::function<void(double scale)> onScaleUpdate;
    std::function<void()> onScaleEnd;
    std::function<void(int pageNumber)> onPageChanged;
    void setUrlOpener(std::function<void(const QUrl &)> opener) { _urlOpener = std::move(opener); }

    QTransform matrix() const { return _matrix; }
    void setMatrix(const QTransform &matrix);
    const QList<QRectF> &pageRects() const { return _pageRects; }
    PdfPageImageCache &imageCache() { return _cache; }
    int pendingRenders() const { return int(_renders.size()); }
    int filteredLayers() const { return int(_layers.size()); }
    // Rendered and painted every page on screen.
    bool visiblePagesReady() const;
    QSet<int> visiblePages() const;

    static void applyColorFilter(QImage &image, PdfColorFilter filter);
    // Whether a rendered page is mostly dark (the median brightness of a grid
    // of its pixels below the middle): a negative or a dark scan. The filters
    // assume light paper; such a page is drawn inverted under them, so that
    // it stays dark instead of turning white.
    static bool isDarkPage(const QImage &image);

signals:
    void matrixChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class PdfViewerController;
    using PageTextSource = std::function<QFuture<std::optional<PdfPageText>>(int pageNumber)>;
    struct TextSelection
    {
        PdfTextSelectionPoint start;
        PdfTextSelectionPoint end;
        // Pages strictly between the ends; nothing for a page without text.
        QHash<int, std::optional<PdfPageText>> middle;
    };
    // Resumed right after the next announcement of the selection. A plain
    // pointer in a named awaiter: GCC 12 loses references held by awaiters.
    struct SelectionAnnounced
    {
        PdfViewer *viewer = nullptr;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { viewer->_selectionWaiters.append(handle); }
        void await_resume() const noexcept {}
    };
    struct Render
    {
        int pixelWidth = 0;
        PdfRenderTicket ticket;
    };
    struct Layer
    {
        QImage image;
        qint64 sourceKey = 0;
        quint64 generation = 0;
        PdfColorFilter filter = PdfColorFilter::none;
    };

    void _layout();
    QTransform _clamped(const QTransform &matrix) const;
    double _lockScale() const;
    QSizeF _contentSize() const;
    void _syncScrollBars();
    void _pan(double dx, double dy);
    void _requestRenders();
    void _startRender(int pageNumber, QSize pixelSize);
    void _paintPage(QPainter &painter, int index, const QRectF &viewRect);
    void _press(QMouseEvent *event);
    void _emitTap(PdfTapKind kind, QPointF position);
    void _pointer(PdfPointerPhase phase, QMouseEvent *event);
    void _scaleBy(double factor, QPointF focus);
    void _startScale();
    void _endScale();
    void _followLink(int pageNumber, QPointF pagePoint);
    void _updateCurrentPage();
    int _pageAt(QPointF documentPoint) const;
    void _setTextSelection(PdfTextSelectionPoint start, PdfTextSelectionPoint end);
    void _clearTextSelection();
    QList<PdfPageTextRange> _selectedRanges() const;
    void _selectionChanged();
    void _announceSelectionLater();
    void _announceSelection();
    void _paintSelection(QPainter &painter, const QRectF &rect, const PdfPage &page);
    QList<std::pair<bool, PdfSelectionHandle>> _handles() const;
    std::optional<PdfSelectionHandleAnchor> _handleAnchor(bool isStart) const;
    void _dragHandleTo(QPointF position);
    std::optional<PdfPageText> _knownPageText(int pageNumber) const;

    TimerSource &_timers;
    std::unique_ptr<PdfViewerController> _controller;
    QPointer<PdfDocument> _document;
    QList<PdfPage> _pages;
    QList<QRectF> _pageRects;
    QTransform _matrix;
    bool _lockMode = true;
    PdfColorFilter _filter = PdfColorFilter::none;
    PdfPageImageCache _cache;
    QHash<int, Render> _renders;
    QHash<int, int> _overCaps; // page → pixel width whose render answered nothing
    QHash<int, Layer> _layers;
    quint64 _generation = 0;
    QSet<int> _visible;
    QHash<int, QList<PdfLink>> _links;
    QSet<int> _linksLoading;
    std::function<void(const QUrl &)> _urlOpener;
    int _currentPage = 0;
    bool _syncingScrollBars = false;
    QVariantAnimation *_animation = nullptr;

    // Taps and gestures.
    QPointF _pressPosition;
    QPointF _lastPosition;
    Qt::MouseButton _pressButton = Qt::NoButton;
    bool _pressed = false;
    bool _moved = false;
    bool _longPressFired = false;
    std::unique_ptr<TimerSource::Handle> _longPressTimer;
    std::unique_ptr<TimerSource::Handle> _singleTapTimer;
    QPointF _singleTapPosition;
    bool _scaling = false;
    double _gestureScale = 1;
    QTransform _gestureStartMatrix;
    std::unique_ptr<TimerSource::Handle> _wheelScaleTimer;

    // Text selection.
    PageTextSource _pageTextSource;
    std::optional<TextSelection> _selection;
    quint64 _selectionSerial = 0;
    int _selectionLoadsPending = 0;
    bool _selectionAnnouncePending = false;
    QList<std::coroutine_handle<>> _selectionWaiters;
    // 0 none, 1 the start handle, 2 the end handle.
    int _handleDrag = 0;
    quint64 _handleDragSerial = 0;
    QHash<int, std::optional<PdfPageText>> _handleTexts;
};
