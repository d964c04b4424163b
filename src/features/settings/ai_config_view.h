#pragma once

#include "core/utils/timer_source.h"
#include "features/ai_context/embedding_provider.h"
#include "features/settings/settings_dependencies.h"
#include "services/ai_config.h"
#include "services/ai_prompt_template.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class AIModelPickerDialog;
class EmbeddingModelDownloadPrompt;
class ManagePromptsDialog;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;
class ProgressSpinner;

// The AI page of the settings screen. It keeps no settings of its own:
// every edit goes at once (or after a pause in typing) to the window's
// managers, and the page follows their change notifications.
//
// Field edits are saved 500 ms after the last keystroke of a provider (one
// timer per provider), the embedding choice 400 ms after the last choice;
// the response-length slider saves on every step. Work that ends after the
// page closed changes nothing (each task checks a QPointer to the page).
// Keys reach the keyring only through AIConfigManager::saveProviderConfig.
class AIConfigView : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds fieldSaveDelay{500};
    static constexpr std::chrono::milliseconds embeddingSaveDelay{400};
    // Below this width the prompt manager's line and button stack.
    static constexpr int promptSectionStackWidth = 520;
    static constexpr int minResponseLength = 2000;
    static constexpr int maxResponseLength = 16000;

    // Opens an address in the browser; answers the reason on failure.
    using UrlOpener = std::function<std::optional<QString>(const QUrl &)>;

    struct RequestPath
    {
        QString label;
        QString path;
    };
    // The LM Studio requests the page lists, in order.
    static const QList<RequestPath> &lmStudioRequestPaths();
    // The field's trimmed text with one trailing "/" removed, then the path.
    static QString lmStudioRequestAddress(const QString &baseUrlText, const QString &path);
    // The makers' setup guides (LM Studio and Google AI; empty for others).
    static QUrl setupGuideUrl(AIProvider provider);

    // promptId: open the prompt manager on that template once the prompts
    // have loaded.
    AIConfigView(SettingsDependencies deps, bool isMobile, std::optional<QString> promptId = std::nullopt,
                 QWidget *parent = nullptr);
    ~AIConfigView() override;

    void setUrlOpener(UrlOpener opener) { _urlOpener = std::move(opener); }

    // What the page shows now.
    AIProvider mainProvider() const { return _mainProvider; }
    QString modelText() const { return _modelText; }
    bool isConfigured(AIProvider provider) const;
    QStringList fetchedModels(AIProvider provider) const;
    bool isLoadingModels(AIProvider provider) const { return _loadingModels.count(provider) > 0; }
    bool isKeyShown(AIProvider provider) const { return _shownKeys.count(provider) > 0; }
    AIProvider pickerProvider() const { return _pickerProvider; }
    EmbeddingProvider embeddingProvider() const { return _embeddingProvider; }
    QString embeddingModelName() const { return _embeddingModelName; }
    const QList<AIPromptTemplate> &prompts() const { return _prompts; }
    bool promptsLoaded() const { return _promptsLoaded; }
    bool isSyncing() const { return _syncing; }
    bool isProviderCardExpanded(AIProvider provider) const;
    AIModelPickerDialog *modelPicker() const;
    ManagePromptsDialog *promptManager() const;
    EmbeddingModelDownloadPrompt *embeddingDownloadPrompt() const { return _downloadPrompt; }
    // The prompt manager's line and button stand one above the other.
    bool isPromptSectionStacked() const;

    // What the page's controls do.
    void setProviderCardExpanded(AIProvider provider, bool expanded);
    void _onConfigFieldChanged(AIProvider provider);
    QCoro::Task<> _saveProviderConfig(AIProvider provider);
    QCoro::Task<> _clearProviderConfig(AIProvider provider);
    QCoro::Task<> _saveMaxResponseLength(AIProvider provider, int value);
    void _toggleKeyShown(AIProvider provider);
    void _openSetupGuide(AIProvider provider);
    void _copyRequestPath(const QString &address);
    QCoro::Task<> _refreshProviderModels(AIProvider provider);
    void _autoRefreshIfLocalProvider(AIProvider provider);
    void _setPickerProvider(AIProvider provider);
    AIModelPickerDialog *_showModelSelectionPopup();
    QCoro::Task<> _chooseModel(AIModelOption option);
    void _chooseEmbeddingProvider(EmbeddingProvider provider);
    void _chooseEmbeddingModel(const QString &modelName);
    void _showPromptManager(std::optional<QString> promptId = std::nullopt);
    void _setBriefAiResponses(bool value);
    void _setContextAware(bool value);
    void _setAuxLanguage(const QString &code);
    QCoro::Task<> _syncNow();

