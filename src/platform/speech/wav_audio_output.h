#pragma once

#include "platform/speech/audio_output.h"

#include <QFile>

// Writes the audio to a WAV file (16-bit mono PCM); the header's sizes are
// filled in when the output closes.
class WavAudioOutput : public AudioOutput
{
public:
    explicit WavAudioOutput(QString path);
    ~WavAudioOutput() override;

    QString open(int sampleRate) override;
    bool write(const int16_t *samples, size_t count) override;
    void close() override;

    int sampleRate() const { return _sampleRate; }
    qint64 samples() const { return _samples; }

private:
    QFile _file;
    int _sampleRate = 0;
    qint64 _samples = 0;
};
