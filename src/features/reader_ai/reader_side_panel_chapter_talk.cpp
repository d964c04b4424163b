// The side panel's chapter talk: the talk card, the chapter controllers and
// their syncs, the gate in front of the send button and the talk's prompts.
#include "features/reader_ai/reader_side_panel.h"

#include "core/database/app_database.h"
#include "core/theme/themed_style.h"
#include "features/ai_context/chapter_embedding_provider_source.h"
#include "features/ai_context/chapter_rag_service.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_provider.h"
#include "features/ai_context/waiting_room_embedding_controller.h"
#include "features/books/book_service.h"
#include "shared/widgets/expandable_details_widget.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "l10n/app_localizations.h"
#include "services/ai_config_manager.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/window_navigator.h"
#include "services/window_services.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/material_glyphs.h"

#include <QDebug>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

// Runs a conversation about one or more chapters inside the reader's side panel. _initChapterTalk
// gives each requested chapter an embedding controller and starts a deferred sync that embeds the
// chapters in turn. Changes of the model, the provider choice or a controller meet in
// _onChapterEmbeddingStateChanged, which redraws the card and the send control and decides whether
// to sync again. A sent question becomes a prompt from retrieved passages, or from the chapter
// beginning when retrieval gives nothing. The host owns chapterTalkTarget, and without it the
// gates stay open and the coroutines return early.
const QString ReaderSidePanel::chapterTalkTemplateName = QStringLiteral("Talk to Chapter");
// Serves twice: as the card's status text and as the tool tip of the disabled send button while
// the local model is missing.
const QString ReaderSidePanel::chapterTalkDownloadHint = QStringLiteral(
    "Download the local embedding model to chat with this chapter precisely. Until then, messages include the "
    "chapter beginning as plain text.");

namespace {

// The counterpart for a provider other than the local model, where there is nothing to download
// and the card offers the settings button instead.
const QString chapterTalkProviderHint = QStringLiteral(
    "The embedding provider chosen in AI settings cannot be used now. Choose a usable one to chat with this "
    "chapter.");

QProgressBar *chapterTalkBar(QWidget *parent, int height)
{
    auto *bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    bar->setFixedHeight(height);
    // A thousand steps let the bar move in tenths of a percent.
    bar->setRange(0, 1000);
    return bar;
}

// Indeterminate without a value, else the share in 0..1.
void setChapterTalkBarValue(QProgressBar *bar, std::optional<double> progress)
{
    if (!progress) {
        // Qt draws a busy indicator when minimum and maximum are both 0.
        bar->setRange(0, 0);
        return;
    }
    // The range is set again each time, because an earlier call without a value may have left it
    // at 0..0. The added 0.5 rounds to the nearest step: 0.4567 gives 457.2, so the bar stands at
    // 457.
    bar->setRange(0, 1000);
    bar->setValue(int(*progress * 1000.0 + 0.5));
}

} // namespace

// --- services --------------------------------------------------------------------------------

LocalEmbeddingModelManager *ReaderSidePanel::_localModel() const
{
    // An injected manager wins over the window's. The result is null while the panel has neither,
    // so callers must check it.
    if (_services.localModel)
        return _services.localModel;
    WindowServices *window = _windowServices();
    return window ? &window->localEmbeddingModelManager() : nullptr;
}

EmbeddingConfigManager *ReaderSidePanel::_embeddingConfig() const
{
    if (_services.embeddingConfig)
        return _services.embeddingConfig;
    WindowServices *window = _windowServices();
    return window ? &window->embeddingConfigManager() : nullptr;
}

ChapterEmbeddingController::ProviderSource ReaderSidePanel::_embeddingProviders() const
{
    // Same order as for the managers, but the last resort is an empty source. The coroutines below
    // test it before they call it.
    if (_services.embeddingProviders)
        return _services.embeddingProviders;
    WindowServices *window = _windowServices();
    return window ? ChapterEmbeddingProviderSource::of(*window) : ChapterEmbeddingController::ProviderSource();
}

// --- the gate --------------------------------------------------------------------------------

bool ReaderSidePanel::_chapterTalkUsesLocalModel() const
{
    const EmbeddingConfigManager *config = _embeddingConfig();
    // A missing configuration counts as the local choice, so the gate then depends on the local
    // model's status alone.
    return !config || config->provider() == EmbeddingProvider::local;
}

LocalEmbeddingModelManager::Status ReaderSidePanel::_localModelStatus() const
{
    const LocalEmbeddingModelManager *model = _localModel();
    // Without a manager the status reads as unavailable, which keeps the local choice unusable
    // instead of making callers handle a null.
    return model ? model->status() : LocalEmbeddingModelManager::Status::unavailable;
}

