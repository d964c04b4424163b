#pragma once

#include "platform/speech/audio_output.h"

#include <atomic>

// Swallows the audio, counting the samples; openError makes open() fail
// with that reason (a device that cannot open).
class NullAudioOutput : public AudioOutput
{
public:
    explicit NullAudioOutput(QString openError = {})
        : _openError(std::move(openError))
    {
    }

    QString open(int sampleRate) override
    {
        _sampleRate = sampleRate;
        return _openError;
    }
    bool write(const int16_t *, size_t count) override
    {
        _samples += count;
        return true;
    }

    int sampleRate() const { return _sampleRate; }
    size_t samples() const { return _samples; }

private:
    QString _openError;
    std::atomic<int> _sampleRate = 0;
    std::atomic<size_t> _samples = 0;
};
