/*
 * Shows the AI settings and saves changes to them through the managers in the dependencies. The
 * page draws from its own copy of the managers' values and refills that copy when a manager
 * signals a change or reports a failed write. Typed provider fields and embedding choices wait for
 * a timer before they are saved; other changes are saved at once. The saves are coroutines that
 * hold a guarded pointer and leave the page alone if it has gone during a wait. Model lists and
 * their loading state are kept here too, and modelStateChanged announces their changes.
 */
#include "features/settings/ai_config_view.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"
#include "core/utils/svg_icon.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_model_download_prompt.h"
#include "features/ai_context/embedding_model_option.h"
#include "features/settings/ai_model_picker_dialog.h"
#include "features/settings/settings_card.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"
#include "services/ai_base_url.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/reader_ai_prompt_templates.h"
#include "services/ui_language.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/manage_prompts_dialog.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/setting_save_failure.h"
#include "shared/widgets/write_failure_notice.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

namespace {

// The fill is left open as %1; the heading hands this text to svgIconPixmap together with the
// primary colour.
const QByteArray kSyncIconSvg = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="%1" d="M12 4V1L8 5l4 4V6c3.31 )"
    R"(0 6 2.69 6 6 0 1.01-.25 1.97-.7 2.8l1.46 1.46C19.54 15.03 20 13.57 20 12c0-4.42-3.58-8-8-8zm0 14c-3.31 )"
    R"(0-6-2.69-6-6 0-1.01.25-1.97.7-2.8L5.24 7.74C4.46 8.97 4 10.43 4 12c0 4.42 3.58 8 8 8v3l4-4-4-4v3z"/></svg>)");

// Labels name their colour: a label with a style sheet of its own does not
// always receive the window's palette.
QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    ThemedStyle::set(label, QStringLiteral("font-size: 17px; font-weight: 700; color: {onSurface};"));
    label->setWordWrap(true);
    return label;
}

QLabel *sectionDescription(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    ThemedStyle::set(label, QStringLiteral("font-size: 13px; color: {onSurfaceVariant};"));
    return label;
}

QFrame *sectionDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("themeRole", "divider");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// The outlined button of the page: a thin border in the outline colour.
const QString kOutlinedButtonRules = QStringLiteral(
    "QPushButton { border: 1px solid {outline}; border-radius: 16px; padding: 7px 16px; color: {primary};"
    " background: transparent; font-weight: 500; }"
    "QPushButton:hover { background: {primary/0.08}; }"
    "QPushButton:disabled { color: {onSurfaceVariant}; }");

// Combo boxes and switches take the theme's colours, not the style's, so
// that they stay readable in the dark themes.
void themeCombo(QWidget *box, const ColorScheme &scheme)
{
    // Starts from the widget's own palette, so roles not set below keep their colours.
    QPalette colours = box->palette();
    // A theme may leave the container colour unset; an invalid colour is replaced by the plain
    // surface.
    const QColor field = scheme.surfaceContainerHighest.isValid() ? scheme.surfaceContainerHighest : scheme.surface;
    for (QPalette::ColorRole role : {QPalette::Button, QPalette::Base, QPalette::Window})
        colours.setColor(role, field);
    for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText})
        colours.setColor(role, scheme.onSurface);
    colours.setColor(QPalette::Highlight, scheme.primaryContainer);
    colours.setColor(QPalette::HighlightedText, scheme.onPrimaryContainer);
    box->setPalette(colours);
    // The check boxes of the interaction section come through here as well. They get the colours
    // but no filled background, so the card shows behind them.
    if (qobject_cast<QComboBox *>(box))
        box->setAutoFillBackground(true);
}

// Lays out title and description on the left and the control on the right. The texts take the
// spare width; the control keeps its own and is centred in height. Adding it to the layout makes
// the row its parent, whatever parent it was made with.
QWidget *switchRow(const QString &title, const QString &subtitle, QWidget *trailing, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(16);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *t = new QLabel(title, row);
    ThemedStyle::set(t, QStringLiteral("font-size: 14px; font-weight: 600; color: {onSurface};"));
    t->setWordWrap(true);
    texts->addWidget(t);
    texts->addWidget(sectionDescription(subtitle, row));
    h->addLayout(texts, 1);
    h->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

// The chip text of an embedding provider: "<name> · <coverage>".
QString embeddingChipText(EmbeddingProvider provider, const AppLocalizations &t)
{
    // Local and disabled have translated names, the others use the provider's label. A value
    // without a case gives an empty text.
    switch (provider) {
    case EmbeddingProvider::local:
        return t.embeddingProviderLocal() + QStringLiteral(" · ") + t.embeddingCoverageEnglishOnly();
    case EmbeddingProvider::openai:
        return EmbeddingProviders::label(provider) + QStringLiteral(" · ") + t.embeddingCoverageMultilingual();
    case EmbeddingProvider::googleAI:
    case EmbeddingProvider::quorvelAI:
        return EmbeddingProviders::label(provider) + QStringLiteral(" · ") + t.embeddingCoverageManyLanguages();
    case EmbeddingProvider::disabled:
        return t.embeddingProviderDisabled() + QStringLiteral(" · ") + t.embeddingCoverageOff();
    }
    return {};
}

// Fades a widget or takes the fading away, and may be called again with the same value. An opacity
// effect already there is reused; setting a null effect makes the widget delete its old one.
void setFaded(QWidget *widget, bool faded)
{
    if (faded) {
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(widget);
            widget->setGraphicsEffect(effect);
        }
        effect->setOpacity(0.45);
    } else if (widget->graphicsEffect()) {
        widget->setGraphicsEffect(nullptr);
    }
}

} // namespace

// --- Static helpers --------------------------------------------------------------------

const QList<AIConfigView::RequestPath> &AIConfigView::lmStudioRequestPaths()
{
    // Built at the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QList<RequestPath> paths{
        {QStringLiteral("POST Chat:"), QStringLiteral("/api/v1/chat")},
        {QStringLiteral("GET Models:"), QStringLiteral("/api/v1/models")},
        {QStringLiteral("POST Load:"), QStringLiteral("/api/v1/models/load")},
        {QStringLiteral("POST Download:"), QStringLiteral("/api/v1/models/download")},
        {QStringLiteral("GET Status:"), QStringLiteral("/api/v1/models/download/status/:job_id")},
    };
    return paths;
}

