#include "core/utils/write_failure.h"

#include <QDir>
#include <QFileDevice>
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
    // Walk up to a folder that exists (a book folder not made yet, say);
    // QDir::cdUp() refuses to leave a folder that does not exist.
    QString folder = QDir::cleanPath(info.absolutePath());
    while (!QFileInfo(folder).isDir()) {
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return slash == 0 ? QStringLiteral("/") : QString();
        folder.truncate(slash);
    }
    return folder;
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

QString WriteFailure::fileErrorText(const QFileDevice &file, int errorNumber)
{
    const QString said = file.errorString();
    // QIODevice's text when no reason was set.
    if (errorNumber == 0 || said != QIODevice::tr("Unknown error"))
        return said;
    return qt_error_string(errorNumber);
}

WriteFailure WriteFailure::fromFileError(const QString &path, const QString &errorString)
{
    return probe(path, errorString.isEmpty() ? QStringLiteral("write failed") : errorString);
}

WriteFailure WriteFailure::fromException(const std::exception &error, const QString &path)
{
    return probe(path, QString::fromUtf8(error.what()));
}
