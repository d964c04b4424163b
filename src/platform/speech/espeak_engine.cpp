/*
 * Turns queued utterances into sound on one worker thread and reports progress on the engine's own
 * thread. speak() queues a job, _run() takes it out, and _speakOnWorker() makes a blocking synth
 * call that comes back through _callback() with blocks of PCM and word events. _mutex guards the
 * queue and the start-up results; the text, its offsets and the pending words belong to the
 * worker, _silencedUpTo to the engine's thread. Signals travel as queued calls, so a stop can
 * still drop starts and words already on their way.
 */
#include "platform/speech/espeak_engine.h"

#include <QMetaObject>
#include <QPointer>

#include "platform/speech/speech_libraries.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// "en-us" -> "en-US"; Mandarin ("cmn") is listed as Chinese.
QString localeOf(const QString &language)
{
    if (language == QLatin1String("cmn"))
        return QStringLiteral("zh");
    QStringList parts = language.split(QLatin1Char('-'));
    // Starts at 1 to leave the language itself in lower case, and raises two-letter parts only:
    // "en-gb-scotland" becomes "en-GB-scotland", "es-419" stays as it is.
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (parts[i].size() == 2)
            parts[i] = parts[i].toUpper();
    return parts.join(QLatin1Char('-'));
}

// A letter, digit or mark of a script that separates its words with spaces;
// in the others espeak-ng's own word length stands.
bool espeakSpacedWordChar(QChar c)
{
    // Marks count too, or a combining accent would cut its word in two.
    if (!c.isLetterOrNumber() && !c.isMark())
        return false;
    switch (c.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
    case QChar::Script_Tibetan: return false;
    default: return true;
    }
}

// Joins two parts of one word: "it's", "x-ray", "U.S.A", "1,234".
bool espeakWordJoiner(QChar c)
{
    switch (c.unicode()) {
    case u'\'':
    case u'\u2019':
    case u'-':
    case u'\u2010':
    case u'.':
    case u',':
    case u'\u00B7': return true;
    default: return false;
    }
}

// Nothing to say: spaces and punctuation.
bool espeakSilentChar(QChar c)
{
    return c.isSpace() || c.isPunct();
}

} // namespace

std::optional<std::pair<int, int>> EspeakEngine::wordRange(const QString &text, int start, int end)
{
    const int size = int(text.size());
    // The start is clamped first because it is the lower bound for the end: an end before the
    // start gives an empty range, not a reversed one.
    start = std::clamp(start, 0, size);
    end = std::clamp(end, start, size);
    // A word reported with no length has at least its first character.
    if (end == start && end < size)
        ++end;
    while (start < end && espeakSilentChar(text[start]))
        ++start;
    if (start == end)
        return std::nullopt;
    // The rest of a word the reported length cut short.
    while (end < size) {
        // For "It's fine." reported as [0, 2), the apostrophe has a letter on both sides, so the
        // end jumps to 4; the space there stops the loop and the result is [0, 4).
        const QChar next = text[end];
        const QChar last = text[end - 1];
        if (espeakSpacedWordChar(next) && espeakSpacedWordChar(last)) {
            ++end;
        } else if (espeakSpacedWordChar(next) && espeakWordJoiner(last) && end - 2 >= start
                   && espeakSpacedWordChar(text[end - 2])) {
            // The reported length stopped just after a joiner, as in "It'" of "It's". Looking back
            // no further than start keeps a joiner that opens the range from counting as the
            // middle of a word.
            ++end;
        } else if (espeakWordJoiner(next) && espeakSpacedWordChar(last) && end + 1 < size
                   && espeakSpacedWordChar(text[end + 1])) {
            // Takes the joiner together with the character after it. A full stop that ends a
            // sentence has no word character behind it and stays out.
            end += 2;
        } else {
            break;
        }
    }
    // Drops punctuation the reported length took in: "Hello, " as [0, 7) shrinks to [0, 5). The
    // character at start is known to be speakable, so the range cannot become empty.
    while (end - 1 > start && espeakSilentChar(text[end - 1]))
        --end;
    return std::make_pair(start, end);
}

EspeakEngine::EspeakEngine(std::unique_ptr<AudioOutput> output, QObject *parent)
    : QObject(parent)
    , _output(std::move(output))
{
    // Started in the body, when every member the worker touches has been constructed.
    _worker = std::thread([this] { _run(); });
}

EspeakEngine::~EspeakEngine()
{
    {
        std::lock_guard lock(_mutex);
        _quit = true;
        // _quit is looked at only between jobs and while waiting for the sound to be heard;
        // marking the running job as cancelled makes a synthesis in progress end at its next
        // callback, so the join below need not wait for the whole text.
        _cancelled = _current;
        _queue.clear();
    }
    _wake.notify_all();
    _worker.join();
}