bool ReaderSidePanel::_chapterTalkProviderUsable() const
{
    // The local choice is judged by its live status and ignores the cached resolution, which is
    // only written for other providers.
    if (_chapterTalkUsesLocalModel())
        return _localModelStatus() == LocalEmbeddingModelManager::Status::ready;
    // An empty optional means not resolved yet, while false means resolving was tried and gave no
    // provider. Only the empty one falls through to the configuration.
    if (_chapterTalkProviderResolves)
        return *_chapterTalkProviderResolves;
    // Until the choice was resolved once: what the configuration says.
    const EmbeddingConfigManager *config = _embeddingConfig();
    return config && config->provider() != EmbeddingProvider::disabled
           && config->isProviderUsable(config->provider());
}

bool ReaderSidePanel::_isChapterTalkModelNotReady() const
{
    return _inputs.chapterTalkTarget && !_chapterTalkProviderUsable();
}

bool ReaderSidePanel::_isChapterEmbeddingInProgress() const
{
    if (!_inputs.chapterTalkTarget)
        return false;
    // Looks through every controller the panel has kept, not just those of the current requests.
    for (const QPointer<ChapterEmbeddingController> &controller : _chapterControllers)
        if (controller && controller->status() == ChapterEmbeddingStatus::embedding)
            return true;
    return false;
}

bool ReaderSidePanel::_isChapterTalkFullyEmbedded() const
{
    if (!_inputs.chapterTalkTarget)
        return false;
    // One missing or unfinished controller is enough for false. With an empty request list nothing
    // is missing and the answer is true.
    for (const ChapterTalkRequest &request : _inputs.chapterTalkTarget->requests) {
        const QPointer<ChapterEmbeddingController> controller = _chapterControllers.value(request.chapterPath);
        if (!controller || controller->status() != ChapterEmbeddingStatus::ready)
            return false;
    }
    return true;
}

bool ReaderSidePanel::_chapterTalkSendBlocked() const
{
    // A question about a selection is an ordinary one: never held back.
    return _inputs.chapterTalkTarget && !_inputs.hasSelection
           && (_isChapterEmbeddingInProgress() || _isChapterTalkModelNotReady());
}

QString ReaderSidePanel::_chapterTalkGateKey() const
{
    // Condenses what a sync depends on into one comparable string: provider, model name, local
    // status and usability. When a download finishes, the status part changes and the last part
    // turns from 0 to 1, so the key differs from the one the last sync stored.
    const EmbeddingConfigManager *config = _embeddingConfig();
    return QStringList{config ? EmbeddingProviders::name(config->provider()) : QString(),
                       config ? config->modelName() : QString(),
                       QString::number(int(_localModelStatus())),
                       _chapterTalkProviderUsable() ? QStringLiteral("1") : QStringLiteral("0")}
        .join(QStringLiteral("::"));
}

EmbeddingAggregate ReaderSidePanel::_chapterEmbeddingAggregate() const
{
    if (!_inputs.chapterTalkTarget)
        return EmbeddingAggregate();
    // The two lists run in parallel, so a request without a controller must be left out of both.
    // Otherwise a planned count would be paired with the wrong chapter.
    QList<const ChapterEmbeddingController *> controllers;
    QList<int> planned;
    for (const ChapterTalkRequest &request : _inputs.chapterTalkTarget->requests)
        if (const ChapterEmbeddingController *controller = _chapterControllers.value(request.chapterPath)) {
            controllers << controller;
            planned << _chapterTalkPlannedChunks.value(request.chapterPath);
        }
    return EmbeddingAggregate::from(controllers, planned);
}

// --- starting, syncing, ending -----------------------------------------------------------------

