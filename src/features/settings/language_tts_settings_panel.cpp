/*
 * Shows the speech settings of one language and reports the user's changes through the owner's
 * callbacks, storing nothing permanently itself. The constructor builds the controls and leaves
 * them in the loading state; the owner then calls setData with the lists and the stored settings.
 * Both dropdowns put the system default in row 0, so a list entry sits one row below its index.
 * The callbacks turn a row back into an entry with the lists kept by the last setData, so rows and
 * lists must change together.
 */
#include "features/settings/language_tts_settings_panel.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "shared/settings_texts.h"
#include "features/settings/tts_dropdown.h"
#include "features/settings/tts_setting_slider.h"
#include "l10n/app_localizations.h"

#include <QFrame>
#include <QVBoxLayout>

namespace {

// "locale" wins whenever the key is present, even with an empty value; "language" is read only
// without it. A voice with neither key gives an empty string.
QString ttsVoiceLocale(const SpeechVoice &voice)
{
    if (voice.contains(QStringLiteral("locale")))
        return voice.value(QStringLiteral("locale"));
    return voice.value(QStringLiteral("language"));
}

} // namespace

LanguageTtsSettingsPanel::LanguageTtsSettingsPanel(bool compact, Actions actions, QWidget *parent)
    : QWidget(parent)
    , _compact(compact)
    , _actions(std::move(actions))
{
    setObjectName(QStringLiteral("languageTtsSettingsPanel"));
    const QWidget *scope = parent ? parent : this;
    const AppLocalizations &t = settingsTexts(scope);
    auto *layout = new QVBoxLayout(this);
    const int margin = compact ? 12 : 20;
    const int gap = compact ? 8 : 16;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(gap);

    _engine = new TtsDropdown(compact ? t.engine() : t.preferredEngine(), compact, this);
    _engine->setObjectName(QStringLiteral("ttsEngineDropdown"));
    _engine->onChanged = [this](int index) {
        if (!_actions.engineChanged)
            return;
        // Row 0 and any row outside the list are reported as no preference. With three engines,
        // row 1 is _engines[0], row 3 is _engines[2], and -1 or 4 gives nullopt.
        if (index <= 0 || index > _engines.size())
            _actions.engineChanged(std::nullopt);
        else
            _actions.engineChanged(_engines[index - 1]);
    };
    layout->addWidget(_engine);

    _voice = new TtsDropdown(compact ? t.voice() : t.preferredVoice(), compact, this);
    _voice->setObjectName(QStringLiteral("ttsVoiceDropdown"));
    _voice->onChanged = [this](int index) {
        if (!_actions.voiceChanged)
            return;
        // Same shift by one as for the engines. The owner receives the whole voice entry, not its
        // row.
        if (index <= 0 || index > _voices.size())
            _actions.voiceChanged(std::nullopt);
        else
            _actions.voiceChanged(_voices[index - 1]);
    };
    layout->addWidget(_voice);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    ThemedStyle::set(line, QStringLiteral("color: {outlineVariant}; background: {outlineVariant}; border: none;"));
    layout->addWidget(line);

    _speed = new TtsSettingSlider(t.speed(), 0.1, 1.0, 18, compact, this);
    _speed->setObjectName(QStringLiteral("ttsSpeedSlider"));
    _speed->onChanged = [this](double v) {
        if (_actions.speedChanged)
            _actions.speedChanged(v);
    };
    // The end of a speed change asks for a preview and passes no value, so the owner must already
    // have taken it from speedChanged. Pitch and volume report their ends through callbacks of
    // their own instead.
    _speed->onChangeEnd = [this](double) {
        if (_actions.preview)
            _actions.preview();
    };
    _pitch = new TtsSettingSlider(t.ttsPitch(), 0.5, 2.0, 15, compact, this);
    _pitch->setObjectName(QStringLiteral("ttsPitchSlider"));
    _pitch->onChanged = [this](double v) {
        if (_actions.pitchChanged)
            _actions.pitchChanged(v);
    };
    _pitch->onChangeEnd = [this](double) {
        if (_actions.pitchChangeEnd)
            _actions.pitchChangeEnd();
    };
    _volume = new TtsSettingSlider(t.ttsVolume(), 0.0, 1.0, 20, compact, this);
    _volume->setObjectName(QStringLiteral("ttsVolumeSlider"));
    _volume->onChanged = [this](double v) {
        if (_actions.volumeChanged)
            _actions.volumeChanged(v);
    };
    _volume->onChangeEnd = [this](double) {
        if (_actions.volumeChangeEnd)
            _actions.volumeChangeEnd();
    };
    layout->addWidget(_speed);
    layout->addWidget(_pitch);
    layout->addWidget(_volume);
    // Must come last, as setData uses all five controls. It leaves both dropdowns disabled until
    // the owner calls setData with loading false.
    setData(_language, TtsLanguageSettings{}, {}, {}, true);
}

