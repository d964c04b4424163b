/*
 * Builds a small confirmation dialog entirely in its constructor and wires its two buttons.
 * Cancelling only rejects, while confirming first asks the manager to start and then accepts, so
 * the dialog never follows the download itself. The manager is not owned and is watched through a
 * QPointer.
 */
#include "features/ai_context/embedding_model_download_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmbeddingModelDownloadDialog::EmbeddingModelDownloadDialog(LocalEmbeddingModelManager &manager, QWidget *parent)
    : QDialog(parent)
    , _manager(&manager)
{
    // Texts are looked up from the opener when there is one. Without localizations each text falls
    // back to its English literal.
    const AppLocalizations *texts = AppLocalizations::of(parent ? parent : this);
    setObjectName(QStringLiteral("embeddingModelDownloadDialog"));
    setWindowTitle(texts ? texts->downloadEmbeddingModelTitle() : QStringLiteral("Download Embedding Model"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    // Created without a parent: adding a widget to the dialog's layout makes the dialog its owner.
    // The same holds for the labels and buttons below.
    auto *title = new QLabel(windowTitle());
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto *description = new QLabel(
        texts ? texts->downloadEmbeddingModelDescription()
              : QStringLiteral("Quorvel will download nomic-embed-text-v1.5 Q4_K_M for local annotation search. The "
                               "model is about 84 MB and runs on this computer without Ollama, LM Studio, or OpenAI."));
    description->setObjectName(QStringLiteral("embeddingModelDownloadDescription"));
    description->setWordWrap(true);
    // A word-wrapped label can shrink to a narrow, tall column; the minimum width keeps the lines
    // readable.
    description->setMinimumWidth(360);
    layout->addWidget(description);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    _cancel = new QPushButton(texts ? texts->cancel() : QStringLiteral("Cancel"));
    _cancel->setFlat(true);
    _download = new QPushButton(texts ? texts->download() : QStringLiteral("Download"));
    // Enter triggers the download button, not the cancel button.
    _download->setDefault(true);
    ThemedStyle::set(_download, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                               " border-radius: 16px; padding: 8px 20px; }"));
    buttons->addWidget(_cancel);
    buttons->addWidget(_download);
    layout->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The guard covers a manager destroyed while the dialog is open: the click then just closes
    // it.
    connect(_download, &QPushButton::clicked, this, [this] {
        // The download outlives the dialog; its progress shows in the prompt.
        if (_manager)
            _manager->startDownload();
        accept();
    });
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}
