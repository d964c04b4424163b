#include "platform/speech/espeak_engine.h"

#include <QMetaObject>
#include <QPointer>

#include <espeak-ng/speak_lib.h>

namespace {

// "en-us" -> "en-US"; Mandarin ("cmn") is listed as Chinese.
QString localeOf(const QString &language)
{
    if (language == QLatin1String("cmn"))
        return QStringLiteral("zh");
    QStringList parts = language.split(QLatin1Char('-'));
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (parts[i].size() == 2)
            parts[i] = parts[i].toUpper();
    return parts.join(QLatin1Char('-'));
}

} // namespace

EspeakEngine::EspeakEngine(std::unique_ptr<AudioOutput> output, QObject *parent)
    : QObject(parent)
    , _output(std::move(output))
{
    _worker = std::thread([this] { _run(); });
}

EspeakEngine::~EspeakEngine()
{
    {
        std::lock_guard lock(_mutex);
        _quit = true;
        _cancelled = _current;
        _queue.clear();
    }
    _wake.notify_all();
    _worker.join();
}

QList<SpeechVoice> EspeakEngine::voices() const
{
    std::unique_lock lock(_mutex);
    _ready.wait(lock, [this] { return _started; });
    return _voices;
}

QString EspeakEngine::initError() const
{
    std::unique_lock lock(_mutex);
    _ready.wait(lock, [this] { return _started; });
    return _initError;
}

int EspeakEngine::sampleRate() const
{
    std::unique_lock lock(_mutex);
    _ready.wait(lock, [this] { return _started; });
    return _sampleRate;
}

quint64 EspeakEngine::speak(const Utterance &utterance)
{
    std::deque<Job> replaced;
    quint64 id;
    {
        std::lock_guard lock(_mutex);
        id = ++_nextId;
        // One voice at a time: the running and the waiting ones give way.
        if (_current)
            _cancelled = _current;
        replaced.swap(_queue);
        _queue.push_back(Job{id, utterance});
    }
    _wake.notify_all();
    for (const Job &job : replaced)
        _post(job.id, Outcome::cancelled, {});
    return id;
}

void EspeakEngine::stop(quint64 id)
{
    bool waiting = false;
    {
        std::lock_guard lock(_mutex);
        if (_current == id) {
            _cancelled = id;
        } else {
            for (auto it = _queue.begin(); it != _queue.end(); ++it) {
                if (it->id == id) {
                    _queue.erase(it);
                    waiting = true;
                    break;
                }
            }
        }
    }
    if (waiting)
        _post(id, Outcome::cancelled, {});
}

void EspeakEngine::_post(quint64 id, std::optional<Outcome> outcome, const QString &message)
{
    QPointer<EspeakEngine> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id, outcome, message] {
            if (!self)
                return;
            if (outcome)
                emit self->finished(id, *outcome, message);
            else
                emit self->started(id);
        },
        Qt::QueuedConnection);
}

int EspeakEngine::_callback(short *wav, int count, void *events)
{
    auto *event = static_cast<espeak_EVENT *>(events);
    auto *engine = static_cast<EspeakEngine *>(event ? event->user_data : nullptr);
    if (!engine)
        return 0;
    if (engine->_cancelled == engine->_current)
        return 1;
    if (wav && count > 0 && !engine->_output->write(reinterpret_cast<const int16_t *>(wav), size_t(count))) {
        engine->_writeFailed = true;
        return 1;
    }
    return 0;
}

void EspeakEngine::_run()
{
    // espeak-ng cannot start again once terminated in a process: it is
    // started once and kept, and each engine's worker uses it in turn.
    static int rate = 0;
    static QList<SpeechVoice> voices;
    static QString error;
    static std::once_flag once;
    std::call_once(once, [] {
        rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (rate <= 0) {
            error = QStringLiteral("espeak-ng could not start (no espeak-ng-data?)");
            return;
        }
        espeak_SetSynthCallback(reinterpret_cast<t_espeak_callback *>(&EspeakEngine::_callback));
        for (const espeak_VOICE **v = espeak_ListVoices(nullptr); v && *v; ++v) {
            // languages: a priority byte, then a language, repeated; an empty one ends it.
            const QString language = QString::fromUtf8((*v)->languages + 1);
            voices.append(SpeechVoice{{QStringLiteral("name"), QString::fromUtf8((*v)->name)},
                                      {QStringLiteral("locale"), localeOf(language)},
                                      {QStringLiteral("language"), language},
                                      {QStringLiteral("identifier"), QString::fromUtf8((*v)->identifier)}});
        }
    });
    {
        std::lock_guard lock(_mutex);
        _voices = voices;
        _initError = error;
        _sampleRate = rate > 0 ? rate : 0;
        _started = true;
    }
    _ready.notify_all();

    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _quit || !_queue.empty(); });
            if (_quit)
                break;
            job = _queue.front();
            _queue.pop_front();
            _current = job.id;
            _cancelled = 0;
        }
        _speakOnWorker(job);
        std::lock_guard lock(_mutex);
        _current = 0;
    }
}

void EspeakEngine::_speakOnWorker(const Job &job)
{
    if (!_initError.isEmpty()) {
        _post(job.id, Outcome::failed, _initError);
        return;
    }
    const QString openError = _output->open(_sampleRate);
    if (!openError.isEmpty()) {
        _post(job.id, Outcome::failed, QStringLiteral("No audio output device: ") + openError);
        return;
    }
    const Utterance &u = job.utterance;
    if (!u.voice.isEmpty() && espeak_SetVoiceByName(u.voice.toUtf8().constData()) != EE_OK) {
        _output->close();
        _post(job.id, Outcome::failed, QStringLiteral("espeak-ng has no voice ") + u.voice);
        return;
    }
    espeak_SetParameter(espeakRATE, u.wordsPerMinute, 0);
    espeak_SetParameter(espeakPITCH, u.pitch, 0);
    espeak_SetParameter(espeakVOLUME, u.volume, 0);
    _writeFailed = false;
    _post(job.id, std::nullopt, {});
    const QByteArray text = u.text.toUtf8();
    const espeak_ERROR status = espeak_Synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, this);
    if (_cancelled == job.id) {
        _output->flush();
        _output->close();
        _post(job.id, Outcome::cancelled, {});
    } else if (_writeFailed || status != EE_OK) {
        _output->flush();
        _output->close();
        _post(job.id, Outcome::failed,
              _writeFailed ? QStringLiteral("The audio output stopped accepting sound")
                           : QStringLiteral("espeak-ng could not speak the text"));
    } else {
        _output->drain();
        _output->close();
        _post(job.id, Outcome::completed, {});
    }
}
