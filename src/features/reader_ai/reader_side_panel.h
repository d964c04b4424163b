#pragma once

#include "features/ai_context/chapter_embedding_controller.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "reader_stores/reader_marks.h"
#include "features/reader_ai/ai_chat_screen_services.h"
#include "features/reader_ai/chapter_talk_target.h"
#include "features/reader_ai/embedding_aggregate.h"
#include "features/reader_ai/reader_agent_chat_view.h"
#include "services/ai_prompt_template.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AIChatInputBox;
class AIChatRoom;
class AIChatSelectionContextPreview;
class AIChatSendAction;
class AIConfigManager;
class AIConversationManager;
class AIConversationSession;
class AIModelPicker;
class AppDatabase;
class EmbeddingConfigManager;
class AISessionCard;
class EpubReaderAgentToolset;
class GeneralSettingsManager;
class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class _ExpandableDetailsWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class ReaderAIPromptTemplates;
class ReaderToolTestView;
class SidePanelCardState;
class TimerSource;
class WindowServices;

// The reader's AI panel (docked on the right, or in the compact layout's
// bottom drawer): the selection it works on, the book's AI sessions as
// cards (question, answer as markdown, failure) and a question field.
//
// What the reader hands it and what the panel does with it:
// - a pending preset prompt (activePrompt with the selection captured with
//   it): the panel starts a session from it once, then calls
//   onPromptTakenOver so the reader clears it;
// - chatFocusRequest / sessionFocusRequest: when a counter grows the panel
//   focuses its question field / scrolls the expanded session into view;
// - a typed question goes to the chapter talk when one is open and nothing
//   is selected, to the session on the same range, to the expanded (else
//   newest) session without a selection, and otherwise starts a session;
// - a chapter talk (chapterTalkTarget): the panel embeds the talk's chapters
//   one after another with the window's embedder (one controller per chapter
//   path, kept for the panel's life), shows the state in the talk card, and
//   answers typed questions without a selection from the passages closest
//   to the question (else from the chapters' plain text) in one "Talk to
//   Chapter" session;
// - a card's Save as Note hands its answer to onSaveAsNote (the host files
//   a word explanation as a look-up) and deletes the session once kept.
class ReaderSidePanel : public QWidget
{
    Q_OBJECT
public:
    // Keeps an answer as a note on the session's passage; raises when that failed.
    using SaveAsNote = std::function<QCoro::Task<>(AIConversationSession *session, QString text)>;

    struct Inputs
    {
        QString selectedText;
        QString contextText;
        std::optional<SelectionPosition> start;
        std::optional<SelectionPosition> end;
        bool hasSelection = false;
        std::optional<AIPromptTemplate> activePrompt;
        bool isImmersiveMode = false;
        std::optional<QString> immersiveLanguage;
        QString bookUuid;
        QString chapterPath;
        // Lower-case code of the answers' language.
        QString answerLanguage;
        // The Translation prompt translates into the remembered language of
        // this book, else into the interface language (empty: the answer
        // language); when the selection is already in that language the
        // panel asks for another one first (TranslationLanguageDialog).
        std::optional<QString> translationTargetLanguage;
        QString uiLanguage;
        int chatFocusRequest = 0;
        int sessionFocusRequest = 0;
        QVariant keptValue;
        std::optional<ChapterTalkTarget> chapterTalkTarget;
        bool isMobile = false;

        std::function<void()> onToggleImmersiveMode;
        // Empty: the cards offer no Save as Note.
        SaveAsNote onSaveAsNote;
        std::function<void(const QString &nodeId, int offset)> onJumpToNode;
        std::function<void()> onChapterTalkClosed;
        std::function<void()> onClose;
        std::function<void()> onExpand;
        std::function<void()> onPromptTakenOver;
        // The user chose to keep a translation language for this book.
        std::function<void(const QString &code)> onTranslationTargetLanguageChanged;
        std::function<void(const QVariant &)> onKeptValueChanged;
        std::function<void(const QString &prompt)> onSignInRequested;
        // The agent's tools over the open book (docked panel only); with it
        // the panel offers its "Agent" (and for admins "Tool Test") modes.
        std::shared_ptr<EpubReaderAgentToolset> agentToolset;
    };

