#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// Escape for a pop-up that is a child widget rather than a window of its
// own: Qt gives it no close key, and the focus is seldom inside it (a double
// click leaves it on the reading view, a page switch deletes the button that
// had it). Watches the pop-up's window for an Escape that no widget on the
// way took (key presses go up from the focused widget to the window) while
// the pop-up is shown; an Escape typed into a text field outside the pop-up
// is that field's.
//
// The window, not the application: a pop-up made while the application's
// filters run (a double click shows the menu from one) must not add to
// their list, which Qt walks by index.
class MenuEscapeWatcher : public QObject
{
    Q_OBJECT
public:
    // onEscape may delete the pop-up (later, as hosts remove it).
    MenuEscapeWatcher(QWidget *popup, std::function<void()> onEscape);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _watchWindow();
    bool _focusInTextFieldElsewhere() const;

    QPointer<QWidget> _popup;
    QPointer<QWidget> _window;
    std::function<void()> _onEscape;
};
