/*
 * Makes a work's HTML usable with its gaiji images, the pictures that stand for characters a
 * charset lacks. The HTML is decoded, its image sources are rewritten to one form, and the shards
 * (zip files of images) that it needs are fetched into a cache folder. The images are then read
 * from there into the result's resources. Concurrent requests for one shard share a download
 * through _downloads, and a marker file tells a finished shard folder from an interrupted one.
 * Downloads are awaited in coroutines, while unpacking runs on a worker thread.
 */
#include "catalogues/aozora/aozora_gaiji_service.h"

#include "core/network/http_client.h"
#include "core/utils/charset_decoding.h"
#include "core/utils/log_categories.h"
#include "catalogues/aozora/aozora_zip_extractor.h"
#include "epub/html_document.h"
#include "epub/zip_archive_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Written as the last step of an install; its presence, not the folder's, means that the shard can
// be used.
const QString kMarker = QStringLiteral(".complete");

// The anchors demand a match of the whole part, with no trailing newline allowed. "1-02" passes;
// "3-02" and "1-2" do not.
bool isShardName(const QString &part)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[12]-[0-9]{2}\\z"));
    return pattern.match(part).hasMatch();
}

// "1-02-22.png" passes, "1-02-22.PNG" does not: the ending must be lower case. A match can hold no
// slash, so it stays one path part.
bool isImageName(const QString &part)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[12]-[0-9]{2}-[0-9]+\\.(png|gif|jpg|jpeg|webp)\\z"));
    return pattern.match(part).hasMatch();
}

// Gives -1 for anything but a hex digit, which the decoder uses as its error value.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoding that refuses what a URI decoder refuses: "%" without two
// hex digits, and bytes that are no UTF-8.
std::optional<QString> percentDecoded(const QString &text)
{
    // Works on bytes because one character may be spread over several escapes: "%E3%81%82" is
    // three bytes but the single character "あ".
    const QByteArray raw = text.toUtf8();
    QByteArray out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw.at(i) != '%') {
            out += raw.at(i);
            continue;
        }
        // An escape cut off by the end of the text counts as a bad digit, so "ab%4" is refused
        // rather than read past the end.
        const int high = i + 1 < raw.size() ? hexValue(raw.at(i + 1)) : -1;
        const int low = i + 2 < raw.size() ? hexValue(raw.at(i + 2)) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return CharsetDecoding::decodeUtf8Strict(out);
}

QString shardUrl(const QString &base, const QString &shard)
{
    return base + QLatin1Char('/') + shard + QStringLiteral(".zip");
}

} // namespace

// Lets references be kept in a QSet; the shard and the file name together identify an image.
size_t qHash(const AozoraGaijiService::_GaijiRef &ref, size_t seed)
{
    return qHashMulti(seed, ref.shard, ref.fileName);
}

AozoraGaijiService::AozoraGaijiService(QString cacheRoot, QString gaijiBaseUrl, QObject *parent)
    : QObject(parent)
    , _cacheRoot(std::move(cacheRoot))
    , _gaijiBaseUrl(std::move(gaijiBaseUrl))
{
    // shardUrl adds its own slash, so a base that ends in one or several would otherwise give a
    // doubled slash.
    while (_gaijiBaseUrl.endsWith(QLatin1Char('/')))
        _gaijiBaseUrl.chop(1);
}

AozoraGaijiService::~AozoraGaijiService() = default;

// --- decoding ------------------------------------------------------------------------------------