    struct Services
    {
        AIConversationManager *conversations = nullptr;
        AIConfigManager *config = nullptr;
        GeneralSettingsManager *general = nullptr;
        // The prompt bar's templates (the window's).
        ReaderAIPromptTemplates *prompts = nullptr;
        std::function<bool()> isAdmin;
        // Clears the reader's selection (SelectionNotifier::clear).
        std::function<void()> clearSelection;
        std::function<void(QWidget *from)> openAISettings;
        // What the "Agent" mode's chat reads of the window (model, database,
        // user, clock); asked each time that view is built.
        std::function<ReaderAgentChatView::Environment()> agentEnvironment;
        // The embedded chat room's services; without conversations the
        // panel's own manager, settings and AI settings entry are used.
        AIChatScreenServices chatScreen;
        // The "Manage Prompts" dialog (tests answer it); default: the dialog itself.
        std::function<void(QList<AIPromptTemplate> prompts, std::function<void(QList<AIPromptTemplate>)> onSave,
                           QWidget *parent)>
            managePrompts;
        // Confirms "Clear All" (tests answer it); default: the dialog.
        std::function<bool(QWidget *parent)> confirmClearAll;
        // The cards' "Copied" marks; the window's timers when null.
        TimerSource *timers = nullptr;

        // Chapter talk. The local model's state decides the talk's gate while
        // the embedding choice is the local model; an online choice needs no
        // download and is ready when it resolves. embeddingProviders embeds
        // the chapters and the questions alike (one model on both sides).
        // Without a manager, choice or database the talk sends plain text.
        LocalEmbeddingModelManager *localModel = nullptr;
        EmbeddingConfigManager *embeddingConfig = nullptr;
        ChapterEmbeddingController::ProviderSource embeddingProviders;
        AppDatabase *database = nullptr;
        std::function<QString()> currentUserId;
        // The pause of the chapter controllers after every fourth chunk.
        std::optional<std::chrono::milliseconds> chunkPause;
    };

    explicit ReaderSidePanel(Inputs inputs, QWidget *parent = nullptr);
    ReaderSidePanel(Inputs inputs, Services services, QWidget *parent = nullptr);

