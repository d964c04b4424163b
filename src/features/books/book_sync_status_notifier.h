#pragma once

#include "features/books/book_sync_status_snapshot.h"

#include <QObject>

// The listenable state of one book, so that a library tile rebuilds for its
// own book instead of the whole grid: changed() only when the snapshot
// really changes.
class BookSyncStatusNotifier : public QObject
{
    Q_OBJECT
public:
    explicit BookSyncStatusNotifier(BookSyncStatusSnapshot value, QObject *parent = nullptr);

    const BookSyncStatusSnapshot &value() const { return _value; }
    void setValue(const BookSyncStatusSnapshot &value);

signals:
    void changed(const BookSyncStatusSnapshot &value);

private:
    BookSyncStatusSnapshot _value;
};
