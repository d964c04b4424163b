/*
 * Builds the read-aloud settings page and keeps it in step with the speech manager. A user's
 * change goes from a control to a manager setter; the result passes through _tell, which on
 * failure puts the stored values back and reports the reason. In the other direction, the
 * manager's change signals run _syncSwitches and _redrawPanel, which write to the controls. The
 * selected tab decides which language the panel shows and its actions change. Engines and voices
 * arrive later through a coroutine, and until then the panel is drawn in its loading state.
 */
#include "features/settings/tts_config_view.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "language/speech/tts_manager.h"
#include "shared/widgets/setting_save_failure.h"
#include "features/settings/language_tts_settings_panel.h"
#include "features/settings/settings_card.h"
#include "features/settings/settings_titled_row.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>

TTSConfigView::TTSConfigView(TtsManager &tts, bool isMobile, QWidget *parent)
    : QWidget(parent)
    , _tts(&tts)
{
    setObjectName(QStringLiteral("ttsConfigView"));
    // The parent, when there is one, is the widget the texts and theme are looked up from while
    // this page is being built.
    const QWidget *scope = parent ? parent : this;
    const AppLocalizations &t = settingsTexts(scope);
    const ColorScheme scheme = AppTheme::of(scope).colorScheme;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);

    auto *title = new QLabel(t.ttsSettings(), this);
    title->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 700;").arg(isMobile ? 22 : 18));
    layout->addWidget(title);
    layout->addSpacing(6);
    auto *desc = new QLabel(t.ttsSettingsDesc(), this);
    desc->setWordWrap(true);
    ThemedStyle::set(desc, QStringLiteral("font-size: 13px; color: {onSurfaceVariant};"));
    layout->addWidget(desc);
    layout->addSpacing(20);

    _follow = new QCheckBox(this);
    _follow->setObjectName(QStringLiteral("followTtsProgressSwitch"));
    // The comparison keeps a toggle that already matches the stored value from being written
    // again. If storing fails, _tell sets the box back through _syncSwitches, whose blocked
    // signals keep that from coming back here.
    connect(_follow, &QCheckBox::toggled, this, [this](bool on) {
        if (_tts && _tts->followTtsProgress() != on)
            _tell(_tts->setFollowTtsProgress(on));
    });
    layout->addWidget(new SettingsTitledRow(t.followTtsProgress(), t.followTtsProgressDesc(), _follow, scheme, this));
    layout->addSpacing(16);
    _skipFootnotes = new QCheckBox(this);
    _skipFootnotes->setObjectName(QStringLiteral("ttsSkipFootnotesSwitch"));
    connect(_skipFootnotes, &QCheckBox::toggled, this, [this](bool on) {
        if (_tts && _tts->skipFootnotes() != on)
            _tell(_tts->setSkipFootnotes(on));
    });
    layout->addWidget(new SettingsTitledRow(t.ttsSkipFootnotes(), t.ttsSkipFootnotesDesc(), _skipFootnotes, scheme, this));
    layout->addSpacing(24);

    auto *box = new SettingsCard(0, this);
    box->setObjectName(QStringLiteral("ttsLanguageBox"));
    _tabController = new QTabBar(box);
    _tabController->setObjectName(QStringLiteral("ttsLanguageTabs"));
    _tabController->setExpanding(true);
    _tabController->setDrawBase(false);
    ThemedStyle::set(_tabController,
                     QStringLiteral("QTabBar::tab { padding: 10px 8px; border: none; border-bottom: 2px solid transparent;"
                                    " color: {onSurfaceVariant}; background: transparent; font-size: 14px; }"
                                    "QTabBar::tab:selected { color: {primary}; border-bottom: 2px solid {primary};"
                                    " font-weight: 600; }"));
    // Tabs are added in the order of TtsLanguages::all(), because _selectedLanguage uses the tab
    // index as an index into that list.
    for (TtsLanguage language : TtsLanguages::all())
        _tabController->addTab(TtsLanguages::displayName(language));
    // Connected after the tabs are added: the first tab becomes current as it is added, when
    // _panel does not exist yet, and _selectedTab is already 0.
    connect(_tabController, &QTabBar::currentChanged, this, &TTSConfigView::_handleTabSelection);
    box->body()->addWidget(_tabController);
    auto *line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    ThemedStyle::set(line, QStringLiteral("color: {outlineVariant}; background: {outlineVariant}; border: none;"));
    box->body()->addWidget(line);

    LanguageTtsSettingsPanel::Actions actions;
    // A QCoro task starts running at once and goes on after its handle is dropped, so the local
    // needs no keeping.
    actions.engineChanged = [this](std::optional<QString> engine) { auto run = _afterEngineChanged(engine); };
    actions.voiceChanged = [this](std::optional<SpeechVoice> voice) { auto run = _afterVoiceChanged(voice); };
    actions.speedChanged = [this](double v) {
        if (!_tts)
            return;
        // _tell answers true on failure, so the language is marked as initialized only once the
        // value itself is stored. The pitch and volume actions follow the same rule, and each
        // reads the selected language at the moment it runs.
        if (!_tell(_tts->setLanguageSpeechRate(_selectedLanguage(), v)))
            _tell(_tts->markLanguageInitialized(_selectedLanguage()));
    };
    actions.pitchChanged = [this](double v) {
        if (!_tts)
            return;
        if (!_tell(_tts->setLanguagePitch(_selectedLanguage(), v)))
            _tell(_tts->markLanguageInitialized(_selectedLanguage()));
    };
    actions.volumeChanged = [this](double v) {
        if (!_tts)
            return;
        if (!_tell(_tts->setLanguageVolume(_selectedLanguage(), v)))
            _tell(_tts->markLanguageInitialized(_selectedLanguage()));
    };
    actions.preview = [this] { auto run = _preview(); };
    // Letting go of the pitch or volume slider speaks a test sentence; speed has no such action
    // here.
    actions.pitchChangeEnd = [this] { auto run = _preview(); };
    actions.volumeChangeEnd = [this] { auto run = _preview(); };
    _panel = new LanguageTtsSettingsPanel(false, actions, box);
    box->body()->addWidget(_panel);
    layout->addWidget(box);
    layout->addSpacing(24);

    _reset = new QPushButton(t.resetTtsSettings(), this);
    _reset->setObjectName(QStringLiteral("resetTtsSettingsButton"));
    _reset->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(_reset, QStringLiteral("QPushButton { background: transparent; color: {primary};"
                                            " border: 1px solid {outline}; border-radius: 18px; padding: 10px 20px;"
                                            " font-weight: 500; }"
                                            "QPushButton:hover { background: {primary/0.08}; }"));
    connect(_reset, &QPushButton::clicked, this, &TTSConfigView::_resetSettings);
    layout->addWidget(_reset, 0, Qt::AlignLeft);
    layout->addStretch(1);

    connect(&tts, &TtsManager::languageSettingsChanged, this, &TTSConfigView::_redrawPanel);
    connect(&tts, &TtsManager::followTtsProgressChanged, this, &TTSConfigView::_syncSwitches);
    connect(&tts, &TtsManager::skipFootnotesChanged, this, &TTSConfigView::_syncSwitches);
    connect(&tts, &TtsManager::errorReported, this, &TTSConfigView::_showSpeechError);
    _syncSwitches();
    _redrawPanel();
    // Asked once per opening of the page; the manager keeps the lists.
    auto run = _loadPlatformOptions();
}

