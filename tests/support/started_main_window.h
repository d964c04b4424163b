#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

class AuthService;
class BookManageScreen;
class MyAppHome;
class WindowContext;

// A main window of its own context, shown, with its start-up finished (the
// root exists); the window's home and library screen once they are built.
struct StartedMainWindow
{
    QWidget host;
    QPointer<WindowContext> context;

    explicit StartedMainWindow(QSize size = QSize(1200, 800));

    MyAppHome *home() const;
    BookManageScreen *screen() const;
    AuthService &auth() const;
};
