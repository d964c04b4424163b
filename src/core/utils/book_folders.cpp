#include "core/utils/book_folders.h"

#include "core/utils/uuid_utils.h"

#include <QDir>
#include <QFileInfo>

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

} // namespace BookFolders
