/*
 * Watches key presses through an event filter on the application object and passes those for the
 * screen's window to the handler, whose true answer stops the event before the widget gets it.
 */
#include "features/reader_chrome/reader_shortcut_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

ReaderShortcutFilter::ReaderShortcutFilter(QWidget *screen, std::function<bool(QKeyEvent *)> handler)
    : QObject(screen), _screen(screen), _handler(std::move(handler))
{
    qApp->installEventFilter(this);
}

ReaderShortcutFilter::~ReaderShortcutFilter()
{
    qApp->removeEventFilter(this);
}

bool ReaderShortcutFilter::eventFilter(QObject *watched, QEvent *event)
{
    // _screen is a QPointer, so a screen already destroyed reads as null here.
    if (event->type() != QEvent::KeyPress || !_screen || !_screen->isVisible())
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Key events go to widgets; other receivers (the window handle) are skipped.
    if (!widget || widget->window() != _screen->window())
        return false;
    // Qt offers a key that a widget ignores to its parent next, so after a false answer the
    // handler can see the same press again.
    return _handler(static_cast<QKeyEvent *>(event));
}

bool ReaderShortcutFilter::isEditingText(const QWidget *screen)
{
    const QWidget *focus = QApplication::focusWidget();
    if (!focus || !screen || focus->window() != screen->window())
        return false;
    // Focus can lie on a child inside an editor, so the parents are tried too; a read-only text
    // box does not end the walk.
    for (const QWidget *w = focus; w; w = w->parentWidget()) {
        if (qobject_cast<const QLineEdit *>(w))
            return true;
        if (const auto *edit = qobject_cast<const QTextEdit *>(w); edit && !edit->isReadOnly())
            return true;
        if (const auto *edit = qobject_cast<const QPlainTextEdit *>(w); edit && !edit->isReadOnly())
            return true;
    }
    return false;
}
