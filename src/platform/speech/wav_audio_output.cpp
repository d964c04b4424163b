/*
 * Streams samples into a file behind a header that is written twice: open() puts one with a sample
 * count of zero in place, and close() overwrites it with the real count. Both have the same
 * length, so the samples that follow stay untouched.
 */
#include "platform/speech/wav_audio_output.h"

#include <QtEndian>

namespace {

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

QByteArray header(int sampleRate, qint64 samples)
{
    const quint32 dataBytes = quint32(samples * 2);
    QByteArray out("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36.
    put32(out, 36 + dataBytes);
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, quint32(sampleRate));
    // Bytes per second: 22050 mono samples of two bytes make 44100.
    put32(out, quint32(sampleRate) * 2);
    put16(out, 2);
    put16(out, 16);
    out.append("data");
    put32(out, dataBytes);
    return out;
}

} // namespace

WavAudioOutput::WavAudioOutput(QString path)
    : _file(std::move(path))
{
}

WavAudioOutput::~WavAudioOutput()
{
    close();
}

QString WavAudioOutput::open(int sampleRate)
{
    _sampleRate = sampleRate;
    _samples = 0;
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write %1: %2").arg(_file.fileName(), _file.errorString());
    _file.write(header(sampleRate, 0));
    return {};
}

bool WavAudioOutput::write(const int16_t *samples, size_t count)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(count * 2));
    for (size_t i = 0; i < count; ++i)
        put16(bytes, quint16(samples[i]));
    if (_file.write(bytes) != bytes.size())
        return false;
    // Counted only after a full write, so the final header leaves out a failed block.
    _samples += qint64(count);
    return true;
}

void WavAudioOutput::close()
{
    // Lets the destructor follow an explicit close() without writing again.
    if (!_file.isOpen())
        return;
    _file.seek(0);
    _file.write(header(_sampleRate, _samples));
    _file.close();
}
