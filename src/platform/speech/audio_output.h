#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// Where synthesised speech goes: 16-bit mono PCM at the engine's rate.
// Used on the speech engine's worker thread only.
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    // "" when open, else why it cannot open.
    virtual QString open(int sampleRate) = 0;
    // False when the samples could not be written.
    virtual bool write(const int16_t *samples, size_t count) = 0;
    // Waits until what was written has been played (a finished utterance).
    virtual void drain() {}
    // Drops what was not played yet (a stopped utterance).
    virtual void flush() {}
    // After drain(): how much of what was written is still to be heard, as
    // far as the output can tell. A device that takes sound faster than it
    // plays it (ALSA's null or file sink) returns from drain() at once; the
    // engine waits this long before it calls the utterance done.
    virtual qint64 unplayedMs() const { return 0; }
    virtual void close() {}
};
