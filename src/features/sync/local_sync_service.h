#pragma once

#include "core/database/watched_query.h"
#include "core/utils/timer_source.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;
class BookMentionStatusCache;
class Clock;
class DictionaryLookupManager;
class HighlightManager;
class HttpClient;
class SignedInAccount;

// What a sync run refreshes after a pull brought records, and the AI
// settings sync it runs every 10 minutes at most. Any of them may be absent.
struct SyncStores
{
    HighlightManager *highlights = nullptr;
    DictionaryLookupManager *lookups = nullptr;
    BookMentionStatusCache *mentionStatuses = nullptr;
    // Given the identity token; handles its own failures.
    std::function<QCoro::Task<>(QString token)> aiSettingsSync;
};

// The main window's cloud synchronisation of the signed-in user's books,
// per-field book changes, highlights, saved look-ups and mentioned books.
//
// The database marks every local change dirty (sync_dirty_records, plus one
// book_op_logs row per changed field of a cloud-tracked book) and keeps one
// pull watermark per type and user. A sync run:
//
//   idle ──syncNow (signed in, token)──▶ running (isSyncing)
//     push books ─▶ push highlights ─▶ push look-ups
//     ─▶ pull books ─▶ pull highlights ─▶ pull look-ups
//     ─▶ AI settings sync (when 10 minutes have passed) ─▶ idle
//   any failure stops the run where it happens and lands in lastError.
//
// Invariants the run keeps:
//  - a dirty mark is removed only for what the server accepted, so refused
//    or unsent records go again next run;
//  - a watermark moves only after its whole pull was stored, so an
//    unreadable answer is asked for again;
//  - a pulled highlight or look-up never overwrites a local change made
//    since this run's push (its uuid is dirty now and was either not sent
//    or was accepted and edited again);
//  - at most one run at a time (the guard is taken before the first wait).
//
// Mentioned books have their own push (2 s after the last local change,
// fed by a watch) and their own pull, each with its own guard. Timers come
// from the TimerSource and times from the Clock, so tests move time by hand.
class LocalSyncService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds syncInterval{60};
    static constexpr std::chrono::seconds mentionedBookPushDelay{2};
    static constexpr qint64 aiSettingsSyncIntervalSeconds = 600;

    LocalSyncService(SignedInAccount *authService, HttpClient *apiClient, AppDatabase *database,
                     QString apiBaseUrl, const Clock &clock, TimerSource &timers, QObject *parent = nullptr);
    ~LocalSyncService() override;

    void setStores(SyncStores stores) { _stores = std::move(stores); }
    void updateDependencies(SignedInAccount *authService, HttpClient *apiClient);

    SignedInAccount *authService() const { return _authService; }
    HttpClient *httpClient() const { return _apiClient; }
    AppDatabase *database() const { return _database; }

    // Starts the 60 s run timer (first run after 60 s) and, for a signed-in
    // user, the watches. A second start keeps the one timer.
    void start();
    // Stops the timer, the watches and the debounce; the counts become 0.
    void stop();
    bool isStarted() const { return _syncTimer != nullptr; }

    // One sync run; never raises (failures land in lastError).
    QCoro::Task<> syncNow();
    QCoro::Task<> pushMentionedBooksIfDirty();
    QCoro::Task<> pullMentionedBooksNow();

    bool isSyncing() const { return _isSyncing; }
    // The message of the last failure ("Sync highlights push failed: 500
    // …"), or none.
    std::optional<QString> lastError() const { return _lastError; }
    // As the library shows it: "Exception: " and the message.
    std::optional<QString> lastErrorText() const;
    qint64 dirtyRecordCount() const { return _dirtyRecordCount; }
    qint64 pendingOpLogCount() const { return _pendingOpLogCount; }
    std::optional<QDateTime> lastAiSettingsSyncAt() const { return _lastAiSettingsSyncAt; }
    // Records the pulls of the last run brought, per type (as received).
    struct PullCounts
    {
        int books = 0;
        int highlights = 0;
        int dictionaryLookups = 0;
    };
    PullCounts lastPullCounts() const { return _lastPullCounts; }

signals:
    void changed();

private:
    struct Run;

    QCoro::Task<> _runSync(QString userId, QString token);
    QCoro::Task<nlohmann::ordered_json> _post(QString path, nlohmann::ordered_json body, QString failure,
                                               QString token);
    QCoro::Task<> _pushBooks(const QString &userId, const QString &token);
    QCoro::Task<> _pushHighlights(const QString &userId, const QString &token, Run &run);
    QCoro::Task<> _pushLookups(const QString &userId, const QString &token, Run &run);
    QCoro::Task<> _pushMentionedBooks(const QString &userId, const QString &token);
    QCoro::Task<> _pullBooks(const QString &userId, const QString &token);
    QCoro::Task<> _pullHighlights(const QString &userId, const QString &token, const Run &run);
    QCoro::Task<> _pullLookups(const QString &userId, const QString &token, const Run &run);
    QCoro::Task<> _pullMentionedBooks(const QString &userId, const QString &token);
    // One mentioned-book push or pull under its own guard; failures go to
    // lastError.
    QCoro::Task<> _guardedMentionedBookOperation(bool &guard, bool push);
    // The pull of one type up to its records; the caller stores them and
    // then calls _finishPull.
    QCoro::Task<nlohmann::ordered_json> _pullAnswer(const QString &syncType, const QString &path,
                                                     const QString &failure, const QString &userId,
                                                     const QString &token);
    void _finishPull(const QString &syncType, const QString &userId, const nlohmann::ordered_json &answer);
    // The user and token of a signed-in account; none otherwise.
    QCoro::Task<std::optional<std::pair<QString, QString>>> _signedInToken();
    void _startWatches();
    void _stopWatches();
    void _setError(const QString &message);

    SignedInAccount *_authService;
    HttpClient *_apiClient;
    AppDatabase *_database;
    QString _apiBaseUrl;
    const Clock &_clock;
    TimerSource &_timers;
    SyncStores _stores;

    std::unique_ptr<TimerSource::Handle> _syncTimer;
    std::unique_ptr<TimerSource::Handle> _mentionedBookPushTimer;
    std::unique_ptr<WatchedQuery<qint64>> _dirtyWatch;
    std::unique_ptr<WatchedQuery<qint64>> _opLogWatch;
    std::unique_ptr<WatchedQuery<qint64>> _mentionedWatch;

    bool _runGuard = false; // taken before the token wait, so two calls run once
    bool _isSyncing = false;
    bool _isPushingMentionedBooks = false;
    bool _isPullingMentionedBooks = false;
    std::optional<QString> _lastError;
    std::optional<QDateTime> _lastAiSettingsSyncAt;
    PullCounts _lastPullCounts;
    qint64 _dirtyRecordCount = 0;
    qint64 _pendingOpLogCount = 0;
};