AozoraGaijiService::DecodedHtml AozoraGaijiService::_decodeHtml(const QByteArray &bytes)
{
    // Also finds a charset inside a content attribute, since [^>]+ runs across quotes:
    // content="text/html; charset=Shift_JIS" gives Shift_JIS.
    static const QRegularExpression charsetAttribute(
        QStringLiteral("<meta[^>]+charset\\s*=\\s*[\"']?([^\"'\\s/>]+)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression contentAttribute(
        QStringLiteral("<meta[^>]+content\\s*=\\s*[\"'][^\"']*charset\\s*=\\s*([^\"';\\s>]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // Latin-1 turns every byte into one character, so the ASCII of the meta tag can be searched
    // before the real charset is known. Only the first 4096 bytes are looked at; a later
    // declaration is not seen.
    const QString head = QString::fromLatin1(bytes.left(4096));
    QString declared;
    if (const QRegularExpressionMatch m = charsetAttribute.match(head); m.hasMatch())
        declared = m.captured(1).trimmed();
    else if (const QRegularExpressionMatch c = contentAttribute.match(head); c.hasMatch())
        declared = c.captured(1).trimmed();

    // A label that does not fit the bytes (a Shift_JIS file saved with a
    // UTF-8 label) is not trusted: the bytes are read as an unlabelled file.
    if (const std::optional<QString> decoder = CharsetDecoding::decoderFor(declared)) {
        if (std::optional<QString> text = CharsetDecoding::decodeStrict(bytes, *decoder))
            return {*text, *decoder};
    }
    // UTF-8 goes first because its strict rules reject nearly all Japanese Shift_JIS text, whereas
    // CP932 accepts many byte sequences that are really UTF-8.
    if (std::optional<QString> text = CharsetDecoding::decodeUtf8Strict(bytes))
        return {*text, QStringLiteral("UTF-8")};
    if (std::optional<QString> text = CharsetDecoding::decodeCp932Strict(bytes))
        return {*text, QStringLiteral("CP932")};
    // Neither: keep what can be read rather than refuse the work.
    return {QString::fromUtf8(bytes), QStringLiteral("UTF-8 (with replacements)")};
}

// --- references ----------------------------------------------------------------------------------

std::optional<AozoraGaijiService::_GaijiRef> AozoraGaijiService::_referenceOf(const QString &source)
{
    QString path = source;
    // The query and the fragment are cut before decoding, so an escaped "%3F" or "%23" stays part
    // of the path instead of ending it.
    if (const qsizetype query = path.indexOf(QLatin1Char('?')); query >= 0)
        path.truncate(query);
    if (const qsizetype fragment = path.indexOf(QLatin1Char('#')); fragment >= 0)
        path.truncate(fragment);
    const std::optional<QString> decoded = percentDecoded(path);
    if (!decoded) {
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Skipping malformed Aozora gaiji path: ") + source;
        return std::nullopt;
    }
    const QStringList parts = AozoraZipExtractor::safePathParts(*decoded);
    // The last shard/file pair of the path names the image.
    for (qsizetype i = parts.size() - 2; i >= 0; --i) {
        if (isShardName(parts.at(i)) && isImageName(parts.at(i + 1)))
            return _GaijiRef{parts.at(i), parts.at(i + 1)};
    }
    return std::nullopt;
}

// Replaces only the src values, by their byte positions in the source, instead of writing the
// parsed tree out again. The rest of the markup thus keeps its exact text.
AozoraGaijiService::NormalizedHtml AozoraGaijiService::_normalizeGaijiSources(const QString &html)
{
    const HtmlDocument document(html);
    struct Edit
    {
        HtmlDocument::SourceSpan span;
        QByteArray value;
    };
    std::vector<Edit> edits;
    QList<_GaijiRef> references;
    QSet<_GaijiRef> seen;
    // The spans count bytes of this UTF-8 text, not characters of the QString, so all cutting
    // below is done on it.
    const QByteArray &source = document.utf8Source();
    HtmlDocument::walk(document.root(), [&](const HtmlDocument::Node *node) {
        if (HtmlDocument::name(node) != QLatin1String("img"))
            return true;
        const QString src = HtmlDocument::attribute(node, QStringLiteral("src")).value_or(QString()).trimmed();
        if (src.isEmpty())
            return true;
        const std::optional<_GaijiRef> ref = _referenceOf(src);
        if (!ref)
            return true;
        // An image used many times is listed once, in the order of first use, though each of its
        // tags gets its own edit.
        if (!seen.contains(*ref)) {
            seen.insert(*ref);
            references << *ref;
        }
        const QByteArray value = (QStringLiteral("gaiji/") + ref->shard + QLatin1Char('/') + ref->fileName).toUtf8();
        const std::optional<HtmlDocument::SourceSpan> span =
            document.attributeValueSpan(node, QStringLiteral("src"));
        // A source that already has the wanted form needs no edit but still counts as a reference,
        // so its image is loaded.
        if (span && source.mid(span->offset, span->length) != value)
            edits.push_back({*span, value});
        return true;
    });
    if (references.isEmpty())
        return {html, {}};

    // The copy below moves only forward through the source, so the edits must come in the order of
    // their offsets.
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.span.offset < b.span.offset; });
    QByteArray out;
    out.reserve(source.size());
    qsizetype at = 0;
    for (const Edit &edit : edits) {
        // Starts inside a value already replaced; copying from there would ask for a negative
        // length.
        if (edit.span.offset < at)
            continue;
        // Copies the untouched text up to the value, then the new value, and goes on behind the
        // old one. An edit at 40 with length 10 copies up to byte 39 and continues at 50.
        out += source.mid(at, edit.span.offset - at);
        out += edit.value;
        at = edit.span.offset + edit.span.length;
    }
    out += source.mid(at);
    // The document drops a leading byte-order mark; the text keeps it.
    QString rewritten = html.startsWith(QChar(0xFEFF)) ? QString(QChar(0xFEFF)) : QString();
    rewritten += QString::fromUtf8(out);
    return {rewritten, references};
}

// --- preparing -----------------------------------------------------------------------------------

QCoro::Task<std::optional<PreparedAozoraHtml>> AozoraGaijiService::prepareBytesIfNeeded(QByteArray bytes,
                                                                                         HttpClient *client)
{
    // A cheap test that spares most work for files without gaiji. The text is plain ASCII and so
    // has the same bytes in UTF-8 and in Shift_JIS.
    if (!bytes.contains("gaiji/"))
        co_return std::nullopt;
    const DecodedHtml decoded = _decodeHtml(bytes);
    // The bytes can match by chance: in Shift_JIS the byte of "g" may also be the second half of a
    // two-byte character.
    if (!decoded.text.contains(QLatin1String("gaiji/")))
        co_return std::nullopt;
    const QString html = decoded.text;
    QCoro::Task<PreparedAozoraHtml> preparing = prepare(html, client);
    PreparedAozoraHtml prepared = co_await preparing;
    co_return std::optional<PreparedAozoraHtml>(std::move(prepared));
}

// Rewrites the HTML, gets every needed shard and loads the images. A shard that cannot be had
// raises, whereas a single image absent from its shard is only listed as missing. The client must
// stay alive until the downloads have ended.
QCoro::Task<PreparedAozoraHtml> AozoraGaijiService::prepare(QString html, HttpClient *client)
{
    const NormalizedHtml normalized = _normalizeGaijiSources(html);
    PreparedAozoraHtml prepared;
    // Without references the HTML is returned as given, and neither the cache folder nor the
    // client is touched.
    if (normalized.references.isEmpty()) {
        prepared.html = html;
        co_return prepared;
    }
    prepared.html = normalized.html;
    prepared.references = int(normalized.references.size());
    // Several images usually share a shard, so each shard is listed once.
    for (const _GaijiRef &ref : normalized.references) {
        if (!prepared.shards.contains(ref.shard))
            prepared.shards << ref.shard;
    }
    prepared.shards.sort();

    // A local copy, so the code after the awaits reads no member of the service.
    const QString root = _cacheRoot;
    if (!QDir().mkpath(root))
        throw std::runtime_error(("Cannot create " + root).toStdString());
    // All shards start before the first is awaited: they download in parallel.
    QList<QFuture<ShardOutcome>> running;
    for (const QString &shard : std::as_const(prepared.shards))
        running << _ensureSubfolder(shard, root, client);
    QString failure;
    // Every download is awaited even after one has failed; the first error is kept and raised
    // after the loop. Shards that did succeed stay in the cache for the next attempt.
    for (qsizetype i = 0; i < running.size(); ++i) {
        QFuture<ShardOutcome> future = running.at(i);
        const ShardOutcome outcome = co_await future;
        if (!outcome.error.isEmpty() && failure.isEmpty())
            failure = outcome.error;
        // The futures were started in the order of prepared.shards, so the same index names the
        // shard. One found complete in the cache is not counted as fetched.
        if (outcome.fetched)
            prepared.fetched << prepared.shards.at(i);
    }
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());

    ArchiveResourceManager::FileList files;
    for (const _GaijiRef &ref : normalized.references) {
        const QString path = QDir(root).filePath(ref.shard + QLatin1Char('/') + ref.fileName);
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            qCWarning(lcCatalogue).noquote() << QStringLiteral("Missing Aozora gaiji image after install: ") + path;
            prepared.missing << ref.shard + QLatin1Char('/') + ref.fileName;
            continue;
        }
        const QByteArray bytes = file.read(kMaxImageBytes);
        const QString key = QStringLiteral("gaiji/") + ref.shard + QLatin1Char('/') + ref.fileName;
        files.emplace_back(key, bytes);
        // Each image is registered under two keys, for example "gaiji/1-02/1-02-22.png" and the
        // same with "OEBPS/" in front. The two entries share one buffer, as QByteArray copies are
        // shared.
        files.emplace_back(QStringLiteral("OEBPS/") + key, bytes);
    }
    prepared.resources.loadRawFiles(files);
    co_return prepared;
}

