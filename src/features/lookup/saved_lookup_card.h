#pragma once

#include "core/database/tables/dictionary_lookup_sync_record.h"

#include <QFrame>

#include <functional>

// One saved look-up under the dictionary page's look-up: the book it was
// saved in, its definitions (a box of at most 160 px that scrolls) and the
// sentence with the word marked.
class SavedLookupCard : public QFrame
{
    Q_OBJECT
public:
    SavedLookupCard(const DictionaryLookupSyncRecord &record, const QString &bookTitle,
                    std::function<void()> onDelete, QWidget *parent = nullptr);

    const DictionaryLookupSyncRecord &record() const { return _record; }

private:
    DictionaryLookupSyncRecord _record;
};
