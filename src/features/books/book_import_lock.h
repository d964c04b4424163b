#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// The lock a running import holds for its whole life: "import.lock" in the
// book's folder. The import takes it after making the folder and before it
// writes the "processing" row, and releases it after the row's last write.
// The start-up repair of another window turns a "processing" row into
// "failed" only when it can take the lock itself: a window still importing
// holds it, and the lock of a crashed process counts as free (its owner is
// no longer running). Age never makes a lock free: imports can be slow.
class BookImportLock
{
public:
    static constexpr const char *kFileName = "import.lock";

    // An invalid lock (tryLock() fails) when uuid is not a canonical UUID.
    BookImportLock(const QString &documentsFolder, const QString &bookUuid);
    ~BookImportLock();
    BookImportLock(const BookImportLock &) = delete;
    BookImportLock &operator=(const BookImportLock &) = delete;

    // <documents>/books/<uuid>/import.lock; empty for a bad uuid.
    static QString lockPath(const QString &documentsFolder, const QString &bookUuid);

    // Takes the lock without waiting; false when someone else holds it or it
    // cannot be written (no folder).
    bool tryLock();
    bool isLocked() const;
    // Whether the last failed tryLock() found the lock held by someone else
    // (as opposed to being unable to write it).
    bool heldElsewhere() const { return _heldElsewhere; }
    void unlock();

private:
    std::unique_ptr<QLockFile> _lock;
    bool _heldElsewhere = false;
};
