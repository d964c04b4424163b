#pragma once

#include "core/database/tables/agent_chat_thread.h"
#include "features/reader_ai/reader_agent_controller.h"
#include "services/ai_tooling.h"
#include "services/reference_store.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
class Clock;
class EpubReaderAgentToolset;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class WindowServices;

// "Ask the Book": the chat with the reader agent. Turns the controller's
// events into transcript entries (questions, narration, tool activity, the
// plan, permission questions, answers with citation links, errors) and keeps
// each conversation of the book as a saved thread.
//
// The controller lives with the view: closing the view cancels the running
// turn (an open permission question is denied) and nothing more is saved.
class ReaderAgentChatView : public QWidget
{
    Q_OBJECT
public:
    using CitationTap = std::function<void(const AgentReference &)>;

    // What the view reads from its window once.
    struct Environment
    {
        ReaderAgentController::Dependencies agent;
        AppDatabase *database = nullptr; // none: nothing is saved
        QString userId = QStringLiteral("guest");
        const Clock *clock = nullptr; // none: the system clock
    };
    static Environment environmentOf(WindowServices &window);

    struct ToolCallUi
    {
        QString name;
        nlohmann::ordered_json args;
        std::optional<nlohmann::ordered_json> result; // none while running
        bool isError = false;
    };

    // One transcript entry; which fields count depends on the kind.
    struct Entry
    {
        enum class Kind { User, Commentary, Activity, Plan, Permission, Answer, Error };
        Kind kind = Kind::User;
        QString text;                 // User, Commentary, Answer, Error
        QList<ToolCallUi> calls;      // Activity
        QStringList steps;            // Plan
        int completed = 0;            // Plan
        QString title;                // Permission
        QString reason;               // Permission
        QString allowLabel;           // Permission
        QString denyLabel;            // Permission
        std::function<void(bool)> respond; // Permission
        std::optional<bool> decision; // Permission, once decided
        bool stored = true;           // false: shown but never saved (a thread that could not be opened)

        // Records the first decision and passes it on; later calls do nothing.
        void decide(bool allowed);
    };
    using EntryPtr = std::shared_ptr<Entry>;

    ReaderAgentChatView(std::shared_ptr<EpubReaderAgentToolset> toolset, Environment environment,
                        CitationTap onCitationTap, QWidget *parent = nullptr);
    ~ReaderAgentChatView() override;

    static constexpr int kTitleCodePoints = 60;
    static constexpr int kRecentThreads = 3;
    static constexpr int kScrollMs = 200;
    static constexpr int kCopiedMs = 2000;

    // The summary line of one tool call.
    static QString summarizeToolResult(const ToolCallUi &call);
    // "Just now", "5m ago", "3h ago", "2d ago", else the date (2025-03-07).
    static QString relativeTime(const QDateTime &then, const QDateTime &now);
    // A thread's title: the first question cut to 60 code points plus "…".
    static QString threadTitle(const QString &question);
    // The transcript as plain text ("You: …", "Assistant: …", …).
    static QString buildFullTranscriptText(const QList<EntryPtr> &entries);

    // Asks the question (trimmed; ignored when empty or while a turn runs).
    void submit(const QString &question);
    void stop();
    void startNewChat();
    void openThread(const AgentChatThread &thread);
    // The "All chats" sheet over the top-level widget holding the view.
    QWidget *showAllThreads();
    void copyAllTranscript();
    // What a link of an answer does: "citation:pN" jumps, others nothing.
    void tapLink(const QUrl &url);
    // One event of the running turn into the transcript.
    void applyEvent(const AgentEvent &event);

    const QList<EntryPtr> &entries() const { return _entries; }
    bool isBusy() const { return _isBusy; }
    std::optional<QString> currentThreadId() const { return _currentThreadId; }
    const std::vector<AgentChatThread> &threads() const { return _threads; }
    bool threadsLoaded() const { return _threadsLoaded; }
    ReaderAgentController &controller() const { return *_controller; }
    bool copiedAll() const { return _copiedAll; }
    bool canSave() const;
    QPlainTextEdit *inputField() const { return _input; }

signals:
    // After every change of the transcript, the busy flag or the threads.
    void changed();
    // A turn ended (answer, failure or stop).
    void turnEnded();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> _runTurn(QString question, quint64 generation);
    void _persistThread();
    void _loadThreadHistory();
    void _denyUndecided();
    void _endTurn();
    bool _permissionWaiting() const;
    QDateTime _now() const;

    void _rebuild();
    QWidget *_buildEntry(const EntryPtr &entry);
    QWidget *_buildActivity(const Entry &entry);
    QWidget *_buildPlan(const Entry &entry);
    QWidget *_buildPermission(const EntryPtr &entry);
    QWidget *_buildAnswer(const EntryPtr &entry);
    QWidget *_buildEmptyState();
    QWidget *_buildHistoryCard(const AgentChatThread &thread, std::function<void()> onOpen);
    void _scrollToBottom();
    void _updateInputBar();

    std::shared_ptr<EpubReaderAgentToolset> _toolset;
    Environment _env;
    CitationTap _onCitationTap;
    QString _bookUuid;
    ReaderAgentController *_controller = nullptr;
    QList<EntryPtr> _entries;
    bool _isBusy = false;
    quint64 _generation = 0; // a turn's events count only while it is current
    std::optional<QString> _currentThreadId;
    std::vector<AgentChatThread> _threads;
    bool _threadsLoaded = false;
    QSet<const Entry *> _copiedEntries;
    bool _copiedAll = false;
    bool _followEnd = false; // the transcript still grows after a scroll to its end

    QWidget *_topBar = nullptr;
    QPushButton *_copyAll = nullptr;
    QPushButton *_newChat = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    QPlainTextEdit *_input = nullptr;
    QToolButton *_send = nullptr;
    QToolButton *_stop = nullptr;
    QPointer<QWidget> _allThreadsSheet;
};
