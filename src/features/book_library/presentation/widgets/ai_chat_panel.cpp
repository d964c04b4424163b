/*
 * Shows the library's AI chat. The session service holds the conversations and the panel redraws
 * from it through _sync(). Sending stores the question in the session, may build a prompt from the
 * waiting room's annotations, and starts an AiStream whose pieces are written back into the last
 * message of the session they belong to. _loading covers the time from sending to the first text
 * and _streaming the time after it; both block a second send. _stream and _streamSessionId name
 * the answer in progress, and _endStream() is the common exit for finished, failed and stopped
 * answers.
 */
#include "features/book_library/presentation/widgets/ai_chat_panel.h"

#include "core/network/auth_access.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "features/ai_context/ai_context_waiting_room.h"
#include "features/ai_context/annotation_rag_service.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/waiting_room_embedding_controller.h"
#include "features/book_library/presentation/widgets/ai_chat_panel_message_bubble.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "services/ai_service.h"
#include "services/ai_stream.h"
#include "services/general_settings_manager.h"
#include "services/selected_context_message.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/ai_chat_selection_context_preview.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/ai_model_picker.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/scheme_colors.h"
#include "shared/widgets/write_failure_notice.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <exception>

namespace {

// The colours of the window's theme (a child's own palette may still be the
// application's while the window's style sheet is polished).
SchemeColors chatPanelScheme(const QWidget *widget)
{
    return SchemeColors::fromPalette(AppTheme::paletteFor(AppTheme::of(widget)));
}

// Compared with stored session titles in _localizedSessionTitle() and _discardChat(), so it stays
// untranslated; a translated value would break both comparisons. Only the shown text is localised.
const QString kPanelNewChatTitle = QStringLiteral("New Chat");

QToolButton *chatPanelHeaderButton(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(18, 18));
    return button;
}

} // namespace

AIChatPanel::AIChatPanel(AIChatPanelServices services, QWidget *parent, std::function<void()> onClose, bool fullScreen)
    : QWidget(parent), _services(std::move(services)), _onClose(std::move(onClose)), _fullScreen(fullScreen)
{
    // The settings are dereferenced unchecked here and later, so the caller must supply them. The
    // assert reports a missing one only in builds that have asserts on.
    Q_ASSERT(_services.general);
    setObjectName(QStringLiteral("AIChatPanel"));
    if (_services.embeddingProviders) {
        // Without a timer source from the caller the panel makes its own. It is written into
        // _services, so the waiting-room view, which is built from that struct further down, gets
        // the same one.
        if (!_services.timers) {
            _ownTimers = std::make_unique<SystemTimerSource>();
            _services.timers = _ownTimers.get();
        }
        _embedding = new WaitingRoomEmbeddingController(_services.embeddingProviders, *_services.timers, this);
        connect(_embedding, &WaitingRoomEmbeddingController::changed, this, &AIChatPanel::_syncAction);
    }

    auto *column = new QVBoxLayout(this);
    // Clear of the desktop tab switcher; the full-screen page has none.
    column->setContentsMargins(12, 12, 12, _onClose ? 12 : 96);
    column->setSpacing(8);
    _buildHeader(column);
    _buildBanner(column);

    _pages = new QStackedWidget(this);
    _messageArea = new QScrollArea(_pages);
    _messageArea->setObjectName(QStringLiteral("aiChatMessages"));
    _messageArea->setWidgetResizable(true);
    _messageArea->setFrameShape(QFrame::NoFrame);
    _messageArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _messageColumn = new QWidget(_messageArea);
    _messageColumn->setObjectName(QStringLiteral("aiChatMessageColumn"));
    _messageLayout = new QVBoxLayout(_messageColumn);
    _messageLayout->setContentsMargins(0, 0, 4, 0);
    _messageLayout->setSpacing(2);
    _empty = new QWidget(_messageColumn);
    _empty->setObjectName(QStringLiteral("aiChatEmptyState"));
    auto *emptyColumn = new QVBoxLayout(_empty);
    emptyColumn->setAlignment(Qt::AlignCenter);
    _emptyIcon = new QLabel(_empty);
    _emptyIcon->setAlignment(Qt::AlignCenter);
    _emptyTitle = new QLabel(_empty);
    _emptyTitle->setObjectName(QStringLiteral("aiChatTitle"));
    _emptyTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont = _emptyTitle->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    _emptyTitle->setFont(titleFont);
    _emptyText = new QLabel(_empty);
    _emptyText->setObjectName(QStringLiteral("aiChatEmptyText"));
    _emptyText->setAlignment(Qt::AlignCenter);
    _emptyText->setWordWrap(true);
    emptyColumn->addWidget(_emptyIcon);
    emptyColumn->addWidget(_emptyTitle);
    emptyColumn->addWidget(_emptyText);
    _messageLayout->addWidget(_empty, 1);
    _spinner = new ProgressSpinner(16, std::nullopt, _messageColumn);
    _spinner->setObjectName(QStringLiteral("aiChatLoadingSpinner"));
    _spinner->setFixedSize(16, 16);
    _spinner->hide();
    // The column's order is empty state, bubbles, spinner, stretch. _syncMessages() inserts each
    // new bubble at the spinner's index, which keeps the bubbles in message order above it.
    _messageLayout->addWidget(_spinner, 0, Qt::AlignLeft);
    _messageLayout->addStretch(0);
    _messageArea->setWidget(_messageColumn);
    // The list shows the panel's own background in every theme.
    _messageArea->viewport()->setAutoFillBackground(false);
    _messageColumn->setAutoFillBackground(false);
    // Thin bars in the theme's colours: a bare transparent background
    // reaches the bars through the palette, and the style then draws them
    // as black strips.
    const QString listRules = ThemedStyle::transparentScrollArea() +
                              QStringLiteral(" QWidget#aiChatMessageColumn, QWidget#aiChatHistoryColumn"
                                             " { background: transparent; }");
    ThemedStyle::set(_messageArea, listRules);
    _messageArea->verticalScrollBar()->installEventFilter(this);
    _messageArea->viewport()->installEventFilter(this);
    // A drag or wheel turn of the person's own stops following the end.
    connect(_messageArea->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) {
        // QScrollBar emits actionTriggered for the person's actions on the bar and not for
        // setValue(), so the panel's own scroll animation does not switch the following off.
        if (_followBottom)
            _followBottom = false;
    });
    // Answers take their full height only after they are laid out, often
    // turns after the scroll that was meant to reach the end: while the end
    // is followed, a longer list moves the scroll on to its new end.
    connect(_messageArea->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (!_followBottom)
            return;
        // A running animation only gets a new target and keeps its clock, so a list that grows
        // with each piece does not restart the motion every time. With none running, a new scroll
        // is started.
        if (_scrollAnimation && _scrollAnimation->state() == QAbstractAnimation::Running)
            _scrollAnimation->setEndValue(maximum);
        else
            _scrollToBottom();
    });
    _pages->addWidget(_messageArea);

    _historyArea = new QScrollArea(_pages);
    _historyArea->setObjectName(QStringLiteral("aiChatHistory"));
    _historyArea->setWidgetResizable(true);
    _historyArea->setFrameShape(QFrame::NoFrame);
    _historyArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _historyColumn = new QWidget(_historyArea);
    _historyColumn->setObjectName(QStringLiteral("aiChatHistoryColumn"));
    // Left empty here; _syncHistory() fetches this layout from the column, casts it to QVBoxLayout
    // and refills it.
    new QVBoxLayout(_historyColumn);
    _historyArea->setWidget(_historyColumn);
    _historyArea->viewport()->setAutoFillBackground(false);
    ThemedStyle::set(_historyArea, listRules);
    _pages->addWidget(_historyArea);
    column->addWidget(_pages, 1);

    // Without a waiting room there is no view either, so _syncWaitingRoom(), setEmbedMode() and
    // _syncAction() test the pointer before using it.
    if (_services.waitingRoom) {
        _waitingRoomView = new AIChatWaitingRoomView(_services, _embedding, _fullScreen, this);
        connect(_waitingRoomView, &AIChatWaitingRoomView::embedModeChanged, this, &AIChatPanel::setEmbedMode);
        connect(_waitingRoomView, &AIChatWaitingRoomView::helpRequested, this,
                &AIChatPanel::_showAnnotationContextModeHelp);
        connect(_services.waitingRoom, &AIContextWaitingRoom::changed, this, &AIChatPanel::_syncWaitingRoom);
        column->addWidget(_waitingRoomView);
    }
    _buildComposer(column);

    // A change in the sessions redraws the panel. userSwitching ends the answer in progress by the
    // same path as the stop button, so its pending text is flushed at that point.
    if (_services.sessions) {
        connect(_services.sessions, &AIChatService::changed, this, &AIChatPanel::_sync);
        connect(_services.sessions, &AIChatService::userSwitching, this, &AIChatPanel::_stopGeneration);
        // The conversation stays on screen; what could not be kept is said.
        connect(_services.sessions, &AIChatService::saveFailed, this, [this](const WriteFailure &failure) {
            WriteFailureNotice::show(this, AppLocalizations::ofOrEnglish(this).saveFailedAiSession(), failure);
        });
    }
    connect(_services.general, &GeneralSettingsManager::contextAwareChanged, this, &AIChatPanel::_syncWaitingRoom);
    if (_services.localModel) {
        // Connected before init() is called, so a change reported during init() already reaches
        // the banner.
        connect(_services.localModel, &LocalEmbeddingModelManager::changed, this, &AIChatPanel::_syncBanner);
        _services.localModel->init();
    }
    // The first fill comes after everything is built, because these methods write to the widgets
    // without null checks.
    _retranslate();
    _applyStyle();
    _syncWaitingRoom();
    _sync();
    // Loading begins a turn later, once the constructor has returned. Until the service reports a
    // change, the panel shows whatever sessions it already holds.
    QPointer<AIChatPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->_services.sessions)
            self->_services.sessions->loadSessions();
    });
}

