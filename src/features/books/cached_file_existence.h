#pragma once

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Clock;

// Remembered answers to "does this book file exist?", so that filtering,
// painting covers and building menus never wait on the disk. The file
// system is asked at most once per path every 5 minutes; concurrent
// questions about one path share one check, which runs on a worker thread.
// One per window (its WindowServices); used on the window's thread only.
//
//   path ──exists──▶ fresh entry? ─yes─▶ its answer
//                       │ no
//                       ▼
//                 check pending? ─yes─▶ wait for that check
//                       │ no
//                       ▼
//                 start a check (worker) ──▶ entry {answer, now}; a failed
//                                            check stores false
//
// An entry is fresh while at most kFreshMs have passed since it was made
// (exactly 300 s is still fresh). Entries leave only through invalidate,
// refresh, forget or by being overwritten; a stale entry stays until the next
// check of its path replaces it. A check forgotten by refresh, invalidate or
// forget still completes for its waiters but stores nothing.
class CachedFileExistence : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kFreshSeconds = 5 * 60;
    static constexpr qint64 kFreshMs = kFreshSeconds * 1000;

    // Asks the file system (on a worker thread); may throw, which counts as
    // a failed check. The default is QFileInfo::exists.
    using ExistsCheck = std::function<bool(const QString &path)>;

    explicit CachedFileExistence(const Clock &clock, ExistsCheck check = {}, QObject *parent = nullptr);
    ~CachedFileExistence() override;

    // Synchronous peek: false for an empty path, the answer of a fresh entry,
    // none otherwise. Never touches the disk.
    std::optional<bool> cachedExists(const QString &path) const;
    std::optional<bool> cachedExists(const std::optional<QString> &path) const;
    // The fresh answer, else the shared pending check, else a new one.
    QCoro::Task<bool> exists(QString path);
    // Forgets the entry and any pending check, then checks again (false at
    // once for an empty path). Leaves the revision alone.
    QCoro::Task<bool> refresh(QString path);
    // Forgets the entry and any pending check and bumps the revision, even
    // for a path never checked; nothing for an empty path.
    void invalidate(const QString &path);

    // Records an answer someone else obtained (an import that just wrote
    // the file, a test's fixture) as of now.
    void remember(const QString &path, bool exists);
    // Forgets the entry and any pending check without bumping the revision.
    void forget(const QString &path);

    // Starts at 0; grows by one with every invalidate.
    int invalidationRevision() const { return _revision; }
    // How many checks reached the file system so far.
    int checkCount() const { return _checkCount; }

signals:
    void invalidationRevisionChanged(int revision);

private:
    struct Entry
    {
        bool exists = false;
        QDateTime checkedAt;
    };
    struct Pending
    {
        quint64 id = 0;
        QFuture<bool> future;
    };

    QFuture<bool> _startCheck(const QString &path);

    const Clock &_clock;
    ExistsCheck _check;
    QHash<QString, Entry> _cache;
    QHash<QString, Pending> _inFlight;
    quint64 _nextCheckId = 1;
    int _revision = 0;
    int _checkCount = 0;
};
