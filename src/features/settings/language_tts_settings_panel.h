#pragma once

#include "language/speech/tts_language.h"
#include "language/speech/tts_language_settings.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class TtsDropdown;
class TtsSettingSlider;

// The read-aloud settings of one language: engine and voice drop-downs and
// the speed, pitch and volume sliders. It only shows what it is given and
// reports the user's choices through its actions; the owner stores them and
// redraws it from the manager's settings. The compact form is the set-up
// dialog's (one row per control, tighter spacing).
class LanguageTtsSettingsPanel : public QWidget
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void(std::optional<QString>)> engineChanged;
        std::function<void(std::optional<SpeechVoice>)> voiceChanged;
        std::function<void(double)> speedChanged;
        std::function<void(double)> pitchChanged;
        std::function<void(double)> volumeChanged;
        // Also the speed slider's release action.
        std::function<void()> preview;
        std::function<void()> pitchChangeEnd;
        std::function<void()> volumeChangeEnd;
    };

    LanguageTtsSettingsPanel(bool compact, Actions actions, QWidget *parent = nullptr);

    // `voices` are the language's own (TtsManager::voicesForLanguage).
    void setData(TtsLanguage language, const TtsLanguageSettings &settings, const QStringList &engines,
                 const QList<SpeechVoice> &voices, bool loading);

    TtsLanguage language() const { return _language; }
    bool isCompact() const { return _compact; }
    TtsDropdown *engineDropdown() const { return _engine; }
    TtsDropdown *voiceDropdown() const { return _voice; }
    TtsSettingSlider *speedSlider() const { return _speed; }
    TtsSettingSlider *pitchSlider() const { return _pitch; }
    TtsSettingSlider *volumeSlider() const { return _volume; }

    // The first of the voices that is the stored one, else none (the system
    // default).
    static std::optional<SpeechVoice> _selectedVoice(const std::optional<SpeechVoice> &stored,
                                                     const QList<SpeechVoice> &voices);
    // Same "name" and same locale ("locale", else "language").
    static bool _sameVoice(const SpeechVoice &a, const SpeechVoice &b);
    // "name (locale)": the name is "name", else "voice", else "Voice"; the
    // locale is "locale", else "language", else the language's locale.
    static QString _voiceLabel(const SpeechVoice &voice, TtsLanguage language);

private:
    bool _compact;
    Actions _actions;
    TtsLanguage _language = TtsLanguage::japanese;
    QStringList _engines;
    QList<SpeechVoice> _voices;
    TtsDropdown *_engine = nullptr;
    TtsDropdown *_voice = nullptr;
    TtsSettingSlider *_speed = nullptr;
    TtsSettingSlider *_pitch = nullptr;
    TtsSettingSlider *_volume = nullptr;
};
