#pragma once

#include <QObject>

class QWidget;

// Carries a window's theme to what the window's code does not theme itself:
// a dialog, menu or drop-down list opened from the window takes the
// opener's theme when it is first polished or shown, and rules set through
// ThemedStyle are resolved again when their widget is polished or moves to
// another window. One filter on the application object serves every window;
// it keeps no state of its own (the theme lives on each window).
class ThemeFollower : public QObject
{
    Q_OBJECT

public:
    // Installs the filter once per process; later calls do nothing.
    static void install();

    // The themed window a window was opened from, or nullptr.
    static QWidget *openerWindow(const QWidget *window);
    // Whether a theme was applied to the widget's window.
    static bool isThemed(const QWidget *widget);
    // Whether the widget's window or the window it was opened from carries
    // a theme (AppTheme::of answers the opener's for a window given none).
    static bool followsTheme(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ThemeFollower(QObject *parent);
};
