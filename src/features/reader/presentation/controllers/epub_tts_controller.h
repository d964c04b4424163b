#pragma once

#include "language/speech/book_ruby_readings.h"
#include "language/speech/tts_sentence.h"
#include "services/selection_position.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

class EPUBReader;

// Reads the book of one EPUB reader screen aloud, sentence after sentence:
// builds the sentence queue of a chapter, speaks each sentence through the
// window's speech manager, publishes the sentence in TtsState (the views
// paint it), moves the view along when following, goes on to the next
// chapter and stores the sentence begun in the book's "tts_location".
//
//   idle --play--> starting (queue, dialogs) --> speaking i
//   speaking i --completion of its request--> speaking i+1 | next chapter
//   after the last chapter, play while playing, stopPlayback --> idle
//
// _ttsRunId is raised by every start, stop and restart; each asynchronous
// step carries the number it began under and gives up when it has moved on,
// so a late queue load, dialog answer or follow does nothing. The speech
// manager's request number does the same for completions of overtaken
// sentences. Everything runs on the UI thread; after each await the step
// checks that the controller (owned by the screen) still exists.
class EpubTtsController : public QObject
{
    Q_OBJECT
public:
    enum class _TtsMismatchChoice { readFromCurrentPage, resumeLastPlayback };

    explicit EpubTtsController(EPUBReader &reader);
    ~EpubTtsController() override;

    EPUBReader &reader() const { return _reader; }
    // Read-aloud is wanted or a sentence is sounding.
    bool isPlaying() const;

    QCoro::Task<> handleTtsPlayPause();
    void toggleTtsFollow();
    QCoro::Task<bool> jumpTtsToSentenceAt(SelectionPosition position,
                                          std::function<QString(const QString &nodeId)> chapterPathOf);
    void stopPlayback();
    void dispose();

    static std::optional<QString> normalizeTtsLanguageCode(const std::optional<QString> &text);
    static QString ttsLocationForSentence(const TtsSentence &sentence);
    static QString ttsFollowSentenceKey(const TtsSentence &sentence);
    // "node/offset" split at the last "/": neither end may be empty and the
    // offset must be an integer.
    static std::optional<std::pair<QString, int>> _parseTtsLocation(const std::optional<QString> &location);
    // The integer after the last "_" of a node id, else 0.
    static int paragraphIndexOfNode(const QString &nodeId);
    // First sentence of the chapter in a later paragraph, or in the paragraph
    // ending after the offset; the queue's length when there is none.
    static int _findTtsStartIndex(const QList<TtsSentence> &queue, const QString &chapterPath, int offset,
                                  int paragraphIndex);
    // The sentence of a node holding the offset (or ending at it), else the
    // last one starting before it, else the node's first; none without one.
    static std::optional<int> _findTtsSentenceIndexForPosition(const QList<TtsSentence> &queue,
                                                               const SelectionPosition &position);

    // State, for the screen and the tests.
    const QList<TtsSentence> &queue() const { return _ttsQueue; }
    std::optional<QString> queueChapterPath() const { return _ttsChapterPath; }
    int currentIndex() const { return _ttsIndex; }
    int runId() const { return _ttsRunId; }
    bool isActive() const { return _ttsActive; }
    std::optional<QString> lastFollowKey() const { return _lastFollowKey; }

signals:
    // Playback was wanted or given up (the chrome's play button).
    void activeChanged(bool active);

private:
    QCoro::Task<bool> _ensureTtsLanguageInitialized(QString code);
    QCoro::Task<std::optional<QString>> _resolveTtsLanguageCode(QString sample);
    QCoro::Task<> _startTtsPlayback();
    QCoro::Task<std::optional<_TtsMismatchChoice>> _showTtsProgressMismatchDialog();
    QCoro::Task<bool> _loadTtsQueueForChapter(QString chapterPath);
    QCoro::Task<> _speakCurrentTtsSentence(int runId, bool follow = false);
    void _saveTtsProgress(const TtsSentence &sentence);
    void _clearTtsProgress();
    QCoro::Task<> _followTtsSentence(TtsSentence sentence, bool force = false);
    void _onTtsSentenceComplete(int requestSerial);
    QCoro::Task<> _advanceTtsToNextChapter(int runId);
    void _onTtsError(const QString &message);
    void _registerCallbacks();
    void _setActive(bool active);
    // Playback given up: not wanted any more, speech stopped (not awaited).
    void _endQuietly();
    bool _isCurrentRun(int runId) const { return _ttsActive && runId == _ttsRunId; }

    EPUBReader &_reader;
    QList<TtsSentence> _ttsQueue;
    std::optional<QString> _ttsChapterPath;
    // The book's ruby words, gathered once, at the first chapter with kanji.
    std::optional<BookRubyReadings> _bookRubies;
    int _ttsIndex = 0;
    int _ttsRunId = 0;
    bool _ttsActive = false;
    std::optional<QString> _lastFollowKey;
    bool _disposed = false;
};
