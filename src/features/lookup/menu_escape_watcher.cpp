/*
 * Runs a callback on Escape by filtering the events of two widgets. Events of the pop-up itself
 * only serve to keep track of which window it is in; key presses are taken from that window.
 */
#include "features/lookup/menu_escape_watcher.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

MenuEscapeWatcher::MenuEscapeWatcher(QWidget *popup, std::function<void()> onEscape)
    : QObject(popup)
    , _popup(popup)
    , _onEscape(std::move(onEscape))
{
    popup->installEventFilter(this);
    _watchWindow();
}

void MenuEscapeWatcher::_watchWindow()
{
    QWidget *window = _popup ? _popup->window() : nullptr;
    // A pop-up without a parent is its own window and already has the filter, so it is not watched
    // a second time.
    if (window == _window || window == _popup)
        return;
    if (_window)
        _window->removeEventFilter(this);
    _window = window;
    if (_window)
        _window->installEventFilter(this);
}

bool MenuEscapeWatcher::_focusInTextFieldElsewhere() const
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || _popup->isAncestorOf(focus))
        return false;
    if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QAbstractSpinBox *>(focus))
        return true;
    // A read-only editor takes no typing, so focus in it does not keep Escape from the pop-up.
    if (auto *edit = qobject_cast<QTextEdit *>(focus))
        return !edit->isReadOnly();
    if (auto *edit = qobject_cast<QPlainTextEdit *>(focus))
        return !edit->isReadOnly();
    return false;
}

bool MenuEscapeWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _popup) {
        // Show is checked as well because an ancestor may have moved to another window, which
        // sends the pop-up no ParentChange.
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
            _watchWindow();
        return false;
    }
    if (watched != _window || event->type() != QEvent::KeyPress || !_popup || !_popup->isVisible() || !_onEscape)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || _focusInTextFieldElsewhere())
        return false;
    // No member is used after the callback, since it may tear down the pop-up that owns this
    // object.
    _onEscape();
    return true;
}
