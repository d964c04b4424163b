#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QListWidget;
class QListWidgetItem;
class WindowContext;

// The library home of the main window: the current user's books, newest
// first; a double-click opens a book (in a reader window of its own).
class BookManageScreen : public QWidget
{
    Q_OBJECT
public:
    explicit BookManageScreen(WindowContext &context, QWidget *parent = nullptr);

    QListWidget *bookList() const { return _list; }
    void refresh();

private:
    void _open(QListWidgetItem *item);
    void _retranslate();

    WindowContext &_context;
    QLabel *_heading;
    QLabel *_empty;
    QListWidget *_list;
};