// Joins the typed base address and a path that begins with a slash. One closing slash is cut from
// the base, so "host/" with "/api/v1/chat" gives "host/api/v1/chat". An empty base gives the bare
// path.
QString AIConfigView::lmStudioRequestAddress(const QString &baseUrlText, const QString &path)
{
    QString base = baseUrlText.trimmed();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + path;
}

// An empty address means the provider has no guide; _openSetupGuide then does nothing.
QUrl AIConfigView::setupGuideUrl(AIProvider provider)
{
    switch (provider) {
    case AIProvider::lmStudio: return QUrl(QStringLiteral("https://lmstudio.ai/docs/app/api"));
    case AIProvider::googleAI: return QUrl(QStringLiteral("https://ai.google.dev/gemini-api/docs/api-key"));
    default: return {};
    }
}

// --- Creation --------------------------------------------------------------------------

AIConfigView::AIConfigView(SettingsDependencies deps, bool isMobile, std::optional<QString> promptId,
                           QWidget *parent)
    : QWidget(parent)
    , _deps(std::move(deps))
    , _isMobile(isMobile)
    , _initialPromptId(std::move(promptId))
{
    setObjectName(QStringLiteral("aiConfigView"));
    // The page makes a timer source just when none was handed in. _timers points to whichever is
    // in use and owns neither, so a source from outside must live as long as the page.
    if (!_deps.timers)
        _ownTimers = std::make_unique<SystemTimerSource>();
    _timers = _deps.timers ? _deps.timers : _ownTimers.get();
    // An opener answers nothing on success and the reason as text on failure; _openSetupGuide
    // shows that reason to the user.
    _urlOpener = [](const QUrl &url) -> std::optional<QString> {
        if (QDesktopServices::openUrl(url))
            return std::nullopt;
        return QStringLiteral("no application could open %1").arg(url.toString());
    };

    // The managers may be absent. The page then keeps the members' initial values and its save
    // methods return without writing.
    if (AIConfigManager *ai = _deps.aiConfig) {
        _mainProvider = ai->provider();
        _modelText = ai->activeModel();
    }
    // Filled for all providers before the cards are built. A provider with nothing stored takes
    // the flag of its default configuration.
    for (AIProvider provider : AIProviders::all())
        _configured[provider] = _storedOrDefault(provider).isConfigured;
    _pickerProvider = _mainProvider;
    if (GeneralSettingsManager *general = _deps.general) {
        _briefAiResponses = general->briefAiResponses();
        _contextAware = general->contextAware();
        _auxLanguage = general->auxLanguage();
    }
    if (EmbeddingConfigManager *embedding = _deps.embeddingConfig) {
        _embeddingProvider = embedding->provider();
        _embeddingModelName = embedding->modelName();
    }

    // The window's colours, set here: the scroll area around the page does
    // not always pass them on. The page fills its background only in the
    // full-page form (the dialog form paints its own panel behind it).
    const AppThemeData theme = AppTheme::of(this);
    QPalette colours = AppTheme::paletteFor(theme);
    colours.setColor(QPalette::Window, theme.colorScheme.surface);
    setPalette(colours);
    setAutoFillBackground(_isMobile);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(0);
    const auto addDivider = [&] {
        layout->addSpacing(24);
        layout->addWidget(sectionDivider(this));
        layout->addSpacing(32);
    };
    // The builders create the widgets in the order they appear on the page. The update calls
    // further down fill them, so they come after the last builder.
    layout->addWidget(_buildHeading());
    layout->addSpacing(24);
    for (AIProvider provider : AIProviders::all()) {
        layout->addWidget(_buildCollapsibleProviderCard(provider));
        layout->addSpacing(12);
    }
    addDivider();
    layout->addWidget(_buildActiveRoutingCard());
    addDivider();
    layout->addWidget(_buildEmbeddingModelSection());
    addDivider();
    layout->addWidget(_buildPromptManagerSection());
    addDivider();
    layout->addWidget(_buildBriefModeSection());
    layout->addStretch(1);

    for (AIProvider provider : AIProviders::all())
        _updateProviderCard(provider);
    _updateRequestPaths();
    _updateActiveModel();
    _updateEmbeddingChips();
    _updatePromptCount();
    _updateSyncButton();

    // Connected once all widgets stand, since both handlers write straight into them.
    if (_deps.aiConfig)
        connect(_deps.aiConfig, &AIConfigManager::changed, this, &AIConfigView::_followAIConfig);
    if (_deps.embeddingConfig)
        connect(_deps.embeddingConfig, &EmbeddingConfigManager::changed, this, &AIConfigView::_followEmbeddingConfig);
    // The constructor does not wait for the prompts: the loading runs on by itself and fills in
    // the count when it is done.
    auto load = _loadPrompts();
}

AIConfigView::~AIConfigView()
{
    // Dropping the handles cancels saves that are still waiting for their delay. It is done in the
    // body, while the page's own timer source, which may have made them, still exists.
    _fieldTimers.clear();
    _embeddingTimer.reset();
    // The picker is a child of the window, not of the page, and was built with a reference to the
    // page. It would otherwise stay open after the page has gone.
    if (_picker)
        _picker->deleteLater();
}

// Gives a configuration in every case: the stored one, else the defaults for the manager's
// endpoints, else the defaults for default endpoints when there is no manager. The save methods
// start from it and replace just the values they are about.
AIConfig AIConfigView::_storedOrDefault(AIProvider provider) const
{
    if (!_deps.aiConfig)
        return AIConfig::defaults(provider, AiEndpoints());
    if (const std::optional<AIConfig> stored = _deps.aiConfig->storedConfig(provider))
        return *stored;
    return AIConfig::defaults(provider, _deps.aiConfig->endpoints());
}

AIModelPickerDialog *AIConfigView::modelPicker() const
{
    return _picker;
}

ManagePromptsDialog *AIConfigView::promptManager() const
{
    return _promptManager;
}

bool AIConfigView::isConfigured(AIProvider provider) const
{
    // Looked up with find, as the index operator would add an entry and cannot be used in a const
    // method. An unknown provider counts as not configured.
    const auto it = _configured.find(provider);
    return it != _configured.end() && it->second;
}

QStringList AIConfigView::fetchedModels(AIProvider provider) const
{
    // An empty answer covers both a list not fetched yet and a fetch that brought nothing.
    const auto it = _models.find(provider);
    return it == _models.end() ? QStringList() : it->second;
}

