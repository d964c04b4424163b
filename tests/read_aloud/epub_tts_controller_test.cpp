/*
 * Drives read-aloud of an EPUB book through real reader windows with a fake speech synthesiser,
 * after checking the controller's static rules on plain values. A fixture puts a book in the
 * library, opens it and hands the fake to the window's speech manager; the tests then press play,
 * answer dialogs and emit the synthesiser's signals by hand, so a sentence ends just when a test
 * says so. Results are read back from the list of calls the fake received, the controller, the
 * shared speech state and the database row. Much of the work is asynchronous, so the tests wait
 * for a sentence, dialog or jump before they look at what followed from it.
 */
#include "language/speech/epub_tts_extractor.h"
#include "epub/epub_v2_resolver.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "language/local_text_analyser_impl.h"
#include "features/reader/presentation/controllers/epub_tts_controller.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "features/reader_chrome/tts_language_setup_dialog.h"
#include "features/reader_chrome/tts_position_mismatch_dialog.h"
#include "read_aloud_book.h"
#include "reader_screen/reader_screen_support.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/copyable_snack_bar_content.h"
#include "features/reader_chrome/book_progress_slider.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/reader_chrome/reader_toc_panel.h"
#include "speech/fake_speech_synthesizer.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"
#include "features/reader_chrome/reading_view.h"
#include "platform/method_channel.h"
#include "reader_stores/selection_notifier.h"
#include "shell/sub_host_window.h"
#include "shell/sub_window_close_delegate.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Chapter paths as the book's resolver knows them. A paragraph's node id is the path, an
// underscore and the paragraph's number, so the tests build ids such as OEBPS/ch1.xhtml_2 from
// these.
const QString kCh1 = QStringLiteral("OEBPS/ch1.xhtml");
const QString kCh2 = QStringLiteral("OEBPS/ch2.xhtml");
const QString kCh3 = QStringLiteral("OEBPS/ch3.xhtml");

// Finds a dialog by its type among the top-level windows and gives null while none is showing.
// Dialogs open some time after the press that causes them, so callers poll this inside qWaitFor; a
// dialog that exists but is hidden does not count.
template<typename T>
T *visibleDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<T *>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// A reader window over the three-chapter book with the fake synthesiser;
// English is set up unless a test says otherwise.
struct ReadAloud
{
    ReaderWindow window;
    // Declared after the window and so destroyed before it. The manager inside the window must
    // have let go of it by then, which the destructor sees to.
    FakeSpeechSynthesizer synth;
    EPUBReader *reader = nullptr;
    QString uuid;

    // The location has the stored form, node id, slash, offset; without one the book has no saved
    // place. Setting keys may hold the placeholder {uuid}, because the caller can't know the
    // book's id beforehand. The list is taken by value, so filling in the placeholder leaves the
    // caller's own list as it was.
    explicit ReadAloud(std::optional<QString> ttsLocation = std::nullopt, QString language = QStringLiteral("en"),
                       bool englishReady = true, QList<std::pair<QString, QString>> settings = {},
                       QByteArray book = ReadAloudBook::build())
    {
        BooksCompanion others;
        others.language = std::optional<QString>(language);
        if (ttsLocation)
            others.ttsLocation = ttsLocation;
        // The id exists only once the book is in the library, and the settings must be saved
        // before the window opens for the reader to start with them. Hence the order: add the
        // book, fill in the keys, save, open.
        uuid = window.addBookBytes(QStringLiteral("read.epub"), book, others);
        for (auto &[key, value] : settings)
            key.replace(QStringLiteral("{uuid}"), uuid);
        ReaderWindow::saveSettings(settings);
        reader = window.open(uuid);
        if (!reader || !ReaderWindow::waitSettled(reader))
            return;
        // The voice is made available before the manager gets the synthesiser. Marking English as
        // initialised then lets play go straight to speaking; without the mark the set-up dialog
        // comes first.
        synth.availability[synth.currentEngine][QStringLiteral("en-US")] = true;
        tts().setSynthesizer(&synth);
        if (englishReady)
            tts().markLanguageInitialized(TtsLanguage::english);
    }
    ~ReadAloud()
    {
        // Playback stops while the synthesiser is still attached, so that the stop has something
        // to go to. The window is a member and still alive here, since members are destroyed after
        // this body has run.
        if (reader && reader->ttsController())
            reader->ttsController()->stopPlayback();
        // The stop's answer arrives before the synthesiser goes.
        QTest::qWait(20);
        if (window.context)
            tts().setSynthesizer(nullptr);
    }

    // To be asserted before anything else: the accessors below dereference the context, the
    // resolver and the controller without a check of their own.
    bool ready() const { return reader && reader->resolver() && reader->ttsController(); }
    TtsManager &tts() const { return window.context->ttsManager(); }
    TtsState &state() const { return window.context->ttsState(); }
    EpubTtsController &controller() const { return *reader->ttsController(); }

    // Takes the sentences from the very chapter node the open reader holds, so expected offsets
    // are computed instead of written out by hand. The chapter must exist in the book, as the node
    // is dereferenced at once.
    QList<TtsSentence> sentences(const QString &chapter) const
    {
        return EpubTtsExtractor::extractFromNode(*reader->resolver()->getChapter(chapter), chapter, true);
    }
    // Looks a sentence up by its exact text and gives the first match. A miss is recorded as a
    // failure but doesn't end the test, which goes on with an empty sentence.
    TtsSentence sentence(const QString &chapter, const QString &text) const
    {
        for (const TtsSentence &s : sentences(chapter))
            if (s.text == text)
                return s;
        ADD_FAILURE() << "no sentence " << text.toStdString();
        return {};
    }
    // Reads the row afresh through a connection of its own, so it shows what was really written
    // and not what the reader keeps in memory.
    std::optional<Book> storedBook() const
    {
        AppDatabase db(AppDatabase::openConnection());
        return db.getBookByUuid(uuid, QStringLiteral("guest"));
    }

    QStringList spoken() const { return synth.spoken(); }
    // The count runs from the last time the synthesiser's calls were cleared, not from the last
    // play. A test that plays twice without clearing waits for 1 and then for 2.
    bool waitSpoken(int count) { return QTest::qWaitFor([&] { return spoken().size() >= count; }, 10000); }
    // Recorded calls look like "speak:Alpha two."; dropping the six characters of "speak:" leaves
    // the sentence.
    QString lastSpoken() const { return spoken().isEmpty() ? QString() : spoken().last().mid(6); }
    // The sentence sounding now comes to its end.
    void finishSentence()
    {
        emit synth.started();
        emit synth.completed();
    }
    // The same press starts and stops: when reading is active it ends it, otherwise it begins.
    void play() { controller().handleTtsPlayPause(); }
    // Plays a stored position in another chapter, keeping it (Cancel).
    bool playStored()
    {
        // False means that no mismatch dialog came within qWaitFor's default time, so callers
        // assert the result. It suits only a stored place outside the chapter on the page, as only
        // then is the question asked.
        play();
        TtsPositionMismatchDialog *dialog = nullptr;
        if (!QTest::qWaitFor([&] { return (dialog = visibleDialog<TtsPositionMismatchDialog>()) != nullptr; }))
            return false;
        dialog->cancelButton()->click();
        return true;
    }
};

} // namespace