TtsLanguage TTSConfigView::_selectedLanguage() const
{
    // An index outside the list falls back to Japanese instead of reading past the end.
    return TtsLanguages::all().value(_selectedTab, TtsLanguage::japanese);
}

QCoro::Task<> TTSConfigView::_loadPlatformOptions()
{
    // The page can be destroyed while a request is pending, so the guard is tested after each wait
    // before a member is touched.
    QPointer<TTSConfigView> self(this);
    if (!_tts)
        co_return;
    TtsManager *tts = _tts;
    const QStringList engines = co_await tts->getEngines();
    // The guard comes first, since reading _tts is itself a member access. The manager is tested
    // too because the next line uses it again.
    if (!self || !_tts)
        co_return;
    const QList<SpeechVoice> voices = co_await tts->getVoices();
    if (!self)
        co_return;
    // Both lists are stored together, so the panel never sees engines without their voices; a page
    // closed halfway stores nothing.
    _platformOptions = TtsPlatformOptions{engines, voices};
    _redrawPanel();
}

void TTSConfigView::_handleTabSelection(int index)
{
    // Drops a repeat of the current tab and an index outside the list, such as the -1 a tab bar
    // reports when it has no current tab. Calling this directly changes the panel but does not
    // move the tab bar.
    if (index == _selectedTab || index < 0 || index >= TtsLanguages::all().size())
        return;
    _selectedTab = index;
    _redrawPanel();
}

