// The selection coordinator over made-up page texts: hit tests, token
// selection, snapping of finished selections, publication, highlights.
#include "pdf/pdf_locators.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"

#include "pdf_selection_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

namespace {

// Drives a real coordinator and viewer over page texts that the tests make up, and compares what
// gets selected, published and announced. The tests are synchronous: run() blocks on one coroutine
// through QCoro::waitFor, while settle() pumps events until the viewer and the coordinator are
// both idle. A drag test sets a range on the viewer, lets the coordinator snap it, then reads the
// snapshot, the notifier state or the viewer's selection. Results may only be read after settling,
// because publication follows the viewer's change asynchronously.
template <typename T>
T run(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

QCoro::Task<bool> installedTokenizer()
{
    co_return true;
}

// No tokens (the rule-based splitter stands in), once the gate opens.
QCoro::Task<QList<SegmentAnalysisResult>> analysedAfter(QFuture<void> gate, QList<LanguageSegment> segments)
{
    // Both parameters are taken by value because the coroutine frame has to own them across this
    // suspension; references could dangle by the time the gate opens.
    co_await gate;
    // One default result per segment, so the answer has the same length as the request even though
    // it carries no tokens.
    co_return QList<SegmentAnalysisResult>(segments.size());
}

// Adds a coordinator, with its own settings and notifier, to the shared viewer fixture. The
// coordinator is declared last and holds on to the others, so it must also be the first to go.
class CoordinatorTest : public SelectionFixture
{
protected:
    ReaderSettingsManager settings;
    SelectionNotifier notifier;
    std::unique_ptr<PdfSelectionCoordinator> coordinator;

    void SetUp() override
    {
        // The base goes first: the coordinator's constructor needs the controller and cache that
        // the fixture provides.
        SelectionFixture::SetUp();
        coordinator = std::make_unique<PdfSelectionCoordinator>(controller(), cache, settings, notifier);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the coordinator goes while the controller and cache it was built
        // on are still there.
        coordinator.reset();
        SelectionFixture::TearDown();
    }

    // Pumps until the viewer and the coordinator have nothing left to do.
    void settle()
    {
        // The bound turns a selection that keeps changing into a failure instead of a hang.
        for (int i = 0; i < 200; ++i) {
            pumpEvents(5);
            // Idle is checked twice with another pump between, since events still queued at the
            // first check can start a new step, for instance when a snapped range changes the
            // viewer's selection again.
            if (!controller().hasPendingTextSelectionChange() && coordinator->runningSteps() == 0) {
                pumpEvents(5);
                if (!controller().hasPendingTextSelectionChange() && coordinator->runningSteps() == 0)
                    return;
            }
        }
        // FAIL() returns from settle() only; the calling test runs on and may report further
        // mismatches.
        FAIL() << "never settled";
    }

    void setText(const PdfPageText &text) { source.texts.insert(text.pageNumber, text); }

    // Without a snapshot this gives an empty string, so a comparison fails cleanly instead of
    // dereferencing an empty optional.
    QString published() const { return coordinator->snapshot() ? coordinator->snapshot()->text : QString(); }

    // A drag that ended: the viewer's selection from one character to
    // another, left to the coordinator to snap and publish.
    void finishedDrag(const PdfPageText &text, int from, int to)
    {
        // Both indices name characters that are included, and from may be greater than to for a
        // backward drag. The task is not awaited by itself: settle() pumps the viewer's change as
        // well as the snapping and publishing that follow it.
        auto task = controller().setTextSelectionPointRange({text, from}, {text, to});
        settle();
    }
};

TEST_F(CoordinatorTest, HitTestsFindTheCharacterUnderOrNearestWithinTheTolerance)
{
    const PdfPageText text = lineText(2, QStringLiteral("alpha beta"));
    setText(text);
    const std::optional<PdfCharHit> hit = run(coordinator->hitTestCharacter(charCentreInDocument(text, 7)));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->page.pageNumber, 2);
    EXPECT_EQ(hit->charIndex, 7);
    // 9 pt below the line's middle: within 10 pt of a centre; 11 pt: nothing.
    EXPECT_EQ(run(coordinator->hitTestCharacter(charCentreInDocument(text, 7, {0, -9})))->charIndex, 7);
    EXPECT_FALSE(run(coordinator->hitTestCharacter(charCentreInDocument(text, 7, {0, -11}))));
    // The gap between pages belongs to no page.
    EXPECT_FALSE(run(coordinator->hitTestCharacter(QPointF(300, 804))));
}

// A drag starts where a user presses: often in the margin a little before
// the first letter of a line, where the nearest centre of a large letter is
// beyond the tolerance. With the drag's line reach the line's nearest
// character is hit; far away, or beside no line, nothing is.
TEST_F(CoordinatorTest, DragHitsReachTheLineBesideThePointButNotEmptySpace)
{
    // A title of 40 x 48 pt letters over two lines, and a vertical column.
    PdfPageText text;
    // Boxes read left, top, right, bottom with y growing upwards, so a top of 700 lies above a
    // bottom of 652. The line breaks, characters 2 and 5, have zero-width boxes at their line's
    // right edge.
    text.pageNumber = 1;
    text.text = QStringLiteral("Ab\nCd\n縦書");
    const QList<PdfTextRect> boxes = {
        {100, 700, 140, 652}, {140, 700, 180, 652}, {180, 700, 180, 652},
        {100, 600, 140, 552}, {140, 600, 180, 552}, {180, 600, 180, 552},
        {400, 500, 420, 480}, {400, 480, 420, 460},
    };
    text.charRects = boxes;
    // Each fragment is one line and includes its line break: characters 0 to 2, 3 to 5, and 6 to 7
    // for the vertical column.
    for (const auto &[start, length, direction] :
         QList<std::tuple<int, int, QString>>{{0, 3, "ltr"}, {3, 3, "ltr"}, {6, 2, "vrtl"}}) {
        PdfTextFragment fragment;
        fragment.start = start;
        fragment.length = length;
        fragment.direction = direction;
        fragment.charRects = boxes.mid(start, length);
        text.fragments.append(fragment);
    }
    setText(text);
    struct Case
    {
        const char *name;
        QPointF pagePoint;
        std::optional<int> plain;  // the default hit test (clicks)
        std::optional<int> drag;   // with the drag's line reach
    };
    // The first letter's centre is (120, 676). A press at (120, 680) is 4 pt away and hits in both
    // modes; one at (97, 695) is about 30 pt away, so only the line reach finds it. After the
    // first line's end the answer is letter 1, not the line break at 2. For the vertical column
    // the reach runs along the column: 5 pt above its top hits character 6, 20 pt to its side hits
    // nothing.
    const QList<Case> cases = {
        {"on a letter", {120, 680}, 0, 0},
        {"3 pt before the title, near its top", {97, 695}, std::nullopt, 0},
        {"5 pt before the title, just over its top", {95, 703}, std::nullopt, 0},
        {"12 pt before the second line", {88, 560}, std::nullopt, 3},
        {"just after the first line's end", {185, 660}, std::nullopt, 1},
        {"beyond the reach before the line", {100 - PdfSelectionCoordinator::kDragLineReach - 1, 676},
         std::nullopt, std::nullopt},
        {"in the margin between the lines", {95, 626}, std::nullopt, std::nullopt},
        {"far above the title", {120, 760}, std::nullopt, std::nullopt},
        {"5 pt above a vertical column", {410, 505}, std::nullopt, 6},
        {"beside a vertical column", {380, 490}, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are written in page coordinates, but hit tests take document coordinates, so
        // each point is converted first.
        const QPointF document = *controller().pagePointToDocument(1, c.pagePoint);
        const std::optional<PdfCharHit> plain = run(coordinator->hitTestCharacter(document));
        EXPECT_EQ(plain ? std::optional<int>(plain->charIndex) : std::nullopt, c.plain);
        const std::optional<PdfCharHit> drag = run(coordinator->hitTestCharacter(
            document, PdfSelectionCoordinator::kHitTolerance, PdfSelectionCoordinator::kDragLineReach));
        EXPECT_EQ(drag ? std::optional<int>(drag->charIndex) : std::nullopt, c.drag);
    }
}

TEST_F(CoordinatorTest, ClicksBetweenWordsSelectTheNearerWordWithinTenPoints)
{
    // "alpha beta": "a" ends at 140, the gap runs to 152, "b" starts there.
    const PdfPageText text = lineText(1, QStringLiteral("alpha beta"));
    setText(text);
    // A click selects a whole word whatever the setting says, so both values must give the same
    // results.
    for (const bool smart : {false, true}) {
        settings.setSmartSelection(smart);
        // 2 pt right of the gap's middle: nearer to "b" (centre 156) than "a" (136).
        EXPECT_TRUE(run(coordinator->selectTokenAt(*controller().pagePointToDocument(1, {148, 694}))));
        settle();
        EXPECT_EQ(published(), QStringLiteral("beta")) << smart;
        // The mirror case: 144 is 8 pt from the centre of "a" and 12 pt from that of "b".
        EXPECT_TRUE(run(coordinator->selectTokenAt(*controller().pagePointToDocument(1, {144, 694}))));
        settle();
        EXPECT_EQ(published(), QStringLiteral("alpha")) << smart;
        // 11 pt above the line: nothing selected, the selection stays.
        EXPECT_FALSE(run(coordinator->selectTokenAt(*controller().pagePointToDocument(1, {156, 711}))));
        settle();
        EXPECT_EQ(published(), QStringLiteral("alpha")) << smart;
    }
}

TEST_F(CoordinatorTest, FinishedDragsKeepTheirCharactersOrGrowToWholeWords)
{
    const PdfPageText text = lineText(1, QStringLiteral("alpha beta gamma"));
    setText(text);
    settings.setSmartSelection(false);
    // Characters 2 to 8 run from "p" to "t", both included. With smart selection off they are
    // published as they are; with it on, the same drag grows to 0 to 9.
    finishedDrag(text, 2, 8);
    EXPECT_EQ(published(), QStringLiteral("pha bet"));
    settings.setSmartSelection(true);
    finishedDrag(text, 2, 8);
    EXPECT_EQ(published(), QStringLiteral("alpha beta"));
    EXPECT_EQ(controller().textSelectionStart()->index, 0);
    EXPECT_EQ(controller().textSelectionEnd()->index, 9);
    // Backwards, across a start on the blank.
    finishedDrag(text, 12, 5);
    // Index 5 is the blank, which belongs to no word, so the start stays there and the blank is
    // kept. The other end, 12, lies inside "gamma" and grows to its last letter.
    EXPECT_EQ(published(), QStringLiteral(" beta gamma"));
    // Ends on quotes outside any word settle too (each pass is a new set).
    const PdfPageText quoted = lineText(2, QStringLiteral("say ' it '' now"));
    setText(quoted);
    // Characters 4 and 10 are both quotes. The check is that snapping comes to rest: settle()
    // would fail if each pass kept triggering another.
    finishedDrag(quoted, 4, 10);
    EXPECT_TRUE(coordinator->snapshot());
    EXPECT_EQ(coordinator->runningSteps(), 0);
}

TEST_F(CoordinatorTest, AWhiteSpaceSelectionClearsThePublishedOne)
{
    const PdfPageText text = lineText(1, QStringLiteral("alpha  beta"));
    setText(text);
    // The setting is left untouched, so getting "alpha" from a drag over its first three letters
    // relies on word growth being on by default.
    finishedDrag(text, 0, 2);
    ASSERT_EQ(published(), QStringLiteral("alpha"));
    QSignalSpy cleared(&notifier, &SelectionNotifier::changed);
    // Characters 5 and 6 are the two blanks. Such a selection must not leave the old word
    // published: both the snapshot and the notifier's start have to go.
    finishedDrag(text, 5, 6);
    EXPECT_FALSE(coordinator->snapshot());
    EXPECT_FALSE(notifier.state().start);
    // At least one notification is required; the exact number is left open.
    EXPECT_GE(cleared.count(), 1);
}

TEST_F(CoordinatorTest, ANewDragWhileTheLastIsSnappedPublishesOnlyTheNewer)
{
    // Token bounds wait at a gate, as a slow analyser would.
    auto gate = std::make_shared<Gate>();
    TextAnalysisHooks slow;
    slow.isJapaneseTokenizerInstalled = [] { return installedTokenizer(); };
    // The lambda only forwards to a free coroutine. Were it a coroutine itself, its captured gate
    // would live in the closure and not in the coroutine's frame.
    slow.analyzeSegments = [gate](QList<LanguageSegment> segments) { return analysedAfter(gate->future(), segments); };
    PdfTextCache slowCache(source, {}, slow, timers);
    // Replaces the fixture's coordinator with one that reads through the slow cache.
    coordinator = std::make_unique<PdfSelectionCoordinator>(controller(), slowCache, settings, notifier);
    const PdfPageText text = lineText(1, QStringLiteral("alpha beta gamma"));
    setText(text);
    settings.setSmartSelection(true);
    QSignalSpy published(coordinator.get(), &PdfSelectionCoordinator::changed);
    // The first drag lies in "alpha", the second in "gamma". Events are pumped between them so
    // that the first one's snapping can start and be waiting when the second arrives.
    auto first = controller().setTextSelectionPointRange({text, 1}, {text, 2});
    pumpEvents();
    auto second = controller().setTextSelectionPointRange({text, 12}, {text, 13});
    pumpEvents();
    // Nothing may be published while token bounds are outstanding, not even the unsnapped range.
    EXPECT_EQ(published.count(), 0);
    gate->open();
    settle();
    // Exactly one signal: the overtaken drag must drop its result after the gate opens, instead of
    // publishing "alpha" first.
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(this->published(), QStringLiteral("gamma"));
    // The slow cache is a local and dies when this test body ends, before TearDown, so the
    // coordinator using it has to be destroyed here.
    coordinator.reset();
}

TEST_F(CoordinatorTest, AHighlightOverThreePagesComesBackAsItsTwoEnds)
{
    setText(lineText(4, QStringLiteral("end of four")));
    setText(lineText(5, QStringLiteral("all of five")));
    setText(lineText(6, QStringLiteral("six starts")));
    // Offset 7 is the "f" of "four" and the exclusive end 3 closes "six". Both fall on word edges,
    // so growing to whole words would not move them.
    const Highlight highlight{QStringLiteral("h"), pdfNodeId(4), 7, pdfNodeId(6), 3, 0xFFFFEB3B, {}, {}};
    EXPECT_TRUE(run(coordinator->selectHighlight(highlight)));
    settle();
    ASSERT_TRUE(coordinator->snapshot());
    const PdfSelectionSnapshot &snapshot = *coordinator->snapshot();
    // Only the two end pages become ranges. Page 5 is left out of the snapshot and its text,
    // although the viewer does select it.
    ASSERT_EQ(snapshot.ranges.size(), 2);
    EXPECT_EQ(snapshot.ranges[0].pageNumber(), 4);
    EXPECT_EQ(snapshot.ranges[0].start, 7);
    EXPECT_EQ(snapshot.ranges[1].pageNumber(), 6);
    EXPECT_EQ(snapshot.ranges[1].end, 3);
    EXPECT_EQ(snapshot.text, QStringLiteral("four\nsix"));
    EXPECT_EQ(snapshot.start, (SelectionPosition{pdfNodeId(4), 7, QStringLiteral("f"), std::nullopt}));
    // The end is exclusive, so it names no character and its character string stays empty.
    EXPECT_EQ(snapshot.end, (SelectionPosition{pdfNodeId(6), 3, QString(), std::nullopt}));
    EXPECT_EQ(notifier.state().start, snapshot.start);
    EXPECT_EQ(notifier.state().end, snapshot.end);
    // The viewer shows all three pages selected.
    EXPECT_EQ(controller().selectedTextRanges().size(), 3);

    // Each of these has one good end on page 6 and one that cannot be used: a node that is not a
    // PDF page, or page 60. One bad end is enough to refuse the whole highlight.
    const Highlight epub{QStringLiteral("e"), QStringLiteral("c.xhtml_3"), 0, pdfNodeId(6), 3, 0, {}, {}};
    const Highlight beyond{QStringLiteral("b"), pdfNodeId(6), 0, pdfNodeId(60), 3, 0, {}, {}};
    EXPECT_FALSE(run(coordinator->selectHighlight(epub)));
    EXPECT_FALSE(run(coordinator->selectHighlight(beyond)));
}

TEST_F(CoordinatorTest, TheSnapshotCarriesTheSentenceAndExclusiveEnd)
{
    const PdfPageText text = lineText(3, QStringLiteral("One two. Three four five."));
    setText(text);
    settings.setSmartSelection(true);
    // Characters 16 and 17 are the "ou" of "four", which grows to 15 up to, but not including, 19.
    finishedDrag(text, 16, 17);
    ASSERT_TRUE(coordinator->snapshot());
    const PdfSelectionSnapshot &snapshot = *coordinator->snapshot();
    EXPECT_EQ(snapshot.text, QStringLiteral("four"));
    EXPECT_EQ(snapshot.sentence, QStringLiteral("Three four five."));
    // The offset counts from the sentence's start: the sentence begins at 9 and the word at 15,
    // giving 6.
    EXPECT_EQ(snapshot.sentenceOffset, 6);
    EXPECT_EQ(snapshot.start.offset, 15);
    EXPECT_EQ(snapshot.start.character, QStringLiteral("f"));
    EXPECT_EQ(snapshot.end.offset, 19);
    EXPECT_EQ(snapshot.end.character, QString());
    EXPECT_EQ(snapshot.aiContext, QStringLiteral("Three <target>four</target> five."));
    // Bounds: the word's boxes, on page 3 in document coordinates.
    const std::optional<QRectF> bounds = coordinator->selectionBoundsInDocument();
    ASSERT_TRUE(bounds);
    const QPointF topLeft = *controller().pagePointToDocument(3, {text.charRects[15].left, 700});
    EXPECT_NEAR(bounds->left(), topLeft.x(), 1e-6);
    EXPECT_NEAR(bounds->top(), topLeft.y(), 1e-6);
    // Four letters of 8 pt each.
    EXPECT_NEAR(bounds->width(), 32, 1e-6);
    EXPECT_NEAR(bounds->height(), 12, 1e-6);
}

TEST_F(CoordinatorTest, AiContextMarksTheSelectionOnOneOrTwoPages)
{
    const PdfPageText one = lineText(1, QStringLiteral("First line.\nSecond line here."));
    const PdfPageText two = lineText(2, QStringLiteral("Third line.\nFourth."));
    struct Row
    {
        const char *name;
        QList<PdfPageTextRange> ranges;
        QString expected;
    };
    // Range ends are exclusive: on page one, 19 to 23 is "line" and 29 is the text's length. When
    // both ends are found, the context is cut to the paragraphs they lie in, so "First line." and
    // "Fourth." drop out. Page two has 19 characters, so an end of 40 lies in no paragraph; then
    // the text of both pages is kept and the closing mark goes to the very end.
    const QList<Row> rows{
        {"one page", {{one, 19, 23}}, QStringLiteral("Second <target>line</target> here.")},
        {"two pages, end found", {{one, 19, 29}, {two, 0, 5}},
         QStringLiteral("Second <target>line here.\nThird</target> line.")},
        {"two pages, end not found", {{one, 19, 29}, {two, 0, 40}},
         QStringLiteral("First line.\nSecond <target>line here.\nThird line.\nFourth.</target>")},
        // A start on a line break belongs to no paragraph: it stays at the
        // first paragraph's start.
        {"start on a line break", {{one, 11, 18}}, QStringLiteral("<target>First line.\nSecond</target> line here.")},
    };
    for (const Row &row : rows) {
        const QString context = PdfSelectionCoordinator::_buildAiContext(row.ranges);
        EXPECT_EQ(context, row.expected) << row.name;
        // Whichever fallback applies, the context must carry exactly one opening and one closing
        // mark.
        EXPECT_EQ(context.count(QStringLiteral("<target>")), 1) << row.name;
        EXPECT_EQ(context.count(QStringLiteral("</target>")), 1) << row.name;
    }
}

TEST_F(CoordinatorTest, ClearingNotifiesOnceAndEmptiesTheWindowSelection)
{
    const PdfPageText text = lineText(1, QStringLiteral("alpha beta"));
    setText(text);
    EXPECT_TRUE(run(coordinator->selectTokenAt(charCentreInDocument(text, 1))));
    settle();
    ASSERT_TRUE(notifier.state().start);
    // The spy is created after the selection has settled, so it counts only what clearing causes.
    // The viewer's own change on being emptied must not lead to a second signal.
    QSignalSpy changed(coordinator.get(), &PdfSelectionCoordinator::changed);
    run(coordinator->clearSelection());
    settle();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(coordinator->snapshot());
    EXPECT_FALSE(notifier.state().start);
    EXPECT_FALSE(controller().hasTextSelection());
    EXPECT_FALSE(coordinator->selectionBoundsInDocument());
}

TEST_F(CoordinatorTest, HighlightAtAnswersTheFirstCoveringHighlightInListOrder)
{
    const PdfPageText text = lineText(2, QStringLiteral("alpha beta"));
    setText(text);
    // Runs from page 1 to the exclusive end 10 on page 2, so it covers the whole of "alpha beta",
    // including character 6.
    const Highlight wide{QStringLiteral("wide"), pdfNodeId(1), 0, pdfNodeId(2), 10, 0, {}, {}};
    const Highlight word{QStringLiteral("word"), pdfNodeId(2), 6, pdfNodeId(2), 10, 0, {}, {}};
    // Ends before character 5, so it does not cover the "b" at 6 and is passed over even when
    // listed first.
    const Highlight other{QStringLiteral("other"), pdfNodeId(2), 0, pdfNodeId(2), 5, 0, {}, {}};
    const QPointF onB = charCentreInDocument(text, 6);
    EXPECT_EQ(run(coordinator->highlightAt(onB, {word, wide}))->id, QStringLiteral("word"));
    EXPECT_EQ(run(coordinator->highlightAt(onB, {other, wide, word}))->id, QStringLiteral("wide"));
    EXPECT_FALSE(run(coordinator->highlightAt(onB, {other})));
    EXPECT_FALSE(run(coordinator->highlightAt(onB, {})));
    // 5 pt below the box: nothing; 3.5 pt below it: a plain hit test takes
    // the character, the highlight's 4 pt do not.
    EXPECT_FALSE(run(coordinator->highlightAt(charCentreInDocument(text, 6, {0, -11}), {wide})));
    EXPECT_TRUE(run(coordinator->hitTestCharacter(charCentreInDocument(text, 6, {0, -9.5}))));
    EXPECT_FALSE(run(coordinator->highlightAt(charCentreInDocument(text, 6, {0, -9.5}), {wide})));
    // 5 pt below the centre is still inside the box, which reaches 6 pt below it, so the highlight
    // is found.
    EXPECT_EQ(run(coordinator->highlightAt(charCentreInDocument(text, 6, {0, -5}), {wide}))->id,
              QStringLiteral("wide"));
}

} // namespace
