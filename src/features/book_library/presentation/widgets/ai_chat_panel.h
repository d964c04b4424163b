#pragma once

#include "features/ai_context/ai_context_annotation_item.h"
#include "features/book_library/presentation/widgets/ai_chat_panel_services.h"
#include "features/book_library/presentation/widgets/ai_chat_waiting_room_view.h"
#include "services/ai_chat_service.h"
#include "services/chat_selection_context.h"
#include "shared/widgets/elided_label.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

class AIChatInputBox;
class AIChatPanelMessageBubble;
class AIChatSelectionContextPreview;
class AIChatSendAction;
class AIModelPicker;
class AiStream;
class ProgressSpinner;
class QFrame;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;
class WaitingRoomEmbeddingController;
struct AiError;

// The library's AI chat: the conversations of AIChatService (history,
// "New Chat", discard), questions that may quote a passage selected in the
// conversation and carry the waiting room's annotations (matched by
// embeddings, or sent whole in Text mode), answers streamed into the
// conversation they were asked in, the model picker, the embedding model's
// download banner, and errors as bubbles with a way out. Beside the
// Annotations tab it is a side panel; on small screens it fills a page of
// its own (onClose given, full-screen set), where a running embedding of
// the waiting room holds sending back until it is done.
class AIChatPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kScrollMs = 200;

    AIChatPanel(AIChatPanelServices services, QWidget *parent = nullptr, std::function<void()> onClose = {},
                bool fullScreen = false);
    ~AIChatPanel() override;

    // n below 1000: "~n"; else thousands, one decimal below 10k: "~1.5k", "~12k".
    static QString _formatEstimatedTokenCount(int n);
    static int _estimateWaitingRoomInputTokens(const QList<AIContextAnnotationItem> &annotations);
    // (quoted context, question) of a quoted turn; (none, content) otherwise.
    static std::pair<std::optional<QString>, QString> _parseChatContent(const QString &content);
    static QList<WaitingRoomBookGroup> _groupWaitingRoomAnnotationsByBook(
        const QList<AIContextAnnotationItem> &annotations);
    // A history row's subtitle: "3 messages • 3/7 9:05".
    static QString historySubtitle(int count, const QDateTime &updatedAt, const QWidget *context);
    QString _localizedSessionTitle(const std::optional<AIChatSession> &session) const;

    QCoro::Task<> _sendMessage();
    void _stopGeneration();
    ChatSelectionContext _getSelectionContextAndTarget() const;
    // The prompt with the annotations' context, or none without annotations.
    QCoro::Task<std::optional<QString>> _buildWaitingRoomPromptText(QString userContent,
                                                                    QList<AIContextAnnotationItem> annotations);
    bool _isAnnotationEmbeddingInProgress() const;
    // Opens "Discard Chat?"; "Delete" removes the conversation that was
    // current when it opened and ends on an empty "New Chat".
    QMessageBox *_confirmDiscardChat();
    void _openAISettings();
    void _triggerLoginPopup();
    void _showAnnotationContextModeHelp();

    bool isFullScreen() const { return _fullScreen; }
    bool isLoading() const { return _loading; }
    bool isStreaming() const { return _streaming; }
    bool followsBottom() const { return _followBottom; }
    bool isHistoryView() const { return _historyView; }
    void setHistoryView(bool history);
    bool embedMode() const { return _embedMode; }
    void setEmbedMode(bool embed);
    std::optional<QString> chatSelection() const { return _chatSelection; }
    void setChatSelection(const std::optional<QString> &selection);

    QLabel *titleLabel() const { return _title; }
    QToolButton *historyButton() const { return _historyButton; }
    QToolButton *newChatButton() const { return _newChat; }
    QToolButton *discardButton() const { return _discard; }
    QToolButton *settingsButton() const { return _settings; }
    QToolButton *backButton() const { return _back; }
    QPushButton *closeButton() const { return _close; }
    QFrame *downloadBanner() const { return _banner; }
    QScrollArea *messageArea() const { return _messageArea; }
    QWidget *emptyState() const { return _empty; }
    QList<AIChatPanelMessageBubble *> bubbles() const { return _bubbles; }
    ProgressSpinner *loadingSpinner() const { return _spinner; }
    QWidget *historyList() const { return _historyColumn; }
    AIChatWaitingRoomView *waitingRoomView() const { return _waitingRoomView; }
    AIChatSelectionContextPreview *selectionPreview() const { return _preview; }
    AIChatInputBox *inputBox() const { return _input; }
    AIChatSendAction *sendAction() const { return _action; }
    QWidget *embeddingSendProgress() const { return _sendProgress; }
    AIModelPicker *modelPicker() const { return _picker; }
    WaitingRoomEmbeddingController *embeddingController() const { return _embedding; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _buildHeader(QVBoxLayout *column);
    void _buildBanner(QVBoxLayout *column);
    void _buildComposer(QVBoxLayout *column);
    void _retranslate();
    void _applyStyle();
    void _sync();
    void _syncHeader();
    void _syncMessages();
    void _syncHistory();
    void _syncBanner();
    void _syncWaitingRoom();
    void _syncAction();
    void _syncPreview();
    void _onBubbleSelection(AIChatPanelMessageBubble *bubble);
    void _scrollToBottom();
    void _scheduleWaitingRoomEmbeddingSync();
    // The user's text for a failure (the request service's).
    QString _userMessageFor(const AiError &error) const;
    // An answer that is only a failure (it failed before it was asked).
    void _addErrorMessage(const QString &sessionId, const QString &userMessage);
    void _startStream(const QString &sessionId, const QString &prompt, const QList<ChatMessage> &history,
                      const std::optional<QString> &languageCode);
    void _onChunk(const QString &piece);
    void _onQueue(int ahead);
    void _onFailed(const AiError &error);
    void _endStream();
    std::optional<QString> _languageCode() const;
    QList<AIContextAnnotationItem> _waitingRoomItems() const;
    QCoro::Task<> _discardChat(QString sessionId);

    AIChatPanelServices _services;
    std::function<void()> _onClose;
    bool _fullScreen;

    // The event loop's timers when the window gives none.
    std::unique_ptr<TimerSource> _ownTimers;
    WaitingRoomEmbeddingController *_embedding = nullptr;
    bool _loading = false;
    bool _streaming = false;
    bool _followBottom = true;
    bool _historyView = false;
    bool _embedMode = true;
    std::optional<QString> _chatSelection;
    bool _embeddingSyncScheduled = false;

    // The answer being received: its stream, the conversation it belongs
    // to, the text so far, and whether text (not a queue notice) came.
    QPointer<AiStream> _stream;
    QString _streamSessionId;
    QString _streamAnswer;
    bool _gotFirstChunk = false;

    QWidget *_conversationHeader = nullptr;
    QWidget *_historyHeader = nullptr;
    QToolButton *_historyButton = nullptr;
    ElidedLabel *_title = nullptr;
    QLabel *_historyTitle = nullptr;
    QToolButton *_newChat = nullptr;
    QToolButton *_historyNewChat = nullptr;
    QToolButton *_discard = nullptr;
    QToolButton *_settings = nullptr;
    QToolButton *_back = nullptr;
    QPushButton *_close = nullptr;

    QFrame *_banner = nullptr;
    QLabel *_bannerText = nullptr;
    QProgressBar *_bannerProgress = nullptr;
    QLabel *_bannerPercent = nullptr;
    QPushButton *_bannerRetry = nullptr;
    QToolButton *_bannerDismiss = nullptr;

    QStackedWidget *_pages = nullptr;
    QScrollArea *_messageArea = nullptr;
    QWidget *_messageColumn = nullptr;
    QVBoxLayout *_messageLayout = nullptr;
    QWidget *_empty = nullptr;
    QLabel *_emptyIcon = nullptr;
    QLabel *_emptyTitle = nullptr;
    QLabel *_emptyText = nullptr;
    QList<AIChatPanelMessageBubble *> _bubbles;
    QString _bubblesSessionId;
    ProgressSpinner *_spinner = nullptr;
    QVariantAnimation *_scrollAnimation = nullptr;
    QScrollArea *_historyArea = nullptr;
    QWidget *_historyColumn = nullptr;

    AIChatWaitingRoomView *_waitingRoomView = nullptr;
    AIChatSelectionContextPreview *_preview = nullptr;
    AIChatInputBox *_input = nullptr;
    AIModelPicker *_picker = nullptr;
    QStackedWidget *_actionStack = nullptr;
    AIChatSendAction *_action = nullptr;
    QWidget *_sendProgress = nullptr;
    QProgressBar *_sendProgressBar = nullptr;
    QLabel *_sendProgressText = nullptr;
};
