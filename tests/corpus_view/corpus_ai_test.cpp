// AI definitions of the vocabulary look-up: restarts, queue texts, pause,
// and the error display with its notices and the way to the AI settings.
#include "corpus_support.h"
#include "shared/markdown/app_streamdown.h"

#include "shared/widgets/expandable_details_widget.h"
#include "shared/widgets/linkable_text.h"
#include "support/widget_snapshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// The view files answers, errors and running generations by the looked-up word, so this one text
// is the key in all the tests below.
const QString word = QStringLiteral("serendipity");

// An English look-up of a word no dictionary knows, ready for "Try AI".
struct AiFixture : CorpusFixture
{
    // The catalogue is filled before the view opens. The look-up is a coroutine, so it is waited
    // for here; when this returns, the tests can start the AI without a look-up still in flight.
    BookCorpusCollectionView &openWithWord()
    {
        dictionaries.catalogue = {wordnet()};
        BookCorpusCollectionView &v = open();
        v.selectLanguage(QStringLiteral("en"));
        v.searchField()->setText(word);
        QCoro::waitFor(v.performLookup(word));
        return v;
    }

    // The stored answer, not the drawn one. It also holds the queue texts until the first chunk,
    // and it can stay set while the section shows an error notice instead.
    QString answer() const { return view->aiResponses().value(word); }
    // Looks for a markdown widget of that name first and for a plain label second. A widget that
    // is not shown gives an empty text, the same as a shown one without text.
    QString shown(const QString &name) const
    {
        if (auto *markdown = shownChild<AppStreamdown>(view.get(), name))
            return markdown->data();
        QLabel *label = shownChild<QLabel>(view.get(), name);
        return label ? label->text() : QString();
    }
};

} // namespace

TEST(CorpusAiTest, ARestartCancelsTheFirstStreamAndOnlyTheSecondFillsTheAnswer)
{
    AiFixture f;
    BookCorpusCollectionView &view = f.openWithWord();
    QPushButton *tryAi = shownChild<QPushButton>(&view, QStringLiteral("corpusTryAi"));
    ASSERT_NE(tryAi, nullptr);
    tryAi->click();
    // Starts again with no event loop turn after the click, so the first start may or may not have
    // opened its stream: sinks ends up with one or two entries.
    view.startAIGeneration(word);
    QTRY_VERIFY_WITH_TIMEOUT(!f.ai.sinks.isEmpty(), 5000);
    // Leaves time for a second stream to turn up if the wait above ended on the first one.
    QTest::qWait(20);
    // However far the first start got, only the newest stream listens.
    for (int i = 0; i + 1 < f.ai.sinks.size(); ++i)
        EXPECT_FALSE(f.ai.sinks[i].active());
    EXPECT_TRUE(f.ai.sinks.last().active());
    EXPECT_TRUE(f.ai.prompts.last().contains(word));

    // A restart while streaming cancels the running stream.
    const int before = int(f.ai.sinks.size());
    view.startAIGeneration(word);
    QTRY_COMPARE_WITH_TIMEOUT(int(f.ai.sinks.size()), before + 1, 5000);
    EXPECT_FALSE(f.ai.sinks[before - 1].active());
    // Sent on the cancelled stream ahead of the real text; if it were still heard, the answer
    // would contain "stale" and the comparison below would fail.
    f.ai.sinks[before - 1].chunk(QStringLiteral("stale"));
    f.ai.sinks.last().chunk(QStringLiteral("A happy accident."));
    QTRY_COMPARE_WITH_TIMEOUT(f.answer(), QStringLiteral("A happy accident."), 5000);
    f.ai.finish();
    QTRY_VERIFY_WITH_TIMEOUT(!view.isGenerating(word), 5000);
    EXPECT_EQ(f.answer(), QStringLiteral("A happy accident."));
    // A finished answer offers copying and no longer offers "Try AI".
    EXPECT_NE(shownChild<QToolButton>(&view, QStringLiteral("corpusAiCopy")), nullptr);
    EXPECT_EQ(shownChild<QPushButton>(&view, QStringLiteral("corpusTryAi")), nullptr);
    f.ai.finish();
}

