/*
 * Keeps a notice in step with the embedding choice and the state of the local model. Changes run
 * through _rebuild(), called by the constructor, by setProvider() and by the managers' changed
 * signals; it empties the layout and then builds at most one view. _shown, _message, _button and
 * _progress describe that view and are reset together by _clear(). While a progress bar is up,
 * further changes only go to _updateProgress(), which keeps the widgets. The buttons lead to the
 * download dialog or to the settings callback.
 */
#include "features/ai_context/embedding_model_download_prompt.h"

#include "core/theme/themed_style.h"
#include "core/utils/svg_icon.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_model_download_dialog.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/waiting_room_embedding_controller.h"
#include "l10n/app_localizations.h"
#include "services/settings_tab.h"
#include "services/window_services.h"
#include "shared/widgets/scheme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QByteArray kInfoIconSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
    R"(<circle cx="12" cy="12" r="9" fill="none" stroke="%1" stroke-width="2"/>)"
    R"(<path d="M12 11v6" stroke="%1" stroke-width="2" stroke-linecap="round"/>)"
    R"(<circle cx="12" cy="7.5" r="1.3" fill="%1"/></svg>)");

// The pointers are taken by value so that they live in the coroutine's frame; references to the
// caller's variables could dangle after the first suspension. Either object may be gone by the
// time of the click, hence the check before use.
QCoro::Task<> showAiSettings(QPointer<QWidget> host, QPointer<WindowServices> services)
{
    if (!host || !services)
        co_return;
    co_await services->showSettingsScreen(host, SettingsTab::ai, std::nullopt);
}

} // namespace

EmbeddingModelDownloadPrompt::EmbeddingModelDownloadPrompt(LocalEmbeddingModelManager &manager,
                                                           EmbeddingConfigManager &config,
                                                           QString missingModelMessage, QString desktopOnlyMessage,
                                                           std::function<void()> openAiSettings, QWidget *parent)
    : QFrame(parent)
    , _manager(&manager)
    , _config(&config)
    , _missingModelMessage(std::move(missingModelMessage))
    , _desktopOnlyMessage(std::move(desktopOnlyMessage))
    , _openAiSettings(std::move(openAiSettings))
    , _layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("embeddingModelDownloadPrompt"));
    _layout->setContentsMargins(0, 0, 0, 0);
    // A notice above other content: never taller than its text needs.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // This connection lasts as long as the prompt, unlike the one to the model manager, which
    // _rebuild() makes only for the local provider. The direct call afterwards gives the prompt
    // its first view without waiting for a change.
    connect(&config, &EmbeddingConfigManager::changed, this, &EmbeddingModelDownloadPrompt::_rebuild);
    _rebuild();
}

// Without a parent there is no widget to look up localizations from, so the two messages use their
// English literals.
EmbeddingModelDownloadPrompt *EmbeddingModelDownloadPrompt::forWindow(WindowServices &services, QWidget *parent)
{
    const AppLocalizations *texts = parent ? AppLocalizations::of(parent) : nullptr;
    const QString missing =
        texts ? texts->embeddingModelNotDownloaded() : QStringLiteral("Local embeddings need a one-time model download.");
    const QString desktopOnly = texts ? texts->embeddingModelDesktopOnly()
                                      : QStringLiteral("Local embeddings are desktop-only. Choose an online provider instead.");
    // Built with an empty callback because the real one needs the prompt itself as host. The
    // constructor may already have shown a settings button by then; that works because the
    // button's handler reads _openAiSettings at the click, not when it is built.
    auto *prompt = new EmbeddingModelDownloadPrompt(services.localEmbeddingModelManager(),
                                                    services.embeddingConfigManager(), missing, desktopOnly, {}, parent);
    QPointer<QWidget> host(prompt);
    QPointer<WindowServices> window(&services);
    // The guarded pointers keep the callback from reaching a deleted prompt or window. The
    // returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    prompt->_openAiSettings = [host, window] { showAiSettings(host, window); };
    return prompt;
}

void EmbeddingModelDownloadPrompt::setProvider(std::optional<EmbeddingProvider> provider)
{
    // The same override again changes nothing, so the present widgets stay.
    if (provider == _providerOverride)
        return;
    _providerOverride = provider;
    // Leaves the progress state so that _rebuild() cannot take its shortcut and keep the old bar.
    _shown = Shown::nothing; // rebuild fully
    _rebuild();
}

QString EmbeddingModelDownloadPrompt::message() const
{
    return _message ? _message->text() : QString();
}