void ReaderSidePanel::_initChapterTalk()
{
    if (!_inputs.chapterTalkTarget)
        return;
    // A sync still suspended for an earlier talk sees the new number and stops before its next
    // chapter.
    ++_chapterTalkGeneration;
    QPointer<ReaderSidePanel> self(this);
    for (const ChapterTalkRequest &request : _inputs.chapterTalkTarget->requests) {
        // A controller kept from an earlier talk is reused. Creating another would also connect
        // its changed signal a second time.
        if (_chapterControllers.value(request.chapterPath))
            continue;
        // The panel is the Qt parent and deletes the controller with itself. The map holds only
        // guarded pointers.
        auto *controller = new ChapterEmbeddingController(_embeddingProviders(), this);
        if (_services.chunkPause)
            controller->setChunkPause(*_services.chunkPause);
        connect(controller, &ChapterEmbeddingController::changed, this,
                &ReaderSidePanel::_onChapterEmbeddingStateChanged);
        _chapterControllers.insert(request.chapterPath, controller);
    }
    // Chunking up front gives the aggregate a planned count for each chapter, including those
    // whose sync has not begun. Counts of the previous talk are dropped first.
    _chapterTalkPlannedChunks.clear();
    for (const ChapterTalkRequest &request : _inputs.chapterTalkTarget->requests)
        _chapterTalkPlannedChunks.insert(request.chapterPath, int(ChapterRagService::chunkChapter(request).size()));
    // The panel listens to the model and the choice once it can reach them
    // (a panel built before it joined a window finds them at a later talk).
    if (LocalEmbeddingModelManager *model = _localModel()) {
        // The flag keeps later talks from connecting again, which would run the handler once more
        // per talk on each change.
        if (!_listeningToLocalModel) {
            _listeningToLocalModel = true;
            connect(model, &LocalEmbeddingModelManager::changed, this, [self] {
                if (!self)
                    return;
                self->_onChapterEmbeddingStateChanged();
                self->_refreshChapterTalkProvider();
            });
        }
        // Called after connecting, so a change signalled during init already reaches the panel.
        model->init();
    }
    if (EmbeddingConfigManager *config = _embeddingConfig(); config && !_listeningToEmbeddingConfig) {
        _listeningToEmbeddingConfig = true;
        connect(config, &EmbeddingConfigManager::changed, this, [self] {
            if (!self)
                return;
            // Another choice: its own resolution decides, not the last one's.
            self->_chapterTalkProviderResolves.reset();
            self->_onChapterEmbeddingStateChanged();
            self->_refreshChapterTalkProvider();
        });
    }
    // Unlike a change of the embedding choice, this keeps the last resolution in place until the
    // new one arrives, so the gate does not fall back to the configuration in between.
    if (_services.config && !_listeningToAIConfig) {
        _listeningToAIConfig = true;
        // The online choices need their API keys.
        connect(_services.config, &AIConfigManager::changed, this, [self] {
            if (self && self->_inputs.chapterTalkTarget)
                self->_refreshChapterTalkProvider();
        });
    }
    // An empty key never equals a real one, which contains separators even when its parts are
    // empty. Waiting chapters may therefore sync in this talk even under an unchanged gate.
    _chapterSyncGateKey.clear();
    _refreshChapterTalkProvider();
    // The sync is only queued here, so the card below is first drawn with the state before it.
    _scheduleChapterEmbeddingSync();
    _refreshChapterTalkCard();
    _focusInput();
}

// Expects the host to have taken chapterTalkTarget away already: the refresh at the end hides the
// card only when the target is empty.
void ReaderSidePanel::_endChapterTalk()
{
    // Makes a running sync leave its chapter loop at the next check, and the cleared flag cancels
    // a further round that was asked for. The chapter being synced right now is not interrupted by
    // this.
    ++_chapterTalkGeneration;
    _chapterSyncAgain = false;
    // The controllers stay: a later talk over the same chapters reuses them.
    for (const QPointer<ChapterEmbeddingController> &controller : std::as_const(_chapterControllers))
        if (controller)
            controller->clear();
    _refreshChapterTalkCard();
}

// Finds out whether a provider other than the local one can really be had, and stores the answer
// for _chapterTalkProviderUsable. The result can open the gate, so it ends in the common state
// handler.
QCoro::Task<> ReaderSidePanel::_refreshChapterTalkProvider()
{
    QPointer<ReaderSidePanel> self(this);
    if (!_inputs.chapterTalkTarget || _chapterTalkUsesLocalModel())
        co_return;
    // A local copy lives in the coroutine frame and stays valid across the wait, whatever happens
    // to the panel's services.
    const ChapterEmbeddingController::ProviderSource providers = _embeddingProviders();
    if (!providers)
        co_return;
    // Stays false when resolving throws, so an error counts as unusable and the card points to the
    // settings.
    bool resolves = false;
    try {
        QCoro::Task<ChapterEmbeddingController::ProviderChoice> resolving = providers();
        const ChapterEmbeddingController::ProviderChoice choice = co_await resolving;
        resolves = choice.resolved && choice.resolved->provider;
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Chapter talk embedding provider could not be resolved: ")
                                    + QString::fromUtf8(error.what());
    }
    // The panel may have been destroyed during the wait. No member may be touched before this
    // check.
    if (!self)
        co_return;
    _chapterTalkProviderResolves = resolves;
    _onChapterEmbeddingStateChanged();
}

void ReaderSidePanel::_scheduleChapterEmbeddingSync()
{
    // Several requests within one event loop turn collapse into a single sync.
    if (_chapterSyncScheduled)
        return;
    _chapterSyncScheduled = true;
    QPointer<ReaderSidePanel> self(this);
    // After the current turn: the host is still handing the target over.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // Reset before the sync starts, so a change reported during it can queue another one.
        self->_chapterSyncScheduled = false;
        self->_syncChapterEmbeddings();
    });
}