TEST(CorpusAiTest, QueueTextsStandInUntilTheFirstChunkAndPauseKeepsThePartialAnswer)
{
    AiFixture f;
    BookCorpusCollectionView &view = f.openWithWord();
    view.startAIGeneration(word);
    QTRY_COMPARE_WITH_TIMEOUT(int(f.ai.sinks.size()), 1, 5000);
    // Empty answer while running: only the pause row.
    EXPECT_NE(shownChild<QToolButton>(&view, QStringLiteral("corpusAiPause")), nullptr);
    EXPECT_EQ(f.shown(QStringLiteral("corpusAiGenerating")), QStringLiteral("Generating AI response..."));
    EXPECT_EQ(f.shown(QStringLiteral("corpusAiModelName")), QStringLiteral("gpt-test"));

    // Queue reports go into the same slot as the answer: a position above 0 gives the waiting
    // text, and 0 gives the connecting text. The first chunk replaces that text as a whole, while
    // later chunks are appended.
    f.ai.sinks[0].status(3);
    QTRY_COMPARE_WITH_TIMEOUT(f.answer(), QStringLiteral("Waiting in queue: 3 people ahead..."), 5000);
    f.ai.sinks[0].status(0);
    QTRY_COMPARE_WITH_TIMEOUT(f.answer(), QStringLiteral("Connecting to AI..."), 5000);
    f.ai.sinks[0].chunk(QStringLiteral("The occurrence "));
    QTRY_COMPARE_WITH_TIMEOUT(f.answer(), QStringLiteral("The occurrence "), 5000);
    // A late queue report does not replace the answer.
    f.ai.sinks[0].status(0);
    f.ai.sinks[0].chunk(QStringLiteral("of events"));
    QTRY_COMPARE_WITH_TIMEOUT(f.answer(), QStringLiteral("The occurrence of events"), 5000);
    // The pause row stands only while the answer is empty, so with text present the test pauses
    // through the view itself.
    EXPECT_EQ(shownChild<QToolButton>(&view, QStringLiteral("corpusAiPause")), nullptr);

    view.pauseAIGeneration(word);
    EXPECT_FALSE(view.isGenerating(word));
    // Pausing takes effect within the call: the stream is already inactive here, without a turn of
    // the event loop. The chunk sent next must therefore change nothing.
    EXPECT_FALSE(f.ai.sinks[0].active());
    f.ai.sinks[0].chunk(QStringLiteral(" by chance"));
    QTest::qWait(20);
    EXPECT_EQ(f.answer(), QStringLiteral("The occurrence of events"));
    EXPECT_TRUE(f.shown(QStringLiteral("corpusAiAnswer")).contains(QStringLiteral("The occurrence of events")));

    // Saving the AI answer writes it as the look-up's definition.
    shownChild<QToolButton>(&view, QStringLiteral("corpusAiSave"))->click();
    // The click only starts the write, so the record is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(int(f.live().size()), 1, 5000);
    const DictionaryLookupSyncRecord saved = f.live().front();
    // The model's name stands as the source, there is no reading, and aiResponseFromRecord gets
    // the same answer text back out of the saved record.
    EXPECT_EQ(saved.source, QStringLiteral("gpt-test"));
    EXPECT_FALSE(saved.reading.has_value());
    EXPECT_EQ(BookCorpusCollectionView::aiResponseFromRecord(saved), QStringLiteral("The occurrence of events"));
    f.ai.finish();
}

TEST(CorpusAiTest, PausedBeforeAnyTextKeepsTheWaitingTextAndOffersNoTryAi)
{
    AiFixture f;
    BookCorpusCollectionView &view = f.openWithWord();
    view.startAIGeneration(word);
    QTRY_COMPARE_WITH_TIMEOUT(int(f.ai.sinks.size()), 1, 5000);
    f.ai.sinks[0].status(2);
    QTRY_COMPARE_WITH_TIMEOUT(f.answer(), QStringLiteral("Waiting in queue: 2 people ahead..."), 5000);
    view.pauseAIGeneration(word);
    // Pausing does not clear the stored text, even though it is only a queue report. With that
    // text in place neither "Try AI" nor the pause button is shown.
    EXPECT_EQ(f.answer(), QStringLiteral("Waiting in queue: 2 people ahead..."));
    EXPECT_EQ(shownChild<QPushButton>(&view, QStringLiteral("corpusTryAi")), nullptr);
    EXPECT_EQ(shownChild<QToolButton>(&view, QStringLiteral("corpusAiPause")), nullptr);
    f.ai.finish();
}

