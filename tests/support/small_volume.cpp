/*
 * Gives a test a tmpfs that it can fill up or turn read-only. enterPrivateMounts() has to succeed
 * first: the constructor reads its recorded result and otherwise mounts nothing, after which
 * fill() and setReadOnly() return at once. The read-only state is a second mount stacked on the
 * same path, so it comes off before the tmpfs does.
 */
#include "support/small_volume.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct MountState
{
    // Set on the first attempt, so that later calls answer with its result instead of unsharing
    // again.
    bool tried = false;
    bool ok = false;
    QString reason = QStringLiteral("the program did not ask for private mounts (QUORVEL_PRIVATE_MOUNTS)");
};

// Written once, before main(), and only read afterwards.
MountState &mountState()
{
    // A local static is built on first use, so it is ready even when the macro's initialiser in
    // another source runs before this file's own.
    static MountState state;
    return state;
}

bool writeFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A short write counts as failure, since the kernel takes an id map only as one whole write.
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

} // namespace

bool SmallVolume::enterPrivateMounts()
{
    MountState &state = mountState();
    if (state.tried)
        return state.ok;
    state.tried = true;
    // Both ids are read before unshare(): in a new user namespace with no map yet, they would come
    // back as the overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not root: a user namespace in which this process is root.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            state.reason = QStringLiteral("no mount namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // Without privileges, the kernel refuses a gid_map until setgroups is denied.
        writeFile("/proc/self/setgroups", "deny");
        // A map line holds the inside id, the outside id and a count: for user 1000 it is "0 1000
        // 1", which makes that user root inside.
        if (!writeFile("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1")
            || !writeFile("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1")) {
            state.reason = QStringLiteral("the user namespace's id maps could not be written");
            return false;
        }
    }
    // Our mounts stay ours.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        state.reason = QStringLiteral("mounts could not be made private: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    state.ok = true;
    state.reason.clear();
    return true;
}

bool SmallVolume::available()
{
    return mountState().ok;
}

QString SmallVolume::unavailableReason()
{
    return mountState().reason;
}

SmallVolume::SmallVolume(qint64 bytes)
    : _dir(QDir::tempPath() + QStringLiteral("/quorvel-volume-XXXXXX"))
{
    if (!available() || !_dir.isValid())
        return;
    // The size is given in KiB with a floor of 64: the default becomes size=24576k, and a request
    // for 1000 bytes becomes size=64k.
    const QByteArray options = "size=" + QByteArray::number(qMax<qint64>(bytes / 1024, 64)) + "k,mode=0777";
    _mounted = ::mount("quorvel-test", QFile::encodeName(_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.constData())
               == 0;
}

SmallVolume::~SmallVolume()
{
    // One unmount removes only the topmost mount, so the view has to go before the tmpfs can.
    if (_readOnly)
        setReadOnly(false);
    // MNT_DETACH works even while files on the volume are open, and uncovers the folder for _dir
    // to delete afterwards.
    if (_mounted)
        ::umount2(QFile::encodeName(_dir.path()).constData(), MNT_DETACH);
}

qint64 SmallVolume::fill()
{
    if (!_mounted)
        return 0;
    const QByteArray name = QFile::encodeName(_dir.path() + QStringLiteral("/.filler"));
    // O_APPEND lets a repeated fill() extend the existing filler instead of overwriting it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    qint64 written = 0;
    static const char block[4096] = {};
    // Large blocks, then single bytes: nothing is left.
    for (size_t size : {sizeof block, size_t(1)}) {
        for (;;) {
            const ssize_t n = ::write(fd, block, size);
            if (n <= 0)
                break;
            // The last block may be written only in part, so the actual count is added.
            written += n;
        }
    }
    ::fsync(fd);
    ::close(fd);
    return written;
}

void SmallVolume::release()
{
    QFile::remove(_dir.path() + QStringLiteral("/.filler"));
}

void SmallVolume::setReadOnly(bool readOnly)
{
    // Ignoring a repeated request keeps views from stacking up, as a single unmount takes off just
    // one.
    if (!_mounted || readOnly == _readOnly)
        return;
    const QByteArray path = QFile::encodeName(_dir.path());
    if (readOnly) {
        // A read-only view over the volume: new opens go through it.
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
            return;
        // Linux ignores MS_RDONLY on the call that creates a bind mount, so a remount has to set
        // it. If that fails, the still writable view is taken off again.
        if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(path.constData(), MNT_DETACH);
            return;
        }
        _readOnly = true;
    } else {
        if (::umount2(path.constData(), MNT_DETACH) == 0)
            _readOnly = false;
    }
}

qint64 SmallVolume::freeBytes() const
{
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(_dir.path()).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}