// Embeds the talk's chapters one after another, with at most one run active per panel. A call
// during a run only raises _chapterSyncAgain, and the loop then makes another round with fresh
// inputs. A new talk started while an old chapter is still syncing is served that way: the old
// round breaks off and the next one reads the new target.
QCoro::Task<> ReaderSidePanel::_syncChapterEmbeddings()
{
    if (!_inputs.chapterTalkTarget)
        co_return;
    if (_chapterSyncRunning) {
        _chapterSyncAgain = true;
        co_return;
    }
    QPointer<ReaderSidePanel> self(this);
    _chapterSyncRunning = true;
    do {
        _chapterSyncAgain = false;
        // Stored before the chapters sync, not after. If the gate changes halfway, the current key
        // differs from this one and the change is noticed.
        _chapterSyncGateKey = _chapterTalkGateKey();
        const int generation = _chapterTalkGeneration;
        // Database and user are looked up again for each round, since they may have changed while
        // the last one was suspended.
        AppDatabase *database = _services.database;
        if (!database)
            if (WindowServices *window = _windowServices())
                database = window->database();
        QString userId;
        if (_services.currentUserId) {
            // An injected user wins. Otherwise the window's book service names the user, with
            // guest when there is no service. Without a window the id stays empty.
            userId = _services.currentUserId();
        } else if (WindowServices *window = _windowServices()) {
            userId = window->bookService() ? window->bookService()->currentUserId() : QStringLiteral("guest");
        }
        // A copy, because the host may replace or remove the target while a chapter syncs, which
        // would invalidate the list being walked.
        const QList<ChapterTalkRequest> requests =
            _inputs.chapterTalkTarget ? _inputs.chapterTalkTarget->requests : QList<ChapterTalkRequest>();
        for (const ChapterTalkRequest &request : requests) {
            // Checked before each chapter, as each wait below may have seen the panel destroyed or
            // the talk replaced or ended. The test of self must come first, since the others read
            // members.
            if (!self || generation != _chapterTalkGeneration || !_inputs.chapterTalkTarget)
                break;
            QPointer<ChapterEmbeddingController> controller = _chapterControllers.value(request.chapterPath);
            if (!controller)
                continue;
            // One chapter at a time, in the talk's order.
            QCoro::Task<> syncing = controller->sync(request, database, userId);
            co_await syncing;
        }
        // The loop may have ended because the panel is gone, and the loop condition reads members.
        if (!self)
            co_return;
    } while (_chapterSyncAgain && _inputs.chapterTalkTarget);
    _chapterSyncRunning = false;
    _chapterSyncAgain = false;
    // A gate that changed while the last chapters synced.
    _onChapterEmbeddingStateChanged();
}

// The meeting point for changes of controllers, model and provider. It redraws first, even when
// the talk is over or the gate is closed, and only then considers a new sync.
void ReaderSidePanel::_onChapterEmbeddingStateChanged()
{
    _refreshChapterTalkCard();
    if (!_inputs.chapterTalkTarget || !_chapterTalkProviderUsable())
        return;
    bool waiting = false;
    for (const ChapterTalkRequest &request : _inputs.chapterTalkTarget->requests) {
        const QPointer<ChapterEmbeddingController> controller = _chapterControllers.value(request.chapterPath);
        waiting = waiting || (controller && controller->status() == ChapterEmbeddingStatus::waitingForModel);
    }
    // Chapters waiting for a model embed once the model (or the choice)
    // changed since their sync, not again under the same gate.
    if (!waiting || _chapterTalkGateKey() == _chapterSyncGateKey)
        return;
    // A running sync takes the change up in its next round. Otherwise a new one is queued for the
    // next turn.
    if (_chapterSyncRunning)
        _chapterSyncAgain = true;
    else
        _scheduleChapterEmbeddingSync();
}

// --- the card --------------------------------------------------------------------------------

