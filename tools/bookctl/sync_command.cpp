// quorvel-bookctl sync --api URL --token TOKEN [--documents DIR] [--user ID]
//
// Runs one cloud sync run as the signed-in user ID ("guest" by default, which
// sends nothing) against the back end at URL, over the library under DIR, and
// prints the requests it made, the run's error, how many records each pull
// brought and the watermarks after it.

#include "bookctl/bookctl_command.h"
#include "bookctl/token_account.h"

#include "core/database/app_database.h"
#include "core/network/network_http_client.h"
#include "features/sync/local_sync_service.h"
#include "core/sync/sync_json.h"
#include "core/utils/clock.h"
#include "core/utils/timer_source.h"
#include "platform/platform_folders.h"
#include "core/utils/task_wait.h"
#include "l10n/app_localizations.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

// Passes requests on and notes each one's method, path and status.
class RecordingHttpClient final : public HttpClient
{
public:
    nlohmann::ordered_json requests = nlohmann::ordered_json::array();

    QCoro::Task<std::unique_ptr<HttpStreamedResponse>> send(HttpRequest request) override
    {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["method"] = request.method.toStdString();
        entry["path"] = request.url.path().toStdString();
        entry["status"] = nullptr;
        requests.push_back(entry);
        const size_t index = requests.size() - 1;
        std::unique_ptr<HttpStreamedResponse> response = co_await _inner.send(request);
        requests[index]["status"] = response->statusCode();
        co_return response;
    }
    void close() override { _inner.close(); }

private:
    NetworkHttpClient _inner;
};

} // namespace

int runSync(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString api = bookctl::takeOption(args, QStringLiteral("--api"));
    const QString token = bookctl::takeOption(args, QStringLiteral("--token"));
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    if (!bookctl::onlyOperandsLeft(args) || !args.isEmpty() || api.isEmpty() || token.isEmpty())
        return 2;
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    const QString file = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    if (!QFileInfo(file).isFile())
        return bookctl::fail(bookctl::noLibraryAt(file));
    bookctl::Failure failure;
    try {
        AppDatabase db(QueryExecutor::forFile(file));
        TokenAccount account(userId, token);
        RecordingHttpClient http;
        SystemClock clock;
        SystemTimerSource timers;
        LocalSyncService service(&account, &http, &db, api, clock, timers);
        waitForTask(service.syncNow());

        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["requests"] = http.requests;
        out["lastError"] = SyncJson::text(service.lastError());
        const LocalSyncService::PullCounts pulled = service.lastPullCounts();
        out["pulled"] = {{"books", pulled.books},
                         {"highlights", pulled.highlights},
                         {"dictionaryLookups", pulled.dictionaryLookups}};
        nlohmann::ordered_json marks = nlohmann::ordered_json::object();
        for (const char *type : {"book_sync", "highlight_sync", "dictionary_lookup_sync"})
            marks[type] = SyncJson::time(db.getLastPullTime(QString::fromLatin1(type), userId));
        out["watermarks"] = marks;
        bookctl::printJson(out);
        return service.lastError() ? 1 : 0;
    } catch (const std::exception &e) {
        failure = bookctl::failureOf(e, AppLocalizations::english().saveFailedChange());
    }
    return bookctl::fail(failure);
}
