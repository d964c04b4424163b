#pragma once

// The reading surface's pointer handling of the EPUB reader screen: raw
// press, move, release and cancel, and the gestures recognised from them
// (tap, double tap, touch long press, secondary tap).
//
// It watches the events of the reading view and its children through an
// application event filter, so its raw handlers run before the view acts on
// the same press or release (the views handle taps on links, pictures and
// marks themselves and may set the selection's skip-next-tap flag, which the
// release and tap handlers read). It never consumes mouse events; touch
// events of the reading view are its own.
//
// Recognition:
//   press --release < 8 px--> click: a single tap waits the platform's
//   double-click interval (so a double click never toggles the chrome);
//   the second press of a double click is the double tap.
//   touch press --500 ms without moving--> long press (start, moves, end).
//   secondary press --release < 8 px--> secondary tap (settings sheet).
//
// Showing the selection menu, a mark's action and read-aloud belong to other
// parts of the reader: they reach this class through Hooks (unset hooks do
// nothing; the menu is then never shown and read-aloud never runs). Vertical
// presses on AI-session anchors and clicks on pictures go out through the
// vertical view's own aiSessionTapped and imageTapped signals, as the
// horizontal views report theirs.

#include "reader_stores/highlight.h"
#include "reader_stores/reader_marks.h"
#include "core/utils/timer_source.h"

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class EPUBReader;
class EpubSelectionController;
class QMouseEvent;
class QTouchEvent;
class WindowServices;

class ReadingSurfaceGestures : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<bool()> isMenuShown;
        std::function<void()> hideMenu;
        std::function<void(const QPointF &globalPosition)> showMenuAtGlobalPosition;
        std::function<void(const Highlight &mark, const QPointF &globalPosition, const QString &chapterPath)>
            handleHighlightTapAction;
        std::function<bool()> ttsSessionActive;
        std::function<QCoro::Task<>(SelectionPosition position)> jumpTtsToSentenceAt;
    };

    static constexpr double kClickTolerance = 8.0;
    static constexpr int kLongPressMs = 500;
    static constexpr double kMinOpenableImageSide = 200.0;

    ReadingSurfaceGestures(EPUBReader &reader, WindowServices &context, EpubSelectionController &controller,
                           QObject *parent = nullptr);
    ~ReadingSurfaceGestures() override;

    Hooks &hooks() { return _hooks; }
    void setHooks(Hooks hooks) { _hooks = std::move(hooks); }

    // The first mark (stored highlight or saved look-up) of the position's
    // chapter that covers the position, or none.
    std::optional<Highlight> markUnderPosition(const SelectionPosition &position) const;

    // --- raw handlers and gestures (public for tests and tools) -------------
    void pointerDown(const QPointF &global, Qt::MouseButtons buttons, bool touch);
    void pointerMove(const QPointF &global, bool touch);
    void pointerUp(const QPointF &global, bool touch);
    void pointerCancel(bool touch);
    void onTap();
    QCoro::Task<> onDoubleTapDown(QPointF global);
    QCoro::Task<> onLongPressStart(QPointF global);
    void onLongPressMoveUpdate(const QPointF &global);
    void onLongPressEnd(const QPointF &global);

    bool pointerDownHandled() const { return _pointerDownHandled; }
    bool isTapPending() const { return _tapTimer != nullptr; }

signals:
    // The menu was asked for at this point (after showMenuAtGlobalPosition).
    void menuRequested(const QPointF &globalPosition);
    // A mark under a click took its action.
    void markTapped(const Highlight &mark, const QPointF &globalPosition, const QString &chapterPath);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _isOurs(QObject *watched) const;
    bool _handleMouse(QEvent::Type type, QMouseEvent *event);
    bool _handleTouch(QTouchEvent *event);
    bool _isVertical() const;
    bool _menuShown() const;
    void _hideMenu();
    void _showMenu(const QPointF &global);
    void _highlightAction(const Highlight &mark, const QPointF &global, const QString &chapterPath);
    double _localY(const QPointF &global) const;
    void _setViewSelecting(bool selecting);
    void _startTapTimer();
    void _firePendingTap();
    void _cancelTap();
    TimerSource &_timers();
    void _onViewChanged();

    EPUBReader &_reader;
    WindowServices &_context;
    EpubSelectionController &_controller;
    Hooks _hooks;

    std::optional<QPointF> _pointerDownPosition;
    bool _secondaryPointerDown = false;
    bool _pointerDownOnImage = false;
    bool _pointerDownHandled = false;

    // Recognition state.
    Qt::MouseButton _pressButton = Qt::NoButton;
    bool _pressIsDoubleClick = false;
    std::unique_ptr<TimerSource::Handle> _tapTimer;
    std::unique_ptr<TimerSource::Handle> _longPressTimer;
    bool _longPressActive = false;
    bool _touchMovedTooFar = false;
    std::optional<QPointF> _touchDownGlobal;
    SystemTimerSource _systemTimers;
};