void ReaderSidePanel::_buildChapterTalkCard(QWidget *parent)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("sidePanelChapterTalkCard"));
    _talkBar = card;
    // The selector by object name keeps the border on the card itself. Bare properties would also
    // apply to its child widgets.
    ThemedStyle::set(card, QStringLiteral("#sidePanelChapterTalkCard { border: 1px solid {primary/0.4}; border-radius: 8px; }"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(10, 6, 6, 8);
    column->setSpacing(4);

    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    auto *bookIcon = new QLabel(card);
    bookIcon->setObjectName(QStringLiteral("sidePanelChapterTalkIcon"));
    bookIcon->setFixedSize(16, 16);
    head->addWidget(bookIcon);
    _talkLabel = new QLabel(card);
    _talkLabel->setObjectName(QStringLiteral("sidePanelChapterTalk"));
    QFont bold = _talkLabel->font();
    bold.setBold(true);
    _talkLabel->setFont(bold);
    // Ignoring the label's size hint lets the row shrink below the title's length, so a long title
    // cannot force the panel wider.
    _talkLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _talkLabel->installEventFilter(this);
    head->addWidget(_talkLabel, 1);
    auto *close = new ChromeIconButton(ReaderChromeStyle::Icon::Close,
                                       QStringLiteral("Stop talking to this chapter"), 16, card);
    close->setObjectName(QStringLiteral("sidePanelStopChapterTalk"));
    // Only tells the host. The talk ends when the host removes the target, not at the click
    // itself.
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (_inputs.onChapterTalkClosed)
            _inputs.onChapterTalkClosed();
    });
    _talkClose = close;
    head->addWidget(close);
    column->addLayout(head);

    // The status row: one of the hint with Download, the download's progress,
    // the failure, the embedding progress or the embedded counts.
    auto *status = new QHBoxLayout;
    status->setSpacing(6);
    _talkStatusIcon = new QLabel(card);
    _talkStatusIcon->setObjectName(QStringLiteral("sidePanelChapterTalkStatusIcon"));
    _talkStatusIcon->setFixedSize(14, 14);
    status->addWidget(_talkStatusIcon, 0, Qt::AlignTop);
    // The trailing underscore keeps this layout apart from the localized texts above.
    auto *texts_ = new QVBoxLayout;
    texts_->setSpacing(3);
    _talkProgress = chapterTalkBar(card, 4);
    _talkProgress->setObjectName(QStringLiteral("sidePanelChapterTalkProgress"));
    texts_->addWidget(_talkProgress);
    _talkStatusText = new QLabel(card);
    _talkStatusText->setObjectName(QStringLiteral("sidePanelChapterTalkStatus"));
    _talkStatusText->setWordWrap(true);
    texts_->addWidget(_talkStatusText);
    // The raw failure (a request line, an address) means little to a reader;
    // it waits behind a toggle for whoever wants to copy it.
    _talkErrorDetails = new _ExpandableDetailsWidget(QString(), card);
    _talkErrorDetails->setObjectName(QStringLiteral("sidePanelChapterTalkErrorDetails"));
    _talkErrorText = _talkErrorDetails->detailsLabel();
    _talkErrorText->setObjectName(QStringLiteral("sidePanelChapterTalkError"));
    _talkErrorDetails->hide();
    texts_->addWidget(_talkErrorDetails);
    status->addLayout(texts_, 1);
    auto *download = new QPushButton(QStringLiteral("Download"), card);
    download->setObjectName(QStringLiteral("sidePanelChapterTalkDownload"));
    download->setFlat(true);
    // The manager is looked up at the click, so one that became reachable after the card was built
    // is still found.
    connect(download, &QPushButton::clicked, this, [this] {
        if (LocalEmbeddingModelManager *model = _localModel())
            model->startDownload();
    });
    _talkDownload = download;
    status->addWidget(download, 0, Qt::AlignVCenter);
    auto *settings = new QPushButton(texts ? texts->aiSettingsMenuEntry() : QStringLiteral("AI Settings..."), card);
    settings->setObjectName(QStringLiteral("sidePanelChapterTalkSettings"));
    settings->setFlat(true);
    connect(settings, &QPushButton::clicked, this, &ReaderSidePanel::_openAISettings);
    _talkSettingsButton = settings;
    status->addWidget(settings, 0, Qt::AlignVCenter);
    column->addLayout(status);
    // Stays hidden until _refreshChapterTalkCard finds a target.
    card->hide();
}

