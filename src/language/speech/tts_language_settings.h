#pragma once

#include "platform/speech/speech_synthesizer.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The read-aloud settings of one language. Values are clamped when saved
// (TtsManager::updateLanguageSettings), not here.
struct TtsLanguageSettings
{
    double volume = 1.0;     // 0.0 - 1.0
    double pitch = 1.0;      // 0.5 - 2.0
    double speechRate = 0.5; // 0.1 - 1.0
    std::optional<QString> engine;
    std::optional<SpeechVoice> voice;

    bool operator==(const TtsLanguageSettings &) const = default;

    // A clear flag wins over a value given for the same field.
    TtsLanguageSettings copyWith(std::optional<double> volume = std::nullopt,
                                 std::optional<double> pitch = std::nullopt,
                                 std::optional<double> speechRate = std::nullopt,
                                 std::optional<QString> engine = std::nullopt,
                                 std::optional<SpeechVoice> voice = std::nullopt, bool clearEngine = false,
                                 bool clearVoice = false) const;
    // The three limits applied.
    TtsLanguageSettings clamped() const;

    // {"volume", "pitch", "speech_rate"} and, when present, "engine", "voice".
    QJsonObject toJson() const;
    // Field by field: a key that is missing or of another type keeps the
    // fallback's value.
    static TtsLanguageSettings fromJson(const QJsonObject &json, const TtsLanguageSettings &fallback);
};
