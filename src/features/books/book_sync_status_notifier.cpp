/*
 * Keeps one book's snapshot, dropping equal values and storing a new one before the signal, so
 * slots reading value() see it.
 */
#include "features/books/book_sync_status_notifier.h"

BookSyncStatusNotifier::BookSyncStatusNotifier(BookSyncStatusSnapshot value, QObject *parent)
    : QObject(parent)
    , _value(std::move(value))
{
}

void BookSyncStatusNotifier::setValue(const BookSyncStatusSnapshot &value)
{
    if (value == _value)
        return;
    _value = value;
    emit changed(_value);
}