    // The reader's rebuild with new values.
    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return _inputs; }
    // A new selection (the reader calls this on every selection change).
    void setSelection(const QString &selectedText, const QString &contextText, bool hasSelection);
    void setSelection(const QString &selectedText, const QString &contextText,
                      const std::optional<SelectionPosition> &start, const std::optional<SelectionPosition> &end,
                      bool hasSelection);
    // The selection preview's text (the hint while nothing is selected).
    QString shownText() const;
    bool hasSelection() const { return _inputs.hasSelection; }
    QWidget *closeButton() const { return _close; }
    AIChatInputBox *questionField() const { return _input; }
    AIChatSendAction *sendButton() const { return _send; }
    AIModelPicker *modelPicker() const { return _picker; }
    AIChatSelectionContextPreview *contextPreview() const { return _preview; }
    QLabel *chapterTalkLabel() const { return _talkLabel; }
    // The talk card (above the input while a talk is active) and its parts.
    QWidget *chapterTalkCard() const { return _talkBar; }
    QLabel *chapterTalkStatusLabel() const { return _talkStatusText; }
    QLabel *chapterTalkErrorLabel() const { return _talkErrorText; }
    QAbstractButton *chapterTalkDownloadButton() const { return _talkDownload; }
    QAbstractButton *chapterTalkCloseButton() const { return _talkClose; }
    QProgressBar *chapterTalkProgressBar() const { return _talkProgress; }
    // The control in place of the send button while the talk is not ready:
    // the disabled send button (download hint) or the progress box.
    QWidget *chapterTalkSendBlocker() const { return _talkSendBlocker; }
    QAbstractButton *chapterTalkBlockedSendButton() const { return _talkBlockedSend; }
    QWidget *chapterTalkSendProgress() const { return _talkSendProgressBox; }
    QLabel *chapterTalkSendProgressLabel() const { return _talkSendProgressLabel; }
    QLabel *headerLabel() const { return _count; }
    QAbstractButton *clearAllButton() const { return _clearAll; }
    QAbstractButton *settingsButton() const { return _settings; }
    QAbstractButton *managePromptsButton() const { return _manage; }
    QScrollArea *promptBar() const { return _promptScroll; }
    QLabel *emptyLabel() const { return _empty; }
    QWidget *modeSwitcher() const { return _modeBar; }
    // The view of the mode shown ("agent" or "tool_test"), else none.
    QWidget *modeView() const;
    ReaderAgentChatView *agentView() const { return _agentView; }
    ReaderToolTestView *toolTestView() const;
    // Wide layouts: a session's chat room in place of the list, until its
    // close button (or the session's deletion) returns to the list.
    void openChatSession(const QString &sessionId);
    void closeChatSession();
    std::optional<QString> openChatSessionId() const { return _openChatSessionId; }
    AIChatRoom *chatRoom() const;
    // Every card kept; visibleCards() those shown (one on narrow layouts).
    QList<AISessionCard *> cards() const;
    QList<AISessionCard *> visibleCards() const;
    AISessionCard *cardFor(const QString &sessionId) const;
    // The prompt chips in order, as template ids.
    QStringList promptChipIds() const;
    QAbstractButton *promptChip(const QString &templateId) const;
    const QList<AIPromptTemplate> &prompts() const { return _prompts; }

    // "chat", "agent" or "tool_test" as chosen, and as shown.
    QString mode() const { return _mode; }
    void setMode(const QString &mode);
    QString effectiveMode() const;
    static QString effectiveModeFor(const QString &mode, bool isAdmin, bool hasToolset);
    QStringList offeredModes() const;

    // Sends the question field's text (Enter or the send button).
    void submitQuestion();
    // Runs a template on the selection (a chip, or the reader's snapshot).
    QCoro::Task<> triggerPrompt(AIPromptTemplate promptTemplate);
    // --- chapter talk -----------------------------------------------------------------
    // The controllers by chapter path (every chapter any talk of this panel held).
    const QMap<QString, QPointer<ChapterEmbeddingController>> &chapterControllers() const
    {
        return _chapterControllers;
    }
    EmbeddingAggregate _chapterEmbeddingAggregate() const;
    bool _isChapterTalkModelNotReady() const;
    bool _isChapterEmbeddingInProgress() const;
    bool _isChapterTalkFullyEmbedded() const;
    // The talk's "Talk to Chapter" session of this book, if any.
    AIConversationSession *_existingChapterTalkSession() const;
    // Sends a question to the talk (retrieval prompt, else the plain text).
    QCoro::Task<> _triggerChapterTalkPrompt(QString question);
    static const QString chapterTalkTemplateName;
    static const QString chapterTalkDownloadHint;

    // The target text of a context: what "<target>" marks, else "".
    static QString targetTextOf(const QString &contextText);
    // A node id's chapter: the text before its last "_" (the id without one).
    static QString chapterPathFromNodeId(const QString &nodeId);

    // --- the session cards and their actions ------------------------------------
    SidePanelCardState *cardState() const { return _cardState; }
    // The answer of a session as the cards show it: the corrected text,
    // else the answer without template tags; while editing, the editor's
    // text; after a failure, that text and then the user's text for the
    // failure without its details.
    QString _responseSourceTextFor(const AIConversationSession &session) const;
    QString _currentResponseTextFor(const AIConversationSession &session) const;
    QString _renderedResponseTextFor(const AIConversationSession &session) const;
    bool _canEditResponse(const AIConversationSession &session) const;
    // A tap on a card's header: expands it (completing the first-use task)
    // and scrolls the reader to its passage.
    void _onSessionHeaderTapped(const QString &sessionId);
    void _deleteSession(const QString &sessionId);
    void _regenerateSession(const QString &sessionId);
    void _copySessionResponse(const QString &sessionId);
    QCoro::Task<> _saveSessionAsNoteThenDelete(QString sessionId);
    void _openExpandedSession(const QString &sessionId);
    void _toggleResponseEdit(const QString &sessionId);
    QCoro::Task<> _beginResponseEdit(QString sessionId);
    void _finishResponseEdit(const QString &sessionId);
    void _cancelResponseEdit(const QString &sessionId);
    // A corrected answer of a single-turn session replaces its stored
    // answer; false (told, the session as stored) when it could not be kept.
    bool _storeCorrectedAnswer(AIConversationSession &session, const QString &text);
    void _finishActiveResponseEdits(const std::optional<QString> &exceptSessionId = std::nullopt);
    void _clearResponseEditState(const QString &sessionId);
    // Raises the window's sign-in pop-up for the AI.
    void _triggerLoginPopup();

signals:
    // Wide layouts: a card asks for its session's chat room in the panel.
    void openChatSessionRequested(const QString &sessionId);

protected:
    void showEvent(QShowEvent *event) override;
    // A theme change recolours the greys and the prompt chips (their style
    // sheets hold explicit colours).
    void changeEvent(QEvent *event) override;

