#pragma once

#include <QString>

#include <espeak-ng/speak_lib.h>
#include <pcaudiolib/audio.h>

// espeak-ng and libpcaudio, opened when read-aloud first needs them rather
// than by the dynamic loader at start: with the sound libraries they bring
// (PulseAudio, ALSA, libsndfile and its codecs) they are about 30 of the
// program's 100 libraries, and every start paid for mapping and relocating
// them before the first window.
//
// The libraries are opened at most once per process and stay open; the
// tables are filled before anyone sees them, so any thread may read them.
class SpeechLibraries
{
public:
    struct Espeak
    {
        decltype(&::espeak_Initialize) initialize = nullptr;
        decltype(&::espeak_SetSynthCallback) setSynthCallback = nullptr;
        decltype(&::espeak_ListVoices) listVoices = nullptr;
        decltype(&::espeak_SetVoiceByName) setVoiceByName = nullptr;
        decltype(&::espeak_SetParameter) setParameter = nullptr;
        decltype(&::espeak_Synth) synth = nullptr;
    };
    struct PcAudio
    {
        decltype(&::create_audio_device_object) createDevice = nullptr;
        decltype(&::audio_object_open) open = nullptr;
        decltype(&::audio_object_close) close = nullptr;
        decltype(&::audio_object_destroy) destroy = nullptr;
        decltype(&::audio_object_write) write = nullptr;
        decltype(&::audio_object_drain) drain = nullptr;
        decltype(&::audio_object_flush) flush = nullptr;
        decltype(&::audio_object_strerror) strerror = nullptr;
    };

    // The functions of espeak-ng, opened on the first call; null when the
    // library or one of them is missing (error() then says why).
    static const Espeak *espeak();
    static QString espeakError();
    // The same for libpcaudio.
    static const PcAudio *pcAudio();
    static QString pcAudioError();

    // Whether a shared object whose file name starts with `prefix` (such as
    // "libespeak-ng.so") is mapped into this process.
    static bool isLoaded(const QString &prefix);
};
