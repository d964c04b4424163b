/*
 * Sends locally changed books, highlights, dictionary look-ups and mentioned books to a server as
 * JSON, and stores what the server sends back in the local database. A timer or a caller enters
 * through syncNow, which takes a guard, fetches a token and lets _runSync await the pushes and
 * then the pulls; a Run carries what the pushes sent over to the pulls. Requests go through _post,
 * whose SyncError climbs to syncNow or _guardedMentionedBookOperation and becomes _lastError
 * there. Mentioned books stay outside the run and have their own debounced push. The service can
 * be destroyed while a coroutine waits, so resumed code checks a QPointer before it touches
 * members, or relies on _post throwing in that case.
 */
#include "features/sync/local_sync_service.h"

#include "core/database/app_database.h"
#include "core/network/http_client.h"
#include "core/network/signed_in_account.h"
#include "core/sync/book_op_log_dto.h"
#include "core/sync/book_sync_dto.h"
#include "core/sync/dictionary_lookup_sync_dto.h"
#include "core/sync/highlight_sync_dto.h"
#include "core/sync/mentioned_book_sync_dto.h"
#include "core/sync/sync_json.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "reader_stores/book_mention_status_cache.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"

#include <QPointer>

#include <exception>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// These keys name a record type both in the dirty marks and in the pull watermarks, so the push
// and the pull of one type have to pass the same key.
const QString kBookSync = QStringLiteral("book_sync");
const QString kHighlightSync = QStringLiteral("highlight_sync");
const QString kLookupSync = QStringLiteral("dictionary_lookup_sync");
const QString kMentionedBookSync = QStringLiteral("mentioned_book_sync");

