#pragma once

#include "catalogues/gutenberg/gutenberg_book.h"

#include <QFrame>

class QLabel;
class QPushButton;

// One book of the Gutenberg list: title, authors, languages, downloads,
// bookshelves as small chips, the summary and "Read" ("Importing" and
// inactive while the book is being opened).
class GutenbergBookTile : public QFrame
{
    Q_OBJECT
public:
    explicit GutenbergBookTile(const GutenbergBook &book, QWidget *parent = nullptr);

    // "Category: Science Fiction" reads "Science Fiction".
    static QString shelfLabel(const QString &bookshelf);

    const GutenbergBook &book() const { return _book; }
    void setImporting(bool importing);
    bool isImporting() const { return _importing; }

    QLabel *downloads() const { return _downloads; }
    QPushButton *readButton() const { return _read; }
    QStringList shelfLabels() const;

signals:
    void readRequested(const GutenbergBook &book);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();

    GutenbergBook _book;
    QLabel *_downloads;
    QPushButton *_read;
    QList<QLabel *> _shelves;
    bool _importing = false;
};
