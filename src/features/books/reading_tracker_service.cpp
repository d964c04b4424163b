/*
 * Measures active reading time per session and keeps it in the database until the server has
 * accepted it. startSession takes the session's lock, stores a row, installs an event filter and
 * starts a timer; input events and progress changes move the last activity time, and each tick
 * adds time only while that is recent and the application is active. Heartbeats save the running
 * figures, and endSession finishes the row and starts an upload. recoverOrphanSessions does the
 * same for rows that other runs left unfinished. init must come first, since without a database
 * these calls do nothing.
 */
#include "features/books/reading_tracker_service.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/network/network_http_client.h"
#include "core/network/signed_in_account.h"
#include "core/sync/sync_json.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "features/books/reading_session_lock.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QUuid>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

ReadingTrackerService::ReadingTrackerService(const Clock &clock, TimerSource &timers, QString lockFolder,
                                             QObject *parent)
    : QObject(parent)
    , _clock(clock)
    , _timers(timers)
    , _lockFolder(std::move(lockFolder))
    , _lastActivityAt(clock.now())
    , _lastHeartbeatAt(clock.now())
{
}

// A running session is not finished here. Its lock goes with the member, so a stored row can be
// finished by a later recovery.
ReadingTrackerService::~ReadingTrackerService()
{
    _stopListening();
}

QCoro::Task<> ReadingTrackerService::init(AppDatabase *database)
{
    // Later calls return here, which keeps the state signal from being connected twice.
    if (_database)
        co_return;
    _database = database;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &ReadingTrackerService::didChangeAppLifecycleState);
    }
    co_return;
}

// --- sessions ----------------------------------------------------------------------------

QCoro::Task<> ReadingTrackerService::startSession(QString bookUuid, QString userId, double startProgress)
{
    if (!_database)
        co_return;
    QPointer<ReadingTrackerService> self(this);
    // An earlier session is finished before any field is overwritten, because endSession still
    // reads its seconds and progress from them. The tracker may be gone once that returns, hence
    // the check of self.
    if (_sessionUuid) {
        co_await endSession();
        if (!self)
            co_return;
    }
    const QDateTime now = _clock.now();
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    _activeSeconds = 0;
    _currentProgress = startProgress;
    _lastActivityAt = now;
    _lastHeartbeatAt = now;
    _isAppResumed = true;

    // The lock comes first, so no other window's recovery can see the row
    // unheld.
    std::unique_ptr<ReadingSessionLock> lock = ReadingSessionLock::tryTake(_lockFolder, uuid);
    // A missing lock does not stop the tracking; the session goes on without one.
    if (!lock)
        qCWarning(lcLibrary).noquote() << QStringLiteral("ReadingTracker: could not lock session ") + uuid;
    // These fields are set before the insert because _insertSessionRowIfMissing builds the row
    // from them. They also let a later heartbeat write the same row, with the original start time,
    // if the insert fails now.
    _sessionUuid = uuid;
    _sessionBookUuid = bookUuid;
    _sessionUserId = userId;
    _sessionStartAt = now;
    _sessionStartProgress = startProgress;
    _sessionRowStored = false;
    _sessionLock = std::move(lock);
    // The session counts even when its row cannot be written now: the
    // heartbeat or the end writes it once it can.
    std::optional<WriteFailure> failure;
    try {
        _insertSessionRowIfMissing();
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("ReadingTracker: failed to insert session: ") + errorText(e);
        failure = DatabaseError::writeFailureOf(e);
    }
    // Installed on the application object, the filter sees the events of all its windows;
    // _belongsToWindow narrows them down.
    if (!_listening) {
        QCoreApplication::instance()->installEventFilter(this);
        _listening = true;
    }
    // The callback holds a guarded pointer, so a tick that comes after the tracker's destruction
    // does nothing.
    QPointer<ReadingTrackerService> tracker(this);
    _tickTimer = _timers.startPeriodic(tickInterval, [tracker] {
        if (tracker)
            tracker->_tick();
    });
    // Emitted last, when the timer and the filter are in place, so a receiver meets a fully
    // started session.
    if (failure)
        emit writeFailed(bookUuid, *failure);
}

// Called from the start, each heartbeat and the end, and writes the row once per session. The flag
// is set only after the insert has returned, so a throwing insert is tried again by the next
// caller. The new row has the start as its last activity and equal start and end progress.
void ReadingTrackerService::_insertSessionRowIfMissing()
{
    if (_sessionRowStored || !_sessionUuid || !_database)
        return;
    ReadingSessionRecordsCompanion row = ReadingSessionRecordsCompanion::insert(
        *_sessionUuid, _sessionBookUuid.value_or(QString()), _sessionStartAt, _sessionStartAt,
        {.userId = _sessionUserId, .startProgress = _sessionStartProgress, .endProgress = _sessionStartProgress});
    _database->insertReadingSession(row);
    _sessionRowStored = true;
}

