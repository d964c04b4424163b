#include "core/utils/book_folders.h"

#include "core/utils/uuid_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace BookFolders {

QString booksFolder(const QString &documentsFolder)
{
    return QDir(documentsFolder).filePath(QStringLiteral("books"));
}

QString bookFolder(const QString &documentsFolder, const QString &uuid)
{
    if (!UuidUtils::isUuid(uuid))
        return {};
    return QDir(booksFolder(documentsFolder)).filePath(uuid);
}

QString resolvedBooksFolder(const QString &documentsFolder)
{
    return QFileInfo(booksFolder(documentsFolder)).canonicalFilePath();
}

bool isStrictlyInside(const QString &resolvedPath, const QString &resolvedRoot)
{
    if (resolvedRoot.isEmpty() || resolvedPath.isEmpty())
        return false;
    const QString prefix = resolvedRoot.endsWith(QLatin1Char('/')) ? resolvedRoot : resolvedRoot + QLatin1Char('/');
    return resolvedPath.size() > prefix.size() && resolvedPath.startsWith(prefix);
}

QString sourceMd5Path(const QString &bookFolder)
{
    return QDir(bookFolder).filePath(QStringLiteral("source-md5"));
}

namespace {

// Written beside and renamed over, so that a full disk or a kill leaves
// what was there whole; a write the disk refused answers false (QFile
// only says so when its buffer is flushed). No sync of its own: an import
// pays nothing for an aid a crash may cost (a file cut short reads as
// none).
bool writeLine(const QString &path, const QByteArray &bytes)
{
    const QString part = path + QStringLiteral(".part");
    // One a killed write left is nobody's: it goes rather than being
    // written through (it may be read-only, or a link to elsewhere).
    if (QFileInfo(part).isSymLink() || QFileInfo::exists(part))
        QFile::remove(part);
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError
        || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

} // namespace

bool writeSourceMd5(const QString &bookFolder, const QString &sourceMd5)
{
    return writeLine(sourceMd5Path(bookFolder), sourceMd5.toUtf8() + '\n');
}

std::optional<QString> readSourceMd5(const QString &bookFolder)
{
    QFile file(sourceMd5Path(bookFolder));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.read(128)).trimmed();
    static const QRegularExpression kSourceMd5(QStringLiteral("^(?:[0-9a-f]{32}|gutenberg:[0-9A-Za-z_-]{1,64})$"));
    if (!kSourceMd5.match(text).hasMatch())
        return std::nullopt;
    return text;
}

QString sourceNamePath(const QString &bookFolder)
{
    return QDir(bookFolder).filePath(QStringLiteral("source-name"));
}

bool writeSourceName(const QString &bookFolder, const QString &fileName)
{
    return writeLine(sourceNamePath(bookFolder), fileName.toUtf8() + '\n');
}

std::optional<QString> readSourceName(const QString &bookFolder)
{
    QFile file(sourceNamePath(bookFolder));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A name is one line of at most 255 bytes, with no folder in it.
    const QByteArray bytes = file.read(300);
    if (!bytes.endsWith('\n') || bytes.size() > 256)
        return std::nullopt;
    const QString name = QString::fromUtf8(bytes.chopped(1));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\n')) || name == u"."
        || name == u"..")
        return std::nullopt;
    return name;
}

} // namespace BookFolders
