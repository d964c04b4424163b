/*
 * Deletes an account's books in two phases and holds the id of the current user. The cloud phase
 * lists the books, deletes them one request at a time and clears the sync records, counting
 * refused deletions instead of stopping. The local phase then removes files, clears rows and
 * reloads stores through the callbacks in LocalData, skipping callbacks that are not set. The
 * object may be destroyed while a request is pending, so the cloud phase works on copies and the
 * local phase starts only if the object still exists.
 */
#include "features/book_library/book_service.h"

#include "core/network/http_client.h"
#include "core/utils/log_categories.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>

#include <stdexcept>

BookService::BookService(std::shared_ptr<HttpClient> http, QString apiBaseUrl, LocalData local, QObject *parent)
    : QObject(parent)
    , _http(std::move(http))
    , _apiBaseUrl(std::move(apiBaseUrl))
    , _local(std::move(local))
{
}

void BookService::setCurrentUserId(const QString &userId)
{
    // Blank ids fall back to "guest", so the stored id is not empty: " u1 " becomes "u1" and "  "
    // becomes "guest". Comparing the trimmed form keeps changed() from firing for the same user.
    const QString normalised = userId.trimmed().isEmpty() ? QStringLiteral("guest") : userId.trimmed();
    if (normalised == _currentUserId)
        return;
    _currentUserId = normalised;
    emit changed();
}

QCoro::Task<BookService::DeleteOutcome> BookService::deleteAllAccountData(QString idToken,
                                                                          std::function<void(const QString &)> progress)
{
    // Copies taken before the first wait: the requests below touch no member, so they keep working
    // if this object is destroyed or setHttpClient swaps the client midway.
    QPointer<BookService> self(this);
    std::shared_ptr<HttpClient> http = _http;
    const QString base = _apiBaseUrl;
    const QByteArray bearer = "Bearer " + idToken.toUtf8();
    const auto report = [&progress](const QString &text) {
        if (progress)
            progress(text);
    };
    DeleteOutcome outcome;

    report(QStringLiteral("Fetching cloud books metadata..."));
    HttpRequest list;
    list.url = QUrl(base + QStringLiteral("/v1/book/meta"));
    list.setHeader("Authorization", bearer);
    const HttpResponse listed = co_await http->fetch(list);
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
        const QJsonValue idValue = book.value("id");
        // An id may arrive as a number or as text: 42 becomes "42". Missing ids and other types
        // give an empty string and are skipped below.
        const QString id = idValue.isDouble() ? QString::number(idValue.toInteger()) : idValue.toString();
        if (id.isEmpty())
            continue;
        const QString title = book.value("title").isString() ? book.value("title").toString()
                              : book.value("title").isDouble() ? QString::number(book.value("title").toDouble())
                                                               : QStringLiteral("Unknown Title");
        report(QStringLiteral("Deleting cloud book (%1/%2): %3...").arg(i + 1).arg(total).arg(title));
        HttpRequest remove;
        remove.method = "DELETE";
        // The id is encoded so that it stays one path segment: "a/b" is sent as "a%2Fb".
        QUrl url(base + QStringLiteral("/v1/book/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("everywhere"), QStringLiteral("true"));
        url.setQuery(query);
        remove.url = url;
        remove.setHeader("Authorization", bearer);
        const HttpResponse removed = co_await http->fetch(remove);
        if (removed.statusCode() != 200 && removed.statusCode() != 204) {
            ++outcome.failedCloudDeletions;
            qCWarning(lcLibrary).noquote() << "Failed to delete cloud book " + id + ": " + QString::fromUtf8(removed.body);
        }
    }

    report(QStringLiteral("Clearing cloud highlights and dictionary lookups..."));
    HttpRequest clear;
    clear.method = "DELETE";
    clear.url = QUrl(base + QStringLiteral("/v1/sync/clear"));
    clear.setHeader("Authorization", bearer);
    const HttpResponse cleared = co_await http->fetch(clear);
    if (cleared.statusCode() != 200 && cleared.statusCode() != 204) {
        ++outcome.failedCloudDeletions;
        qCWarning(lcLibrary).noquote() << "Failed to clear cloud sync records: " + QString::fromUtf8(cleared.body);
    }
    if (!self)
        co_return outcome;

    // Read once, so the files, the rows and the reload all concern the same user even if the
    // current one changes during the reload.
    const QString userId = _currentUserId;
    report(QStringLiteral("Clearing local book files..."));
    if (_local.bookFilesOfUser) {
        // The paths are fetched before clearAllUserData removes the user's rows.
        for (const QString &path : _local.bookFilesOfUser(userId)) {
            if (!path.isEmpty() && QFile::exists(path) && !QFile::remove(path))
                qCWarning(lcLibrary).noquote() << "Failed to delete book file: " + path;
        }
    }
    report(QStringLiteral("Clearing database records..."));
    if (_local.clearAllUserData)
        _local.clearAllUserData(userId);
    if (_local.reloadStores) {
        // The local copy keeps the callable alive while it is suspended, even if this object and
        // its _local are destroyed.
        auto reload = _local.reloadStores;
        co_await reload(userId);
    }
    if (!self)
        co_return outcome;
    emit changed();
    report(QStringLiteral("All books deleted successfully!"));
    co_return outcome;
}
