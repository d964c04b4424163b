// Cloud copies of book files: usage counters, upload, download, deletions.
//
// Requests go to the back end with the service's own HTTP client and only
// "Authorization" (plus "Content-Type" for a body): no client headers, no
// sign-in prompt on 401, no cooldown on 429. File bytes never pass through
// the API: it hands out presigned URLs of its storage host, fetched and
// filled without headers. Every request has a time limit (CloudTimeouts):
// API calls end after `request` without an answer, file transfers after
// `transfer` without data, and a time-out fails the operation like any
// other error.
//
// A book's cloud state moves like this (the per-book transient state in
// brackets):
//
//   local only ──syncBookToCloud──► uploaded ──downloadBookFromCloud──► downloaded
//   [syncing → synced | failed]        │  ▲     [syncing → synced | failed]
//                                      │  └── (catalogue books: the server's shared copy)
//             deleteBookFromCloud ─────┘ → local only again [syncing → idle | failed]
//   deleteBookEverywhere: any state → gone (the cloud record directly with a
//   token, else through the sync service's tombstone) [syncing → idle | failed]
//
// Book writes are targeted (updateBookFields): a screen's copy of the book
// may be older than the stored row. Values from the server never reach a
// path or a request unchecked: cloud ids travel as one percent-encoded path
// segment, query values are fully encoded, and the stored file's extension
// is the book's format only when it is [a-z0-9]{1,10}.

#include "features/books/book_service.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/network/http_client.h"
#include "core/network/http_exception.h"
#include "core/utils/book_folders.h"
#include "core/utils/download_temporaries.h"
#include "core/utils/log_categories.h"
#include "core/utils/timer_wait.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "catalogues/aozora/aozora_zip_extractor.h"
#include "features/books/book_metadata_extractor.h"
#include "features/books/native_book_storage.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrlQuery>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <coroutine>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

// This text and the next one leave as exception messages: toStdString makes them UTF-8 and the
// catching coroutine turns them back with fromUtf8, so the Chinese survives and can be shown as
// the failed state's error.
const QString kNoCloudFile = QStringLiteral("云端尚无此书的文件内容");
const QString kNoCloudRecord = QStringLiteral("无法在云端找到该书本的记录，可能已被删除");
// The same type name has to be used for reading and for clearing the dirty marks in
// _recordCloudCopy, or a clear would miss the mark that was read.
const QString kBookSyncType = QStringLiteral("book_sync");

QByteArray bearer(const QString &idToken)
{
    return "Bearer " + idToken.toUtf8();
}

bool isHttpUrl(const QString &text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

// An absent value and an empty one count as the same thing here, so callers can fall through to
// their next source in both cases.
bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// One path segment, every reserved character encoded ("a/b?c" stays one
// segment: "a%2Fb%3Fc").
QString pathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Query values fully encoded: QUrlQuery leaves "+" and "/" alone, and a
// server reads "+" as a space.
void addQueryValue(QUrlQuery &query, const QString &name, const QString &value)
{
    // The value is encoded before QUrlQuery sees it, which keeps the escapes as they are: "a+b/c"
    // goes out as "a%2Bb%2Fc". Names are passed on unencoded, so they must be plain words.
    query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

QString bodyText(const QByteArray &body)
{
    return QString::fromUtf8(body);
}

// The JSON object of a body, or none when it is not one.
std::optional<QJsonObject> jsonObjectOf(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A top-level array is refused as well as broken JSON, which is why deleteAllAccountData
    // parses its book list itself.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A JSON value as text: strings as they are, numbers in decimal; none else.
std::optional<QString> textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole numbers take the integer route so that an id is not written with an exponent:
        // 12345678 gives "12345678", while 12.5 fails the comparison and gives "12.5".
        if (number == static_cast<double>(static_cast<qint64>(number)))
            return QString::number(static_cast<qint64>(number));
        return QString::number(number);
    }
    return std::nullopt;
}

// A whole number of a JSON answer; raises when it is another type.
qint64 requiredInteger(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key yields an undefined value, which is no double either, so an absent field
    // raises just like one of the wrong type.
    if (!value.isDouble())
        throw std::runtime_error(std::string("\"") + key + "\" is not a number");
    // JSON numbers arrive as doubles; a fraction is cut off, so 10.9 becomes 10.
    return static_cast<qint64>(value.toDouble());
}

bool requiredBoolean(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // No conversion is tried: 1, "true" and a missing key all raise.
    if (!value.isBool())
        throw std::runtime_error(std::string("\"") + key + "\" is not a boolean");
    return value.toBool();
}

// Optional counters: absent or null keeps the old value; another type is
// an error like a required field of the wrong type.
void optionalInteger(const QJsonObject &object, const char *key, qint64 &target)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return;
    if (!value.isDouble())
        throw std::runtime_error(std::string("\"") + key + "\" is not a number");
    target = static_cast<qint64>(value.toDouble());
}

// The extension a downloaded file is stored under: the book's format when it
// is a plain short word, else "bin" (a format from the server must not
// climb out of the book's folder or name another file).
QString storedExtension(const QString &format)
{
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,10}$"));
    // Lower-casing comes before the match because the pattern accepts only small letters: "EPUB"
    // is stored as "epub", while "tar.gz" fails on its dot and becomes "bin".
    const QString lower = format.toLower();
    return plain.match(lower).hasMatch() ? lower : QStringLiteral("bin");
}

// The synchronised part of a stored book with its cloud-file columns set.
BookSyncRecord cloudSyncRecord(const Book &book, const std::optional<BookSyncRecord> &existing, const QString &cloudId,
                               const QString &cloudFilePath, qint64 size, const QString &cloudFormat)
{
    // Reader data such as progress, rate and tags comes from the book passed in, so callers should
    // pass the freshly stored row; a stale copy would put old values into the record that is
    // synchronised.
    BookSyncRecord record;
    record.uuid = book.uuid;
    record.userId = book.userId;
    record.title = book.title;
    record.author = book.author;
    record.description = book.description;
    record.publisher = book.publisher;
    record.publishDate = book.publishDate;
    record.language = book.language;
    record.format = book.format;
    record.tags = book.tags;
    // An existing record keeps its creation time, so uploading a book again does not make it look
    // newly created; only a first record takes the book's own time.
    record.createdAt = existing ? existing->createdAt : book.createdAt;
    record.lastReadAt = book.lastReadAt;
    record.progress = book.progress;
    record.rate = book.rate;
    record.ttsLocation = book.ttsLocation;
    record.collection = book.collection;
    record.isPinned = book.isPinned;
    record.customTocJson = book.customTocJson;
    record.cloudFileId = cloudId;
    record.cloudFilePath = cloudFilePath;
    record.cloudFileSize = size;
    record.cloudFileFormat = cloudFormat;
    record.cloudFileStatus = QStringLiteral("uploaded");
    record.updateTime = QDateTime::currentDateTime();
    record.isDeleted = false;
    record.isSynced = true;
    return record;
}

// Carries the result from the worker back to the coroutine. A non-empty error means the file was
// not stored and path is empty, though bytes may already be filled, so error has to be looked at
// first.
struct StoredFile
{
    QString path;
    qint64 htmlSize = 0; // Aozora works: the main HTML file's size
    QByteArray bytes;    // what was stored, for the cover
    QString error;
};