AIChatPanel::~AIChatPanel()
{
    // The stream is cancelled while the members its slots use still exist, and the flush then
    // keeps the part of the answer that had arrived. _endStream() is not used here because it
    // would also redraw widgets that are about to go.
    if (_stream) {
        _stream->cancel();
        if (_services.sessions)
            _services.sessions->flushPendingWrite();
    }
}

// --- Building -------------------------------------------------------------------

void AIChatPanel::_buildHeader(QVBoxLayout *column)
{
    // The row holds two alternative headers, one for the conversation and one for the history, and
    // _syncHeader() shows exactly one of them. The optional close button sits beside both, so it
    // is there in either view.
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("aiChatHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);

    _conversationHeader = new QWidget(header);
    auto *conversation = new QHBoxLayout(_conversationHeader);
    conversation->setContentsMargins(0, 0, 0, 0);
    conversation->setSpacing(2);
    _historyButton = chatPanelHeaderButton(QStringLiteral("aiChatHistoryButton"), _conversationHeader);
    connect(_historyButton, &QToolButton::clicked, this, [this] { setHistoryView(true); });
    conversation->addWidget(_historyButton);
    _title = new ElidedLabel(_conversationHeader);
    _title->setObjectName(QStringLiteral("aiChatSessionTitle"));
    QFont bold = _title->font();
    bold.setBold(true);
    bold.setPixelSize(15);
    _title->setFont(bold);
    conversation->addWidget(_title, 1);
    _newChat = chatPanelHeaderButton(QStringLiteral("aiChatNewChat"), _conversationHeader);
    _discard = chatPanelHeaderButton(QStringLiteral("aiChatDiscard"), _conversationHeader);
    _settings = chatPanelHeaderButton(QStringLiteral("aiChatProviderSettings"), _conversationHeader);
    conversation->addWidget(_newChat);
    conversation->addWidget(_discard);
    conversation->addWidget(_settings);
    connect(_discard, &QToolButton::clicked, this, [this] { _confirmDiscardChat(); });
    connect(_settings, &QToolButton::clicked, this, &AIChatPanel::_openAISettings);
    row->addWidget(_conversationHeader, 1);

    _historyHeader = new QWidget(header);
    auto *history = new QHBoxLayout(_historyHeader);
    history->setContentsMargins(0, 0, 0, 0);
    history->setSpacing(2);
    _back = chatPanelHeaderButton(QStringLiteral("aiChatBack"), _historyHeader);
    connect(_back, &QToolButton::clicked, this, [this] { setHistoryView(false); });
    history->addWidget(_back);
    _historyTitle = new QLabel(_historyHeader);
    _historyTitle->setFont(bold);
    history->addWidget(_historyTitle, 1);
    _historyNewChat = chatPanelHeaderButton(QStringLiteral("aiChatHistoryNewChat"), _historyHeader);
    history->addWidget(_historyNewChat);
    _historyHeader->hide();
    row->addWidget(_historyHeader, 1);
    // Both buttons go back to the conversation first, so the new session appears there. From the
    // conversation header that call returns at once, because the view is unchanged.
    for (QToolButton *button : {_newChat, _historyNewChat}) {
        connect(button, &QToolButton::clicked, this, [this] {
            setHistoryView(false);
            if (_services.sessions)
                _services.sessions->createNewSession();
        });
    }
    // Without a close callback there is no button and _close is not set here, which is why
    // _retranslate() tests it.
    if (_onClose) {
        _close = new QPushButton(QStringLiteral("✕"), header);
        _close->setObjectName(QStringLiteral("aiChatCloseButton"));
        _close->setFlat(true);
        _close->setFixedSize(36, 36);
        connect(_close, &QPushButton::clicked, this, [this] { _onClose(); });
        row->addWidget(_close);
    }
    column->addWidget(header);
}

void AIChatPanel::_buildBanner(QVBoxLayout *column)
{
    _banner = new QFrame(this);
    _banner->setObjectName(QStringLiteral("aiChatDownloadBanner"));
    auto *row = new QHBoxLayout(_banner);
    row->setContentsMargins(10, 6, 6, 6);
    row->setSpacing(8);
    _bannerText = new QLabel(_banner);
    _bannerText->setObjectName(QStringLiteral("aiChatDownloadBannerText"));
    _bannerText->setWordWrap(true);
    row->addWidget(_bannerText, 1);
    _bannerProgress = new QProgressBar(_banner);
    // Progress arrives as a fraction and is shown in thousandths, finer than whole percents: 0.25
    // sets 250.
    _bannerProgress->setRange(0, 1000);
    _bannerProgress->setTextVisible(false);
    _bannerProgress->setFixedSize(80, 4);
    row->addWidget(_bannerProgress);
    _bannerPercent = new QLabel(_banner);
    row->addWidget(_bannerPercent);
    _bannerRetry = new QPushButton(_banner);
    _bannerRetry->setObjectName(QStringLiteral("aiChatDownloadRetry"));
    // Retry and dismiss only call the model manager; the banner itself changes when the manager
    // reports back and _syncBanner() runs.
    connect(_bannerRetry, &QPushButton::clicked, this, [this] {
        if (_services.localModel)
            _services.localModel->startDownload();
    });
    row->addWidget(_bannerRetry);
    _bannerDismiss = chatPanelHeaderButton(QStringLiteral("aiChatDownloadDismiss"), _banner);
    connect(_bannerDismiss, &QToolButton::clicked, this, [this] {
        if (_services.localModel)
            _services.localModel->clearError();
    });
    row->addWidget(_bannerDismiss);
    _banner->hide();
    column->addWidget(_banner);
}

void AIChatPanel::_buildComposer(QVBoxLayout *column)
{
    _preview = new AIChatSelectionContextPreview(*_services.general, [](const QString &text) { return text; }, this);
    // Closing the preview drops the selection itself, which clears the highlight in the bubbles
    // and hides the preview through _syncPreview().
    _preview->setCloseCallback([this] { setChatSelection(std::nullopt); });
    _preview->hide();
    column->addWidget(_preview);

    _input = new AIChatInputBox(*_services.general, this);
    _input->setObjectName(QStringLiteral("aiChatInput"));
    _input->setContextSwitchShown(true);
    _input->setLineRange(1, 3);
    // Submitting does nothing while an answer is on its way or annotations are being embedded.
    // _sendMessage() repeats these tests because the send button calls it directly.
    _input->setSubmitCallback([this](const QString &) {
        if (_loading || _streaming || _isAnnotationEmbeddingInProgress())
            return;
        _sendMessage();
    });
    if (_services.config) {
        // The picker keeps this callback, so it goes through a QPointer and does nothing once the
        // panel is gone.
        QPointer<AIChatPanel> self(this);
        _picker = new AIModelPicker(_services.config, [self] {
            if (self)
                self->_openAISettings();
        });
        _input->setAccessory(_picker);
    }
    // Two pages share one slot in the input box: the send/stop button and the embedding progress
    // that takes its place. _syncAction() chooses the page and fixes the stack to that page's
    // size.
    _actionStack = new QStackedWidget(_input);
    _action = new AIChatSendAction(_actionStack);
    connect(_action, &AIChatSendAction::sendClicked, this, [this] { _sendMessage(); });
    connect(_action, &AIChatSendAction::stopClicked, this, &AIChatPanel::_stopGeneration);
    _actionStack->addWidget(_action);
    _sendProgress = new QWidget(_actionStack);
    _sendProgress->setObjectName(QStringLiteral("aiChatEmbeddingSendProgress"));
    _sendProgress->setFixedSize(72, 32);
    auto *progressColumn = new QVBoxLayout(_sendProgress);
    progressColumn->setContentsMargins(4, 4, 4, 4);
    progressColumn->setSpacing(2);
    _sendProgressBar = new QProgressBar(_sendProgress);
    _sendProgressBar->setRange(0, 1000);
    _sendProgressBar->setTextVisible(false);
    _sendProgressBar->setFixedHeight(3);
    _sendProgressText = new QLabel(_sendProgress);
    _sendProgressText->setAlignment(Qt::AlignCenter);
    QFont small = _sendProgressText->font();
    small.setPixelSize(10);
    _sendProgressText->setFont(small);
    progressColumn->addWidget(_sendProgressBar);
    progressColumn->addWidget(_sendProgressText);
    _actionStack->addWidget(_sendProgress);
    _actionStack->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _input->setAction(_actionStack);
    column->addWidget(_input);
}

// --- Pure helpers ---------------------------------------------------------------

QString AIChatPanel::_formatEstimatedTokenCount(int n)
{
    // 999 gives "~999", 1,500 gives "~1.5k" and 12,345 gives "~12k". The bounds are tested before
    // rounding, so 9,960 still gets one decimal and reads "~10.0k".
    if (n < 1000)
        return QStringLiteral("~%1").arg(n);
    const double thousands = n / 1000.0;
    return thousands < 10 ? QStringLiteral("~%1k").arg(thousands, 0, 'f', 1)
                          : QStringLiteral("~%1k").arg(thousands, 0, 'f', 0);
}

int AIChatPanel::_estimateWaitingRoomInputTokens(const QList<AIContextAnnotationItem> &annotations)
{
    // Builds the same full text that _buildWaitingRoomPromptText() uses in text mode, but without
    // the question, so the estimate covers the annotations alone. If there is no such text the
    // estimate is 0.
    const std::optional<QString> full = AnnotationRagService::buildFullWaitingRoomPromptText(annotations);
    return full ? AnnotationRagService::estimateInputTokens(*full) : 0;
}

std::pair<std::optional<QString>, QString> AIChatPanel::_parseChatContent(const QString &content)
{
    // A stored user message may carry a quoted passage in front of the question, put there by
    // SelectedContextMessage::compose() in _sendMessage(). Content that does not parse as such is
    // returned whole as the question, without a quote.
    if (const std::optional<SelectedContextMessage> quoted = SelectedContextMessage::parse(content))
        return {quoted->context, quoted->question};
    return {std::nullopt, content};
}

QList<WaitingRoomBookGroup> AIChatPanel::_groupWaitingRoomAnnotationsByBook(
    const QList<AIContextAnnotationItem> &annotations)
{
    return AIChatWaitingRoomView::groupByBook(annotations);
}

QString AIChatPanel::historySubtitle(int count, const QDateTime &updatedAt, const QWidget *context)
{
    const QDateTime local = updatedAt.toLocalTime();
    // Only the minute is padded: the fifth of March at seven minutes past nine reads "3/5 9:07".
    // The time is converted to local time first, and the year is left out.
    const QString time = QStringLiteral("%1/%2 %3:%4")
                             .arg(local.date().month())
                             .arg(local.date().day())
                             .arg(local.time().hour())
                             .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
    const AppLocalizations *texts = context ? AppLocalizations::of(context) : nullptr;
    return texts ? texts->messagesCountWithTime(count, time) : QStringLiteral("%1 messages • %2").arg(count).arg(time);
}

QString AIChatPanel::_localizedSessionTitle(const std::optional<AIChatSession> &session) const
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    if (!session)
        return texts ? texts->aiAssistant() : QStringLiteral("AI Assistant");
    // Only the default title is translated, and only for display; any other title is shown as
    // stored.
    if (session->title == kPanelNewChatTitle)
        return texts ? texts->newChat() : kPanelNewChatTitle;
    return session->title;
}

