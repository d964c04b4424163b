#pragma once

#include "catalogues/aozora/extracted_aozora_book.h"
#include "epub/archive_resource_manager.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Unpacks the ZIP of an Aozora Bunko work into a book folder. Entry names
// come from outside: every name is cleaned into parts below the folder
// (safePathParts), so nothing is written elsewhere, and symbolic links and
// device or other special entries are never written.
class AozoraZipExtractor
{
public:
    // Result or the error text, for callers on a worker.
    struct Outcome
    {
        std::optional<ExtractedAozoraBook> result;
        QString error;
    };

    AozoraZipExtractor() = delete;

    // Creates the folder and writes every file entry under it; the first
    // HTML entry in archive order is the work's. Raises "Invalid Aozora ZIP
    // entry: <name>" for a file entry whose name cleans to nothing, "No HTML
    // file found in Aozora ZIP." when no HTML file was written, and
    // ArchiveError for bytes that are no readable ZIP or over the limits.
    static ExtractedAozoraBook extractBytes(const QByteArray &zipBytes, const QString &folder,
                                            const ArchiveLimits &limits = ArchiveLimits());
    static Outcome tryExtractBytes(const QByteArray &zipBytes, const QString &folder,
                                   const ArchiveLimits &limits = ArchiveLimits());

    // A path from an archive or a document, cleaned to parts that stay below
    // any folder they are joined to: backslashes become "/", leading slashes
    // go, "a/./b" and "a/x/../b" collapse, and empty, "." and ".." parts are
    // dropped ("../../etc/x.html" -> ["etc", "x.html"]). Shared by the work
    // archives and the external-character shards.
    static QStringList safePathParts(const QString &path);
};