// --- shards --------------------------------------------------------------------------------------

bool AozoraGaijiService::isShardComplete(const QString &root, const QString &shard)
{
    return QFileInfo(QDir(root).filePath(shard + QLatin1Char('/') + kMarker)).isFile();
}

QFuture<AozoraGaijiService::ShardOutcome> AozoraGaijiService::_ensureSubfolder(const QString &shard,
                                                                              const QString &root,
                                                                              HttpClient *client)
{
    // The shard is already on its way: the caller gets the same future instead of a second
    // download.
    if (const auto it = _downloads.constFind(shard); it != _downloads.constEnd())
        return *it;
    auto promise = std::make_shared<QPromise<ShardOutcome>>();
    promise->start();
    QFuture<ShardOutcome> future = promise->future();
    // Must come before _download is called. A QCoro task starts running at once and, for a cached
    // shard, ends without waiting; an entry inserted after that would never be removed.
    _downloads.insert(shard, future);
    // Runs on by itself; it takes the entry out of _downloads when it ends.
    QCoro::Task<> download = _download(shard, root, client, promise);
    return future;
}

// Ends by delivering an outcome through the promise; errors travel in it as text, not as
// exceptions. The arguments are taken by value because the coroutine outlives the call that starts
// it.
QCoro::Task<> AozoraGaijiService::_download(QString shard, QString root, HttpClient *client,
                                            std::shared_ptr<QPromise<ShardOutcome>> promise)
{
    // The service may be destroyed during a wait, so its map is touched afterwards only through
    // this pointer.
    QPointer<AozoraGaijiService> self(this);
    ShardOutcome outcome;
    if (!isShardComplete(root, shard)) {
        try {
            // A missing client is an error only here, when the shard is not in the cache yet.
            if (!client)
                throw std::runtime_error("No HTTP client for Aozora gaiji shards.");
            QCoro::Task<QByteArray> fetching = _fetchShard(shard, client);
            const QByteArray body = co_await fetching;
            // Unpacking writes many files, so it leaves the calling thread. The lambda captures
            // copies and not the service, and it returns the error text, empty on success.
            QFuture<QString> unpacking = QtConcurrent::run([body, shard, root] {
                try {
                    _extractShard(body, shard, root);
                    return QString();
                } catch (const std::exception &error) {
                    return QString::fromUtf8(error.what());
                }
            });
            outcome.error = co_await unpacking;
            outcome.fetched = outcome.error.isEmpty();
        } catch (const std::exception &error) {
            outcome.error = QString::fromUtf8(error.what());
        }
        if (!outcome.error.isEmpty())
            qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to install Aozora gaiji shard ") + shard
                    + QStringLiteral(": ") + outcome.error;
    }
    // Removed before the promise finishes: whoever is woken by the result and asks again after a
    // failure then starts a new download instead of getting the old outcome.
    if (self)
        self->_downloads.remove(shard);
    promise->addResult(outcome);
    promise->finish();
}