std::optional<QString> AIChatPanel::_languageCode() const
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    if (!texts)
        return std::nullopt;
    // Cuts the locale at the first underscore or hyphen, so "zh_TW" and "zh-TW" both give "zh".
    const QString language = texts->localeName().section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    return language.isEmpty() ? std::nullopt : std::optional<QString>(language.toLower());
}

QList<AIContextAnnotationItem> AIChatPanel::_waitingRoomItems() const
{
    QList<AIContextAnnotationItem> items;
    if (!_services.waitingRoom)
        return items;
    // Returns a copy, so a caller that holds the list across a co_await is not affected when the
    // room changes meanwhile.
    for (const AIContextAnnotationItem &item : _services.waitingRoom->items())
        items.append(item);
    return items;
}

bool AIChatPanel::_isAnnotationEmbeddingInProgress() const
{
    // All of these must hold. In a panel that is not full screen, embedding neither blocks sending
    // nor replaces the send button.
    return _fullScreen && _embedMode && _embedding && _embedding->status() == WaitingRoomEmbeddingStatus::embedding
           && _embedding->totalAnnotations() > 0;
}

ChatSelectionContext AIChatPanel::_getSelectionContextAndTarget() const
{
    QStringList visible;
    if (_services.sessions) {
        if (const std::optional<AIChatSession> session = _services.sessions->currentSession()) {
            // The selection was made in what the bubbles show, so it is looked up in the same
            // form: a user message without its quoted passage, an answer as its visible text.
            // Without a session the list stays empty.
            for (const ChatMessage &message : session->messages)
                visible << (message.isUser ? _parseChatContent(message.content).second.trimmed()
                                           : ChatSelectionContext::visibleAnswerText(message.content));
        }
    }
    return ChatSelectionContext::find(_chatSelection, visible);
}

