/*
 * Opens a ZIP archive from memory or from a file through libzip, lists its entries, and inflates
 * them into a buffer or a file under size limits. Both constructors end in _readDirectory, which
 * fills _entries; the read and extract calls look entries up there by libzip index. Each of them
 * first gets a cap from _entryCap, based on the declared size, and then reports every inflated
 * chunk to _countInflated. The running _total belongs to the reader, so reading the same entry
 * twice counts it twice.
 */
#include "epub/zip_archive_reader.h"

#include "core/utils/write_failure.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <zip.h>

namespace {

QString zipErrorText(zip_error_t *error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

// Lets a unique_ptr close the entry on every way out, including the exceptions thrown while
// inflating.
struct ZipFileCloser
{
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

} // namespace

ZipArchiveReader::ZipArchiveReader(const QByteArray &zipBytes, const ArchiveLimits &limits)
    : _bytes(zipBytes)
    , _limits(limits)
{
    // libzip reads an empty buffer as an empty archive; it is no archive.
    if (_bytes.size() < 22)
        throw ArchiveError("Invalid archive: too short for a ZIP file");

    zip_error_t error;
    zip_error_init(&error);
    // The 0 means libzip neither copies nor frees the data, so _bytes must stay unchanged for as
    // long as the archive is open. The destructor discards the archive before the members are
    // destroyed.
    zip_source_t *source = zip_source_buffer_create(_bytes.constData(), zip_uint64_t(_bytes.size()), 0, &error);
    if (!source) {
        const QString message = zipErrorText(&error);
        zip_error_fini(&error);
        throw ArchiveError(QStringLiteral("Invalid archive: %1").arg(message).toStdString());
    }
    // On success the archive takes over the source; on failure it still belongs to this code, so
    // only the failing branch frees it.
    _archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!_archive) {
        zip_source_free(source);
        // The text is copied out before zip_error_fini, which may release it.
        const QString message = zipErrorText(&error);
        zip_error_fini(&error);
        throw ArchiveError(QStringLiteral("Invalid archive: %1").arg(message).toStdString());
    }
    zip_error_fini(&error);
    _readDirectory();
}

ZipArchiveReader::ZipArchiveReader(FromFile, const QString &path, const ArchiveLimits &limits)
    : _limits(limits)
{
    int code = 0;
    _archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!_archive) {
        // zip_open reports only an error code, so an error object is built from it to get the
        // message text.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString message = zipErrorText(&error);
        zip_error_fini(&error);
        throw ArchiveError(QStringLiteral("Invalid archive: %1").arg(message).toStdString());
    }
    _readDirectory();
}

std::unique_ptr<ZipArchiveReader> ZipArchiveReader::openFile(const QString &path, const ArchiveLimits &limits)
{
    return std::unique_ptr<ZipArchiveReader>(new ZipArchiveReader(FromFile{}, path, limits));
}

