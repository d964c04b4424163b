// quorvel-bookctl stats BOOK_UUID [--api URL --token TOKEN] [--documents DIR] [--user ID]
//
// Prints a book's reading statistics for the user ("guest" by default): from
// the back end at URL when a token is given and it answers, otherwise from
// the local finished sessions.

#include "bookctl/bookctl_command.h"
#include "bookctl/token_account.h"

#include "core/database/app_database.h"
#include "core/network/network_http_client.h"
#include "features/books/reading_stats_api.h"
#include "platform/platform_folders.h"
#include "core/utils/task_wait.h"
#include "l10n/app_localizations.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

// The arguments are settled first, then the library must exist, and only then are the database,
// account and HTTP client made. Exactly one JSON object is printed on success; bad arguments end
// with 2 and print no JSON here.
int runStats(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString api = bookctl::takeOption(args, QStringLiteral("--api"));
    const QString token = bookctl::takeOption(args, QStringLiteral("--token"));
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    // The options have been taken out of args by now, so the one word left is the book's UUID. URL
    // and token go together or not at all: with --api alone the two isEmpty() answers differ and
    // the command stops here.
    if (!bookctl::onlyOperandsLeft(args) || args.size() != 1 || api.isEmpty() != token.isEmpty())
        return 2;
    const QString bookUuid = args.first();
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    const QString file = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    if (!QFileInfo(file).isFile())
        return bookctl::fail(bookctl::noLibraryAt(file));
    // Declared outside the try so that fail() runs after the database, account and client have
    // been destroyed.
    bookctl::Failure failure;
    try {
        AppDatabase db(QueryExecutor::forFile(file));
        TokenAccount account(userId, token);
        NetworkHttpClient http;
        // The task gets the addresses of account, db and http, so it has to be waited for here,
        // while all three are still in scope.
        const ReadingStatsApi::Result result = waitForTask(
            ReadingStatsApi::fetchBookStatsWithSource(&account, bookUuid, &db, userId, api, &http));
        nlohmann::ordered_json days = nlohmann::ordered_json::array();
        for (const ReadingDayStat &day : result.stats.days)
            days.push_back({{"day", day.day.toStdString()},
                            {"openCount", day.openCount},
                            {"readingSeconds", day.readingSeconds}});
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["days"] = days;
        out["totalOpenCount"] = result.stats.totalOpenCount;
        out["totalReadingSeconds"] = result.stats.totalReadingSeconds;
        out["source"] = result.source == ReadingStatsApi::Source::server ? "server" : "local";
        bookctl::printJson(out);
        return 0;
    } catch (const std::exception &e) {
        failure = bookctl::failureOf(e, AppLocalizations::english().saveFailedChange());
    }
    return bookctl::fail(failure);
}