QWidget *AIConfigView::_buildHeading()
{
    const AppLocalizations &t = settingsTexts(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    auto *heading = new QWidget(this);
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(6);
    auto *title = new QLabel(t.aiProviderSettings(), heading);
    ThemedStyle::set(title, QStringLiteral("font-size: 20px; font-weight: 700; color: {onSurface};"));
    title->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(sectionDescription(t.aiProviderSettingsDesc(), heading));
    row->addLayout(texts, 1);

    _syncButton = new QPushButton(heading);
    _syncButton->setObjectName(QStringLiteral("aiSyncNowButton"));
    ThemedStyle::set(_syncButton, kOutlinedButtonRules);
    _syncButton->setCursor(Qt::PointingHandCursor);
    // The button has no text of its own: icon, spinner and label sit in a layout inside it, so the
    // icon can give way to the spinner during a sync.
    auto *inner = new QHBoxLayout(_syncButton);
    inner->setContentsMargins(14, 6, 16, 6);
    inner->setSpacing(8);
    _syncIcon = new QLabel(_syncButton);
    _syncIcon->setPixmap(svgIconPixmap(kSyncIconSvg, 18, scheme.primary, devicePixelRatioF()));
    _syncIcon->setFixedSize(18, 18);
    // Clicks on the icon must reach the button beneath. The label needs the same; the spinner
    // shows just while the button is disabled.
    _syncIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    _syncSpinner = new ProgressSpinner(16, scheme.primary, _syncButton);
    _syncSpinner->hide();
    _syncLabel = new QLabel(_syncButton);
    _syncLabel->setObjectName(QStringLiteral("aiSyncNowLabel"));
    _syncLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    ThemedStyle::set(_syncLabel, QStringLiteral("color: {primary}; font-weight: 500; background: transparent;"));
    inner->addWidget(_syncIcon);
    inner->addWidget(_syncSpinner);
    inner->addWidget(_syncLabel);
    connect(_syncButton, &QPushButton::clicked, this, [this] { auto run = _syncNow(); });
    row->addWidget(_syncButton, 0, Qt::AlignTop);
    return heading;
}

void AIConfigView::_updateSyncButton()
{
    if (!_syncButton)
        return;
    const AppLocalizations &t = settingsTexts(this);
    _syncLabel->setText(_syncing ? t.syncStateSyncing() : t.syncNow());
    _syncIcon->setVisible(!_syncing);
    _syncSpinner->setVisible(_syncing);
    _syncButton->setEnabled(!_syncing && _deps.aiConfig);
    // A push button sizes itself by its own text, which is empty here, so the minimum comes from
    // the inner layout. It is taken again at each update because the two labels differ in width. A
    // layout 30 high still gives a button 36 high.
    const QSize hint = _syncButton->layout()->sizeHint();
    _syncButton->setMinimumSize(hint.width(), std::max(36, hint.height()));
}

// --- Following the managers ------------------------------------------------------------

void AIConfigView::_followAIConfig()
{
    AIConfigManager *ai = _deps.aiConfig;
    if (!ai)
        return;
    // Copies the manager's state in force into the page and redraws what depends on it. It runs on
    // the manager's change signal and after a failed save, where it takes back what the page had
    // assumed.
    _mainProvider = ai->provider();
    _modelText = ai->activeModel();
    for (AIProvider provider : AIProviders::all()) {
        const std::optional<AIConfig> stored = ai->storedConfig(provider);
        // A provider without a stored configuration counts as not configured here, and a stored
        // one counts by its flag.
        _configured[provider] = stored && stored->isConfigured;
        _updateProviderCard(provider);
    }
    _updateActiveModel();
    // Whether an embedding provider can be used may have changed along with the provider settings,
    // so the chips ask again.
    _updateEmbeddingChips();
    emit modelStateChanged();
}

void AIConfigView::_followEmbeddingConfig()
{
    EmbeddingConfigManager *embedding = _deps.embeddingConfig;
    if (!embedding)
        return;
    // The old provider is kept for the comparison, since the details are rebuilt just for a new
    // one. With the same provider the box alone moves to the model; findData gives -1 for a model
    // not in the list, which leaves the box without a selection. Moving it from code does not emit
    // activated, so nothing is saved back.
    const EmbeddingProvider before = _embeddingProvider;
    _embeddingProvider = embedding->provider();
    _embeddingModelName = embedding->modelName();
    if (before != _embeddingProvider)
        _rebuildEmbeddingDetails();
    else if (_embeddingModelBox)
        _embeddingModelBox->setCurrentIndex(_embeddingModelBox->findData(_embeddingModelName));
    _updateEmbeddingChips();
}

// --- Provider edits ----------------------------------------------------------------------

void AIConfigView::_onConfigFieldChanged(AIProvider provider)
{
    // The shown request addresses follow the typing at once, while the save waits for a pause.
    // There is one timer per provider, so typing in one card does not put off the save of another.
    if (provider == AIProvider::lmStudio)
        _updateRequestPaths();
    QPointer<AIConfigView> self(this);
    // Replacing the handle cancels the pending save.
    _fieldTimers[provider] = _timers->startSingleShot(fieldSaveDelay, [self, provider] {
        if (self) {
            auto run = self->_saveProviderConfig(provider);
        }
    });
}

// Erasing the handle cancels the save; a provider without a pending one is left as it is.
void AIConfigView::_cancelFieldTimer(AIProvider provider)
{
    _fieldTimers.erase(provider);
}

// Saves what the provider's fields hold when the timer fires, not what they held when it was
// started. If the provider in use is not configured, this one takes its place once it is.
QCoro::Task<> AIConfigView::_saveProviderConfig(AIProvider provider)
{
    QPointer<AIConfigView> self(this);
    AIConfigManager *ai = _deps.aiConfig;
    if (!ai)
        co_return;
    // The fields are read through this reference before the first wait; afterwards the method
    // works with its own copies.
    const ProviderCard &card = _cards[provider];
    const AIConfig stored = _storedOrDefault(provider);
    const AIConfig defaults = AIConfig::defaults(provider, ai->endpoints());
    const AiBaseUrl checked = AiBaseUrl::check(card.baseUrl ? card.baseUrl->text() : QString());
    // An address requests cannot reach is not saved: the field says why.
    if (!checked.isUsable())
        co_return;
    const QString baseText = checked.url;
    const QString key = card.key ? card.key->text().trimmed() : QString();
    const bool local = AIProviders::isLocal(provider);

    // What makes a provider configured depends on its kind: one needs nothing, a local one needs
    // an address, the others need a key. Emptying the key field therefore switches such a provider
    // off with the next save.
    bool configured = false;
    if (provider == AIProvider::quorvelAI)
        configured = true;
    else if (local)
        configured = !baseText.isEmpty();
    else
        configured = !key.isEmpty();
    // A typed address counts for local providers alone; the others get their default address back
    // at each save. A local provider with an empty field also gets the default address, yet stays
    // not configured.
    const AIConfig config = stored.copyWith({.baseUrl = local && !baseText.isEmpty() ? baseText : defaults.baseUrl,
                                             .apiKey = key,
                                             .modelName = stored.modelName.trimmed(),
                                             .isConfigured = configured});
    std::optional<WriteFailure> failure;
    try {
        failure = co_await ai->saveProviderConfig(config);
    } catch (const std::exception &error) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to save provider config: %1").arg(QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    if (failure) {
        // The card shows the state in force; what was typed stays in its
        // field, saved with the next edit.
        _followAIConfig();
        WriteFailureNotice::show(this, settingsTexts(this).saveFailedChange(), *failure);
        co_return;
    }
    // The request service reads the configuration on every request: nothing
    // to restart.
    _configured[provider] = configured;
    _updateProviderCard(provider);
    emit modelStateChanged();

    // Asked after the save, so a main provider that was itself just configured passes and stays.
    // If the main one has no key and a key is typed for another, that other becomes the main
    // provider. Its model name is emptied, and its list is fetched so that a model can be chosen.
    if (configured && !ai->isProviderConfigured(_mainProvider)) {
        _modelText.clear();
        const AIConfig main = config.copyWith({.modelName = QString()});
        try {
            co_await ai->updateConfig(main, false);
        } catch (const std::exception &error) {
            qCWarning(lcAi).noquote() << QStringLiteral("Failed to update AI config: %1").arg(QString::fromUtf8(error.what()));
        }
        if (!self)
            co_return;
        _mainProvider = provider;
        _updateActiveModel();
        emit modelStateChanged();
        auto refresh = _refreshProviderModels(provider);
    }
}

