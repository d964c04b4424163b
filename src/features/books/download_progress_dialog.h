#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class BookService;
class QLabel;

// The progress of one book's cloud download: an indeterminate indicator
// and "Downloading..." until a total is known, then the fraction and
// "Downloading... p%". Follows the book service; cannot be dismissed by
// clicking outside (it is modal and has no close button).
class DownloadProgressDialog : public QDialog
{
    Q_OBJECT
public:
    DownloadProgressDialog(BookService &bookService, QString bookUuid, QWidget *parent = nullptr);

    QString text() const;
    // -1 while indeterminate, else 0..100.
    int percent() const { return _percent; }

private:
    void _refresh();

    QPointer<BookService> _books;
    QString _uuid;
    QWidget *_indicator;
    QLabel *_label;
    int _percent = -1;
};
