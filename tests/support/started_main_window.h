#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

class AuthService;
class BookManageScreen;
class LibraryProblemPage;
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
    // The page shown instead of the library (a damaged or unreadable one).
    LibraryProblemPage *problemPage() const;
    // Whether the library itself is shown.
    bool showsLibrary() const;
    BookManageScreen *screen() const;
    AuthService &auth() const;
};