// Removes a provider's key and its configured flag, and picks another main provider if this was
// the one in use. The provider that needs no key cannot be cleared and is left alone.
QCoro::Task<> AIConfigView::_clearProviderConfig(AIProvider provider)
{
    QPointer<AIConfigView> self(this);
    AIConfigManager *ai = _deps.aiConfig;
    if (!ai || provider == AIProvider::quorvelAI)
        co_return;
    const AppLocalizations &t = settingsTexts(this);
    const QString message = t.providerConfigCleared(AIProviders::displayName(provider));
    // A pending edit must not bring the key back after it was cleared.
    _cancelFieldTimer(provider);
    // The field is emptied before the write and the card redrawn after it. A reported failure
    // leaves before the model list is dropped, as the provider then still counts as configured.
    ProviderCard &card = _cards[provider];
    AIConfig cleared = _storedOrDefault(provider).copyWith({.apiKey = QString(), .isConfigured = false});
    // The address is not a secret: it stays, as the field shows it.
    if (card.baseUrl && !card.baseUrl->text().trimmed().isEmpty())
        cleared.baseUrl = card.baseUrl->text().trimmed();
    if (card.key) {
        // Emptying the field with its signals on could pass for an edit and start the timer that
        // was just cancelled.
        const QSignalBlocker quiet(card.key);
        card.key->clear();
    }
    std::optional<WriteFailure> failure;
    try {
        failure = co_await ai->saveProviderConfig(cleared);
    } catch (const std::exception &error) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to clear provider config: %1").arg(QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    if (failure) {
        // Still configured as the file says.
        _followAIConfig();
        SettingSaveFailure::tell(this, *failure);
        co_return;
    }
    _configured[provider] = false;
    // A list fetched with the old key must not be offered any more, and the loading mark goes with
    // it.
    _models[provider].clear();
    _loadingModels.erase(provider);
    _updateProviderCard(provider);
    emit modelStateChanged();

    if (provider == _mainProvider) {
        // Takes the first configured provider in the order of AIProviders::all. The cleared one is
        // already stored without its flag and so is passed over. With no other configured, the
        // main provider stays as it is and just the model text is emptied.
        std::optional<AIConfig> next;
        for (AIProvider candidate : AIProviders::all()) {
            const std::optional<AIConfig> stored = ai->storedConfig(candidate);
            if (stored && stored->isConfigured) {
                next = stored;
                break;
            }
        }
        _modelText.clear();
        if (next) {
            // The successor starts without a model; its list is fetched below so that the user can
            // choose one.
            const AIConfig main = next->copyWith({.modelName = QString()});
            try {
                co_await ai->updateConfig(main, false);
            } catch (const std::exception &error) {
                qCWarning(lcAi).noquote()
                    << QStringLiteral("Failed to update AI config: %1").arg(QString::fromUtf8(error.what()));
            }
            if (!self)
                co_return;
            _mainProvider = main.provider;
            _modelText.clear();
            auto refresh = _refreshProviderModels(main.provider);
        }
        _updateActiveModel();
        emit modelStateChanged();
    }
    CopyableSnackBar::show(this, message, std::nullopt, false);
}

QCoro::Task<> AIConfigView::_saveMaxResponseLength(AIProvider provider, int value)
{
    QPointer<AIConfigView> self(this);
    AIConfigManager *ai = _deps.aiConfig;
    if (!ai)
        co_return;
    // Starts from the stored configuration, not from the fields, so an edit still waiting in a
    // field is not saved along with the length.
    const AIConfig config = _storedOrDefault(provider).copyWith({.maxResponseLength = value});
    std::optional<WriteFailure> failure;
    try {
        failure = co_await ai->saveProviderConfig(config);
    } catch (const std::exception &error) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to save provider config: %1").arg(QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    // The slider shows the stored length, also when this one was not kept.
    _updateProviderCard(provider);
    if (failure)
        SettingSaveFailure::tell(this, *failure);
}

void AIConfigView::_toggleKeyShown(AIProvider provider)
{
    // The set holds the providers whose key is shown in clear; the others stay hidden. The choice
    // lives in the page and is not written to the settings.
    if (_shownKeys.count(provider))
        _shownKeys.erase(provider);
    else
        _shownKeys.insert(provider);
    _updateProviderCard(provider);
}

