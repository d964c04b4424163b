/*
 * Delays a window's close so that its app side hears of it first: a refused request sends the
 * message and starts the timer that emits closeNow. Both entry points share _isClosing, which is
 * never reset, so the message is sent once.
 */
#include "shell/sub_window_close_delegate.h"

#include "core/utils/log_categories.h"
#include "platform/method_channel.h"

#include <QWidget>

SubWindowCloseDelegate::SubWindowCloseDelegate(MethodChannel *channel, QObject *parent)
    : QObject(parent)
    , _channel(channel)
{
}

bool SubWindowCloseDelegate::windowShouldClose(QWidget *window)
{
    if (_isClosing)
        return true;
    _isClosing = true;
    _sendWindowWillClose();
    // The window may be destroyed during the wait; closeNow is then not emitted.
    QPointer<QWidget> target(window);
    // The handle is this object's: the timer never fires after it is gone.
    _closeTimer = _timers->startSingleShot(std::chrono::milliseconds(closeDelayMs), [this, target] {
        if (target)
            emit closeNow();
    });
    return false;
}

void SubWindowCloseDelegate::windowWillClose()
{
    if (_isClosing)
        return;
    _isClosing = true;
    _sendWindowWillClose();
}

void SubWindowCloseDelegate::_sendWindowWillClose()
{
    if (!_channel)
        return;
    // The channel is a parameter, not a capture: parameters live in the coroutine frame, captures
    // die with the temporary lambda.
    [](QPointer<MethodChannel> channel) -> QCoro::Task<> {
        if (!channel)
            co_return;
        const QString method = QStringLiteral("windowWillClose");
        const QVariant none;
        const MethodResult result = co_await channel->invokeMethod(method, none);
        if (result.isError())
            qCWarning(lcShell).noquote() << QStringLiteral("windowWillClose failed: ") + result.errorMessage;
    }(_channel);
}
