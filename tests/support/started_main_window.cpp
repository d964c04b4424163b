/*
 * Starts a window context on a visible host widget, waits for its root and reaches the other parts
 * through it. The page accessors cast the root on each call and give null when it is of another
 * type, so their answers follow a root that changes later.
 */
#include "support/started_main_window.h"

#include "app/library_problem_page.h"
#include "app/my_app.h"
#include "app/my_app_home.h"
#include "app/window_context.h"

#include <QTest>

#include <gtest/gtest.h>

StartedMainWindow::StartedMainWindow(QSize size)
{
    host.resize(size);
    host.show();
    context = new WindowContext({}, nullptr, &host, WindowChannels{}, &host);
    context->main();
    // Runs the event loop until the root exists. A timeout after 15 seconds records a test failure
    // but does not stop the constructor.
    EXPECT_TRUE(QTest::qWaitFor([this] { return context->root() != nullptr; }, 15000));
}

MyAppHome *StartedMainWindow::home() const
{
    auto *app = context ? qobject_cast<MyApp *>(context->root()) : nullptr;
    return app ? app->home() : nullptr;
}

BookManageScreen *StartedMainWindow::screen() const
{
    MyAppHome *home = this->home();
    return home ? home->libraryScreen() : nullptr;
}

AuthService &StartedMainWindow::auth() const
{
    // Needs a context that still exists.
    return *context->authService();
}

LibraryProblemPage *StartedMainWindow::problemPage() const
{
    return context ? qobject_cast<LibraryProblemPage *>(context->root()) : nullptr;
}

bool StartedMainWindow::showsLibrary() const
{
    return context && qobject_cast<MyApp *>(context->root()) != nullptr;
}
