/*
 * Wraps a QLockFile that is created only for a valid path; without one, tryLock() and isLocked()
 * answer false and unlock() does nothing. The book's folder must exist before tryLock(), which
 * does not create it.
 */
#include "features/books/book_import_lock.h"

#include "core/utils/book_folders.h"

#include <QDir>

BookImportLock::BookImportLock(const QString &documentsFolder, const QString &bookUuid)
{
    const QString path = lockPath(documentsFolder, bookUuid);
    if (path.isEmpty())
        return;
    _lock = std::make_unique<QLockFile>(path);
    _lock->setStaleLockTime(0);
}

BookImportLock::~BookImportLock() = default;

QString BookImportLock::lockPath(const QString &documentsFolder, const QString &bookUuid)
{
    const QString folder = BookFolders::bookFolder(documentsFolder, bookUuid);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QLatin1String(kFileName));
}

bool BookImportLock::tryLock()
{
    _heldElsewhere = false;
    if (!_lock)
        return false;
    if (_lock->tryLock(0))
        return true;
    // LockFailedError means another holder; other errors, such as a missing folder or no
    // permission, leave the flag false.
    _heldElsewhere = _lock->error() == QLockFile::LockFailedError;
    return false;
}

bool BookImportLock::isLocked() const
{
    return _lock && _lock->isLocked();
}

void BookImportLock::unlock()
{
    if (_lock)
        _lock->unlock();
}
