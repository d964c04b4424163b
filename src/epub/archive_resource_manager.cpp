/*
 * Keeps the files of one book in memory and derives a hash text from their content. The three
 * loaders empty the store and feed it through _put, which keeps the bytes, the path order and the
 * lower-case index in step; freeResource undoes all three for one path. Reads go from resolvePath
 * to the stored bytes and, for text, on to decodeText. While loadArchive inflates on the calling
 * thread, the hash runs on a pool thread, and both ways out wait for it.
 */
#include "epub/archive_resource_manager.h"
#include "epub/epub_paths.h"

#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include "epub/zip_archive_reader.h"

#include <algorithm>
#include <memory>

namespace {

// Standard 64-bit FNV-1a parameters. Stored fingerprints are built from them, so another value
// would make every existing one mismatch.
constexpr quint64 kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr quint64 kFnvPrime = 0x100000001b3ULL;

// XOR comes before the multiplication, as FNV-1a demands, and the unsigned product wraps modulo
// 2^64. Passing the previous result as `h` chains pieces: "ab" and then "c" gives the same hash as
// "abc". The cast through quint8 stops a byte such as 0xE3 from being sign-extended where char is
// signed.
inline quint64 fnvFeed(quint64 h, const QByteArray &bytes)
{
    for (const char c : bytes) {
        h ^= quint64(quint8(c));
        h *= kFnvPrime;
    }
    return h;
}

} // namespace

void ArchiveResourceManager::_clear()
{
    _files.clear();
    _paths.clear();
    _pathsByLowerCase.clear();
}

void ArchiveResourceManager::_put(const QString &path, const QByteArray &bytes)
{
    // A later entry with the same name replaces the earlier one in place.
    if (!_files.contains(path)) {
        // Only a new path enters the two lists, so each path stands once in them and a replaced
        // file keeps its position.
        _paths.append(path);
        _pathsByLowerCase[path.toLower()].append(path);
    }
    _files.insert(path, bytes);
}

void ArchiveResourceManager::loadArchive(const QByteArray &zipBytes, const ArchiveLimits &limits)
{
    _clear();
    // The hash of the whole file runs beside the inflating: on a book of
    // several megabytes it is a good part of the time to the first page.
    QFuture<QString> hash = QtConcurrent::run([zipBytes] { return hashBytes(zipBytes); });
    try {
        ZipArchiveReader reader(zipBytes, limits);
        reader.checkDeclaredTotal();
        for (const ZipEntryInfo &entry : reader.entries()) {
            if (entry.isDirectory)
                continue;
            _put(entry.name, reader.read(entry.index));
        }
    } catch (...) {
        // result() waits for the hash on the failure path too, so the namespace names the rejected
        // bytes. The second clear drops the entries stored before the error.
        _cacheNamespace = hash.result();
        _clear();
        throw;
    }
    _cacheNamespace = hash.result();
}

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
    // A namespace passed in wins, even an empty one; the content is hashed only when none is
    // given.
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
    // QByteArray is implicitly shared, so this list costs references to the contents, not copies
    // of them.
    for (const QString &path : _paths)
        out.emplace_back(path, _files.value(path));
    return out;
}

std::optional<QString> ArchiveResourceManager::resolvePath(const QString &path) const
{
    if (_files.contains(path))
        return path;
    // The list cannot be empty here, because freeResource removes an index entry together with its
    // last path.
    if (const auto it = _pathsByLowerCase.constFind(path.toLower()); it != _pathsByLowerCase.constEnd())
        return it->first();
    // References are URLs: "a%20b.png" names the entry "a b.png".
    const QString decoded = EpubPaths::decodeHref(path);
    // The second pass runs only if decoding changed the path and left no '%' in it, so percent
    // signs are not decoded over and over. A stored name with a real '%' is already found by the
    // lookups above.
    if (decoded != path && !decoded.contains(QLatin1Char('%')))
        return resolvePath(decoded);
    return std::nullopt;
}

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
            // FF FE means little-endian and FE FF big-endian. The two mark bytes are cut off, so
            // the text starts with its first real character.
            QStringDecoder utf16(b0 == 0xFF ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
            return utf16.decode(bytes.mid(2));
        }
    }
    // Keep an initial BOM as U+FEFF: strict decoding changes nothing.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // One invalid sequence switches the whole file to Latin-1, not just the bad spot. The bytes 41
    // E9 42 are not valid UTF-8 and become the three characters "AéB".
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

void ArchiveResourceManager::freeResource(const QString &path)
{
    if (_files.remove(path) == 0)
        return;
    _paths.removeOne(path);
    const QString lower = path.toLower();
    QStringList &named = _pathsByLowerCase[lower];
    named.removeOne(path);
    // An empty list left behind would break resolvePath, which takes the first element of whatever
    // list it finds.
    if (named.isEmpty())
        _pathsByLowerCase.remove(lower);
}

QString ArchiveResourceManager::hashBytes(const QByteArray &bytes)
{
    const quint64 h = fnvFeed(kFnvOffsetBasis, bytes);
    const qint64 s = qint64(h);
    QString hex;
    // The hash is written as a signed number: all 64 bits set reads as -1 and gives "-1". Empty
    // input leaves the offset basis, whose top bit is set, so the result is "0_-340d631b7bdddcdb".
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
    // Sorting by path makes the hash independent of the order in which the files were given. Only
    // pointers move, so the caller's list and the bytes stay where they are.
    std::sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) { return a->first < b->first; });

    quint64 h = kFnvOffsetBasis;
    qint64 total = 0;
    for (const auto *entry : sorted) {
        h = fnvFeed(h, entry->first.toUtf8());
        total += entry->second.size();
        h = fnvFeed(h, entry->second);
    }
    return QString::number(files.size()) + QLatin1Char('_') + QString::number(total) + QLatin1Char('_')
        + QString::number(h, 16);
}
