#pragma once

#include "platform/speech/audio_output.h"

#include <QElapsedTimer>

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
    qint64 unplayedMs() const override;

    // The sound of `samples` at `rate` not yet heard `elapsedMs` after the
    // first of them was written.
    static qint64 unplayedMs(qint64 samples, int rate, qint64 elapsedMs);

private:
    audio_object *_device = nullptr;
    bool _open = false;
    int _rate = 0;
    // Since open: the samples written, and when the first of them was.
    qint64 _written = 0;
    QElapsedTimer _sinceFirstWrite;
};
