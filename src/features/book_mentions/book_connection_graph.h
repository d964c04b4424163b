#pragma once

#include <QWidget>

class AppDatabase;
class BookService;
class QTreeWidget;

// The library's books and the books they mention, each mentioned title with
// the user's decision about it; read when the widget is made.
class BookConnectionGraph : public QWidget
{
    Q_OBJECT
public:
    BookConnectionGraph(AppDatabase *database, BookService *books, QWidget *parent = nullptr);
    QTreeWidget *tree() const { return _tree; }

private:
    QTreeWidget *_tree;
};