void AIConfigView::_openSetupGuide(AIProvider provider)
{
    const QUrl url = setupGuideUrl(provider);
    if (url.isEmpty())
        return;
    std::optional<QString> failure;
    // A missing opener, a reason it returns and an exception all end up in the same optional text,
    // so the user gets one kind of message.
    try {
        failure = _urlOpener ? _urlOpener(url) : std::optional<QString>(QStringLiteral("no browser"));
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure)
        CopyableSnackBar::show(this, settingsTexts(this).unableToOpenTutorial(*failure));
}

void AIConfigView::_copyRequestPath(const QString &address)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(address);
    CopyableSnackBar::show(this, settingsTexts(this).copiedRequestPath(address), std::nullopt, false);
}

// --- Model lists and the picker ----------------------------------------------------------

QCoro::Task<> AIConfigView::_refreshProviderModels(AIProvider provider)
{
    QPointer<AIConfigView> self(this);
    AIConfigManager *ai = _deps.aiConfig;
    if (!ai)
        co_return;
    // Marked before the wait, so _autoRefreshIfLocalProvider does not start a second fetch
    // meanwhile. The signal goes out here for the start and once more at the end for the result.
    _loadingModels.insert(provider);
    emit modelStateChanged();
    QStringList ids;
    try {
        ids = co_await ai->refreshModelsForProvider(provider);
    } catch (...) {
        // The list shows "No models found." with the fetch button instead.
        ids.clear();
    }
    if (!self)
        co_return;
    // Replaces the earlier list even when the fetch failed, so after an error the provider has an
    // empty list and may be fetched again.
    _models[provider] = ids;
    _loadingModels.erase(provider);
    emit modelStateChanged();
}

// Fetches by itself for a local provider that is configured, not loading yet and without a list.
// One that answered with no models passes this test again and is asked anew next time; other kinds
// of provider are not fetched from here.
void AIConfigView::_autoRefreshIfLocalProvider(AIProvider provider)
{
    if (!AIProviders::isLocal(provider) || !isConfigured(provider) || isLoadingModels(provider)
        || !fetchedModels(provider).isEmpty())
        return;
    auto run = _refreshProviderModels(provider);
}

// Changes which provider the picker shows, not the one in use. The signal comes before the fetch,
// so the switch shows without waiting for the models.
void AIConfigView::_setPickerProvider(AIProvider provider)
{
    if (!isConfigured(provider))
        return;
    _pickerProvider = provider;
    emit modelStateChanged();
    _autoRefreshIfLocalProvider(provider);
}

// Opens the picker over the window and returns it, or null without a manager. The dialog deletes
// itself on closing, so the pointer must not be kept beyond that.
AIModelPickerDialog *AIConfigView::_showModelSelectionPopup()
{
    if (!_deps.aiConfig)
        return nullptr;
    // At most one picker is open: the old one closes, and thereby deletes itself, before _picker
    // points to the new one.
    if (_picker)
        _picker->close();
    auto *dialog = new AIModelPickerDialog(*this, *_deps.aiConfig, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A dialog is a window of its own: it takes the page's theme.
    AppTheme::apply(dialog, AppTheme::of(this));
    _picker = dialog;
    dialog->open();
    // After the first frame, as the picker is first drawn.
    QPointer<AIConfigView> self(this);
    // The dialog is the timer's context object, so the fetch is dropped if the picker is gone
    // before the timer fires. The page is checked separately, as it can end on its own.
    QTimer::singleShot(0, dialog, [self] {
        if (self)
            self->_autoRefreshIfLocalProvider(self->_pickerProvider);
    });
    return dialog;
}

// Stores the configuration carried by the chosen option. The page changes nothing itself: provider
// and model text come back through the manager's change signal and _followAIConfig.
QCoro::Task<> AIConfigView::_chooseModel(AIModelOption option)
{
    AIConfigManager *ai = _deps.aiConfig;
    if (!ai)
        co_return;
    QPointer<AIConfigView> self(this);
    const AIConfig config = option.config;
    std::optional<WriteFailure> failure;
    try {
        failure = co_await ai->updateConfig(config);
    } catch (const std::exception &error) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to update AI config: %1").arg(QString::fromUtf8(error.what()));
    }
    // The manager has loaded the model in force again and the page followed.
    if (self && failure)
        SettingSaveFailure::tell(this, *failure);
}

// --- Embedding section ---------------------------------------------------------------------

