#include "platform/method_channel.h"

#include "core/utils/log_categories.h"

#include <qcoro/qcorotimer.h>

#include <exception>

MethodResult MethodResult::success(QVariant value)
{
    MethodResult result;
    result.value = std::move(value);
    return result;
}

MethodResult MethodResult::error(QString code, QString message, QVariant details)
{
    MethodResult result;
    result.kind = Kind::Error;
    result.errorCode = std::move(code);
    result.errorMessage = std::move(message);
    result.errorDetails = std::move(details);
    return result;
}

MethodResult MethodResult::notImplemented()
{
    MethodResult result;
    result.kind = Kind::NotImplemented;
    return result;
}

MethodChannel::MethodChannel(QString name, QObject *parent)
    : QObject(parent)
    , _name(std::move(name))
{
}

void MethodChannel::setMethodCallHandler(Handler handler)
{
    _handler = std::move(handler);
}

void MethodChannel::link(MethodChannel &first, MethodChannel &second)
{
    Q_ASSERT(first._name == second._name);
    first._peer = &second;
    second._peer = &first;
}

QCoro::Task<MethodResult> MethodChannel::invokeMethod(QString method, QVariant arguments)
{
    // Deliver in a later turn: a caller never re-enters its own code through the channel.
    QPointer<MethodChannel> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || !self->_peer)
        co_return MethodResult::notImplemented();
    const MethodCall call{method, arguments};
    MethodResult result = co_await self->_peer->_handle(call);
    co_return result;
}

QCoro::Task<MethodResult> MethodChannel::_handle(MethodCall call)
{
    if (!_handler)
        co_return MethodResult::notImplemented();
    // Keep the handler alive while it runs, even if it replaces itself; the
    // channel itself may be gone when the handler ends, so the log line
    // takes its name now.
    Handler handler = _handler;
    const QString name = _name;
    QString failure;
    try {
        MethodResult result = co_await handler(call);
        co_return result;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    qCWarning(lcPlatform) << "Failed to handle" << name << "call:" << failure;
    co_return MethodResult::error(QStringLiteral("error"), failure);
}