// A stored location needs both a node id and a numeric offset. Where either is missing, or there
// is no text at all, the parser gives nothing rather than a half-filled pair.
TEST(EpubTtsControllerRules, StoredLocationParsing)
{
    struct Case
    {
        std::optional<QString> text;
        std::optional<std::pair<QString, int>> parsed;
    };
    // The second case has a slash inside the path, so the split has to be at the last one:
    // OEBPS/ch1.xhtml_5/0 gives the node OEBPS/ch1.xhtml_5 and offset 0, where a split at the
    // first slash would give the node OEBPS.
    const QList<Case> cases{
        {QStringLiteral("ch1.xhtml_5/42"), std::make_pair(QStringLiteral("ch1.xhtml_5"), 42)},
        {QStringLiteral("OEBPS/ch1.xhtml_5/0"), std::make_pair(QStringLiteral("OEBPS/ch1.xhtml_5"), 0)},
        {QStringLiteral("ch1.xhtml_5/"), std::nullopt},
        {QStringLiteral("/42"), std::nullopt},
        {QStringLiteral("ch1.xhtml_5/x"), std::nullopt},
        {QStringLiteral("ch1.xhtml_5"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EpubTtsController::_parseTtsLocation(c.text), c.parsed) << c.text.value_or("<none>").toStdString();

    // Start 7 and end 10 differ so that the two keys can be told apart: the stored location holds
    // the start alone, a.xhtml_3/7, while the follow key holds both ends, a.xhtml_3:7:10. Parsing
    // the location again must give back the same node and start.
    const TtsSentence s{QStringLiteral("a.xhtml"), QStringLiteral("a.xhtml_3"), 3, QStringLiteral("Hi."), 7, 10, {}};
    EXPECT_EQ(EpubTtsController::ttsLocationForSentence(s), QStringLiteral("a.xhtml_3/7"));
    EXPECT_EQ(EpubTtsController::_parseTtsLocation(EpubTtsController::ttsLocationForSentence(s)),
              std::make_pair(QStringLiteral("a.xhtml_3"), 7));
    EXPECT_EQ(EpubTtsController::ttsFollowSentenceKey(s), QStringLiteral("a.xhtml_3:7:10"));
}

// Book metadata names languages in many ways: codes with a hyphen or underscore, stray spaces and
// capitals, or the language's own name. They come down to one code, and text that names no
// language gives nothing.
TEST(EpubTtsControllerRules, LanguageCodes)
{
    // Regions are not treated alike. English and Japanese lose theirs (EN-gb becomes en),
    // Portuguese and German keep it in lower case (pt-br, de-at), and Chinese is sorted by script:
    // SG goes to zh-CN, while HK and Hant go to zh-TW. Plain Chinese without a region stays zh.
    const QList<std::pair<std::optional<QString>, std::optional<QString>>> cases{
        {QStringLiteral("English"), QStringLiteral("en")},   {QStringLiteral("pt-BR"), QStringLiteral("pt-br")},
        {QStringLiteral("zh_Hant_TW"), QStringLiteral("zh-TW")}, {QStringLiteral("ja_JP"), QStringLiteral("ja")},
        {QStringLiteral("中文"), QStringLiteral("zh")},          {QStringLiteral("und"), std::nullopt},
        {QStringLiteral("1x"), std::nullopt},                 {QStringLiteral(" EN-gb "), QStringLiteral("en")},
        {QStringLiteral("zh-SG"), QStringLiteral("zh-CN")},      {QStringLiteral("zh_HK"), QStringLiteral("zh-TW")},
        {QStringLiteral("日本語"), QStringLiteral("ja")},        {QStringLiteral("Français"), QStringLiteral("fr")},
        {QStringLiteral("de-AT"), QStringLiteral("de-at")},      {QString(), std::nullopt},
        {std::nullopt, std::nullopt},                         {QStringLiteral("N/A"), std::nullopt},
    };
    for (const auto &[text, code] : cases)
        EXPECT_EQ(EpubTtsController::normalizeTtsLanguageCode(text), code) << text.value_or("<none>").toStdString();
}

// Two searches over the same queue with different rules. The start search moves forward when
// nothing fits, even out of the chapter; the tap search stays in the paragraph tapped.
TEST(EpubTtsControllerRules, StartAndTappedSentenceIndices)
{
    const auto s = [](int paragraph, int start, int end) {
        return TtsSentence{QStringLiteral("c"), QStringLiteral("c_%1").arg(paragraph), paragraph, QStringLiteral("x"),
                           start, end, {}};
    };
    // Indices 0 to 3. Paragraph 2 is left out on purpose, and there is a gap of one character
    // between the sentences of a paragraph, as a space would leave.
    const QList<TtsSentence> queue{s(1, 0, 10), s(1, 11, 20), s(3, 0, 5), s(3, 6, 9)};
    // The arguments after the chapter are the offset and the paragraph. Offset 12 lies in 11..20,
    // hence index 1. A sentence's end is not part of it: offset 20 is past paragraph 1 and gives
    // index 2, the first sentence of paragraph 3. Offset 9 in paragraph 3 is past the last
    // sentence and gives 4, the size of the queue, which is no valid index.
    EXPECT_EQ(EpubTtsController::_findTtsStartIndex(queue, QStringLiteral("c"), 12, 1), 1);
    EXPECT_EQ(EpubTtsController::_findTtsStartIndex(queue, QStringLiteral("c"), 0, 1), 0);
    EXPECT_EQ(EpubTtsController::_findTtsStartIndex(queue, QStringLiteral("c"), 20, 1), 2); // past the paragraph
    EXPECT_EQ(EpubTtsController::_findTtsStartIndex(queue, QStringLiteral("c"), 0, 2), 2);  // no sentence there
    EXPECT_EQ(EpubTtsController::_findTtsStartIndex(queue, QStringLiteral("c"), 9, 3), 4);  // past the chapter

    // A tap takes the last sentence of its node that starts at or before the offset. Offset 10
    // falls in the gap before 11 and so belongs to sentence 0; offset 30 is beyond the text and
    // belongs to sentence 3. A node without sentences gives nothing, where the start search would
    // have gone on to the next paragraph.
    const auto at = [&](const QString &node, int offset) {
        return EpubTtsController::_findTtsSentenceIndexForPosition(queue, SelectionPosition{node, offset, std::nullopt, std::nullopt});
    };
    EXPECT_EQ(at(QStringLiteral("c_1"), 15), 1);
    EXPECT_EQ(at(QStringLiteral("c_1"), 10), 0); // ends exactly there
    EXPECT_EQ(at(QStringLiteral("c_3"), 30), 3); // last one starting before
    EXPECT_EQ(at(QStringLiteral("c_2"), 0), std::nullopt);
}

// A place saved in the chapter on the page needs no question: play goes straight to the sentence
// around the offset, read from its beginning.
TEST(EpubTtsController, StoredPositionInTheCurrentChapterStartsAtItsSentence)
{
    const QString alphaNode = kCh1 + QStringLiteral("_2");
    // Offset 14 lies inside "Alpha two." (11..21); the heading is paragraph 1.
    ReadAloud r(alphaNode + QStringLiteral("/14"));
    ASSERT_TRUE(r.ready());
    const TtsSentence two = r.sentence(kCh1, QStringLiteral("Alpha two."));
    // Checks the assumption behind the stored location, that this sentence really stands in
    // paragraph 2. If the book changed, the test would stop here and not with a puzzling wrong
    // sentence later.
    ASSERT_EQ(two.nodeId, alphaNode);
    r.play();
    ASSERT_TRUE(r.waitSpoken(1));
    EXPECT_EQ(r.lastSpoken(), QStringLiteral("Alpha two."));
    EXPECT_EQ(visibleDialog<TtsPositionMismatchDialog>(), nullptr);
    // No start event has been emitted by the test at this point, so the state has to say playing
    // from the moment the sentence is handed over.
    EXPECT_TRUE(r.state().isPlaying());
    EXPECT_EQ(r.state().nodeId(), two.nodeId);
    EXPECT_EQ(r.state().startOffset(), two.start);
    EXPECT_EQ(r.state().endOffset(), two.end);
    // The first sentence is followed though following is off.
    EXPECT_FALSE(r.tts().followTtsProgress());
    EXPECT_EQ(r.controller().lastFollowKey(), EpubTtsController::ttsFollowSentenceKey(two));
    // Beginning a sentence rewrites the saved place with that sentence's own start: the book was
    // stored with offset 14 and now has 11.
    EXPECT_EQ(r.storedBook()->ttsLocation, EpubTtsController::ttsLocationForSentence(two));

    r.finishSentence();
    ASSERT_TRUE(r.waitSpoken(2));
    EXPECT_EQ(r.lastSpoken(), QStringLiteral("Alpha three."));
}

// A saved offset can lie beyond the text it names. Reading then goes on with what comes next and
// doesn't fall back to the start of the chapter.
TEST(EpubTtsController, OffsetsPastTheirParagraphOrChapterMoveOn)
{
    struct Case
    {
        QString location;
        QString first;
    };
    // Offset 999 in paragraph 2 is past its last sentence, so paragraph 3 begins. Paragraph 3 is
    // the chapter's last, so there the search runs off the queue and the next chapter's heading
    // comes first.
    const QList<Case> cases{
        {kCh1 + QStringLiteral("_2/999"), QStringLiteral("Beta one.")},
        {kCh1 + QStringLiteral("_3/999"), QStringLiteral("Chapter Two")},
    };
    for (const Case &c : cases) {
        ReadAloud r(c.location);
        ASSERT_TRUE(r.ready());
        r.play();
        ASSERT_TRUE(r.waitSpoken(1)) << c.location.toStdString();
        EXPECT_EQ(r.lastSpoken(), c.first) << c.location.toStdString();
    }
}

TEST(EpubTtsController, StoredPositionInAnotherChapterAsks)
{
    struct Case
    {
        const char *answer;
        QString firstSpoken;
    };
    // Both "resume" and "cancel" play from the saved place, offset 12 in the second paragraph of
    // chapter two. Only the first answer drops it and starts with the chapter on the page.
    const QList<Case> cases{
        {"read from current page", QStringLiteral("Chapter One")},
        {"resume", QStringLiteral("Gamma two.")},
        {"cancel", QStringLiteral("Gamma two.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        ReadAloud r(kCh2 + QStringLiteral("_2/12"));
        ASSERT_TRUE(r.ready());
        // The question depends on the page being in another chapter than the saved place. This
        // guards that condition where the reader already reports a node; it may have none yet.
        if (const auto last = r.reader->lastReadNodeId()) {
            ASSERT_EQ(r.reader->resolver()->getChunkPathForNode(*last), kCh1);
        }
        r.play();
        TtsPositionMismatchDialog *dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = visibleDialog<TtsPositionMismatchDialog>()) != nullptr; }));
        // The buttons in their order.
        const auto buttons = dialog->findChildren<QPushButton *>();
        ASSERT_EQ(buttons.size(), 3);
        EXPECT_EQ(buttons[0], dialog->cancelButton());
        EXPECT_EQ(buttons[1], dialog->readFromCurrentPageButton());
        EXPECT_EQ(buttons[2], dialog->resumeLastPlaybackButton());
        // Nothing may be spoken while the question is open.
        EXPECT_TRUE(r.spoken().isEmpty());
        const QString answer = QLatin1String(c.answer);
        if (answer == QLatin1String("cancel"))
            dialog->cancelButton()->click();
        else if (answer == QLatin1String("resume"))
            dialog->resumeLastPlaybackButton()->click();
        else
            dialog->readFromCurrentPageButton()->click();
        ASSERT_TRUE(r.waitSpoken(1));
        EXPECT_EQ(r.lastSpoken(), c.firstSpoken);
        // Resuming also brings the page to the saved chapter. There is no further wait here, so
        // the page must have got there by the time the sentence is handed to the synthesiser. For
        // "cancel" the page is left unchecked.
        if (answer == QLatin1String("resume")) {
            EXPECT_EQ(r.reader->resolver()->getChunkPathForNode(r.reader->lastReadNodeId().value_or(QString())), kCh2);
        }
        // The stored position names the sentence begun.
        EXPECT_EQ(r.storedBook()->ttsLocation,
                  EpubTtsController::ttsLocationForSentence(
                      r.sentence(answer == QLatin1String("read from current page") ? kCh1 : kCh2, c.firstSpoken)));
    }
}

