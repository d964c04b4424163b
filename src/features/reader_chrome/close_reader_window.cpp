/*
 * Asks for a reader window to be closed, by a call over the host's channel when there is one and
 * directly otherwise. The channel call runs as a coroutine nobody waits for, so the caller returns
 * at once and a failure shows up only in the log.
 */
#include "features/reader_chrome/close_reader_window.h"

#include "core/utils/log_categories.h"
#include "platform/method_channel.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>

namespace {

QCoro::Task<> requestClose(QPointer<MethodChannel> channel, QtMsgType failureLevel)
{
    // Both locals live in the coroutine frame, so they last while the call is awaited.
    const QString method = QStringLiteral("closeWindow");
    const QVariant none;
    MethodResult result;
    try {
        if (!channel)
            co_return;
        result = co_await channel->invokeMethod(method, none);
    } catch (const std::exception &e) {
        // An exception is turned into an error result, so both kinds of failure share the logging
        // below.
        result = MethodResult::error(QStringLiteral("error"), QString::fromUtf8(e.what()));
    }
    if (result.kind == MethodResult::Kind::Success)
        co_return;
    const QString message = QStringLiteral("Failed to close window: ") +
                            (result.errorMessage.isEmpty() ? result.errorCode : result.errorMessage);
    if (failureLevel == QtDebugMsg)
        qCDebug(lcReader).noquote() << message;
    else
        qCWarning(lcReader).noquote() << message;
}

} // namespace

void closeReaderWindow(QWidget *screen, MethodChannel *windowControl, QtMsgType failureLevel)
{
    if (windowControl) {
        requestClose(QPointer<MethodChannel>(windowControl), failureLevel);
        return;
    }
    if (screen->window() && screen->window() != screen)
        screen->window()->close();
}
