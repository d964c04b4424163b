#include "platform/speech/pc_audio_output.h"

#include <pcaudiolib/audio.h>

PcAudioOutput::PcAudioOutput() = default;

PcAudioOutput::~PcAudioOutput()
{
    close();
    if (_device)
        audio_object_destroy(_device);
}

QString PcAudioOutput::open(int sampleRate)
{
    if (!_device)
        _device = create_audio_device_object(nullptr, "Quorvel Reader", "Read aloud");
    if (!_device)
        return QStringLiteral("no PulseAudio or ALSA device");
    const int error = audio_object_open(_device, AUDIO_OBJECT_FORMAT_S16LE, uint32_t(sampleRate), 1);
    if (error != 0)
        return QString::fromUtf8(audio_object_strerror(_device, error));
    _open = true;
    return {};
}

bool PcAudioOutput::write(const int16_t *samples, size_t count)
{
    return _open && audio_object_write(_device, samples, count * sizeof(int16_t)) == 0;
}

void PcAudioOutput::drain()
{
    if (_open)
        audio_object_drain(_device);
}

void PcAudioOutput::flush()
{
    if (_open)
        audio_object_flush(_device);
}

void PcAudioOutput::close()
{
    if (_open)
        audio_object_close(_device);
    _open = false;
}