// Reads the members only before its first wait. The body is collected chunk by chunk so that the
// size limit also works when no length is announced.
QCoro::Task<QByteArray> AozoraGaijiService::_fetchShard(QString shard, HttpClient *client)
{
    HttpRequest request;
    request.url = QUrl(shardUrl(_gaijiBaseUrl, shard));
    request.timeout = _shardTimeout;
    std::unique_ptr<HttpStreamedResponse> response = co_await client->send(request);
    if (response->statusCode() != 200) {
        const int status = response->statusCode();
        response->abort();
        throw std::runtime_error(
            (QStringLiteral("Aozora gaiji shard ") + shard + QStringLiteral(" returned HTTP ") + QString::number(status))
                .toStdString());
    }
    QByteArray body;
    for (;;) {
        const std::optional<QByteArray> chunk = co_await response->readChunk();
        if (!chunk)
            break;
        body += *chunk;
        // Checked after each chunk, so the body exceeds the limit by at most one chunk before the
        // transfer is aborted.
        if (body.size() > kMaxShardBytes) {
            response->abort();
            throw std::runtime_error(
                (QStringLiteral("Aozora gaiji shard ") + shard + QStringLiteral(" is larger than 64 MiB.")).toStdString());
        }
    }
    co_return body;
}

// Unpacks into a temporary folder inside root, which keeps both on one file system as a rename
// requires. Until the rename succeeds, a failure leaves only that folder, and QTemporaryDir
// removes it on the way out.
void AozoraGaijiService::_extractShard(const QByteArray &zipBytes, const QString &shard, const QString &root)
{
    const QString prefix = QStringLiteral("Aozora gaiji shard ") + shard;
    // The name becomes part of paths that are written and deleted below, so it is checked before
    // any use.
    if (!isShardName(shard))
        throw std::runtime_error((QStringLiteral("Invalid Aozora gaiji shard name: ") + shard).toStdString());
    if (!QDir().mkpath(root))
        throw std::runtime_error(("Cannot create " + root).toStdString());
    ArchiveLimits limits;
    // The unpacked sizes are limited too, since a small archive can expand to far more than its
    // download size.
    limits.maxEntryBytes = kMaxImageBytes;
    limits.maxTotalBytes = kMaxShardBytes;
    // Unpacked beside the final folder, then moved there in one rename.
    QTemporaryDir staging(QDir(root).filePath(QLatin1Char('.') + shard + QStringLiteral(".part-XXXXXX")));
    if (!staging.isValid())
        throw std::runtime_error(("Cannot create a folder in " + root).toStdString());
    int written = 0;
    try {
        ZipArchiveReader archive(zipBytes, limits);
        for (const ZipEntryInfo &entry : archive.entries()) {
            if (entry.isDirectory)
                continue;
            const QStringList parts = AozoraZipExtractor::safePathParts(entry.name);
            // Takes only files below a folder named after the shard: "1-02/1-02-22.png" is
            // accepted for shard 1-02, while a file at the top level or in another folder is
            // passed over.
            if (parts.size() < 2 || parts.first() != shard)
                continue;
            if (!ZipArchiveReader::isRegularFile(entry)) {
                qCWarning(lcCatalogue).noquote() << QStringLiteral("Skipped unsafe Aozora gaiji entry: ") + entry.name;
                continue;
            }
            // Drops the leading shard name because the temporary folder itself becomes the shard
            // folder; kept, it would give "1-02/1-02/...".
            const QString target = QDir(staging.path()).filePath(parts.mid(1).join(QLatin1Char('/')));
            if (!QDir().mkpath(QFileInfo(target).absolutePath()))
                throw std::runtime_error(("Cannot create the folder of " + target).toStdString());
            archive.extractToFile(entry.index, target);
            ++written;
        }
    } catch (const ArchiveError &error) {
        throw std::runtime_error((prefix + QStringLiteral(" was refused: ") + QString::fromUtf8(error.what()))
                                     .toStdString());
    }
    // An archive that holds nothing for this shard must not be marked complete, or its images
    // would stay missing without a new download.
    if (written == 0)
        throw std::runtime_error((QStringLiteral("No files found in Aozora gaiji shard ") + shard + QLatin1Char('.'))
                                     .toStdString());

    const QString finalPath = QDir(root).filePath(shard);
    if (isShardComplete(root, shard))
        return; // another window installed it meanwhile
    // A folder without its marker is an interrupted install: replaced.
    const QFileInfo existing(finalPath);
    // A link is removed itself, not the folder it points to.
    if (existing.isSymLink() || existing.isFile())
        QFile::remove(finalPath);
    else if (existing.exists())
        QDir(finalPath).removeRecursively();
    if (std::rename(QFile::encodeName(staging.path()).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        // The rename also fails when another installer has put its folder there since the check
        // above. If that one is complete it serves as well, and the temporary copy is dropped.
        if (isShardComplete(root, shard))
            return;
        throw std::runtime_error(("Cannot move the shard into " + finalPath).toStdString());
    }
    // The folder has moved away, so nothing is left to clean up under its old path.
    staging.setAutoRemove(false);
    // Comes last on purpose: if the program stops between the rename and this write, the folder
    // has no marker and the next install replaces it.
    QFile marker(QDir(finalPath).filePath(kMarker));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(("Cannot write " + marker.fileName()).toStdString());
    marker.close();
}
