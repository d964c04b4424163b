#include "platform/speech/pc_audio_output.h"

#include "platform/speech/speech_libraries.h"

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
    return {};
}

// A device exists only once open() found the library.
bool PcAudioOutput::write(const int16_t *samples, size_t count)
{
    return _open && SpeechLibraries::pcAudio()->write(_device, samples, count * sizeof(int16_t)) == 0;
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
