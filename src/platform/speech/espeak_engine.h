#pragma once

#include "platform/speech/audio_output.h"
#include "platform/speech/speech_synthesizer.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// espeak-ng for the whole process. The library keeps global state, so one
// engine at a time owns it on one worker thread; every window's synthesiser sends its
// utterances here, each with its own voice and parameters.
//
// Synthesis is synchronous on the worker, its PCM written to the output by
// the library's callback. Every utterance ends with exactly one of
// finished(id, completed | cancelled | failed); a stop, or a speak from any
// window, cancels the running utterance (its callback ends synthesis and the
// output is flushed) and any waiting one. espeak-ng's own playback is not
// used: without an audio device it reports no event at all.
class EspeakEngine : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { completed, cancelled, failed };
    Q_ENUM(Outcome)
    struct Utterance
    {
        QString text;
        QString voice; // an identifier of voices(), "" for the default
        int wordsPerMinute = 175;
        int pitch = 50;   // 0 - 100
        int volume = 100; // 0 - 200
    };

    explicit EspeakEngine(std::unique_ptr<AudioOutput> output, QObject *parent = nullptr);
    ~EspeakEngine() override;

    // An id for the utterance; its events carry it.
    quint64 speak(const Utterance &utterance);
    // Cancels the utterance if it is running or waiting.
    void stop(quint64 id);

    // {"name", "locale", "language", "identifier"}; empty when espeak-ng
    // could not start.
    QList<SpeechVoice> voices() const;
    QString initError() const;
    int sampleRate() const;

signals:
    // Emitted on the engine's thread of creation.
    void started(quint64 id);
    void finished(quint64 id, EspeakEngine::Outcome outcome, const QString &message);

private:
    struct Job
    {
        quint64 id;
        Utterance utterance;
    };

    void _run();
    void _speakOnWorker(const Job &job);
    void _post(quint64 id, std::optional<Outcome> outcome, const QString &message);
    static int _callback(short *wav, int count, void *events);

    std::unique_ptr<AudioOutput> _output;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    mutable std::condition_variable _ready;
    std::deque<Job> _queue;
    bool _started = false;
    bool _quit = false;
    quint64 _nextId = 0;
    quint64 _current = 0;
    std::atomic<quint64> _cancelled = 0; // the running id once stopped
    QList<SpeechVoice> _voices;
    QString _initError;
    int _sampleRate = 0;
    bool _writeFailed = false;
    std::thread _worker;
};
