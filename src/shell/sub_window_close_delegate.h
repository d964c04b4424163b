#pragma once

#include "core/utils/timer_source.h"

#include <QObject>
#include <QPointer>

#include <memory>

class MethodChannel;
class QWidget;

// Holds back the closing of a reader window until its app side has been
// told. The first close request is refused: the window is marked as closing,
// "windowWillClose" goes to the app side (its answer is not awaited) and the
// window closes by itself closeDelayMs later. A request while the window is
// marked as closing is granted at once. If the window closes without asking
// (a direct close), windowWillClose() still tells the app side, so it hears
// "windowWillClose" exactly once either way.
class SubWindowCloseDelegate : public QObject
{
    Q_OBJECT
public:
    static constexpr int closeDelayMs = 300;

    // channel: the host's end of the window's "quorvel/window_control".
    explicit SubWindowCloseDelegate(MethodChannel *channel, QObject *parent = nullptr);

    MethodChannel *channel() const { return _channel; }
    // Where the deferred close's timer comes from (the event loop's unless
    // a test moves a fake clock); set before the first close request.
    void setTimerSource(TimerSource *timers) { _timers = timers ? timers : &_systemTimers; }
    bool isClosing() const { return _isClosing; }

    // Whether the window may close now; starts the handshake when not.
    bool windowShouldClose(QWidget *window);
    // The window is closing now (for whatever reason).
    void windowWillClose();

signals:
    // The deferred close is due: the window should close without asking again.
    void closeNow();

private:
    void _sendWindowWillClose();

    QPointer<MethodChannel> _channel;
    bool _isClosing = false;
    SystemTimerSource _systemTimers;
    TimerSource *_timers = &_systemTimers;
    std::unique_ptr<TimerSource::Handle> _closeTimer;
};
