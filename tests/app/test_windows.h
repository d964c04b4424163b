#pragma once

#include "app/window_context.h"
#include "platform/method_channel.h"
#include "platform/window_registry.h"

#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>

// A process of windows without the host program: a registry, a main window
// whose context can be started, and a factory that gives every window the
// registry creates a context of its own (started queued, as the host does).
class TestWindows
{
public:
    WindowRegistry registry;
    std::unique_ptr<QWidget> mainWindow = std::make_unique<QWidget>();
    QPointer<WindowContext> mainContext;
    // The host ends of the main window's channels.
    MethodChannel fileOpenHost{QStringLiteral("quorvel/file_open")};
    MethodChannel fileOpenApp{QStringLiteral("quorvel/file_open")};

    TestWindows()
    {
        MethodChannel::link(fileOpenHost, fileOpenApp);
        registry.registerMainWindow(mainWindow.get());
        registry.setWindowFactory([this](WindowId id, const QString &arguments) -> QWidget * {
            auto *window = new QWidget;
            auto *context = new WindowContext({QStringLiteral("multi_window"), QString::number(id), arguments},
                                              &registry, window, WindowChannels{}, window);
            QPointer<WindowContext> guarded(context);
            QMetaObject::invokeMethod(
                &registry, [guarded] {
                    if (guarded)
                        guarded->main();
                },
                Qt::QueuedConnection);
            return window;
        });
    }

    ~TestWindows()
    {
        for (const WindowEntry &entry : registry.windows()) {
            if (entry.id != WindowRegistry::mainWindowId)
                delete registry.window(entry.id);
        }
        delete mainContext.data();
    }

    // Starts the main window's context and waits for its root.
    WindowContext *startMain(const QStringList &arguments = {}, bool withFileChannel = true)
    {
        mainContext = new WindowContext(arguments, &registry, mainWindow.get(),
                                        WindowChannels{withFileChannel ? &fileOpenApp : nullptr, nullptr});
        mainContext->main();
        (void)QTest::qWaitFor([this] { return mainContext->root() != nullptr; }, 10000);
        return mainContext;
    }

    WindowContext *contextOf(WindowId id) const
    {
        QWidget *window = registry.window(id);
        return window ? window->findChild<WindowContext *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    }

    // Waits until the window's context has its root.
    WindowContext *waitForContext(WindowId id) const
    {
        WindowContext *context = nullptr;
        (void)QTest::qWaitFor([&] {
            context = contextOf(id);
            return context && context->root();
        }, 10000);
        return context;
    }

    QList<WindowId> readerIds() const
    {
        QList<WindowId> ids;
        for (const WindowEntry &entry : registry.windows()) {
            if (entry.id != WindowRegistry::mainWindowId)
                ids.append(entry.id);
        }
        return ids;
    }
};
