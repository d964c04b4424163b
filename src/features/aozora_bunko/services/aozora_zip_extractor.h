#pragma once

#include "features/reader/data/services/resolvers/v2/archive_resource_manager.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Unpacks the ZIP of an Aozora Bunko work into a book folder. Entry names
// come from outside: every file lands strictly inside the folder (absolute
// names, ".." steps and names that resolve elsewhere are skipped), and
// symbolic links and device or other special entries are never written.
class AozoraZipExtractor
{
public:
    struct Result
    {
        QString htmlPath; // the work's main HTML file (the largest one)
        qint64 byteSize = 0;
        bool operator==(const Result &) const = default;
    };
    // Result or the error text, for callers on a worker.
    struct Outcome
    {
        std::optional<Result> result;
        QString error;
    };

    AozoraZipExtractor() = delete;

    // Creates the folder and writes every safe file entry under it. Raises
    // "No HTML file found in Aozora ZIP." when none was written, and
    // ArchiveError for bytes that are no readable ZIP or over the limits.
    static Result extractBytes(const QByteArray &zipBytes, const QString &folder,
                               const ArchiveLimits &limits = ArchiveLimits());
    static Outcome tryExtractBytes(const QByteArray &zipBytes, const QString &folder,
                                   const ArchiveLimits &limits = ArchiveLimits());

    // The entry's path below the folder ("a/b.html"); empty when the name is
    // absolute, climbs with "..", or names nothing.
    static QString _safeRelativePath(const QString &entryName);
};