// Pausing keeps the place of the interrupted sentence. The second play therefore repeats "Alpha
// one." from its beginning and doesn't move on to the sentence after it.
TEST(EpubTtsController, PlayWhileSpeakingStopsAndPlayAgainResumesThatSentence)
{
    ReadAloud r;
    ASSERT_TRUE(r.ready());
    r.play();
    ASSERT_TRUE(r.waitSpoken(1));
    EXPECT_EQ(r.lastSpoken(), QStringLiteral("Chapter One"));
    r.finishSentence();
    ASSERT_TRUE(r.waitSpoken(2));
    EXPECT_EQ(r.lastSpoken(), QStringLiteral("Alpha one."));
    emit r.synth.started();
    // Each stop must raise the run id, by which work begun before the stop can be told from work
    // begun after it.
    const int runBefore = r.controller().runId();
    // Cleared so that the "stop" waited for below, and the count of sentences after it, belong to
    // this pause alone.
    r.synth.calls.clear();
    r.play();
    EXPECT_FALSE(r.controller().isActive());
    EXPECT_GT(r.controller().runId(), runBefore);
    // The controller is inactive as soon as the press returns, but the stop reaches the
    // synthesiser later, so only this half needs a wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.synth.calls.contains(QStringLiteral("stop")); }));
    emit r.synth.cancelled();
    EXPECT_FALSE(r.state().isPlaying());
    EXPECT_TRUE(r.spoken().isEmpty());

    r.play();
    ASSERT_TRUE(r.waitSpoken(1));
    EXPECT_EQ(r.lastSpoken(), QStringLiteral("Alpha one."));
}