void ReaderSidePanel::_buildChapterEmbeddingSendProgress()
{
    // The send button's place: the send action, or while the talk is not
    // ready a disabled send button (the hint) or the progress box.
    auto *blocker = new QWidget(_input);
    blocker->setObjectName(QStringLiteral("sidePanelChapterTalkSendBlocker"));
    auto *row = new QHBoxLayout(blocker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The send button as it looks, disabled.
    auto *blocked = new AIChatSendAction(blocker);
    blocked->setObjectName(QStringLiteral("sidePanelChapterTalkBlockedSend"));
    blocked->setEnabled(false);
    // Only the inner button is kept. _refreshSendControl reaches its surrounding widget through
    // the parent when it shows or hides it.
    _talkBlockedSend = blocked->sendButton();
    row->addWidget(blocked);
    auto *box = new QFrame(blocker);
    box->setObjectName(QStringLiteral("sidePanelChapterTalkSendProgress"));
    // With the margins below, 66 by 22 pixels remain inside. The bar takes 3 and the spacing 3,
    // which leaves 16 for the label.
    box->setFixedSize(72, 32);
    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(3, 5, 3, 5);
    inner->setSpacing(3);
    _talkSendProgressBar = chapterTalkBar(box, 3);
    inner->addWidget(_talkSendProgressBar);
    _talkSendProgressLabel = new QLabel(box);
    _talkSendProgressLabel->setObjectName(QStringLiteral("sidePanelChapterTalkSendLabel"));
    _talkSendProgressLabel->setAlignment(Qt::AlignCenter);
    QFont bold = _talkSendProgressLabel->font();
    bold.setBold(true);
    // "Downloading..." fits the box on one line.
    bold.setPixelSize(9);
    _talkSendProgressLabel->setFont(bold);
    inner->addWidget(_talkSendProgressLabel);
    _talkSendProgressBox = box;
    ThemedStyle::set(box, QStringLiteral("#sidePanelChapterTalkSendProgress { background: {primary/0.16};"
                                         " border-radius: 8px; }"));
    row->addWidget(box);
    _talkSendBlocker = blocker;

    auto *holder = new QWidget(_input);
    holder->setObjectName(QStringLiteral("sidePanelSendHolder"));
    auto *holderRow = new QHBoxLayout(holder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    holderRow->setSpacing(0);
    _send->setParent(holder);
    blocker->setParent(holder);
    holderRow->addWidget(_send);
    holderRow->addWidget(blocker);
    blocker->hide();
    // The input box gets the holder as its action, so switching between the two children needs no
    // further call to it.
    _input->setAction(holder);
}

QString ReaderSidePanel::_downloadProgressText() const
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const LocalEmbeddingModelManager *model = _localModel();
    // Without a manager there are no byte counts, so the text names only the activity.
    if (!model)
        return QStringLiteral("Downloading embedding model…");
    const QString received = WaitingRoomEmbeddingController::formatBytes(model->downloadedBytes());
    const QString total = WaitingRoomEmbeddingController::formatBytes(model->totalBytes());
    return texts ? texts->downloadEmbeddingProgress(received, total)
                 : QStringLiteral("Downloading embedding model ") + received + QStringLiteral(" / ") + total;
}

void ReaderSidePanel::_refreshChapterTalkCard()
{
    // State changes can arrive before the card was built.
    if (!_talkBar)
        return;
    const bool active = _inputs.chapterTalkTarget.has_value();
    _talkBar->setVisible(active);
    if (active) {
        const AppLocalizations *texts = AppLocalizations::of(this);
        const QString title = _inputs.chapterTalkTarget->tocItem.title;
        const QString full = texts ? texts->talkToChapterActive(title) : QStringLiteral("Talking to chapter: ") + title;
        _talkLabel->setToolTip(full);
        // The label's own text is cut to fit, so the whole line is kept here and in the tool tip.
        _talkLabel->setProperty("fullText", full);
        // A width of 20 pixels or less is taken as not laid out yet: 0 is replaced by 260, while
        // 180 is used as it is.
        const int width = _talkLabel->width() > 20 ? _talkLabel->width() : 260;
        _talkLabel->setText(_talkLabel->fontMetrics().elidedText(full, Qt::ElideRight, width));
        _buildChapterTalkStatusRow();
    }
    // Also needed without a talk, since ending one must bring the normal send action back.
    _refreshSendControl();
}

void ReaderSidePanel::_buildChapterTalkStatusRow()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    const LocalEmbeddingModelManager::Status model = _localModelStatus();
    const bool local = _chapterTalkUsesLocalModel();
    const EmbeddingAggregate aggregate = _chapterEmbeddingAggregate();
    // The branches below set these flags and the widgets are updated once at the end, so a widget
    // the current state does not need is hidden again.
    bool icon = false;
    bool download = false;
    bool settings = false;
    bool progress = false;
    QString text;
    QString error;
    // The order decides which state wins: a missing or downloading local model, then an unusable
    // provider, then the chapters' own failure, progress or counts. A chapter failure therefore
    // stays unseen while the model is still downloading.
    if (local && (model == LocalEmbeddingModelManager::Status::notDownloaded
                  || model == LocalEmbeddingModelManager::Status::failed)) {
        icon = true;
        download = true;
        text = chapterTalkDownloadHint;
    } else if (local && model == LocalEmbeddingModelManager::Status::downloading) {
        progress = true;
        const LocalEmbeddingModelManager *manager = _localModel();
        // An unknown share gives nullopt and with it the busy indicator.
        setChapterTalkBarValue(_talkProgress, manager ? manager->downloadProgress() : std::nullopt);
        text = _downloadProgressText();
    } else if (!local && !_chapterTalkProviderUsable()) {
        settings = true;
        text = chapterTalkProviderHint;
    } else if (aggregate.status == ChapterEmbeddingStatus::failed) {
        text = QStringLiteral("Chapter embedding failed. Messages will include the chapter beginning as plain text.");
        // An error of nothing but blanks counts as none, so no toggle appears that would open on
        // an empty text.
        if (aggregate.error && !aggregate.error->trimmed().isEmpty())
            error = *aggregate.error;
    } else if (aggregate.status == ChapterEmbeddingStatus::embedding) {
        progress = true;
        setChapterTalkBarValue(_talkProgress, aggregate.progress());
        text = QStringLiteral("Embedding chapter passages · %1/%2").arg(aggregate.embedded).arg(aggregate.total);
    } else {
        const QString size = WaitingRoomEmbeddingController::formatBytes(aggregate.vectorBytes);
        text = texts ? texts->chapterPassagesEmbeddedStatus(aggregate.embedded, aggregate.total, size)
                     : QStringLiteral("Embedded passages %1/%2").arg(aggregate.embedded).arg(aggregate.total);
    }
    if (icon)
        _talkStatusIcon->setPixmap(
            MaterialGlyphs::icon(MaterialGlyphs::CloudDownload, 14, scheme.onSurfaceVariant).pixmap(14, 14));
    _talkStatusIcon->setVisible(icon);
    _talkDownload->setVisible(download);
    _talkSettingsButton->setVisible(settings);
    _talkProgress->setVisible(progress);
    _talkStatusText->setText(text);
    // Refreshes come with each progress change. Leaving equal text alone keeps the details as the
    // reader has them while copying.
    if (_talkErrorText->text() != error.trimmed())
        _talkErrorDetails->setDetails(error);
    _talkErrorDetails->setVisible(!error.isEmpty());
}

