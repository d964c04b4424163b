/*
 * Stores the value before it signals, so a slot that reads value() on changed() gets the new one.
 */
#include "features/books/public_import/public_book_import_progress_holder.h"

PublicBookImportProgressHolder::PublicBookImportProgressHolder(PublicBookImportProgress initial, QObject *parent)
    : QObject(parent)
    , _value(std::move(initial))
{
}

void PublicBookImportProgressHolder::setValue(const PublicBookImportProgress &value)
{
    if (_value == value)
        return;
    _value = value;
    emit changed();
}
