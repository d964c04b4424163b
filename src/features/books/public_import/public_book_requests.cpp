/*
 * Sends the JSON requests and the file downloads that opening a catalogue work needs. Each
 * back-end call builds a JSON body, hands it to _post, which adds the headers and checks the
 * status, and then picks the few fields it needs out of the parsed answer. download bypasses _post
 * and gathers a body chunk by chunk. The flag that cancel() sets is shared by both paths: they
 * test it before sending and again before a result or an error is handed on, so a cancel outranks
 * any other failure.
 */
#include "features/books/public_import/public_book_requests.h"

#include "core/network/http_client.h"
#include "core/network/http_exception.h"
#include "features/books/public_import/public_book_import_canceled_exception.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

// A value that is not a string gives a null QString; get<std::string>() alone would throw a type
// error there.
QString publicRequestJsonText(const nlohmann::json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// The answer as a JSON object; a failure names the request.
nlohmann::json publicRequestAnswer(const QByteArray &body, const QString &failurePrefix)
{
    // The last argument turns off exceptions, so malformed JSON comes back as a discarded value
    // and is reported below with the request's prefix. Valid JSON such as [] or null is refused
    // too, since the callers look up keys.
    nlohmann::json answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        throw std::runtime_error((failurePrefix + QStringLiteral("the answer is not a JSON object")).toStdString());
    return answer;
}

} // namespace

// Trailing slashes are cut because every request path starts with its own: "base//" becomes
// "base", and the joined address reads "base/v1/...".
PublicBookRequests::PublicBookRequests(std::shared_ptr<HttpClient> http, QString apiBaseUrl, QString idToken,
                                       Headers clientHeaders)
    : _http(std::move(http))
    , _apiBaseUrl(std::move(apiBaseUrl))
    , _idToken(std::move(idToken))
    , _clientHeaders(std::move(clientHeaders))
{
    while (_apiBaseUrl.endsWith(QLatin1Char('/')))
        _apiBaseUrl.chop(1);
}

PublicBookRequests::~PublicBookRequests() = default;

void PublicBookRequests::cancel()
{
    // A second cancel does nothing, so the client is closed once. The flag is set before close(),
    // so a request that fails because of the closing already finds it set.
    if (*_canceled)
        return;
    *_canceled = true;
    if (_http)
        _http->close();
}

