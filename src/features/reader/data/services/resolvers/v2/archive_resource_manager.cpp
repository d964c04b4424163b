/*
 * Holds a book's files in memory, as a map from path to bytes beside a list of paths that keeps
 * their order. Each loader clears both, fills them through _put and sets a cache namespace derived
 * from the content, unless loadRawFiles is given one. Lookups go through resolvePath, so they
 * tolerate differences in letter case. The map and the list must hold the same paths: change them
 * together, as _put, _clear and freeResource do.
 */
#include "features/reader/data/services/resolvers/v2/archive_resource_manager.h"

#include <QStringDecoder>

#include <zip.h>

#include <algorithm>
#include <memory>

namespace {

constexpr quint64 kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr quint64 kFnvPrime = 0x100000001b3ULL;

// FNV-1a: XOR first, then multiply, wrapping at 64 bits. The running hash is passed in and
// returned, so several pieces can be chained into one value.
inline quint64 fnvFeed(quint64 h, const QByteArray &bytes)
{
    for (const char c : bytes) {
        // Without the quint8 step a signed char such as 0xE9 would widen with its upper bits set
        // and change the hash.
        h ^= quint64(quint8(c));
        h *= kFnvPrime;
    }
    return h;
}

QString zipErrorText(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

// Discarding closes the archive without writing anything back, and also releases the source that
// the opened archive owns.
struct ZipCloser
{
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

} // namespace

void ArchiveResourceManager::_clear()
{
    _files.clear();
    _paths.clear();
}

void ArchiveResourceManager::_put(const QString &path, const QByteArray &bytes)
{
    // A later entry with the same name replaces the earlier one in place.
    if (!_files.contains(path))
        _paths.append(path);
    _files.insert(path, bytes);
}

void ArchiveResourceManager::loadArchive(const QByteArray &zipBytes, const ArchiveLimits &limits)
{
    _clear();
    // Set before the checks: after a failed load the file list is empty, but the namespace is
    // already that of the rejected bytes.
    _cacheNamespace = hashBytes(zipBytes);

    // libzip reads an empty buffer as an empty archive; it is no archive.
    if (zipBytes.size() < 22)
        throw ArchiveError("Invalid archive: too short for a ZIP file");

    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads straight from zipBytes, which must
    // therefore outlive the archive handle.
    zip_source_t *source = zip_source_buffer_create(zipBytes.constData(), zip_uint64_t(zipBytes.size()), 0, &error);
    if (!source) {
        const QString message = zipErrorText(&error);
        zip_error_fini(&error);
        throw ArchiveError(QStringLiteral("Invalid archive: %1").arg(message).toStdString());
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // libzip takes over the source only when opening succeeds; on failure it must be freed
        // here.
        zip_source_free(source);
        // Copy the text before zip_error_fini, which frees the storage the message may live in.
        const QString message = zipErrorText(&error);
        zip_error_fini(&error);
        throw ArchiveError(QStringLiteral("Invalid archive: %1").arg(message).toStdString());
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        throw ArchiveError("Invalid archive: cannot count entries");
    if (count > limits.maxEntries) {
        throw ArchiveError(QStringLiteral("Archive has too many entries: %1 (limit %2)")
                               .arg(count)
                               .arg(limits.maxEntries)
                               .toStdString());
    }

    // Runs across all entries. Two entries with the same name both count, though only the later
    // one is kept.
    qint64 total = 0;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    try {
        for (zip_int64_t i = 0; i < count; ++i) {
            const char *rawName = zip_get_name(archive.get(), zip_uint64_t(i), 0);
            if (!rawName)
                continue; // deleted or unnamed entry
            const QString name = QString::fromUtf8(rawName);
            if (name.endsWith(QLatin1Char('/')))
                continue; // directory entry

            std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
            if (!file) {
                throw ArchiveError(QStringLiteral("Failed to read archive entry %1: %2")
                                       .arg(name, zipErrorText(zip_get_error(archive.get())))
                                       .toStdString());
            }
            // Sizes in the directory can lie; count what actually inflates.
            QByteArray content;
            for (;;) {
                const zip_int64_t n = zip_fread(file.get(), buffer.data(), zip_uint64_t(buffer.size()));
                if (n < 0) {
                    throw ArchiveError(QStringLiteral("Failed to read archive entry %1: %2")
                                           .arg(name, zipErrorText(zip_file_get_error(file.get())))
                                           .toStdString());
                }
                if (n == 0)
                    break;
                // Checked before appending, so content never outgrows the limit. The limit itself
                // is allowed: at 100000 bytes, reads of 65536 and 34464 pass, and one byte more
                // throws.
                if (content.size() + n > limits.maxEntryBytes) {
                    throw ArchiveError(QStringLiteral("Archive entry %1 inflates to more than %2 bytes")
                                           .arg(name)
                                           .arg(limits.maxEntryBytes)
                                           .toStdString());
                }
                total += n;
                if (total > limits.maxTotalBytes) {
                    throw ArchiveError(QStringLiteral("Archive inflates to more than %1 bytes")
                                           .arg(limits.maxTotalBytes)
                                           .toStdString());
                }
                content.append(buffer.constData(), qsizetype(n));
            }
            _put(name, content);
        }
    } catch (...) {
        // Drops the entries already stored, so that a failure midway leaves no partial book
        // behind.
        _clear();
        throw;
    }
}

// A lone HTML file becomes a book with one entry under a fixed path, so the same lookups serve it.
void ArchiveResourceManager::loadRawFile(const QByteArray &htmlBytes)
{
    _clear();
    _cacheNamespace = hashBytes(htmlBytes);
    _put(QStringLiteral("book.html"), htmlBytes);
}

void ArchiveResourceManager::loadRawFiles(const FileList &files, const std::optional<QString> &cacheNamespace)
{
    _clear();
    for (const auto &[path, bytes] : files)
        _put(path, bytes);
    // A given namespace is used even if it is an empty string; only nullopt leads to hashing the
    // files.
    _cacheNamespace = cacheNamespace ? *cacheNamespace : _hashResourceMap(files);
}

QStringList ArchiveResourceManager::getKeys() const
{
    return _paths;
}

ArchiveResourceManager::FileList ArchiveResourceManager::files() const
{
    FileList out;
    out.reserve(size_t(_paths.size()));
    for (const QString &path : _paths)
        out.emplace_back(path, _files.value(path));
    return out;
}

// An exact match wins. Otherwise the first path in stored order that matches without regard to
// case is taken: with "Text/A.html" stored before "text/a.html", asking for "TEXT/a.html" returns
// the former. The result is the stored spelling, which the map needs as its key.
std::optional<QString> ArchiveResourceManager::resolvePath(const QString &path) const
{
    if (_files.contains(path))
        return path;
    const QString lower = path.toLower();
    for (const QString &stored : _paths) {
        if (stored.toLower() == lower)
            return stored;
    }
    return std::nullopt;
}

// An empty file comes back as an empty array; nullopt means that no path matched.
std::optional<QByteArray> ArchiveResourceManager::getFileAsBytes(const QString &path) const
{
    const auto resolved = resolvePath(path);
    if (!resolved)
        return std::nullopt;
    return _files.value(*resolved);
}

QString ArchiveResourceManager::decodeText(const QByteArray &bytes)
{
    // A UTF-16 byte-order mark decides, whatever the document declares;
    // Latin-1 would turn such a file into noise.
    if (bytes.size() >= 2) {
        const auto b0 = quint8(bytes.at(0));
        const auto b1 = quint8(bytes.at(1));
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            // The mark is cut off here and only selects the byte order: FF FE 41 00 and FE FF 00
            // 41 both give "A".
            QStringDecoder utf16(b0 == 0xFF ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
            return utf16.decode(bytes.mid(2));
        }
    }
    // Keep an initial BOM as U+FEFF: strict decoding changes nothing.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // Decoding is lazy and happens on conversion to QString, so hasError() means something only
    // after this assignment.
    QString text = decoder.decode(bytes);
    // Latin-1 maps each byte to one character, so this fallback cannot fail: a lone E9 becomes
    // "é".
    if (decoder.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

std::optional<QString> ArchiveResourceManager::getFileAsString(const QString &path) const
{
    const auto bytes = getFileAsBytes(path);
    if (!bytes)
        return std::nullopt;
    return decodeText(*bytes);
}

// Matches the stored spelling only, without the case folding of resolvePath. Byte arrays handed
// out earlier stay valid, since QByteArray shares its data by reference count.
void ArchiveResourceManager::freeResource(const QString &path)
{
    if (_files.remove(path) > 0)
        _paths.removeOne(path);
}

// Yields the size, "_" and the hash as signed hex. Empty input keeps the offset basis
// cbf29ce484222325, whose top bit is set, so the result is "0_-340d631b7bdddcdb".
QString ArchiveResourceManager::hashBytes(const QByteArray &bytes)
{
    const quint64 h = fnvFeed(kFnvOffsetBasis, bytes);
    const qint64 s = qint64(h);
    QString hex;
    if (s < 0) {
        // Magnitude as unsigned so that the minimum value is written too.
        const quint64 magnitude = quint64(0) - h;
        hex = QLatin1Char('-') + QString::number(magnitude, 16);
    } else {
        hex = QString::number(h, 16);
    }
    return QString::number(bytes.size()) + QLatin1Char('_') + hex;
}

QString ArchiveResourceManager::_hashResourceMap(const FileList &files)
{
    std::vector<const std::pair<QString, QByteArray> *> sorted;
    sorted.reserve(files.size());
    for (const auto &entry : files)
        sorted.push_back(&entry);
    // Sorting by path makes the hash independent of the order in which the files were given;
    // pointers spare moving the entries.
    std::sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) { return a->first < b->first; });

    quint64 h = kFnvOffsetBasis;
    qint64 total = 0;
    for (const auto *entry : sorted) {
        h = fnvFeed(h, entry->first.toUtf8());
        total += entry->second.size();
        h = fnvFeed(h, entry->second);
    }
    // Count, total size and hash, here as unsigned hex without a minus sign: an empty list gives
    // "0_0_cbf29ce484222325".
    return QString::number(files.size()) + QLatin1Char('_') + QString::number(total) + QLatin1Char('_')
        + QString::number(h, 16);
}