QWidget *AIConfigView::_buildEmbeddingModelSection()
{
    const AppLocalizations &t = settingsTexts(this);
    auto *box = new SettingsCard(24, this);
    box->setObjectName(QStringLiteral("embeddingSection"));
    QVBoxLayout *body = box->body();
    body->addWidget(sectionTitle(t.embeddingModel(), box));
    body->addSpacing(6);
    body->addWidget(sectionDescription(t.embeddingModelDesc(), box));
    body->addSpacing(16);

    auto *chips = new QWidget(box);
    auto *wrap = new FlowLayout(chips, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (EmbeddingProvider provider : EmbeddingProviders::all()) {
        auto *chip = new QPushButton(embeddingChipText(provider, t), chips);
        chip->setObjectName(QStringLiteral("embeddingChip_") + EmbeddingProviders::name(provider));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        ThemedStyle::set(chip, QStringLiteral("QPushButton { border: 1px solid {outlineVariant}; border-radius: 8px;"
                                              " padding: 6px 12px; color: {onSurface}; background: transparent; }"
                                              "QPushButton:checked { background: {secondaryContainer};"
                                              " color: {onSecondaryContainer}; border-color: {secondaryContainer}; }"));
        // A checkable button has already flipped when clicked arrives, so its state is first set
        // back to the choice in force. Choosing the provider then moves the mark, or leaves it
        // where it was if that provider cannot be used.
        connect(chip, &QPushButton::clicked, this, [this, provider, chip] {
            // A click on the chosen chip keeps it chosen.
            chip->setChecked(provider == _embeddingProvider);
            _chooseEmbeddingProvider(provider);
        });
        wrap->addWidget(chip);
        _embeddingChips[provider] = chip;
    }
    body->addWidget(chips);
    body->addSpacing(16);

    // The part that differs between providers has a widget of its own, so a new choice rebuilds it
    // while the chips and the note stay.
    auto *details = new QWidget(box);
    _embeddingDetails = new QVBoxLayout(details);
    _embeddingDetails->setContentsMargins(0, 0, 0, 0);
    _embeddingDetails->setSpacing(8);
    body->addWidget(details);
    body->addSpacing(16);

    auto *note = new QLabel(t.embeddingModelSwitchNote(), box);
    note->setObjectName(QStringLiteral("embeddingSwitchNote"));
    note->setWordWrap(true);
    ThemedStyle::set(note, QStringLiteral("font-size: 12px; font-style: italic; color: {onSurfaceVariant};"));
    body->addWidget(note);
    _rebuildEmbeddingDetails();
    return box;
}

// Rebuilds the part below the chips in one of three forms: a text for disabled, the download
// prompt for local, and a model box with a key warning for the others.
void AIConfigView::_rebuildEmbeddingDetails()
{
    if (!_embeddingDetails)
        return;
    while (QLayoutItem *item = _embeddingDetails->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of the tree at once, so that lookups by name find only
            // the new widgets; deleted later, as a click may be running.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // The old widgets are on their way out, so the pointers to them are cleared first. The
    // disabled and local forms leave the box and the warning null, which the update methods test
    // for.
    _downloadPrompt = nullptr;
    _embeddingModelBox = nullptr;
    _embeddingWarning = nullptr;

    const AppLocalizations &t = settingsTexts(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    QWidget *host = _embeddingDetails->parentWidget();
    if (_embeddingProvider == EmbeddingProvider::disabled) {
        auto *text = sectionDescription(t.embeddingModelDisabledDesc(), host);
        text->setObjectName(QStringLiteral("embeddingDisabledText"));
        _embeddingDetails->addWidget(text);
        return;
    }
    if (_embeddingProvider == EmbeddingProvider::local) {
        // The prompt takes both by reference, so without either of them the local form stays
        // empty.
        if (_deps.localEmbeddingModel && _deps.embeddingConfig) {
            _downloadPrompt = new EmbeddingModelDownloadPrompt(*_deps.localEmbeddingModel, *_deps.embeddingConfig,
                                                               t.embeddingModelNotDownloaded(),
                                                               t.embeddingModelDesktopOnly(), {}, host);
            _downloadPrompt->setProvider(EmbeddingProvider::local);
            // Its texts and bar take their colours from the palette.
            _downloadPrompt->setPalette(AppTheme::paletteFor(AppTheme::of(this)));
            _embeddingDetails->addWidget(_downloadPrompt);
        }
        return;
    }
    auto *label = new QLabel(t.embeddingModelDropdownLabel(), host);
    ThemedStyle::set(label, QStringLiteral("font-size: 13px; font-weight: 500; color: {onSurface};"));
    _embeddingDetails->addWidget(label);
    _embeddingModelBox = new QComboBox(host);
    _embeddingModelBox->setObjectName(QStringLiteral("embeddingModelBox"));
    _embeddingModelBox->setMinimumHeight(40);
    themeCombo(_embeddingModelBox, scheme);
    for (const EmbeddingModelOption &option : EmbeddingModelOption::optionsFor(_embeddingProvider))
        _embeddingModelBox->addItem(option.modelName, option.modelName);
    // An empty model name is shown as no selection; a name missing from the options gives -1 from
    // findData and looks the same.
    _embeddingModelBox->setCurrentIndex(_embeddingModelName.isEmpty() ? -1
                                                                      : _embeddingModelBox->findData(_embeddingModelName));
    // activated comes from the user's picks alone, so the index set just above is not taken for a
    // choice and saved.
    connect(_embeddingModelBox, &QComboBox::activated, this, [this](int index) {
        if (_embeddingModelBox && index >= 0)
            _chooseEmbeddingModel(_embeddingModelBox->itemData(index).toString());
    });
    _embeddingDetails->addWidget(_embeddingModelBox);
    _embeddingWarning = new QLabel(host);
    _embeddingWarning->setObjectName(QStringLiteral("embeddingKeyWarning"));
    _embeddingWarning->setWordWrap(true);
    _embeddingWarning->setTextFormat(Qt::PlainText);
    ThemedStyle::set(_embeddingWarning, QStringLiteral("font-size: 12px; color: {error};"));
    _embeddingDetails->addWidget(_embeddingWarning);
    // Gives the new warning its text and visibility; until then it would stand as an empty label.
    _updateEmbeddingChips();
}

// Brings the chips and the key warning in line with the choice and with what can be used. Without
// a manager all providers count as usable.
void AIConfigView::_updateEmbeddingChips()
{
    EmbeddingConfigManager *embedding = _deps.embeddingConfig;
    for (auto &[provider, chip] : _embeddingChips) {
        // The chosen provider can be unusable too: its chip is then checked, faded and disabled at
        // once, and the warning tells that its key is missing.
        const bool usable = !embedding || embedding->isProviderUsable(provider);
        chip->setChecked(provider == _embeddingProvider);
        chip->setEnabled(usable);
        setFaded(chip, !usable);
    }
    if (_embeddingWarning) {
        const bool usable = !embedding || embedding->isProviderUsable(_embeddingProvider);
        const QString name = EmbeddingProviders::label(_embeddingProvider);
        _embeddingWarning->setText(usable ? QString() : settingsTexts(this).embeddingApiKeyMissing(name, name));
        _embeddingWarning->setVisible(!usable);
    }
}

void AIConfigView::_chooseEmbeddingProvider(EmbeddingProvider provider)
{
    if (_deps.embeddingConfig && !_deps.embeddingConfig->isProviderUsable(provider))
        return;
    // Compared before the member is overwritten; afterwards the two would be equal and the details
    // would not be rebuilt.
    const bool changed = provider != _embeddingProvider;
    _embeddingProvider = provider;
    // A model name belongs to its provider, so choosing a provider also sets that provider's
    // default model.
    _embeddingModelName = EmbeddingConfigManager::defaultModelNameFor(provider);
    if (changed)
        _rebuildEmbeddingDetails();
    _updateEmbeddingChips();
    QPointer<AIConfigView> self(this);
    // The chips show the choice at once and the write waits. Clicking through several chips within
    // the delay replaces the timer each time and saves the last one.
    _embeddingTimer = _timers->startSingleShot(embeddingSaveDelay, [self] {
        if (self) {
            auto run = self->_saveEmbeddingChoice();
        }
    });
}

void AIConfigView::_chooseEmbeddingModel(const QString &modelName)
{
    _embeddingModelName = modelName;
    QPointer<AIConfigView> self(this);
    // Shares its timer with the provider chips: a provider and then a model picked within the
    // delay lead to one save that holds both.
    _embeddingTimer = _timers->startSingleShot(embeddingSaveDelay, [self] {
        if (self) {
            auto run = self->_saveEmbeddingChoice();
        }
    });
}

QCoro::Task<> AIConfigView::_saveEmbeddingChoice()
{
    EmbeddingConfigManager *embedding = _deps.embeddingConfig;
    if (!embedding)
        co_return;
    QPointer<AIConfigView> self(this);
    // Built when the timer fires, from the members as they are then, and handed over as a copy
    // that later clicks do not alter.
    const EmbeddingConfig config{_embeddingProvider, _embeddingModelName};
    std::optional<WriteFailure> failure;
    try {
        failure = co_await embedding->setConfig(config);
    } catch (const std::exception &error) {
        qCWarning(lcAi).noquote()
            << QStringLiteral("Failed to save the embedding choice: %1").arg(QString::fromUtf8(error.what()));
    }
    if (!self || !failure)
        co_return;
    // The manager's choice in force: the chips and the model box follow it.
    _followEmbeddingConfig();
    SettingSaveFailure::tell(this, *failure);
}

// --- Prompt manager ------------------------------------------------------------------------

QWidget *AIConfigView::_buildPromptManagerSection()
{
    const AppLocalizations &t = settingsTexts(this);
    auto *box = new SettingsCard(24, this);
    box->setObjectName(QStringLiteral("promptManagerSection"));
    box->body()->addWidget(sectionTitle(t.promptManager(), box));
    box->body()->addSpacing(12);
    auto *row = new QWidget(box);
    _promptRow = new QBoxLayout(QBoxLayout::LeftToRight, row);
    _promptRow->setContentsMargins(0, 0, 0, 0);
    _promptRow->setSpacing(12);
    _promptCount = sectionDescription(QString(), row);
    _promptCount->setObjectName(QStringLiteral("promptsEnabledCount"));
    auto *button = new QPushButton(t.promptManager(), row);
    button->setObjectName(QStringLiteral("promptManagerButton"));
    ThemedStyle::set(button, kOutlinedButtonRules);
    button->setMinimumHeight(36);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this] { _showPromptManager(); });
    _promptRow->addWidget(_promptCount, 1);
    _promptRow->addWidget(button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    box->body()->addWidget(row);
    _promptSection = row;
    // Whether the row is stacked depends on its own width, so its resize events are watched from
    // the page.
    row->installEventFilter(this);
    return box;
}

// Looks at the row's resize events without consuming them; the event goes on to the base class in
// every case.
bool AIConfigView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _promptSection && event->type() == QEvent::Resize)
        _placePromptSection();
    return QWidget::eventFilter(watched, event);
}

