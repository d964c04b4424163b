#pragma once

#include "core/database/tables/book.h"

#include <QDialog>

class QListWidget;

// The book's saved mention scan: the titles found in its chapters (the
// "book_mentions" chapter resources of the current user), with how often
// and in how many chapters each was found, most frequent first.
class BookExtractionResultDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BookExtractionResultDialog(const Book &book, QWidget *parent = nullptr);

    // "title (n×, m chapters)" rows as shown.
    QStringList rows() const;

private:
    QListWidget *_list;
};