void TTSConfigView::_redrawPanel()
{
    if (!_tts)
        return;
    const TtsLanguage language = _selectedLanguage();
    if (!_platformOptions) {
        // Settings can be shown before the lists arrive: the lists are passed empty and the last
        // argument marks them as still loading.
        _panel->setData(language, _tts->settingsFor(language), {}, {}, true);
        return;
    }
    // The engines are the same for every language, while the voices are narrowed to those of the
    // selected one.
    _panel->setData(language, _tts->settingsFor(language), _platformOptions->engines,
                    TtsManager::voicesForLanguage(_platformOptions->voices, language), false);
}

void TTSConfigView::_syncSwitches()
{
    if (!_tts)
        return;
    // Without the blockers, setChecked would emit toggled and send the manager's own value back to
    // it as if the user had changed it.
    const QSignalBlocker quietFollow(_follow);
    const QSignalBlocker quietSkip(_skipFootnotes);
    _follow->setChecked(_tts->followTtsProgress());
    _skipFootnotes->setChecked(_tts->skipFootnotes());
}

// The engine is taken by value so that it lives in the coroutine's own frame. The language is read
// once, so the setting and its initialized mark go to the same one. The test sentence follows
// whether or not the write succeeded.
QCoro::Task<> TTSConfigView::_afterEngineChanged(std::optional<QString> engine)
{
    if (!_tts)
        co_return;
    TtsManager *tts = _tts;
    const TtsLanguage language = _selectedLanguage();
    if (!_tell(tts->setLanguageEngine(language, engine)))
        _tell(tts->markLanguageInitialized(language));
    co_await _preview();
}

QCoro::Task<> TTSConfigView::_afterVoiceChanged(std::optional<SpeechVoice> voice)
{
    if (!_tts)
        co_return;
    TtsManager *tts = _tts;
    const TtsLanguage language = _selectedLanguage();
    if (!_tell(tts->setLanguageVoice(language, voice)))
        _tell(tts->markLanguageInitialized(language));
    // Nothing of the page is used after this wait, so no guard is held; code added below it would
    // need one, as in _loadPlatformOptions.
    co_await _preview();
}

QCoro::Task<> TTSConfigView::_preview()
{
    if (!_tts)
        co_return;
    // Set before speaking, so that an error reported during the call is already recognised as
    // belonging to the preview.
    _previewAsked = true;
    co_await _tts->speakPreview(_selectedLanguage());
}

void TTSConfigView::_showSpeechError(const QString &error)
{
    // The manager reports errors for other speech as well; those are ignored unless a preview was
    // asked for and the page is on screen.
    if (!_previewAsked || !isVisible())
        return;
    const AppLocalizations &texts = settingsTexts(this);
    // An unsupported language gets a plain message; other errors get a failure headline with the
    // error message as its detail.
    if (TtsManager::isUnsupportedLanguageError(error))
        CopyableSnackBar::show(this, TtsManager::errorMessage(texts, error));
    else
        CopyableSnackBar::showFailure(this, TtsManager::failureMessage(texts, error),
                                      TtsManager::errorMessage(texts, error));
}

void TTSConfigView::hideEvent(QHideEvent *event)
{
    // An error that arrives after the page was left is not shown when the user comes back, until
    // another preview is asked for.
    _previewAsked = false;
    QWidget::hideEvent(event);
}

void TTSConfigView::_resetSettings()
{
    if (!_tts)
        return;
    // On failure _tell has already informed the user, so the confirmation below appears only when
    // the reset was stored.
    if (_tell(_tts->resetSettings()))
        return;
    CopyableSnackBar::show(this, settingsTexts(this).ttsSettingsReset(), std::nullopt, false);
}

bool TTSConfigView::_tell(const std::optional<WriteFailure> &failure)
{
    if (!failure)
        return false;
    // The page shows what is stored, and says why the change is not.
    _syncSwitches();
    _redrawPanel();
    SettingSaveFailure::tell(this, *failure);
    return true;
}
