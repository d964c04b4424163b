#pragma once

#include <QMargins>
#include <QString>
#include <QWidget>

class QStackedWidget;
class WindowContext;

// The frame both roots build: it puts the window's theme and texts on the
// window (again whenever the theme id or the UI language changes), titles the
// window, and holds the window's pages as a stack (a pushed page covers the
// one below until it is popped).
class AppShell : public QWidget
{
    Q_OBJECT
public:
    AppShell(WindowContext &context, QString title, QWidget *parent = nullptr);

    WindowContext &context() const { return _context; }
    QString title() const { return _title; }

    // The stack of pages; the first page is the home.
    void setHome(QWidget *home);
    void push(QWidget *page);
    // Removes and deletes the top page; the home stays.
    void pop();
    // Puts `replacement` where `page` is (the home included) and deletes
    // `page` later; pushes it when `page` is not in the stack.
    void replace(QWidget *page, QWidget *replacement);
    QWidget *currentPage() const;
    int pageCount() const;

    // Dialog insets for a window width: horizontally (w - 480) / 2 above 560,
    // else 40; vertically 24 (dialogs are at most 480 wide).
    static QMargins dialogInsets(int windowWidth);
    // The width a dialog gets in a window of that width.
    static int dialogWidth(int windowWidth);

    // The shell that holds the widget (or the shell of the window a dialog
    // belongs to), or null.
    static AppShell *of(const QWidget *widget);

signals:
    // The theme or the texts were put on the window again.
    void rebuilt();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _rebuild();
    void _applyTitle();

    WindowContext &_context;
    QString _title;
    QStackedWidget *_stack;
    bool _titleApplied = false;
};
