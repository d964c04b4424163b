/*
 * Builds the handlers that rename a window and, for reader windows, ask it to close. Both go
 * through the same title check and hold a QPointer, which turns null once the widget is destroyed,
 * so a late call gets an error result.
 */
#include "shell/window_control_handlers.h"

namespace {

MethodResult noWindow()
{
    return MethodResult::error(QStringLiteral("NO_WINDOW"), QStringLiteral("Window not found"));
}

MethodResult setWindowTitle(QWidget *window, const QVariant &arguments)
{
    if (!window)
        return noWindow();
    if (arguments.typeId() != QMetaType::QVariantMap)
        return MethodResult::error(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("Arguments must contain title"));
    // A missing key gives an invalid QVariant, which fails the type test below just as a number
    // does; nothing is converted, and an empty string passes.
    const QVariant title = arguments.toMap().value(QStringLiteral("title"));
    if (title.typeId() != QMetaType::QString)
        return MethodResult::error(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("Arguments must contain title"));
    window->setWindowTitle(title.toString());
    return MethodResult::success();
}

} // namespace

namespace WindowControlHandlers {

MethodChannel::Handler mainWindowHandler(QPointer<QWidget> window)
{
    // The captured pointer lives in the lambda, not in the coroutine frame, so a co_await added
    // before its use would need the handler to outlive the call.
    return [window](MethodCall call) -> QCoro::Task<MethodResult> {
        if (call.method == QStringLiteral("setWindowTitle"))
            co_return setWindowTitle(window, call.arguments);
        co_return MethodResult::notImplemented();
    };
}

MethodChannel::Handler readerWindowHandler(QPointer<QWidget> window)
{
    return [window](MethodCall call) -> QCoro::Task<MethodResult> {
        if (call.method == QStringLiteral("setWindowTitle"))
            co_return setWindowTitle(window, call.arguments);
        if (call.method == QStringLiteral("closeWindow")) {
            if (!window)
                co_return noWindow();
            // As if the close button was pressed: the close handshake decides.
            window->close();
            // The result of close() is not looked at: success means the request was made, even if
            // the window stays open.
            co_return MethodResult::success();
        }
        co_return MethodResult::notImplemented();
    };
}

} // namespace WindowControlHandlers
