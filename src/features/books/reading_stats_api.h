#pragma once

#include "features/books/book_reading_stats.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class AppDatabase;
class HttpClient;
class SignedInAccount;

// A book's reading statistics per day: from the back end when the user is
// signed in and it answers, from the local finished sessions otherwise.
class ReadingStatsApi
{
public:
    static constexpr std::chrono::milliseconds requestTimeout{15000};

    enum class Source { server, local };
    struct Result
    {
        BookReadingStats stats;
        Source source = Source::local;
    };

    // Never raises for network failures. http: the plain client to use
    // (a new one when null); timeout: the request's time-out.
    static QCoro::Task<Result> fetchBookStatsWithSource(SignedInAccount *authService, QString bookUuid,
                                                        AppDatabase *database, QString userId, QString apiBaseUrl,
                                                        HttpClient *http = nullptr,
                                                        std::chrono::milliseconds timeout = requestTimeout);
    static QCoro::Task<BookReadingStats> fetchBookStats(SignedInAccount *authService, QString bookUuid,
                                                        AppDatabase *database, QString userId, QString apiBaseUrl);

    // The statistics answer of the back end; raises SyncRecordError when
    // the body is not a JSON object or a day lacks its "day".
    static BookReadingStats parseAnswer(const QByteArray &body);
    static BookReadingStats localStats(AppDatabase *database, const QString &bookUuid, const QString &userId);
};
