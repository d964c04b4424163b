/*
 * Derives changed, limited and stored forms of one language's settings; the object itself is left
 * as it is and a new value is returned. TtsManager chains them when it saves: the stored entry is
 * read with fromJson(), changed with copyWith(), limited with clamped() and written with toJson().
 */
#include "language/speech/tts_language_settings.h"

#include <QJsonValue>

#include <algorithm>

TtsLanguageSettings TtsLanguageSettings::copyWith(std::optional<double> newVolume, std::optional<double> newPitch,
                                                  std::optional<double> newSpeechRate,
                                                  std::optional<QString> newEngine,
                                                  std::optional<SpeechVoice> newVoice, bool clearEngine,
                                                  bool clearVoice) const
{
    TtsLanguageSettings out = *this;
    if (newVolume)
        out.volume = *newVolume;
    if (newPitch)
        out.pitch = *newPitch;
    if (newSpeechRate)
        out.speechRate = *newSpeechRate;
    // std::nullopt already means "leave this field", so removing an engine or a voice needs a flag
    // of its own.
    if (clearEngine)
        out.engine.reset();
    else if (newEngine)
        out.engine = newEngine;
    if (clearVoice)
        out.voice.reset();
    else if (newVoice)
        out.voice = newVoice;
    return out;
}

TtsLanguageSettings TtsLanguageSettings::clamped() const
{
    TtsLanguageSettings out = *this;
    // A volume of 1.7 becomes 1.0, a rate of 0.05 becomes 0.1.
    out.volume = std::clamp(volume, 0.0, 1.0);
    out.pitch = std::clamp(pitch, 0.5, 2.0);
    out.speechRate = std::clamp(speechRate, 0.1, 1.0);
    return out;
}

QJsonObject TtsLanguageSettings::toJson() const
{
    QJsonObject json{{QStringLiteral("volume"), volume},
                     {QStringLiteral("pitch"), pitch},
                     {QStringLiteral("speech_rate"), speechRate}};
    // Left out rather than written as null: fromJson() then keeps the fallback's engine.
    if (engine)
        json.insert(QStringLiteral("engine"), *engine);
    if (voice) {
        QJsonObject v;
        for (auto it = voice->cbegin(); it != voice->cend(); ++it)
            v.insert(it.key(), it.value());
        json.insert(QStringLiteral("voice"), v);
    }
    return json;
}

TtsLanguageSettings TtsLanguageSettings::fromJson(const QJsonObject &json, const TtsLanguageSettings &fallback)
{
    TtsLanguageSettings out = fallback;
    auto number = [&json](const char *key, double fallbackValue) {
        const QJsonValue value = json.value(QLatin1String(key));
        // Only a JSON number counts; the text "0.8" gives the fallback value.
        return value.isDouble() ? value.toDouble() : fallbackValue;
    };
    out.volume = number("volume", fallback.volume);
    out.pitch = number("pitch", fallback.pitch);
    out.speechRate = number("speech_rate", fallback.speechRate);
    const QJsonValue engine = json.value(QStringLiteral("engine"));
    if (engine.isString())
        out.engine = engine.toString();
    const QJsonValue voice = json.value(QStringLiteral("voice"));
    if (voice.isObject()) {
        // A stored voice replaces the fallback's as a whole, and values that are not text are
        // converted, so 3 becomes "3".
        SpeechVoice v;
        const QJsonObject object = voice.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            v.insert(it.key(), it.value().toVariant().toString());
        out.voice = v;
    }
    return out;
}
