/*
 * Creates temporaries beside their destination and sweeps the ones nobody holds any more. The two
 * halves share no memory, only the name pattern and the flock: a lock that removeStale can take
 * means the creator has closed the file or died.
 */
#include "core/utils/download_temporaries.h"

#include "core/utils/log_categories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::unique_ptr<QTemporaryFile> DownloadTemporaries::create(const QString &destination, const QString &kind)
{
    const QFileInfo info(destination);
    auto file = std::make_unique<QTemporaryFile>(
        info.dir().filePath(QStringLiteral(".%1.%2.XXXXXX").arg(info.fileName(), kind)));
    if (!file->open())
        throw std::runtime_error(QStringLiteral("Cannot create a temporary file in %1: %2")
                                     .arg(info.path(), file->errorString())
                                     .toStdString());
    // Held until the file is closed: the mark of a live download.
    if (::flock(file->handle(), LOCK_EX | LOCK_NB) != 0)
        qCWarning(lcApp).noquote() << QStringLiteral("Cannot lock %1").arg(file->fileName());
    return file;
}

bool DownloadTemporaries::isTemporaryName(const QString &fileName)
{
    // Matches ".a.epub.part.x1Y2z3" but not ".a.part.xyz", whose ending is too short. A new kind
    // passed to create must be added here and to the filters in removeStale, or its leftovers
    // stay.
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.(download|part)\\.[A-Za-z0-9]{6}$"));
    return pattern.match(fileName).hasMatch();
}

int DownloadTemporaries::removeStale(const QString &folder)
{
    int removed = 0;
    const QDir dir(folder);
    // These wildcards are looser than the real pattern, so isTemporaryName decides below; Hidden
    // is needed because the names start with a dot.
    const QStringList names = dir.entryList(QStringList{QStringLiteral(".*.download.*"), QStringLiteral(".*.part.*")},
                                            QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!isTemporaryName(name))
            continue;
        const QString path = dir.filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        // O_NOFOLLOW makes the open fail if the name has become a symbolic link since the listing.
        const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Locked: a download that is still running, here or in another process.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Unlinked while the lock is still held; closing the descriptor afterwards releases
            // it.
            if (::unlink(encoded.constData()) == 0)
                ++removed;
        }
        ::close(fd);
    }
    return removed;
}