// --- Sending --------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AIChatPanel::_buildWaitingRoomPromptText(QString userContent,
                                                                             QList<AIContextAnnotationItem> annotations)
{
    // No value tells _sendMessage() to send the question as it stands.
    if (annotations.isEmpty())
        co_return std::nullopt;
    if (_embedMode && _services.embeddingResolver) {
        // The coroutine can outlive the panel. Its parameters are taken by value so that they
        // survive the wait, the two services are copied into locals beforehand, and the QPointer
        // tells afterwards whether the panel is still there.
        QPointer<AIChatPanel> self(this);
        const EmbeddingProviderResolver *resolver = _services.embeddingResolver;
        AppDatabase *database = _services.database;
        std::shared_ptr<AnnotationRagService> rag = co_await AnnotationRagService::fromCurrentConfig(resolver, database);
        if (!self)
            co_return std::nullopt;
        if (rag) {
            // The shared pointer keeps the service alive during this second wait. No member is
            // touched after it, so self need not be tested again. A result without a value is
            // returned as it is and not replaced by the full text.
            const std::optional<QString> ranked = co_await rag->buildPromptText(annotations, userContent);
            co_return ranked;
        }
    }
    // Reached in text mode, and in embed mode when there is no resolver or no service came from
    // the current configuration. All annotations then go in front of the question, separated by a
    // blank line.
    const std::optional<QString> full = AnnotationRagService::buildFullWaitingRoomPromptText(annotations);
    if (!full)
        co_return std::nullopt;
    co_return *full + QStringLiteral("\n\n") + userContent;
}

QCoro::Task<> AIChatPanel::_sendMessage()
{
    const QString typed = _input->text().trimmed();
    if (typed.isEmpty() || _loading || _streaming || _isAnnotationEmbeddingInProgress() || !_services.sessions)
        co_return;
    const std::optional<AIChatSession> current = _services.sessions->currentSession();
    if (!current)
        co_return;
    QPointer<AIChatPanel> self(this);
    // Read once, so that the annotations and the quoted part follow the same setting even if it is
    // switched while the prompt is being built.
    const bool contextAware = _services.general->contextAware();
    const QList<AIContextAnnotationItem> annotations = contextAware ? _waitingRoomItems()
                                                                    : QList<AIContextAnnotationItem>();
    const std::optional<QString> languageCode = _languageCode();
    QString userContent = typed;
    // The selection has to be resolved here, before it is cleared below. Quote and question are
    // stored as one message, which _parseChatContent() can split again.
    if (_chatSelection) {
        const ChatSelectionContext found = _getSelectionContextAndTarget();
        userContent = SelectedContextMessage::compose(found.quotedPart(contextAware), typed);
    }
    _input->clear();
    // The flags are set before the message is added, so a redraw caused by the change already
    // shows the stop button. Sending also resumes following the end, even if the person had
    // scrolled up.
    _loading = true;
    _streaming = false;
    _followBottom = true;
    setChatSelection(std::nullopt);
    // The answer belongs to this conversation, whatever is chosen meanwhile.
    const QString sessionId = current->id;
    _services.sessions->addMessageToSession(sessionId, ChatMessage{true, userContent});
    _syncAction();
    _scrollToBottom();
    QList<ChatMessage> history;
    // The question just added is the last message and goes to the model separately as the prompt.
    // It is taken off the history, or it would be sent twice.
    if (const std::optional<AIChatSession> asked = _services.sessions->session(sessionId)) {
        QList<ChatMessage> earlier = asked->messages;
        if (!earlier.isEmpty())
            earlier.removeLast();
        history = AIChatSession::asHistory(earlier);
    }

    // The catch block only notes the failure: the panel may have gone during the wait, so self has
    // to be tested before anything touches a member. A missing AI service is thrown into the same
    // path.
    QString failure;
    std::optional<QString> prompt;
    try {
        if (!_services.ai)
            throw std::runtime_error("no AI service");
        const QString content = userContent;
        const QList<AIContextAnnotationItem> items = annotations;
        prompt = co_await _buildWaitingRoomPromptText(content, items);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to send the library chat message: ") + failure;
        _addErrorMessage(sessionId, _userMessageFor(AiError{AiError::Kind::http, failure}));
        co_return;
    }
    // The model gets the prompt with the annotations, while the session has stored only the
    // question and its quote. That keeps the annotations out of the bubbles and out of the history
    // of later questions.
    _startStream(sessionId, prompt.value_or(userContent), history, languageCode);
}

QString AIChatPanel::_userMessageFor(const AiError &error) const
{
    // This is also reached because the AI service is missing, so the static form has to do in that
    // case.
    return _services.ai ? _services.ai->userMessageForError(error) : AIService::userMessageForError(error, std::nullopt);
}

void AIChatPanel::_addErrorMessage(const QString &sessionId, const QString &userMessage)
{
    // The failure becomes an answer with empty content and an error text, so it stays in the
    // conversation it belongs to even if another one is on screen.
    if (_services.sessions)
        _services.sessions->addMessageToSession(sessionId, ChatMessage{false, QString(), userMessage});
    _loading = false;
    _streaming = false;
    _syncAction();
    _scrollToBottom();
}