// Pause pressed after the sentence was handed over but before its start
// event arrived: the late start must not turn the next press into a pause.
TEST(EpubTtsController, PlayAfterAPauseThatOvertookTheStartSpeaksAgain)
{
    ReadAloud r;
    ASSERT_TRUE(r.ready());
    // Repeated because the harm would show one press later: a state left at playing by the late
    // start would make the next round's play act as a pause, and no sentence would come.
    for (int round = 0; round < 3; ++round) {
        r.synth.calls.clear();
        r.play();
        ASSERT_TRUE(r.waitSpoken(1)) << round;
        // Made after the sentence was handed over, so that its count covers this pause and no
        // earlier stop.
        QSignalSpy stopped(&r.tts(), &TtsManager::stopped);
        r.play(); // pause
        ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() == 1; }));
        EXPECT_FALSE(r.controller().isPlaying()) << round;
        emit r.synth.started(); // the stopped sentence's start, late
        emit r.synth.cancelled();
        QTest::qWait(20);
        EXPECT_FALSE(r.state().isPlaying()) << round;
        EXPECT_FALSE(r.controller().isPlaying()) << round;
    }
    r.synth.calls.clear();
    r.play();
    ASSERT_TRUE(r.waitSpoken(1));
    EXPECT_TRUE(r.controller().isActive());
}

TEST(EpubTtsController, FollowSwitchedOnJumpsToTheCurrentSentenceEvenIfFollowedBefore)
{
    ReadAloud r;
    ASSERT_TRUE(r.ready());
    r.play();
    ASSERT_TRUE(r.waitSpoken(1));
    const TtsSentence first = r.sentences(kCh1).first();
    // Starting has already followed this sentence and noted its key. The jump expected below must
    // therefore come although the key hasn't changed.
    ASSERT_EQ(r.controller().lastFollowKey(), EpubTtsController::ttsFollowSentenceKey(first));
    // The jump made at the start has to be over before the spy is set up, or its end would be
    // counted as the one caused by the switch.
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r.reader));
    QSignalSpy jumps(r.reader, &EPUBReader::jumpEnded);
    r.controller().toggleTtsFollow();
    EXPECT_TRUE(r.tts().followTtsProgress());
    ASSERT_TRUE(QTest::qWaitFor([&] { return jumps.size() >= 1; }));
    EXPECT_EQ(r.reader->lastReadNodeId(), first.nodeId);
    // Off again: no jump.
    r.controller().toggleTtsFollow();
    EXPECT_FALSE(r.tts().followTtsProgress());
    // There is no event to wait for when nothing should happen, so a fixed time is given for a
    // stray jump to show itself.
    QTest::qWait(50);
    EXPECT_EQ(jumps.size(), 1);
}

// With no sentence and no chapter left, reading has to end by itself and tell the synthesiser to
// stop, without a press from the user.
TEST(EpubTtsController, TheLastSentenceOfTheBookEndsWithSpeechStopped)
{
    ReadAloud r(kCh3 + QStringLiteral("_2/11"));
    ASSERT_TRUE(r.ready());
    ASSERT_TRUE(r.playStored());
    ASSERT_TRUE(r.waitSpoken(1));
    EXPECT_EQ(r.lastSpoken(), QStringLiteral("Omega two."));
    // Cleared before the sentence ends, so that an empty list afterwards proves nothing was spoken
    // past the end of the book.
    r.synth.calls.clear();
    r.finishSentence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.controller().isActive(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.synth.calls.contains(QStringLiteral("stop")); }));
    EXPECT_TRUE(r.spoken().isEmpty());
}

// A synthesiser whose sentences sound and end inside speak() itself (an
// output that plays at once): reading still goes sentence by sentence
// through the book, each once, and ends at its end.
class AtOnceSynthesizer : public FakeSpeechSynthesizer
{
public:
    // Both signals go out before the coroutine ends, so a listener called directly hears that the
    // sentence is over while the call that spoke it is still open. The next sentence may then be
    // asked for from inside the previous one.
    QCoro::Task<> speak(QString text) override
    {
        // The same form of entry as the fake's own, so that spoken() and the comparisons with it
        // work for this class as well.
        calls << QStringLiteral("speak:") + text;
        emit started();
        emit completed();
        co_return;
    }
};

TEST(EpubTtsController, SentencesThatEndAsTheyAreSpokenAreEachReadOnceToTheEndOfTheBook)
{
    ReadAloud r;
    ASSERT_TRUE(r.ready());
    AtOnceSynthesizer synth;
    synth.availability[synth.currentEngine][QStringLiteral("en-US")] = true;
    r.tts().setSynthesizer(&synth);
    // The expected calls for the whole book, chapter by chapter in reading order. Comparing the
    // full lists catches a sentence skipped, read twice or out of turn.
    QStringList book;
    for (const QString &chapter : {kCh1, kCh2, kCh3})
        for (const TtsSentence &sentence : r.sentences(chapter))
            book << QStringLiteral("speak:") + sentence.text;
    // Makes sure the run is long enough to mean something; with few or no sentences the comparison
    // below would pass too easily.
    ASSERT_GT(book.size(), 30);
    QSignalSpy stopped(&r.tts(), &TtsManager::stopped);
    r.play();
    // The end of the book stops the speech.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() == 1; }, 20000));
    EXPECT_FALSE(r.controller().isActive());
    EXPECT_EQ(synth.spoken(), book);
    EXPECT_FALSE(r.state().isPlaying());
    // Ending the book leaves the last sentence as the saved place; it is neither cleared nor set
    // back to the start.
    EXPECT_EQ(r.storedBook()->ttsLocation, EpubTtsController::ttsLocationForSentence(r.sentences(kCh3).last()));
    // The local synthesiser goes out of scope before the fixture does, so the manager is given
    // back the fixture's own, which lives longer.
    r.tts().setSynthesizer(&r.synth);
}

