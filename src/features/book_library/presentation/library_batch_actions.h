#pragma once

#include "core/database/tables/book.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class AppDatabase;
class BookService;
class QDialog;
class QWidget;

// The two batch actions of the library's selection mode, over the current
// user's books:
// - assign: a dialog listing the existing collections (distinct non-empty
//   collection texts, sorted), "Clear Collection" and a new name; the
//   choice is written to every selected book;
// - delete local files: local-only books (not synced, no cloud id) are
//   deleted, books with a cloud copy and a file on disk lose only the
//   file; books with a cloud copy and no file are left out. A confirmation
//   names both groups, the end message counts the books handled.
// Both answer true when they did something (the screen then leaves
// selection mode); every step checks that the host still exists. A
// collection that cannot be written keeps the assign dialog open, with the
// name typed and an inline message of why; books that cannot be deleted
// are named with why once the batch is through.
class LibraryBatchActions : public QObject
{
    Q_OBJECT
public:
    LibraryBatchActions(AppDatabase &database, BookService &bookService, QWidget *host, QObject *parent = nullptr);

    // The selection after the select-all toggle: empty when every book of
    // the ordered list is selected, else exactly the ordered list.
    static QSet<QString> toggleSelectAll(const std::vector<Book> &ordered, const QSet<QString> &selected);
    static bool allSelected(const std::vector<Book> &ordered, const QSet<QString> &selected);
    static bool isLocalOnly(const Book &book);
    // Distinct non-empty collection texts, sorted.
    static QStringList existingCollections(const std::vector<Book> &books);

    QCoro::Task<bool> showAssignCollectionDialog(QSet<QString> selected);
    QCoro::Task<bool> deleteSelectedLocalFiles(QSet<QString> selected);

    // The open assign dialog (for tests and screenshots), or null.
    QDialog *assignDialog() const { return _assignDialog; }

signals:
    // The assign dialog's user chose a collection or closed it.
    void assignDecided();

private:
    std::vector<Book> _currentUserBooks() const;
    QCoro::Task<bool> _confirmDelete(int localOnly, int synced);

    AppDatabase &_database;
    QPointer<BookService> _books;
    QPointer<QWidget> _host;
    QPointer<QDialog> _assignDialog;
};