void ZipArchiveReader::_readDirectory()
{
    const zip_int64_t count = zip_get_num_entries(_archive, 0);
    if (count < 0) {
        // This runs inside a constructor, and a constructor that throws gets no destructor call,
        // so the archive has to be discarded here.
        zip_discard(_archive);
        _archive = nullptr;
        throw ArchiveError("Invalid archive: cannot count entries");
    }
    // Checked before the reserve, so that the entry count cannot make the list grow past the
    // limit.
    if (count > _limits.maxEntries) {
        zip_discard(_archive);
        _archive = nullptr;
        throw ArchiveLimitError(QStringLiteral("Archive has too many entries: %1 (limit %2)")
                                    .arg(count)
                                    .arg(_limits.maxEntries)
                                    .toStdString());
    }
    _entries.reserve(size_t(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Skipped entries leave gaps, so a position in _entries can differ from the libzip index.
        // That is why each record stores its index and _entryAt searches for it.
        if (zip_stat_index(_archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !st.name)
            continue; // deleted or unnamed entry
        ZipEntryInfo info;
        info.index = i;
        info.name = QString::fromUtf8(st.name);
        info.isDirectory = info.name.endsWith(QLatin1Char('/'));
        // A field is copied only when libzip marks it as valid; otherwise the record keeps its
        // default.
        if (st.valid & ZIP_STAT_COMP_METHOD)
            info.compressionMethod = quint16(st.comp_method);
        if (st.valid & ZIP_STAT_MTIME)
            info.mtime = st.mtime;
        if (st.valid & ZIP_STAT_SIZE)
            info.size = qint64(st.size);
        zip_uint8_t opsys = ZIP_OPSYS_UNIX;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(_archive, zip_uint64_t(i), 0, &opsys, &attributes) == 0) {
            info.opsys = opsys;
            info.externalAttributes = attributes;
        }
        _entries.push_back(std::move(info));
    }
}

ZipArchiveReader::~ZipArchiveReader()
{
    // The archive is only read, so it is discarded, which closes it without writing anything back.
    if (_archive)
        zip_discard(_archive);
}

void ZipArchiveReader::_overLimits(const QString &message)
{
    throw ArchiveLimitError(message.toStdString());
}

// The pointer leads into _entries, which is not changed after the directory has been read. An
// unknown index gives null, and callers must check for it.
const ZipEntryInfo *ZipArchiveReader::_entryAt(qint64 index) const
{
    const auto found = std::find_if(_entries.begin(), _entries.end(),
                                    [index](const ZipEntryInfo &entry) { return entry.index == index; });
    return found == _entries.end() ? nullptr : &*found;
}

void ZipArchiveReader::_checkDeclaredEntry(const ZipEntryInfo &entry) const
{
    // A size equal to the limit is still accepted.
    if (entry.size > _limits.maxEntryBytes) {
        throw ArchiveLimitError(
            QStringLiteral("Archive entry %1 inflates to more than %2 bytes, the limit per entry (it declares %3 bytes)")
                .arg(entry.name)
                .arg(_limits.maxEntryBytes)
                .arg(entry.size)
                .toStdString());
    }
}

qint64 ZipArchiveReader::_entryCap(const ZipEntryInfo &entry)
{
    // The declared size is checked before anything is inflated: a bomb that
    // admits its size is refused at once. One that understates it is cut at
    // the declared size, so no buffer grows past what was declared.
    _checkDeclaredEntry(entry);
    // Adds the declared size to what earlier reads really inflated: with a limit of 100 and 80
    // already used, an entry declaring 30 is refused. _total itself changes only in
    // _countInflated.
    if (_total + entry.size > _limits.maxTotalBytes) {
        _overLimits(QStringLiteral("Archive inflates to more than %1 bytes, the limit per archive (entry %2 declares %3 bytes)")
                        .arg(_limits.maxTotalBytes)
                        .arg(entry.name)
                        .arg(entry.size));
    }
    return entry.size;
}

// Judges the whole archive from its directory, without inflating anything. It neither uses nor
// changes _total, and stops at the first entry that takes the sum over the limit.
void ZipArchiveReader::checkDeclaredTotal() const
{
    qint64 declared = 0;
    for (const ZipEntryInfo &entry : _entries) {
        _checkDeclaredEntry(entry);
        declared += entry.size;
        if (declared > _limits.maxTotalBytes) {
            throw ArchiveLimitError(
                QStringLiteral("Archive inflates to more than %1 bytes, the limit per archive (its entries declare more)")
                    .arg(_limits.maxTotalBytes)
                    .toStdString());
        }
    }
}

void ZipArchiveReader::_countInflated(const ZipEntryInfo &entry, qint64 entryBytes, qint64 cap, qint64 n)
{
    // entryBytes is what came before this chunk of n bytes: with a cap of 1000 and 900 bytes done,
    // a chunk of 101 is refused. A cap below the per-entry limit means the directory understated
    // the size, which is reported as a broken archive; otherwise the limit itself was hit.
    if (entryBytes + n > cap) {
        if (cap < _limits.maxEntryBytes) {
            throw ArchiveError(QStringLiteral("Archive entry %1 inflates to more than its declared %2 bytes")
                                   .arg(entry.name)
                                   .arg(cap)
                                   .toStdString());
        }
        _overLimits(QStringLiteral("Archive entry %1 inflates to more than %2 bytes").arg(entry.name).arg(cap));
    }
    // Bytes stay counted even if the read fails later, so repeated attempts use up the same
    // allowance.
    _total += n;
    if (_total > _limits.maxTotalBytes)
        _overLimits(QStringLiteral("Archive inflates to more than %1 bytes").arg(_limits.maxTotalBytes));
}

QByteArray ZipArchiveReader::read(qint64 index)
{
    const ZipEntryInfo *entry = _entryAt(index);
    if (!entry)
        throw ArchiveError(QStringLiteral("Archive has no entry %1").arg(index).toStdString());
    const qint64 cap = _entryCap(*entry);
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(_archive, zip_uint64_t(index), 0));
    if (!file) {
        throw ArchiveError(QStringLiteral("Failed to read archive entry %1: %2")
                               .arg(entry->name, QString::fromUtf8(zip_strerror(_archive)))
                               .toStdString());
    }
    // The whole entry lands in one buffer of the declared size (within the
    // cap), filled in place: it never reallocates while inflating.
    QByteArray content(qsizetype(cap), Qt::Uninitialized);
    qint64 filled = 0;
    char probe[1];
    for (;;) {
        // Past the declared size only one byte is asked for: any byte there
        // means the directory understated the entry.
        char *target = filled < cap ? content.data() + filled : probe;
        // Asks for at most 1 MiB at a time. If each call is filled, an entry of 2,500,000 bytes
        // takes reads of 1,048,576, 1,048,576 and 402,848 bytes, then one probe. An empty entry
        // goes straight to the probe.
        const zip_uint64_t want = filled < cap ? zip_uint64_t(std::min<qint64>(cap - filled, 1 << 20)) : 1;
        const zip_int64_t n = zip_fread(file.get(), target, want);
        if (n < 0) {
            throw ArchiveError(QStringLiteral("Failed to read archive entry %1: %2")
                                   .arg(entry->name, zipErrorText(zip_file_get_error(file.get())))
                                   .toStdString());
        }
        if (n == 0)
            break;
        // A byte that lands in the probe makes the count exceed the cap and throws here, so filled
        // never passes the buffer's size.
        _countInflated(*entry, filled, cap, n);
        filled += n;
    }
    if (filled < cap) {
        content.truncate(qsizetype(filled));
        content.squeeze(); // an overstated size must not keep its reservation
    }
    return content;
}