// Each request to speak has a serial number, and a completion counts only if it carries the
// current one. Otherwise the late end of a replaced sentence would skip the one now sounding.
TEST(EpubTtsController, ACompletionOfAnOvertakenRequestIsDropped)
{
    ReadAloud r;
    ASSERT_TRUE(r.ready());
    r.play();
    ASSERT_TRUE(r.waitSpoken(1));
    const int index = r.controller().currentIndex();
    // One less than the current serial stands for the request before. The index and the number of
    // sentences spoken must both stay as they are; the same call with the current serial then
    // moves on by exactly one.
    r.tts().completionHandler(r.tts().requestSerial() - 1);
    QTest::qWait(20);
    EXPECT_EQ(r.controller().currentIndex(), index);
    EXPECT_EQ(r.spoken().size(), 1);
    r.tts().completionHandler(r.tts().requestSerial());
    ASSERT_TRUE(r.waitSpoken(2));
    EXPECT_EQ(r.controller().currentIndex(), index + 1);
}

TEST(EpubTtsController, TapToReadStartsAtTheTappedSentence)
{
    ReadAloud r;
    ASSERT_TRUE(r.ready());
    // The controller is handed the way from node id to chapter path as a function; here it is the
    // reader's own.
    const auto chapterOf = [&](const QString &node) { return r.reader->_getChapterPathFromNodeId(node); };
    // A node without sentences.
    EXPECT_FALSE(QCoro::waitFor(r.controller().jumpTtsToSentenceAt(SelectionPosition{kCh1 + QStringLiteral("_99"), 0, std::nullopt, std::nullopt},
                                                                   chapterOf)));
    // A node of a chapter outside the spine.
    EXPECT_FALSE(QCoro::waitFor(
        r.controller().jumpTtsToSentenceAt(SelectionPosition{QStringLiteral("OEBPS/nowhere.xhtml_1"), 0, std::nullopt, std::nullopt}, chapterOf)));
    // Neither refused tap may have started any speech.
    EXPECT_TRUE(r.spoken().isEmpty());

    // Offset 3 lies inside "Delta one.", which is read from its beginning. Reading wasn't active
    // before, so a tap can start it without a press of play.
    EXPECT_TRUE(QCoro::waitFor(
        r.controller().jumpTtsToSentenceAt(SelectionPosition{kCh2 + QStringLiteral("_3"), 3, std::nullopt, std::nullopt}, chapterOf)));
    ASSERT_TRUE(r.waitSpoken(1));
    EXPECT_EQ(r.lastSpoken(), QStringLiteral("Delta one."));
    EXPECT_TRUE(r.controller().isActive());
}

// A name's ruby comes once, in the chapter where the name first stands; the
// voice is given it wherever the name comes again, in any chapter.
TEST(EpubTtsController, ANameTheBookGivesRubyForOnceIsGivenThatRubyInLaterChapters)
{
    const QStringList chapters{QString::fromUtf16(u"<p><ruby>迷亭<rt>めいてい</rt></ruby>が来た。</p>"),
                               QString::fromUtf16(u"<p>迷亭は笑った。</p>"), QString::fromUtf16(u"<p>終わり。</p>")};
    // English is left out here because the book is Japanese; the voice and the mark for Japanese
    // are set below, before play, or the set-up dialog would come first.
    ReadAloud r(std::nullopt, QStringLiteral("ja"), false, {}, ReadAloudBook::build(QStringLiteral("ja"), chapters));
    ASSERT_TRUE(r.ready());
    r.synth.availability[r.synth.currentEngine][QStringLiteral("ja-JP")] = true;
    r.tts().markLanguageInitialized(TtsLanguage::japanese);
    r.play();
    ASSERT_TRUE(r.waitSpoken(1));
    r.finishSentence();
    ASSERT_TRUE(r.waitSpoken(2));
    EXPECT_EQ(r.spoken(), (QStringList{QStringLiteral("speak:") + QString::fromUtf16(u"迷亭が来た。"),
                                       QStringLiteral("speak:") + QString::fromUtf16(u"迷亭は笑った。")}));
    // One list of readings for each sentence spoken. Both cover the first two characters, the
    // name. In the first chapter the ruby stands in the sentence itself; in the second it doesn't,
    // and the reading carried over from the earlier chapter has the last field set to true.
    ASSERT_EQ(r.synth.readings.size(), 2);
    EXPECT_EQ(r.synth.readings[0], (QList<TextReading>{{0, 2, QString::fromUtf16(u"めいてい")}}));
    EXPECT_EQ(r.synth.readings[1], (QList<TextReading>{{0, 2, QString::fromUtf16(u"めいてい"), true}}));
}

// A book marked "und" has no usable language code, so play has to ask before it can choose a
// voice.
TEST(EpubTtsController, TheBookLanguageIsAskedOncePerBook)
{
    ReadAloud r(std::nullopt, QStringLiteral("und"));
    ASSERT_TRUE(r.ready());
    r.play();
    BookLanguageDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = visibleDialog<BookLanguageDialog>()) != nullptr; }));
    auto *choices = dialog->findChild<QComboBox *>();
    ASSERT_NE(choices, nullptr);
    // Picked by the entry's code and not by its position, so the order and the wording of the list
    // may change.
    choices->setCurrentIndex(choices->findData(QStringLiteral("en")));
    dialog->accept();
    ASSERT_TRUE(r.waitSpoken(1));
    // The answer goes both to the database row and to the book the open reader holds. The row
    // keeps it for later windows; the reader's copy keeps the next sentence from asking again.
    EXPECT_EQ(r.storedBook()->language, QStringLiteral("en"));
    EXPECT_EQ(r.reader->book()->language, QStringLiteral("en"));
    r.finishSentence();
    ASSERT_TRUE(r.waitSpoken(2));
    EXPECT_EQ(visibleDialog<BookLanguageDialog>(), nullptr);
}

