/*
 * Queues entries in call order, then turns them into a ZIP by letting libzip write a file in a
 * temporary directory and reading that file back. The adders merely queue and return the builder
 * for chaining; the archive work happens in build(), which is const, so a builder can be built
 * again or extended. An archive that libzip cannot open or close, or Qt cannot read back, ends in
 * std::runtime_error.
 */
#include "support/zip_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

ZipBuilder &ZipBuilder::add(const QString &name, const QByteArray &bytes, bool stored)
{
    _entries.push_back({name, bytes, stored, false});
    return *this;
}

ZipBuilder &ZipBuilder::addDirectory(const QString &name)
{
    _entries.push_back({name, {}, false, true});
    return *this;
}

ZipBuilder &ZipBuilder::addSymlink(const QString &name, const QByteArray &target)
{
    _entries.push_back({name, target, true, false, true});
    return *this;
}

QByteArray ZipBuilder::build() const
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.zip"));
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip_open failed");
    for (const Entry &entry : _entries) {
        const QByteArray name = entry.name.toUtf8();
        if (entry.directory) {
            zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip reads the buffer at zip_close, so give it its own copy.
        void *copy = malloc(size_t(std::max<qsizetype>(1, entry.bytes.size())));
        memcpy(copy, entry.bytes.constData(), size_t(entry.bytes.size()));
        // The last argument makes libzip free the buffer, which is why it comes from malloc.
        zip_source_t *source = zip_source_buffer(archive, copy, zip_uint64_t(entry.bytes.size()), 1);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index >= 0 && entry.stored)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        // UNIX attributes carry the file mode in their upper 16 bits: 0120777 is the link type
        // 0120000 plus permissions 0777.
        if (index >= 0 && entry.symlink)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(0120777) << 16);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close failed");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read built zip");
    return file.readAll();
}