void AIConfigView::_placePromptSection()
{
    if (!_promptRow || !_promptSection)
        return;
    // Below the limit the button stands under the text; a width equal to the limit still keeps
    // them side by side.
    const auto direction =
        _promptSection->width() < promptSectionStackWidth ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // Set just on a real change, since a new direction lays the row out again and can bring on
    // another resize.
    if (_promptRow->direction() != direction)
        _promptRow->setDirection(direction);
}

bool AIConfigView::isPromptSectionStacked() const
{
    return _promptRow && _promptRow->direction() == QBoxLayout::TopToBottom;
}

void AIConfigView::_updatePromptCount()
{
    if (!_promptCount)
        return;
    // Both numbers come from the page's own list: three prompts with one switched off give 2 and
    // 3.
    const int enabled = int(std::count_if(_prompts.begin(), _prompts.end(), [](const AIPromptTemplate &p) {
        return p.enabled;
    }));
    _promptCount->setText(settingsTexts(this).promptsEnabledCount(enabled, int(_prompts.size())));
}

QCoro::Task<> AIConfigView::_loadPrompts()
{
    QPointer<AIConfigView> self(this);
    ReaderAIPromptTemplates *store = _deps.promptTemplates;
    if (!store)
        co_return;
    QList<AIPromptTemplate> loaded;
    try {
        loaded = co_await store->loadPrompts();
    } catch (const std::exception &error) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to load prompts: %1").arg(QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    _prompts = loaded;
    _promptsLoaded = true;
    _updatePromptCount();
    // The page was opened for one prompt, so the manager opens on it. The timer belongs to the
    // page and is dropped with it, and the wait for the load means the dialog gets the loaded
    // list.
    if (_initialPromptId) {
        // After the next frame, when the page stands.
        QTimer::singleShot(0, this, [this] { _showPromptManager(_initialPromptId); });
    }
}

