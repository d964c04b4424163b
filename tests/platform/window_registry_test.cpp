/*
 * Tests the registry that creates windows through a factory, gives them ids, and passes messages
 * between them. Each test starts with a registered main window and a factory that makes plain
 * widgets. Windows leave the registry when their widget is destroyed, and messages wait for the
 * event loop, so several checks depend on when that loop runs.
 */
#include "platform/window_registry.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class WindowRegistryTest : public ::testing::Test
{
protected:
    // Declared before the main window, so the registry is still alive when that widget is
    // destroyed.
    WindowRegistry registry;
    std::unique_ptr<QWidget> mainWindow = std::make_unique<QWidget>();

    void SetUp() override
    {
        registry.registerMainWindow(mainWindow.get());
        registry.setWindowFactory([](WindowId, const QString &arguments) -> QWidget * {
            // Lets a test make the factory fail; createWindow then has to return no id.
            if (arguments == QLatin1String("refuse"))
                return nullptr;
            auto *widget = new QWidget;
            // Closing then deletes the widget, which is what takes the window off the list below.
            widget->setAttribute(Qt::WA_DeleteOnClose);
            return widget;
        });
    }
};

TEST_F(WindowRegistryTest, CreatesHiddenWindowsAndListsThemWithArguments)
{
    const auto first = registry.createWindow(QStringLiteral("{\"bookUuid\":\"a\"}"));
    const auto second = registry.createWindow(QStringLiteral("second"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(registry.window(*first)->isVisible());
    EXPECT_EQ(registry.windows(),
              (QList<WindowEntry>{{WindowRegistry::mainWindowId, {}},
                                  {*first, QStringLiteral("{\"bookUuid\":\"a\"}")},
                                  {*second, QStringLiteral("second")}}));
    EXPECT_FALSE(registry.createWindow(QStringLiteral("refuse")).has_value());

    EXPECT_TRUE(registry.show(*first));
    EXPECT_TRUE(registry.window(*first)->isVisible());

    auto *child = new QWidget(registry.window(*second));
    // A nested widget resolves to the id of the window that contains it.
    EXPECT_EQ(registry.windowIdOf(child), *second);

    QSignalSpy removed(&registry, &WindowRegistry::windowRemoved);
    EXPECT_TRUE(registry.close(*first));
    QTest::qWait(0);
    // close() only schedules the deletion, so the pending delete is carried out here before the
    // counts are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(removed.count(), 1);
    // The main window and the second one remain.
    EXPECT_EQ(registry.windows().size(), 2);
    EXPECT_FALSE(registry.show(*first));
    delete registry.window(*second);
}

TEST_F(WindowRegistryTest, MessagesArriveQueuedInSendOrder)
{
    const auto reader = registry.createWindow(QStringLiteral("reader"));
    ASSERT_TRUE(reader);
    QStringList received;
    registry.setMessageHandler(*reader, [&received](QString method, QVariant arguments,
                                                    WindowId from) -> QCoro::Task<void> {
        // A message sent without arguments carries an empty QVariant, whose text is empty:
        // "onAIConfigChanged() from 0".
        received.append(QStringLiteral("%1(%2) from %3").arg(method, arguments.toString()).arg(from));
        co_return;
    });

    EXPECT_TRUE(registry.sendMessage(0, *reader, QStringLiteral("onUserLogin"), QStringLiteral("a@b:u1")));
    EXPECT_TRUE(registry.sendMessage(0, *reader, QStringLiteral("onAIConfigChanged")));
    EXPECT_TRUE(registry.sendMessage(0, *reader, QStringLiteral("onUserLogout")));
    // No window has this id, so the send itself reports failure.
    EXPECT_FALSE(registry.sendMessage(0, 999, QStringLiteral("nobody")));
    EXPECT_TRUE(received.isEmpty()); // queued, not delivered during the send

    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 1000));
    EXPECT_EQ(received, (QStringList{QStringLiteral("onUserLogin(a@b:u1) from 0"),
                                     QStringLiteral("onAIConfigChanged() from 0"),
                                     QStringLiteral("onUserLogout() from 0")}));
    delete registry.window(*reader);
}

TEST_F(WindowRegistryTest, MessageToAWindowClosedBeforeDeliveryIsDropped)
{
    const auto reader = registry.createWindow(QStringLiteral("reader"));
    ASSERT_TRUE(reader);
    int calls = 0;
    registry.setMessageHandler(*reader, [&calls](QString, QVariant, WindowId) -> QCoro::Task<void> {
        ++calls;
        co_return;
    });
    registry.sendMessage(0, *reader, QStringLiteral("late"));
    // The window goes after the send but before the event loop has run, while the message is still
    // queued.
    delete registry.window(*reader);
    // Turns the event loop so that a message not dropped would reach the handler and raise the
    // count.
    QTest::qWait(10);
    EXPECT_EQ(calls, 0);
}

} // namespace