TEST(CorpusAiTest, NotAuthenticatedRaisesTheSignInPopUpOnce)
{
    AiFixture f;
    BookCorpusCollectionView &view = f.openWithWord();
    // Set before the start, yet it takes effect only after finish(), so the chunk sent in between
    // arrives first and becomes the partial answer.
    f.ai.failure = AiError{AiError::Kind::auth, QStringLiteral("not_authenticated")};
    view.startAIGeneration(word);
    QTRY_COMPARE_WITH_TIMEOUT(int(f.ai.sinks.size()), 1, 5000);
    f.ai.sinks[0].chunk(QStringLiteral("partial"));
    f.ai.finish();
    QTRY_COMPARE_WITH_TIMEOUT(view.aiErrors().value(word), QStringLiteral("not_authenticated"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(int(f.loginPrompts.size()), 1, 5000);
    EXPECT_EQ(f.loginPrompts.first(), QStringLiteral("Please sign in to use AI features."));
    // The answer keeps the partial text; the section shows the notice.
    EXPECT_EQ(f.answer(), QStringLiteral("partial"));
    // The stored text survives the error, but its widget gives way to the notice.
    EXPECT_EQ(shownChild<QWidget>(&view, QStringLiteral("corpusAiAnswer")), nullptr);
    auto *notice = shownChild<LinkableText>(&view, QStringLiteral("corpusAiNoticeText"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->markup().startsWith(QStringLiteral("**Sign in to use the free AI**\n\n")));
    // Later rebuilds do not raise it again while it is up.
    view.selectToken(0);
    view.selectToken(0);
    QTest::qWait(30);
    EXPECT_EQ(f.loginPrompts.size(), 1);
    // A click on the button is an explicit request and does raise the prompt again, taking the
    // count from 1 to 2.
    shownChild<QPushButton>(&view, QStringLiteral("corpusSignIn"))->click();
    EXPECT_EQ(f.loginPrompts.size(), 2);
}

TEST(CorpusAiTest, OutOfCreditsShowsItsNoticeWithoutSignIn)
{
    AiFixture f;
    BookCorpusCollectionView &view = f.openWithWord();
    f.ai.failure = AiError{AiError::Kind::credits, QStringLiteral("out_of_credits: daily limit")};
    view.startAIGeneration(word);
    QTRY_COMPARE_WITH_TIMEOUT(int(f.ai.sinks.size()), 1, 5000);
    f.ai.finish();
    QTRY_VERIFY_WITH_TIMEOUT(shownChild<LinkableText>(&view, QStringLiteral("corpusAiNoticeText")), 5000);
    // The headline alone is compared; the text after it is left open.
    EXPECT_TRUE(shownChild<LinkableText>(&view, QStringLiteral("corpusAiNoticeText"))
                    ->markup()
                    .startsWith(QStringLiteral("**Daily free AI credit limit reached.**")));
    EXPECT_EQ(shownChild<QPushButton>(&view, QStringLiteral("corpusSignIn")), nullptr);
    // Unlike the auth failure, this one must not ask for a sign-in.
    EXPECT_TRUE(f.loginPrompts.isEmpty());
    shownChild<QPushButton>(&view, QStringLiteral("corpusOpenAiSettings"))->click();
    EXPECT_EQ(f.settingsTabs, QList<int>{3});
}

TEST(CorpusAiTest, OtherErrorsFoldTheirDetailsAndLeadToTheAiSettings)
{
    AiFixture f;
    BookCorpusCollectionView &view = f.openWithWord();
    // The text is split at the "Details:" line. What stands before it becomes the message, and the
    // rest, with its leading and trailing spaces and newline trimmed, goes into the folded part.
    f.ai.failure = AiError{AiError::Kind::http,
                           QStringLiteral("The model refused. Check [AI Settings](app://ai_config).\n\nDetails:\n  "
                                          "HTTP 400 at stream.cpp:42  \n")};
    view.startAIGeneration(word);
    QTRY_COMPARE_WITH_TIMEOUT(int(f.ai.sinks.size()), 1, 5000);
    f.ai.finish();
    QTRY_VERIFY_WITH_TIMEOUT(shownChild<LinkableText>(&view, QStringLiteral("corpusAiErrorMessage")), 5000);
    auto *message = shownChild<LinkableText>(&view, QStringLiteral("corpusAiErrorMessage"));
    EXPECT_EQ(message->markup(), QStringLiteral("The model refused. Check [AI Settings](app://ai_config)."));
    auto *details = shownChild<_ExpandableDetailsWidget>(&view, QString());
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->isExpanded());
    // Asked relative to the details widget, so the answer reflects the folding and not whether the
    // window around it is on screen.
    EXPECT_FALSE(details->detailsLabel()->isVisibleTo(details));
    // Lets layout and painting settle before the picture is taken.
    QTest::qWait(30);
    EXPECT_FALSE(saveWidgetSnapshot(&view, QStringLiteral("corpus_ai_error")).isEmpty());
    shownChild<QToolButton>(details, QStringLiteral("showTechnicalDetails"))->click();
    EXPECT_TRUE(details->isExpanded());
    EXPECT_EQ(details->detailsLabel()->text(), QStringLiteral("HTTP 400 at stream.cpp:42"));
    EXPECT_EQ(details->detailsLabel()->font().family(), QStringLiteral("monospace"));

    // The link and the button both open the settings at the AI page.
    message->activateLink(0);
    shownChild<QPushButton>(&view, QStringLiteral("corpusOpenAiSettings"))->click();
    // One entry from the link and one from the button. The extra parentheses keep the macro from
    // splitting the list at its comma.
    EXPECT_EQ(f.settingsTabs, (QList<int>{3, 3}));
}
