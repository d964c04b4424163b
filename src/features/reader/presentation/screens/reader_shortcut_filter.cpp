/*
 * Shows a screen's key presses to a handler before the target widget gets them, by filtering the
 * whole application's events. The handler's result is the filter's, so true swallows the key;
 * presses for a hidden screen or another window pass by.
 */
#include "features/reader/presentation/screens/reader_shortcut_filter.h"

#include <QApplication>
#include <QKeyEvent>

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
    if (event->type() != QEvent::KeyPress || !_screen || !_screen->isVisible())
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Key events go to widgets; other receivers (the window handle) are skipped.
    if (!widget || widget->window() != _screen->window())
        return false;
    return _handler(static_cast<QKeyEvent *>(event));
}
