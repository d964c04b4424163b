#pragma once

#include "services/window_navigator.h"

#include <QString>
#include <QPointer>
#include <QWidget>

class QStackedWidget;
class AppLocalizations;
class WindowContext;

// The frame both roots build: it puts the window's theme and texts on the
// window (again whenever the theme id or the UI language changes), titles the
// window, and holds the window's pages as a stack (a pushed page covers the
// one below until it is popped).
class AppShell : public QWidget, public WindowNavigator
{
    Q_OBJECT
public:
    AppShell(WindowContext &context, QString title, QWidget *parent = nullptr);

    WindowContext &context() const { return _context; }
    WindowServices &services() const override;
    QString title() const { return _title; }

    // The stack of pages; the first page is the home.
    void setHome(QWidget *home);
    void push(QWidget *page) override;
    void pop() override;
    void replace(QWidget *page, QWidget *replacement) override;
    QWidget *currentPage() const override;
    int pageCount() const override;
    void openSettingsScreen(int initialTabIndex) override;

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
    // The window and texts last announced to the window's widgets.
    QPointer<QWidget> _textsWindow;
    const AppLocalizations *_announcedTexts = nullptr;
};
