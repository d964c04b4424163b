/*
 * Produces a book's daily reading figures from one of two sources. fetchBookStatsWithSource asks
 * the back end first and hands the body to parseAnswer; when there is no usable account, token or
 * answer, it falls through to localStats, which adds up the database's rows. The result carries
 * its source, so a caller can tell the two apart.
 */
#include "features/books/reading_stats_api.h"

#include "core/database/app_database.h"
#include "core/network/network_http_client.h"
#include "core/network/signed_in_account.h"
#include "core/sync/sync_json.h"
#include "core/utils/log_categories.h"

#include <QPointer>
#include <QUrl>

#include <cmath>
#include <exception>

namespace {

// Drops the fraction towards zero: 61.9 gives 61 and -1.5 gives -1. No value, or one that is not
// finite, gives 0; the finite test matters because converting NaN or infinity to an integer is
// undefined.
qint64 truncatedNumber(const nlohmann::ordered_json &object, const char *key)
{
    const std::optional<double> value = SyncJson::optionalNumber(object, key);
    return value && std::isfinite(*value) ? qint64(std::trunc(*value)) : 0;
}

} // namespace

BookReadingStats ReadingStatsApi::parseAnswer(const QByteArray &body)
{
    const nlohmann::ordered_json answer = SyncJson::parseAnswerObject(body);
    BookReadingStats stats;
    for (const nlohmann::ordered_json &day : SyncJson::objectsOf(answer, "days")) {
        stats.days.append(ReadingDayStat{SyncJson::requiredString(day, "day"), truncatedNumber(day, "openCount"),
                                         truncatedNumber(day, "readingSeconds")});
    }
    // The totals are taken as the answer states them and not summed from the days, so the two may
    // differ.
    stats.totalOpenCount = truncatedNumber(answer, "totalOpenCount");
    stats.totalReadingSeconds = truncatedNumber(answer, "totalReadingSeconds");
    return stats;
}

BookReadingStats ReadingStatsApi::localStats(AppDatabase *database, const QString &bookUuid, const QString &userId)
{
    BookReadingStats stats;
    if (!database)
        return stats;
    // Here the totals are the sums of the rows: days with 2 and 3 openings give a total of 5.
    for (const ReadingDayStatRow &row : database->getLocalReadingDailyStats(bookUuid, userId)) {
        stats.days.append(ReadingDayStat{row.day, row.openCount, row.readingSeconds});
        stats.totalOpenCount += row.openCount;
        stats.totalReadingSeconds += row.readingSeconds;
    }
    return stats;
}

QCoro::Task<ReadingStatsApi::Result> ReadingStatsApi::fetchBookStatsWithSource(
    SignedInAccount *authService, QString bookUuid, AppDatabase *database, QString userId, QString apiBaseUrl,
    HttpClient *http, std::chrono::milliseconds timeout)
{
    // The request can outlive the window whose database asked: read the
    // local figures only while that database still exists.
    const QPointer<AppDatabase> guardedDatabase(database);
    // The guest id is a local user, so its figures are never requested from the server.
    if (authService && authService->isSignedIn() && !userId.isEmpty() && userId != QStringLiteral("guest")) {
        QString failure;
        try {
            const std::optional<QString> token = co_await authService->getIdToken();
            if (token && !token->isEmpty()) {
                std::unique_ptr<HttpClient> own;
                // own keeps the new client alive across the await below. A client passed in stays
                // the caller's and must outlive the task.
                if (!http) {
                    own = std::make_unique<NetworkHttpClient>();
                    http = own.get();
                }
                HttpRequest request;
                request.method = "GET";
                // Percent-encoding keeps the uuid a single path segment, since a "/" in it becomes
                // "%2F".
                request.url = QUrl(apiBaseUrl + QStringLiteral("/v1/reading-stats/book/")
                                   + QString::fromUtf8(QUrl::toPercentEncoding(bookUuid)));
                request.setHeader("Authorization", "Bearer " + token->toUtf8());
                request.timeout = timeout;
                const HttpResponse response = co_await http->fetch(request);
                // A body that parseAnswer rejects throws into the handler below and so also ends
                // in the local figures. Another status, like a missing token, leads there without
                // a log line.
                if (response.statusCode() >= 200 && response.statusCode() <= 299)
                    co_return Result{parseAnswer(response.body), Source::server};
            }
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isNull())
            qCWarning(lcLibrary).noquote() << QStringLiteral("ReadingStats: server fetch failed, using local: ") + failure;
    }
    // If the database was destroyed during the request, the pointer is null and localStats returns
    // empty statistics.
    co_return Result{localStats(guardedDatabase.data(), bookUuid, userId), Source::local};
}

QCoro::Task<BookReadingStats> ReadingStatsApi::fetchBookStats(SignedInAccount *authService, QString bookUuid,
                                                              AppDatabase *database, QString userId, QString apiBaseUrl)
{
    const Result result = co_await fetchBookStatsWithSource(authService, bookUuid, database, userId, apiBaseUrl);
    co_return result.stats;
}
