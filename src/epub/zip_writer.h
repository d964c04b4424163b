#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>
#include <optional>

struct zip;
struct zip_source;
class ZipArchiveReader;

// Writes a ZIP archive in memory, entries in the order they are added (the
// one ZIP writer of the program: the EPUB sanitiser, the MOBI builder and the
// Aozora extractor all use it). Names are written as UTF-8.
//
// copyRaw copies an entry of a ZipArchiveReader without inflating it: same
// compressed bytes, compression method, permission mode and time. The reader
// must outlive finish().
//
// Errors raise ArchiveError (from archive_resource_manager.h).
class ZipWriter
{
public:
    enum class Compression { deflate, store };

    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // Adds a file. mode: UNIX permission bits (e.g. 0644), when given;
    // mtime: modification time, now when not given.
    void addFile(const QString &name, const QByteArray &bytes, Compression compression = Compression::deflate,
                 std::optional<quint32> mode = std::nullopt, std::optional<std::time_t> mtime = std::nullopt);
    // Adds a file whose permission attributes (host system and external
    // attributes, as a ZipEntryInfo holds them) are copied as they are.
    void addFileWithAttributes(const QString &name, const QByteArray &bytes, Compression compression, quint8 opsys,
                               quint32 externalAttributes, std::time_t mtime);
    // Adds a directory entry (name with or without the trailing "/").
    void addDirectory(const QString &name, std::optional<std::time_t> mtime = std::nullopt);
    // Copies entry `index` of the reader as it is stored.
    void copyRaw(ZipArchiveReader &reader, qint64 index);

    int entryCount() const { return _count; }
    // Writes the archive and answers its bytes; the writer is then spent.
    QByteArray finish();

private:
    qint64 _addSource(const QString &name, zip_source *source);

    zip_source *_target = nullptr;
    zip *_archive = nullptr;
    int _count = 0;
};