QCoro::Task<QByteArray> PublicBookRequests::_post(QString path, QByteArray body, QString failurePrefix)
{
    // These copies live in the coroutine's frame. After the await below only they and the
    // parameters are used, not members, so the request can end properly even if this object is
    // gone by then.
    const std::shared_ptr<bool> canceled = _canceled;
    const std::shared_ptr<HttpClient> http = _http;
    if (*canceled)
        throw PublicBookImportCanceledException();
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(_apiBaseUrl + path);
    request.timeout = requestTimeout;
    for (const auto &[name, value] : _clientHeaders)
        request.setHeader(name, value);
    request.setHeader("Authorization", "Bearer " + _idToken.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = body;
    HttpResponse response;
    // The error text is kept and not thrown from the handler, so that the cancel test comes first.
    // It also runs after a successful fetch: an answer that arrives after a cancel is dropped.
    std::optional<QString> failure;
    try {
        response = co_await http->fetch(request);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (*canceled)
        throw PublicBookImportCanceledException();
    if (failure)
        throw std::runtime_error(failure->toStdString());
    // Only 200 passes; another 2xx status is a failure as well. The text reads like "Cache request
    // failed: HTTP 503 - busy". The body is filled in last, so a "%1" inside it is not taken for a
    // placeholder.
    if (response.statusCode() != 200)
        throw std::runtime_error(QStringLiteral("%1HTTP %2 - %3")
                                     .arg(failurePrefix)
                                     .arg(response.statusCode())
                                     .arg(QString::fromUtf8(response.body))
                                     .toStdString());
    co_return response.body;
}

QCoro::Task<PublicBookRequests::AozoraCache> PublicBookRequests::requestAozoraCache(QString workId,
                                                                                   QString htmlFileUrl,
                                                                                   QString title, QString author)
{
    nlohmann::ordered_json body;
    body["book_id"] = workId.toStdString();
    body["html_file_url"] = htmlFileUrl.toStdString();
    body["title"] = title.toStdString();
    body["author"] = author.toStdString();
    const QString prefix = QStringLiteral("Cache request failed: ");
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    const QString path = QStringLiteral("/v1/book/aozora/cache");
    const QByteArray answerBytes = co_await _post(path, bytes, prefix);
    const nlohmann::json answer = publicRequestAnswer(answerBytes, prefix);
    AozoraCache cache;
    // A missing or non-string url raises nothing and leaves cache.url null, so the caller has to
    // check it before downloading.
    if (const auto url = answer.find("url"); url != answer.end())
        cache.url = publicRequestJsonText(*url);
    // Without a numeric size the field stays 0, which therefore also means that the size is
    // unknown.
    if (const auto size = answer.find("size"); size != answer.end() && size->is_number())
        cache.size = size->get<qint64>();
    co_return cache;
}

QCoro::Task<PublicBookRequests::GutenbergCacheStatus> PublicBookRequests::gutenbergCacheStatus(QString bookId)
{
    nlohmann::ordered_json body;
    body["book_id"] = bookId.toStdString();
    const QString prefix = QStringLiteral("Failed to check Gutenberg R2 cache: ");
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    const QString path = QStringLiteral("/v1/book/gutenberg/cache/status");
    const QByteArray answerBytes = co_await _post(path, bytes, prefix);
    const nlohmann::json answer = publicRequestAnswer(answerBytes, prefix);
    GutenbergCacheStatus status;
    // The two fields are read independently: cached can be true while url is none. A value of the
    // wrong type is treated like a missing one.
    if (const auto cached = answer.find("cached"); cached != answer.end() && cached->is_boolean())
        status.cached = cached->get<bool>();
    if (const auto url = answer.find("url"); url != answer.end() && url->is_string())
        status.url = publicRequestJsonText(*url);
    co_return status;
}

QCoro::Task<std::optional<QString>> PublicBookRequests::cacheGutenbergBook(QString bookId, QString epubUrl,
                                                                           QString title, QString author)
{
    nlohmann::ordered_json body;
    body["book_id"] = bookId.toStdString();
    body["epub_url"] = epubUrl.toStdString();
    body["title"] = title.toStdString();
    body["author"] = author.toStdString();
    const QString prefix = QStringLiteral("Failed to cache Gutenberg book: ");
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    const QString path = QStringLiteral("/v1/book/gutenberg/cache");
    const QByteArray answerBytes = co_await _post(path, bytes, prefix);
    const nlohmann::json answer = publicRequestAnswer(answerBytes, prefix);
    std::optional<QString> url;
    // A null or non-string url counts as no address, not as an error.
    if (const auto found = answer.find("url"); found != answer.end() && found->is_string())
        url = publicRequestJsonText(*found);
    co_return url;
}

QCoro::Task<QByteArray> PublicBookRequests::download(QString url, DownloadKind kind, ProgressCallback onProgress)
{
    // Copied for the same reason as in _post: the loop below suspends many times, and this object
    // may be destroyed in between.
    const std::shared_ptr<bool> canceled = _canceled;
    const std::shared_ptr<HttpClient> http = _http;
    if (*canceled)
        throw PublicBookImportCanceledException();
    const bool aozora = kind == DownloadKind::aozora;
    // Neither the token nor the client headers are set here, so they go only to addresses under
    // the API base.
    HttpRequest request;
    request.url = QUrl(url);
    request.timeout = _downloadTimeout;
    QByteArray bytes;
    std::optional<QString> failure;
    try {
        const std::unique_ptr<HttpStreamedResponse> response = co_await http->send(request);
        if (response->statusCode() != 200) {
            // Recorded and not thrown, so that a cancel still takes precedence over the status.
            failure = (aozora ? QStringLiteral("Failed to download book: HTTP %1")
                              : QStringLiteral("Failed to download EPUB: HTTP %1"))
                          .arg(response->statusCode());
        } else {
            // The announced length is only passed on to the progress callback; the loop ends when
            // no further chunk comes, not when this many bytes have arrived.
            const std::optional<qint64> total = response->head().contentLength;
            while (true) {
                const std::optional<QByteArray> chunk = co_await response->readChunk();
                // Tested before the chunk is used, so no progress is reported for a chunk that
                // arrives after a cancel.
                if (*canceled)
                    break;
                if (!chunk)
                    break;
                bytes += *chunk;
                // Called after the chunk is added: chunks of 400 and 600 bytes report 400, then
                // 1000. An announced length of 0 is passed as none, so a callback can divide by
                // the total. An exception from the callback ends the download as a failure.
                if (onProgress)
                    onProgress(bytes.size(), total && *total > 0 ? total : std::nullopt);
            }
        }
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // A cancel closes the client: whatever failed then is the cancel.
    if (*canceled)
        throw PublicBookImportCanceledException();
    if (failure)
        throw std::runtime_error(failure->toStdString());
    // Tested last, so a bad status or a broken transfer is reported as such and not as an empty
    // file.
    if (bytes.isEmpty())
        throw std::runtime_error(aozora ? "Downloaded file is empty." : "Downloaded EPUB is empty.");
    co_return bytes;
}
