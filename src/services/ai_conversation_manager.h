#pragma once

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
class GeneralSettingsManager;
class ThinkController;

// The reader's AI sessions for one window: every loaded or started session
// of every book opened in the window, in order of creation or loading. It
// runs their answers through the window's AI service, decides which one is
// expanded and keeps each finished session of the current user as one row
// of "ai_chat_session_records" (its "session_json": promptTemplateName,
// promptText, selectedText, contextText, start, end, dictionaryLookupTerm,
// dictionaryLookupModelName, languageCode, isMultiTurnChat, messages).
//
// The start-up hands it the window's database before any screen exists;
// without one, sessions live in memory only. changed() fires when a session
// is added, removed or changes its state.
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
    // The owner of the conversations ("guest" when unset).
    void setCurrentUserId(const QString &userId) { _userId = userId; }
    QString currentUserId() const { return _userId.isEmpty() ? QStringLiteral("guest") : _userId; }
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
    // Cancels and removes the session and deletes its stored row; when it
    // was the expanded one, the last remaining session expands.
    void deleteSession(const QString &sessionId);

signals:
    void changed();

private:
    AIConversationSession *_makeSession(const QString &bookUuid, const QString &chapterPath,
                                        const std::optional<SelectionPosition> &start,
                                        const std::optional<SelectionPosition> &end);
    QString _withBriefInstruction(const QString &prompt, const std::optional<QString> &languageCode) const;
    void _run(AIConversationSession *session);
    void _fail(AIConversationSession *session, const QString &errorText, const QString &userMessage);
    void _save(AIConversationSession *session);
    bool _isListed(const AIConversationSession *session) const;

    AppDatabase *_database = nullptr;
    AIService *_aiService = nullptr;
    GeneralSettingsManager *_general = nullptr;
    ThinkController *_think = nullptr;
    StreamFactory _streamFactory;
    QString _userId;
    QList<QPointer<AIConversationSession>> _sessions;
};
