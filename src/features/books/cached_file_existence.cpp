#include "features/books/cached_file_existence.h"

#include "core/utils/clock.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>

CachedFileExistence::CachedFileExistence(const Clock &clock, ExistsCheck check, QObject *parent)
    : QObject(parent)
    , _clock(clock)
    , _check(check ? std::move(check) : ExistsCheck([](const QString &path) { return QFileInfo::exists(path); }))
{
}

CachedFileExistence::~CachedFileExistence()
{
    // A check still running only reads the disk; its watcher (a child) goes
    // with this object, so nothing touches the map afterwards.
}

std::optional<bool> CachedFileExistence::cachedExists(const QString &path) const
{
    if (path.isEmpty())
        return false;
    const auto it = _cache.constFind(path);
    if (it == _cache.constEnd())
        return std::nullopt;
    const qint64 ageMs = it->checkedAt.msecsTo(_clock.now());
    if (ageMs > kFreshMs)
        return std::nullopt;
    return it->exists;
}

std::optional<bool> CachedFileExistence::cachedExists(const std::optional<QString> &path) const
{
    return cachedExists(path.value_or(QString()));
}

QCoro::Task<bool> CachedFileExistence::exists(QString path)
{
    if (path.isEmpty())
        co_return false;
    if (const std::optional<bool> cached = cachedExists(path))
        co_return *cached;
    const auto pending = _inFlight.constFind(path);
    QFuture<bool> future = pending != _inFlight.constEnd() ? pending->future : _startCheck(path);
    const bool answer = co_await future;
    co_return answer;
}

QCoro::Task<bool> CachedFileExistence::refresh(QString path)
{
    if (path.isEmpty())
        co_return false;
    forget(path);
    const bool answer = co_await exists(path);
    co_return answer;
}

void CachedFileExistence::invalidate(const QString &path)
{
    if (path.isEmpty())
        return;
    forget(path);
    ++_revision;
    emit invalidationRevisionChanged(_revision);
}

void CachedFileExistence::remember(const QString &path, bool exists)
{
    _cache.insert(path, Entry{exists, _clock.now()});
}

void CachedFileExistence::forget(const QString &path)
{
    _cache.remove(path);
    _inFlight.remove(path);
}

QFuture<bool> CachedFileExistence::_startCheck(const QString &path)
{
    ++_checkCount;
    const quint64 id = _nextCheckId++;
    ExistsCheck check = _check;
    QFuture<bool> future = QtConcurrent::run([check, path]() -> bool {
        try {
            return check(path);
        } catch (...) {
            // A path the process may not read (or any other failure) counts
            // as missing; the entry remembers that like any answer.
            return false;
        }
    });
    _inFlight.insert(path, Pending{id, future});
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, path, id] {
        const auto it = _inFlight.constFind(path);
        // Only the check still pending for the path stores its answer; one
        // forgotten meanwhile answers its waiters and nothing else.
        if (it != _inFlight.constEnd() && it->id == id) {
            _cache.insert(path, Entry{watcher->future().result(), _clock.now()});
            _inFlight.remove(path);
        }
        watcher->deleteLater();
    });
    watcher->setFuture(future);
    return future;
}