// A failed answer or an unusable one; its message is what lastError shows.
class SyncError : public std::runtime_error
{
public:
    // toStdString writes UTF-8, and the catch blocks read what() back with fromUtf8, so non-ASCII
    // text from a server answer survives the trip through std::runtime_error.
    explicit SyncError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// Dto is named by the caller and Row is deduced from the vector, as in
// arrayOf<BookSyncDto>(books).
template<class Dto, class Row>
Json arrayOf(const std::vector<Row> &rows)
{
    // Starting from Json::array() makes an empty list go out as [] and not as null. _pushBooks
    // depends on this when only one of its two lists has entries.
    Json array = Json::array();
    for (const Row &row : rows)
        array.push_back(Dto::fromRecord(row).toJson());
    return array;
}

// The inverse of arrayOf. The row type is whatever Dto::toRecord returns, so callers name only the
// Dto. The records are built in full before the caller opens its transaction, so an exception from
// one object leaves the database as it was.
template<class Dto>
auto recordsOf(const Json &answer, const char *key, const QString &userId)
{
    std::vector<decltype(Dto{}.toRecord(userId))> records;
    for (const Json &object : SyncJson::objectsOf(answer, key))
        records.push_back(Dto::fromJson(object).toRecord(userId));
    return records;
}

// Repeated uuids collapse into one entry, and the later contains() checks become hash look-ups
// instead of list scans.
QSet<QString> toSet(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

// What a run remembers between its pushes and its pulls.
struct LocalSyncService::Run
{
    // Filled by _pushHighlights and read by _pullHighlights; the look-up pair works the same way.
    // A uuid that is sent but not accepted was refused by the server. Both sets stay empty when
    // there was nothing to push, and then any record that is dirty at pull time counts as an
    // unsent local change.
    QSet<QString> sentHighlights;
    QSet<QString> acceptedHighlights;
    QSet<QString> sentLookups;
    QSet<QString> acceptedLookups;
};

LocalSyncService::LocalSyncService(SignedInAccount *authService, HttpClient *apiClient, AppDatabase *database,
                                   QString apiBaseUrl, const Clock &clock, TimerSource &timers, QObject *parent)
    : QObject(parent)
    , _authService(authService)
    , _apiClient(apiClient)
    , _database(database)
    , _apiBaseUrl(std::move(apiBaseUrl))
    , _clock(clock)
    , _timers(timers)
{
}

// Dropping the timers and watches ends their callbacks, but coroutines that are already waiting
// are not cancelled here. They find out through their QPointer when they resume.
LocalSyncService::~LocalSyncService()
{
    stop();
}

// Takes effect piecemeal: _post reads _apiClient for each request, so a run in progress uses the
// new client from its next request on, while it keeps the user id and token it began with. Watches
// that are already running stay bound to the user they were started for.
void LocalSyncService::updateDependencies(SignedInAccount *authService, HttpClient *apiClient)
{
    _authService = authService;
    _apiClient = apiClient;
}

std::optional<QString> LocalSyncService::lastErrorText() const
{
    if (!_lastError)
        return std::nullopt;
    return QStringLiteral("Exception: ") + *_lastError;
}

// --- timer and watches --------------------------------------------------------------

void LocalSyncService::start()
{
    // This return also skips the watches. If nobody was signed in at the first start, a later
    // sign-in needs stop() and then start() to get them.
    if (_syncTimer)
        return;
    QPointer<LocalSyncService> self(this);
    // The task returned by syncNow is dropped on purpose: a QCoro task starts at once and carries
    // on without its handle, and syncNow turns failures of the run into _lastError, so nobody has
    // to await it.
    _syncTimer = _timers.startPeriodic(syncInterval, [self] {
        if (self)
            self->syncNow();
    });
    // The order of the tests matters: _startWatches dereferences both the account and its user id
    // without checking them again. The id "guest" gets the timer but no watches.
    if (_authService && _authService->userId() && *_authService->userId() != QStringLiteral("guest"))
        _startWatches();
}

void LocalSyncService::stop()
{
    _syncTimer.reset();
    _stopWatches();
    _dirtyRecordCount = 0;
    _pendingOpLogCount = 0;
}

// Precondition: _authService is set and has a user id. Old watches are dropped first, so calling
// this again replaces them instead of adding a second set.
void LocalSyncService::_startWatches()
{
    _stopWatches();
    if (!_database)
        return;
    const QString userId = *_authService->userId();
    try {
        _dirtyWatch = _database->watchDirtySyncRecordCount(userId);
        _dirtyWatch->listen(this, [this](const qint64 &count) {
            _dirtyRecordCount = count;
            emit changed();
        });
        _opLogWatch = _database->watchBookOpLogCount(userId);
        _opLogWatch->listen(this, [this](const qint64 &count) {
            _pendingOpLogCount = count;
            emit changed();
        });
        _mentionedWatch = _database->watchDirtyMentionedBookCount(userId);
        // Assigning the new handle destroys the old one, which restarts the delay. With counts
        // arriving at 0 s and 1.5 s, the push runs once at 3.5 s. A count of 0 leaves a pending
        // timer alone; its push then finds no dirty rows and returns.
        _mentionedWatch->listen(this, [this](const qint64 &count) {
            if (count <= 0)
                return;
            QPointer<LocalSyncService> self(this);
            _mentionedBookPushTimer = _timers.startSingleShot(mentionedBookPushDelay, [self] {
                if (self)
                    self->pushMentionedBooksIfDirty();
            });
        });
    } catch (const std::exception &e) {
        // Failing watches cost only the live counts and the quick mentioned-book push. The
        // periodic timer was created before them and keeps running, and watches set up before the
        // exception stay active.
        qCWarning(lcSync).noquote() << QStringLiteral("Failed to watch sync counts: ") + QString::fromUtf8(e.what());
    }
}

void LocalSyncService::_stopWatches()
{
    _dirtyWatch.reset();
    _opLogWatch.reset();
    _mentionedWatch.reset();
    _mentionedBookPushTimer.reset();
}

// --- the sync run ------------------------------------------------------------------------

QCoro::Task<std::optional<std::pair<QString, QString>>> LocalSyncService::_signedInToken()
{
    // No value covers four cases alike: no account object, nobody signed in, a token request that
    // threw, and a missing or empty token. Callers treat them all as nothing to do, not as an
    // error. Nothing after the wait touches a member, so this coroutine needs no QPointer of its
    // own.
    if (!_authService || !_authService->hasSignedInUser())
        co_return std::nullopt;
    const QString userId = *_authService->userId();
    std::optional<QString> token;
    try {
        token = co_await _authService->getIdToken();
    } catch (const std::exception &) {
        token.reset();
    }
    if (!token || token->isEmpty())
        co_return std::nullopt;
    co_return std::make_pair(userId, *token);
}

// Records and logs but does not emit changed(); the caller does that once its own state is
// settled.
void LocalSyncService::_setError(const QString &message)
{
    _lastError = message;
    qCWarning(lcSync).noquote() << QStringLiteral("Sync failed: ") + message;
}

QCoro::Task<> LocalSyncService::syncNow()
{
    if (_runGuard || _isSyncing)
        co_return;
    QPointer<LocalSyncService> self(this);
    _runGuard = true;
    const std::optional<std::pair<QString, QString>> account = co_await _signedInToken();
    if (!self)
        co_return;
    // Without an account the run ends quietly: the guard is released, changed() is not emitted,
    // and an earlier _lastError stays, because it is cleared only once a run really begins.
    if (!account) {
        _runGuard = false;
        co_return;
    }
    _isSyncing = true;
    _lastError.reset();
    emit changed();

    // A null string means success. The catch block fills only this local, because it may run after
    // the service is gone; members are written after the self check below. An empty exception text
    // is replaced so that the failure still has something to show.
    QString failure;
    try {
        const QString userId = account->first;
        const QString token = account->second;
        co_await _runSync(userId, token);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty())
            failure = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    if (!failure.isNull())
        _setError(failure);
    // Both flags are cleared before changed() goes out, so a slot that calls syncNow from the
    // signal can start a new run.
    _isSyncing = false;
    _runGuard = false;
    emit changed();
}

// The steps run strictly one after another. The pushes must come before the pulls, since the pulls
// read the sets the pushes left in run; run lives in this coroutine's frame, so the references
// handed to the steps stay valid across their waits.
QCoro::Task<> LocalSyncService::_runSync(QString userId, QString token)
{
    QPointer<LocalSyncService> self(this);
    Run run;
    // Reset at the start, so a run that fails halfway shows 0 for the types it never reached, not
    // the numbers of the previous run.
    _lastPullCounts = PullCounts();
    co_await _pushBooks(userId, token);
    // Throwing skips the remaining steps. The message is never shown: syncNow catches it into a
    // local and then leaves at its own self check.
    if (!self)
        throw SyncError(QStringLiteral("sync service closed"));
    co_await _pushHighlights(userId, token, run);
    if (!self)
        throw SyncError(QStringLiteral("sync service closed"));
    co_await _pushLookups(userId, token, run);
    if (!self)
        throw SyncError(QStringLiteral("sync service closed"));
    co_await _pullBooks(userId, token);
    if (!self)
        throw SyncError(QStringLiteral("sync service closed"));
    co_await _pullHighlights(userId, token, run);
    if (!self)
        throw SyncError(QStringLiteral("sync service closed"));
    co_await _pullLookups(userId, token, run);
    if (!self)
        throw SyncError(QStringLiteral("sync service closed"));

    const QDateTime now = _clock.now();
    // Due on the first run and from 600 s on: with a last sync at 12:00:00, a run at 12:09:59 gets
    // 599 and skips, and one at 12:10:00 gets 600 and syncs. The time is stored only after the
    // callback returned, so one that throws is tried again by the next run. Without a callback the
    // time moves on all the same.
    const bool due = !_lastAiSettingsSyncAt || _lastAiSettingsSyncAt->secsTo(now) >= aiSettingsSyncIntervalSeconds;
    if (due && _stores.aiSettingsSync) {
        co_await _stores.aiSettingsSync(token);
        if (!self)
            throw SyncError(QStringLiteral("sync service closed"));
        _lastAiSettingsSyncAt = now;
    } else if (due) {
        _lastAiSettingsSyncAt = now;
    }
}

// failure is the prefix of the error text, not a result: with "Sync books push failed: ", status
// 500 and body "busy", the message is "Sync books push failed: 500 busy". The parameters are taken
// by value so that the coroutine owns them while it waits.
QCoro::Task<Json> LocalSyncService::_post(QString path, Json body, QString failure, QString token)
{
    if (!_apiClient)
        throw SyncError(failure + QStringLiteral("no HTTP client"));
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(_apiBaseUrl + path);
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = SyncJson::dump(body);
    request.timeout = HttpRequest::defaultTimeout;
    QPointer<LocalSyncService> self(this);
    const HttpResponse response = co_await _apiClient->fetch(request);
    // Callers build on this throw: the push and pull methods use _database right after awaiting
    // _post without a check of their own, which holds only because _post never returns normally
    // once the service is gone.
    if (!self)
        throw SyncError(QStringLiteral("sync service closed"));
    if (response.statusCode() < 200 || response.statusCode() > 299)
        throw SyncError(failure + QString::number(response.statusCode()) + QLatin1Char(' ')
                        + QString::fromUtf8(response.body));
    co_return SyncJson::parseAnswerObject(response.body);
}

// --- pushes ------------------------------------------------------------------------------

QCoro::Task<> LocalSyncService::_pushBooks(const QString &userId, const QString &token)
{
    const std::vector<BookSyncRecord> books = _database->getDirtyBookSyncRecords(userId);
    const std::vector<BookOpLog> opLogs = _database->getUnsyncedBookOpLogs(userId);
    // Either list is reason enough to post. Both go in one request, and the one without entries is
    // sent as an empty array.
    if (books.empty() && opLogs.empty())
        co_return;
    Json body = Json::object();
    body["bookSyncRecords"] = arrayOf<BookSyncDto>(books);
    body["bookOpLogs"] = arrayOf<BookOpLogDto>(opLogs);
    const Json answer = co_await _post(QStringLiteral("/v1/sync/books/push"), body,
                                       QStringLiteral("Sync books push failed: "), token);
    const QStringList acceptedBooks = SyncJson::stringsOf(answer, "acceptedBookUuids");
    const QStringList acceptedOps = SyncJson::stringsOf(answer, "acceptedBookOpIds");
    if (!acceptedBooks.isEmpty()) {
        _database->markBookSynced(acceptedBooks, userId);
        _database->clearDirtySyncUuids(kBookSync, userId, acceptedBooks);
    }
    if (!acceptedOps.isEmpty()) {
        _database->deleteBookOpLogs(acceptedOps);
        const QSet<QString> accepted = toSet(acceptedOps);
        // The server names accepted changes by op id, while dirty marks are kept by book uuid, so
        // the ids are mapped back through the ops that were sent. If ops 1 and 2 of book A and op
        // 3 of book B are accepted, the list becomes A, B, with A entered once.
        QStringList booksOfOps;
        for (const BookOpLog &op : opLogs) {
            if (accepted.contains(op.id) && !booksOfOps.contains(op.bookUuid))
                booksOfOps << op.bookUuid;
        }
        if (!booksOfOps.isEmpty())
            _database->clearDirtySyncUuids(kBookSync, userId, booksOfOps);
    }
    _database->cleanupPushedDeletedSyncRecords(kBookSync, userId, acceptedBooks);
}

QCoro::Task<> LocalSyncService::_pushHighlights(const QString &userId, const QString &token, Run &run)
{
    const std::vector<HighlightSyncRecord> rows = _database->getDirtyHighlightSyncRecords(userId);
    if (rows.empty())
        co_return;
    // Noted before the request, so that the pull can tell a refused highlight (sent, not accepted)
    // from one that was first changed after this point (not sent).
    for (const HighlightSyncRecord &row : rows)
        run.sentHighlights.insert(row.uuid);
    Json body = Json::object();
    body["highlightSyncRecords"] = arrayOf<HighlightSyncDto>(rows);
    const Json answer = co_await _post(QStringLiteral("/v1/sync/highlights/push"), body,
                                       QStringLiteral("Sync highlights push failed: "), token);
    const QStringList accepted = SyncJson::stringsOf(answer, "acceptedHighlightUuids");
    // Kept for the pull because the marks are cleared on the next line: an accepted uuid that is
    // dirty again by then must have been edited since.
    run.acceptedHighlights = toSet(accepted);
    _database->clearDirtySyncUuids(kHighlightSync, userId, accepted);
    _database->cleanupPushedDeletedSyncRecords(kHighlightSync, userId, accepted);
}

// Mirrors _pushHighlights with the look-up sets of run. A change to the bookkeeping in one of them
// belongs in the other too, as both pulls share withoutLocalChanges.
QCoro::Task<> LocalSyncService::_pushLookups(const QString &userId, const QString &token, Run &run)
{
    const std::vector<DictionaryLookupSyncRecord> rows = _database->getDirtyDictionaryLookupSyncRecords(userId);
    if (rows.empty())
        co_return;
    for (const DictionaryLookupSyncRecord &row : rows)
        run.sentLookups.insert(row.uuid);
    Json body = Json::object();
    body["dictionaryLookupSyncRecords"] = arrayOf<DictionaryLookupSyncDto>(rows);
    const Json answer = co_await _post(QStringLiteral("/v1/sync/dictionary-lookups/push"), body,
                                       QStringLiteral("Sync dictionary lookups push failed: "), token);
    const QStringList accepted = SyncJson::stringsOf(answer, "acceptedDictionaryLookupUuids");
    run.acceptedLookups = toSet(accepted);
    _database->clearDirtySyncUuids(kLookupSync, userId, accepted);
    _database->cleanupPushedDeletedSyncRecords(kLookupSync, userId, accepted);
}

// Takes no Run, because _pullMentionedBooks does not compare its records with what was pushed.
QCoro::Task<> LocalSyncService::_pushMentionedBooks(const QString &userId, const QString &token)
{
    const std::vector<MentionedBook> rows = _database->getDirtyMentionedBookSyncRecords(userId);
    if (rows.empty())
        co_return;
    Json body = Json::object();
    body["mentionedBookSyncRecords"] = arrayOf<MentionedBookSyncDto>(rows);
    const Json answer = co_await _post(QStringLiteral("/v1/sync/mentioned-books/push"), body,
                                       QStringLiteral("Sync mentioned books push failed: "), token);
    const QStringList accepted = SyncJson::stringsOf(answer, "acceptedMentionedBookUuids");
    _database->clearDirtySyncUuids(kMentionedBookSync, userId, accepted);
    _database->cleanupPushedDeletedSyncRecords(kMentionedBookSync, userId, accepted);
}

// --- pulls -------------------------------------------------------------------------------

QCoro::Task<Json> LocalSyncService::_pullAnswer(const QString &syncType, const QString &path, const QString &failure,
                                                const QString &userId, const QString &token)
{
    // The watermark is only read here and written in _finishPull. A pull that fails in between
    // therefore sends the same lastPullTime again next time.
    const std::optional<QDateTime> watermark = _database->getLastPullTime(syncType, userId);
    Json body = Json::object();
    body["lastPullTime"] = SyncJson::time(watermark);
    const Json answer = co_await _post(path, body, failure, token);
    co_return answer;
}

// Must be called inside the transaction that stores the records. The server's own time is
// preferred because it goes back to the server as the next lastPullTime; the local clock is used
// only when the answer carries no time.
void LocalSyncService::_finishPull(const QString &syncType, const QString &userId, const Json &answer)
{
    const std::optional<QDateTime> serverTime = SyncJson::optionalTime(answer, "serverSyncTime");
    _database->saveLastPullTime(syncType, userId, serverTime ? *serverTime : _clock.now());
}

QCoro::Task<> LocalSyncService::_pullBooks(const QString &userId, const QString &token)
{
    const Json answer = co_await _pullAnswer(kBookSync, QStringLiteral("/v1/sync/books/pull"),
                                             QStringLiteral("Sync books pull failed: "), userId, token);
    const std::vector<BookSyncRecord> records = recordsOf<BookSyncDto>(answer, "bookSyncRecords", userId);
    // Read the watermark before storing, so a bad one stores nothing.
    SyncJson::optionalTime(answer, "serverSyncTime");
    // The records and the watermark land together or not at all.
    _database->transaction([&] {
        // Books are handed over as received; the filter that protects local changes of highlights
        // and look-ups is not applied here.
        _database->applyPulledBookSyncRecords(records);
        _finishPull(kBookSync, userId, answer);
    });
    _lastPullCounts.books = int(records.size());
}

namespace {

// Drops the pulled records that would overwrite a local change made since
// this run's push: dirty now, and either not sent or accepted (so edited
// again after the push). A sent and refused record takes the server's copy.
template<class Row>
std::vector<Row> withoutLocalChanges(std::vector<Row> records, const QSet<QString> &dirtyNow,
                                     const QSet<QString> &sent, const QSet<QString> &accepted)
{
    std::vector<Row> kept;
    kept.reserve(records.size());
    for (Row &record : records) {
        // Example: A, B and C are dirty now, B and C were sent, and only B was accepted. Of the
        // pulled A, B, C and D, A is dropped as never sent and B as edited again after its push; C
        // is kept because the server refused the local version, and D because it has no local
        // change. The test relies on the push having cleared the marks of accepted records. A
        // dropped record's local version is still dirty, so the next run pushes it.
        if (dirtyNow.contains(record.uuid) && (!sent.contains(record.uuid) || accepted.contains(record.uuid)))
            continue;
        kept.push_back(std::move(record));
    }
    return kept;
}

} // namespace

QCoro::Task<> LocalSyncService::_pullHighlights(const QString &userId, const QString &token, const Run &run)
{
    QPointer<LocalSyncService> self(this);
    const Json answer = co_await _pullAnswer(kHighlightSync, QStringLiteral("/v1/sync/highlights/pull"),
                                             QStringLiteral("Sync highlights pull failed: "), userId, token);
    std::vector<HighlightSyncRecord> records = recordsOf<HighlightSyncDto>(answer, "highlightSyncRecords", userId);
    SyncJson::optionalTime(answer, "serverSyncTime");
    // Taken before the filter, as is the count below: both describe what the server sent. The
    // stores are thus refreshed even if the filter drops every record.
    const bool cameRecords = !records.empty();
    _lastPullCounts.highlights = int(records.size());
    // Read after the answer has arrived, so edits made while the request was waiting are protected
    // too. Reading it before the wait would let the pull overwrite them.
    const QSet<QString> dirtyNow = toSet(_database->getDirtySyncUuids(kHighlightSync, userId));
    records = withoutLocalChanges(std::move(records), dirtyNow, run.sentHighlights, run.acceptedHighlights);
    _database->transaction([&] {
        _database->applyPulledHighlightSyncRecords(records);
        _finishPull(kHighlightSync, userId, answer);
    });
    if (!cameRecords)
        co_return;
    AppDatabase *database = _database;
    if (HighlightManager *highlights = _stores.highlights) {
        co_await highlights->init(database, userId);
        // Guards the read of _stores below. Returning is enough here, since _runSync makes the
        // same check next and stops the run.
        if (!self)
            co_return;
    }
    // Pulled highlights reload the look-up manager as well, not just the highlight manager.
    if (DictionaryLookupManager *lookups = _stores.lookups)
        co_await lookups->init(database, userId);
}

// Same sequence as _pullHighlights, but only the look-up manager is reloaded. That is the last
// step and no member is used after it, so no self check is needed.
QCoro::Task<> LocalSyncService::_pullLookups(const QString &userId, const QString &token, const Run &run)
{
    const Json answer = co_await _pullAnswer(kLookupSync, QStringLiteral("/v1/sync/dictionary-lookups/pull"),
                                             QStringLiteral("Sync dictionary lookups pull failed: "), userId, token);
    std::vector<DictionaryLookupSyncRecord> records =
        recordsOf<DictionaryLookupSyncDto>(answer, "dictionaryLookupSyncRecords", userId);
    SyncJson::optionalTime(answer, "serverSyncTime");
    const bool cameRecords = !records.empty();
    _lastPullCounts.dictionaryLookups = int(records.size());
    const QSet<QString> dirtyNow = toSet(_database->getDirtySyncUuids(kLookupSync, userId));
    records = withoutLocalChanges(std::move(records), dirtyNow, run.sentLookups, run.acceptedLookups);
    _database->transaction([&] {
        _database->applyPulledDictionaryLookupSyncRecords(records);
        _finishPull(kLookupSync, userId, answer);
    });
    if (!cameRecords)
        co_return;
    AppDatabase *database = _database;
    if (DictionaryLookupManager *lookups = _stores.lookups)
        co_await lookups->init(database, userId);
}

// Runs outside syncNow, so it neither filters against a Run nor adds to _lastPullCounts. The
// status cache is reloaded only when records came, and only after the transaction, so that it
// reads the stored state.
QCoro::Task<> LocalSyncService::_pullMentionedBooks(const QString &userId, const QString &token)
{
    const Json answer = co_await _pullAnswer(kMentionedBookSync, QStringLiteral("/v1/sync/mentioned-books/pull"),
                                             QStringLiteral("Sync mentioned books pull failed: "), userId, token);
    const std::vector<MentionedBook> records =
        recordsOf<MentionedBookSyncDto>(answer, "mentionedBookSyncRecords", userId);
    SyncJson::optionalTime(answer, "serverSyncTime");
    _database->transaction([&] {
        _database->applyPulledMentionedBookSyncRecords(records);
        _finishPull(kMentionedBookSync, userId, answer);
    });
    if (records.empty())
        co_return;
    AppDatabase *database = _database;
    if (BookMentionStatusCache *statuses = _stores.mentionStatuses)
        co_await statuses->reload(database, userId);
}

// --- mentioned books -------------------------------------------------------------------

QCoro::Task<> LocalSyncService::pushMentionedBooksIfDirty()
{
    co_await _guardedMentionedBookOperation(_isPushingMentionedBooks, true);
}

QCoro::Task<> LocalSyncService::pullMentionedBooksNow()
{
    co_await _guardedMentionedBookOperation(_isPullingMentionedBooks, false);
}

// guard is one of the service's own flags, passed by reference so that push and pull share this
// code yet block only themselves. A push, a pull and a syncNow run may overlap, as none looks at
// another's flag.
QCoro::Task<> LocalSyncService::_guardedMentionedBookOperation(bool &guard, bool push)
{
    if (guard)
        co_return;
    QPointer<LocalSyncService> self(this);
    guard = true;
    const std::optional<std::pair<QString, QString>> account = co_await _signedInToken();
    if (!self)
        co_return;
    QString failure;
    if (account) {
        try {
            // The push and pull helpers take these strings by reference, so they have to live in
            // this frame until the awaited call is done.
            const QString userId = account->first;
            const QString token = account->second;
            if (push)
                co_await _pushMentionedBooks(userId, token);
            else
                co_await _pullMentionedBooks(userId, token);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    // Has to come before the guard is reset: guard refers to a member, so writing it after the
    // service is destroyed would touch freed memory.
    if (!self)
        co_return;
    // Reached with or without an account and after a failure, so the flag cannot stay set and
    // block later calls. A success emits nothing from here and leaves an earlier _lastError in
    // place.
    guard = false;
    if (!failure.isNull()) {
        _setError(failure);
        emit changed();
    }
}