private:
    // The greys and the selection text take the window's theme; the panel
    // is built before it has a window, so they are set again when shown.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _applyThemeColors();
    void _applyInputs(const Inputs &previous, bool first);
    void _syncSessions();
    // The conversations' count in the header, cut to the room it has.
    void _elideCount();
    void _syncMode();
    void _syncModeViews(const QString &shown);
    void _syncChatRoom();
    AIChatScreenServices _chatScreenServices() const;
    void _syncLayout();
    void _startPendingPrompt();
    // Chapter talk.
    void _buildChapterTalkCard(QWidget *parent);
    void _buildChapterEmbeddingSendProgress();
    void _initChapterTalk();
    void _endChapterTalk();
    void _scheduleChapterEmbeddingSync();
    QCoro::Task<> _syncChapterEmbeddings();
    void _onChapterEmbeddingStateChanged();
    QCoro::Task<> _refreshChapterTalkProvider();
    void _refreshChapterTalkCard();
    void _buildChapterTalkStatusRow();
    void _refreshSendControl();
    bool _chapterTalkUsesLocalModel() const;
    bool _chapterTalkProviderUsable() const;
    bool _chapterTalkSendBlocked() const;
    LocalEmbeddingModelManager::Status _localModelStatus() const;
    QString _chapterTalkGateKey() const;
    QString _downloadProgressText() const;
    LocalEmbeddingModelManager *_localModel() const;
    EmbeddingConfigManager *_embeddingConfig() const;
    ChapterEmbeddingController::ProviderSource _embeddingProviders() const;
    void _scrollToExpanded();
    void _clearSelection();
    void _focusInput();
    void _openAISettings();
    AISessionCard *_makeCard(AIConversationSession *session);
    WindowServices *_windowServices() const;
    void _confirmClearAll();
    void _showManagePromptsDialog();
    void _rebuildPromptBar();
    void _restylePromptChips();
    QCoro::Task<> _loadPrompts();
    QString _selectionChapterPath() const;
    QString _answerLanguageCode() const;
    bool _contextAware() const;

    Inputs _inputs;
    Services _services;
    QString _mode = QStringLiteral("chat");
    QWidget *_modeBar = nullptr;
    QButtonGroup *_modeGroup = nullptr;
    QPointer<ReaderAgentChatView> _agentView;
    QPointer<ReaderToolTestView> _toolTestView;
    // The tool set the mode views were built over: a new one rebuilds them.
    std::shared_ptr<EpubReaderAgentToolset> _modeViewsToolset;
    std::optional<QString> _openChatSessionId;
    bool _themeRefreshPending = false;
    QPointer<AIChatRoom> _chatRoom;
    QWidget *_chatPage = nullptr;
    QWidget *_header = nullptr;
    QLabel *_count = nullptr;
    QAbstractButton *_settings = nullptr;
    QAbstractButton *_clearAll = nullptr;
    QWidget *_close = nullptr;
    QWidget *_inputArea = nullptr;
    QWidget *_talkBar = nullptr;
    QLabel *_talkLabel = nullptr;
    QAbstractButton *_talkClose = nullptr;
    QLabel *_talkStatusIcon = nullptr;
    QLabel *_talkStatusText = nullptr;
    QLabel *_talkErrorText = nullptr;
    _ExpandableDetailsWidget *_talkErrorDetails = nullptr;
    QAbstractButton *_talkDownload = nullptr;
    QAbstractButton *_talkSettingsButton = nullptr;
    QProgressBar *_talkProgress = nullptr;
    QWidget *_talkSendBlocker = nullptr;
    QAbstractButton *_talkBlockedSend = nullptr;
    QWidget *_talkSendProgressBox = nullptr;
    QProgressBar *_talkSendProgressBar = nullptr;
    QLabel *_talkSendProgressLabel = nullptr;
    QMap<QString, QPointer<ChapterEmbeddingController>> _chapterControllers;
    // The chunk count of each chapter of the talk, for its total before the
    // chapter's own sync started.
    QHash<QString, int> _chapterTalkPlannedChunks;
    // Bumped by every new or ended talk: a running sync of an older one stops.
    int _chapterTalkGeneration = 0;
    bool _chapterSyncScheduled = false;
    bool _chapterSyncRunning = false;
    bool _chapterSyncAgain = false;
    // The gate (choice and model state) the last sync ran under: chapters
    // waiting for a model sync again only once it changed.
    QString _chapterSyncGateKey;
    // Whether the online choice resolved when last asked; none before.
    std::optional<bool> _chapterTalkProviderResolves;
    bool _listeningToLocalModel = false;
    bool _listeningToEmbeddingConfig = false;
    bool _listeningToAIConfig = false;
    QScrollArea *_scroll = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    QLabel *_empty = nullptr;
    AIChatSelectionContextPreview *_preview = nullptr;
    QScrollArea *_promptScroll = nullptr;
    QWidget *_promptRow = nullptr;
    QHBoxLayout *_promptLayout = nullptr;
    QAbstractButton *_manage = nullptr;
    AIChatInputBox *_input = nullptr;
    AIModelPicker *_picker = nullptr;
    AIChatSendAction *_send = nullptr;
    QHash<QString, QPointer<AISessionCard>> _cards;
    SidePanelCardState *_cardState = nullptr;
    QList<AIPromptTemplate> _prompts;
    // The snapshot already handed to a run (a rebuild hands it again until
    // the reader cleared it).
    std::optional<AIPromptTemplate> _startedPrompt;
    std::optional<SelectionPosition> _startedPromptStart;
};
