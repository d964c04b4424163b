#pragma once

#include <QMargins>

class QWidget;
class WindowServices;

// The page stack of a window as screens reach it: a pushed page covers the
// one below until it is popped. The window's frame (app/) implements it;
// screens find it from any widget of the window with of().
class WindowNavigator
{
public:
    virtual ~WindowNavigator() = default;

    virtual WindowServices &services() const = 0;
    virtual void push(QWidget *page) = 0;
    // Removes and deletes the top page; the home stays.
    virtual void pop() = 0;
    // Puts `replacement` where `page` is (the home included) and deletes
    // `page` later; pushes it when `page` is not in the stack.
    virtual void replace(QWidget *page, QWidget *replacement) = 0;
    virtual QWidget *currentPage() const = 0;
    virtual int pageCount() const = 0;
    // Opens the window's settings screen on a tab (SettingsScreen's tab
    // indices); links in AI text ("app://ai_config") use it.
    virtual void openSettingsScreen(int initialTabIndex) = 0;

    // The navigator that holds the widget (or the one of the window a dialog
    // belongs to), or null.
    static WindowNavigator *of(const QWidget *widget);

    // Dialog insets for a window width: horizontally (w - 480) / 2 above 560,
    // else 40; vertically 24 (dialogs are at most 480 wide).
    static QMargins dialogInsets(int windowWidth);
    // The width a dialog gets in a window of that width.
    static int dialogWidth(int windowWidth);
};
