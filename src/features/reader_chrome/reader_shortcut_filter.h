#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

// The reader screen's keyboard handler: watches the key presses of the
// application and hands those meant for the screen's own window to the
// screen first (before the focused widget sees them). A key in another
// window, or while the screen is not shown, is left alone.
class ReaderShortcutFilter : public QObject
{
    Q_OBJECT
public:
    ReaderShortcutFilter(QWidget *screen, std::function<bool(QKeyEvent *)> handler);
    ~ReaderShortcutFilter() override;

    // Whether the focused widget of the screen's window takes typed text
    // (a line, or an editable text box): its keys are its own.
    static bool isEditingText(const QWidget *screen);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> _screen;
    std::function<bool(QKeyEvent *)> _handler;
};
