/*
 * Takes an flock on a file beside the library and ties it to an object that closes the descriptor
 * when destroyed. take() has three outcomes: a held lock, no value when the wait ran out, or an
 * object without a descriptor that carries the reason. A move leaves -1 behind, so two objects
 * never close the same descriptor.
 */
#include "core/database/library_lock.h"

#include "core/utils/log_categories.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr int kRetryMs = 25;

} // namespace

LibraryLock::~LibraryLock()
{
    release();
}

LibraryLock::LibraryLock(LibraryLock &&other) noexcept
    : _fd(other._fd)
    , _failure(std::move(other._failure))
{
    other._fd = -1;
}

LibraryLock &LibraryLock::operator=(LibraryLock &&other) noexcept
{
    // Assigning an object to itself would otherwise release the lock it holds.
    if (this != &other) {
        release();
        _fd = other._fd;
        _failure = std::move(other._failure);
        other._fd = -1;
    }
    return *this;
}

LibraryLock LibraryLock::failed(const QString &failure)
{
    LibraryLock lock;
    lock._failure = failure;
    return lock;
}

QString LibraryLock::lockPathFor(const QString &libraryPath)
{
    return libraryPath + QStringLiteral("-lock");
}

std::optional<LibraryLock> LibraryLock::take(const QString &libraryPath, Mode mode, int waitMs)
{
    const QByteArray path = QFile::encodeName(lockPathFor(libraryPath));
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Saved at once: the log below calls into the C library again.
    const int openError = errno;
    if (fd < 0)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The first refusal is the one that says why (the second only says
        // that no lock file was there to read).
        const QString failure = QStringLiteral("cannot open %1: %2")
                                    .arg(lockPathFor(libraryPath), QString::fromLocal8Bit(std::strerror(openError)));
        qCWarning(lcDatabase).noquote() << QStringLiteral("Database: no lock on %1: ").arg(libraryPath) + failure;
        return failed(failure);
    }
    // LOCK_NB makes flock answer at once, which leaves the waiting, and its limit, to the loop
    // below.
    const int operation = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (::flock(fd, operation) == 0)
            return LibraryLock(fd);
        // Saved before close() and the logging can overwrite errno.
        const int lockError = errno;
        // EWOULDBLOCK means someone else holds the lock and EINTR that a signal came in between;
        // both are worth another try.
        if (lockError != EWOULDBLOCK && lockError != EINTR) {
            ::close(fd);
            const QString failure = QStringLiteral("cannot lock %1: %2")
                                        .arg(lockPathFor(libraryPath), QString::fromLocal8Bit(std::strerror(lockError)));
            qCWarning(lcDatabase).noquote() << QStringLiteral("Database: no lock on %1: ").arg(libraryPath) + failure;
            return failed(failure);
        }
        // Checked after an attempt, so a waitMs of 0 still tries once. With 60 the attempts fall
        // at about 0, 25, 50 and 75 ms: the wait can overrun by one pause.
        if (waited.elapsed() >= waitMs)
            break;
        QThread::msleep(kRetryMs);
    }
    ::close(fd);
    return std::nullopt;
}

void LibraryLock::release()
{
    if (_fd >= 0) {
        ::close(_fd);
        // A second call, such as the destructor's, then does nothing instead of closing a number
        // that may have been reused.
        _fd = -1;
    }
}