void AIChatPanel::_startStream(const QString &sessionId, const QString &prompt, const QList<ChatMessage> &history,
                               const std::optional<QString> &languageCode)
{
    // The AI and session services are used unchecked from here on; _sendMessage() has tested both
    // before calling.
    std::unique_ptr<AiStream> owned;
    try {
        owned = _services.ai->sendMessageStream(prompt, history, false, languageCode);
    } catch (const std::exception &e) {
        _addErrorMessage(sessionId, _services.ai->userMessageForError(e));
        return;
    }
    // Ownership passes from the unique_ptr to the panel as Qt parent. _endStream() later releases
    // the stream with deleteLater(), and otherwise it goes with the panel.
    AiStream *stream = owned.release();
    stream->setParent(this);
    _stream = stream;
    _streamSessionId = sessionId;
    _streamAnswer.clear();
    _gotFirstChunk = false;
    // Each slot compares its own stream with _stream. A stopped stream lives on until the event
    // loop deletes it, and a signal it still sends must not reach the answer that follows.
    connect(stream, &AiStream::chunk, this, [this, stream](const QString &piece) {
        if (_stream == stream)
            _onChunk(piece);
    });
    connect(stream, &AiStream::status, this, [this, stream](int ahead) {
        if (_stream == stream)
            _onQueue(ahead);
    });
    connect(stream, &AiStream::failed, this, [this, stream](const AiError &error) {
        if (_stream == stream)
            _onFailed(error);
    });
    connect(stream, &AiStream::finished, this, [this, stream] {
        if (_stream == stream)
            _endStream();
    });
    // This empty answer is the message that the pieces are written into, and the spinner shows as
    // long as it is empty. It has to be in place, and the slots connected, before start(), since
    // the first signal may come at once.
    _services.sessions->addMessageToSession(sessionId, ChatMessage{false, QString()});
    _scrollToBottom();
    stream->start();
}

void AIChatPanel::_onChunk(const QString &piece)
{
    if (!_gotFirstChunk) {
        // The first text replaces a queue notice instead of following it.
        _gotFirstChunk = true;
        _streamAnswer.clear();
        if (_loading) {
            _loading = false;
            _streaming = true;
        }
    }
    // The session is given the whole text so far each time, so updating replaces the message and
    // does not append to it.
    _streamAnswer += piece;
    if (!_services.sessions->updateLastMessageInSession(_streamSessionId, _streamAnswer, true)) {
        // The conversation was deleted: nobody will read the rest.
        _stopGeneration();
        return;
    }
    _syncAction();
    _scrollToBottom();
}

void AIChatPanel::_onQueue(int ahead)
{
    // A status after the answer began must not overwrite the answer.
    if (_gotFirstChunk)
        return;
    // The notice goes into the answer's own message but not into _streamAnswer, so the first piece
    // simply writes over it. As the message is then no longer empty, the spinner hides: 3 ahead
    // reads "Waiting in queue: 3 people ahead...".
    const QString notice = ahead > 0 ? QStringLiteral("Waiting in queue: %1 people ahead...").arg(ahead)
                                     : QStringLiteral("Connecting to AI...");
    _services.sessions->updateLastMessageInSession(_streamSessionId, notice, true);
}

void AIChatPanel::_onFailed(const AiError &error)
{
    // The answer keeps the text that arrived (a queue notice is none) and,
    // beside it, the user's text for the failure.
    const QString text = _gotFirstChunk ? _streamAnswer : QString();
    _services.sessions->updateLastMessageInSession(_streamSessionId, text, false, _userMessageFor(error));
    _endStream();
    _scrollToBottom();
}

void AIChatPanel::_endStream()
{
    // Also called with no stream running, when it just resets the flags and redraws. deleteLater()
    // is needed because this runs inside the stream's own signals, where a direct delete would
    // destroy the sender while it is emitting. Once _stream is null, the slots ignore anything
    // that stream still sends.
    if (_stream)
        _stream->deleteLater();
    _stream = nullptr;
    _loading = false;
    _streaming = false;
    if (_services.sessions)
        _services.sessions->flushPendingWrite();
    _syncAction();
    _syncMessages();
}

void AIChatPanel::_stopGeneration()
{
    // If cancelling makes the stream report its end at once, _endStream() runs twice; the second
    // run finds _stream null and only repeats the reset. The text that has arrived stays in the
    // session.
    if (_stream)
        _stream->cancel();
    _endStream();
}

// --- Actions --------------------------------------------------------------------

void AIChatPanel::_openAISettings()
{
    if (_services.openAISettings)
        _services.openAISettings(this);
}

void AIChatPanel::_triggerLoginPopup()
{
    if (!_services.auth)
        return;
    const AppLocalizations *texts = AppLocalizations::of(this);
    try {
        _services.auth->setShowLoginPopup(
            true, texts ? texts->aiPleaseSignInToUseAi() : QStringLiteral("Please sign in to use AI features."));
    } catch (const std::exception &) {
        // The pop-up is a convenience; the bubble's button stays.
    }
}

void AIChatPanel::_showAnnotationContextModeHelp()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *box = new QMessageBox(QMessageBox::Information,
                                texts ? texts->annotationContextModesTitle() : QStringLiteral("Annotation Context Modes"),
                                texts ? texts->annotationContextModesDescription()
                                      : QStringLiteral("Text mode sends the selected annotation text directly. Embed "
                                                       "mode matches the annotations to your question and sends the "
                                                       "most relevant parts."),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("aiChatContextModesDialog"));
    box->button(QMessageBox::Ok)->setText(texts ? texts->ok() : QStringLiteral("OK"));
    // open() returns at once, so the box has to outlive this call and deletes itself when it is
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    AppTheme::apply(box, AppTheme::of(this));
    box->open();
}