void AIConfigView::_showPromptManager(std::optional<QString> promptId)
{
    // One prompt manager at a time; a second request while it is open is ignored, and its prompt
    // id with it.
    if (_promptManager)
        return;
    QPointer<AIConfigView> self(this);
    ReaderAIPromptTemplates *store = _deps.promptTemplates;
    // The dialog is a child of the window and can outlive the page. While the page exists, the
    // save goes through it and updates the count; later the list goes straight to the store, so
    // edits are still written.
    auto onSave = [self, store](QList<AIPromptTemplate> list) {
        if (self) {
            auto run = self->_savePrompts(list);
        } else if (store) {
            auto run = store->savePrompts(list);
        }
    };
    // The dialog receives the page's list as it is now and hands a whole new list to onSave.
    auto *dialog = new ManagePromptsDialog(_prompts, onSave, promptId, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    AppTheme::apply(dialog, AppTheme::of(this));
    dialog->setModal(true);
    _promptManager = dialog;
    dialog->open();
}

QCoro::Task<> AIConfigView::_savePrompts(QList<AIPromptTemplate> prompts)
{
    QPointer<AIConfigView> self(this);
    ReaderAIPromptTemplates *store = _deps.promptTemplates;
    std::optional<WriteFailure> failure;
    // Without a store nothing is written, and the list is taken over for the count alone.
    if (store) {
        try {
            failure = co_await store->savePrompts(prompts);
        } catch (const std::exception &error) {
            qCWarning(lcAi).noquote() << QStringLiteral("Failed to save prompts: %1").arg(QString::fromUtf8(error.what()));
        }
    }
    if (!self)
        co_return;
    if (failure) {
        // The page counts what is stored; the dialog keeps the edits.
        if (_promptManager)
            _promptManager->showSaveFailure(*failure);
        else
            WriteFailureNotice::show(this, settingsTexts(this).saveFailedChange(), *failure);
        co_return;
    }
    _prompts = prompts;
    _updatePromptCount();
}

// --- Interaction style -----------------------------------------------------------------------

QWidget *AIConfigView::_buildBriefModeSection()
{
    const AppLocalizations &t = settingsTexts(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    auto *box = new SettingsCard(24, this);
    box->setObjectName(QStringLiteral("interactionStyleSection"));
    QVBoxLayout *body = box->body();
    body->addWidget(sectionTitle(t.interactionStyle(), box));
    body->addSpacing(16);

    _briefSwitch = new QCheckBox(box);
    _briefSwitch->setObjectName(QStringLiteral("briefAiResponsesSwitch"));
    // Set before the signal is connected; otherwise showing the stored value would itself run the
    // save. The second switch keeps the same order.
    _briefSwitch->setChecked(_briefAiResponses);
    themeCombo(_briefSwitch, scheme);
    connect(_briefSwitch, &QCheckBox::toggled, this, &AIConfigView::_setBriefAiResponses);
    body->addWidget(switchRow(t.briefAiResponses(), t.briefAiResponsesDesc(), _briefSwitch, box));
    body->addSpacing(16);

    _contextSwitch = new QCheckBox(box);
    _contextSwitch->setObjectName(QStringLiteral("contextAwareSwitch"));
    _contextSwitch->setChecked(_contextAware);
    themeCombo(_contextSwitch, scheme);
    connect(_contextSwitch, &QCheckBox::toggled, this, &AIConfigView::_setContextAware);
    body->addWidget(switchRow(t.contextAware(), t.contextAwareDesc(), _contextSwitch, box));
    body->addSpacing(16);

    _auxLanguageBox = new QComboBox(box);
    _auxLanguageBox->setObjectName(QStringLiteral("auxLanguageBox"));
    _auxLanguageBox->setMinimumHeight(36);
    themeCombo(_auxLanguageBox, scheme);
    for (const UILanguage &language : UILanguage::all()) {
        // The entry with the code "system" is shown as following the interface language; the
        // others show their own names. The code goes along as item data, and it is what gets
        // saved.
        const QString name =
            language.code == QLatin1String("system") ? t.auxLanguageFollowUi() : language.displayName;
        _auxLanguageBox->addItem(name, language.code);
    }
    // findData gives -1 for a code not in the list, and max turns that into 0, so the first entry
    // is shown.
    _auxLanguageBox->setCurrentIndex(std::max(0, _auxLanguageBox->findData(_auxLanguage)));
    connect(_auxLanguageBox, &QComboBox::activated, this, [this](int index) {
        if (_auxLanguageBox && index >= 0)
            _setAuxLanguage(_auxLanguageBox->itemData(index).toString());
    });
    body->addWidget(switchRow(t.auxLanguage(), t.auxLanguageDesc(), _auxLanguageBox, box));
    return box;
}

void AIConfigView::_setBriefAiResponses(bool value)
{
    // The page takes the value before the write; _saveInteraction puts back the manager's value if
    // the write is reported as failed.
    _briefAiResponses = value;
    auto run = _saveInteraction(InteractionSetting::briefAiResponses, value, QString());
}

void AIConfigView::_setContextAware(bool value)
{
    _contextAware = value;
    auto run = _saveInteraction(InteractionSetting::contextAware, value, QString());
}

void AIConfigView::_setAuxLanguage(const QString &code)
{
    _auxLanguage = code;
    // The false fills the place of the switch value, which is not read for the language.
    auto run = _saveInteraction(InteractionSetting::auxLanguage, false, code);
}

// One save path for three settings: the switches use on, the language uses code. The code is
// passed by value, as the coroutine may still need it after the caller has returned.
QCoro::Task<> AIConfigView::_saveInteraction(InteractionSetting setting, bool on, QString code)
{
    QPointer<AIConfigView> self(this);
    GeneralSettingsManager *general = _deps.general;
    if (!general)
        co_return;
    std::optional<WriteFailure> failure;
    switch (setting) {
    case InteractionSetting::briefAiResponses:
        failure = co_await general->setBriefAiResponses(on);
        break;
    case InteractionSetting::contextAware:
        failure = co_await general->setContextAware(on);
        break;
    case InteractionSetting::auxLanguage:
        failure = co_await general->setAuxLanguage(code);
        break;
    }
    if (!self || !failure)
        co_return;
    // The manager holds the values in force again.
    _briefAiResponses = general->briefAiResponses();
    _contextAware = general->contextAware();
    _auxLanguage = general->auxLanguage();
    {
        // With signals on, setting a switch back would emit toggled and start another save, which
        // could fail in the same way.
        const QSignalBlocker quietBrief(_briefSwitch);
        const QSignalBlocker quietContext(_contextSwitch);
        _briefSwitch->setChecked(_briefAiResponses);
        _contextSwitch->setChecked(_contextAware);
    }
    // The language box needs no blocking, because the page listens to activated, which a change
    // from code does not emit.
    _auxLanguageBox->setCurrentIndex(std::max(0, _auxLanguageBox->findData(_auxLanguage)));
    SettingSaveFailure::tell(this, *failure);
}

// --- Sync now ------------------------------------------------------------------------------------

QCoro::Task<> AIConfigView::_syncNow()
{
    QPointer<AIConfigView> self(this);
    AIConfigManager *ai = _deps.aiConfig;
    // A second call during a sync ends here, even if it does not come from the disabled button.
    if (_syncing || !ai)
        co_return;
    _syncing = true;
    _updateSyncButton();
    // Stays false when the sync throws, so an exception and a plain refusal end in the same
    // message to the user.
    bool synced = false;
    try {
        synced = co_await ai->syncNow();
    } catch (const std::exception &error) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to sync AI settings: %1").arg(QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    // Reached after success and failure alike, so the spinner stops and the button can be pressed
    // again before the result is told.
    _syncing = false;
    _updateSyncButton();
    const AppLocalizations &t = settingsTexts(this);
    CopyableSnackBar::show(this, synced ? t.aiSettingsSynced() : t.syncFailedSignInRetry(), std::nullopt, false);
}