// Puts a complete download in place (worker): an Aozora work's archive is
// unpacked into the folder, any other file renamed over its destination in
// one step. The stored bytes come back for the cover.
StoredFile storeDownloadedFile(const QString &downloadPath, const QString &folder, const QString &destination,
                               const QString &format)
{
    StoredFile stored;
    // This test must agree with the isAozora test in _downloadBook, which picks the ".zip" name
    // and decides whether the temporary is kept or removed.
    if (format.compare(QLatin1String("aozora"), Qt::CaseInsensitive) == 0) {
        QFile file(downloadPath);
        if (!file.open(QIODevice::ReadOnly)) {
            stored.error = QStringLiteral("Cannot read %1: %2").arg(downloadPath, file.errorString());
            return stored;
        }
        stored.bytes = file.readAll();
        // The archive itself is never moved to destination; only its unpacked content ends up in
        // the folder, and the path handed back is that of the main HTML file.
        const AozoraZipExtractor::Outcome outcome = AozoraZipExtractor::tryExtractBytes(stored.bytes, folder);
        if (!outcome.result) {
            stored.error = outcome.error;
            return stored;
        }
        stored.path = outcome.result->htmlPath;
        stored.htmlSize = outcome.result->htmlSize;
        return stored;
    }
    // POSIX rename replaces an existing file in one step, where QFile::rename would refuse to
    // overwrite it. It needs both names on one file system, which holds because the temporary is
    // created beside the destination.
    if (std::rename(QFile::encodeName(downloadPath).constData(), QFile::encodeName(destination).constData()) != 0) {
        stored.error = QStringLiteral("Cannot write %1: %2").arg(destination, QString::fromLocal8Bit(std::strerror(errno)));
        return stored;
    }
    stored.path = destination;
    QFile file(destination);
    // The book is already in place at this point, so failing to read it back is not an error:
    // bytes just stay empty and the cover step gets nothing to work on.
    if (file.open(QIODevice::ReadOnly))
        stored.bytes = file.readAll();
    return stored;
}

// Writes all of bytes at offset into the open download (worker); answers
// the error's text, empty when written.
QString writeDownloadChunk(int fd, const QByteArray &bytes, qint64 offset)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    // pwrite may write less than it was asked to, so the loop goes on with the rest. With 10 bytes
    // at offset 100 and 6 written, the next round writes the last 4 at offset 106.
    while (left > 0) {
        // pwrite takes the position as an argument and ignores the descriptor's own, so a
        // restarted download needs no seek after the file was truncated.
        const ssize_t written = ::pwrite(fd, data, size_t(left), off_t(offset));
        if (written < 0) {
            // A signal interrupted the call before anything was written; nothing has advanced, so
            // the same write is simply repeated.
            if (errno == EINTR)
                continue;
            return QString::fromLocal8Bit(std::strerror(errno));
        }
        data += written;
        left -= written;
        offset += written;
    }
    return QString();
}

// Started outside the coroutine body (GCC 12 and capturing lambdas there).
QFuture<QString> startDownloadWrite(int fd, const QByteArray &bytes, qint64 offset)
{
    // The byte array is captured by value and keeps the chunk alive while the worker reads it. The
    // descriptor is only a number: the caller has to keep the file open until the future has
    // finished.
    return QtConcurrent::run([fd, bytes, offset] { return writeDownloadChunk(fd, bytes, offset); });
}

QFuture<StoredFile> startStoring(const QString &downloadPath, const QString &folder, const QString &destination,
                                 const QString &format)
{
    // The strings are copied into the task, so it does not depend on the caller's variables while
    // it runs on the worker thread.
    return QtConcurrent::run([downloadPath, folder, destination, format] {
        return storeDownloadedFile(downloadPath, folder, destination, format);
    });
}

// Built in one place because the limit is checked twice in _streamFile, against the announced
// length and against the bytes that really arrive.
std::runtime_error downloadTooLarge(qint64 limit)
{
    return std::runtime_error(
        QStringLiteral("The download is larger than the limit of %1 bytes.").arg(limit).toStdString());
}

// Posts one catalogue book's cache request: the shared copy's URL, or none
// (a failure is logged with the catalogue's label).
QCoro::Task<std::optional<QString>> requestCatalogueCache(HttpClient *http, HttpRequest request, QString label)
{
    std::optional<QString> url;
    QString failure;
    try {
        const HttpResponse response = co_await http->fetch(request);
        // An answer with another status gives no URL and no log line; only a thrown error is
        // logged. Both end as an empty result, which _uploadBook turns into its own error.
        if (response.statusCode() == 200) {
            if (const std::optional<QJsonObject> answer = jsonObjectOf(response.body))
                url = textOf(answer->value(QStringLiteral("url")));
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << label + QStringLiteral(" R2 cache warming failed in sync: ") + failure;
    co_return url;
}

} // namespace

// --- client and requests -------------------------------------------------------------

HttpClient *BookService::_cloudHttp() const
{
    // Raising here lets callers use the result without a null check. Inside the coroutines the
    // exception reaches the same catch blocks as a failed request.
    if (!_httpClient)
        throw std::runtime_error("No HTTP client for the cloud requests");
    return _httpClient;
}

HttpRequest BookService::_apiRequest(const QByteArray &method, const QString &path, const QString &idToken,
                                     const QUrlQuery &query) const
{
    QString base = _apiBaseUrl;
    // The paths passed in start with "/", so a configured base ending in "/" or "//" is trimmed
    // first to avoid doubled slashes in the URL.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The path must already be percent-encoded by the caller: an id goes through pathSegment
    // first, and QUrl keeps an escape such as "%2F" instead of turning it back into a separator.
    QUrl url(base + path);
    if (!query.isEmpty())
        url.setQuery(query);
    HttpRequest request;
    request.method = method;
    request.url = url;
    // The bearer token is attached to whatever this builds, so it is for API calls only. Requests
    // to the storage host are put together by hand in _uploadBook and _streamFile and carry no
    // token.
    request.setHeader("Authorization", bearer(idToken));
    request.timeout = _cloudTimeouts.request;
    return request;
}

HttpRequest BookService::_apiRequest(const QByteArray &method, const QString &path, const QString &idToken) const
{
    return _apiRequest(method, path, idToken, QUrlQuery());
}

// Adds a JSON body to an API request. The body has to be serialised already; it is sent as it is.
HttpRequest BookService::_jsonRequest(const QByteArray &method, const QString &path, const QString &idToken,
                                      const QByteArray &body) const
{
    HttpRequest request = _apiRequest(method, path, idToken);
    request.setHeader("Content-Type", "application/json");
    request.body = body;
    return request;
}

QCoro::Task<> BookService::_pause(std::chrono::milliseconds delay)
{
    // The retry pauses come from the service's TimerSource, so that tests
    // move a fake clock instead of waiting.
    co_await TimerWait::pause(*_timers, delay);
}

std::optional<BookSyncRecord> BookService::_getBookSyncRecord(const QString &uuid, const QString &userId)
{
    // Both columns are needed to find the row: a record with the same uuid that belongs to another
    // user must not be taken for this one.
    return _database.selectSingleOrNull(
        _database.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), uuid) && Where::eq(QStringLiteral("user_id"), userId));
}

// --- usage counters --------------------------------------------------------------------

QCoro::Task<std::optional<QJsonObject>> BookService::_fetchUsageAnswer(QString path, QString idToken,
                                                                       QString failedPrefix)
{
    // The request is built before the first suspension, and after the answer arrives only
    // parameters and locals are used. That is why this coroutine needs no check that the service
    // still exists; its callers make that check.
    const HttpRequest request = _apiRequest("GET", path, idToken);
    const HttpResponse response = co_await _cloudHttp()->fetch(request);
    // A refusal is reported as an empty result, not as an exception, so the callers keep their old
    // counters and go on. A 200 answer with an unreadable body raises instead.
    if (response.statusCode() != 200) {
        qCWarning(lcLibrary).noquote() << failedPrefix + QStringLiteral("%1 %2").arg(response.statusCode()).arg(bodyText(response.body));
        co_return std::nullopt;
    }
    const std::optional<QJsonObject> answer = jsonObjectOf(response.body);
    if (!answer)
        throw std::runtime_error("the answer is not a JSON object: " + response.body.left(200).toStdString());
    co_return answer;
}

