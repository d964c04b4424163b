#pragma once

#include "core/database/tables/dictionary_lookup_sync_record.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppDatabase;

// The saved dictionary look-ups of the current user in one window, grouped by
// the book they were saved in (the "bookUuid" of their context JSON). The
// readers draw the look-ups of the open book as grey marks.
//
// A reload builds the new groups aside and then swaps them in, so readers
// never see a half-built or empty store; a reload that is no longer the
// newest when its groups are ready does not publish. changed() is emitted
// when a reload brought different look-ups.
class DictionaryLookupManager : public QObject
{
    Q_OBJECT
public:
    explicit DictionaryLookupManager(QObject *parent = nullptr);

    // Sets the database and the user ("guest" when empty) and reloads. A
    // user switch is another init(). Database errors reach the caller.
    QCoro::Task<> init(AppDatabase *database, const QString &userId = QStringLiteral("guest"));
    // Reads the current user's live look-ups again (after a save, a deletion
    // or a pull). Without a database the store becomes empty.
    QCoro::Task<> reload();

    // A copy of the look-ups saved while reading the book, oldest first;
    // empty for none.
    QList<DictionaryLookupSyncRecord> getLookups(const std::optional<QString> &bookUuid) const;

    QString userId() const { return _userId; }

signals:
    void changed();

private:
    AppDatabase *_database = nullptr;
    QString _userId = QStringLiteral("guest");
    QHash<QString, QList<DictionaryLookupSyncRecord>> _byBook;
    // Raised by every reload; a reload publishes only while it is the latest.
    quint64 _reloadGeneration = 0;
};