TEST(EpubTtsController, ACancelledSetUpDialogEndsQuietly)
{
    // English isn't marked as initialised here, which is what brings up the set-up dialog.
    ReadAloud r(std::nullopt, QStringLiteral("en"), false);
    ASSERT_TRUE(r.ready());
    r.play();
    TtsLanguageSetupDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = visibleDialog<TtsLanguageSetupDialog>()) != nullptr; }));
    dialog->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleDialog<TtsLanguageSetupDialog>() == nullptr; }));
    // Gives anything that might still follow the closed dialog time to appear: speech, a playing
    // state or a message. Cancelling is the user's choice and not an error, so there must be no
    // snack bar either.
    QTest::qWait(50);
    EXPECT_FALSE(r.controller().isActive());
    EXPECT_FALSE(r.state().isPlaying());
    EXPECT_TRUE(r.spoken().isEmpty());
    EXPECT_EQ(CopyableSnackBar::current(r.reader), nullptr);
}

// Two kinds of error. A language without a voice only warns and reading stays active; a sentence
// that can't be played ends the reading. Each has its own message.
TEST(EpubTtsController, ErrorsShowASnackBar)
{
    ReadAloud r;
    ASSERT_TRUE(r.ready());
    r.play();
    ASSERT_TRUE(r.waitSpoken(1));
    emit r.synth.started();
    emit r.synth.errorOccurred(QStringLiteral("unsupported_language:de-DE"));
    // Read directly after the signal with no wait: the bar has to be there by the time the emit
    // returns.
    CopyableSnackBar *bar = CopyableSnackBar::current(r.reader);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), QStringLiteral("No installed voice supports de-DE on this device. Try installing a "
                                             "language pack in system settings."));
    EXPECT_EQ(bar->displayDurationMs(), 4000);
    EXPECT_TRUE(r.controller().isActive()); // speech goes on as the synthesiser can
    emit r.synth.errorOccurred(QStringLiteral("audio device busy"));
    bar = CopyableSnackBar::current(r.reader);
    ASSERT_NE(bar, nullptr);
    // Plain words, the engine's own line behind Details.
    EXPECT_EQ(bar->message(), QStringLiteral("The voice could not be played."));
    EXPECT_EQ(bar->content()->details(), QStringLiteral("TTS error: audio device busy"));
    EXPECT_FALSE(r.controller().isActive()); // the sentence failed: reading ends

    // The failure of a sentence already overtaken (tap to read elsewhere)
    // leaves the one sounding now alone.
    r.play();
    // The calls aren't cleared in this test, so the counts add up: 1 for the first play, 2 for
    // this one, 3 for the tapped sentence and 4 for the one after it.
    ASSERT_TRUE(r.waitSpoken(2));
    const auto chapterOf = [&](const QString &node) { return r.reader->_getChapterPathFromNodeId(node); };
    ASSERT_TRUE(QCoro::waitFor(r.controller().jumpTtsToSentenceAt(
        SelectionPosition{kCh2 + QStringLiteral("_3"), 3, std::nullopt, std::nullopt}, chapterOf)));
    ASSERT_TRUE(r.waitSpoken(3));
    // The tapped sentence has had no start event yet, so this failure is put down to the one it
    // replaced. Reading stays active, and the tapped sentence can still end normally and lead to
    // the next.
    emit r.synth.errorOccurred(QStringLiteral("audio device busy"));
    EXPECT_TRUE(r.controller().isActive());
    r.finishSentence();
    ASSERT_TRUE(r.waitSpoken(4));
}

// The book in a reader window as the program makes one: the host window
// with its two channel ends, the window's context inside it; closed as a
// window manager closes it (the close handshake, then the host goes).
struct HostedReadAloud
{
    ReaderWindow w; // the fresh home and the library row
    FakeSpeechSynthesizer synth;
    // Comes before the timers, which are built on it; members are initialised in the order they
    // are declared.
    FakeClock clock;
    FakeTimerSource timers{clock};
    // Both pointers turn null by themselves when their object is deleted, which is how the test
    // sees that closing really took the window and the reader down.
    QPointer<SubHostWindow> host;
    QPointer<EPUBReader> reader;

    HostedReadAloud()
    {
        BooksCompanion others;
        others.language = std::optional<QString>(QStringLiteral("en"));
        const QString uuid = w.addBookBytes(QStringLiteral("read.epub"), ReadAloudBook::build(), others);
        ReaderWindowArguments arguments;
        arguments.bookUuid = uuid;
        const std::optional<Book> book =
            AppDatabase(AppDatabase::openConnection()).getBookByUuid(uuid, QStringLiteral("guest"));
        arguments.filePath = book ? book->filePath : QString();
        arguments.format = QStringLiteral("epub");
        arguments.title = QStringLiteral("Read Aloud");
        host = new SubHostWindow;
        // The close delay now runs on the fake clock, so a test lets it pass by advancing the
        // clock and doesn't have to wait in real time.
        host->closeDelegate()->setTimerSource(&timers);
        host->resize(900, 800);
        const WindowChannels channels{nullptr, host->appWindowControlChannel(), host->appVisionOcrChannel()};
        w.context =
            new WindowContext({QStringLiteral("standalone_reader"), arguments.toJson()}, nullptr, host, channels, host);
        host->setContext(w.context);
        host->show();
        w.context->main();
        // An early return here or below leaves the reader pointer null. It is set only after the
        // window has settled, so asserting that pointer in a test covers the whole set-up.
        if (!waitFor([this] { return w.reader() != nullptr; }))
            return;
        if (!ReaderWindow::waitSettled(w.reader()))
            return;
        reader = w.reader();
        synth.availability[synth.currentEngine][QStringLiteral("en-US")] = true;
        w.context->ttsManager().setSynthesizer(&synth);
        w.context->ttsManager().markLanguageInitialized(TtsLanguage::english);
    }
    // Does nothing if the host has already closed and gone, since the pointer is null by then and
    // deleting null is allowed.
    ~HostedReadAloud() { delete host.data(); }