QList<SpeechVoice> EspeakEngine::voices() const
{
    // Blocks until the worker has finished its start-up. A failed start sets _started as well, so
    // the caller then gets an empty list instead of waiting forever.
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
        // Ids begin at 1, which leaves 0 free to mean "none" in _current and _cancelled.
        id = ++_nextId;
        // One voice at a time: the running and the waiting ones give way.
        if (_current)
            _cancelled = _current;
        // Waiting jobs never reach the worker, so their cancelled outcome is posted below; the
        // running one gets its outcome from the worker.
        replaced.swap(_queue);
        _queue.push_back(Job{id, utterance});
    }
    // With a new id of 5 this becomes 4: a started(4) still in the event queue is dropped, while
    // started(5) passes.
    _silencedUpTo = id - 1;
    _wake.notify_all();
    for (const Job &job : replaced)
        _post(job.id, Outcome::cancelled, {});
    return id;
}

void EspeakEngine::stop(quint64 id)
{
    // Never lowered here: stopping an older id must not let events of later, already silenced
    // utterances through again.
    _silencedUpTo = std::max(_silencedUpTo, id);
    bool waiting = false;
    {
        std::lock_guard lock(_mutex);
        // A running job is only marked, and the worker reports its end. A waiting one is erased
        // and reported here. An id that is neither has ended already and gets no second outcome.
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
    // A worker waiting for the sound to be heard stops waiting.
    _wake.notify_all();
    if (waiting)
        _post(id, Outcome::cancelled, {});
}

// Called from both threads; no outcome means the start. The queued call emits on the engine's
// thread even when posted from there, so the listeners of a replaced utterance hear of its end
// only after speak() has returned.
void EspeakEngine::_post(quint64 id, std::optional<Outcome> outcome, const QString &message)
{
    QPointer<EspeakEngine> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id, outcome, message] {
            if (!self)
                return;
            // Outcomes are not held against _silencedUpTo, as a stopped utterance must still
            // report its end.
            if (outcome)
                emit self->finished(id, *outcome, message);
            else if (id > self->_silencedUpTo)
                // A start that comes after the stop would tell that a
                // stopped utterance sounds.
                emit self->started(id);
        },
        Qt::QueuedConnection);
}

void EspeakEngine::_queueWord(int position, int length, int ms)
{
    // Code points from 1; 0 marks no word.
    const int index = position - 1;
    // The last entry of _codePoints is the end of the text, not a character. For an emoji, a space
    // and "hi" the table is 0, 2, 3, 4, 5; position 3 with length 2 gives index 2 and last 4,
    // hence the UTF-16 range [3, 5).
    const int count = int(_codePoints.size()) - 1;
    if (index < 0 || index >= count)
        return;
    const int last = std::min(index + std::max(length, 1), count);
    const auto range = wordRange(_text, _codePoints[index], _codePoints[last]);
    // The time becomes a sample count to compare with _written: 500 ms at 22050 Hz is sample
    // 11025. The product is taken in 64 bits, since at that rate an int would overflow after about
    // 97 seconds.
    if (range)
        _words.push_back(PendingWord{range->first, range->second, ms, qint64(ms) * _sampleRate / 1000});
}

void EspeakEngine::_postWords(qint64 upToSample)
{
    const quint64 id = _current;
    if (_cancelled == id) {
        _words.clear();
        return;
    }
    QPointer<EspeakEngine> self(this);
    while (!_words.empty() && _words.front().sample <= upToSample) {
        const PendingWord w = _words.front();
        _words.pop_front();
        QMetaObject::invokeMethod(
            this,
            [self, id, w] {
                // A stop may have come in since the word was written.
                if (self && id > self->_silencedUpTo)
                    emit self->word(id, w.start, w.end, w.ms);
            },
            Qt::QueuedConnection);
    }
}

