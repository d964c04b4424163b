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
{
    other._fd = -1;
}

LibraryLock &LibraryLock::operator=(LibraryLock &&other) noexcept
{
    if (this != &other) {
        release();
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

QString LibraryLock::lockPathFor(const QString &libraryPath)
{
    return libraryPath + QStringLiteral("-lock");
}

std::optional<LibraryLock> LibraryLock::take(const QString &libraryPath, Mode mode, int waitMs)
{
    const QByteArray path = QFile::encodeName(lockPathFor(libraryPath));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        qCInfo(lcDatabase).noquote() << QStringLiteral("Database: no lock beside %1: %2")
                                            .arg(libraryPath, QString::fromLocal8Bit(std::strerror(errno)));
        return LibraryLock();
    }
    const int operation = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (::flock(fd, operation) == 0)
            return LibraryLock(fd);
        if (errno != EWOULDBLOCK && errno != EINTR) {
            qCInfo(lcDatabase).noquote() << QStringLiteral("Database: cannot lock %1: %2")
                                                .arg(libraryPath, QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            return LibraryLock();
        }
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
        _fd = -1;
    }
}