void ReaderSidePanel::_refreshSendControl()
{
    if (!_talkSendBlocker || !_send)
        return;
    const bool blocked = _chapterTalkSendBlocked();
    _send->setVisible(!blocked);
    _talkSendBlocker->setVisible(blocked);
    if (!blocked)
        return;
    const LocalEmbeddingModelManager::Status model = _localModelStatus();
    const bool local = _chapterTalkUsesLocalModel();
    // Chooses the disabled button when waiting alone will not help: another provider that is
    // unusable, or a local model that is not there. A download or a running embedding shows the
    // progress box instead.
    const bool hint = _isChapterTalkModelNotReady()
                      && (!local || model == LocalEmbeddingModelManager::Status::notDownloaded
                          || model == LocalEmbeddingModelManager::Status::failed
                          || model == LocalEmbeddingModelManager::Status::unavailable);
    _talkBlockedSend->parentWidget()->setVisible(hint);
    _talkSendProgressBox->setVisible(!hint);
    if (hint) {
        _talkBlockedSend->setToolTip(local ? chapterTalkDownloadHint : chapterTalkProviderHint);
        // A disabled button shows no tool tip; its holder does.
        _talkSendBlocker->setToolTip(_talkBlockedSend->toolTip());
        return;
    }
    // The download comes before the embedding, because chapters cannot embed with a local model
    // that is not ready.
    if (local && model == LocalEmbeddingModelManager::Status::downloading) {
        const LocalEmbeddingModelManager *manager = _localModel();
        setChapterTalkBarValue(_talkSendProgressBar, manager ? manager->downloadProgress() : std::nullopt);
        _talkSendProgressLabel->setText(QStringLiteral("Downloading..."));
        _talkSendProgressBox->setToolTip(_downloadProgressText());
    } else {
        const EmbeddingAggregate aggregate = _chapterEmbeddingAggregate();
        setChapterTalkBarValue(_talkSendProgressBar, aggregate.progress());
        // Before any passage is counted, 0/0 would say nothing, so the word stands instead. With 5
        // of 20 passages done the label reads 5/20.
        _talkSendProgressLabel->setText(aggregate.total == 0
                                            ? QStringLiteral("Embedding")
                                            : QStringLiteral("%1/%2").arg(aggregate.embedded).arg(aggregate.total));
        _talkSendProgressBox->setToolTip(QStringLiteral("Embedding chapter passages"));
    }
    // The whole area repeats the box's tip, and this also replaces a hint left from an earlier
    // state.
    _talkSendBlocker->setToolTip(_talkSendProgressBox->toolTip());
}

// --- questions -------------------------------------------------------------------------------