int EspeakEngine::_callback(short *wav, int count, void *events)
{
    auto *event = static_cast<espeak_EVENT *>(events);
    // The callback is registered once for the process; user_data, the pointer given to synth,
    // tells which engine is speaking.
    auto *engine = static_cast<EspeakEngine *>(event ? event->user_data : nullptr);
    if (!engine)
        return 0;
    // Returning 1 tells espeak-ng to end the synthesis, so a stop takes effect at the next block.
    if (engine->_cancelled == engine->_current)
        return 1;
    // The events of a block come before its sound.
    for (const espeak_EVENT *e = event; e->type != espeakEVENT_LIST_TERMINATED; ++e)
        if (e->type == espeakEVENT_WORD)
            engine->_queueWord(e->text_position, e->length, e->audio_position);
    if (wav && count > 0) {
        if (!engine->_output->write(reinterpret_cast<const int16_t *>(wav), size_t(count))) {
            // Lets _speakOnWorker() tell a broken output from a stop, as both end the synthesis
            // early.
            engine->_writeFailed = true;
            return 1;
        }
        engine->_written += count;
    }
    // Runs after the write, so a word is posted once the block holding its sound was accepted;
    // later words wait for a later block.
    engine->_postWords(engine->_written);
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
    // Workers of other engines wait here until the first has finished. A failure is kept as well:
    // later engines get the same error and do not try again.
    std::call_once(once, [] {
        const SpeechLibraries::Espeak *espeak = SpeechLibraries::espeak();
        if (!espeak) {
            error = SpeechLibraries::espeakError();
            return;
        }
        rate = espeak->initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (rate <= 0) {
            error = QStringLiteral("espeak-ng could not start (no espeak-ng-data?)");
            return;
        }
        espeak->setSynthCallback(reinterpret_cast<t_espeak_callback *>(&EspeakEngine::_callback));
        // Only the first language of each voice is listed.
        for (const espeak_VOICE **v = espeak->listVoices(nullptr); v && *v; ++v) {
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
            // Set under the same lock that takes the job from the queue, so a stop finds the job
            // either waiting or running, never in between.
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
    // The output is opened for each utterance, and every way out after a successful open closes
    // it.
    const QString openError = _output->open(_sampleRate);
    if (!openError.isEmpty()) {
        _post(job.id, Outcome::failed, QStringLiteral("No audio output device: ") + openError);
        return;
    }
    // Set when the engine started (a failed start stopped above).
    const SpeechLibraries::Espeak &espeak = *SpeechLibraries::espeak();
    const Utterance &u = job.utterance;
    if (!u.voice.isEmpty() && espeak.setVoiceByName(u.voice.toUtf8().constData()) != EE_OK) {
        _output->close();
        _post(job.id, Outcome::failed, QStringLiteral("espeak-ng has no voice ") + u.voice);
        return;
    }
    espeak.setParameter(espeakRATE, u.wordsPerMinute, 0);
    espeak.setParameter(espeakPITCH, u.pitch, 0);
    espeak.setParameter(espeakVOLUME, u.volume, 0);
    _writeFailed = false;
    _text = u.text;
    _codePoints.clear();
    // Lists where each code point starts; a surrogate pair gives one entry, a lone surrogate one
    // of its own.
    for (qsizetype i = 0; i < _text.size(); ++i) {
        _codePoints.append(int(i));
        if (_text[i].isHighSurrogate() && i + 1 < _text.size() && _text[i + 1].isLowSurrogate())
            ++i;
    }
    _codePoints.append(int(_text.size()));
    _words.clear();
    _written = 0;
    // Posted before the synthesis begins, so the start is queued ahead of any word.
    _post(job.id, std::nullopt, {});
    const QByteArray text = u.text.toUtf8();
    const espeak_ERROR status = espeak.synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER, 0,
                                            espeakCHARS_UTF8, nullptr, this);
    // Checked before the errors: an utterance that was stopped is reported as cancelled whatever
    // status its shortened synthesis returned.
    if (_cancelled == job.id) {
        _words.clear();
        _output->flush();
        _output->close();
        _post(job.id, Outcome::cancelled, {});
    } else if (_writeFailed || status != EE_OK) {
        _words.clear();
        _output->flush();
        _output->close();
        _post(job.id, Outcome::failed,
              _writeFailed ? QStringLiteral("The audio output stopped accepting sound")
                           : QStringLiteral("espeak-ng could not speak the text"));
    } else {
        // All is written: the last words go before the end.
        _postWords(std::numeric_limits<qint64>::max());
        _output->drain();
        // An output that took the sound faster than it plays it: the end
        // comes when it could have been heard, else reading would race on
        // at the speed of synthesis.
        bool stopped = false;
        // Asks the output again after each wait of at most 20 ms instead of trusting the first
        // figure. _cancelled is set under _mutex before the wake-up, so a stop cannot slip in
        // unseen between the check and the wait.
        for (qint64 left = _output->unplayedMs(); left > 0; left = _output->unplayedMs()) {
            std::unique_lock lock(_mutex);
            stopped = _wake.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(left, 20)),
                                     [this, &job] { return _quit || _cancelled == job.id; });
            if (stopped)
                break;
        }
        if (stopped)
            _output->flush();
        _output->close();
        _post(job.id, stopped ? Outcome::cancelled : Outcome::completed, {});
    }
}