    // Mouse events as the window delivers them, at a point of the view.
    void mouse(QEvent::Type type, const QPointF &viewPoint, Qt::MouseButtons buttons)
    {
        ReadingView *view = reader->readingView();
        // The event goes to the innermost child under the point, or to the view itself where no
        // child is. The position is then carried over global coordinates into that widget's own.
        QWidget *target = view->childAt(viewPoint.toPoint());
        target = target ? target : view;
        const QPointF global = QPointF(view->mapToGlobal(QPoint(0, 0))) + viewPoint;
        const QPointF local = global - QPointF(target->mapToGlobal(QPoint(0, 0)));
        QMouseEvent event(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        // Delivered before the call returns, so the event can live on the stack.
        QApplication::sendEvent(target, &event);
    }
    // The order in which Qt reports a double click: the second press arrives as a double-click
    // event in place of a press, and each press has its release.
    void doubleClick(const QPointF &p)
    {
        mouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
        mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
    }
};

// Without an audio device the first sentence fails. Reading ends there: a
// double click then selects the word rather than trying the sentence again,
// and the window closes without touching what its host already let go of.
TEST(EpubTtsController, AfterAFailedSentenceADoubleClickSelectsAndTheWindowCloses)
{
    HostedReadAloud r;
    ASSERT_TRUE(r.reader);
    EpubTtsController &controller = *r.reader->ttsController();
    controller.handleTtsPlayPause();
    ASSERT_TRUE(waitFor([&] { return r.synth.spoken().size() == 1; }));
    // Fails before any start event, as it does when there is no device to play on.
    emit r.synth.errorOccurred(QStringLiteral("No audio output device: none"));
    ASSERT_NE(CopyableSnackBar::current(r.reader), nullptr);
    EXPECT_EQ(CopyableSnackBar::current(r.reader)->message(),
              QStringLiteral("Read-aloud needs a sound output, and none was found. Connect speakers or headphones, "
                             "then try again."));
    EXPECT_EQ(CopyableSnackBar::current(r.reader)->content()->details(),
              QStringLiteral("TTS error: No audio output device: none"));
    EXPECT_FALSE(controller.isPlaying()); // the play button shows play again
    // Taken away so that a bar seen at the end could only come from a new attempt to speak.
    CopyableSnackBar::current(r.reader)->dismiss();

    // "Beta" in the second paragraph.
    const QString beta = kCh1 + QStringLiteral("_3");
    // The boxes are asked for only once the page is still; a jump in progress would move the word
    // away from under the click.
    ASSERT_TRUE(ReaderWindow::waitJumpSettled(r.reader));
    // A range just past the word's first letter, so the click lands within "Beta" and not at its
    // edge.
    const QList<QRectF> boxes = r.reader->readingView()->rangeRects(beta, 1, 2);
    ASSERT_FALSE(boxes.isEmpty());
    // The word's bounds come from the window's text analyser, whose tables
    // load once, from the window's start: a double click before that waits
    // for them (seconds on a busy machine), as the first one of a program
    // whose earlier tests had not loaded them did here.
    ASSERT_TRUE(waitFor([&] { return r.w.context->localTextAnalyser().isPreloaded(); }));
    r.doubleClick(boxes.first().center());
    const SelectionNotifier &selection = r.w.context->selectionNotifier();
    // Both ends alone are not enough: a selection whose start equals its end holds no text.
    const auto selected = [&] {
        const SelectionState &state = selection.state();
        return state.hasBothEnds() && state.start != state.end;
    };
    EXPECT_TRUE(waitFor(selected));
    EXPECT_EQ(r.reader->selectionController()->getSelectedText(), QStringLiteral("Beta"));
    QTest::qWait(20);
    // Still only the first attempt: the double click was taken as a selection and not as a tap to
    // read.
    EXPECT_EQ(r.synth.spoken().size(), 1);
    EXPECT_EQ(CopyableSnackBar::current(r.reader), nullptr);

    EXPECT_FALSE(r.host->close()); // held back while the app side hears of it
    // Lets the held-back close run out on the fake clock. The host is then deleted and the reader
    // inside it goes too.
    r.clock.advanceMs(SubWindowCloseDelegate::closeDelayMs);
    EXPECT_TRUE(waitFor([&] { return r.host.isNull(); }));
    EXPECT_TRUE(r.reader.isNull());
}

// Each sentence stores its place by writing that column only: a change made
// meanwhile through another connection is kept.
TEST(EpubTtsController, PositionWritesKeepOtherColumns)
{
    ReadAloud r(kCh2 + QStringLiteral("_4/0"));
    ASSERT_TRUE(r.ready());
    {
        // The rename comes after the reader has loaded its book, so the reader's copy still has
        // the old title. Writing that whole copy back would undo the rename. The braces close this
        // connection before reading begins.
        AppDatabase db(AppDatabase::openConnection());
        BooksCompanion fields;
        fields.title = QStringLiteral("Renamed elsewhere");
        ASSERT_TRUE(db.updateBookFields(r.uuid, QStringLiteral("guest"), fields));
    }
    ASSERT_TRUE(r.playStored());
    // Twenty sentences mean twenty writes of the place, each of which could overwrite the title.
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(r.waitSpoken(i));
        EXPECT_EQ(r.lastSpoken(), QStringLiteral("Filler %1.").arg(i));
        // The twentieth is left unfinished, so the saved place compared below is still its own and
        // not that of the sentence after it.
        if (i < 20)
            r.finishSentence();
    }
    const std::optional<Book> stored = r.storedBook();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title, QStringLiteral("Renamed elsewhere"));
    EXPECT_EQ(stored->ttsLocation, EpubTtsController::ttsLocationForSentence(r.sentence(kCh2, QStringLiteral("Filler 20."))));
}

// Choosing the current page drops the saved place, which is one more write to the row. As with the
// writes for each sentence, a title changed through another connection has to survive it.
TEST(EpubTtsController, ReadFromCurrentPageClearsOnlyThePosition)
{
    ReadAloud r(kCh2 + QStringLiteral("_2/0"));
    ASSERT_TRUE(r.ready());
    {
        AppDatabase db(AppDatabase::openConnection());
        BooksCompanion fields;
        fields.title = QStringLiteral("Renamed elsewhere");
        ASSERT_TRUE(db.updateBookFields(r.uuid, QStringLiteral("guest"), fields));
    }
    r.play();
    TtsPositionMismatchDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = visibleDialog<TtsPositionMismatchDialog>()) != nullptr; }));
    dialog->readFromCurrentPageButton()->click();
    ASSERT_TRUE(r.waitSpoken(1));
    EXPECT_EQ(r.storedBook()->title, QStringLiteral("Renamed elsewhere"));
}