QCoro::Task<> ReadingTrackerService::endSession()
{
    if (!_database || !_sessionUuid)
        co_return;
    // Copied because the members are reset below, while the failure signal still needs the book.
    const QString uuid = *_sessionUuid;
    const QString bookUuid = _sessionBookUuid.value_or(QString());
    const qint64 seconds = _activeSeconds;
    const double progress = _currentProgress;
    _stopListening();
    std::optional<WriteFailure> failure;
    try {
        // The row may still be missing if earlier inserts failed; finishing needs it to exist.
        _insertSessionRowIfMissing();
        _database->finishReadingSession(uuid, seconds, _clock.now(), progress);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("ReadingTracker: failed to finish session: ") + errorText(e);
        failure = DatabaseError::writeFailureOf(e);
    }
    // The session is over even when the write failed, so it is cleared in both cases and a new one
    // can start.
    _sessionUuid.reset();
    _sessionBookUuid.reset();
    _sessionRowStored = false;
    // The row is finished (or left for recovery): the lock may go.
    _sessionLock.reset();
    // Sent after the state is cleared, so a receiver no longer finds the old session active.
    if (failure)
        emit writeFailed(bookUuid, *failure);
    // Not awaited: the upload goes on by itself, and whoever ends a session does not wait for the
    // network.
    uploadDirtyRecords();
    co_return;
}

void ReadingTrackerService::_stopListening()
{
    _tickTimer.reset();
    if (_listening) {
        // The destructor calls this too, possibly when the application object no longer exists.
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeEventFilter(this);
        _listening = false;
    }
}

bool ReadingTrackerService::_isCountingActive() const
{
    // The limit is inclusive: with a cutoff of 60 seconds, 60000 ms since the last activity still
    // counts and 60001 ms does not.
    return _isAppResumed && _lastActivityAt.msecsTo(_clock.now()) <= idleCutoffSeconds * 1000;
}

void ReadingTrackerService::_tick()
{
    if (!_sessionUuid)
        return;
    if (_isCountingActive())
        _activeSeconds += tickInterval.count();
    // Checked on idle ticks too, so the row keeps being saved while no time is added.
    if (_lastHeartbeatAt.msecsTo(_clock.now()) >= heartbeatSeconds * 1000)
        _writeHeartbeat();
}

void ReadingTrackerService::_writeHeartbeat()
{
    if (!_sessionUuid || !_database)
        return;
    // Set before the write, so a failing database is tried again after a full heartbeat interval
    // and not on every tick.
    _lastHeartbeatAt = _clock.now();
    try {
        _insertSessionRowIfMissing();
        // Stores the time of the last activity, not the time of this write, so an idle stretch
        // does not move it forward.
        _database->updateReadingSessionHeartbeat(*_sessionUuid, _activeSeconds, _lastActivityAt.toUTC(),
                                                 _currentProgress);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("ReadingTracker: heartbeat persist failed: ") + errorText(e);
        emit writeFailed(_sessionBookUuid.value_or(QString()), DatabaseError::writeFailureOf(e));
    }
}

void ReadingTrackerService::notifyActivity()
{
    if (_sessionUuid)
        _lastActivityAt = _clock.now();
}

void ReadingTrackerService::onProgressChanged(double progress)
{
    if (!_sessionUuid)
        return;
    // Progress is kept as a fraction: 1.2 is stored as 1.0 and -0.1 as 0.0. A change also counts
    // as activity, even without an input event.
    _currentProgress = std::clamp(progress, 0.0, 1.0);
    notifyActivity();
}

void ReadingTrackerService::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    // Only the active state counts as resumed. Going from inactive on to suspended is no change
    // for this test, so the heartbeat is written once, on leaving the active state.
    const bool resumed = state == Qt::ApplicationActive;
    if (resumed == _isAppResumed)
        return;
    _isAppResumed = resumed;
    // Coming back counts as activity; otherwise a long absence would leave the session idle until
    // the next input.
    if (resumed)
        notifyActivity();
    else if (_sessionUuid)
        _writeHeartbeat();
}

bool ReadingTrackerService::_belongsToWindow(QObject *watched) const
{
    // Without a chosen window, input anywhere in the application counts.
    if (!_activityWindow)
        return true;
    // Qt delivers input to the native QWindow as well as to widgets, so both kinds are matched: a
    // widget by its top-level window, a QWindow by the handle of the chosen one.
    if (watched->isWidgetType())
        return static_cast<QWidget *>(watched)->window() == _activityWindow;
    if (auto *window = qobject_cast<QWindow *>(watched))
        return window == _activityWindow->windowHandle();
    return false;
}