void LanguageTtsSettingsPanel::setData(TtsLanguage language, const TtsLanguageSettings &settings,
                                       const QStringList &engines, const QList<SpeechVoice> &voices, bool loading)
{
    const AppLocalizations &t = settingsTexts(parentWidget() ? parentWidget() : this);
    _language = language;
    // Kept for the dropdown callbacks, which index these lists with the row minus one.
    _engines = engines;
    _voices = voices;

    QList<TtsDropdown::Item> engineItems{{t.systemDefault(), QVariant()}};
    int engineIndex = 0;
    for (int i = 0; i < engines.size(); ++i) {
        engineItems.append({engines[i], engines[i]});
        // The test for 0 keeps the first match when a name occurs twice: "b" in a, b, b selects
        // row 2. A stored engine that is not listed leaves row 0 selected, and the stored setting
        // is not changed here.
        if (settings.engine && *settings.engine == engines[i] && engineIndex == 0)
            engineIndex = i + 1;
    }
    // While the lists load, the boxes show the hint and take no choice.
    _engine->setState(engineItems, loading ? -1 : engineIndex, loading ? t.loadingEngines() : t.systemDefault());
    _engine->setEnabled(!loading);

    QList<TtsDropdown::Item> voiceItems{{t.systemDefault(), QVariant()}};
    // The stored voice is first swapped for its listed counterpart, because the loop compares
    // whole entries and the stored one may hold other keys.
    const std::optional<SpeechVoice> selected = _selectedVoice(settings.voice, voices);
    int voiceIndex = 0;
    for (int i = 0; i < voices.size(); ++i) {
        voiceItems.append({_voiceLabel(voices[i], language), i});
        if (selected && voiceIndex == 0 && voices[i] == *selected)
            voiceIndex = i + 1;
    }
    _voice->setState(voiceItems, loading ? -1 : voiceIndex, loading ? t.loadingVoices() : t.systemDefault());
    _voice->setEnabled(!loading);

    // The sliders do not depend on the lists, so they take their values and stay usable during
    // loading too.
    _speed->setValue(settings.speechRate);
    _pitch->setValue(settings.pitch);
    _volume->setValue(settings.volume);
}

// Returns the entry from the list, not the stored one. Nothing stored and a stored voice no longer
// offered both give nullopt, which setData shows as the system default.
std::optional<SpeechVoice> LanguageTtsSettingsPanel::_selectedVoice(const std::optional<SpeechVoice> &stored,
                                                                    const QList<SpeechVoice> &voices)
{
    if (!stored)
        return std::nullopt;
    for (const SpeechVoice &voice : voices)
        if (_sameVoice(voice, *stored))
            return voice;
    return std::nullopt;
}

bool LanguageTtsSettingsPanel::_sameVoice(const SpeechVoice &a, const SpeechVoice &b)
{
    // Only name and locale count; other keys are ignored. An entry with "locale" de-DE matches one
    // with "language" de-DE if the names are equal.
    return a.value(QStringLiteral("name")) == b.value(QStringLiteral("name")) && ttsVoiceLocale(a) == ttsVoiceLocale(b);
}

QString LanguageTtsSettingsPanel::_voiceLabel(const SpeechVoice &voice, TtsLanguage language)
{
    // The name falls back from "name" to "voice" to the fixed word, and the locale from "locale"
    // to "language" to the panel language's own. For example, name "A" with language "de-DE" gives
    // "A (de-DE)".
    QString name = QStringLiteral("Voice");
    if (voice.contains(QStringLiteral("name")))
        name = voice.value(QStringLiteral("name"));
    else if (voice.contains(QStringLiteral("voice")))
        name = voice.value(QStringLiteral("voice"));
    QString locale = TtsLanguages::locale(language);
    if (voice.contains(QStringLiteral("locale")))
        locale = voice.value(QStringLiteral("locale"));
    else if (voice.contains(QStringLiteral("language")))
        locale = voice.value(QStringLiteral("language"));
    return name + QStringLiteral(" (") + locale + QLatin1Char(')');
}
