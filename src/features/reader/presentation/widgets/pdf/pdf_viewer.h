#pragma once

#include "core/utils/timer_source.h"
#include "features/reader/data/services/pdf/pdf_outline.h"
#include "features/reader/data/services/pdf/pdf_page.h"
#include "features/reader/data/services/pdf/pdf_render_pool.h"
#include "features/reader/presentation/widgets/pdf/pdf_page_image_cache.h"
#include "features/reader/presentation/widgets/pdf/pdf_viewer_events.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTransform>
#include <QUrl>

#include <functional>
#include <memory>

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
// with those drawings, through a per-page layer.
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
    // Rendered and painted every page on screen.
    bool visiblePagesReady() const;
    QSet<int> visiblePages() const;

    static void applyColorFilter(QImage &image, PdfColorFilter filter);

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
};
