#pragma once

#include "core/utils/timer_source.h"
#include "core/utils/write_failure.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class AppDatabase;
class Clock;
class HttpClient;
class QWidget;
class ReadingSessionLock;
class SignedInAccount;

// How long the user of one window really reads each book.
//
//   no session ──startSession (row inserted, lock taken)──▶ session open
//   session open ──endSession──▶ no session (row finished, upload started)
//   startSession while open: the old session is ended first.
//
// While a session is open a 5 s tick counts 5 seconds when the application
// is in the foreground and the last activity is at most 180 s old, and
// writes a heartbeat to the row every 30 s. Activity is any input in the
// window (press, drag, wheel, touch, gesture, key; hover is not), a
// progress report, or the application coming back to the foreground.
//
// Each open session holds a ReadingSessionLock. Start-up recovery finishes
// only the unfinished sessions whose lock it can take, so a live session
// of another window (idle or not) is never cut short.
//
// Upload and statistics use a plain HTTP client with only the bearer token.
//
// A row that cannot be written (a full disk, a library open read-only) is
// logged and told through writeFailed; the session goes on counting, and
// reading never waits for it. A session whose first row could not be
// written is written at its next heartbeat or at its end, once it can be.
class ReadingTrackerService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds tickInterval{5};
    static constexpr qint64 heartbeatSeconds = 30;
    static constexpr qint64 idleCutoffSeconds = 180;
    static constexpr std::chrono::milliseconds uploadTimeout{30000};

    // lockFolder: where the session locks live (shared by all windows).
    ReadingTrackerService(const Clock &clock, TimerSource &timers, QString lockFolder, QObject *parent = nullptr);
    ~ReadingTrackerService() override;

    // Stores the database and follows the application state.
    QCoro::Task<> init(AppDatabase *database);
    void setAuthService(SignedInAccount *authService) { _authService = authService; }
    SignedInAccount *authService() const { return _authService; }
    void setApiBaseUrl(const QString &url) { _apiBaseUrl = url; }
    // The plain client of uploads (a NetworkHttpClient unless set).
    void setUploadClient(std::shared_ptr<HttpClient> client) { _uploadClient = std::move(client); }
    // The window whose input counts as activity.
    void setActivityWindow(QWidget *window) { _activityWindow = window; }

    QCoro::Task<> startSession(QString bookUuid, QString userId, double startProgress);
    QCoro::Task<> endSession();
    void onProgressChanged(double progress);
    void notifyActivity();
    // Finishes the sessions nobody holds and uploads; answers how many it
    // finished.
    QCoro::Task<int> recoverOrphanSessions();
    QCoro::Task<> uploadDirtyRecords();
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    bool isInitialized() const { return _database != nullptr; }
    bool isApplicationActive() const { return _isAppResumed; }
    std::optional<QString> sessionUuid() const { return _sessionUuid; }
    // The book of the open session.
    std::optional<QString> sessionBookUuid() const { return _sessionBookUuid; }
    qint64 activeSeconds() const { return _activeSeconds; }
    double currentProgress() const { return _currentProgress; }
    QDateTime lastActivityAt() const { return _lastActivityAt; }
    bool isUploading() const { return _isUploading; }
    QString lockFolder() const { return _lockFolder; }

signals:
    // A session row of the book could not be written: its start, a
    // heartbeat or its end.
    void writeFailed(const QString &bookUuid, const WriteFailure &failure);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _tick();
    void _writeHeartbeat();
    // The open session's first row, when its start could not write it.
    void _insertSessionRowIfMissing();
    void _stopListening();
    bool _isCountingActive() const;
    bool _belongsToWindow(QObject *watched) const;

    const Clock &_clock;
    TimerSource &_timers;
    QString _lockFolder;
    AppDatabase *_database = nullptr;
    SignedInAccount *_authService = nullptr;
    QString _apiBaseUrl;
    std::shared_ptr<HttpClient> _uploadClient;
    QPointer<QWidget> _activityWindow;

    std::optional<QString> _sessionUuid;
    std::optional<QString> _sessionBookUuid;
    QString _sessionUserId;
    QDateTime _sessionStartAt;
    double _sessionStartProgress = 0.0;
    bool _sessionRowStored = false;
    std::unique_ptr<ReadingSessionLock> _sessionLock;
    qint64 _activeSeconds = 0;
    double _currentProgress = 0.0;
    QDateTime _lastActivityAt;
    QDateTime _lastHeartbeatAt;
    bool _isAppResumed = true;
    bool _listening = false;
    std::unique_ptr<TimerSource::Handle> _tickTimer;
    bool _isUploading = false;
};