QMessageBox *AIChatPanel::_confirmDiscardChat()
{
    // The id is fixed when the question opens, so what Delete removes does not depend on which
    // session is current at the click. Without a session the box still opens, but Delete then does
    // nothing.
    const std::optional<AIChatSession> current = _services.sessions ? _services.sessions->currentSession()
                                                                    : std::nullopt;
    const QString sessionId = current ? current->id : QString();
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *box = new QMessageBox(QMessageBox::Warning, texts ? texts->discardChatTitle() : QStringLiteral("Discard Chat?"),
                                texts ? texts->discardChatMessage()
                                      : QStringLiteral("Are you sure you want to delete this conversation? This "
                                                       "action cannot be undone."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("aiChatDiscardDialog"));
    box->addButton(texts ? texts->cancel() : QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *remove = box->addButton(texts ? texts->menuDelete() : QStringLiteral("Delete"),
                                         QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("aiChatDiscardDelete"));
    remove->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AIChatPanel> self(this);
    connect(box, &QMessageBox::buttonClicked, this, [self, remove, sessionId](QAbstractButton *button) {
        if (self && button == remove && !sessionId.isEmpty())
            self->_discardChat(sessionId);
    });
    AppTheme::apply(box, AppTheme::of(this));
    box->open();
    // The box deletes itself on closing, so a caller must not keep this pointer beyond that
    // without guarding it.
    return box;
}

QCoro::Task<> AIChatPanel::_discardChat(QString sessionId)
{
    // The panel and the service can each disappear during the waits below, so both are watched and
    // tested again after the first one. The id is taken by value for the same reason.
    QPointer<AIChatPanel> self(this);
    QPointer<AIChatService> sessions(_services.sessions);
    if (!sessions)
        co_return;
    // Ended before the deletion, so that the stream does not go on writing into a session that no
    // longer exists.
    if (_stream && _streamSessionId == sessionId)
        _stopGeneration();
    co_await sessions->deleteSession(sessionId);
    if (!self || !sessions)
        co_return;
    // Discarding should leave the person on an empty new chat. If the deletion made an older
    // conversation current, or left none, a new session is created; one that is already empty and
    // has the default title is kept.
    const std::optional<AIChatSession> now = sessions->currentSession();
    if (!now || !now->messages.isEmpty() || now->title != kPanelNewChatTitle)
        co_await sessions->createNewSession();
}

void AIChatPanel::setHistoryView(bool history)
{
    if (_historyView == history)
        return;
    _historyView = history;
    _sync();
}

void AIChatPanel::setEmbedMode(bool embed)
{
    // Reached both from callers and from the view's own embedModeChanged signal. Comparing before
    // writing, here for the view and below for the panel, keeps the two from calling each other
    // endlessly.
    if (_waitingRoomView && _waitingRoomView->embedMode() != embed)
        _waitingRoomView->setEmbedMode(embed);
    if (_embedMode == embed)
        return;
    _embedMode = embed;
    _scheduleWaitingRoomEmbeddingSync();
    _syncAction();
}

void AIChatPanel::setChatSelection(const std::optional<QString> &selection)
{
    std::optional<QString> trimmed;
    // A blank selection counts as none. Comparing the trimmed text means that a change of outer
    // spaces alone does not redraw the preview.
    if (selection && !selection->trimmed().isEmpty())
        trimmed = selection->trimmed();
    if (trimmed == _chatSelection)
        return;
    // Stored before the bubbles are cleared: each cleared bubble may report its change back
    // through _onBubbleSelection(), and the equality test above then ends that round.
    _chatSelection = trimmed;
    if (!trimmed) {
        for (AIChatPanelMessageBubble *bubble : _bubbles)
            bubble->clearSelection();
    }
    _syncPreview();
}

void AIChatPanel::_onBubbleSelection(AIChatPanelMessageBubble *bubble)
{
    const QString selected = bubble->selectedText();
    if (!selected.isEmpty()) {
        // One selection at a time: a new one clears the others.
        for (AIChatPanelMessageBubble *other : _bubbles) {
            if (other != bubble)
                other->clearSelection();
        }
        setChatSelection(selected);
        return;
    }
    // An empty selection in this bubble ends the panel's selection only if no other bubble has
    // one. Otherwise the old bubble, cleared because of a new selection elsewhere, would cancel
    // the new one with its own report.
    bool any = false;
    for (AIChatPanelMessageBubble *other : _bubbles)
        any = any || !other->selectedText().isEmpty();
    if (!any)
        setChatSelection(std::nullopt);
}

void AIChatPanel::_scrollToBottom()
{
    if (!_followBottom)
        return;
    // Waits a turn so that the layout can take in the new text before the bar's maximum is read.
    // The conditions are tested again then, as the person may have scrolled away or the list may
    // have been hidden meanwhile.
    QPointer<AIChatPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->_followBottom || !self->_messageArea->isVisible())
            return;
        QScrollBar *bar = self->_messageArea->verticalScrollBar();
        // Made at the first scroll and reused. The bar captured here belongs to the message area,
        // which is never replaced in this code, so the pointer stays good for the animation's
        // lifetime.
        if (!self->_scrollAnimation) {
            self->_scrollAnimation = new QVariantAnimation(self);
            self->_scrollAnimation->setDuration(kScrollMs);
            self->_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
            connect(self->_scrollAnimation, &QVariantAnimation::valueChanged, self,
                    [bar](const QVariant &value) { bar->setValue(value.toInt()); });
        }
        // Starts again from where the bar stands now, so calls in quick succession carry the
        // motion on instead of jumping back.
        self->_scrollAnimation->stop();
        self->_scrollAnimation->setStartValue(bar->value());
        self->_scrollAnimation->setEndValue(bar->maximum());
        self->_scrollAnimation->start();
    });
}

void AIChatPanel::_scheduleWaitingRoomEmbeddingSync()
{
    if (_embeddingSyncScheduled || !_embedding || !_embedMode || !_services.waitingRoom
        || _services.waitingRoom->isEmpty() || !_services.general->contextAware())
        return;
    // The flag folds several changes within one turn into a single sync. It is cleared when the
    // timer fires, so a later change can schedule the next one.
    _embeddingSyncScheduled = true;
    QPointer<AIChatPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->_embeddingSyncScheduled = false;
        // Tested again because the mode may have been switched or the room emptied since the timer
        // was set. The items are read only now, so the sync sees the latest list.
        if (!self->_embedMode || !self->_services.waitingRoom || self->_services.waitingRoom->isEmpty())
            return;
        const QList<AIContextAnnotationItem> items = self->_waitingRoomItems();
        self->_embedding->sync(items, self->_services.database);
    });
}

// --- Showing --------------------------------------------------------------------

void AIChatPanel::_sync()
{
    _syncHeader();
    _pages->setCurrentWidget(_historyView ? static_cast<QWidget *>(_historyArea) : _messageArea);
    if (_historyView)
        _syncHistory();
    // Done behind the history page too, so the bubbles are already up to date when the person
    // comes back.
    _syncMessages();
    _syncAction();
    _syncPreview();
}

void AIChatPanel::_syncHeader()
{
    _conversationHeader->setVisible(!_historyView);
    _historyHeader->setVisible(_historyView);
    const std::optional<AIChatSession> current = _services.sessions ? _services.sessions->currentSession()
                                                                    : std::nullopt;
    const QString title = _localizedSessionTitle(current);
    _title->setFullText(title);
}

