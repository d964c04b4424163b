/*
 * Builds a ZIP archive in a memory buffer through libzip and hands back its bytes at the end.
 * Adding an entry registers a data source and its attributes; the data itself is read when
 * finish() closes the archive. New files and raw copies both go through _addSource, while
 * directories are added to libzip directly. A non-null _archive means the writer still takes
 * entries: once finish() has set it to null, a further add, copy or finish() raises ArchiveError.
 * _target outlives the archive so that the written bytes can be read from it.
 */
#include "epub/zip_writer.h"

#include "epub/archive_resource_manager.h"
#include "epub/zip_archive_reader.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Appends libzip's own text for the archive's last error, so call it before another libzip call on
// the archive can replace that error. With a null archive the message is `what` alone.
[[noreturn]] void fail(const QString &what, zip_t *archive)
{
    const QString reason = archive ? QString::fromUtf8(zip_strerror(archive)) : QString();
    throw ArchiveError((reason.isEmpty() ? what : what + QStringLiteral(": ") + reason).toStdString());
}

constexpr quint32 kUnixRegularFile = 0100000;

} // namespace

ZipWriter::ZipWriter()
{
    zip_error_t error;
    zip_error_init(&error);
    _target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!_target) {
        // The text belongs to the error object, so it is copied before zip_error_fini releases it.
        const QString message = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw ArchiveError(("Failed to create ZIP buffer: " + message).toStdString());
    }
    // On success the archive takes over the reference to _target; on failure the reference stays
    // here and has to be freed. The destructor does not run when a constructor throws, so each
    // failing path cleans up for itself.
    _archive = zip_open_from_source(_target, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!_archive) {
        zip_source_free(_target);
        _target = nullptr;
        const QString message = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw ArchiveError(("Failed to create ZIP archive: " + message).toStdString());
    }
    zip_error_fini(&error);
    // The buffer must survive zip_close, which is where its bytes are read from.
    zip_source_keep(_target);
}

ZipWriter::~ZipWriter()
{
    // Still set when finish() was not called or failed in zip_close. Discarding writes nothing and
    // drops the archive's reference to the buffer; the writer's own reference goes next.
    if (_archive)
        zip_discard(_archive);
    if (_target)
        zip_source_free(_target);
}

// Takes ownership of `source`: the archive owns it once zip_file_add succeeds, and it is freed
// here when that fails. A null source is accepted and reported as an error, so callers need not
// check what libzip gave them.
qint64 ZipWriter::_addSource(const QString &name, zip_source *source)
{
    if (!source)
        fail(QStringLiteral("Failed to add ZIP entry ") + name, _archive);
    const QByteArray utf8 = name.toUtf8();
    // With ZIP_FL_OVERWRITE a name already in the archive gets the new data instead of an error.
    const zip_int64_t index = zip_file_add(_archive, utf8.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        fail(QStringLiteral("Failed to add ZIP entry ") + name, _archive);
    }
    ++_count;
    return index;
}

void ZipWriter::addFile(const QString &name, const QByteArray &bytes, Compression compression,
                        std::optional<quint32> mode, std::optional<std::time_t> mtime)
{
    // The file type and permissions form a UNIX mode, which ZIP keeps in the high 16 bits. The
    // mask drops type bits the caller may have passed: 0100755 becomes 0755, then 0100755 again
    // with the regular-file bit, and 0x81ED0000 after the shift. Without a mode the result is
    // 0x81A40000 (0644).
    const quint32 attributes = (kUnixRegularFile | (mode ? (*mode & 07777) : 0644)) << 16;
    addFileWithAttributes(name, bytes, compression, ZIP_OPSYS_UNIX, attributes, mtime ? *mtime : std::time(nullptr));
}

void ZipWriter::addFileWithAttributes(const QString &name, const QByteArray &bytes, Compression compression,
                                      quint8 opsys, quint32 externalAttributes, std::time_t mtime)
{
    if (!_archive)
        throw ArchiveError("ZIP writer already finished");
    // libzip reads the data at zip_close; the source owns a copy until then.
    zip_source_t *source = nullptr;
    // Empty data needs no copy, and malloc(0) may return null, which would look like a failed
    // allocation. When malloc does fail for real data, source stays null and _addSource raises the
    // error.
    if (bytes.isEmpty()) {
        source = zip_source_buffer(_archive, nullptr, 0, 0);
    } else if (void *copy = malloc(size_t(bytes.size()))) {
        memcpy(copy, bytes.constData(), size_t(bytes.size()));
        // The last argument, 1, lets libzip release the copy with free(), which is why it comes
        // from malloc. If no source is created, the copy still belongs to this method.
        source = zip_source_buffer(_archive, copy, zip_uint64_t(bytes.size()), 1);
        if (!source)
            free(copy);
    }
    const zip_uint64_t index = zip_uint64_t(_addSource(name, source));
    const zip_int32_t method = compression == Compression::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(_archive, index, method, 0) != 0
        || zip_file_set_external_attributes(_archive, index, 0, opsys, externalAttributes) != 0
        || zip_file_set_mtime(_archive, index, mtime, 0) != 0)
        fail(QStringLiteral("Failed to set ZIP entry attributes of ") + name, _archive);
}

