#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

using WindowId = qint64;

struct WindowEntry
{
    WindowId id = 0;
    QString arguments;
    bool operator==(const WindowEntry &) const = default;
};

// The process's list of top-level windows, each with an id and the argument
// string it was created with; the main window has id 0. Windows message one
// another through it: a message is fire-and-forget and is delivered queued,
// so messages reach their handlers in the order they were sent.
//
// Owned by the host program and handed to every window context; it is the
// only object the windows share besides the database file, the preferences
// file and book files.
class WindowRegistry : public QObject
{
    Q_OBJECT
public:
    static constexpr WindowId mainWindowId = 0;

    // Builds the top-level widget of a new window (not shown yet).
    using WindowFactory = std::function<QWidget *(WindowId id, const QString &arguments)>;
    // Handles a message sent to a window; the answer is not returned to the sender.
    using MessageHandler =
        std::function<QCoro::Task<void>(QString method, QVariant arguments, WindowId fromWindowId)>;

    explicit WindowRegistry(QObject *parent = nullptr);

    void setWindowFactory(WindowFactory factory);

    // Registers an existing widget as the main window (id 0).
    void registerMainWindow(QWidget *window, const QString &arguments = {});
    // Creates a window through the factory, hidden; nullopt when it could not be built.
    std::optional<WindowId> createWindow(const QString &arguments);
    // Shows, raises and activates a window.
    bool show(WindowId id);
    bool close(WindowId id);

    QList<WindowEntry> windows() const;
    QWidget *window(WindowId id) const;
    std::optional<QString> arguments(WindowId id) const;
    // The id of the top-level window that holds the widget.
    std::optional<WindowId> windowIdOf(const QWidget *widget) const;

    void setMessageHandler(WindowId id, MessageHandler handler);
    // Queues a message; false when the target is unknown.
    bool sendMessage(WindowId fromWindowId, WindowId toWindowId, const QString &method,
                     const QVariant &arguments = {});

signals:
    void windowAdded(WindowId id);
    void windowRemoved(WindowId id);

private:
    struct Entry
    {
        QPointer<QWidget> widget;
        QString arguments;
        MessageHandler handler;
    };

    void _add(WindowId id, QWidget *widget, const QString &arguments);
    void _deliver(WindowId fromWindowId, WindowId toWindowId, QString method, QVariant arguments);

    WindowFactory _factory;
    QHash<WindowId, Entry> _entries;
    QList<WindowId> _order;
    WindowId _nextId = 1;
};
