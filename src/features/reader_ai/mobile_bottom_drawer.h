#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class GuidanceService;
class QVariantAnimation;

// The compact layout's bottom drawer (it hosts the AI panel): a dimming
// barrier and a sheet of half the area's height that slides up on creation.
// The sheet follows drags of its handle, and downward drags of its content
// while the content is scrolled to its top; a drag released beyond a
// quarter of the height (or flung down faster than 250 px/s) closes it,
// anything less springs back.
//
//   controller 0 (closed) .. 1 (open), 140 ms; offset and opacity follow it
//   with ease-out cubic forwards and ease-in cubic in reverse.
//   dragging: sheet offset = drag offset (0 .. sheet height)
//   settle:   offset > 0.25 h -> controller = 1 - offset / h, animateClose
//             otherwise       -> controller to 1 in 110 ms (ease-out cubic)
class MobileBottomDrawer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kOpenMs = 140;
    static constexpr int kSpringMs = 110;
    static constexpr qreal kBarrierOpacity = 0.68;
    static constexpr qreal kFlingVelocity = 250.0; // px/s
    static constexpr qreal kCloseFraction = 0.25;
    static constexpr int kHandleAreaHeight = 16 + 6 + 12;

    // Fills `parent`. `guidance` (may be null) learns that the user closed it.
    MobileBottomDrawer(QWidget *content, std::function<void()> onClosed, GuidanceService *guidance, QWidget *parent);
    ~MobileBottomDrawer() override;

    // Runs the controller back to 0, then calls the closed callback.
    void animateClose();

    // --- the drag rules (also driven by the widget's own pointer events) ---
    void handleDragStart();
    void handleDragUpdate(qreal deltaY);
    void handleDragEnd(qreal velocityY);
    void handleDragCancel();
    void contentPointerDown(const QPointF &position);
    void contentPointerMove(const QPointF &position);
    void contentPointerUp();
    void contentPointerCancel();
    void setContentAtTop(bool atTop) { _contentAtTop = atTop; }
    void settle();

    qreal controllerValue() const { return _controller; }
    qreal dragOffset() const { return _dragOffset; }
    bool isDragging() const { return _dragging; }
    bool isClosing() const { return _closing; }
    bool isContentDrag() const { return _contentDrag; }
    qreal sheetHeight() const;
    qreal sheetOffset() const;
    qreal barrierOpacity() const;
    QWidget *sheet() const { return _sheet; }
    QWidget *handleArea() const { return _handle; }
    QWidget *content() const { return _content; }

signals:
    void geometryStateChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _runController(qreal target, int ms, bool reverse, std::function<void()> done = {});
    qreal _curved() const;
    void _place();
    void _watchContent(QWidget *widget);
    bool _contentScrolledToTop() const;

    QWidget *_content;
    std::function<void()> _onClosed;
    QPointer<GuidanceService> _guidance;
    QWidget *_sheet = nullptr;
    QWidget *_handle = nullptr;
    qreal _controller = 0.0;
    bool _reversing = false;
    QPointer<QVariantAnimation> _animation;
    qreal _dragOffset = 0.0;
    bool _dragging = false;
    bool _closing = false;
    bool _contentAtTop = true;
    std::optional<QPointF> _pointerDown;
    bool _contentDrag = false;
    // Handle drags: the pointer's last place and time, for the fling speed.
    qreal _lastY = 0.0;
    qreal _velocity = 0.0;
    QElapsedTimer _moveClock;
};
