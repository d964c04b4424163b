/*
 * Runs a modal dialog in which the user tries out engine, voice, speed, pitch and volume for one
 * language before reading starts. The panel's actions write each change straight to the
 * TtsManager, whose languageSettingsChanged signal brings the stored values back into the panel.
 * Engines and voices load while the dialog is already open, and a first preview follows. Both ways
 * out set _closing and stop the speech; cancelling does not take back changes already stored.
 */
#include "features/reader_chrome/tts_language_setup_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "language/speech/tts_manager.h"
#include "features/reader_chrome/dialog_end.h"
#include "features/settings/language_tts_settings_panel.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"
#include "services/window_navigator.h"
#include "services/window_services.h"
#include "shared/widgets/setting_save_failure.h"
#include "shared/widgets/scroll_wheel_guard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

QCoro::Task<bool> showTtsLanguageSetupDialog(QWidget *context, QString languageCode)
{
    // Without a context or a navigator there is no manager to ask, and the answer is false, the
    // same as for a cancelled dialog.
    WindowNavigator *navigator = context ? WindowNavigator::of(context) : nullptr;
    if (!navigator)
        co_return false;
    TtsManager &tts = navigator->services().ttsManager();
    const TtsLanguage language = TtsLanguages::fromCode(languageCode);
    const bool ready = co_await showTtsLanguageSetupDialog(context, tts, language);
    co_return ready;
}

QCoro::Task<bool> showTtsLanguageSetupDialog(QWidget *context, TtsManager &tts, TtsLanguage language)
{
    if (!context)
        co_return false;
    // The manager reads its settings as it is made: they are loaded by now.
    auto *dialog = new TtsLanguageSetupDialog(tts, language, context->window());
    // The dialog is a child of the window and can be destroyed with it during the wait below; the
    // guard then turns null and the answer is false.
    QPointer<TtsLanguageSetupDialog> guard(dialog);
    // open() returns at once, unlike exec(), so the loading can start while the dialog is on
    // screen. The loading is not awaited here: slow lists do not hold up the user's answer.
    dialog->open();
    auto loading = dialog->loadOptions();
    DialogEnd end{dialog};
    const int result = co_await end;
    if (!guard)
        co_return false;
    guard->deleteLater();
    // Accepted comes from _startReadingPressed; a dismissal answers false.
    co_return result == QDialog::Accepted;
}

TtsLanguageSetupDialog::TtsLanguageSetupDialog(TtsManager &tts, TtsLanguage language, QWidget *parent)
    : QDialog(parent)
    , _tts(&tts)
    , _language(language)
{
    setObjectName(QStringLiteral("ttsLanguageSetupDialog"));
    setModal(true);
    ScrollWheelGuard::install(this);
    // A dialog is a window of its own: it carries its parent window's theme
    // so the panel's controls find it.
    AppTheme::apply(this, AppTheme::of(parent));
    const AppLocalizations &t = settingsTexts(this);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QString title = t.initializeTts(TtsLanguages::displayName(language));
    setWindowTitle(title);
    setFixedWidth(dialogWidth);
    setAutoFillBackground(true);
    QPalette colours = palette();
    // Falls back to the plain surface colour for schemes that do not define the container colour.
    colours.setColor(QPalette::Window, scheme.surfaceContainerHigh.isValid() ? scheme.surfaceContainerHigh
                                                                             : scheme.surface);
    colours.setColor(QPalette::WindowText, scheme.onSurface);
    setPalette(colours);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("ttsSetupTitle"));
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 500;"));
    layout->addWidget(heading);

    LanguageTtsSettingsPanel::Actions actions;
    // In the dialog a change is only stored and heard: the language counts
    // as set up when the user starts reading, not before.
    actions.engineChanged = [this](std::optional<QString> engine) {
        if (!_tts)
            return;
        // The change is stored before the preview, since speakPreview is given just the language
        // and not the new value.
        _tell(_tts->setLanguageEngine(_language, engine));
        _preview();
    };
    actions.voiceChanged = [this](std::optional<SpeechVoice> voice) {
        if (!_tts)
            return;
        _tell(_tts->setLanguageVoice(_language, voice));
        _preview();
    };
    actions.speedChanged = [this](double v) {
        if (_tts)
            _tell(_tts->setLanguageSpeechRate(_language, v));
    };
    actions.pitchChanged = [this](double v) {
        if (_tts)
            _tell(_tts->setLanguagePitch(_language, v));
    };
    actions.volumeChanged = [this](double v) {
        if (_tts)
            _tell(_tts->setLanguageVolume(_language, v));
    };
    actions.preview = [this] { _preview(); };
    // Pitch and volume are stored at each step of a change but heard only at its end, so a drag
    // does not start a preview for every value it passes.
    actions.pitchChangeEnd = [this] { _preview(); };
    actions.volumeChangeEnd = [this] { _preview(); };

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ttsSetupScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ThemedStyle::set(scroll, ThemedStyle::transparentScrollArea());
    scroll->viewport()->setAutoFillBackground(false);
    _panel = new LanguageTtsSettingsPanel(true, actions, this);
    _panel->setAutoFillBackground(false);
    scroll->setWidget(_panel);
    // The stretch gives spare height to the scroll area, so the heading and the buttons stay in
    // view while the panel scrolls.
    layout->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    _testSound = new QToolButton(this);
    _testSound->setObjectName(QStringLiteral("ttsTestSoundButton"));
    _testSound->setToolTip(t.testSound());
    _testSound->setText(QStringLiteral("🔊"));
    _testSound->setFixedSize(40, 40);
    ThemedStyle::set(_testSound, QStringLiteral("QToolButton { background: {secondaryContainer}; color: {onSecondaryContainer};"
                                                " border: none; border-radius: 20px; font-size: 16px; }"));
    connect(_testSound, &QToolButton::clicked, this, [this] { _preview(); });
    buttons->addWidget(_testSound);
    buttons->addStretch(1);
    _cancel = new QPushButton(t.cancel(), this);
    _cancel->setObjectName(QStringLiteral("ttsSetupCancelButton"));
    ThemedStyle::set(_cancel, QStringLiteral("QPushButton { background: transparent; color: {primary}; border: none;"
                                             " padding: 10px 16px; font-weight: 500; }"));
    connect(_cancel, &QPushButton::clicked, this, &TtsLanguageSetupDialog::reject);
    buttons->addWidget(_cancel);
    _startReading = new QPushButton(t.startReading(), this);
    _startReading->setObjectName(QStringLiteral("ttsStartReadingButton"));
    _startReading->setDefault(true);
    ThemedStyle::set(_startReading, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                                   " border-radius: 18px; padding: 10px 24px; font-weight: 500; }"));
    connect(_startReading, &QPushButton::clicked, this, &TtsLanguageSetupDialog::_startReadingPressed);
    buttons->addWidget(_startReading);
    layout->addLayout(buttons);

    // Redraws for changes made through this dialog as well as for those made elsewhere.
    connect(&tts, &TtsManager::languageSettingsChanged, this, &TtsLanguageSetupDialog::_redrawPanel);
    // Fills the panel in its loading state, with empty lists, before the size is taken from it.
    _redrawPanel();
    _panel->adjustSize();
    // The height follows the content up to a limit: a hint of 500 gives 540, one of 700 gives 620
    // and the panel scrolls.
    resize(dialogWidth, std::min(sizeHint().height() + 40, 620));
    // Its parts were made after the theme took effect and kept the light
    // palette; the palette set afresh reaches them.
    const QPalette own = palette();
    // QWidget ignores a palette equal to the one it has, so an empty one is set in between to make
    // the second call count.
    setPalette(QPalette());
    setPalette(own);
}

