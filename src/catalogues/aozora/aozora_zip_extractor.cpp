/*
 * Turns the bytes of a ZIP into files on disk and reports which of them is the work's HTML page.
 * File entries are handled in archive order: the name is cut into parts, the kind is checked, the
 * parent folder is created and resolved, and then the bytes are read and written. A special entry
 * is logged and passed over, while a nameless entry or a failed write ends the extraction with an
 * exception. Files written before an exception stay in the folder, so a caller that needs all or
 * nothing must use a folder it can discard.
 */
#include "catalogues/aozora/aozora_zip_extractor.h"

#include "core/utils/book_folders.h"
#include "core/utils/log_categories.h"
#include "epub/zip_archive_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

bool isHtmlName(const QString &path)
{
    // The suffix is the text after the last dot, so "work.ruby.HTML" counts as HTML.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("html") || suffix == QLatin1String("htm") || suffix == QLatin1String("xhtml");
}

} // namespace

QStringList AozoraZipExtractor::safePathParts(const QString &path)
{
    QString name = path;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Normalising as POSIX does: ".." takes back the part before it; the
    // ones with nothing before them would climb out and are dropped.
    QStringList parts;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // "a/../../b.html" runs through [a], [] and [], then ends as ["b.html"].
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    return parts;
}

ExtractedAozoraBook AozoraZipExtractor::extractBytes(const QByteArray &zipBytes, const QString &folder,
                                                     const ArchiveLimits &limits)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("Cannot create %1").arg(folder).toStdString());
    // Needs the folder to exist, as canonicalFilePath() gives an empty string for a missing path.
    const QString root = QFileInfo(folder).canonicalFilePath();
    ZipArchiveReader archive(zipBytes, limits);
    std::optional<ExtractedAozoraBook> main;
    for (const ZipEntryInfo &entry : archive.entries()) {
        if (entry.isDirectory)
            continue;
        const QStringList parts = safePathParts(entry.name);
        if (parts.isEmpty())
            throw std::runtime_error((QStringLiteral("Invalid Aozora ZIP entry: ") + entry.name).toStdString());
        if (!ZipArchiveReader::isRegularFile(entry)) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Skipped unsafe Aozora ZIP entry: ") + entry.name;
            continue;
        }
        const QString relative = parts.join(QLatin1Char('/'));
        const QString target = QDir(root).filePath(relative);
        // For an entry at the top level the parent is the root itself. The check below therefore
        // tests a made-up child "/x", which lies strictly inside even then.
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
        // The link test comes before open(), which would follow a link and write to its target. A
        // short write counts as a failure too.
        if (QFileInfo(target).isSymLink() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || out.write(bytes) != bytes.size())
            throw std::runtime_error(QStringLiteral("Cannot write %1").arg(target).toStdString());
        // Set after the write has succeeded, and only once, so later HTML entries are written but
        // do not change the answer.
        if (!main && isHtmlName(relative))
            main = ExtractedAozoraBook{target, bytes.size()};
    }
    if (!main)
        throw std::runtime_error("No HTML file found in Aozora ZIP.");
    return *main;
}

AozoraZipExtractor::Outcome AozoraZipExtractor::tryExtractBytes(const QByteArray &zipBytes, const QString &folder,
                                                                const ArchiveLimits &limits)
{
    // One of the two fields gets filled: the result on success, or the text of a std::exception.
    Outcome outcome;
    try {
        outcome.result = extractBytes(zipBytes, folder, limits);
    } catch (const std::exception &error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    return outcome;
}