signals:
    // Configured flags, fetched lists, loading marks, the main provider or
    // the model text changed: the model picker follows.
    void modelStateChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The widgets of one provider's card.
    struct ProviderCard
    {
        QFrame *card = nullptr;
        QWidget *body = nullptr;
        QLabel *chevron = nullptr;
        QLabel *statusChip = nullptr;
        QLineEdit *baseUrl = nullptr;
        // Under the base URL: why it cannot be used, or the http:// address
        // it is saved as.
        QLabel *baseUrlNote = nullptr;
        QLineEdit *key = nullptr;
        QToolButton *eye = nullptr;
        QLabel *keyringNote = nullptr;
        QList<QLabel *> requestPaths;
        QLabel *lengthLabel = nullptr;
        QSlider *lengthSlider = nullptr;
        QPushButton *clear = nullptr;
    };

    QWidget *_buildHeading();
    QFrame *_buildCollapsibleProviderCard(AIProvider provider);
    QWidget *_buildKeyField(AIProvider provider, ProviderCard &card, QWidget *parent);
    QWidget *_buildLMStudioEndpointsInfo(ProviderCard &card, QWidget *parent);
    QWidget *_buildMaxResponseLengthSlider(AIProvider provider, ProviderCard &card, QWidget *parent);
    QWidget *_buildActiveRoutingCard();
    QWidget *_buildEmbeddingModelSection();
    void _rebuildEmbeddingDetails();
    QWidget *_buildPromptManagerSection();
    QWidget *_buildBriefModeSection();

    AIConfig _storedOrDefault(AIProvider provider) const;
    void _followAIConfig();
    void _followEmbeddingConfig();
    void _updateProviderCard(AIProvider provider);
    // The base URL field's note for what it holds now.
    void _updateBaseUrlNote(AIProvider provider);
    void _updateRequestPaths();
    void _updateActiveModel();
    void _updateEmbeddingChips();
    void _updatePromptCount();
    void _updateSyncButton();
    void _placePromptSection();
    QCoro::Task<> _loadPrompts();
    QCoro::Task<> _savePrompts(QList<AIPromptTemplate> prompts);
    QCoro::Task<> _saveEmbeddingChoice();
    // Saves one setting of the interaction section; one that could not be
    // saved is told, and the section shows the values in force again.
    enum class InteractionSetting { briefAiResponses, contextAware, auxLanguage };
    QCoro::Task<> _saveInteraction(InteractionSetting setting, bool on, QString code);
    void _cancelFieldTimer(AIProvider provider);

    SettingsDependencies _deps;
    bool _isMobile;
    std::optional<QString> _initialPromptId;
    std::unique_ptr<TimerSource> _ownTimers;
    TimerSource *_timers;
    UrlOpener _urlOpener;

    std::map<AIProvider, ProviderCard> _cards;
    std::map<AIProvider, bool> _configured;
    std::map<AIProvider, QStringList> _models;
    std::map<AIProvider, std::unique_ptr<TimerSource::Handle>> _fieldTimers;
    std::set<AIProvider> _loadingModels;
    std::set<AIProvider> _shownKeys;
    AIProvider _mainProvider = AIProvider::quorvelAI;
    QString _modelText;
    AIProvider _pickerProvider = AIProvider::quorvelAI;

    bool _briefAiResponses = false;
    bool _contextAware = true;
    QString _auxLanguage = QStringLiteral("system");

    EmbeddingProvider _embeddingProvider = EmbeddingProvider::quorvelAI;
    QString _embeddingModelName;
    std::unique_ptr<TimerSource::Handle> _embeddingTimer;

    QList<AIPromptTemplate> _prompts;
    bool _promptsLoaded = false;
    bool _syncing = false;

    QPushButton *_syncButton = nullptr;
    QLabel *_syncIcon = nullptr;
    ProgressSpinner *_syncSpinner = nullptr;
    QLabel *_syncLabel = nullptr;
    QPushButton *_activeModelField = nullptr;
    std::map<EmbeddingProvider, QPushButton *> _embeddingChips;
    QVBoxLayout *_embeddingDetails = nullptr;
    EmbeddingModelDownloadPrompt *_downloadPrompt = nullptr;
    QComboBox *_embeddingModelBox = nullptr;
    QLabel *_embeddingWarning = nullptr;
    QWidget *_promptSection = nullptr;
    QBoxLayout *_promptRow = nullptr;
    QLabel *_promptCount = nullptr;
    QCheckBox *_briefSwitch = nullptr;
    QCheckBox *_contextSwitch = nullptr;
    QComboBox *_auxLanguageBox = nullptr;
    QPointer<AIModelPickerDialog> _picker;
    QPointer<ManagePromptsDialog> _promptManager;
};
