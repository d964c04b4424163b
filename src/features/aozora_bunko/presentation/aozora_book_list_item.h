#pragma once

#include "catalogues/aozora/aozora_book.h"

#include <QFrame>

class QLabel;
class QPushButton;

// One work of the Aozora Bunko screen's page: title and subtitle, author and
// release date as chips, the size and length line, and "Read" ("Importing"
// and inactive while the work is being opened).
class AozoraBookListItem : public QFrame
{
    Q_OBJECT
public:
    explicit AozoraBookListItem(AozoraBook book, QWidget *parent = nullptr);

    const AozoraBook &book() const { return _book; }
    void setImporting(bool importing);
    QPushButton *readButton() const { return _read; }
    // Null when the work has neither a size nor a length.
    QLabel *statsLabel() const { return _stats; }

signals:
    void readRequested(const AozoraBook &book);

private:
    AozoraBook _book;
    QPushButton *_read;
    QLabel *_stats = nullptr;
};