// Reading that follows the voice into the next chapter takes the contents
// mark along, as the page and the progress do: the view's own reports are
// held back while the follow jump runs.
TEST(EpubTtsControllerViews, TheContentsMarkFollowsReadingIntoTheNextChapter)
{
    struct Case
    {
        const char *name;
        QString pagination;
        QString writingMode;
    };
    const QList<Case> cases{
        {"paged", QStringLiteral("true"), QStringLiteral("horizontal-tb")},
        {"scroll", QStringLiteral("false"), QStringLiteral("horizontal-tb")},
        {"vertical", QStringLiteral("false"), QStringLiteral("vertical-rl")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // "Beta two.", the last sentence of the first chapter.
        ReadAloud r(kCh1 + QStringLiteral("_3/10"), QStringLiteral("en"), true,
                    {{QStringLiteral("reader_{uuid}_writing_mode"), c.writingMode},
                     {QStringLiteral("reader_horizontal_pagination"), c.pagination}});
        ASSERT_TRUE(r.ready());
        // Following is off by default and only the first sentence is followed without it, so the
        // page wouldn't go along into the next chapter.
        r.tts().setFollowTtsProgress(true);
        // The mark has to stand on chapter one at first, otherwise its later place would prove
        // nothing.
        ASSERT_EQ(r.reader->currentTocPath().value_or(QString()).toStdString(), kCh1.toStdString());
        r.play();
        ASSERT_TRUE(r.waitSpoken(1));
        EXPECT_EQ(r.lastSpoken(), QStringLiteral("Beta two."));
        r.finishSentence();
        ASSERT_TRUE(r.waitSpoken(2));
        EXPECT_EQ(r.lastSpoken(), QStringLiteral("Chapter Two"));
        // First the chapter has to change, then the jump has to finish. The mark is compared only
        // after that, because it is the settled state that counts.
        ASSERT_TRUE(waitFor([&] { return r.reader->currentChapterPath() == kCh2; }));
        ASSERT_TRUE(ReaderWindow::waitJumpSettled(r.reader, kLoadedMachineWaitMs));
        EXPECT_EQ(r.reader->currentTocPath().value_or(QString()).toStdString(), kCh2.toStdString());
        ASSERT_EQ(r.reader->tocPanels().size(), 1);
        // The reader's own value and the one shown by the panel are checked separately, as the
        // first could be right while the panel still marks the old chapter.
        EXPECT_EQ(r.reader->tocPanels().first()->currentPath().value_or(QString()).toStdString(), kCh2.toStdString());
    }
}

// In each view the sentence read is highlighted and the play button shows
// pause. With QUORVEL_READ_ALOUD_SHOTS set, the window (and the mismatch
// dialog) are written there as PNG files to be looked at.
TEST(EpubTtsControllerViews, PlayingInEachView)
{
    struct Case
    {
        const char *name;
        QString pagination;
        QString writingMode;
        EPUBReader::ViewKind kind;
    };
    const QList<Case> cases{
        {"paged", QStringLiteral("true"), QStringLiteral("horizontal-tb"), EPUBReader::ViewKind::Paginated},
        {"scroll", QStringLiteral("false"), QStringLiteral("horizontal-tb"), EPUBReader::ViewKind::Continuous},
        {"vertical", QStringLiteral("false"), QStringLiteral("vertical-rl"), EPUBReader::ViewKind::Vertical},
    };
    // Empty when the variable isn't set. The checks in the loop run either way; only the pictures
    // depend on it.
    const QString shots = qEnvironmentVariable("QUORVEL_READ_ALOUD_SHOTS");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadAloud r(kCh1 + QStringLiteral("_2/11"), QStringLiteral("en"), true,
                    {{QStringLiteral("reader_{uuid}_writing_mode"), c.writingMode},
                     {QStringLiteral("reader_horizontal_pagination"), c.pagination}});
        ASSERT_TRUE(r.ready());
        EXPECT_EQ(r.reader->viewKind(), c.kind);
        // The play button checked below is on the progress overlay's card, so the reader's bars
        // are brought up first.
        r.reader->setShowAppBar(true);
        r.play();
        ASSERT_TRUE(r.waitSpoken(1));
        emit r.synth.started();
        EXPECT_EQ(r.lastSpoken(), QStringLiteral("Alpha two."));
        ASSERT_NE(r.reader->progressOverlay(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return r.reader->progressOverlay()->card()->playButton()->icon() == ReaderChromeStyle::Icon::Pause;
        }));
        // The jump and a short pause let the page and its highlight come to rest before a picture
        // is taken.
        ReaderWindow::waitJumpSettled(r.reader);
        QTest::qWait(300);
        if (!shots.isEmpty())
            r.window.window->grab().save(QDir(shots).filePath(QStringLiteral("read-aloud-%1.png").arg(QLatin1String(c.name))));
    }
    // The part below only makes a picture of the dialog; what the dialog does is tested elsewhere,
    // so it is left out when no pictures are wanted.
    if (shots.isEmpty())
        return;
    ReadAloud r(kCh2 + QStringLiteral("_2/0"));
    ASSERT_TRUE(r.ready());
    r.play();
    TtsPositionMismatchDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = visibleDialog<TtsPositionMismatchDialog>()) != nullptr; }));
    QTest::qWait(200);
    dialog->grab().save(QDir(shots).filePath(QStringLiteral("read-aloud-mismatch.png")));
    dialog->cancelButton()->click();
    ASSERT_TRUE(r.waitSpoken(1));
}

// Starting at the start of the book, the first sentence is on the page:
// following it moves nothing, so no chip offers to return to where the
// reader already is.
TEST(EpubTtsControllerViews, StartingAtTheStartOffersNoReturn)
{
    // The same start in each of the three views. The vertical one is set per book, so its key has
    // the placeholder that the fixture fills in.
    const QList<std::pair<const char *, QList<std::pair<QString, QString>>>> cases{
        {"paged", {{QStringLiteral("reader_horizontal_pagination"), QStringLiteral("true")}}},
        {"scroll", {{QStringLiteral("reader_horizontal_pagination"), QStringLiteral("false")}}},
        {"vertical",
         {{QStringLiteral("reader_{uuid}_writing_mode"), QStringLiteral("vertical-rl")},
          {QStringLiteral("reader_horizontal_pagination"), QStringLiteral("false")}}},
    };
    for (const auto &[name, settings] : cases) {
        SCOPED_TRACE(name);
        ReadAloud r(std::nullopt, QStringLiteral("en"), true, settings);
        ASSERT_TRUE(r.ready());
        // Following is on, so the start really does try to follow. The check is that this makes no
        // jump worth returning from.
        r.tts().setFollowTtsProgress(true);
        r.play();
        ASSERT_TRUE(r.waitSpoken(1));
        EXPECT_EQ(r.lastSpoken(), QStringLiteral("Chapter One"));
        // An offer to return could only come once the jump is over, so looking earlier might miss
        // it.
        ASSERT_TRUE(ReaderWindow::waitJumpSettled(r.reader));
        EXPECT_FALSE(r.reader->showReturnBubble());
    }
}