void AIChatPanel::_syncMessages()
{
    // Matches bubbles to messages by position: bubble i shows message i. Existing bubbles are
    // reused, so a piece of a streamed answer touches only the bubble whose text changed. Another
    // session id, or fewer messages than bubbles, discards them all and builds them anew.
    const std::optional<AIChatSession> session = _services.sessions ? _services.sessions->currentSession()
                                                                    : std::nullopt;
    const QList<ChatMessage> messages = session ? session->messages : QList<ChatMessage>();
    const QString id = session ? session->id : QString();
    if (id != _bubblesSessionId || messages.size() < _bubbles.size()) {
        // Another conversation opens at its latest message, wherever the
        // last one was scrolled to.
        if (id != _bubblesSessionId)
            _followBottom = true;
        for (AIChatPanelMessageBubble *bubble : _bubbles)
            bubble->deleteLater();
        _bubbles.clear();
        _bubblesSessionId = id;
        // The selected text belonged to bubbles that are now gone. As _bubbles is already empty,
        // this call only drops the text and hides the preview.
        if (_chatSelection)
            setChatSelection(std::nullopt);
    }
    // messages[i] is within bounds, since the test above emptied _bubbles whenever the list was
    // the shorter one.
    for (int i = 0; i < _bubbles.size(); ++i) {
        if (_bubbles[i]->isUser() != messages[i].isUser) {
            // A different conversation under the same id: start over.
            for (AIChatPanelMessageBubble *bubble : _bubbles)
                bubble->deleteLater();
            _bubbles.clear();
            break;
        }
    }
    for (int i = 0; i < messages.size(); ++i) {
        if (i >= _bubbles.size()) {
            auto *bubble = new AIChatPanelMessageBubble(messages[i].isUser, i, _messageColumn);
            connect(bubble, &AIChatPanelMessageBubble::selectionChanged, this,
                    [this, bubble] { _onBubbleSelection(bubble); });
            connect(bubble, &AIChatPanelMessageBubble::signInRequested, this, &AIChatPanel::_triggerLoginPopup);
            connect(bubble, &AIChatPanelMessageBubble::openSettingsRequested, this, &AIChatPanel::_openAISettings);
            _messageLayout->insertWidget(_messageLayout->indexOf(_spinner), bubble);
            _bubbles.append(bubble);
        }
        AIChatPanelMessageBubble *bubble = _bubbles[i];
        // A bubble whose text and error already match is left alone, which also keeps a selection
        // in it. One of kind empty is never skipped, so its content is set even when it equals the
        // message.
        if (bubble->content() == messages[i].content && bubble->error() == messages[i].error
            && bubble->kind() != AIChatPanelMessageBubble::Kind::empty)
            continue;
        // The kind before the update is kept so that only the step into signIn asks for the
        // pop-up, and not every later refresh of the same bubble.
        const AIChatPanelMessageBubble::Kind before = bubble->kind();
        bubble->setContent(messages[i].content, messages[i].error);
        if (bubble->kind() == AIChatPanelMessageBubble::Kind::signIn && before != bubble->kind()) {
            // A sign-in bubble asks for the pop-up once it is shown, unless one is pending.
            QPointer<AIChatPanel> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self && !(self->_services.loginPopupPending && self->_services.loginPopupPending()))
                    self->_triggerLoginPopup();
            });
        }
    }
    _empty->setVisible(messages.isEmpty());
    // The spinner stands for the empty answer, so it hides once a queue notice or text has been
    // written there. While the prompt is still being built the last message is the user's own, and
    // the spinner stays hidden.
    _spinner->setVisible(_loading && !messages.isEmpty() && messages.last().content.isEmpty() && !messages.last().isUser);
    _scrollToBottom();
}

void AIChatPanel::_syncHistory()
{
    auto *layout = static_cast<QVBoxLayout *>(_historyColumn->layout());
    // takeAt() hands each layout item over, so it is deleted here. The widgets get deleteLater()
    // instead, because a click on a row's own button may be what led to this rebuild, and that
    // button must survive its signal.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(6);
    if (!_services.sessions)
        return;
    const SchemeColors scheme = chatPanelScheme(this);
    const std::optional<AIChatSession> current = _services.sessions->currentSession();
    const AppLocalizations *texts = AppLocalizations::of(this);
    for (const AIChatSession &session : _services.sessions->sessions()) {
        const bool isCurrent = current && current->id == session.id;
        auto *row = new QFrame(_historyColumn);
        row->setObjectName(QStringLiteral("aiChatHistoryRow"));
        // A QFrame has no click signal. eventFilter() recognises the row by its object name and
        // reads the session from this property; the labels let mouse events through so that a
        // click on the text reaches the row as well.
        row->setProperty("sessionId", session.id);
        row->setCursor(Qt::PointingHandCursor);
        row->installEventFilter(this);
        ThemedStyle::set(row, isCurrent ? QStringLiteral("QFrame#aiChatHistoryRow { background: {primary/0.1};"
                                                         " border: 1px solid {primary/0.45}; border-radius: 8px; }")
                                        : QStringLiteral("QFrame#aiChatHistoryRow { background: transparent;"
                                                         " border: 1px solid transparent; border-radius: 8px; }"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 6, 4, 6);
        auto *text = new QVBoxLayout();
        text->setSpacing(2);
        auto *title = new QLabel(_localizedSessionTitle(session), row);
        title->setObjectName(QStringLiteral("aiChatHistoryTitle"));
        title->setWordWrap(true);
        // Room for two lines and 2 pixels more: a line spacing of 17 gives 36. A longer title is
        // cut off there.
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
        QFont font = title->font();
        font.setBold(isCurrent);
        title->setFont(font);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        ThemedStyle::set(title, QStringLiteral("color: {text};"));
        auto *subtitle = new QLabel(historySubtitle(int(session.messages.size()), session.updatedAt, this), row);
        subtitle->setObjectName(QStringLiteral("aiChatHistorySubtitle"));
        ThemedStyle::set(subtitle, QStringLiteral("color: {onSurfaceVariant};"));
        subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        text->addWidget(title);
        text->addWidget(subtitle);
        rowLayout->addLayout(text, 1);
        auto *remove = chatPanelHeaderButton(QStringLiteral("aiChatHistoryDelete"), row);
        remove->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Delete, 18, scheme.onSurfaceVariant));
        remove->setToolTip(texts ? texts->menuDelete() : QStringLiteral("Delete"));
        // Copied because the button's slot outlives the loop variable. As in _discardChat(), an
        // answer running in this session is stopped before the deletion, but no new session is
        // created here.
        const QString id = session.id;
        connect(remove, &QToolButton::clicked, this, [this, id] {
            if (_stream && _streamSessionId == id)
                _stopGeneration();
            _services.sessions->deleteSession(id);
        });
        rowLayout->addWidget(remove, 0, Qt::AlignTop);
        layout->addWidget(row);
    }
    layout->addStretch(1);
}

void AIChatPanel::_syncBanner()
{
    using Status = LocalEmbeddingModelManager::Status;
    const LocalEmbeddingModelManager *model = _services.localModel;
    const bool downloading = model && model->status() == Status::downloading;
    // A failure counts only together with an error, so a failed status whose error has been
    // cleared shows no banner.
    const bool failed = model && model->status() == Status::failed && model->lastError();
    _banner->setVisible(downloading || failed);
    if (!downloading && !failed)
        return;
    const AppLocalizations *texts = AppLocalizations::of(this);
    _bannerProgress->setVisible(downloading);
    _bannerPercent->setVisible(downloading);
    _bannerRetry->setVisible(failed);
    _bannerDismiss->setVisible(failed);
    if (downloading) {
        // Unknown progress counts as 0. Both casts cut the fraction off: 0.625 sets the bar to 625
        // of 1000 and the text to 62%.
        const double progress = model->downloadProgress().value_or(0.0);
        _bannerText->setText(texts ? texts->downloadingEmbeddingModel()
                                   : QStringLiteral("Downloading embedding model (nomic-embed-text-v1.5)..."));
        _bannerProgress->setValue(int(progress * 1000));
        _bannerPercent->setText(QStringLiteral("%1%").arg(int(progress * 100)));
    } else {
        const QString error = model->lastError().value_or(QString());
        _bannerText->setText(texts ? texts->aiChatDownloadFailed(error) : QStringLiteral("Download failed: ") + error);
    }
}

