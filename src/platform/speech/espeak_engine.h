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
#include <utility>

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
//
// An utterance completes once the output says its sound has been heard
// (AudioOutput::unplayedMs after the drain): a sink that takes sound faster
// than it plays it would else end every sentence at the speed of synthesis.
//
// Words: espeak-ng reports each word (its character position and the time
// of its sound) ahead of the sound itself. A word is held back until the
// samples written to the output reach its time, so word() follows the
// voice; after a stop (or a speak that replaces the utterance) no word of
// it is reported any more, and every word comes before the utterance's end.
// Nor is its start, when it had not been reported yet.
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

    // The word espeak-ng reports at [start, end) of text (UTF-16 offsets),
    // cut to the word it names: its reported length may stop at an
    // apostrophe or hyphen ("It" of "It's") or take in punctuation. Absent
    // when nothing there can be spoken.
    static std::optional<std::pair<int, int>> wordRange(const QString &text, int start, int end);

signals:
    // Emitted on the engine's thread of creation, the thread that calls
    // speak() and stop().
    void started(quint64 id);
    // A word of the utterance's text begins to sound, ms into it.
    void word(quint64 id, int start, int end, int ms);
    void finished(quint64 id, EspeakEngine::Outcome outcome, const QString &message);

private:
    struct Job
    {
        quint64 id;
        Utterance utterance;
    };

    void _run();
    void _speakOnWorker(const Job &job);
    // A word reported by espeak-ng, not yet sounded.
    struct PendingWord
    {
        int start;
        int end;
        int ms;
        qint64 sample;
    };

    void _post(quint64 id, std::optional<Outcome> outcome, const QString &message);
    void _queueWord(int position, int length, int ms);
    void _postWords(qint64 upToSample);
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
    // The running utterance, on the worker: its text, the UTF-16 offset of
    // each of its code points (espeak-ng counts code points), its words not
    // sounded yet and the samples written so far.
    QString _text;
    QList<int> _codePoints;
    std::deque<PendingWord> _words;
    qint64 _written = 0;
    // On the engine's thread: utterances up to this id were stopped or
    // replaced (ids only grow, and a speak replaces all before it); their
    // starts and words already on their way are dropped.
    quint64 _silencedUpTo = 0;
    std::thread _worker;
};