bool ZipArchiveReader::isRegularFile(const ZipEntryInfo &entry)
{
    if (entry.isDirectory)
        return false;
    // For Unix entries the file type comes from the mode, which rules out symbolic links and
    // devices: a mode of 0xA1FF masks to 0xA000, a link, while 0x81A4 masks to 0x8000, a regular
    // file.
    if (entry.opsys == ZIP_OPSYS_UNIX) {
        // The high 16 bits carry st_mode; 0 means no type was recorded.
        const quint32 type = (entry.externalAttributes >> 16) & S_IFMT;
        return type == 0 || type == S_IFREG;
    }
    // MS-DOS attributes: 0x10 marks a directory.
    return !(entry.externalAttributes & 0x10);
}

qint64 ZipArchiveReader::extractToFile(qint64 index, const QString &path)
{
    const ZipEntryInfo *found = _entryAt(index);
    if (!found)
        throw ArchiveError(QStringLiteral("Archive has no entry %1").arg(index).toStdString());
    const ZipEntryInfo &entry = *found;
    // This and the size check come before the output is opened, because opening truncates: a
    // refused entry leaves an existing file at path untouched.
    if (!isRegularFile(entry))
        throw ArchiveError(QStringLiteral("Archive entry %1 is not a regular file").arg(entry.name).toStdString());
    const qint64 cap = _entryCap(entry);

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(_archive, zip_uint64_t(index), 0));
    if (!file) {
        throw ArchiveError(QStringLiteral("Failed to read archive entry %1: %2")
                               .arg(entry.name, QString::fromUtf8(zip_strerror(_archive)))
                               .toStdString());
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ArchiveError(
            QStringLiteral("Cannot write %1: %2").arg(path, WriteFailure::fileErrorText(out, errno)).toStdString());
    qint64 written = 0;
    // A fixed buffer of 256 KiB keeps memory use the same whatever the entry's size.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            throw ArchiveError(QStringLiteral("Failed to read archive entry %1: %2")
                                   .arg(entry.name, zipErrorText(zip_file_get_error(file.get())))
                                   .toStdString());
        }
        if (n == 0)
            break;
        // Counted before writing, so a chunk that would go over the cap does not reach the file.
        _countInflated(entry, written, cap, n);
        if (out.write(buffer.data(), n) != n)
            throw ArchiveError(
                QStringLiteral("Cannot write %1: %2").arg(path, WriteFailure::fileErrorText(out, errno)).toStdString());
        written += n;
    }
    // QFile buffers its writes, so an error such as a full disk may show up only at the flush or
    // the close. Both are checked before the size is returned as a success.
    if (!out.flush())
        throw ArchiveError(
            QStringLiteral("Cannot write %1: %2").arg(path, WriteFailure::fileErrorText(out, errno)).toStdString());
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw ArchiveError(
            QStringLiteral("Cannot write %1: %2").arg(path, WriteFailure::fileErrorText(out, errno)).toStdString());
    return written;
}
