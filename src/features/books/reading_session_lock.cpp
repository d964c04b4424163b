#include "features/books/reading_session_lock.h"

#include <QDir>

ReadingSessionLock::ReadingSessionLock(const QString &path)
    : _file(path)
{
    // Only a dead holder makes a lock stale: a reader left idle for hours
    // still holds its session.
    _file.setStaleLockTime(0);
}

ReadingSessionLock::~ReadingSessionLock()
{
    _file.unlock();
}

QString ReadingSessionLock::lockPath(const QString &folder, const QString &sessionUuid)
{
    return QDir(folder).filePath(sessionUuid + QStringLiteral(".lock"));
}

std::unique_ptr<ReadingSessionLock> ReadingSessionLock::tryTake(const QString &folder, const QString &sessionUuid)
{
    // Uuids come from our own rows, but a name is never allowed to leave the folder.
    if (sessionUuid.isEmpty() || sessionUuid.contains(QLatin1Char('/')) || sessionUuid.contains(QLatin1Char('\\'))
        || sessionUuid.startsWith(QLatin1Char('.')))
        return nullptr;
    if (!QDir().mkpath(folder))
        return nullptr;
    std::unique_ptr<ReadingSessionLock> lock(new ReadingSessionLock(lockPath(folder, sessionUuid)));
    if (!lock->_file.tryLock(0))
        return nullptr;
    return lock;
}
