/*
 * Reads a book aloud one sentence at a time. A chapter's sentences form a queue with a current
 * index; starting playback loads the queue, finds the index from the stored position or the last
 * read node, and speaks that sentence. The speech manager's completion callback then moves the
 * index on and speaks again, and an exhausted queue leads to the next chapter of the spine. Most
 * steps are coroutines that may wait on a dialog or the engine, so a run id is raised when
 * playback starts or is stopped by the user, and a continuation holding an older id gives up.
 */
#include "features/reader/presentation/controllers/epub_tts_controller.h"

#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "language/speech/epub_tts_extractor.h"
#include "epub/epub_v2_resolver.h"
#include "reader_stores/selection_notifier.h"
#include "language/speech/tts_language.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "features/reader/presentation/screens/epub_reader.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "features/reader_chrome/tts_language_setup_dialog.h"
#include "features/reader_chrome/tts_position_mismatch_dialog.h"
#include "l10n/app_localizations.h"
#include "services/window_services.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/setting_save_failure.h"

#include <QHash>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <exception>

namespace {

// Keys must be lower case with hyphens, because normalizeTtsLanguageCode lowers the text and turns
// underscores into hyphens before it looks here. A key such as "zh_tw" could not be found. The
// table is built on the first call and shared afterwards.
const QHash<QString, QString> &ttsLanguageAliases()
{
    static const QHash<QString, QString> aliases = [] {
        QHash<QString, QString> map;
        const auto add = [&map](const QString &code, std::initializer_list<const char *> names) {
            for (const char *name : names)
                map.insert(QString::fromUtf8(name), code);
        };
        add(QStringLiteral("en"), {"en", "eng", "english"});
        add(QStringLiteral("ja"), {"ja", "jp", "jpn", "japanese", "日本語"});
        add(QStringLiteral("ko"), {"ko", "kor", "korean", "한국어"});
        add(QStringLiteral("es"), {"es", "spa", "spanish", "espanol", "español"});
        add(QStringLiteral("fr"), {"fr", "fre", "fra", "french", "français"});
        add(QStringLiteral("de"), {"de", "ger", "deu", "german", "deutsch"});
        add(QStringLiteral("it"), {"it", "ita", "italian", "italiano"});
        add(QStringLiteral("pt"), {"pt", "por", "portuguese", "português"});
        add(QStringLiteral("ru"), {"ru", "rus", "russian", "русский"});
        add(QStringLiteral("la"), {"la", "lat", "latin", "latina"});
        add(QStringLiteral("zh"), {"zh", "zho", "chi", "cn", "chinese", "中文"});
        add(QStringLiteral("zh-CN"), {"zh-cn", "zh-hans", "simplified chinese", "简体中文"});
        add(QStringLiteral("zh-TW"), {"zh-tw", "zh-hk", "zh-mo", "zh-hant", "traditional chinese", "繁體中文"});
        return map;
    }();
    return aliases;
}

// Whether a chapter's sentences hold a kanji, the only text ruby is for.
bool holdsKanji(const QList<TtsSentence> &sentences)
{
    // The range is tested on single UTF-16 units and the search stops at the first hit. Chinese
    // text matches as well as Japanese; kana and Latin text do not, which spares such books the
    // ruby scan.
    return std::any_of(sentences.cbegin(), sentences.cend(), [](const TtsSentence &sentence) {
        return std::any_of(sentence.text.cbegin(), sentence.text.cend(),
                           [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
    });
}

} // namespace

// The reader is used without a guard throughout, so it must outlive this controller.
EpubTtsController::EpubTtsController(EPUBReader &reader)
    : _reader(reader)
{
    _registerCallbacks();
}

EpubTtsController::~EpubTtsController() { dispose(); }

// The manager has one slot per handler, so registering replaces whatever was there. It runs again
// at every start because stopPlayback empties the completion slot, and without that handler
// reading would end after one sentence.
void EpubTtsController::_registerCallbacks()
{
    TtsManager &tts = _reader._context.ttsManager();
    // The handlers stay in the manager and may be called after this object is gone, hence the
    // guarded pointer instead of a plain this.
    QPointer<EpubTtsController> self(this);
    tts.completionHandler = [self](int serial) {
        if (self)
            self->_onTtsSentenceComplete(serial);
    };
    tts.startHandler = [] { qCInfo(lcReader).noquote() << QStringLiteral("TTS started speaking."); };
    tts.errorHandler = [self](const QString &message) {
        if (self)
            self->_onTtsError(message);
    };
}

// The session flag covers the gaps in which nothing sounds yet, such as a chapter load or a
// language dialog, so a second press on the button then stops instead of starting again.
bool EpubTtsController::isPlaying() const { return _ttsActive || _reader._context.ttsState().isPlaying(); }

void EpubTtsController::_setActive(bool active)
{
    if (_ttsActive == active)
        return;
    _ttsActive = active;
    emit activeChanged(active);
}

// Ends the session without waiting for the engine. The flag falls first, so a completion that
// arrives afterwards takes the inactive branch of _onTtsSentenceComplete and does not start
// another sentence.
void EpubTtsController::_endQuietly()
{
    _setActive(false);
    _reader._context.ttsManager().stop();
}

// --- static rules ----------------------------------------------------------------------

std::optional<QString> EpubTtsController::normalizeTtsLanguageCode(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // One spelling for all later tests: " EN_US " becomes "en-us".
    const QString code = text->trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    static const QStringList placeholders{QStringLiteral("n/a"),  QStringLiteral("na"),
                                          QStringLiteral("none"), QStringLiteral("null"),
                                          QStringLiteral("und"),  QStringLiteral("undefined"),
                                          QStringLiteral("unknown")};
    if (code.isEmpty() || placeholders.contains(code))
        return std::nullopt;
    // Aliases come before the shape test below, which would refuse full names: "japanese" has more
    // than three letters and no hyphen.
    const auto alias = ttsLanguageAliases().constFind(code);
    if (alias != ttsLanguageAliases().constEnd())
        return *alias;
    // Catches longer Chinese tags that the table does not list. "zh-hant-mo" holds "hant" and
    // gives zh-TW, while "zh-sg" matches none of the three and gives zh-CN.
    if (code.startsWith(QLatin1String("zh-"))) {
        if (code.contains(QLatin1String("tw")) || code.contains(QLatin1String("hk")) ||
            code.contains(QLatin1String("hant")))
            return QStringLiteral("zh-TW");
        return QStringLiteral("zh-CN");
    }
    // Two or three letters, then optional subtags. Free text such as "klingon" fails and counts as
    // no language, so the user is asked.
    static const QRegularExpression shape(QStringLiteral("^[a-z]{2,3}(-[a-z0-9]+)*$"));
    if (!shape.match(code).hasMatch())
        return std::nullopt;
    const QString primary = code.section(QLatin1Char('-'), 0, 0);
    // For these four the region is dropped, others keep it: "en-us" gives "en", but "pt-br" stays
    // "pt-br", in lower case.
    static const QStringList collapsed{QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ko"),
                                       QStringLiteral("es")};
    if (collapsed.contains(primary))
        return primary;
    return code;
}

// This form is stored in the book row and read back by _parseTtsLocation, so the two must change
// together.
QString EpubTtsController::ttsLocationForSentence(const TtsSentence &sentence)
{
    return sentence.nodeId + QLatin1Char('/') + QString::number(sentence.start);
}

QString EpubTtsController::ttsFollowSentenceKey(const TtsSentence &sentence)
{
    return sentence.nodeId + QLatin1Char(':') + QString::number(sentence.start) + QLatin1Char(':') +
           QString::number(sentence.end);
}

std::optional<std::pair<QString, int>> EpubTtsController::_parseTtsLocation(const std::optional<QString> &location)
{
    if (!location)
        return std::nullopt;
    // The last slash is the separator, as a node id begins with a chapter path that may hold
    // slashes itself: "text/ch1.xhtml_12/340" gives node "text/ch1.xhtml_12" and offset 340. An
    // empty node id or a missing offset is refused.
    const qsizetype slash = location->lastIndexOf(QLatin1Char('/'));
    if (slash <= 0 || slash == location->size() - 1)
        return std::nullopt;
    bool ok = false;
    const int offset = location->mid(slash + 1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return std::make_pair(location->left(slash), offset);
}

int EpubTtsController::paragraphIndexOfNode(const QString &nodeId)
{
    // The paragraph number follows the last underscore, since a file name may contain others:
    // "ch_2.xhtml_14" gives 14. An id without a number there counts as paragraph 0.
    const qsizetype underscore = nodeId.lastIndexOf(QLatin1Char('_'));
    if (underscore < 0)
        return 0;
    bool ok = false;
    const int index = nodeId.mid(underscore + 1).toInt(&ok);
    return ok ? index : 0;
}

// Finds the first sentence that ends after the offset, or that lies in a later paragraph. With
// sentences [0, 20) and [20, 45), offset 20 skips the first, whose end is not greater than 20, and
// picks the second.
int EpubTtsController::_findTtsStartIndex(const QList<TtsSentence> &queue, const QString &chapterPath, int offset,
                                          int paragraphIndex)
{
    for (int i = 0; i < queue.size(); ++i) {
        const TtsSentence &s = queue.at(i);
        if (s.chapterPath != chapterPath)
            continue;
        if (s.paragraphIndex > paragraphIndex || (s.paragraphIndex == paragraphIndex && s.end > offset))
            return i;
    }
    // Nothing left to read in this chapter. The index past the end makes _speakCurrentTtsSentence
    // go on to the next chapter.
    return int(queue.size());
}

// Finds the sentence for a tapped position inside its own paragraph. In a gap the nearest earlier
// sentence is taken: with [3, 10) and [12, 20), offset 11 gives the first. Offset 1 lies before
// both and also gives the first. A paragraph without sentences gives no index.
std::optional<int> EpubTtsController::_findTtsSentenceIndexForPosition(const QList<TtsSentence> &queue,
                                                                       const SelectionPosition &position)
{
    std::optional<int> first;
    std::optional<int> lastBefore;
    for (int i = 0; i < queue.size(); ++i) {
        const TtsSentence &s = queue.at(i);
        if (s.nodeId != position.nodeId)
            continue;
        if (!first)
            first = i;
        // The end counts as a hit too, because a tap on the latter half of a character yields the
        // offset after it. Where two sentences touch at that offset, the earlier one wins.
        if ((s.start <= position.offset && position.offset < s.end) || s.end == position.offset)
            return i;
        if (s.start < position.offset)
            lastBefore = i;
    }
    return lastBefore ? lastBefore : first;
}

// --- language --------------------------------------------------------------------------

QCoro::Task<bool> EpubTtsController::_ensureTtsLanguageInitialized(QString code)
{
    TtsManager &tts = _reader._context.ttsManager();
    // The manager reads its settings as it is made.
    if (tts.isLanguageInitialized(TtsLanguages::fromCode(code)))
        co_return true;
    QPointer<EpubTtsController> self(this);
    const bool ready = co_await showTtsLanguageSetupDialog(&_reader, tts, TtsLanguages::fromCode(code));
    // Also false when the controller went away during the dialog, so callers test their own
    // pointer before they touch a member.
    co_return self && ready;
}

// Runs before every sentence, but returns at once when the book has a usable language. The sample
// matters only for the guess offered in the dialog. No value means the user gave no usable answer,
// and the callers then do not speak.
QCoro::Task<std::optional<QString>> EpubTtsController::_resolveTtsLanguageCode(QString sample)
{
    const std::optional<Book> book = _reader.book();
    if (book) {
        if (auto code = normalizeTtsLanguageCode(book->language))
            co_return code;
    }
    QPointer<EpubTtsController> self(this);
    const std::optional<QString> detected = BookLanguageDialog::detectReaderLanguageCode(sample);
    const std::optional<QString> answer = co_await BookLanguageDialog::show(&_reader, _reader._context, detected);
    if (!self || !answer)
        co_return std::nullopt;
    std::optional<QString> chosen = BookLanguageDialog::normalizeReaderLanguageCode(answer);
    if (!chosen)
        chosen = normalizeTtsLanguageCode(answer);
    if (!chosen)
        co_return std::nullopt;
    // Stored so that the question is asked once per book; only the language
    // column, as the held row may be older than the stored one.
    if (std::optional<Book> current = _reader.book()) {
        // A missing database or row is thrown into the handler below, so a failed save is logged
        // and the chosen language still serves this sentence.
        try {
            AppDatabase *db = _reader._context.database();
            if (!db)
                throw std::runtime_error("no database");
            BooksCompanion fields;
            fields.language = *chosen;
            if (!db->updateBookFields(current->uuid, current->userId, fields))
                throw std::runtime_error("the book row no longer exists");
            // The held book changes after the write has succeeded, so the screen does not show a
            // language that was not stored.
            current->language = *chosen;
            _reader.updateBookState(*current);
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to save book language for TTS: ") +
                                                 QString::fromUtf8(e.what());
        }
    }
    // Normalised once more so that this first answer equals what later calls derive from the
    // stored column.
    co_return normalizeTtsLanguageCode(chosen).value_or(*chosen);
}

// --- play, pause, start --------------------------------------------------------------------

QCoro::Task<> EpubTtsController::handleTtsPlayPause()
{
    QPointer<EpubTtsController> self(this);
    TtsManager &tts = _reader._context.ttsManager();
    if (isPlaying()) {
        // The id is raised before the wait, so a coroutine of the old run that resumes meanwhile
        // finds itself outdated. Nothing marks a pause: the position saved with the sentence is
        // where the next press resumes.
        ++_ttsRunId;
        _setActive(false);
        co_await tts.stop();
        co_return;
    }
    const std::optional<Book> book = _reader.book();
    if (!book)
        co_return;
    // With a known language the setup comes before any question about the position. Without one,
    // the question waits until _speakCurrentTtsSentence has a sentence to offer as a sample.
    if (const std::optional<QString> code = normalizeTtsLanguageCode(book->language)) {
        const bool ready = co_await _ensureTtsLanguageInitialized(*code);
        if (!self)
            co_return;
        if (!ready) {
            _endQuietly();
            co_return;
        }
    }
    co_await _startTtsPlayback();
}

QCoro::Task<std::optional<EpubTtsController::_TtsMismatchChoice>> EpubTtsController::_showTtsProgressMismatchDialog()
{
    const std::optional<TtsPositionMismatchDialog::Choice> choice = co_await TtsPositionMismatchDialog::ask(&_reader);
    if (!choice)
        co_return std::nullopt;
    co_return *choice == TtsPositionMismatchDialog::Choice::readFromCurrentPage
        ? _TtsMismatchChoice::readFromCurrentPage
        : _TtsMismatchChoice::resumeLastPlayback;
}

QCoro::Task<> EpubTtsController::_startTtsPlayback()
{
    QPointer<EpubTtsController> self(this);
    EpubV2Resolver *resolver = _reader.resolver();
    if (!resolver || resolver->spine().isEmpty() || !_reader.book())
        co_return;
    const QStringList spine = resolver->spine();
    // Node ids are the chapter path, an underscore and the paragraph number, so this is the first
    // paragraph of the book.
    const QString firstNode = spine.first() + QStringLiteral("_0");
    if (!_reader.lastReadNodeId())
        _reader._setLastReadNodeId(firstNode);

    // Compares chapters, not paragraphs: a stored position elsewhere in the chapter being read is
    // resumed without a question.
    if (const auto stored = _parseTtsLocation(_reader.book()->ttsLocation)) {
        const QString storedChapter = resolver->getChunkPathForNode(stored->first);
        const QString currentChapter = resolver->getChunkPathForNode(_reader.lastReadNodeId().value_or(firstNode));
        // Closing the dialog without a choice matches neither branch below, so the stored position
        // stays and playback resumes from it.
        if (storedChapter != currentChapter) {
            const std::optional<_TtsMismatchChoice> choice = co_await _showTtsProgressMismatchDialog();
            if (!self)
                co_return;
            if (choice == _TtsMismatchChoice::readFromCurrentPage) {
                // With the stored position gone, the second parse below finds nothing and the
                // start falls back to the last read node.
                _clearTtsProgress();
            } else if (choice == _TtsMismatchChoice::resumeLastPlayback) {
                co_await _reader._jumpToNode(stored->first, stored->second, false, true);
                if (!self)
                    co_return;
            }
        }
    }
    // The dialog or the jump may have taken a while, so the book and the resolver are tested
    // again.
    if (!_reader.book() || !_reader.resolver())
        co_return;

    // Parsed anew, because the choice above may have cleared the position.
    const auto stored = _parseTtsLocation(_reader.book()->ttsLocation);
    const QString startNode = stored ? stored->first : _reader.lastReadNodeId().value_or(firstNode);
    QString chapter = resolver->getChunkPathForNode(startNode);
    int paragraph = paragraphIndexOfNode(startNode);
    int offset = stored ? stored->second : 0;
    // A position whose chapter is not in the spine cannot be looked up, so reading starts at the
    // beginning of the book, and paragraph and offset are reset with it.
    if (!spine.contains(chapter)) {
        chapter = spine.first();
        paragraph = 0;
        offset = 0;
        _reader._setLastReadNodeId(firstNode);
    }

    // Run id and flag are set before the chapter loads, so that a press on the button during a
    // slow load stops this run.
    const int run = ++_ttsRunId;
    _setActive(true);
    _lastFollowKey.reset();
    _registerCallbacks();
    const bool loaded = co_await _loadTtsQueueForChapter(chapter);
    if (!self || !_isCurrentRun(run))
        co_return;
    if (!loaded) {
        _endQuietly();
        co_return;
    }
    // Must follow the load, which sets the index to 0 for a new chapter and leaves it alone for
    // one already loaded.
    _ttsIndex = _findTtsStartIndex(_ttsQueue, chapter, offset, paragraph);
    // The first sentence is brought into view even when following is switched off.
    co_await _speakCurrentTtsSentence(run, true);
}

// Fills the queue for a chapter and reports whether it is ready. If that chapter is already
// loaded, queue and index stay as they are, so callers set the index themselves.
QCoro::Task<bool> EpubTtsController::_loadTtsQueueForChapter(QString chapterPath)
{
    if (_ttsChapterPath == chapterPath)
        co_return true;
    QPointer<EpubTtsController> self(this);
    const bool skipFootnotes = _reader._context.ttsManager().skipFootnotes();
    try {
        QList<TtsSentence> sentences =
            co_await EpubTtsExtractor::extractChapter(_reader.resolver(), chapterPath, skipFootnotes);
        if (!self)
            co_return false;
        // A name's ruby may stand in another chapter than the one read.
        if (!_bookRubies && holdsKanji(sentences)) {
            BookRubyReadings rubies = co_await BookRubyReadings::ofBook(_reader.resolver());
            if (!self)
                co_return false;
            _bookRubies = std::move(rubies);
        }
        // Once collected, the readings are applied to later chapters too, without another pass
        // over the book.
        if (_bookRubies)
            _bookRubies->addTo(sentences);
        // Queue, path and index change together after the last wait. A load that fails or is
        // abandoned therefore leaves the previous queue with its matching path.
        _ttsQueue = std::move(sentences);
        _ttsChapterPath = chapterPath;
        _ttsIndex = 0;
        co_return true;
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to load chapter for TTS ") + chapterPath +
                                                 QStringLiteral(": ") + QString::fromUtf8(e.what());
        co_return false;
    }
}

// --- speaking ----------------------------------------------------------------------------

QCoro::Task<> EpubTtsController::_speakCurrentTtsSentence(int runId, bool follow)
{
    QPointer<EpubTtsController> self(this);
    if (!_isCurrentRun(runId))
        co_return;
    if (_ttsIndex >= _ttsQueue.size()) {
        co_await _advanceTtsToNextChapter(runId);
        co_return;
    }
    // A copy, because the queue may be replaced while the dialogs below are open.
    const TtsSentence sentence = _ttsQueue.at(_ttsIndex);
    const std::optional<QString> code = co_await _resolveTtsLanguageCode(sentence.text);
    if (!self || !_isCurrentRun(runId))
        co_return;
    if (!code) {
        _endQuietly();
        co_return;
    }
    const bool ready = co_await _ensureTtsLanguageInitialized(*code);
    if (!self || !_isCurrentRun(runId))
        co_return;
    if (!ready) {
        _endQuietly();
        co_return;
    }
    _reader._context.ttsState().updatePlayingState(true, sentence.nodeId, sentence.start, sentence.end);
    // Saved before speaking, so a stop in mid-sentence repeats that sentence. For [20, 45) the
    // offset 20 is stored, and _findTtsStartIndex returns to it because 45 is greater than 20.
    _saveTtsProgress(sentence);
    if (follow || _reader._context.ttsManager().followTtsProgress()) {
        co_await _followTtsSentence(sentence);
        if (!self || !_isCurrentRun(runId))
            co_return;
    }
    // The next sentence is not started from here but by the completion handler.
    co_await _reader._context.ttsManager().speak(sentence.text, *code, sentence.readings);
}

// Writes the position for each sentence about to be spoken. A failure is logged and reading
// continues; the held book is updated after the write succeeds.
void EpubTtsController::_saveTtsProgress(const TtsSentence &sentence)
{
    std::optional<Book> book = _reader.book();
    AppDatabase *db = _reader._context.database();
    if (!db || !book)
        return;
    const QString location = ttsLocationForSentence(sentence);
    try {
        // Only the position column: the held row may be older than the stored one.
        BooksCompanion fields;
        fields.ttsLocation = std::optional<QString>(location);
        if (!db->updateBookFields(book->uuid, book->userId, fields))
            throw std::runtime_error("the book row no longer exists");
        book->ttsLocation = location;
        _reader.updateBookState(*book);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to save TTS progress: ") + QString::fromUtf8(e.what());
    }
}

void EpubTtsController::_clearTtsProgress()
{
    std::optional<Book> book = _reader.book();
    AppDatabase *db = _reader._context.database();
    if (!db || !book)
        return;
    try {
        BooksCompanion fields;
        // The empty optional is assigned explicitly so that the column is written as having no
        // position, unlike the fields left untouched.
        fields.ttsLocation = std::optional<QString>();
        if (!db->updateBookFields(book->uuid, book->userId, fields))
            throw std::runtime_error("the book row no longer exists");
        book->ttsLocation.reset();
        _reader.updateBookState(*book);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to clear TTS progress: ") +
                                             QString::fromUtf8(e.what());
    }
}

// Takes the sentence by value, as toggleTtsFollow passes an element of a queue that may be
// replaced during the jump. With force, both the repeat test and the visibility test are skipped.
QCoro::Task<> EpubTtsController::_followTtsSentence(TtsSentence sentence, bool force)
{
    const QString key = ttsFollowSentenceKey(sentence);
    if (!force && _lastFollowKey == key)
        co_return;
    // Recorded even if no jump is needed, so the same sentence does not pull the view back after
    // the user scrolls away.
    _lastFollowKey = key;
    if (!force && _reader.isNodeVisible(sentence.nodeId, sentence.start, sentence.end))
        co_return;
    co_await _reader._jumpToNode(sentence.nodeId, sentence.start, false, true);
}

void EpubTtsController::_onTtsSentenceComplete(int requestSerial)
{
    TtsState &state = _reader._context.ttsState();
    if (!_ttsActive) {
        // The session is over: the playing flag and the range are cleared, while the node id is
        // kept.
        state.updatePlayingState(false, state.nodeId(), 0, 0);
        return;
    }
    if (!_reader.resolver())
        return;
    // A completion of an utterance that a newer request has overtaken is dropped. Counting it
    // would skip a sentence.
    if (requestSerial != _reader._context.ttsManager().requestSerial())
        return;
    ++_ttsIndex;
    // Not awaited, as this is a plain callback. The task runs on by itself and checks the run id.
    _speakCurrentTtsSentence(_ttsRunId);
}

QCoro::Task<> EpubTtsController::_advanceTtsToNextChapter(int runId)
{
    if (runId != _ttsRunId)
        co_return;
    QPointer<EpubTtsController> self(this);
    EpubV2Resolver *resolver = _reader.resolver();
    const QStringList spine = resolver ? resolver->spine() : QStringList();
    const int at = _ttsChapterPath ? int(spine.indexOf(*_ttsChapterPath)) : -1;
    // No loaded chapter, or one missing from the spine, gives -1 and ends the session just like
    // the last chapter does.
    if (at < 0 || at == spine.size() - 1) {
        // The end of the book.
        _endQuietly();
        co_return;
    }
    const bool loaded = co_await _loadTtsQueueForChapter(spine.at(at + 1));
    if (!self || runId != _ttsRunId)
        co_return;
    if (!loaded) {
        _endQuietly();
        co_return;
    }
    _ttsIndex = 0;
    _lastFollowKey.reset();
    // A chapter without sentences comes straight back here through the empty queue, so such
    // chapters are passed over until one has text or the book ends.
    co_await _speakCurrentTtsSentence(runId);
}

// --- follow, tap to read, stop -----------------------------------------------------------------

void EpubTtsController::toggleTtsFollow()
{
    TtsManager &tts = _reader._context.ttsManager();
    // The setting is saved first. If that fails the user is told and the view does not move.
    if (const std::optional<WriteFailure> failure = tts.setFollowTtsProgress(!tts.followTtsProgress())) {
        SettingSaveFailure::tell(&_reader, *failure);
        return;
    }
    // Forced, because the current sentence may already be recorded as followed. The range test
    // covers an index that has just run past the queue.
    if (tts.followTtsProgress() && _ttsActive && _ttsIndex >= 0 && _ttsIndex < _ttsQueue.size())
        _followTtsSentence(_ttsQueue.at(_ttsIndex), true);
}

// Starts reading at a tapped sentence, and answers false if no sentence, language or voice setup
// is available. The chapter comes from the caller's function if one is given, otherwise from the
// resolver.
QCoro::Task<bool> EpubTtsController::jumpTtsToSentenceAt(SelectionPosition position,
                                                         std::function<QString(const QString &)> chapterPathOf)
{
    QPointer<EpubTtsController> self(this);
    EpubV2Resolver *resolver = _reader.resolver();
    if (!resolver)
        co_return false;
    const QString chapter = chapterPathOf ? chapterPathOf(position.nodeId) : resolver->getChunkPathForNode(position.nodeId);
    if (!resolver->spine().contains(chapter))
        co_return false;
    const bool loaded = co_await _loadTtsQueueForChapter(chapter);
    if (!self || !loaded)
        co_return false;
    const std::optional<int> index = _findTtsSentenceIndexForPosition(_ttsQueue, position);
    if (!index)
        co_return false;
    const QString text = _ttsQueue.at(*index).text;
    const std::optional<QString> code = co_await _resolveTtsLanguageCode(text);
    if (!self || !code)
        co_return false;
    const bool ready = co_await _ensureTtsLanguageInitialized(*code);
    if (!self || !ready)
        co_return false;
    // The old session is shut down before the index moves: with the flag down and the id raised,
    // its late completions and continuations have no effect on the new sentence.
    _reader._context.selectionNotifier().clear();
    _setActive(false);
    ++_ttsRunId;
    co_await _reader._context.ttsManager().stop();
    if (!self)
        co_return false;
    // The queue may have moved to another chapter meanwhile.
    if (_ttsChapterPath != chapter || *index >= _ttsQueue.size())
        co_return false;
    _ttsIndex = *index;
    _setActive(true);
    _lastFollowKey.reset();
    // Raised a second time, so that anything begun while the engine was stopping is outdated as
    // well.
    const int run = ++_ttsRunId;
    _registerCallbacks();
    // Not awaited, so the caller gets its answer without waiting for the speech. Whether the view
    // follows is left to the setting.
    _speakCurrentTtsSentence(run, false);
    co_return true;
}

// Stops for good until the next start. The completion handler is removed before the engine is told
// to stop, so that stopping cannot set off another sentence. The stop is not awaited, since the
// destructor also comes through here.
void EpubTtsController::stopPlayback()
{
    _setActive(false);
    ++_ttsRunId;
    TtsManager &tts = _reader._context.ttsManager();
    tts.completionHandler = nullptr;
    tts.stop();
}

void EpubTtsController::dispose()
{
    // Called by the destructor too. A second pass could empty handlers that another controller has
    // registered with the same manager since.
    if (_disposed)
        return;
    _disposed = true;
    stopPlayback();
    TtsManager &tts = _reader._context.ttsManager();
    tts.startHandler = nullptr;
    tts.errorHandler = nullptr;
}

void EpubTtsController::_onTtsError(const QString &message)
{
    qCWarning(lcReader).noquote() << QStringLiteral("TTS error: ") + message;
    // An unsupported language is shown as a plain notice, any other error as a failure with both a
    // summary and the detailed message.
    const bool unsupported = TtsManager::isUnsupportedLanguageError(message);
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(&_reader);
    if (unsupported)
        CopyableSnackBar::show(&_reader, TtsManager::errorMessage(texts, message));
    else
        CopyableSnackBar::showFailure(&_reader, TtsManager::failureMessage(texts, message),
                                      TtsManager::errorMessage(texts, message));
    // A sentence that failed (no audio device, say) ends without a
    // completion, so reading cannot go on; left wanted, the session would
    // turn the next double click into another failing read-aloud instead
    // of a word selection. An unsupported language is only a warning, and
    // the failure of an overtaken sentence leaves the current one alone.
    if (!unsupported && _ttsActive && !_reader._context.ttsManager().isUtteranceActive())
        _endQuietly();
}