AIConversationSession *ReaderSidePanel::_existingChapterTalkSession() const
{
    if (!_services.conversations || !_inputs.chapterTalkTarget)
        return nullptr;
    const ChapterTalkTarget &target = *_inputs.chapterTalkTarget;
    // Must follow the same rule as the start of a new session in _triggerChapterTalkPrompt, or a
    // session begun there would not be found here.
    const QString bookUuid = target.requests.isEmpty() ? _inputs.bookUuid : target.requests.first().bookUuid;
    // The template name and the chapter path together identify the session. Changing
    // chapterTalkTemplateName would hide sessions started under the former name. The first match
    // in the manager's order is taken.
    for (AIConversationSession *session : _services.conversations->getSessionsForBook(bookUuid))
        if (session->promptTemplateName() == chapterTalkTemplateName && session->chapterPath() == target.path)
            return session;
    return nullptr;
}

// Builds the prompt, then continues the chapter's session or starts one. The question is taken by
// value because it must outlive the waits in between.
QCoro::Task<> ReaderSidePanel::_triggerChapterTalkPrompt(QString question)
{
    QPointer<ReaderSidePanel> self(this);
    if (_input)
        _input->clear();
    if (!_inputs.chapterTalkTarget)
        co_return;
    // A snapshot, so that passages, title and path of the prompt belong together even if the host
    // changes the target during retrieval.
    const ChapterTalkTarget target = *_inputs.chapterTalkTarget;
    const QString title = target.tocItem.title;
    QString prompt;
    // Both are needed: vectors of all chapters to search in, and a provider that can embed the
    // question now.
    if (_isChapterTalkFullyEmbedded() && _chapterTalkProviderUsable()) {
        QList<ChapterRagSource> sources;
        for (const ChapterTalkRequest &request : target.requests) {
            ChapterRagSource source;
            source.request = request;
            if (const ChapterEmbeddingController *controller = _chapterControllers.value(request.chapterPath)) {
                // Chunks, vectors and model id are collected before the first wait, so a
                // controller cleared during retrieval does not change the sources.
                source.chunks = controller->chunks();
                source.vectors = controller->vectors();
                source.modelId = controller->modelId();
            }
            sources << source;
        }
        const ChapterEmbeddingController::ProviderSource providers = _embeddingProviders();
        QString failure;
        try {
            if (!providers)
                throw std::runtime_error("no embedding provider");
            // The question goes through the chapters' embedder: their
            // vectors and its vector must come from one model.
            QCoro::Task<ChapterEmbeddingController::ProviderChoice> resolving = providers();
            const ChapterEmbeddingController::ProviderChoice choice = co_await resolving;
            if (!choice.resolved || !choice.resolved->provider)
                throw std::runtime_error("the embedding provider cannot be used now");
            const ChapterRagService service(*choice.resolved);
            QCoro::Task<QList<ChapterRagCrossMatch>> retrieving = service.retrieveAcross(sources, question);
            const QList<ChapterRagCrossMatch> matches = co_await retrieving;
            // No match leaves the prompt empty, which selects the fallback below without counting
            // as a failure.
            if (!matches.isEmpty())
                prompt = ChapterRagService::buildPromptAcross(matches, target.requests, title, question);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        // Null means nothing was thrown. An exception with an empty message gives an empty but
        // non-null string and is still logged.
        if (!failure.isNull())
            qWarning().noquote() << QStringLiteral("Chapter talk retrieval failed: ") + failure;
    }
    if (!self)
        co_return;
    // Reached by three ways: chapters or provider not ready, retrieval failed, or nothing matched.
    if (prompt.isEmpty())
        prompt = ChapterRagService::buildFallbackPromptAcross(target.requests, title, question);
    AIConversationManager *manager = _services.conversations;
    if (!manager)
        co_return;
    if (AIConversationSession *session = _existingChapterTalkSession()) {
        manager->expandSession(session->id());
        if (session->isGenerating()) {
            // The answer still runs: the question stays in the field.
            if (_input && _input->text().trimmed().isEmpty())
                _input->setText(question);
        } else {
            manager->sendFollowUp(session->id(), prompt);
        }
    } else {
        // The immersive language wins if it is not empty, then the interface language, then the
        // answer language. With no immersive language and DE as the interface language, the
        // session gets de. If the chosen one is empty, no language is passed.
        QString language = _inputs.immersiveLanguage && !_inputs.immersiveLanguage->isEmpty()
                               ? _inputs.immersiveLanguage->toLower()
                               : (_inputs.uiLanguage.isEmpty() ? _inputs.answerLanguage : _inputs.uiLanguage).toLower();
        const QString bookUuid = target.requests.isEmpty() ? _inputs.bookUuid : target.requests.first().bookUuid;
        manager->startNewSession(bookUuid, target.path,
                                 language.isEmpty() ? std::nullopt : std::optional<QString>(language),
                                 chapterTalkTemplateName, prompt, title);
    }
    _scrollToExpanded();
}
