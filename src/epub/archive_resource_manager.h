#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// Limits on what one archive may inflate to. Real books are far below them;
// they only stop a small hostile archive from exhausting memory.
struct ArchiveLimits
{
    qint64 maxEntries = 100000;
    qint64 maxEntryBytes = qint64(512) * 1024 * 1024;
    qint64 maxTotalBytes = qint64(2) * 1024 * 1024 * 1024;

    bool operator==(const ArchiveLimits &) const = default;
};

// Raised by loadArchive when the bytes are not a readable ZIP or exceed the
// limits; the message says which.
class ArchiveError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The in-memory file store of one book: archive path -> bytes, in the order
// the files were added (archive entry order for a ZIP). Paths are kept exactly
// as stored, never normalised; entry names are only keys here, nothing is ever
// written to disk from them.
//
// Lookups try the exact path first and fall back to a case-insensitive
// lookup (an index by lower-cased path, kept with the store), because books
// often reference "text/Chapter1.xhtml" while storing "Text/chapter1.xhtml".
//
// One store belongs to one thread at a time (no locking).
class ArchiveResourceManager
{
public:
    using FileList = std::vector<std::pair<QString, QByteArray>>;

    ArchiveResourceManager() = default;

    // Replaces the content with the files of a ZIP archive. Throws
    // ArchiveError when the archive cannot be decoded or is over the limits;
    // the store is then empty and the namespace is that of the rejected bytes.
    void loadArchive(const QByteArray &zipBytes, const ArchiveLimits &limits = ArchiveLimits());
    // Replaces the content with one HTML file stored as "book.html".
    void loadRawFile(const QByteArray &htmlBytes);
    // Replaces the content with the given files, in their order.
    void loadRawFiles(const FileList &files, const std::optional<QString> &cacheNamespace = std::nullopt);

    QStringList getKeys() const;
    bool isEmpty() const { return _paths.isEmpty(); }
    int size() const { return int(_paths.size()); }
    bool contains(const QString &path) const { return _files.contains(path); }
    // The files in store order, as plain data (for handing across threads).
    FileList files() const;

    // Exact path, else the first stored path equal to it ignoring case.
    std::optional<QByteArray> getFileAsBytes(const QString &path) const;
    // The bytes decoded with decodeText.
    std::optional<QString> getFileAsString(const QString &path) const;
    // The stored path a lookup of `path` resolves to (exact, else ignoring case).
    std::optional<QString> resolvePath(const QString &path) const;
    // Adds or replaces one file (documents the engine builds itself).
    void putFile(const QString &path, const QByteArray &bytes) { _put(path, bytes); }
    // Removes exactly this path (no case folding).
    void freeResource(const QString &path);

    QString cacheNamespace() const { return _cacheNamespace; }

    // "<length>_<signed FNV-1a 64 in hex>"; the processed-book cache's source
    // fingerprint, so it must stay exactly as it is.
    static QString hashBytes(const QByteArray &bytes);
    // "<entries>_<total bytes>_<unsigned FNV-1a 64 in hex>" over the sorted
    // paths (UTF-8) and their bytes.
    static QString _hashResourceMap(const FileList &files);

    // UTF-16 when the bytes start with a UTF-16 byte-order mark; otherwise
    // strict UTF-8, else one character per byte (paragraph offsets depend on
    // this rule, keep it).
    static QString decodeText(const QByteArray &bytes);

private:
    void _clear();
    void _put(const QString &path, const QByteArray &bytes);

    QHash<QString, QByteArray> _files;
    QStringList _paths; // store order
    // Lower-cased path -> the stored paths it names, in store order (the
    // first one answers a lookup ignoring case).
    QHash<QString, QStringList> _pathsByLowerCase;
    QString _cacheNamespace;
};
