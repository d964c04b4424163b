#include "core/utils/write_failure.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <unistd.h>

QString WriteFailure::existingFolderOf(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFileInfo info(path);
    if (info.isDir())
        return info.absoluteFilePath();
    // Walk up to a folder that exists (a book folder not made yet, say), by
    // the path's text: QDir::cdUp refuses to step into a folder that does
    // not exist, which stopped the walk two levels short of one that does.
    QString folder = info.absolutePath();
    for (int guard = 0; guard < 64 && !QFileInfo(folder).isDir(); ++guard) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    return QFileInfo(folder).isDir() ? QDir::cleanPath(folder) : QString();
}

WriteFailure WriteFailure::probe(const QString &path, const QString &detail, Reason fallback)
{
    WriteFailure failure{fallback, path, detail};
    const QString folder = existingFolderOf(path);
    if (folder.isEmpty())
        return failure;
    const QStorageInfo volume(folder);
    if (volume.isValid() && volume.isReady()) {
        if (volume.isReadOnly()) {
            failure.reason = Reason::notWritable;
            return failure;
        }
        if (volume.bytesAvailable() >= 0 && volume.bytesAvailable() < kFullBelowBytes) {
            failure.reason = Reason::diskFull;
            return failure;
        }
    }
    // access() asks with the process's own rights (root passes it, which is
    // right: root can write there).
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
        failure.reason = Reason::notWritable;
        return failure;
    }
    const QFileInfo target(path);
    if (target.exists() && !target.isDir() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        failure.reason = Reason::notWritable;
    return failure;
}

WriteFailure WriteFailure::fromFileError(const QString &path, const QString &errorString)
{
    return probe(path, errorString.isEmpty() ? QStringLiteral("write failed") : errorString);
}

WriteFailure WriteFailure::fromException(const std::exception &error, const QString &path)
{
    return probe(path, QString::fromUtf8(error.what()));
}