// Empties the layout and forgets the view. Afterwards the accessors return null instead of widgets
// that are waiting for deletion.
void EmbeddingModelDownloadPrompt::_clear()
{
    // takeAt() passes ownership of the layout item to the caller, so the loop deletes each item
    // itself. Deleting the item does not delete its widget, which is handled separately.
    while (QLayoutItem *item = _layout->takeAt(0)) {
        // Later: a rebuild may run inside a click of one of these widgets.
        if (QWidget *widget = item->widget()) {
            // The widget lives on until the event loop deletes it; hidden, it does not show beside
            // its replacement.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    _message = nullptr;
    _button = nullptr;
    _progress = nullptr;
    _shown = Shown::nothing;
}

// Picks the view from the provider and, for the local one, from the model's status. Each branch
// that shows something sets _shown, directly or through _showBanner(); a branch that builds
// nothing leaves it at nothing, and the last line then hides the prompt.
void EmbeddingModelDownloadPrompt::_rebuild()
{
    // Progress arrives once per received chunk: update the shown bar
    // rather than build it again.
    const auto chosen = [this] { return _providerOverride.value_or(_config->provider()); };
    // The order of the tests matters: chosen() reads _config when no override is set, so the null
    // checks must come before it. As soon as the download ends or the provider changes, the test
    // fails and the full rebuild below runs.
    if (_shown == Shown::progress && _config && _manager && chosen() == EmbeddingProvider::local &&
        _manager->status() == LocalEmbeddingModelManager::Status::downloading) {
        _updateProgress();
        return;
    }
    _clear();
    // Must come before the connect further down. Otherwise each rebuild would add a connection,
    // and one change of the manager would run _rebuild() several times. It also stops the
    // manager's signals once another provider is chosen. Disconnecting an empty handle does
    // nothing.
    disconnect(_managerConnection);
    if (!_config || !_manager) {
        setVisible(false);
        return;
    }
    const AppLocalizations *texts = AppLocalizations::of(this);
    const EmbeddingProvider provider = chosen();
    // Looks at the callback only when clicked, so it may be set after the banner is built; an
    // empty one makes the click do nothing.
    const auto openSettings = [this] {
        if (_openAiSettings)
            _openAiSettings();
    };
    const QString openText = texts ? texts->openAiSettings() : QStringLiteral("Open AI Settings");

    if (provider == EmbeddingProvider::disabled) {
        _showBanner(texts ? texts->embeddingModelRequiredNotice()
                          : QStringLiteral("This feature needs an embedding model. Enable one in AI settings to continue."),
                    openText, openSettings);
    } else if (provider == EmbeddingProvider::local) {
        // Connected whatever the status is, also when the model is ready and nothing shows, so
        // that a later change can bring the prompt back.
        _managerConnection =
            connect(_manager.data(), &LocalEmbeddingModelManager::changed, this, &EmbeddingModelDownloadPrompt::_rebuild);
        using Status = LocalEmbeddingModelManager::Status;
        const auto download = [this] { _showDownloadDialog(); };
        const QString downloadText = texts ? texts->download() : QStringLiteral("Download");
        switch (_manager->status()) {
        case Status::ready:
            break;
        // Plain small text without a button, because no download would help here.
        case Status::unavailable: {
            _message = new QLabel(_desktopOnlyMessage);
            _message->setObjectName(QStringLiteral("embeddingPromptMessage"));
            _message->setWordWrap(true);
            QFont small = _message->font();
            small.setPixelSize(12);
            _message->setFont(small);
            _layout->addWidget(_message);
            _shown = Shown::desktopOnly;
            break;
        }
        case Status::notDownloaded:
            _showBanner(_missingModelMessage, downloadText, download);
            break;
        // Offers the same download action as a missing model, so the user can try again.
        case Status::failed:
            _showBanner(texts ? texts->embeddingModelDownloadFailedFallback()
                              : QStringLiteral("Embedding model download failed. Until it is available, annotation chat "
                                               "will send raw selected text, which can reduce answer quality. Download "
                                               "the embedding model to use semantic annotation matching."),
                        downloadText, download);
            break;
        case Status::downloading: {
            auto *column = new QWidget;
            auto *columnLayout = new QVBoxLayout(column);
            columnLayout->setContentsMargins(0, 0, 0, 0);
            columnLayout->setSpacing(6);
            _progress = new QProgressBar;
            _progress->setObjectName(QStringLiteral("embeddingPromptProgress"));
            _progress->setRange(0, 1000);
            _progress->setTextVisible(false);
            _progress->setFixedHeight(4);
            _message = new QLabel;
            _message->setObjectName(QStringLiteral("embeddingPromptMessage"));
            // Needs both _progress and _message, so it comes after they are created. Filling them
            // now means the bar does not first appear empty.
            _updateProgress();
            columnLayout->addWidget(_progress);
            columnLayout->addWidget(_message);
            _layout->addWidget(column);
            _shown = Shown::progress;
            break;
        }
        }
    } else if (!_config->isProviderUsable(provider)) {
        // Reached by the providers other than local and disabled when the configuration calls them
        // unusable; a usable one shows nothing. A single arg() call fills both %1 places of the
        // fallback text.
        const QString label = EmbeddingProviders::label(provider);
        _showBanner(texts ? texts->embeddingApiKeyMissing(label, label)
                          : QStringLiteral("%1 has no API key configured yet. Add one in the %1 section above.").arg(label),
                    openText, openSettings);
    }
    setVisible(_shown != Shown::nothing);
}

// Refreshes the existing bar and text in place. Callers must have a live _manager and both
// widgets, which holds in the downloading branch and in the shortcut of _rebuild().
void EmbeddingModelDownloadPrompt::_updateProgress()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    // No known total: an indeterminate bar.
    if (const std::optional<double> progress = _manager->downloadProgress()) {
        // Set again each time because an earlier call may have left the bar indeterminate.
        _progress->setRange(0, 1000);
        // The fraction is scaled to thousandths and cut off, not rounded: 0.4567 gives 456 of
        // 1000.
        _progress->setValue(int(*progress * 1000));
    } else {
        // Qt shows a busy indicator when minimum and maximum are both 0.
        _progress->setRange(0, 0);
    }
    const QString received = WaitingRoomEmbeddingController::formatBytes(_manager->downloadedBytes());
    const QString total = WaitingRoomEmbeddingController::formatBytes(_manager->totalBytes());
    _message->setText(texts ? texts->downloadEmbeddingProgress(received, total)
                            : QStringLiteral("Downloading embedding model %1 / %2").arg(received, total));
}

// Adds one framed row of icon, message and button to the layout, which must have been cleared
// before. It sets _message, _button and _shown, so callers need no bookkeeping of their own.
void EmbeddingModelDownloadPrompt::_showBanner(const QString &message, const QString &buttonText,
                                               std::function<void()> onClick)
{
    // A faded secondary container, its text and icon in the matching role.
    const QColor onContainer = SchemeColors::of(this).onSecondaryContainer;
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("embeddingPromptBanner"));
    // The selector names the object because QLabel is itself a QFrame: a bare QFrame rule would
    // draw the border around the icon and the message too.
    ThemedStyle::set(box, QStringLiteral("QFrame#embeddingPromptBanner { background: {secondaryContainer/0.42};"
                                         " border: 1px solid {onSecondaryContainer/0.24}; border-radius: 8px; }"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(10);
    auto *icon = new QLabel;
    // Rendered for the screen's pixel ratio so that the 16-pixel icon stays sharp on scaled
    // displays.
    icon->setPixmap(svgIconPixmap(kInfoIconSvg, 16, onContainer, devicePixelRatioF()));
    icon->setFixedSize(16, 16);
    row->addWidget(icon, 0, Qt::AlignTop);
    _message = new QLabel(message);
    _message->setObjectName(QStringLiteral("embeddingPromptMessage"));
    _message->setWordWrap(true);
    // Shown literally: without this, Qt would guess the format and could render markup in a
    // message as rich text.
    _message->setTextFormat(Qt::PlainText);
    ThemedStyle::set(_message, QStringLiteral("color: {onSecondaryContainer}; background: transparent; border: none;"));
    row->addWidget(_message, 1, Qt::AlignTop);
    _button = new QPushButton(buttonText);
    _button->setObjectName(QStringLiteral("embeddingPromptButton"));
    _button->setFlat(true);
    _button->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(_button, QStringLiteral("QPushButton { color: {primary}; border: none; padding: 4px 8px; font-weight: 600; }"));
    // The prompt is the context object, so the handler, which captures the prompt, is disconnected
    // when the prompt is destroyed.
    connect(_button, &QPushButton::clicked, this, std::move(onClick));
    row->addWidget(_button, 0, Qt::AlignVCenter);
    _layout->addWidget(box);
    _shown = Shown::banner;
}

// Parented to the top-level window, the dialog does not vanish when the prompt rebuilds its
// contents. open() returns at once, and the dialog deletes itself on closing, so no pointer to it
// is kept.
void EmbeddingModelDownloadPrompt::_showDownloadDialog()
{
    if (!_manager)
        return;
    auto *dialog = new EmbeddingModelDownloadDialog(*_manager, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
