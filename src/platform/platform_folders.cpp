/*
 * Resolves the app's standard folders through QStandardPaths and creates each one on request.
 */
#include "platform/platform_folders.h"

#include "core/utils/log_categories.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// mkpath also succeeds when the folder already exists. A failure is only logged and the path is
// still returned, so callers learn of it when they use the folder.
QString ensured(const QString &path)
{
    if (!QDir().mkpath(path))
        qCWarning(lcPlatform) << "Failed to create folder:" << path;
    return QDir::cleanPath(path);
}

} // namespace

namespace PlatformFolders {

QString documentsFolder()
{
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString applicationSupportFolder()
{
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                   + QStringLiteral("/support"));
}

QString temporaryFolder()
{
    return ensured(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
}

QString configFolder()
{
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

} // namespace PlatformFolders
