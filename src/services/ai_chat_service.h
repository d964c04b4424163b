#pragma once

#include "core/utils/write_failure.h"
#include "services/ai_service.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "core/utils/timer_source.h"

class Clock;

// One conversation of the library chat. A value: changes make a new one
// with copyWith, which keeps the id.
struct AIChatSession
{
    QString id;
    QString title;
    QList<ChatMessage> messages;
    // Local time of the last choice or change.
    QDateTime updatedAt;

    AIChatSession copyWith(const std::optional<QString> &newTitle,
                           const std::optional<QList<ChatMessage>> &newMessages, const QDateTime &newUpdatedAt) const;

    // Turns as history for the next question: the text of each turn that
    // has text. A failure never goes back to the provider: it lives in the
    // turn's error (older answers give theirs up as the file is read).
    static QList<ChatMessage> asHistory(const QList<ChatMessage> &turns);

    bool operator==(const AIChatSession &) const = default;
};

// The library chat's conversations of one user, newest first, and the
// current one. They live in "ai_chat_sessions_<user>.json" in the documents
// folder (every character of the id outside [a-zA-Z0-9_] becomes "_").
//
// The file is replaced atomically on every change, so a crash or a full
// disk leaves the previous version. Other windows of the same user keep
// their own lists over the same file, so a write first merges what is in the
// file by session id (see _mergeWithStored): sessions another window added
// or changed are kept, and a session another window deleted stays deleted
// unless this window changed its turns since. A file that cannot be decoded is never
// written over: before the first write it is renamed to
// "<name>.corrupt-<yyyyMMddHHmmss>" and that is logged.
//
// While an answer streams in, the panel writes through
// updateLastMessageInSession with coalescing: the file is written at most
// twice a second; flushPendingWrite (end, error, stop) writes at once.
//
// A write that fails (a full disk, a folder that cannot be written) leaves
// the list as it is in memory and the previous file as it was; saveFailed()
// says why, once until a write succeeds or the user asks another question,
// so a streamed answer does not repeat it twice a second.
class AIChatService : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStreamWriteInterval{500};
    static constexpr int kTitleLength = 25;

    // clock and timers: the window's (the system's when null).
    explicit AIChatService(QString documentsFolder, QString userId = QStringLiteral("guest"),
                           const Clock *clock = nullptr, TimerSource *timers = nullptr, QObject *parent = nullptr);
    ~AIChatService() override;

    // Reads the user's file once; later calls do nothing until the next
    // user switch. Ends with a current session (an empty "New Chat" at the
    // top is reused).
    QCoro::Task<> loadSessions();
    QCoro::Task<AIChatSession> createNewSession();
    // An unknown id changes nothing and notifies nobody.
    QCoro::Task<> selectSession(const QString &id);
    QCoro::Task<> deleteSession(const QString &id);
    QCoro::Task<> addMessageToCurrentSession(const ChatMessage &message);
    // Appends a turn to the session with that id (named by its first user
    // turn, moved to the top); false when it no longer exists.
    bool addMessageToSession(const QString &sessionId, const ChatMessage &message);
    QCoro::Task<> updateLastMessageInCurrentSession(const QString &content);
    // Replaces the last turn of the session with that id, wherever it is in
    // the list (an answer belongs to the conversation it was asked in), with
    // the failure that ended it, if any, beside its text; false when there
    // is no such session or it has no turns.
    bool updateLastMessageInSession(const QString &sessionId, const QString &content, bool coalesceWrite,
                                    const std::optional<QString> &error = std::nullopt);
    // Writes a write that coalescing held back.
    void flushPendingWrite();
    // Switches to another user's file; see the .cpp for the migration of a
    // file named after the previous id.
    QCoro::Task<> reloadSessionsForUser(const QString &previousId, const std::optional<QString> &userId = std::nullopt);

    // The session of the current id, else the first; none without a current id.
    std::optional<AIChatSession> currentSession() const;
    std::optional<QString> currentSessionId() const { return _currentSessionId; }
    std::optional<AIChatSession> session(const QString &id) const;
    QList<AIChatSession> sessions() const { return _sessions; }
    bool isLoaded() const { return _loaded; }
    QString userId() const { return _userId; }

    static QString sessionsFileName(const QString &userId);
    QString sessionsFilePath(const QString &userId) const;
    // "Tell me about the books I..." : the first 25 characters and "..." for
    // a longer text, never splitting a surrogate pair.
    static QString titleFor(const QString &text);

signals:
    void changed();
    // The service is about to show another user's sessions (an answer still
    // streaming must stop).
    void userSwitching();
    // The conversations could not be written to their file.
    void saveFailed(const WriteFailure &failure);

private:
    QDateTime _now() const;
    QString _nextSessionId() const;
    int _indexOf(const QString &id) const;
    // Writes the list merged with the stored file; true when the merge
    // changed the list (the caller tells the listeners).
    bool _write();
    void _keepCorruptFileAside();
    // The sessions of the user's file; nothing when it is absent. Throws
    // when it cannot be read or decoded.
    std::optional<QList<AIChatSession>> _readStored() const;
    // This list merged with the stored one; true when that changed it.
    bool _mergeWithStored(const QList<AIChatSession> &stored);

    QString _documentsFolder;
    const Clock *_clock;
    std::unique_ptr<Clock> _ownClock;
    TimerSource *_timers;
    std::unique_ptr<TimerSource> _ownTimers;

    QList<AIChatSession> _sessions;
    std::optional<QString> _currentSessionId;
    bool _loaded = false;
    QString _userId;

    // The user's file could not be decoded: it moves aside before a write.
    bool _fileUndecodable = false;
    // The sessions as this window last read or wrote them, by id: what the
    // file held then. Tells apart a session another window added (absent
    // here) from one this window deleted (present here), and one this window
    // changed from one another window changed.
    QHash<QString, AIChatSession> _stored;
    QDateTime _lastWrite;
    // A failed write was told; reset by a write that succeeds and by a new
    // question.
    bool _toldWriteFailure = false;
    std::unique_ptr<TimerSource::Handle> _pendingWrite;
};
