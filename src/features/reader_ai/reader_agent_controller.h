#pragma once

#include "services/ai_service.h"
#include "services/ai_tooling.h"
#include "services/reference_store.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class EpubReaderAgentToolset;
class ReaderAgentFictionCache;
class WindowServices;

// Runs the reader agent ("Ask the Book"): for each question a bounded loop
// of model calls and tool calls over the open book, reported step by step
// as AgentEvents, ending in exactly one answer or one failure.
//
// A turn:
//   idle --ask--> running: [fiction check, once per conversation]
//                 round 0..13: model call -> reply without a tool call: answer, end
//                                         -> tool call: run it, its result is the next round's message
//                 after the 14th tool call one more model call, told to answer now
//   running --permission question--> awaiting the reader --decision or cancel--> running
//   running --answer | failure | cancel--> idle
//
// Each turn holds a run token (a turn counter) and compares it after every
// wait; cancel() clears the token, so a late reply of a cancelled turn ends
// it silently even when a newer turn runs. The session history grows by the
// message sent and the reply of each completed round only; a failed round
// leaves it as it was.
//
// The spoiler guard of a conversation is its fiction verdict (unknown counts
// as fiction); the tools honour it until the reader grants unread access.
class ReaderAgentController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxToolRounds = 14;

    using EventCallback = std::function<void(const AgentEvent &)>;
    // One one-shot model request (thinking disabled) with the history.
    using ModelCall = std::function<QCoro::Task<QString>(QString message, QList<ChatMessage> history)>;
    // The user's text for a failed request.
    using ErrorText = std::function<QString(const std::exception &error)>;

    struct Dependencies
    {
        ModelCall model;
        ErrorText errorText;
        QPointer<ReaderAgentFictionCache> fictionCache; // none: verdicts are not shared
    };

    // The window's AI service and fiction cache.
    static Dependencies windowDependencies(WindowServices &window);
    // Requests through the service, thinking disabled.
    static ModelCall modelCallOf(AIService *service);

    ReaderAgentController(std::shared_ptr<EpubReaderAgentToolset> toolset, Dependencies dependencies,
                          QObject *parent = nullptr);
    ~ReaderAgentController() override;

    // One turn for the question; events reach onEvent on this thread, the
    // last one an AgentAnswerReady or AgentFailed (none after cancel()).
    // Does nothing while a turn runs.
    QCoro::Task<> ask(QString question, EventCallback onEvent);
    // Stops the running turn silently, denying an open permission question.
    void cancel();
    // A new conversation: empty history and references, no grant, verdict
    // unknown. Between turns.
    void reset();
    // Reopens a saved conversation (between turns): its history, verdict,
    // grant and references (under their ids; new ones continue after the
    // highest).
    void restoreFrom(const QList<ChatMessage> &history, std::optional<bool> isFiction,
                     const QList<AgentReference> &references, bool unreadAccessGranted);
    QList<ChatMessage> sessionHistorySnapshot() const { return _sessionHistory; }

    bool isRunning() const { return _isRunning; }
    bool unreadAccessGranted() const { return _unreadAccessGranted; }
    std::optional<bool> isFiction() const { return _isFiction; }
    const ReferenceStore &references() const { return *_references; }
    std::shared_ptr<EpubReaderAgentToolset> toolset() const { return _toolset; }

    // The prompt that opens a conversation.
    static QString buildAgentSystemPrompt(const QString &title, const QString &author, bool spoilerGuard,
                                          const QList<AgentTool> &tools);
    static const QString acknowledgement;
    static const QString budgetNotice;

signals:
    void changed();

private:
    struct PermissionDecision;

    bool _holds(quint64 token) const { return _runToken == token; }
    QCoro::Task<bool> _resolveIsFiction();
    static QCoro::Task<bool> _askUnreadAccess(QPointer<ReaderAgentController> self, quint64 token,
                                              EventCallback onEvent, QString reason);

    std::shared_ptr<EpubReaderAgentToolset> _toolset;
    Dependencies _deps;
    std::shared_ptr<ReferenceStore> _references = std::make_shared<ReferenceStore>();
    QList<ChatMessage> _sessionHistory;
    bool _isRunning = false;
    quint64 _turnCounter = 0;
    quint64 _runToken = 0; // 0: no turn holds it
    std::shared_ptr<PermissionDecision> _pendingPermission;
    bool _unreadAccessGranted = false;
    std::optional<bool> _isFiction;
};
