#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class HttpClient;

// The service's back-end requests and the downloads of opening a public
// catalogue's work. Every back-end request is a POST of a JSON body with
// "Authorization: Bearer <token>", "Content-Type: application/json" and the
// client headers; every failure raises with its text.
//
// One object per opening, over a client of its own: cancel() closes that
// client, which aborts whatever request runs (also one still waiting for its
// head), so a cancelled opening ends at once with
// PublicBookImportCanceledException instead of waiting for the next chunk.
class PublicBookRequests
{
public:
    static constexpr std::chrono::milliseconds requestTimeout{30000};
    // A download that sends nothing for this long fails.
    static constexpr std::chrono::milliseconds downloadStallTimeout{60000};

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // Bytes so far and the announced length (none when not announced).
    using ProgressCallback = std::function<void(qint64 received, std::optional<qint64> total)>;

    struct AozoraCache
    {
        QString url;
        qint64 size = 0;
    };
    struct GutenbergCacheStatus
    {
        bool cached = false;
        std::optional<QString> url;
    };
    enum class DownloadKind { aozora, gutenberg };

    PublicBookRequests(std::shared_ptr<HttpClient> http, QString apiBaseUrl, QString idToken, Headers clientHeaders);
    ~PublicBookRequests();

    void setDownloadStallTimeout(std::chrono::milliseconds timeout) { _downloadTimeout = timeout; }

    QCoro::Task<AozoraCache> requestAozoraCache(QString workId, QString htmlFileUrl, QString title, QString author);
    QCoro::Task<GutenbergCacheStatus> gutenbergCacheStatus(QString bookId);
    // The cached EPUB's address, none when the answer names none.
    QCoro::Task<std::optional<QString>> cacheGutenbergBook(QString bookId, QString epubUrl, QString title,
                                                           QString author);
    // The whole body; raises on a status other than 200, an empty body, a
    // transport failure, and PublicBookImportCanceledException once cancelled.
    QCoro::Task<QByteArray> download(QString url, DownloadKind kind, ProgressCallback onProgress);

    void cancel();
    bool isCanceled() const { return *_canceled; }

private:
    QCoro::Task<QByteArray> _post(QString path, QByteArray body, QString failurePrefix);

    std::shared_ptr<HttpClient> _http;
    QString _apiBaseUrl;
    QString _idToken;
    Headers _clientHeaders;
    std::chrono::milliseconds _downloadTimeout = downloadStallTimeout;
    // Shared with running requests, which may outlive this object.
    std::shared_ptr<bool> _canceled = std::make_shared<bool>(false);
};