// Does nothing once the lists are in. The coroutine can outlive the dialog, hence the guard on
// itself.
QCoro::Task<> TtsLanguageSetupDialog::loadOptions()
{
    QPointer<TtsLanguageSetupDialog> self(this);
    if (!_tts || _optionsLoaded)
        co_return;
    TtsManager *tts = _tts;
    // Both lists are asked for at once.
    QCoro::Task<QStringList> enginesTask = tts->getEngines();
    QCoro::Task<QList<SpeechVoice>> voicesTask = tts->getVoices();
    const QStringList engines = co_await enginesTask;
    const QList<SpeechVoice> voices = co_await voicesTask;
    // self must be tested first: if the dialog is gone, reading the member _tts would already
    // touch freed memory.
    if (!self || !_tts)
        co_return;
    _engines = engines;
    _voices = TtsManager::voicesForLanguage(voices, _language);
    // Set before the redraw, because _redrawPanel derives the panel's loading state from it.
    _optionsLoaded = true;
    _redrawPanel();
    _scheduleFirstOptions();
}

void TtsLanguageSetupDialog::_scheduleFirstOptions()
{
    // After the panel has shown the lists (and outside the coroutine: GCC 12
    // mishandles capturing lambda temporaries there).
    QTimer::singleShot(0, this, [this] { auto run = _afterFirstOptions(); });
}

// Plays the first preview unasked. The user may have closed the dialog since the timer was set, so
// _closing is checked again.
QCoro::Task<> TtsLanguageSetupDialog::_afterFirstOptions()
{
    if (!_tts || _closing)
        co_return;
    TtsManager *tts = _tts;
    // A voice chosen earlier is kept; only a language without one gets the first voice of its
    // list.
    if (!tts->settingsFor(_language).voice && !_voices.isEmpty())
        tts->setLanguageVoice(_language, _voices.first());
    co_await tts->speakPreview(_language);
}

// Takes the result of a settings write; empty means stored. On failure the control that was moved
// already shows the new value, so the panel is redrawn to return it to the stored one.
void TtsLanguageSetupDialog::_tell(const std::optional<WriteFailure> &failure)
{
    if (!failure)
        return;
    // The panel shows what is stored; the dialog says why the change is not.
    _redrawPanel();
    SettingSaveFailure::tell(this, *failure);
}

void TtsLanguageSetupDialog::_redrawPanel()
{
    if (!_tts)
        return;
    _panel->setData(_language, _tts->settingsFor(_language), _engines, _voices, !_optionsLoaded);
}

// Refused once _closing is set, otherwise a late slider or button event could start speech again
// after stop(). The speech is started without waiting for its end.
void TtsLanguageSetupDialog::_preview()
{
    if (_tts && !_closing) {
        auto run = _tts->speakPreview(_language);
    }
}

// Besides the cancel button, Escape and closing the window arrive here through QDialog, so each of
// them silences a running preview. The flag makes a second call, or one after "start reading", do
// nothing.
void TtsLanguageSetupDialog::reject()
{
    if (_closing)
        return;
    _closing = true;
    if (_tts) {
        auto run = _tts->stop();
    }
    QDialog::reject();
}

// The counterpart of reject(): the language is marked as set up here and not there, so cancelling
// leaves that mark untouched.
void TtsLanguageSetupDialog::_startReadingPressed()
{
    if (_closing || !_tts)
        return;
    _closing = true;
    TtsManager *tts = _tts;
    auto stopping = tts->stop();
    tts->markLanguageInitialized(_language);
    // Marking the language can set off other code; a dialog no longer on screen after it is not
    // accepted.
    if (isVisible())
        accept();
}
