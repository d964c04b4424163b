#pragma once

#include <QString>

#include <optional>

// Who holds the library file: every connection of the program and its
// tools holds the lock shared while it is open; a repair holds it alone
// (exclusive) from before it reads the damaged file until the repaired one
// is in place. A repair therefore never runs while a window or a command
// still has the file open (its writes would go into the file being kept
// aside), and a window or command that opens the library during a repair
// is refused at once instead of writing into the old file.
//
// The lock is an advisory lock (flock) on "<library>-lock" beside the file.
// flock locks belong to an open file, not to a process, so two windows of
// one process lock against each other as two programs do, and a lock ends
// with the process that held it, killed or not. The lock file itself is
// never removed: removing it would let two holders lock two different files.
class LibraryLock
{
public:
    enum class Mode { shared, exclusive };

    // An unlocked object.
    LibraryLock() = default;
    ~LibraryLock();
    LibraryLock(LibraryLock &&other) noexcept;
    LibraryLock &operator=(LibraryLock &&other) noexcept;
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;

    static QString lockPathFor(const QString &libraryPath);

    // Takes the lock, trying again for up to waitMs while someone else holds
    // it. Answers none when it is still held elsewhere. A lock file that
    // cannot be written (another user's) is locked through a read-only
    // descriptor: flock does not care how the file was opened. When no
    // descriptor can be had at all (a folder that cannot be written and no
    // lock file in it, a lock file that cannot be read) or flock fails for
    // another reason, the answer is a lock that holds nothing (isHeld()
    // false, failure() says why): nothing may then be written on the
    // library, since a repair could not see the writer.
    static std::optional<LibraryLock> take(const QString &libraryPath, Mode mode, int waitMs = 0);

    bool isHeld() const { return _fd >= 0; }
    // Why a lock that was asked for holds nothing (the system's words).
    QString failure() const { return _failure; }
    void release();

private:
    explicit LibraryLock(int fd)
        : _fd(fd)
    {
    }
    static LibraryLock failed(const QString &failure);
    int _fd = -1;
    QString _failure;
};
