#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QTextEdit;
class QToolButton;
class QLabel;

// The page on which the person corrects an AI answer before it is kept
// (saved as a note, written back into the conversation). Pushed on the
// window's page stack; "Save" ends it with the trimmed text, "Cancel",
// Escape and the mouse's back button end it with nothing.
class AIResponseEditRoute : public QWidget
{
    Q_OBJECT
public:
    explicit AIResponseEditRoute(const QString &initialText, QWidget *parent = nullptr);

    // Pushes the page on the page stack of `widget`'s window and completes
    // when it closes; the page is popped then. `initialText` is copied before
    // the first suspension. Nothing when the window has no page stack or
    // goes away meanwhile.
    static QCoro::Task<std::optional<QString>> edit(QWidget *widget, const QString &initialText);

    QTextEdit *editor() const { return _editor; }
    QToolButton *cancelButton() const { return _cancel; }
    QToolButton *saveButton() const { return _save; }

    void cancel();
    void save();

signals:
    // Once: saved with the trimmed text, or not.
    void closed(bool saved, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _applyStyle();
    void _close(bool saved);

    QToolButton *_cancel = nullptr;
    QLabel *_title = nullptr;
    QToolButton *_save = nullptr;
    QTextEdit *_editor = nullptr;
    bool _focusedOnce = false;
    bool _closed = false;
};
