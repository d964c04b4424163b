/*
 * Opens each library with dlopen, fills a table of function pointers with dlsym, and hands the
 * table out only if every symbol was found. Function-local statics do this on the first request
 * and keep the result, so a failed load is remembered with its message and not tried again.
 * isLoaded() stands apart: it inspects what is mapped and loads nothing.
 */
#include "platform/speech/speech_libraries.h"

#include <QFileInfo>

#include <dlfcn.h>
#include <link.h>

namespace {

// A library opened by its soname, with the dynamic loader's message when
// it or one of its functions cannot be had.
class OpenedLibrary
{
public:
    explicit OpenedLibrary(const char *soname)
    {
        // RTLD_NOW binds the library's functions at once, so an unresolved one fails here and not
        // at a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
        _handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!_handle)
            _error = QStringLiteral("Failed to load %1: %2").arg(QString::fromUtf8(soname), lastError());
    }

    // Function is deduced from the slot, so the cast takes the type the library's header declares.
    // Nothing checks the name against it: slot and name must belong together.
    template<typename Function>
    void resolve(Function &slot, const char *name)
    {
        // On glibc a null handle means RTLD_DEFAULT, and dlsym would search the whole program
        // instead of this library.
        if (!_handle)
            return;
        void *symbol = dlsym(_handle, name);
        if (!symbol) {
            // The first failure is the one kept; later symbols are still tried but do not replace
            // its message.
            if (_error.isEmpty())
                _error = QStringLiteral("Failed to load %1: %2").arg(QString::fromUtf8(name), lastError());
            return;
        }
        slot = reinterpret_cast<Function>(symbol);
    }

    bool ok() const { return _handle && _error.isEmpty(); }
    QString error() const { return _error; }

private:
    static QString lastError()
    {
        // dlerror() clears its message as it returns it, so it is called once and the result kept.
        const char *message = dlerror();
        return message ? QString::fromUtf8(message) : QStringLiteral("unknown error");
    }

    void *_handle = nullptr; // kept open for the process's life
    QString _error;
};

struct LoadedEspeak
{
    SpeechLibraries::Espeak functions;
    QString error;
};

struct LoadedPcAudio
{
    SpeechLibraries::PcAudio functions;
    QString error;
};

const LoadedEspeak &loadedEspeak()
{
    // The language runs this initialiser once even when threads arrive together; the others wait
    // for the filled table.
    static const LoadedEspeak loaded = [] {
        LoadedEspeak out;
        // OpenedLibrary has no destructor that closes the handle, so the pointers copied into the
        // table outlive this local.
        OpenedLibrary library("libespeak-ng.so.1");
        SpeechLibraries::Espeak &f = out.functions;
        library.resolve(f.initialize, "espeak_Initialize");
        library.resolve(f.setSynthCallback, "espeak_SetSynthCallback");
        library.resolve(f.listVoices, "espeak_ListVoices");
        library.resolve(f.setVoiceByName, "espeak_SetVoiceByName");
        library.resolve(f.setParameter, "espeak_SetParameter");
        library.resolve(f.synth, "espeak_Synth");
        out.error = library.error();
        return out;
    }();
    return loaded;
}

const LoadedPcAudio &loadedPcAudio()
{
    static const LoadedPcAudio loaded = [] {
        LoadedPcAudio out;
        OpenedLibrary library("libpcaudio.so.0");
        SpeechLibraries::PcAudio &f = out.functions;
        library.resolve(f.createDevice, "create_audio_device_object");
        library.resolve(f.open, "audio_object_open");
        library.resolve(f.close, "audio_object_close");
        library.resolve(f.destroy, "audio_object_destroy");
        library.resolve(f.write, "audio_object_write");
        library.resolve(f.drain, "audio_object_drain");
        library.resolve(f.flush, "audio_object_flush");
        library.resolve(f.strerror, "audio_object_strerror");
        out.error = library.error();
        return out;
    }();
    return loaded;
}

} // namespace

const SpeechLibraries::Espeak *SpeechLibraries::espeak()
{
    const LoadedEspeak &loaded = loadedEspeak();
    // One missing symbol hides the whole table, so a caller that checks for null need not check
    // single functions.
    return loaded.error.isEmpty() ? &loaded.functions : nullptr;
}

QString SpeechLibraries::espeakError()
{
    return loadedEspeak().error;
}

const SpeechLibraries::PcAudio *SpeechLibraries::pcAudio()
{
    const LoadedPcAudio &loaded = loadedPcAudio();
    return loaded.error.isEmpty() ? &loaded.functions : nullptr;
}

QString SpeechLibraries::pcAudioError()
{
    return loadedPcAudio().error;
}

bool SpeechLibraries::isLoaded(const QString &prefix)
{
    struct Search
    {
        QString prefix;
        bool found = false;
    } search{prefix};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            // dlpi_name is usually a full path, so only the file name is compared:
            // "/usr/lib/libespeak-ng.so.1" matches the prefix "libespeak-ng.so".
            if (info->dlpi_name && QFileInfo(QString::fromUtf8(info->dlpi_name)).fileName().startsWith(s->prefix))
                s->found = true;
            // A nonzero result ends the walk at the first match.
            return s->found ? 1 : 0;
        },
        &search);
    return search.found;
}
