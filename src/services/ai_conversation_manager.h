#pragma once

#include "core/utils/write_failure.h"
#include "services/selection_position.h"
#include "services/ai_service.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AIConversationSession;
class AiStream;
class AppDatabase;
struct AiChatSessionRecord;
class GeneralSettingsManager;
class ThinkController;

// The reader's AI sessions for one window: every loaded or started session
// of every book opened in the window, in order of creation or loading. It
// runs their answers through the window's AI service, decides which one is
// expanded and keeps each session whose answer ended, failed or was stopped
// as one row of "ai_chat_session_records" (see sessionJson), filed under the
// session's owner: the user who started it, or whose row it was loaded from.
// Loads and clears read the window's current user when they run.
//
// The start-up hands it the window's database before any screen exists;
// without one, sessions live in memory only. changed() fires when a session
// is added, removed or changes its state. A session whose row cannot be
// written stays as it is in memory (its answer is not lost) and
// saveFailed() says why; the window tells the user.
class AIConversationManager : public QObject
{
    Q_OBJECT
public:
    // Makes the answer stream of one request (the AI service's by default;
    // tests give their own).
    using StreamFactory = std::function<std::unique_ptr<AiStream>(
        const QString &message, const QList<ChatMessage> &history, const std::optional<QString> &languageCode)>;

    static const QString emptyStreamError;

    explicit AIConversationManager(QObject *parent = nullptr);
    ~AIConversationManager() override;

    void setDatabase(AppDatabase *database) { _database = database; }
    AppDatabase *database() const { return _database; }
    // Where the window's current user id comes from (the book service's);
    // "guest" while unset or empty.
    void setCurrentUserIdSource(std::function<QString()> source) { _currentUserId = std::move(source); }
    QString currentUserId() const;
    // The window's request service and the switches the requests read.
    void setAIService(AIService *service) { _aiService = service; }
    void setGeneralSettings(GeneralSettingsManager *settings) { _general = settings; }
    void setThinkController(ThinkController *think) { _think = think; }
    void setStreamFactory(StreamFactory factory) { _streamFactory = std::move(factory); }

    // Adds the owner's stored sessions of the book, skipping ids already
    // loaded. A stored session that cannot be read is skipped and logged.
    void loadSessionsForBook(const QString &bookUuid);
    // The loaded sessions of the book, in the manager's order.
    QList<AIConversationSession *> getSessionsForBook(const QString &bookUuid) const;
    // The book's sessions whose chapter, cut at its first "#", is the given one.
    QList<AIConversationSession *> getSessionsForChapter(const QString &bookUuid, const QString &chapterPath) const;
    AIConversationSession *sessionById(const QString &sessionId) const;
    // Expands that session and collapses all others.
    void expandSession(const QString &sessionId);
    // expandSession for a collapsed session; an expanded one stays as it is.
    void toggleSessionExpanded(const QString &sessionId);

    // A session anchored to the range whose first answer starts at once.
    AIConversationSession *startNewSession(const QString &bookUuid, const QString &chapterPath,
                                           const std::optional<QString> &languageCode,
                                           const QString &promptTemplateName, const QString &promptText,
                                           const QString &selectedText,
                                           const std::optional<QString> &contextText = std::nullopt,
                                           const std::optional<SelectionPosition> &start = std::nullopt,
                                           const std::optional<SelectionPosition> &end = std::nullopt);
    // A session shown as working that sends nothing until executeSession.
    AIConversationSession *startNewSessionDeferred(const QString &bookUuid, const QString &chapterPath,
                                                   const std::optional<QString> &contextText,
                                                   const std::optional<SelectionPosition> &start,
                                                   const std::optional<SelectionPosition> &end,
                                                   const std::optional<QString> &languageCode,
                                                   const QString &promptTemplateName, const QString &selectedText,
                                                   const std::optional<QString> &dictionaryLookupTerm = std::nullopt,
                                                   const std::optional<QString> &dictionaryLookupModelName = std::nullopt);
    // Sends a deferred session's first prompt; nothing once it was deleted.
    void executeSession(AIConversationSession *session, const QString &prompt);
    // Fails a session with the user's text for the error, sending nothing.
    void failSessionImmediately(AIConversationSession *session, const QString &error);
    // A follow-up question (refused while the session generates or for blank text).
    void sendFollowUp(const QString &sessionId, const QString &text);
    // Drops the running answer and asks the same latest question again. A
    // finished answer stays until the new answer's first text arrives; when
    // the new one fails (or is stopped) first, it stays with the failure
    // beside it (or as it was). Otherwise the latest answer turn is emptied
    // in place.
    void regenerateSession(const QString &sessionId);
    // Cancels the running answer, appends "[Generation stopped by user]" and
    // stores the session; nothing when it is not generating any more.
    void stopGeneration(const QString &sessionId);
    // stopGeneration for every running answer: the window is going, and what
    // arrived is kept as a stop keeps it.
    void stopAllGenerating();
    // Cancels and removes the session and deletes its stored row; when it
    // was the expanded one, the last remaining session expands.
    void deleteSession(const QString &sessionId);
    // Stores a session whose turns were changed outside a run (an edited
    // answer); nothing while it generates, since its run stores it at the end.
    // Answers why the row could not be written, for the caller to tell (no
    // saveFailed() for it).
    std::optional<WriteFailure> saveSession(const QString &sessionId);
    // Removes every session and the current user's stored rows.
    void clearAll();
    // Removes the book's sessions and the current user's stored rows of it.
    void clearSessionsForBook(const QString &bookUuid);

    // The stored form of a session (keys in this order; absent values null):
    // promptTemplateName, promptText, selectedText, contextText, start, end,
    // dictionaryLookupTerm, dictionaryLookupModelName, languageCode,
    // isMultiTurnChat, messages. Id, book, chapter and owner are the row's.
    static QString sessionJson(const AIConversationSession &session);
    // A stored row as a session (not generating, collapsed, seen, owned by
    // the row's user); raises std::exception when its JSON does not decode.
    static AIConversationSession *sessionFromRecord(const AiChatSessionRecord &row, QObject *parent);

signals:
    void changed();
    // The row of a session whose answer ended, failed or was stopped could
    // not be written.
    void saveFailed(const QString &sessionId, const WriteFailure &failure);
    // Stored rows of a deleted or cleared session could not be removed
    // (they come back with the book).
    void removeFailed(const WriteFailure &failure);

private:
    AIConversationSession *_makeSession(const QString &bookUuid, const QString &chapterPath,
                                        const std::optional<SelectionPosition> &start,
                                        const std::optional<SelectionPosition> &end);
    QString _withBriefInstruction(const QString &prompt, const std::optional<QString> &languageCode) const;
    void _run(AIConversationSession *session);
    void _fail(AIConversationSession *session, const QString &errorText, const QString &userMessage);
    // Writes the session's row; why it could not, logged.
    std::optional<WriteFailure> _store(AIConversationSession *session);
    // _store, telling a failure through saveFailed().
    void _save(AIConversationSession *session);
    bool _isListed(const AIConversationSession *session) const;
    void _dropStream(AIConversationSession *session);
    void _remove(const QList<AIConversationSession *> &sessions);

    AppDatabase *_database = nullptr;
    AIService *_aiService = nullptr;
    GeneralSettingsManager *_general = nullptr;
    ThinkController *_think = nullptr;
    StreamFactory _streamFactory;
    std::function<QString()> _currentUserId;
    QList<QPointer<AIConversationSession>> _sessions;
};