void ZipWriter::addDirectory(const QString &name, std::optional<std::time_t> mtime)
{
    if (!_archive)
        throw ArchiveError("ZIP writer already finished");
    const QByteArray utf8 = name.toUtf8();
    // No overwrite flag here: a directory name that is already present is an error.
    const zip_int64_t index = zip_dir_add(_archive, utf8.constData(), ZIP_FL_ENC_UTF_8);
    if (index < 0)
        fail(QStringLiteral("Failed to add ZIP directory ") + name, _archive);
    ++_count;
    if (zip_file_set_mtime(_archive, zip_uint64_t(index), mtime ? *mtime : std::time(nullptr), 0) != 0)
        fail(QStringLiteral("Failed to set ZIP entry attributes of ") + name, _archive);
}

void ZipWriter::copyRaw(ZipArchiveReader &reader, qint64 index)
{
    if (!_archive)
        throw ArchiveError("ZIP writer already finished");
    const ZipEntryInfo *info = nullptr;
    // `index` is libzip's index, not a position in entries(), because the reader leaves some
    // entries out. If entry 1 was deleted, index 2 sits at position 1, so the entry has to be
    // searched for.
    for (const ZipEntryInfo &entry : reader.entries()) {
        if (entry.index == index) {
            info = &entry;
            break;
        }
    }
    if (!info)
        throw ArchiveError(QStringLiteral("No ZIP entry %1 to copy").arg(index).toStdString());

    zip_uint64_t added = 0;
    // A directory has no data to carry over, so it is created anew and only its attributes and
    // time are copied below.
    if (info->isDirectory) {
        const QByteArray utf8 = info->name.toUtf8();
        const zip_int64_t at = zip_dir_add(_archive, utf8.constData(), ZIP_FL_ENC_UTF_8);
        if (at < 0)
            fail(QStringLiteral("Failed to add ZIP directory ") + info->name, _archive);
        ++_count;
        added = zip_uint64_t(at);
    } else {
        // The compressed bytes as stored: zip_close writes them unchanged as
        // long as the entry keeps its compression method.
        zip_source_t *source = zip_source_zip(_archive, reader.handle(), zip_uint64_t(index), ZIP_FL_COMPRESSED, 0, 0);
        added = zip_uint64_t(_addSource(info->name, source));
        if (zip_set_file_compression(_archive, added, zip_int32_t(info->compressionMethod), 0) != 0)
            fail(QStringLiteral("Failed to keep the compression of ZIP entry ") + info->name, _archive);
    }
    // The host system goes along with the attributes because it decides how their bits are read.
    if (zip_file_set_external_attributes(_archive, added, 0, info->opsys, info->externalAttributes) != 0
        || zip_file_set_mtime(_archive, added, info->mtime, 0) != 0)
        fail(QStringLiteral("Failed to set ZIP entry attributes of ") + info->name, _archive);
}

QByteArray ZipWriter::finish()
{
    if (!_archive)
        throw ArchiveError("ZIP writer already finished");
    if (_count == 0) {
        // libzip writes nothing for an empty archive; an empty ZIP is its
        // end-of-directory record alone.
        zip_discard(_archive);
        // zip_discard has freed the archive; the null keeps the destructor from doing so again and
        // marks the writer as spent.
        _archive = nullptr;
        // The record is the four-byte signature followed by 18 zero bytes: no entries, a directory
        // of size and offset 0, and no comment.
        QByteArray empty(22, '\0');
        empty[0] = 'P';
        empty[1] = 'K';
        empty[2] = 5;
        empty[3] = 6;
        return empty;
    }
    // Entry data is read here, so a source that cannot be read shows up now and not when it was
    // added. On failure zip_close leaves the archive allocated, so fail() can still read its error
    // and the destructor discards it.
    if (zip_close(_archive) != 0)
        fail(QStringLiteral("Failed to write ZIP archive"), _archive);
    _archive = nullptr;

    QByteArray out;
    if (zip_source_open(_target) != 0)
        throw ArchiveError("Failed to read the written ZIP archive");
    // The position at the end gives the size; the second seek goes back to the start for reading.
    if (zip_source_seek(_target, 0, SEEK_END) == 0) {
        const zip_int64_t size = zip_source_tell(_target);
        if (size > 0 && zip_source_seek(_target, 0, SEEK_SET) == 0) {
            out.resize(qsizetype(size));
            const zip_int64_t got = zip_source_read(_target, out.data(), zip_uint64_t(size));
            // A short read is dropped whole. Like a failed seek or a size of 0, it leaves `out`
            // empty, and the check after closing the source turns all of these into one error.
            if (got != size)
                out.clear();
        }
    }
    zip_source_close(_target);
    if (out.isEmpty())
        throw ArchiveError("Failed to read the written ZIP archive");
    return out;
}