void AIChatPanel::_syncWaitingRoom()
{
    if (!_waitingRoomView)
        return;
    const QList<AIContextAnnotationItem> items = _waitingRoomItems();
    // The same condition under which _sendMessage() adds annotations: context awareness is on and
    // there are some. No embedding is scheduled while the view is hidden, since nothing would use
    // the result.
    const bool shown = _services.general->contextAware() && !items.isEmpty();
    _waitingRoomView->setVisible(shown);
    _waitingRoomView->setItems(items);
    if (shown)
        _scheduleWaitingRoomEmbeddingSync();
    _syncAction();
}

void AIChatPanel::_syncAction()
{
    const bool generating = _loading || _streaming;
    _action->setGenerating(generating);
    // A running answer takes precedence over embedding, so the stop button stays within reach
    // until the answer has ended.
    const bool embedding = !generating && _isAnnotationEmbeddingInProgress();
    _actionStack->setCurrentWidget(embedding ? _sendProgress : static_cast<QWidget *>(_action));
    // A stacked widget otherwise asks for room for its largest page. Fixing it to the page on
    // show, but at least 32×32, gives the send button no more width than it needs.
    _actionStack->setFixedSize(_actionStack->currentWidget()->sizeHint().expandedTo(QSize(32, 32)));
    if (embedding) {
        const AppLocalizations *texts = AppLocalizations::of(this);
        _sendProgress->setToolTip(texts ? texts->embeddingSelectedAnnotations()
                                        : QStringLiteral("Embedding selected annotations"));
        const int total = _embedding->totalAnnotations();
        _sendProgressBar->setValue(int(_embedding->progress() * 1000));
        _sendProgressText->setText(total > 0 ? QStringLiteral("%1/%2").arg(_embedding->embeddedAnnotations()).arg(total)
                                             : (texts ? texts->embedding() : QStringLiteral("Embedding")));
    }
    if (_waitingRoomView)
        _waitingRoomView->refreshStatus();
    // The spinner follows the same rule as in _syncMessages(), repeated because the flags also
    // change without the bubbles being synced. The sender needs no test here: a sent question is
    // never empty.
    const std::optional<AIChatSession> session = _services.sessions ? _services.sessions->currentSession()
                                                                    : std::nullopt;
    const std::optional<QString> lastContent =
        session && !session->messages.isEmpty() ? std::optional<QString>(session->messages.last().content) : std::nullopt;
    _spinner->setVisible(_loading && lastContent && lastContent->isEmpty());
}

void AIChatPanel::_syncPreview()
{
    if (!_chatSelection) {
        _preview->hide();
        return;
    }
    // Looked up anew each time, because _sync() also comes here after the messages around the
    // selection have changed.
    const ChatSelectionContext found = _getSelectionContextAndTarget();
    _preview->setTexts(found.target.value_or(QString()), found.context);
    _preview->show();
}

bool AIChatPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched->objectName() == QLatin1String("aiChatHistoryRow")) {
        // The id is copied out first, and the history is left before the session is selected. A
        // change reported by selectSession() then redraws the conversation and does not rebuild
        // the rows, one of which is handling this event.
        const QString id = watched->property("sessionId").toString();
        setHistoryView(false);
        if (_services.sessions)
            _services.sessions->selectSession(id);
        return true;
    }
    // Only notes that the person is scrolling; the event is passed on below, so the list still
    // moves.
    if (watched == _messageArea->viewport() && event->type() == QEvent::Wheel)
        _followBottom = false;
    return QWidget::eventFilter(watched, event);
}

void AIChatPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window's theme reaches the panel only once it is shown.
    _applyStyle();
    _syncHeader();
}

void AIChatPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A language change needs a full _sync() besides the fixed texts, because the session title
    // and the history rows hold translated text too.
    if (event->type() == QEvent::LanguageChange) {
        _retranslate();
        _sync();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        _applyStyle();
        // The delete icons in the rows are painted in the colour of the moment, so the open
        // history is rebuilt. A hidden one is rebuilt anyway when it is opened.
        if (_historyView)
            _syncHistory();
    }
}

void AIChatPanel::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _historyButton->setToolTip(texts ? texts->chatHistory() : QStringLiteral("Chat History"));
    _historyTitle->setText(texts ? texts->chatHistory() : QStringLiteral("Chat History"));
    for (QToolButton *button : {_newChat, _historyNewChat})
        button->setToolTip(texts ? texts->newChat() : QStringLiteral("New Chat"));
    // The tooltip reuses the dialog's title without its question mark: "Discard Chat?" becomes
    // "Discard Chat".
    _discard->setToolTip(texts ? texts->discardChatTitle().remove(QLatin1Char('?')) : QStringLiteral("Discard Chat"));
    _settings->setToolTip(texts ? texts->aiProviderSettings() : QStringLiteral("AI Provider Settings"));
    _back->setToolTip(texts ? texts->back() : QStringLiteral("Back"));
    if (_close)
        _close->setToolTip(texts ? texts->close() : QStringLiteral("Close"));
    _emptyTitle->setText(texts ? texts->aiChatAssistantTitle() : QStringLiteral("AI Chat Assistant"));
    _emptyText->setText(texts ? texts->aiChatAssistantEmptyMessage()
                              : QStringLiteral("Ask me anything about your books, notes, or highlights. Start typing "
                                               "below to begin."));
    _input->setHintText(texts ? texts->askAiAnything() : QStringLiteral("Ask AI anything..."));
    _bannerRetry->setText(texts ? texts->retry() : QStringLiteral("Retry"));
    _bannerDismiss->setToolTip(texts ? texts->close() : QStringLiteral("Close"));
    // The banner's main text depends on whether a download is running or has failed, so it is
    // rewritten there and not here.
    _syncBanner();
}

void AIChatPanel::_applyStyle()
{
    // Icons are pictures painted in one fixed colour, so they have to be made again whenever the
    // theme may have changed. That is why this runs on showing and on palette changes as well as
    // in the constructor.
    const SchemeColors scheme = chatPanelScheme(this);
    _historyButton->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Schedule, 18, scheme.onSurfaceVariant));
    _newChat->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Edit, 18, scheme.onSurfaceVariant));
    _historyNewChat->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Edit, 18, scheme.onSurfaceVariant));
    _discard->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Delete, 18, scheme.onSurfaceVariant));
    _settings->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Tune, 18, scheme.onSurfaceVariant));
    _back->setIcon(MaterialGlyphs::icon(MaterialGlyphs::ChevronLeft, 18, scheme.onSurfaceVariant));
    _bannerDismiss->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 16, scheme.onSurfaceVariant));
    _emptyIcon->setPixmap(MaterialGlyphs::icon(MaterialGlyphs::Psychology, 40, scheme.primary).pixmap(40, 40));
    ThemedStyle::set(_emptyTitle, QStringLiteral("color: {text};"));
    ThemedStyle::set(_title, QStringLiteral("color: {text};"));
    ThemedStyle::set(_historyTitle, QStringLiteral("color: {text};"));
    ThemedStyle::set(_emptyText, QStringLiteral("color: {onSurfaceVariant};"));
    ThemedStyle::set(_banner, QStringLiteral("QFrame#aiChatDownloadBanner { background: {primary/0.1}; border-radius: 8px; }"));
}