bool ReadingTrackerService::eventFilter(QObject *watched, QEvent *event)
{
    bool activity = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::NativeGesture:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        activity = true;
        break;
    case QEvent::MouseMove:
        // A move without a held button is a hover.
        activity = static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton;
        break;
    default:
        break;
    }
    // The window is looked up last, only for events that count as activity during a session, since
    // this filter runs for every event of the application.
    if (activity && _sessionUuid && _belongsToWindow(watched))
        notifyActivity();
    return false; // never consumes the event
}

// --- recovery and upload ---------------------------------------------------------------

QCoro::Task<int> ReadingTrackerService::recoverOrphanSessions()
{
    if (!_database)
        co_return 0;
    QPointer<ReadingTrackerService> self(this);
    int finished = 0;
    try {
        QStringList orphans;
        // Holds the locks until the rows are finished. Releasing each one right after the test
        // would let another window take the same session in between.
        std::vector<std::unique_ptr<ReadingSessionLock>> taken;
        for (const QString &uuid : _database->getUnfinishedReadingSessionUuids()) {
            // Compared by uuid and not left to the lock, because the running session may have
            // failed to get one.
            if (_sessionUuid && *_sessionUuid == uuid)
                continue;
            std::unique_ptr<ReadingSessionLock> lock = ReadingSessionLock::tryTake(_lockFolder, uuid);
            if (!lock)
                continue; // a live window holds it
            orphans << uuid;
            taken.push_back(std::move(lock));
        }
        finished = _database->finishOrphanReadingSessions(orphans);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("ReadingTracker: orphan recovery failed: ") + errorText(e);
    }
    // Runs even when the recovery failed, so sessions finished earlier are still sent. The count
    // is returned only after this upload has ended.
    co_await uploadDirtyRecords();
    if (!self)
        co_return finished;
    co_return finished;
}

QCoro::Task<> ReadingTrackerService::uploadDirtyRecords()
{
    // One upload runs at a time. A call during a running one returns at once, and sessions
    // finished meanwhile wait for the next call.
    if (!_database || !_authService || _isUploading)
        co_return;
    if (!_authService->hasSignedInUser())
        co_return;
    QPointer<ReadingTrackerService> self(this);
    const QString userId = *_authService->userId();
    _isUploading = true;
    QString failure;
    try {
        const std::vector<ReadingSessionRecord> sessions = _database->getFinishedUnuploadedReadingSessions(userId);
        std::optional<QString> token;
        // With nothing to send, no token is requested and the block below is skipped.
        if (!sessions.empty())
            token = co_await _authService->getIdToken();
        // The tracker may have been destroyed while the token was fetched, and the code below uses
        // its members.
        if (self && token && !token->isEmpty()) {
            nlohmann::ordered_json records = nlohmann::ordered_json::array();
            for (const ReadingSessionRecord &session : sessions) {
                nlohmann::ordered_json record = nlohmann::ordered_json::object();
                record["uuid"] = session.uuid.toStdString();
                record["bookUuid"] = session.bookUuid.toStdString();
                record["startAt"] = SyncJson::time(session.startAt);
                // Without an end time the last activity stands in for it.
                record["endAt"] = SyncJson::time(session.endAt.value_or(session.lastActiveAt));
                record["activeSeconds"] = session.activeSeconds;
                records.push_back(record);
            }
            nlohmann::ordered_json body = nlohmann::ordered_json::object();
            body["readingRecords"] = records;
            if (!_uploadClient)
                _uploadClient = std::make_shared<NetworkHttpClient>();
            // This copy keeps the client alive for the request even if the tracker is destroyed
            // meanwhile.
            std::shared_ptr<HttpClient> client = _uploadClient;
            HttpRequest request;
            request.method = "POST";
            request.url = QUrl(_apiBaseUrl + QStringLiteral("/v1/reading-records/push"));
            request.setHeader("Authorization", "Bearer " + token->toUtf8());
            request.setHeader("Content-Type", "application/json");
            request.body = SyncJson::dump(body);
            request.timeout = uploadTimeout;
            const HttpResponse response = co_await client->fetch(request);
            if (response.statusCode() < 200 || response.statusCode() > 299)
                throw std::runtime_error((QStringLiteral("Reading records push failed: ")
                                          + QString::number(response.statusCode()) + QLatin1Char(' ')
                                          + QString::fromUtf8(response.body))
                                             .toStdString());
            const nlohmann::ordered_json answer = SyncJson::parseAnswerObject(response.body);
            // Only the uuids the server names are marked. A session it leaves out stays unuploaded
            // and is sent again by the next upload.
            if (self)
                _database->markReadingSessionsUploaded(SyncJson::stringsOf(answer, "acceptedReadingRecordUuids"));
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("ReadingTracker: upload failed: ") + failure;
    // Reached after success and failure alike; a flag left set would block later uploads.
    if (self)
        _isUploading = false;
}
