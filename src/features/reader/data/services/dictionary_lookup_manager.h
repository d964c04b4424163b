#pragma once

#include "core/database/tables/dictionary_lookup_sync_record.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppDatabase;

// The saved dictionary look-ups of the current user in one window; notifies
// through changed() when they are saved, deleted or reloaded.
class DictionaryLookupManager : public QObject
{
    Q_OBJECT
public:
    explicit DictionaryLookupManager(QObject *parent = nullptr);

    // Sets the user ("guest" when empty) and reloads that user's look-ups.
    // Database errors reach the caller.
    QCoro::Task<> init(AppDatabase *database, const QString &userId = QStringLiteral("guest"));

    // A copy of the look-ups saved while reading the book (the "bookUuid" of
    // their context); empty for none.
    QList<DictionaryLookupSyncRecord> getLookups(const std::optional<QString> &bookUuid) const;

    QString userId() const { return _userId; }

signals:
    void changed();

private:
    AppDatabase *_database = nullptr;
    QString _userId = QStringLiteral("guest");
    QList<DictionaryLookupSyncRecord> _lookups;
};
