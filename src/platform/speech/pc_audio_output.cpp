/*
 * Plays samples through the function table that SpeechLibraries loads on demand. The device is
 * created by the first open() that can and is reused by later ones, so close() ends a playback
 * while only the destructor frees the device. _open gates the other calls, and the unheard sound
 * is estimated from samples written and time passed, not asked of the device.
 */
#include "platform/speech/pc_audio_output.h"

#include "platform/speech/speech_libraries.h"

#include <algorithm>

PcAudioOutput::PcAudioOutput() = default;

PcAudioOutput::~PcAudioOutput()
{
    close();
    if (_device)
        SpeechLibraries::pcAudio()->destroy(_device);
}

QString PcAudioOutput::open(int sampleRate)
{
    const SpeechLibraries::PcAudio *pcAudio = SpeechLibraries::pcAudio();
    if (!pcAudio)
        return SpeechLibraries::pcAudioError();
    if (!_device)
        _device = pcAudio->createDevice(nullptr, "Quorvel Reader", "Read aloud");
    if (!_device)
        return QStringLiteral("no PulseAudio or ALSA device");
    const int error = pcAudio->open(_device, AUDIO_OBJECT_FORMAT_S16LE, uint32_t(sampleRate), 1);
    if (error != 0)
        return QString::fromUtf8(pcAudio->strerror(_device, error));
    _open = true;
    _rate = sampleRate;
    _written = 0;
    // The clock starts at the first write, so a pause between opening and writing does not count
    // as sound already played.
    _sinceFirstWrite.invalidate();
    return {};
}

// A device exists only once open() found the library.
bool PcAudioOutput::write(const int16_t *samples, size_t count)
{
    if (!_open || SpeechLibraries::pcAudio()->write(_device, samples, count * sizeof(int16_t)) != 0)
        return false;
    if (!_sinceFirstWrite.isValid())
        _sinceFirstWrite.start();
    _written += qint64(count);
    return true;
}

qint64 PcAudioOutput::unplayedMs() const
{
    if (!_open || !_sinceFirstWrite.isValid())
        return 0;
    return unplayedMs(_written, _rate, _sinceFirstWrite.elapsed());
}

qint64 PcAudioOutput::unplayedMs(qint64 samples, int rate, qint64 elapsedMs)
{
    if (rate <= 0 || samples <= 0)
        return 0;
    // 44100 samples at 22050 Hz last 2000 ms; 500 ms after the first write 1500 remain. Once the
    // time exceeds the sound, the result stays at 0.
    return std::max<qint64>(0, samples * 1000 / rate - elapsedMs);
}

void PcAudioOutput::drain()
{
    if (_open)
        SpeechLibraries::pcAudio()->drain(_device);
}

void PcAudioOutput::flush()
{
    if (_open)
        SpeechLibraries::pcAudio()->flush(_device);
}

void PcAudioOutput::close()
{
    if (_open)
        SpeechLibraries::pcAudio()->close(_device);
    _open = false;
}
