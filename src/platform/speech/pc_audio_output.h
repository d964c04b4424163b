#pragma once

#include "platform/speech/audio_output.h"

struct audio_object;

// The sound device through libpcaudio (PulseAudio, else ALSA).
class PcAudioOutput : public AudioOutput
{
public:
    PcAudioOutput();
    ~PcAudioOutput() override;

    QString open(int sampleRate) override;
    bool write(const int16_t *samples, size_t count) override;
    void drain() override;
    void flush() override;
    void close() override;

private:
    audio_object *_device = nullptr;
    bool _open = false;
};
