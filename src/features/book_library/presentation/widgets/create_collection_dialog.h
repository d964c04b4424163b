#pragma once

#include "core/database/tables/book.h"

#include <QDialog>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class BookService;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Creates a collection from chosen books: a name, a searchable check list
// of the books (sorted by title; import placeholders left out), Cancel and Create Collection. A collection
// is only the books' collection text, so creating one writes that text into
// the chosen books through the save callback.
class CreateCollectionDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 440;
    using Save = std::function<QCoro::Task<>(QStringList uuids, QString name)>;

    CreateCollectionDialog(std::vector<Book> books, Save save, QWidget *parent = nullptr);

    // Books whose title or author contains the query, case-insensitively
    // (all of them for an empty query).
    static bool matches(const Book &book, const QString &query);

    QLineEdit *nameField() const { return _name; }
    QLineEdit *searchField() const { return _search; }
    QListWidget *bookList() const { return _list; }
    QPushButton *createButton() const { return _create; }
    QPushButton *cancelButton() const { return _cancel; }
    QLabel *noBooksLabel() const { return _noBooks; }
    std::optional<QString> errorText() const { return _error; }
    QSet<QString> chosenUuids() const { return _chosen; }
    // The uuids of the rows the query leaves visible, in list order.
    QStringList visibleUuids() const;
    void setChosen(const QString &uuid, bool chosen);

    // Validates, saves and closes; a failed save stays open and shows it.
    QCoro::Task<> submit();

private:
    void _applyQuery();
    void _setError(const std::optional<QString> &error);

    std::vector<Book> _books;
    Save _save;
    QSet<QString> _chosen;
    std::optional<QString> _error;
    QLineEdit *_name = nullptr;
    QLineEdit *_search = nullptr;
    QListWidget *_list = nullptr;
    QLabel *_noBooks = nullptr;
    QLabel *_errorLabel = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_create = nullptr;
    bool _saving = false;
    bool _toggledSincePress = false;
};

// Opens the dialog over context's window for the user's books; completes
// when it closes. The collection is saved with BookService::updateBooksCollection.
QCoro::Task<> showCreateCollectionDialog(QWidget *context, BookService &bookService, std::vector<Book> books);
