#pragma once

#include "features/ai_context/embedding_provider.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>

class EmbeddingConfigManager;
class LocalEmbeddingModelManager;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class WindowServices;

// Tells the user what the chosen embedding provider still lacks and offers
// the way out: the model download for the local provider, the AI settings
// for a disabled choice or an online provider without a key. Shows nothing
// when nothing is missing. Rebuilds on every change of the embedding choice
// and, for the local provider, of the model manager.
class EmbeddingModelDownloadPrompt : public QFrame
{
    Q_OBJECT
public:
    // What the prompt shows now.
    enum class Shown { nothing, desktopOnly, banner, progress };

    // missingModelMessage: the caller's text for a model not yet downloaded;
    // desktopOnlyMessage: for a platform without local embeddings;
    // openAiSettings: opens the settings screen on its AI tab.
    EmbeddingModelDownloadPrompt(LocalEmbeddingModelManager &manager, EmbeddingConfigManager &config,
                                 QString missingModelMessage, QString desktopOnlyMessage,
                                 std::function<void()> openAiSettings, QWidget *parent = nullptr);
    // A prompt of the window's services with the app's own texts, whose
    // settings button opens the window's settings screen on the AI tab.
    static EmbeddingModelDownloadPrompt *forWindow(WindowServices &services, QWidget *parent = nullptr);

    // Shows what the given provider lacks instead of the stored choice's
    // (a settings page whose choice is not saved yet); none: the stored one.
    void setProvider(std::optional<EmbeddingProvider> provider);

    Shown shown() const { return _shown; }
    // The shown message (banner, progress or small text); "" when nothing.
    QString message() const;
    // The banner's button ("Download" or "Open AI Settings"), if shown.
    QPushButton *button() const { return _button; }
    QProgressBar *progressBar() const { return _progress; }

private:
    void _rebuild();
    void _clear();
    void _updateProgress();
    void _showBanner(const QString &message, const QString &buttonText, std::function<void()> onClick);
    void _showDownloadDialog();

    QPointer<LocalEmbeddingModelManager> _manager;
    QPointer<EmbeddingConfigManager> _config;
    QString _missingModelMessage;
    QString _desktopOnlyMessage;
    std::function<void()> _openAiSettings;
    QVBoxLayout *_layout;
    Shown _shown = Shown::nothing;
    QLabel *_message = nullptr;
    QPushButton *_button = nullptr;
    QProgressBar *_progress = nullptr;
    QMetaObject::Connection _managerConnection;
    std::optional<EmbeddingProvider> _providerOverride;
};
