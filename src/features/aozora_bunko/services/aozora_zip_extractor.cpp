/*
 * Unpacks a ZIP held in memory into a folder and picks the work's main text, the largest HTML
 * file. Each entry's name is first reduced to a relative path, then its resolved parent is
 * compared with the folder, and only then is it read and written. Refused entries are logged and
 * skipped, while failures to create or write throw.
 */
#include "features/aozora_bunko/services/aozora_zip_extractor.h"

#include "core/utils/book_folders.h"
#include "core/utils/log_categories.h"
#include "features/reader/data/services/resolvers/v2/zip_archive_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include <sys/stat.h>

namespace {

constexpr quint8 kUnixHost = 3;

// Only regular files and directories are unpacked; a UNIX entry's type sits
// in the high 16 bits of its external attributes (0 there: unknown, a file).
bool isSpecialEntry(const ZipEntryInfo &entry)
{
    if (entry.opsys != kUnixHost)
        return false;
    // A UNIX symbolic link with mode 0xA1FF gives type 0xA000, which is neither a file nor a
    // directory, so it is refused.
    const quint32 mode = entry.externalAttributes >> 16;
    const quint32 type = mode & S_IFMT;
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

bool isHtmlName(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("html") || suffix == QLatin1String("htm") || suffix == QLatin1String("xhtml");
}

} // namespace

// An empty result means "skip this entry". "a\.\b//c.html" becomes "a/b/c.html", but any ".."
// refuses the whole name instead of being resolved.
QString AozoraZipExtractor::_safeRelativePath(const QString &entryName)
{
    QString name = entryName;
    // Must come before the split, or "..\x" would pass as one ordinary part.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "/abs", "C:/x" and "//host/x" name places outside the folder.
    if (name.startsWith(QLatin1Char('/')) || (name.size() > 1 && name.at(1) == QLatin1Char(':')))
        return {};
    QStringList kept;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return {};
        kept << part;
    }
    return kept.join(QLatin1Char('/'));
}

AozoraZipExtractor::Result AozoraZipExtractor::extractBytes(const QByteArray &zipBytes, const QString &folder,
                                                            const ArchiveLimits &limits)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("Cannot create %1").arg(folder).toStdString());
    // A canonical path is empty for a folder that does not exist, so this has to follow mkpath().
    const QString root = QFileInfo(folder).canonicalFilePath();
    ZipArchiveReader archive(zipBytes, limits);
    std::optional<Result> main;
    for (const ZipEntryInfo &entry : archive.entries()) {
        const QString relative = _safeRelativePath(entry.name);
        if (relative.isEmpty() || isSpecialEntry(entry)) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Skipped unsafe Aozora ZIP entry: ") + entry.name;
            continue;
        }
        const QString target = QDir(root).filePath(relative);
        if (entry.isDirectory) {
            QDir().mkpath(target);
            continue;
        }
        // The parent is created before it is resolved, for the same reason. The "/x" appended
        // below stands for a file in it, so that the root itself also counts as a valid parent.
        const QString parent = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(parent))
            throw std::runtime_error(QStringLiteral("Cannot create %1").arg(parent).toStdString());
        // The folder holds no links of ours, but check the resolved place anyway.
        if (!BookFolders::isStrictlyInside(QFileInfo(parent).canonicalFilePath() + QStringLiteral("/x"), root)) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Skipped unsafe Aozora ZIP entry: ") + entry.name;
            continue;
        }
        const QByteArray bytes = archive.read(entry.index);
        QFile out(target);
        // The link test comes before open(), which would follow a link and truncate its target.
        if (QFileInfo(target).isSymLink() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || out.write(bytes) != bytes.size())
            throw std::runtime_error(QStringLiteral("Cannot write %1").arg(target).toStdString());
        // Only a larger file replaces the choice, so the earlier of two equal ones stays.
        if (isHtmlName(relative) && (!main || bytes.size() > main->byteSize))
            main = Result{target, bytes.size()};
    }
    if (!main)
        throw std::runtime_error("No HTML file found in Aozora ZIP.");
    return *main;
}

// Reports a failure as text in the outcome and leaves the result unset, for callers that cannot
// let an exception through.
AozoraZipExtractor::Outcome AozoraZipExtractor::tryExtractBytes(const QByteArray &zipBytes, const QString &folder,
                                                                const ArchiveLimits &limits)
{
    Outcome outcome;
    try {
        outcome.result = extractBytes(zipBytes, folder, limits);
    } catch (const std::exception &error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    return outcome;
}