QCoro::Task<> BookService::fetchUserStorage(const QString &idTokenArg)
{
    // The parameters are references, and a coroutine frame stores only the reference. The caller's
    // string may be gone after the first suspension, so a copy is taken before any await.
    const QString idToken = idTokenArg;
    // The service can be destroyed while a request is under way. The guarded pointer becomes null
    // then, and it has to be checked after each await before a member is touched.
    QPointer<BookService> self(this);
    // The guest account is settled locally without a request, and the admin flag is reset so that
    // it cannot remain from an account used before.
    if (_currentUserId == QLatin1String("guest")) {
        _usage = AccountUsage::guest();
        _isAdminUser = false;
        emit changed();
        co_return;
    }
    emit changed();
    QString failure;
    try {
        // Named locals: GCC 12 and temporaries passed into a coroutine call.
        const QString path = QStringLiteral("/v1/user/storage");
        const QString failedPrefix = QStringLiteral("Failed to fetch user storage: ");
        const std::optional<QJsonObject> answer = co_await _fetchUsageAnswer(path, idToken, failedPrefix);
        if (!self)
            co_return;
        // Without an answer the counters stay as they were, and since no exception was raised the
        // database usage is still fetched below.
        if (answer) {
            // Each field lands as soon as it is read: a later field of the
            // wrong type leaves the earlier ones in place.
            _usage.usedBytes = requiredInteger(*answer, "used_bytes");
            _usage.maxBytes = requiredInteger(*answer, "max_bytes");
            _isAdminUser = requiredBoolean(*answer, "is_admin");
            optionalInteger(*answer, "used_books", _usage.usedBooks);
            optionalInteger(*answer, "max_books", _usage.maxBooks);
            optionalInteger(*answer, "ai_credits_remaining", _usage.aiCreditsRemaining);
            optionalInteger(*answer, "ai_credits_limit", _usage.aiCreditsLimit);
            optionalInteger(*answer, "ai_credits_remaining_week", _usage.aiCreditsRemainingWeek);
            optionalInteger(*answer, "ai_credits_limit_week", _usage.aiCreditsLimitWeek);
            optionalInteger(*answer, "embedding_credits_remaining", _usage.embeddingCreditsRemaining);
            optionalInteger(*answer, "embedding_credits_limit", _usage.embeddingCreditsLimit);
            optionalInteger(*answer, "embedding_credits_remaining_week", _usage.embeddingCreditsRemainingWeek);
            optionalInteger(*answer, "embedding_credits_limit_week", _usage.embeddingCreditsLimitWeek);
            optionalInteger(*answer, "deepl_chars_remaining", _usage.deeplCharsRemaining);
            optionalInteger(*answer, "deepl_chars_limit", _usage.deeplCharsLimit);
            optionalInteger(*answer, "deepl_chars_remaining_week", _usage.deeplCharsRemainingWeek);
            optionalInteger(*answer, "deepl_chars_limit_week", _usage.deeplCharsLimitWeek);
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Stands outside the try block because an exception can also arrive after the service is gone,
    // and the lines below use members.
    if (!self)
        co_return;
    if (failure.isNull()) {
        // Runs only when the storage step raised nothing. It deals with its own errors by logging
        // them, so a failure there does not come back here.
        co_await fetchUserDbUsage(idToken);
        if (!self)
            co_return;
    } else {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Error fetching user storage: ") + failure;
    }
    emit changed();
}

QCoro::Task<> BookService::fetchUserDbUsage(const QString &idTokenArg)
{
    const QString idToken = idTokenArg;
    QPointer<BookService> self(this);
    // A guest has no database on the server: nothing used, and a fixed limit taken from
    // AccountUsage, again without a request.
    if (_currentUserId == QLatin1String("guest")) {
        _usage.dbUsedBytes = 0;
        _usage.dbMaxBytes = AccountUsage::kGuestDbMaxBytes;
        emit changed();
        co_return;
    }
    emit changed();
    QString failure;
    try {
        const QString path = QStringLiteral("/v1/user/db-usage");
        const QString failedPrefix = QStringLiteral("Failed to fetch user DB usage: ");
        const std::optional<QJsonObject> answer = co_await _fetchUsageAnswer(path, idToken, failedPrefix);
        if (!self)
            co_return;
        if (answer) {
            // As with the storage counters, a bad "max_bytes" raises after the used size has been
            // set, leaving a new used value beside the old maximum.
            _usage.dbUsedBytes = requiredInteger(*answer, "used_bytes");
            _usage.dbMaxBytes = requiredInteger(*answer, "max_bytes");
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Error fetching user DB usage: ") + failure;
    emit changed();
}

// --- upload ------------------------------------------------------------------------------

QCoro::Task<> BookService::syncBookToCloud(const Book &bookArg, const QString &idTokenArg)
{
    // Copied before the first await for the same reason as the token: the caller's book may not
    // outlive the suspension.
    const Book book = bookArg;
    const QString idToken = idTokenArg;
    QPointer<BookService> self(this);
    // Set before any work so that the state changes at once. _uploadBook sets "synced" itself when
    // it succeeds; this wrapper only handles the failed end.
    setSyncState(book.uuid, QStringLiteral("syncing"));
    std::exception_ptr failure;
    QString failureText;
    try {
        co_await _uploadBook(book, idToken);
    } catch (const std::exception &e) {
        // The original exception is kept so that the caller receives its real type, while its text
        // is stored separately for the book's state.
        failure = std::current_exception();
        failureText = QString::fromUtf8(e.what());
    }
    if (failure) {
        // The state is written before the rethrow, since nothing after it runs. If the service is
        // gone there is no state left to write, but the caller still gets the exception.
        if (self)
            setSyncState(book.uuid, QStringLiteral("failed"), failureText);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> BookService::_uploadBook(Book book, QString idToken)
{
    QPointer<BookService> self(this);
    const QFileInfo file(book.filePath);
    // isFile turns down a folder as well as a missing path. For an Aozora work the path is the
    // main HTML file, so that one has to exist even though its bytes are not uploaded.
    if (book.filePath.isEmpty() || !file.isFile())
        throw std::runtime_error(("Book file does not exist locally: " + book.filePath).toStdString());
    const qint64 size = file.size();
    // Cached before any request, so the size is known even when the upload fails later. It is also
    // the size announced to the server and written into the sync record.
    _fileSizeCache.insert(book.uuid, size);

    const QString cloudId = book.cloudId.value_or(QString());
    const bool gutenberg = cloudId.startsWith(QLatin1String("gutenberg:"));
    const bool aozora = cloudId.startsWith(QLatin1String("aozora:"));
    // Books from a public catalogue are not uploaded: the server holds one shared copy, and the
    // branch only has to obtain its URL and record it.
    if (gutenberg || aozora) {
        // Takes what follows the last colon, so "gutenberg:1342" gives "1342". Without a colon
        // lastIndexOf would answer -1 and the whole id would be kept.
        const QString catalogueId = cloudId.mid(cloudId.lastIndexOf(QLatin1Char(':')) + 1);
        std::optional<QString> url;
        if (gutenberg) {
            // Asks for an existing shared copy first, which spares the local catalogue lookup when
            // there is one. A refused status request raises and ends the sync; it is not treated
            // as "not cached".
            const std::pair<bool, std::optional<QString>> cached = co_await _checkGutenbergR2Cache(idToken, catalogueId);
            if (!self)
                co_return;
            // Both parts are required: an answer that says "cached" but brings no URL falls
            // through to the warming request.
            if (cached.first && nonEmpty(cached.second)) {
                url = cached.second;
            } else {
                GutenbergDatabaseService *catalogue = _gutenbergCatalogue;
                if (!catalogue)
                    throw std::runtime_error(GutenbergDatabaseService::notInstalledError.toStdString());
                co_await catalogue->initialize();
                if (!self)
                    co_return;
                bool isNumber = false;
                // The catalogue is looked up by number. An id such as "12a" leaves isNumber false,
                // nothing is looked up, and the missing URL is reported further down.
                const qint64 number = catalogueId.toLongLong(&isNumber);
                std::optional<GutenbergBook> found;
                if (isNumber)
                    found = co_await catalogue->getBookById(number);
                if (!self)
                    co_return;
                if (found) {
                    const GutenbergBook entry = *found;
                    url = co_await _warmGutenbergR2Cache(entry, idToken);
                    if (!self)
                        co_return;
                }
            }
        } else {
            AozoraDatabaseService *catalogue = _aozoraCatalogue;
            if (!catalogue)
                throw std::runtime_error(AozoraDatabaseService::notInstalledError.toStdString());
            co_await catalogue->initialize();
            if (!self)
                co_return;
            // Aozora ids are passed on as text, so leading zeros are kept. There is no status
            // request for this catalogue; the cache request is made each time.
            const std::optional<AozoraBook> found = co_await catalogue->getBookById(catalogueId);
            if (!self)
                co_return;
            if (found) {
                const AozoraBook entry = *found;
                url = co_await _warmAozoraR2Cache(entry, idToken);
                if (!self)
                    co_return;
            }
        }
        // One check for several outcomes: an id the catalogue does not know, an entry without an
        // EPUB address, a refused or failed cache request, and an answer without a URL.
        if (!nonEmpty(url))
            throw std::runtime_error("Failed to get public library cache URL from server");
        // The record goes out with the next sync: the server learns of the
        // user's copy of the shared file from it.
        _recordCloudCopy(book, cloudId, *url, size, book.format, true);
        // This branch ends without fetching the usage counters, unlike a real upload below, which
        // refreshes them as its last step.
        setSyncState(book.uuid, QStringLiteral("synced"));
        co_return;
    }

    // The suffix comes from the stored file and not from the book's format. It goes to the server
    // here and again when the upload is completed, and it is what the sync record keeps as the
    // cloud format.
    const QString ext = file.suffix().toLower();
    const QString contentType = ext == QLatin1String("epub") ? QStringLiteral("application/epub+zip")
                                                              : QStringLiteral("application/octet-stream");
    QUrlQuery query;
    // The same content type is sent later as the header of the PUT. The two have to agree, because
    // a presigned URL may be bound to the type it was requested for.
    addQueryValue(query, QStringLiteral("contentType"), contentType);
    addQueryValue(query, QStringLiteral("extension"), ext);
    addQueryValue(query, QStringLiteral("fileSize"), QString::number(size));
    const HttpRequest urlRequest = _apiRequest("GET", QStringLiteral("/v1/book/file/upload-url"), idToken, query);
    const HttpResponse urlResponse = co_await _cloudHttp()->fetch(urlRequest);
    if (!self)
        co_return;
    // Parsed before the status is looked at, because an error answer may be JSON too and then
    // holds a better message than the raw body.
    const std::optional<QJsonObject> urlAnswer = jsonObjectOf(urlResponse.body);
    if (urlResponse.statusCode() != 200) {
        QString message = bodyText(urlResponse.body);
        // "message" is preferred over "error"; when neither is present or readable, the whole body
        // stays as the text.
        if (urlAnswer) {
            if (const auto text = textOf(urlAnswer->value(QStringLiteral("message"))))
                message = *text;
            else if (const auto error = textOf(urlAnswer->value(QStringLiteral("error"))))
                message = *error;
        }
        throw std::runtime_error(message.toStdString());
    }
    const std::optional<QString> uploadUrl = urlAnswer ? textOf(urlAnswer->value(QStringLiteral("uploadURL"))) : std::nullopt;
    const std::optional<QString> key = urlAnswer ? textOf(urlAnswer->value(QStringLiteral("key"))) : std::nullopt;
    // Both values are needed: the URL to send the bytes to, and the key to name the stored file
    // when the upload is completed and recorded.
    if (!nonEmpty(uploadUrl) || !nonEmpty(key))
        throw std::runtime_error(("Failed to get upload URL: " + bodyText(urlResponse.body)).toStdString());

    HttpRequest put;
    put.method = "PUT";
    put.url = QUrl(*uploadUrl);
    put.setHeader("Content-Type", contentType.toUtf8());
    // The longer kind of limit for file transfers replaces the API limit, which _apiRequest would
    // have set.
    put.timeout = _cloudTimeouts.transfer;
    {
        QFile input(book.filePath);
        if (!input.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                QStringLiteral("Cannot read %1: %2").arg(book.filePath, input.errorString()).toStdString());
        // The whole file is held in memory as the request body. The surrounding block closes the
        // file before the coroutine suspends for the transfer.
        put.body = input.readAll();
    }
    const HttpResponse putResponse = co_await _cloudHttp()->fetch(put);
    if (!self)
        co_return;
    // After this step the bytes are in storage but belong to no book yet. The cloud record comes
    // into being with the completing request below, so a failure in between leaves the local row
    // and sync record unchanged.
    const int putStatus = putResponse.statusCode();
    if (putStatus != 200 && putStatus != 201 && putStatus != 204)
        throw std::runtime_error(QStringLiteral("Failed to upload file to R2: %1 %2")
                                     .arg(putStatus)
                                     .arg(QString::fromUtf8(putResponse.head.reasonPhrase))
                                     .toStdString());

    Json body;
    body["uuid"] = book.uuid.toStdString();
    body["title"] = book.title.toStdString();
    // An absent or empty author is sent as "Unknown", while the other optional texts are sent as
    // empty strings. Each field is therefore present in the body.
    body["author"] = (nonEmpty(book.author) ? *book.author : QStringLiteral("Unknown")).toStdString();
    body["description"] = book.description.value_or(QString()).toStdString();
    body["publisher"] = book.publisher.value_or(QString()).toStdString();
    body["language"] = book.language.value_or(QString()).toStdString();
    body["key"] = key->toStdString();
    // The size measured at the start, the same number that was announced when the upload URL was
    // requested.
    body["fileSize"] = size;
    body["format"] = ext.toStdString();
    const HttpRequest complete = _jsonRequest("POST", QStringLiteral("/v1/book/file/complete-upload"), idToken,
                                              QByteArray::fromStdString(body.dump()));
    const HttpResponse completed = co_await _cloudHttp()->fetch(complete);
    if (!self)
        co_return;
    if (completed.statusCode() != 200 && completed.statusCode() != 201)
        throw std::runtime_error(("Failed to complete book upload: " + bodyText(completed.body)).toStdString());
    // The server may file the book under another id than the local uuid. Its answer wins when it
    // holds a non-empty "uuid"; an unreadable body or a missing field keeps the local one.
    QString newCloudId = book.uuid;
    if (const std::optional<QJsonObject> answer = jsonObjectOf(completed.body)) {
        if (const auto answered = textOf(answer->value(QStringLiteral("uuid"))); nonEmpty(answered))
            newCloudId = *answered;
    }
    // The server made the cloud record itself: nothing to push.
    _recordCloudCopy(book, newCloudId, *key, size, ext, false);
    setSyncState(book.uuid, QStringLiteral("synced"));
    // Refreshes the used space after the upload. Its errors are logged inside, so a failed refresh
    // does not turn the finished upload into a failed one.
    co_await fetchUserStorage(idToken);
}

void BookService::_recordCloudCopy(const Book &book, const QString &cloudId, const QString &cloudFilePath, qint64 size,
                                   const QString &cloudFormat, bool markDirty)
{
    // Only the cloud id and the synced flag are named, so a title or a reading position changed
    // during the upload is not overwritten by the older copy in book.
    BooksCompanion fields;
    fields.cloudId = std::optional<QString>(cloudId);
    fields.isSynced = true;
    // The old mark, the book row and the sync record are read and written in one transaction, so
    // that no other change slips in between and an exception inside does not leave half of it
    // done.
    _database.transaction([&] {
        // Writing the cloud columns marks a cloud book for the next push;
        // when the record needs none, only a mark that was there before stays.
        const bool wasDirty =
            _database.getDirtySyncUuids(kBookSyncType, book.userId).contains(book.uuid);
        // No row was updated, so the book was deleted while the upload was running. Raising here
        // keeps the code from writing a sync record for it.
        if (!_database.updateBookFields(book.uuid, book.userId, fields))
            throw std::runtime_error(("Book was deleted meanwhile: " + book.uuid).toStdString());
        // The update has just succeeded within this transaction, so the row exists and the
        // optional can be dereferenced. The record is filled from this row, not from the copy the
        // upload started with.
        const Book stored = *_database.getBookByUuid(book.uuid, book.userId);
        const std::optional<BookSyncRecord> existing = _getBookSyncRecord(book.uuid, book.userId);
        _database.upsertBookSyncRecord(cloudSyncRecord(stored, existing, cloudId, cloudFilePath, size, cloudFormat),
                                       markDirty);
        // With markDirty false, a book that was unmarked before ends unmarked, and one that had a
        // change waiting stays marked so that the change is still pushed. With markDirty true
        // nothing is cleared.
        if (!markDirty && !wasDirty)
            _database.clearDirtySyncUuids(kBookSyncType, book.userId, {book.uuid});
    });
}

// --- catalogue copies -------------------------------------------------------------------------

QCoro::Task<std::pair<bool, std::optional<QString>>> BookService::_checkGutenbergR2Cache(QString idToken,
                                                                                        QString gutenbergId)
{
    Json body;
    // The id is sent as JSON text, not as a number: "1342" with its quotes.
    body["book_id"] = gutenbergId.toStdString();
    const HttpRequest request = _jsonRequest("POST", QStringLiteral("/v1/book/gutenberg/cache/status"), idToken,
                                             QByteArray::fromStdString(body.dump()));
    const HttpResponse response = co_await _cloudHttp()->fetch(request);
    if (response.statusCode() != 200)
        throw std::runtime_error(QStringLiteral("Failed to check Gutenberg R2 cache: HTTP %1 - %2")
                                     .arg(response.statusCode())
                                     .arg(bodyText(response.body))
                                     .toStdString());
    const std::optional<QJsonObject> answer = jsonObjectOf(response.body);
    // An answer that is not an object counts as "not cached", so the caller goes on to the warming
    // request. Only a status other than 200 raises.
    if (!answer)
        co_return std::make_pair(false, std::optional<QString>());
    // toBool does not convert: a missing field, null or the string "true" all give false.
    const bool cached = answer->value(QStringLiteral("cached")).toBool(false);
    co_return std::make_pair(cached, textOf(answer->value(QStringLiteral("url"))));
}

QCoro::Task<std::optional<QString>> BookService::_warmGutenbergR2Cache(GutenbergBook book, QString idToken)
{
    const std::optional<QString> epubUrl = book.epubUrl();
    // An entry without an EPUB address cannot be cached; the empty result makes the caller report
    // the missing URL without a request being sent.
    if (!epubUrl)
        co_return std::nullopt;
    Json body;
    body["book_id"] = book.bookId().toStdString();
    body["epub_url"] = epubUrl->toStdString();
    body["title"] = book.title.toStdString();
    body["author"] = book.authorLabel().toStdString();
    const HttpRequest request = _jsonRequest("POST", QStringLiteral("/v1/book/gutenberg/cache"), idToken,
                                             QByteArray::fromStdString(body.dump()));
    const QString label = QStringLiteral("Gutenberg");
    // The client is taken out here, so the free coroutine works with its own arguments alone and
    // does not reach back into the service while it waits.
    HttpClient *http = _cloudHttp();
    co_return co_await requestCatalogueCache(http, request, label);
}

// Works like the Gutenberg request but names the work's HTML file, and sends the request without
// first checking for an address.
QCoro::Task<std::optional<QString>> BookService::_warmAozoraR2Cache(AozoraBook work, QString idToken)
{
    Json body;
    body["book_id"] = work.workId.toStdString();
    body["html_file_url"] = work.htmlFileUrl.toStdString();
    body["title"] = work.title.toStdString();
    body["author"] = work.authorLabel().toStdString();
    const HttpRequest request = _jsonRequest("POST", QStringLiteral("/v1/book/aozora/cache"), idToken,
                                             QByteArray::fromStdString(body.dump()));
    const QString label = QStringLiteral("Aozora");
    HttpClient *http = _cloudHttp();
    co_return co_await requestCatalogueCache(http, request, label);
}

// --- download ------------------------------------------------------------------------------

QCoro::Task<QString> BookService::downloadBookFromCloud(const Book &bookArg, const QString &idTokenArg,
                                                        DownloadProgress onProgressArg)
{
    const Book book = bookArg;
    const QString idToken = idTokenArg;
    // The callback is moved into a local of this frame and copied from there into the inner
    // coroutines, so it stays valid for the whole download.
    const DownloadProgress onProgress = std::move(onProgressArg);
    QPointer<BookService> self(this);
    setSyncState(book.uuid, QStringLiteral("syncing"));
    // Shared with _downloadBook, whose frame has ended by the time an exception is handled here.
    // The shared pointer keeps the last step readable for the log.
    auto step = std::make_shared<QString>(QStringLiteral("starting"));
    std::exception_ptr failure;
    QString failureText;
    QString path;
    try {
        path = co_await _downloadBook(book, idToken, onProgress, step);
    } catch (const std::exception &e) {
        failure = std::current_exception();
        failureText = QString::fromUtf8(e.what());
    }
    // With the service gone neither state nor progress can be written, but the caller still gets
    // its result. The path is empty if the inner coroutine stopped because it noticed the loss.
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return path;
    }
    // Done for success and failure alike, before the failed state is set, so that no old progress
    // remains beside the final state.
    clearDownloadProgress(book.uuid);
    if (failure) {
        // C++ exceptions carry no stack trace: the step names where it failed.
        qCWarning(lcLibrary).noquote() << QStringLiteral("=== [BookDownload Exception] ===");
        qCWarning(lcLibrary).noquote() << QStringLiteral("Exception details: ") + failureText;
        qCWarning(lcLibrary).noquote() << QStringLiteral("StackTrace:\n") + *step;
        setSyncState(book.uuid, QStringLiteral("failed"), failureText);
        std::rethrow_exception(failure);
    }
    co_return path;
}

QCoro::Task<qint64> BookService::_streamFile(QString uuid, QUrl url, DownloadProgress onProgress, int *status,
                                             int fd)
{
    QPointer<BookService> self(this);
    HttpRequest request;
    request.url = url;
    request.timeout = _cloudTimeouts.transfer;
    // The archive reader's limit for a whole book bounds its download too.
    const qint64 limit = _importArchiveLimits.maxTotalBytes;
    // send answers as soon as the head is there, and the body is then read in chunks. fetch, used
    // for the API calls, would hold the whole book in memory.
    std::unique_ptr<HttpStreamedResponse> response = co_await _cloudHttp()->send(request);
    *status = response->statusCode();
    // Any other status is left to the caller, which decides about a retry. The file has not been
    // touched yet at this point.
    if (!self || *status != 200)
        co_return 0;
    // 0 stands for an unknown length. The early size check then passes, the progress reports a
    // total of 0, and the length comparison at the end is skipped.
    const qint64 total = response->head().contentLength.value_or(0);
    if (total > limit)
        throw downloadTooLarge(limit);
    // A retry starts the file again.
    if (::ftruncate(fd, 0) != 0)
        throw std::runtime_error(
            QStringLiteral("Cannot write the download: %1").arg(QString::fromLocal8Bit(std::strerror(errno))).toStdString());
    // Serves as the byte count for the progress and as the file offset of the next chunk, so it
    // has to start at 0 together with the emptied file.
    qint64 received = 0;
    setDownloadProgress(uuid, 0, total);
    if (onProgress)
        onProgress(0, total);
    for (;;) {
        const std::optional<QByteArray> chunk = co_await response->readChunk();
        if (!self)
            co_return 0;
        if (!chunk)
            break;
        // Checked before the write and also needed when a length was announced, since the body may
        // be longer or the length missing. With a limit of 100 and 90 received, a chunk of 20
        // makes 110 and ends the transfer with 90 bytes written.
        if (received + chunk->size() > limit) {
            response->abort();
            throw downloadTooLarge(limit);
        }
        // The disk is written on a worker: the window's thread only hands
        // the chunk on and publishes the progress.
        QFuture<QString> writing = startDownloadWrite(fd, *chunk, received);
        // The write is awaited before the next chunk is read, so at most one write runs at a time,
        // chunks do not pile up in memory, and the offset for the next one is known.
        const QString error = co_await writing;
        if (!self)
            co_return 0;
        if (!error.isEmpty())
            throw std::runtime_error(QStringLiteral("Cannot write the download: %1").arg(error).toStdString());
        // Advanced only after the chunk was written, so the progress counts bytes that have
        // reached the file and not merely the network.
        received += chunk->size();
        setDownloadProgress(uuid, received, total);
        if (onProgress)
            onProgress(received, total);
    }
    // A body cut short is no book (the length is of the bytes as sent, so
    // only an answer sent as it is can be checked).
    if (total > 0 && received != total && !response->head().header("Content-Encoding"))
        throw std::runtime_error(
            QStringLiteral("The download ended after %1 of %2 bytes.").arg(received).arg(total).toStdString());
    // Zero is also returned for a refused request and a lost service, so the caller has to check
    // status and its own guarded pointer before using this number.
    co_return received;
}

QCoro::Task<QString> BookService::_downloadBook(Book book, QString idToken, DownloadProgress onProgress,
                                                std::shared_ptr<QString> step)
{
    QPointer<BookService> self(this);
    *step = QStringLiteral("reading the book's sync record");
    const std::optional<BookSyncRecord> record = _getBookSyncRecord(book.uuid, book.userId);
    const QString path = record ? record->cloudFilePath.value_or(QString()) : QString();
    // The id is picked from the most specific source: the sync record's file id, then the book's
    // cloud id, then the book's uuid, under which an upload is filed by default.
    QString cloudId = book.uuid;
    if (record && nonEmpty(record->cloudFileId))
        cloudId = *record->cloudFileId;
    else if (nonEmpty(book.cloudId))
        cloudId = *book.cloudId;

    std::optional<QUrl> directUrl;
    QString key;
    // Three cases follow: a URL is the shared copy and is fetched directly; a path with a slash
    // that is not the cloud id, such as "u1/a.epub", is a storage key; anything else makes the
    // code ask the server for the file list.
    if (isHttpUrl(path)) {
        directUrl = QUrl(path);
    } else if (!path.isEmpty() && path != cloudId && path.contains(QLatin1Char('/'))) {
        key = path;
    } else {
        *step = QStringLiteral("reading the cloud book's file list");
        const HttpRequest meta = _apiRequest("GET", QStringLiteral("/v1/book/meta/") + pathSegment(cloudId), idToken);
        const HttpResponse metaResponse = co_await _cloudHttp()->fetch(meta);
        if (!self)
            co_return QString();
        // The recorded path, though it does not look like a key, stays as the fallback if the list
        // cannot be fetched. Only when it is empty too does the download end with the "no file"
        // message.
        key = path;
        if (metaResponse.statusCode() == 200) {
            const std::optional<QJsonObject> answer = jsonObjectOf(metaResponse.body);
            // A body that is no object, or a "file_list" that is no array, becomes an empty list
            // and leaves the fallback in force.
            const QJsonArray files = answer ? answer->value(QStringLiteral("file_list")).toArray() : QJsonArray();
            QJsonObject chosen;
            for (const QJsonValue &entry : files) {
                const QJsonObject file = entry.toObject();
                // The file in the book's own format is preferred, without regard to case. If there
                // is none, the first file of the list is taken.
                if (textOf(file.value(QStringLiteral("format"))).value_or(QString()).compare(book.format, Qt::CaseInsensitive)
                    == 0) {
                    chosen = file;
                    break;
                }
            }
            if (chosen.isEmpty() && !files.isEmpty())
                chosen = files.first().toObject();
            // Once the list has an entry its key replaces the recorded path, even when that key is
            // missing. The empty key then raises below instead of an outdated path being tried.
            if (!files.isEmpty())
                key = textOf(chosen.value(QStringLiteral("key"))).value_or(QString());
        }
        if (key.isEmpty())
            throw std::runtime_error(kNoCloudFile.toStdString());
        // The server's list may also name a shared copy by its URL, which then takes the direct
        // route without a presigned URL.
        if (isHttpUrl(key))
            directUrl = QUrl(key);
    }

    // Streamed into a temporary beside the book's file, which takes its
    // place only once complete.
    *step = QStringLiteral("preparing the book folder");
    // Has to come before the uuid is used as a folder name, since everything below creates,
    // removes or replaces files in that folder.
    _requireBookFolderName(book);
    const QString folder = BookFolders::bookFolder(_documentsFolder, book.uuid);
    const QString format = book.format;
    const bool isAozora = format.compare(QLatin1String("aozora"), Qt::CaseInsensitive) == 0;
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("Cannot create the book folder %1").arg(folder).toStdString());
    // Comes before this download creates its own temporary, so that only files of earlier attempts
    // are considered.
    DownloadTemporaries::removeStale(folder);
    const QString destination =
        QDir(folder).filePath(QStringLiteral("book.") + (isAozora ? QStringLiteral("zip") : storedExtension(format)));
    // The pointer owns the temporary for the rest of this coroutine: an exception or an early
    // return destroys it and, while automatic removal is on, deletes the unfinished file.
    const std::unique_ptr<QTemporaryFile> download = DownloadTemporaries::create(destination, QStringLiteral("download"));
    const int fd = download->handle();

    qint64 received = 0;
    int status = 0;
    if (directUrl) {
        *step = QStringLiteral("downloading the shared copy");
        const QUrl url = *directUrl;
        // A shared copy gets a single attempt: there is no presigned URL to renew, and a status
        // other than 200 is reported after the branches.
        received = co_await _streamFile(book.uuid, url, onProgress, &status, fd);
        if (!self)
            co_return QString();
    } else {
        QUrlQuery query;
        addQueryValue(query, QStringLiteral("key"), key);
        const HttpRequest urlRequest = _apiRequest("GET", QStringLiteral("/v1/book/file/download-url"), idToken, query);
        *step = QStringLiteral("getting the download URL");
        HttpResponse urlResponse = co_await _cloudHttp()->fetch(urlRequest);
        if (!self)
            co_return QString();
        for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
            // The first round uses the URL fetched above; each later round asks for a new one,
            // because a presigned URL may have expired or point to a file that was not available
            // yet.
            if (attempt > 0) {
                *step = QStringLiteral("getting the download URL again (attempt %1)").arg(attempt + 1);
                urlResponse = co_await _cloudHttp()->fetch(urlRequest);
                if (!self)
                    co_return QString();
            }
            if (urlResponse.statusCode() != 200)
                throw std::runtime_error(("Failed to get download URL: " + bodyText(urlResponse.body)).toStdString());
            const std::optional<QJsonObject> answer = jsonObjectOf(urlResponse.body);
            const std::optional<QString> downloadUrl =
                answer ? textOf(answer->value(QStringLiteral("downloadURL"))) : std::nullopt;
            if (!nonEmpty(downloadUrl))
                throw std::runtime_error(("Failed to get download URL: " + bodyText(urlResponse.body)).toStdString());
            *step = QStringLiteral("downloading the book file (attempt %1)").arg(attempt + 1);
            const QUrl url(*downloadUrl);
            received = co_await _streamFile(book.uuid, url, onProgress, &status, fd);
            if (!self)
                co_return QString();
            // 404 and server errors may pass with time, so they are tried again. A status such as
            // 403 ends the loop at once, and a thrown error, for example a time-out, leaves it
            // without a retry.
            const bool retryable = status == 404 || status >= 500;
            // The last attempt leaves before the pause, so the delay table is read only up to
            // index kDownloadAttempts - 2. Three attempts would use the delays 0 and 1.
            if (status == 200 || !retryable || attempt + 1 >= kDownloadAttempts)
                break;
            *step = QStringLiteral("waiting to retry the download");
            co_await _pause(kDownloadRetryDelays[attempt]);
            if (!self)
                co_return QString();
        }
    }
    // Reached from both branches: status holds the result of the last transfer, whether it was the
    // shared copy or the final attempt with a presigned URL.
    if (status != 200)
        throw std::runtime_error(
            QStringLiteral("Failed to download book content from Cloudflare: %1").arg(status).toStdString());

    *step = QStringLiteral("storing the book file");
    // The chunks were written straight to the descriptor and not through QTemporaryFile's buffer,
    // so the worker can open the file by its name and see all of it without a flush.
    const QString downloadPath = download->fileName();
    QFuture<StoredFile> storing = startStoring(downloadPath, folder, destination, format);
    const StoredFile stored = co_await storing;
    if (!self)
        co_return QString();
    if (!stored.error.isEmpty())
        throw std::runtime_error(stored.error.toStdString());
    // Renamed into place: nothing left to remove.
    if (!isAozora)
        download->setAutoRemove(false);
    // For an Aozora work this is the unpacked HTML file and not destination. The ".zip" temporary
    // keeps its automatic removal and goes away at the end of the coroutine.
    const QString filePath = stored.path;

    *step = QStringLiteral("extracting the cover");
    const QByteArray coverBytes = stored.bytes;
    const QString coverFormat = format;
    const std::optional<QString> cover = co_await _extractAndSaveCover(coverBytes, filePath, coverFormat, _pdfEngineBinding);
    if (!self)
        co_return QString();

    *step = QStringLiteral("recording the downloaded file");
    BooksCompanion fields;
    fields.filePath = filePath;
    fields.isSynced = true;
    fields.cloudId = std::optional<QString>(cloudId);
    fields.coverPath = cover;
    // The rows are written only after the file is in place, so a failed download or a failed
    // unpacking leaves them pointing at what they had before.
    _database.transaction([&] {
        _database.updateBookFields(book.uuid, book.userId, fields);
        _database.updateBookLocalState(book.uuid, book.userId, filePath, std::nullopt, true);
        if (format.compare(QLatin1String("aozora"), Qt::CaseInsensitive) == 0) {
            if (std::optional<BookSyncRecord> synced = _getBookSyncRecord(book.uuid, book.userId)) {
                // The record's size becomes that of the HTML file, not of the archive, to match
                // what a later upload would measure at the stored path. The false below passes no
                // request to mark it for a push.
                synced->cloudFileSize = stored.htmlSize;
                synced->updateTime = QDateTime::currentDateTime();
                _database.upsertBookSyncRecord(*synced, false);
            }
        }
    });
    // Uses the same measure as the record: the HTML size for an unpacked work, the received byte
    // count for any other book.
    _fileSizeCache.insert(book.uuid, isAozora ? stored.htmlSize : received);
    setSyncState(book.uuid, QStringLiteral("synced"));
    co_return filePath;
}

// --- deletions ---------------------------------------------------------------------------------

QCoro::Task<> BookService::_deleteCloudBookRecord(Book book, QString idToken, bool everywhere)
{
    QPointer<BookService> self(this);
    // The same fallback as for downloads, without the sync record: a book with no cloud id of its
    // own is filed under its uuid.
    const QString id = nonEmpty(book.cloudId) ? *book.cloudId : book.uuid;
    if (id.isEmpty())
        throw std::runtime_error(kNoCloudRecord.toStdString());
    QUrlQuery query;
    // The flag is the only difference between the two deletions on the wire: with it the whole
    // book is meant, without it only the cloud copy. It is left out entirely when not wanted.
    if (everywhere)
        addQueryValue(query, QStringLiteral("everywhere"), QStringLiteral("true"));
    const HttpRequest request = _apiRequest("DELETE", QStringLiteral("/v1/book/") + pathSegment(id), idToken, query);
    const HttpResponse response = co_await _cloudHttp()->fetch(request);
    if (!self)
        co_return;
    // Any other status raises, 404 included, so the callers do not go on to their local deletions
    // unless the server has confirmed its own.
    if (response.statusCode() != 200 && response.statusCode() != 204)
        throw std::runtime_error(("Failed to delete book from cloud: " + bodyText(response.body)).toStdString());
    co_await fetchUserStorage(idToken);
}

QCoro::Task<> BookService::deleteBookFromCloud(const Book &bookArg, const QString &idTokenArg)
{
    const Book book = bookArg;
    const QString idToken = idTokenArg;
    QPointer<BookService> self(this);
    setSyncState(book.uuid, QStringLiteral("syncing"));
    std::exception_ptr failure;
    QString failureText;
    try {
        co_await _deleteCloudBookRecord(book, idToken, false);
        // The helper returns normally when the service disappeared during the request, so a
        // missing exception alone does not mean that members may be used.
        if (self) {
            // Comes after the server's confirmation. If the request fails, the exception skips
            // this and the book keeps its cloud columns; the local file is not touched in either
            // case.
            _database.clearBookCloudFileState(book.uuid, book.userId);
            _fileSizeCache.remove(book.uuid);
        }
    } catch (const std::exception &e) {
        failure = std::current_exception();
        failureText = QString::fromUtf8(e.what());
    }
    if (failure) {
        if (self)
            setSyncState(book.uuid, QStringLiteral("failed"), failureText);
        std::rethrow_exception(failure);
    }
    if (self)
        setSyncState(book.uuid, QStringLiteral("idle"));
}

QCoro::Task<> BookService::deleteBookEverywhere(const Book &bookArg, const std::optional<QString> &idTokenArg)
{
    const Book given = bookArg;
    const std::optional<QString> idToken = idTokenArg;
    QPointer<BookService> self(this);
    // State and error are saved before "syncing" overwrites them; they are put back if the
    // deletion fails on a database write.
    const QString stateBefore = getSyncState(given.uuid);
    const std::optional<QString> errorBefore = getSyncError(given.uuid);
    setSyncState(given.uuid, QStringLiteral("syncing"));
    std::exception_ptr failure;
    QString failureText;
    bool writeFailed = false;
    try {
        // The stored row decides: the caller's copy may predate an upload.
        const Book book = _database.getBookByUuid(given.uuid, given.userId).value_or(given);
        // Both signs are needed: a book with a cloud id may still have a record on the server even
        // when its synced flag is off.
        const bool localOnly = !book.isSynced && !nonEmpty(book.cloudId);
        if (localOnly) {
            _database.transaction([&] {
                _database.softDeleteBookRelatedSyncRecords(book.uuid, book.userId);
                // The server has never known this book, so its sync record is removed outright and
                // leaves no tombstone to push.
                _database.deleteBookSyncRecordAndLocalRecord(book.uuid, book.userId);
                _database.deleteBook(book.id);
            });
        } else {
            // With a token the server goes first, and its refusal keeps the local rows. Without
            // one the request is skipped and the tombstone written below carries the deletion to
            // the server later.
            if (idToken) {
                const QString token = *idToken;
                co_await _deleteCloudBookRecord(book, token, true);
            }
            if (self) {
                _database.transaction([&] {
                    // The record is marked as deleted, not removed: it is what tells the next sync
                    // that the book is gone. The book row itself is deleted in the same
                    // transaction.
                    _database.softDeleteBookSyncRecord(book.uuid, book.userId);
                    _database.softDeleteBookRelatedSyncRecords(book.uuid, book.userId);
                    _database.deleteBook(book.id);
                });
            }
        }
        if (self) {
            // The rows are gone: a file that cannot go is only logged.
            for (const QString &path : {book.filePath, book.coverPath.value_or(QString())}) {
                // Each file has its own try block, so a book file that cannot be removed does not
                // keep the cover from being removed, and neither undoes the deletion.
                try {
                    _removeLibraryFile(path);
                } catch (const std::exception &e) {
                    qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to delete book file: ") + QString::fromUtf8(e.what());
                }
            }
            _fileSizeCache.remove(book.uuid);
        }
    } catch (const std::exception &e) {
        failure = std::current_exception();
        failureText = QString::fromUtf8(e.what());
        // The kind of error is decided while the exception object is still at hand; the code after
        // the catch block sees only its text and the pointer for the rethrow.
        writeFailed = DatabaseError::isWriteFailure(e);
    }
    if (failure) {
        // A deletion the library could not write leaves the book as it was,
        // not marked as a failed sync; the caller says why.
        if (self && writeFailed)
            setSyncState(given.uuid, stateBefore, errorBefore);
        else if (self)
            setSyncState(given.uuid, QStringLiteral("failed"), failureText);
        std::rethrow_exception(failure);
    }
    if (self)
        setSyncState(given.uuid, QStringLiteral("idle"));
}

// --- wipe of the account ---------------------------------------------------------------------

QCoro::Task<BookService::DeleteOutcome> BookService::deleteAllAccountData(QString idToken,
                                                                          std::function<void(const QString &)> progress)
{
    QPointer<BookService> self(this);
    HttpClient *http = _httpClient;
    if (!http)
        throw std::runtime_error("Exception: No HTTP client for the cloud deletion");
    // Captures the parameter by reference, which is valid because by-value parameters live in the
    // coroutine frame. An empty callback is allowed and simply reports nothing.
    const auto report = [&progress](const QString &text) {
        if (progress)
            progress(text);
    };
    // Deletions the server refuses are counted here instead of raised, so the caller has to look
    // at the count: a normal return does not mean that everything in the cloud is gone.
    DeleteOutcome outcome;

    report(QStringLiteral("Fetching cloud books metadata..."));
    const HttpRequest list = _apiRequest("GET", QStringLiteral("/v1/book/meta"), idToken);
    const HttpResponse listed = co_await http->fetch(list);
    if (!self)
        co_return outcome;
    // Without the list nothing has been deleted yet, so this failure raises and leaves both the
    // cloud and the local data as they were.
    if (listed.statusCode() != 200)
        throw std::runtime_error("Exception: Failed to fetch cloud book list: " + listed.body.toStdString());
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(listed.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        throw std::runtime_error("Exception: Failed to read the cloud book list: " + parseError.errorString().toStdString());
    const QJsonArray books = doc.array();
    const int total = books.size();
    report(QStringLiteral("Found %1 books in the cloud.").arg(total));

    for (int i = 0; i < total; ++i) {
        const QJsonObject book = books.at(i).toObject();
        // textOf also accepts a numeric id. An entry without a usable one is skipped and not
        // counted as a failed deletion, though it still counts in the total shown.
        const QString id = textOf(book.value(QStringLiteral("id"))).value_or(QString());
        if (id.isEmpty())
            continue;
        const QString title = textOf(book.value(QStringLiteral("title"))).value_or(QStringLiteral("Unknown Title"));
        report(QStringLiteral("Deleting cloud book (%1/%2): %3...").arg(i + 1).arg(total).arg(title));
        QUrlQuery query;
        addQueryValue(query, QStringLiteral("everywhere"), QStringLiteral("true"));
        const HttpRequest remove = _apiRequest("DELETE", QStringLiteral("/v1/book/") + pathSegment(id), idToken, query);
        const HttpResponse removed = co_await http->fetch(remove);
        if (!self)
            co_return outcome;
        // One refused book does not stop the others. A thrown network error is different: it is
        // not caught here and ends the wipe before the local data is touched.
        if (removed.statusCode() != 200 && removed.statusCode() != 204) {
            ++outcome.failedCloudDeletions;
            qCWarning(lcLibrary).noquote() << "Failed to delete cloud book " + id + ": " + bodyText(removed.body);
        }
    }

    report(QStringLiteral("Clearing cloud highlights and dictionary lookups..."));
    const HttpRequest clear = _apiRequest("DELETE", QStringLiteral("/v1/sync/clear"), idToken);
    const HttpResponse cleared = co_await http->fetch(clear);
    if (!self)
        co_return outcome;
    if (cleared.statusCode() != 200 && cleared.statusCode() != 204) {
        // The clearing of the sync records shares the counter with the books, so the count can be
        // one higher than the number of books that were refused.
        ++outcome.failedCloudDeletions;
        qCWarning(lcLibrary).noquote() << "Failed to clear cloud sync records: " + bodyText(cleared.body);
    }

    const QString userId = _currentUserId;
    // The folders go before the database records, because the book rows are the list of folders to
    // remove.
    report(QStringLiteral("Clearing local book files..."));
    // Whole folders, named by uuid: an unpacked work leaves nothing behind,
    // and a stored path can never point the removal elsewhere.
    for (const Book &book : _database.getAllBooks(userId)) {
        const QString uuid = book.uuid;
        QString failure;
        try {
            // A folder that cannot be removed is only logged, and the loop goes on to the next
            // one; the records are cleared all the same.
            co_await _storage->deleteBookFile(uuid);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return outcome;
        if (!failure.isNull())
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to delete book folder of %1: %2").arg(uuid, failure);
    }
    report(QStringLiteral("Clearing database records..."));
    // A supplied hook takes the place of the direct database call; it does not run in addition to
    // it.
    if (_local.clearAllUserData)
        _local.clearAllUserData(userId);
    else
        _database.clearAllUserData(userId);
    if (_local.reloadStores) {
        // The callable is copied into this frame so that it outlives the await even if the
        // service, and its member with it, goes away meanwhile.
        auto reload = _local.reloadStores;
        co_await reload(userId);
    } else {
        // The store pointers are copied before the first await for the same reason. The second
        // store still needs the service's database, so self is checked again before it is
        // initialised.
        const BookServiceStores stores = _stores;
        if (stores.highlights)
            co_await stores.highlights->init(&_database, userId);
        if (self && stores.lookups)
            co_await stores.lookups->init(&_database, userId);
    }
    if (!self)
        co_return outcome;
    // Comes after the stores were loaded again, so listeners of the signal that follows find empty
    // caches and reloaded stores together.
    _fileSizeCache.clear();
    emit changed();
    report(QStringLiteral("All books deleted successfully!"));
    co_return outcome;
}
