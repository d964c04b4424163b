/*
 * Keeps the process's windows in a hash by id, with a separate list for their order, and carries
 * messages between them. A window enters through registerMainWindow or createWindow, both ending
 * in _add, and leaves when its widget is destroyed, which drops the entry and its handler. Widgets
 * are held through QPointer and are not owned here. sendMessage posts to the event loop and
 * _deliver looks the target up again when the message's turn comes, so a window may vanish in
 * between.
 */
#include "platform/window_registry.h"

#include "core/utils/log_categories.h"

#include <exception>

WindowRegistry::WindowRegistry(QObject *parent)
    : QObject(parent)
{
}

void WindowRegistry::setWindowFactory(WindowFactory factory)
{
    _factory = std::move(factory);
}

void WindowRegistry::registerMainWindow(QWidget *window, const QString &arguments)
{
    _add(mainWindowId, window, arguments);
}

std::optional<WindowId> WindowRegistry::createWindow(const QString &arguments)
{
    if (!_factory) {
        qCWarning(lcPlatform) << "Failed to create window: no window factory";
        return std::nullopt;
    }
    // The id is spent even when the factory then throws or returns null, so no id is handed out
    // twice.
    const WindowId id = _nextId++;
    QWidget *widget = nullptr;
    try {
        widget = _factory(id, arguments);
    } catch (const std::exception &e) {
        qCWarning(lcPlatform) << "Failed to create window:" << e.what();
        return std::nullopt;
    }
    if (!widget)
        return std::nullopt;
    widget->hide();
    _add(id, widget, arguments);
    return id;
}

void WindowRegistry::_add(WindowId id, QWidget *widget, const QString &arguments)
{
    // Adding an id again replaces its entry, handler included, and moves it to the end of the
    // order instead of listing it twice.
    _entries.insert(id, Entry{widget, arguments, {}});
    _order.removeAll(id);
    _order.append(id);
    // With the registry as context object the connection ends with it, so a widget that outlives
    // the registry does not call into a dead object.
    connect(widget, &QObject::destroyed, this, [this, id] {
        if (_entries.remove(id)) {
            _order.removeAll(id);
            emit windowRemoved(id);
        }
    });
    emit windowAdded(id);
}

bool WindowRegistry::show(WindowId id)
{
    QWidget *widget = window(id);
    if (!widget)
        return false;
    // show() alone would leave a minimized window minimized.
    if (widget->isMinimized())
        widget->showNormal();
    else
        widget->show();
    widget->raise();
    widget->activateWindow();
    return true;
}

bool WindowRegistry::close(WindowId id)
{
    QWidget *widget = window(id);
    return widget && widget->close();
}

QList<WindowEntry> WindowRegistry::windows() const
{
    QList<WindowEntry> list;
    for (WindowId id : _order) {
        const Entry &entry = _entries[id];
        if (entry.widget)
            list.append(WindowEntry{id, entry.arguments});
    }
    return list;
}

QWidget *WindowRegistry::window(WindowId id) const
{
    const auto it = _entries.constFind(id);
    return it == _entries.constEnd() ? nullptr : it->widget.data();
}

std::optional<QString> WindowRegistry::arguments(WindowId id) const
{
    const auto it = _entries.constFind(id);
    if (it == _entries.constEnd() || !it->widget)
        return std::nullopt;
    return it->arguments;
}

std::optional<WindowId> WindowRegistry::windowIdOf(const QWidget *widget) const
{
    if (!widget)
        return std::nullopt;
    // Entries hold top-level widgets, so a child widget is first traced to the window that holds
    // it.
    const QWidget *top = widget->window();
    for (auto it = _entries.constBegin(); it != _entries.constEnd(); ++it) {
        if (it->widget == top)
            return it.key();
    }
    return std::nullopt;
}

void WindowRegistry::setMessageHandler(WindowId id, MessageHandler handler)
{
    auto it = _entries.find(id);
    if (it != _entries.end())
        it->handler = std::move(handler);
}

bool WindowRegistry::sendMessage(WindowId fromWindowId, WindowId toWindowId, const QString &method,
                                 const QVariant &arguments)
{
    if (!_entries.contains(toWindowId))
        return false;
    // Queued calls to one receiver run in posting order, which keeps send order.
    QMetaObject::invokeMethod(
        this,
        [this, fromWindowId, toWindowId, method, arguments] {
            _deliver(fromWindowId, toWindowId, method, arguments);
        },
        Qt::QueuedConnection);
    return true;
}

void WindowRegistry::_deliver(WindowId fromWindowId, WindowId toWindowId, QString method, QVariant arguments)
{
    const auto it = _entries.constFind(toWindowId);
    if (it == _entries.constEnd() || !it->widget || !it->handler) {
        qCWarning(lcPlatform) << "WindowRegistry: dropped message" << method << "for window" << toWindowId;
        return;
    }
    // The copy keeps a running handler intact if setMessageHandler replaces it or the window goes
    // while the task is suspended.
    MessageHandler handler = it->handler;
    // Fire and forget: the task runs on; its failures are logged, never raised to the sender.
    [](MessageHandler handler, QString method, QVariant arguments, WindowId from) -> QCoro::Task<void> {
        // The values come in as coroutine parameters, which live in its frame; captures would die
        // with the temporary lambda at the first suspension.
        try {
            co_await handler(method, arguments, from);
        } catch (const std::exception &e) {
            qCWarning(lcPlatform) << "Failed to handle window message" << method << ":" << e.what();
        }
    }(std::move(handler), std::move(method), std::move(arguments), fromWindowId);
}
