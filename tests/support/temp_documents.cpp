/*
 * Points the process's home and XDG variables at a temporary folder and writes the saved values
 * back at the end. They are shared by the whole process, so objects whose lifetimes overlap must
 * end in reverse order of creation.
 */
#include "support/temp_documents.h"

#include "support/fixture_books.h"

#include "platform/platform_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// The variables to save and restore: one that the constructor sets but this list lacks would keep
// its temporary value.
const QByteArray kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
}

TempDocuments::TempDocuments()
    : _dir(QDir::tempPath() + QStringLiteral("/quorvel-docs-XXXXXX"))
{
    for (const QByteArray &name : kVariables)
        _saved.insert(name, qgetenv(name.constData()));
    const QString home = _dir.path();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
}

TempDocuments::~TempDocuments()
{
    for (auto it = _saved.constBegin(); it != _saved.constEnd(); ++it)
        qputenv(it.key().constData(), it.value());
}

QString TempDocuments::documentsFolder() const
{
    return PlatformFolders::documentsFolder();
}

QString TempDocuments::copyFixture(const QString &relativePath) const
{
    const QString source = fixturePath(relativePath);
    if (!QFileInfo::exists(source))
        return {};
    // Keeping the relative path stops equally named files from different fixture folders from
    // colliding.
    const QString target = _dir.path() + QStringLiteral("/fixtures/") + relativePath;
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy() does not overwrite, so an earlier copy has to go first.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        return {};
    // The copy inherits the source's permissions; this makes it writable even when the fixture is
    // not.
    QFile(target).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

QString fixturePath(const QString &relativePath)
{
    return QDir::cleanPath(fixturesRoot() + QLatin1Char('/') + relativePath);
}
