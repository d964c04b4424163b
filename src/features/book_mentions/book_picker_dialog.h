#pragma once

#include "core/database/tables/book.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;

// Chooses one book of the user's library to link a mentioned title to: a
// search field over a 420 × 420 list of titles (authors below), narrowed on
// every keystroke to the books whose title or author contains the query.
// Tapping a book closes the dialog with it; Cancel closes it with none.
class BookPickerDialog : public QDialog
{
    Q_OBJECT
public:
    BookPickerDialog(std::vector<Book> books, QWidget *parent = nullptr);

    // Opens the dialog over context's window and completes with the book
    // chosen, or none.
    static QCoro::Task<std::optional<Book>> pick(QWidget *context, std::vector<Book> books);

    // Books whose trimmed, lower-cased query is part of the lower-cased
    // title or author, in the given order; all of them for an empty query.
    static std::vector<Book> filter(const std::vector<Book> &books, const QString &query);

    QLineEdit *searchField() const { return _search; }
    QListWidget *list() const { return _list; }
    // The "No books found" line, shown instead of an empty list.
    QLabel *emptyLabel() const { return _empty; }
    // The titles listed now, in order.
    QStringList listedTitles() const;
    const std::optional<Book> &chosen() const { return _chosen; }
    void choose(int row);

private:
    void _refilter();

    std::vector<Book> _books;
    std::vector<Book> _shown;
    std::optional<Book> _chosen;
    QLineEdit *_search = nullptr;
    QListWidget *_list = nullptr;
    QLabel *_empty = nullptr;
};
