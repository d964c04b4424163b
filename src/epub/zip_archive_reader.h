#pragma once

#include "epub/archive_resource_manager.h"

#include <QByteArray>
#include <QString>

#include <ctime>
#include <memory>
#include <vector>

struct zip;

// One entry of a ZIP archive's central directory, as stored.
struct ZipEntryInfo
{
    qint64 index = 0;      // libzip's entry index
    QString name;          // as stored (UTF-8 or the archive's code page, decoded by libzip)
    bool isDirectory = false;
    quint16 compressionMethod = 0; // ZIP method number: 0 stored, 8 deflated, ...
    quint8 opsys = 3;              // host system of the external attributes (3 = UNIX)
    quint32 externalAttributes = 0; // permission mode in the high 16 bits for UNIX
    std::time_t mtime = 0;
    qint64 size = 0; // uncompressed size the directory claims (not trusted)

    bool operator==(const ZipEntryInfo &) const = default;
};

// Reads a ZIP archive held in memory, entry by entry, under ArchiveLimits:
// the entry count is checked when the archive opens; an entry whose declared
// size is over the caps is refused before it is inflated, and one that
// inflates past its declared size is cut off there, so memory stays within
// what the caps allow even for a hostile archive. Every inflated byte counts
// against the whole-archive cap. Errors and exceeded caps raise ArchiveError;
// an ArchiveLimitError tells a cap apart from bad bytes.
//
// The reader keeps its own copy of the bytes, so it can be handed to a
// ZipWriter for raw copies for as long as the writer lives.
// One reader belongs to one thread at a time.
class ZipArchiveReader
{
public:
    explicit ZipArchiveReader(const QByteArray &zipBytes, const ArchiveLimits &limits = ArchiveLimits());
    // Reads the archive from a file instead of memory (large downloads).
    // Raises ArchiveError when the file is no readable ZIP.
    static std::unique_ptr<ZipArchiveReader> openFile(const QString &path,
                                                      const ArchiveLimits &limits = ArchiveLimits());
    ~ZipArchiveReader();
    ZipArchiveReader(const ZipArchiveReader &) = delete;
    ZipArchiveReader &operator=(const ZipArchiveReader &) = delete;

    // The archive's entries in directory order; deleted or unnamed entries are left out.
    const std::vector<ZipEntryInfo> &entries() const { return _entries; }
    // Inflates one entry (by libzip index), counting it against the caps.
    QByteArray read(qint64 index);
    // Raises ArchiveLimitError when an entry declares more than
    // limits().maxEntryBytes or all together more than limits().maxTotalBytes;
    // for callers about to read every entry.
    void checkDeclaredTotal() const;
    // Inflates one entry into a file (created or truncated), chunk by chunk,
    // never holding it in memory. Only a regular file entry is taken: a
    // directory, symlink or device entry raises ArchiveError. Inflation stops
    // with ArchiveLimitError past the entry's declared size or
    // limits().maxEntryBytes, whichever is smaller, and counts against the
    // whole-archive cap. Answers the bytes written; the file keeps whatever
    // was written before a failure (the caller discards it).
    qint64 extractToFile(qint64 index, const QString &path);
    // Whether the entry may be unpacked as a plain file (not a directory,
    // symlink, device or pipe by its stored attributes).
    static bool isRegularFile(const ZipEntryInfo &entry);
    // Inflated bytes read so far.
    qint64 bytesRead() const { return _total; }
    const ArchiveLimits &limits() const { return _limits; }

    zip *handle() const { return _archive; }

private:
    struct FromFile
    {
    };
    ZipArchiveReader(FromFile, const QString &path, const ArchiveLimits &limits);
    void _readDirectory();
    const ZipEntryInfo *_entryAt(qint64 index) const;
    // The entry's declared size, checked against the caps before inflating.
    void _checkDeclaredEntry(const ZipEntryInfo &entry) const;
    qint64 _entryCap(const ZipEntryInfo &entry);
    void _countInflated(const ZipEntryInfo &entry, qint64 entryBytes, qint64 cap, qint64 n);
    [[noreturn]] void _overLimits(const QString &message);

    QByteArray _bytes;
    ArchiveLimits _limits;
    zip *_archive = nullptr;
    std::vector<ZipEntryInfo> _entries;
    qint64 _total = 0;
};

// An ArchiveError raised because a cap of ArchiveLimits was reached (not
// because the bytes are no readable ZIP).
class ArchiveLimitError : public ArchiveError
{
public:
    using ArchiveError::ArchiveError;
};
