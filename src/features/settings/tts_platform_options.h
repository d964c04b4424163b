#pragma once

#include "platform/speech/speech_synthesizer.h"

#include <QList>
#include <QStringList>

// The engines and voices the synthesiser offers, as the speech manager
// lists them; empty lists when it offers none.
struct TtsPlatformOptions
{
    QStringList engines;
    QList<SpeechVoice> voices;

    bool operator==(const TtsPlatformOptions &) const = default;
};
