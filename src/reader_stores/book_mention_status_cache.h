#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppDatabase;

// The user's decision about each mentioned title ("active", "favored" or
// "dismissed"), keyed by user id and title key (the title with brackets and
// quotes stripped, trimmed and lower-cased). One per window; the builder
// reads a user's map at build time. revisionChanged() fires whenever the
// statuses change, so views know to rebuild.
class BookMentionStatusCache : public QObject
{
    Q_OBJECT
public:
    explicit BookMentionStatusCache(QObject *parent = nullptr) : QObject(parent) {}

    // Title key -> status of one user; empty for a user without entries.
    QHash<QString, QString> statusesFor(const QString &userId) const { return _statuses.value(userId); }
    std::optional<QString> statusOf(const QString &userId, const QString &titleKey) const;
    int revision() const { return _revision; }

    // Loads the user's statuses on the first call for that user; later calls
    // return at once. A database failure is logged and leaves no entry, so a
    // later call tries again.
    QCoro::Task<> ensureLoaded(AppDatabase *database, const QString &userId);
    // Forgets the user's statuses and loads them again (after a pull of
    // mentioned books); the revision moves on.
    QCoro::Task<> reload(AppDatabase *database, const QString &userId);

    // Reads every user already loaded again (another window of the process
    // wrote the statuses); the revision moves on only when a map changed. A
    // user whose read fails keeps the map it had.
    QCoro::Task<> reloadLoadedUsers(AppDatabase *database);

    // Records a status the caller has already written to the database; the
    // revision moves on.
    void setStatus(const QString &userId, const QString &titleKey, const QString &status);

signals:
    void revisionChanged(int revision);

private:
    // The user's live statuses, or none when they cannot be read (logged).
    static std::optional<QHash<QString, QString>> _read(AppDatabase *database, const QString &userId);

    QHash<QString, QHash<QString, QString>> _statuses;
    // Users whose rows were read; setStatus alone does not count.
    QSet<QString> _loadedUsers;
    int _revision = 0;
};
