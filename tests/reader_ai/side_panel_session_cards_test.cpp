// The AI panel's session cards: header taps, the running answer, the action
// row, copy, keeping an answer as a note, error actions, the sign-in and
// credits notices, correcting an answer, the chat room and the narrow card.
// The window's manager answers through scripted streams; the "Copied" mark
// runs on a fake clock.
#include "reader_ai/ai_chat_room_support.h"

#include "features/ai_context/chapter_rag_service.h"
#include "features/auth/auth_service.h"
#include "features/auth/login_popup_overlay.h"
#include "features/reader_ai/ai_chat_room.h"
#include "features/reader_ai/ai_session_card.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/reader_ai/side_panel_card_state.h"
#include "l10n/app_localizations.h"
#include "shared/markdown/app_streamdown.h"
#include "app/my_app_home.h"
#include "services/guidance_service.h"
#include "services/theme_manager.h"
#include "shared/widgets/ai_response_edit_route.h"
#include "shared/widgets/collapsible_thinking_section.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/expandable_details_widget.h"
#include "shared/widgets/guidance_target.h"
#include "shared/widgets/linkable_text.h"
#include "shared/widgets/progress_spinner.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>
#include <QHash>
#include <QImage>
#include <QToolButton>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <cmath>
#include <stdexcept>

namespace {

// Extends the shared chat window with the reader panel and stands in for the panel's host.
// Closing, opening the settings, jumping and keeping a note are recorded in the fields here. A
// test starts sessions through the scripted streams, before or after open(), looks up their cards
// by session and compares the records with what it clicked. open() comes before card() and shot(),
// since both go through the panel pointer.
struct CardsWindow : ChatScreenWindow
{
    FakeClock clock;
    // Built from the clock above it, so the two must stay in this order: members are constructed
    // in the order they are declared.
    FakeTimerSource timers{clock};
    int settingsOpened = 0;
    int closed = 0;
    // One entry for each jump, as the node and the character offset in it, in the order of the
    // taps.
    QList<QPair<QString, int>> jumps;
    QStringList notes;
    // The three flags are read while a save is running, not when it is started. With failNotes and
    // holdNotes both set, a save first waits for releaseNotes and then throws.
    bool failNotes = false;
    bool holdNotes = false;
    bool releaseNotes = false;
    // Goes back to null when the page that owns the panel is destroyed, so it never dangles.
    QPointer<ReaderSidePanel> panel;

    // A static coroutine with its own parameters: the text is copied into the coroutine's frame
    // and outlives the callback that started it. Only the window pointer is borrowed, so the
    // window must live until the save has ended.
    static QCoro::Task<> keepNote(CardsWindow *self, QString text)
    {
        QTimer tick;
        tick.setSingleShot(true);
        // Looks at the flags again every 5 ms while the event loop runs, which gives a test time
        // to see the card in its saving state. When holdNotes is false the loop is skipped and the
        // save does not wait.
        while (self->holdNotes && !self->releaseNotes) {
            tick.start(5);
            co_await tick;
        }
        // Comes after the hold, so a failing save also passes through the saving state. The
        // exception leaves before the text is added to the notes.
        if (self->failNotes)
            throw std::runtime_error("the highlight store is not open");
        self->notes << text;
    }

    // Puts a new panel on a page of its own, pushes the page and returns once it has had time to
    // lay out its cards. The width counts for the wide form alone. Without keepsNotes the note
    // callback stays empty, which is how a host without notes looks to the panel.
    ReaderSidePanel *open(bool narrow = false, bool keepsNotes = true, int width = 420)
    {
        ReaderSidePanel::Inputs in;
        in.bookUuid = book;
        in.chapterPath = chapter;
        in.uiLanguage = QStringLiteral("en");
        in.answerLanguage = QStringLiteral("en");
        in.isMobile = narrow;
        in.onClose = [this] { ++closed; };
        in.onJumpToNode = [this](const QString &node, int offset) { jumps << qMakePair(node, offset); };
        if (keepsNotes)
            in.onSaveAsNote = [this](AIConversationSession *, QString text) { return keepNote(this, text); };
        // The panel gets the same manager that the scripted streams feed, and the fake timers, so
        // a timed mark such as "Copied" changes when a test moves the clock and not with real
        // time.
        ReaderSidePanel::Services s;
        s.conversations = &manager();
        s.config = &w.context->aiConfigManager();
        s.general = &w.context->generalSettingsManager();
        s.openAISettings = [this](QWidget *) { ++settingsOpened; };
        s.timers = &timers;
        auto *page = new QWidget;
        auto *row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        // The stretch pushes a wide panel of fixed width to the right edge. A narrow panel gets no
        // fixed width and takes its size from the layout.
        row->addStretch(1);
        panel = new ReaderSidePanel(in, s, page);
        if (narrow)
            row->addWidget(panel, 1);
        else
            panel->setFixedWidth(width);
        if (!narrow)
            row->addWidget(panel);
        navigator()->push(page);
        (void)QTest::qWaitForWindowExposed(page->window());
        // Visibility and positions are read straight after open() returns, so the cards need this
        // turn of the event loop to be built and laid out.
        QTest::qWait(30);
        return panel;
    }

    // Looks the card up by the session's id on each call. The result is null when the panel has no
    // card for it, as after a save that deletes the session, so tests check it before use.
    AISessionCard *card(AIConversationSession *session) const { return panel->cardFor(session->id()); }
    // A failed template session (the stream fails with the text).
    AIConversationSession *failed(const QString &error)
    {
        // The passage runs from offset 6 to 11, which is five characters, the length of the quoted
        // "brave".
        AIConversationSession *session = manager().startNewSession(
            book, chapter, QStringLiteral("en"), QStringLiteral("Explanation"), QStringLiteral("Explain brave"),
            QStringLiteral("brave"), std::nullopt, at(chapter + QStringLiteral("_0"), 6),
            at(chapter + QStringLiteral("_0"), 11));
        // The last stream belongs to the session started just above, so no other session may be
        // started in between.
        streams.last().fail(error);
        (void)waitFor([session] { return !session->isGenerating(); });
        // The session has stopped by now, but its card follows through the event loop and needs a
        // moment to show the error.
        QTest::qWait(20);
        return session;
    }
    void shot(const QString &name) { saveWidgetSnapshot(panel->window(), name); }
};

void setCardsTheme(CardsWindow &f, bool dark)
{
    // Waits for the theme change to finish and then lets the widgets repaint. A picture or a pixel
    // taken earlier could still have the old colours.
    QCoro::waitFor(f.w.context->themeManager().setThemeId(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    QTest::qWait(30);
}

void tapHeader(AISessionCard *card)
{
    // Clicks near the header's top left corner. Without a position QTest would click the middle of
    // the widget.
    QTest::mouseClick(card->header(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 6));
}

QString clipboard()
{
    return QApplication::clipboard()->text();
}

} // namespace

// Many collapsed cards: one first-use tip at a time, on a card in the list's
// view, wholly inside the list (not over the prompt bar, the question box or
// the mode switch); after a scroll, again one, on a card then in view.
TEST(SidePanelSessionCards, OneFirstUseTipOnACardInViewInsideTheList)
{
    CardsWindow f;
    GuidanceService &guidance = f.w.context->guidance();
    guidance.init();
    // Once the task is completed the cards have no tip to show, and the checks below would fail
    // for a reason that is not the panel's.
    if (guidance.isCompleted(GuidanceTaskId::clickAiSessionTextFocus))
        GTEST_SKIP() << "the task is done in this profile";
    // Twelve cards make the list longer than its view. checkTips asserts this through outOfView,
    // since with all cards in view the test would prove nothing about choosing one.
    QList<AIConversationSession *> sessions;
    for (int i = 0; i < 12; ++i)
        sessions << f.answered(QStringLiteral("Answer %1.").arg(i));
    f.open();
    auto *list = f.panel->findChild<QScrollArea *>();
    ASSERT_NE(list, nullptr);
    QWidget *window = f.panel->window();
    // The list's viewport, the cards and the tips have different parents. In window coordinates
    // their rectangles can be compared.
    const auto inWindow = [window](QWidget *w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    // Goes through all sessions, counts the active targets outside the view and collects the tips
    // that are showing. It expects one tip on a card in view and returns the bubble's rectangle,
    // or a null one when no tip shows. It returns a value, so it uses EXPECT: gtest's ASSERT needs
    // a function that returns void.
    const auto checkTips = [&](const std::string &when) -> QRect {
        const QRect view = inWindow(list->viewport());
        QList<QWidget *> tips;
        int outOfView = 0;
        for (AIConversationSession *session : sessions) {
            GuidanceTarget *target = f.card(session)->guidanceTarget();
            if (!target->isGuidanceActive())
                continue;
            // Being active and showing a tip are two things: collapsed cards out of view may be
            // active too, but just one target may have a visible overlay.
            outOfView += inWindow(target).intersects(view) ? 0 : 1;
            if (target->tipOverlay() && target->tipOverlay()->isVisible()) {
                tips << target->tipOverlay();
                EXPECT_TRUE(view.contains(inWindow(target))) << when << ": the tip's card lies in view";
            }
        }
        EXPECT_GT(outOfView, 0) << when << ": the list is longer than its view";
        EXPECT_EQ(tips.size(), 1) << when;
        // The size check above does not stop the lambda, so an empty list must be caught here
        // before first() is called on it.
        if (tips.isEmpty())
            return QRect();
        // Takes 6 pixels off each side to leave out the rim with the shadow. An overlay 200 wide
        // gives a bubble 188 wide, and only that part has to lie inside the list.
        const QRect bubble = inWindow(tips.first()).adjusted(6, 6, -6, -6);
        EXPECT_TRUE(view.contains(bubble)) << when << ": the tip lies inside the list";
        return bubble;
    };
    for (const bool dark : {false, true}) {
        setCardsTheme(f, dark);
        const QRect bubble = checkTips(dark ? "dark" : "light");
        // The pixel below is taken from this rectangle, so a null one must end the test here.
        ASSERT_FALSE(bubble.isNull());
        // The bubble in the window's theme: its right padding, clear of the
        // text and of the shadow round it.
        const QColor inside = window->grab(QRect(bubble.right() - 4, bubble.center().y(), 1, 1)).toImage().pixelColor(0, 0);
        // The two sides have to agree: a bubble of lightness 0.9 gives true on the left, which
        // matches the light theme and fails in the dark one.
        EXPECT_EQ(inside.lightnessF() > 0.5, !dark) << "tip bubble " << inside.name().toStdString();
        f.shot(dark ? QStringLiteral("side-panel-first-use-tips-dark") : QStringLiteral("side-panel-first-use-tips-light"));
    }
    setCardsTheme(f, false);
    // Both positions are worked out before the loop starts. With a maximum of 900 the list goes to
    // 450 and then to 900.
    for (const int value : {list->verticalScrollBar()->maximum() / 2, list->verticalScrollBar()->maximum()}) {
        list->verticalScrollBar()->setValue(value);
        // Gives the tip time to move from a card that was scrolled away to one that is now in
        // view.
        QTest::qWait(10);
        checkTips("scrolled to " + std::to_string(value));
    }
}

TEST(SidePanelSessionCards, ACollapsedCardShowsItsHeaderAndATapOpensItAndJumps)
{
    CardsWindow f;
    AIConversationSession *older = f.answered(QStringLiteral("Brave means bold."));
    AIConversationSession *newer = f.answered(QStringLiteral("Second answer."));
    f.open();
    // The newer answer is open when the panel appears and the older one is closed, which gives the
    // test one card of each kind without a tap.
    ASSERT_TRUE(newer->isExpanded());
    AISessionCard *closedCard = f.card(older);
    ASSERT_NE(closedCard, nullptr);
    EXPECT_TRUE(closedCard->header()->isVisible());
    EXPECT_FALSE(closedCard->answerView()->isVisible());
    EXPECT_FALSE(closedCard->actionRow()->isVisible());
    EXPECT_EQ(closedCard->titleText(), QStringLiteral("Explanation"));
    EXPECT_EQ(closedCard->subtitleText(), QStringLiteral("\"brave\""));
    EXPECT_TRUE(f.card(newer)->answerView()->isVisible());

    GuidanceService &guidance = f.w.context->guidance();
    guidance.init();
    // The task may already be done in the profile the test runs with. The tip is then not
    // expected, and the signal count at the end of the taps is 0 instead of 1.
    const bool alreadyDone = guidance.isCompleted(GuidanceTaskId::clickAiSessionTextFocus);
    if (!alreadyDone) {
        EXPECT_TRUE(closedCard->guidanceTarget()->isGuidanceActive()) << "the tip shows on collapsed cards";
        EXPECT_FALSE(f.card(newer)->guidanceTarget()->isGuidanceActive());
    }
    // Set up after init(), so that a change reported while the service starts is not counted as
    // the tap's.
    QSignalSpy guided(&guidance, &GuidanceService::changed);
    tapHeader(closedCard);
    EXPECT_TRUE(older->isExpanded());
    EXPECT_FALSE(newer->isExpanded()) << "the others collapse";
    EXPECT_TRUE(guidance.isCompleted(GuidanceTaskId::clickAiSessionTextFocus));
    ASSERT_EQ(f.jumps.size(), 1);
    // A jump names the node and the start of the session's passage, here offset 6.
    EXPECT_EQ(f.jumps.first(), qMakePair(f.chapter + QStringLiteral("_0"), 6));
    // The session's expanded flag changes during the tap itself, but showing and hiding the answer
    // views takes a turn of the event loop.
    QTest::qWait(20);
    EXPECT_TRUE(closedCard->answerView()->isVisible());
    EXPECT_FALSE(f.card(newer)->answerView()->isVisible());
    // Tapping the open card again only jumps.
    tapHeader(closedCard);
    EXPECT_TRUE(older->isExpanded());
    EXPECT_EQ(f.jumps.size(), 2);
    EXPECT_EQ(guided.count(), alreadyDone ? 0 : 1) << "the task is completed once";
    for (const bool dark : {false, true}) {
        setCardsTheme(f, dark);
        f.shot(dark ? QStringLiteral("side-panel-cards-wide-dark") : QStringLiteral("side-panel-cards-wide-light"));
    }
    setCardsTheme(f, false);

    // A session without a passage jumps nowhere; an unknown template name is
    // the title as stored; without a quote the prompt's first line shows.
    AIConversationSession *own = f.manager().startNewSession(f.book, QString(), QStringLiteral("en"),
                                                             QStringLiteral("My Own Prompt"),
                                                             QStringLiteral("\n  First line  \nsecond"), QString());
    // Finishes the newest stream, which is the one of the session started in the statement above.
    ChatScreenWindow::finish(own, f.streams.last(), QStringLiteral("Fine."));
    QTest::qWait(20);
    ASSERT_NE(f.card(own), nullptr);
    EXPECT_EQ(f.card(own)->titleText(), QStringLiteral("My Own Prompt"));
    EXPECT_EQ(f.card(own)->subtitleText(), QStringLiteral("First line"));
    // This tap adds the third jump and collapses the other session, so the next tap really opens
    // it. The count staying at 3 shows that the second tap jumped nowhere.
    tapHeader(f.card(older));
    tapHeader(f.card(own));
    EXPECT_TRUE(own->isExpanded());
    EXPECT_EQ(f.jumps.size(), 3);
}

// Without a quoted passage the header says what the person asked, as their
// bubble in the chat room does: never the passage's tags or a chapter's text
// that the prompt carries to the model.
TEST(SidePanelSessionCards, AHeaderWithoutAQuoteShowsWhatWasAskedNotThePromptSent)
{
    // One way of asking: the template name and the prompt go in, and the subtitle is what the
    // header must show for them. The name marks the case in a failure message.
    struct Case
    {
        const char *name;
        QString templateName;
        QString prompt;
        QString subtitle;
    };
    // The expected subtitles are shorter than the prompts on purpose. The passage case drops
    // everything up to the question, the chapter case keeps the first of two lines, and the others
    // lose the space round their text. The chapter prompt comes from the service's own builder, so
    // the test follows its format when that changes.
    const QList<Case> cases{
        {"a question about a passage", QStringLiteral("Custom Select Prompt"),
         QStringLiteral("Target content selected by user: <target>brave</target>\nSurrounding context:\n"
                        "A brave knight rode on.\n\nUser question / instruction:\nWhy so brave?"),
         QStringLiteral("Why so brave?")},
        {"a chapter question", ReaderSidePanel::chapterTalkTemplateName,
         ChapterRagService::buildFallbackPromptAcross({}, QString(), QStringLiteral("Who rides?\nAnd where?")),
         QStringLiteral("Who rides?")},
        {"a typed chat", QStringLiteral("General Chat"), QStringLiteral("  What is this book about?  "),
         QStringLiteral("What is this book about?")},
        {"a template's own prompt", QStringLiteral("My Own Prompt"), QStringLiteral("\n  First line  \nsecond"),
         QStringLiteral("First line")},
    };
    CardsWindow f;
    f.open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The empty last argument means there is no quote, which would otherwise be the subtitle.
        // The empty second one means there is no chapter.
        AIConversationSession *session = f.manager().startNewSession(f.book, QString(), QStringLiteral("en"),
                                                                     c.templateName, c.prompt, QString());
        ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("Fine."));
        // The panel is already open, so a card for the new session appears through the event loop.
        // The next line uses it without a check of its own.
        ASSERT_TRUE(waitFor([&] { return f.card(session) != nullptr; }));
        EXPECT_EQ(f.card(session)->subtitleText(), c.subtitle);
    }
}

// Takes one session through its states in both layouts: waiting, thinking, answering, stopped by
// the person, asked again and failed. The stop button and the action row take turns, one showing
// while the answer runs and the other once it has ended.
TEST(SidePanelSessionCards, ARunningAnswerShowsThinkingAndStops)
{
    for (const bool narrow : {false, true}) {
        CardsWindow f;
        f.open(narrow);
        AIConversationSession *session = f.manager().startNewSession(
            f.book, f.chapter, QStringLiteral("en"), QStringLiteral("Explanation"), QStringLiteral("Explain"),
            QStringLiteral("brave"), std::nullopt, at(f.chapter + QStringLiteral("_0"), 6),
            at(f.chapter + QStringLiteral("_0"), 11));
        QTest::qWait(30);
        AISessionCard *card = f.card(session);
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->thinkingPlaceholder()->isVisible()) << narrow;
        EXPECT_EQ(card->thinkingPlaceholder()->text(), QStringLiteral("AI is thinking"));
        EXPECT_FALSE(card->actionRow()->isVisible()) << "no actions while generating";
        EXPECT_TRUE(card->stopButton()->isVisible());
        EXPECT_FALSE(card->chatRoomButton()->isVisible());
        EXPECT_EQ(card->stopButton()->toolTip(), QStringLiteral("Stop generation"));
        // The tag is left open, as it is in the middle of a real stream. The text after it must
        // already count as thinking, without the tag itself.
        f.streams.last().chunk(QStringLiteral("<think>Weighing the word."));
        QTest::qWait(30);
        // The placeholder goes as soon as something has arrived, even on the narrow card, where
        // the thinking is not shown.
        EXPECT_FALSE(card->thinkingPlaceholder()->isVisible()) << narrow;
        if (!narrow) {
            ASSERT_NE(card->thinkingSection(), nullptr);
            EXPECT_TRUE(card->thinkingSection()->isVisible());
            EXPECT_EQ(card->thinkingSection()->content(), QStringLiteral("Weighing the word."));
            EXPECT_EQ(card->thinkingSection()->objectName(), QStringLiteral("thinking-") + session->id());
        } else {
            EXPECT_EQ(card->thinkingSection(), nullptr) << "the narrow card shows no thinking";
        }
        // The end of the thinking and the start of the answer come in one piece, so the split has
        // to be made inside a chunk.
        f.streams.last().chunk(QStringLiteral("</think>Brave means **bold**."));
        QTest::qWait(40);
        for (const bool dark : {false, true}) {
            setCardsTheme(f, dark);
            f.shot(QStringLiteral("side-panel-card-streaming-") + (narrow ? "narrow-" : "wide-")
                   + (dark ? "dark" : "light"));
        }
        setCardsTheme(f, false);
        // Stopping takes effect within the click: the next two checks read the session without
        // waiting. The text that had arrived stays, with the notice added after it.
        QTest::mouseClick(card->stopButton(), Qt::LeftButton);
        EXPECT_FALSE(session->isGenerating());
        EXPECT_TRUE(session->latestAssistantText().endsWith(QStringLiteral("[Generation stopped by user]")));
        QTest::qWait(20);
        EXPECT_TRUE(card->actionRow()->isVisible()) << narrow;
        EXPECT_FALSE(card->stopButton()->isVisible());
        EXPECT_TRUE(card->chatRoomButton()->isEnabled());
        // Sizes of the action row.
        EXPECT_EQ(card->deleteButton()->iconSize(), narrow ? QSize(22, 22) : QSize(26, 26));
        // The button is wider than its glyph: at least 42 for an icon of 26, and at least 36 for
        // one of 22.
        EXPECT_GE(card->deleteButton()->width(), narrow ? 36 : 42);
        EXPECT_EQ(card->deleteButton()->toolTip(), QStringLiteral("Delete conversation"));
        EXPECT_EQ(card->regenerateButton()->toolTip(), QStringLiteral("Regenerate"));
        // Regenerate asks again and hides the row while it runs.
        const size_t runs = f.streams.runs.size();
        QTest::mouseClick(card->regenerateButton(), Qt::LeftButton);
        // Regenerating starts exactly one new stream and keeps the session, so the card found at
        // the start is still the right one.
        EXPECT_EQ(f.streams.runs.size(), runs + 1);
        EXPECT_TRUE(session->isGenerating());
        QTest::qWait(20);
        EXPECT_FALSE(card->actionRow()->isVisible());
        // The last stream is now that of the regenerated answer, so the failure reaches this run
        // and not the stopped one.
        f.streams.last().fail(QStringLiteral("boom"));
        ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
        QTest::qWait(20);
        EXPECT_TRUE(card->actionRow()->isVisible()) << "shown with an error";
    }
}

// The session keeps the tags in its text and they are taken out on the way to the clipboard. The
// mark's time is checked by moving the fake clock, so the test never waits two real seconds.
TEST(SidePanelSessionCards, CopyTakesTheCorrectedTextWithoutTagsAndShowsCopiedForTwoSeconds)
{
    CardsWindow f;
    AIConversationSession *session = f.answered(QStringLiteral("The <target>brave</target> answer."));
    f.open();
    AISessionCard *card = f.card(session);
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->copyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard(), QStringLiteral("The brave answer."));
    EXPECT_EQ(card->copyButton()->toolTip(), QStringLiteral("Copied"));
    // Checked on both sides of the limit: at 1999 ms the mark still shows, and 2 ms more makes
    // 2001, when it must be gone. Nothing waits after the clock is set.
    f.clock.set(f.clock.now().addMSecs(1999));
    EXPECT_EQ(card->copyButton()->toolTip(), QStringLiteral("Copied"));
    f.clock.set(f.clock.now().addMSecs(2));
    EXPECT_EQ(card->copyButton()->toolTip(), QStringLiteral("Copy"));

    // A corrected answer is what is copied.
    f.panel->cardState()->setEditedText(session->id(), QStringLiteral("Corrected <target>text</target>."));
    QTest::mouseClick(card->copyButton(), Qt::LeftButton);
    // The corrected text is put straight into the card's state while the session keeps its old
    // answer, so this also shows which of the two wins. Its tags are removed as well.
    EXPECT_EQ(clipboard(), QStringLiteral("Corrected text."));
    EXPECT_TRUE(f.panel->cardState()->isCopied(session->id()));
    // Regenerating forgets the card's state of the session.
    f.panel->_regenerateSession(session->id());
    // The clock has not moved since the second copy, so the mark is gone because of the
    // regenerating and not because its time ran out.
    EXPECT_FALSE(f.panel->cardState()->isCopied(session->id()));
    EXPECT_FALSE(f.panel->cardState()->editedText(session->id()));
}

// Follows a save through failure and success. The order matters to the person: the session may be
// deleted only after the host has kept the note, or a failed save would lose the answer.
TEST(SidePanelSessionCards, SaveAsNoteKeepsTheAnswerThenDeletesTheSession)
{
    CardsWindow f;
    AIConversationSession *anchored = f.answered(QStringLiteral("Kept <target>answer</target>."));
    AIConversationSession *loose = f.answered(QStringLiteral("No passage."), false);
    f.open();
    tapHeader(f.card(anchored));
    // isVisibleTo() asks whether the button would show inside its card. It does not depend on the
    // card itself being on the screen at this moment.
    EXPECT_TRUE(f.card(anchored)->saveButton()->isVisibleTo(f.card(anchored)));
    tapHeader(f.card(loose));
    EXPECT_FALSE(f.card(loose)->saveButton()->isVisibleTo(f.card(loose))) << "both ends are needed";
    EXPECT_EQ(f.card(anchored)->saveButton()->toolTip(), QStringLiteral("Save as Note"));

    // A failing save keeps the session and drops the indicator.
    f.failNotes = true;
    f.holdNotes = true;
    // The tap on the other card collapsed this one, so it has to be opened again before its action
    // row can be clicked.
    tapHeader(f.card(anchored));
    // The host holds the save, so the click returns with the save still running and the checks
    // below can see the indicator and the disabled button.
    QTest::mouseClick(f.card(anchored)->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(f.panel->cardState()->isSaving(anchored->id()));
    EXPECT_TRUE(f.card(anchored)->savingIndicator()->isVisible());
    EXPECT_FALSE(f.card(anchored)->saveButton()->isEnabled());
    EXPECT_EQ(f.card(anchored)->saveButton()->toolTip(), QStringLiteral("Saving as Note"));
    // Lets the waiting save go on. Since failNotes is still set, it ends by throwing.
    f.releaseNotes = true;
    ASSERT_TRUE(waitFor([&] { return !f.panel->cardState()->isSaving(anchored->id()); }));
    EXPECT_TRUE(f.manager().sessionById(anchored->id()));
    // ... and says so: the answer is still there to keep again.
    CopyableSnackBar *failed = CopyableSnackBar::current(f.panel);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->message().startsWith(AppLocalizations::english().saveFailedNote()));
    EXPECT_FALSE(f.card(anchored)->savingIndicator()->isVisible());
    EXPECT_TRUE(f.card(anchored)->saveButton()->isEnabled());

    f.failNotes = false;
    f.holdNotes = false;
    // The id is copied first because a successful save deletes the session. After the click the
    // pointer must not be used again.
    const QString id = anchored->id();
    QTest::mouseClick(f.card(anchored)->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !f.manager().sessionById(id); }));
    // A single entry shows two things: the failed attempt left no note behind, and the tags were
    // removed from the text that was kept.
    EXPECT_EQ(f.notes, QStringList{QStringLiteral("Kept answer.")});
    CopyableSnackBar *bar = CopyableSnackBar::current(f.panel);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), QStringLiteral("AI response saved as highlight note!"));
    QTest::qWait(20);
    EXPECT_EQ(f.panel->cardFor(id), nullptr);

    // Without a host that keeps notes there is no save action.
    CardsWindow g;
    AIConversationSession *plain = g.answered(QStringLiteral("Answer."));
    g.open(false, false);
    // This answer has a passage like the first one above, so the missing callback is what hides
    // the button.
    EXPECT_FALSE(g.card(plain)->saveButton()->isVisibleTo(g.card(plain)));
}

// Covers two kinds of failure. A known error code is turned into a sentence of its own, while any
// other text goes under a general message as technical details that can be folded out.
TEST(SidePanelSessionCards, ErrorsShowTheirTextDetailsAndTheAISettings)
{
    CardsWindow f;
    f.open();
    AIConversationSession *plain = f.failed(QStringLiteral("input_too_long"));
    AISessionCard *card = f.card(plain);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->errorText()->isVisible());
    EXPECT_EQ(card->answerText(), QStringLiteral("Input size exceeds the maximum limit of 30,000 characters."));
    EXPECT_TRUE(card->errorActions()->isVisible());
    EXPECT_EQ(card->technicalDetails(), nullptr) << "no details part, no details link";

    AIConversationSession *detailed = f.failed(QStringLiteral("boom at the server"));
    // Each failure has its own session and so its own card. The one from the first half must not
    // be used for the checks below.
    card = f.card(detailed);
    EXPECT_TRUE(card->errorText()->isVisible());
    EXPECT_FALSE(card->answerText().contains(QStringLiteral("Details:")));
    ASSERT_NE(card->technicalDetails(), nullptr);
    EXPECT_FALSE(card->technicalDetails()->isExpanded());
    card->technicalDetails()->toggle();
    EXPECT_TRUE(card->technicalDetails()->isExpanded());
    EXPECT_TRUE(card->technicalDetails()->detailsLabel()->isVisible());
    // The details hold the stream's text unchanged, and the answer text above them leaves out even
    // the "Details:" label that separates the two.
    EXPECT_EQ(card->technicalDetails()->detailsLabel()->text(), QStringLiteral("boom at the server"));
    QTest::qWait(20);
    for (const bool dark : {false, true}) {
        setCardsTheme(f, dark);
        f.shot(dark ? QStringLiteral("side-panel-card-error-dark") : QStringLiteral("side-panel-card-error-light"));
    }
    setCardsTheme(f, false);
    QTest::mouseClick(card->errorSettingsButton(), Qt::LeftButton);
    EXPECT_EQ(f.settingsOpened, 1);
    EXPECT_EQ(card->errorSettingsButton()->text(), QStringLiteral("Open AI Settings"));
}

// A disabled action is drawn fainter than the enabled ones beside it, in
// the light and the dark theme: Save as Note of a failure without text.
TEST(SidePanelSessionCards, ADisabledActionLooksDisabledInBothThemes)
{
    CardsWindow f;
    f.open();
    // The failure leaves no answer to keep, which disables the save button, while copying stays
    // possible. That gives both states side by side on one card.
    AIConversationSession *session = f.failed(QStringLiteral("boom at the server"));
    AISessionCard *card = f.card(session);
    ASSERT_NE(card, nullptr);
    QAbstractButton *save = card->saveButton();
    QAbstractButton *copy = card->copyButton();
    ASSERT_TRUE(save->isVisible() && copy->isVisible());
    ASSERT_FALSE(save->isEnabled());
    ASSERT_TRUE(copy->isEnabled());
    // How far the glyph's pixels stand from the card behind the button.
    const auto ink = [card](QAbstractButton *button) {
        // Grabs the area from the card and not from the button, so the picture includes the card's
        // surface behind it, as on the screen.
        const QImage image = card->grab(QRect(button->mapTo(card, QPoint(0, 0)), button->size())).toImage();
        // The pixel next to the corner stands for the surface. This works as long as the glyph
        // does not reach that corner.
        const double behind = QColor(image.pixel(1, 1)).lightnessF();
        double most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                most = std::max(most, std::abs(QColor(image.pixel(x, y)).lightnessF() - behind));
        return most;
    };
    for (const bool dark : {false, true}) {
        setCardsTheme(f, dark);
        const double disabled = ink(save);
        const double enabled = ink(copy);
        // Makes sure there is a glyph to compare with, since two blank buttons would say nothing.
        // With 0.8 for the enabled button, the disabled one must stay under 0.48.
        EXPECT_GT(enabled, 0.3) << (dark ? "dark" : "light");
        EXPECT_LT(disabled, enabled * 0.6) << (dark ? "dark" : "light") << ": " << disabled << " vs " << enabled;
    }
}

// Two errors get a notice in place of the usual error buttons: a missing sign-in and used-up
// credits. The first is followed through to the sign-in pop-up and back, in both layouts.
TEST(SidePanelSessionCards, SignInAndCreditsNotices)
{
    for (const bool narrow : {false, true}) {
        CardsWindow f;
        f.open(narrow);
        AuthService &auth = f.w.auth();
        AIConversationSession *session = f.failed(QStringLiteral("not_authenticated"));
        AISessionCard *card = f.card(session);
        ASSERT_NE(card, nullptr);
        EXPECT_TRUE(card->signInNotice()->isVisible());
        EXPECT_FALSE(card->errorActions()->isVisible()) << "the notice has its own buttons";
        // The message is Markdown: a bold first line, then an empty line before the rest.
        EXPECT_TRUE(card->answerText().startsWith(QStringLiteral("**Sign in to use the free AI**\n\n")));
        for (const bool dark : {false, true}) {
            setCardsTheme(f, dark);
            f.shot(QStringLiteral("side-panel-card-sign-in-") + (narrow ? "narrow-" : "wide-") + (dark ? "dark" : "light"));
        }
        setCardsTheme(f, false);
        LoginPopupOverlay *popup = f.w.home()->loginPopup();
        ASSERT_NE(popup, nullptr);
        QTest::mouseClick(card->signInButton(), Qt::LeftButton);
        EXPECT_TRUE(auth.showLoginPopup());
        EXPECT_EQ(auth.loginPopupPrompt(), std::optional<QString>(QStringLiteral("Please sign in to use AI features.")));
        // The pop-up covers the window's home, under the test's page.
        EXPECT_TRUE(waitFor([&] { return !popup->isHidden() && popup->loginScreen(); }));
        // The sign-in screen withdraws the request once signed in.
        auth.setShowLoginPopup(false);
        // The pop-up follows the withdrawn request. Waiting for it to hide leaves the window as it
        // was before the second notice is tried.
        EXPECT_TRUE(waitFor([&] { return popup->isHidden(); }));

        // More text follows the code after a colon, and the card must still recognise it.
        AIConversationSession *credits = f.failed(QStringLiteral("out_of_credits: limit"));
        card = f.card(credits);
        EXPECT_TRUE(card->creditsNotice()->isVisible());
        EXPECT_TRUE(card->answerText().startsWith(QStringLiteral("**Daily free AI credit limit reached.**\n\n")));
        EXPECT_FALSE(card->errorActions()->isVisible());
        for (const bool dark : {false, true}) {
            setCardsTheme(f, dark);
            f.shot(QStringLiteral("side-panel-card-credits-") + (narrow ? "narrow-" : "wide-") + (dark ? "dark" : "light"));
        }
        setCardsTheme(f, false);
    }
}

// Walks through the ways an edit can end: by starting another one, by cancelling, by finishing it
// and by opening the chat room. Where the text goes depends on the session: a single answer is
// replaced, while a conversation keeps what was said.
TEST(SidePanelSessionCards, CorrectingAnAnswerInPlace)
{
    CardsWindow f;
    AIConversationSession *first = f.answered(QStringLiteral("First <target>answer</target>."));
    AIConversationSession *second = f.answered(QStringLiteral("Second answer."));
    f.open();
    AISessionCard *card = f.card(second);
    ASSERT_TRUE(card->editButton()->isEnabled());
    EXPECT_EQ(card->editButton()->toolTip(), QStringLiteral("Edit response source"));
    QTest::mouseClick(card->editButton(), Qt::LeftButton);
    ASSERT_TRUE(f.panel->cardState()->isEditing(second->id()));
    QTest::qWait(30);
    ASSERT_TRUE(card->editor()->isVisible());
    EXPECT_EQ(card->editor()->toPlainText(), QStringLiteral("Second answer."));
    // The cursor starts behind the last of the 14 characters, so text inserted at it is added to
    // the end.
    EXPECT_EQ(card->editor()->textCursor().position(), int(QStringLiteral("Second answer.").size()));
    EXPECT_EQ(card->editButton()->toolTip(), QStringLiteral("Save edit"));
    // textCursor() returns a copy, but inserting through it changes the editor's document. The
    // tags are put in to show that finishing the edit takes them out again.
    card->editor()->textCursor().insertText(QStringLiteral(" Now <target>longer</target>."));
    for (const bool dark : {false, true}) {
        setCardsTheme(f, dark);
        f.shot(dark ? QStringLiteral("side-panel-card-editing-dark") : QStringLiteral("side-panel-card-editing-light"));
    }
    setCardsTheme(f, false);
    // Editing another finishes the first; a single answer takes the text.
    f.panel->_beginResponseEdit(first->id());
    // One edit runs at a time, and starting the next saves the open one instead of dropping it.
    // The corrected text then stands both in the session and in the card's state.
    EXPECT_FALSE(f.panel->cardState()->isEditing(second->id()));
    EXPECT_TRUE(f.panel->cardState()->isEditing(first->id()));
    EXPECT_TRUE(first->isExpanded());
    EXPECT_EQ(second->response(), QStringLiteral("Second answer. Now longer."));
    EXPECT_EQ(f.panel->cardState()->editedText(second->id()), std::optional<QString>(QStringLiteral("Second answer. Now longer.")));
    // The editor is filled with the text without its tags, though the session still has them.
    EXPECT_EQ(f.card(first)->editor()->toPlainText(), QStringLiteral("First answer."));
    // Cancel leaves the corrected text as it was.
    f.panel->_cancelResponseEdit(first->id());
    // No correction is recorded and the session keeps its tags, so merely opening the editor must
    // not write anything back.
    EXPECT_FALSE(f.panel->cardState()->editedText(first->id()));
    EXPECT_EQ(first->response(), QStringLiteral("First <target>answer</target>."));

    // A conversation: only the card shows the correction.
    f.manager().sendFollowUp(first->id(), QStringLiteral("And?"));
    ChatScreenWindow::finish(first, f.streams.last(), QStringLiteral("More."));
    QTest::qWait(20);
    // Read after the second reply has come in, so that any later difference could only come from
    // the edit.
    const QString stored = first->response();
    f.panel->_beginResponseEdit(first->id());
    f.card(first)->editor()->setPlainText(QStringLiteral("Just this."));
    f.panel->_finishResponseEdit(first->id());
    EXPECT_EQ(first->response(), stored);
    EXPECT_EQ(f.card(first)->answerView()->data(), QStringLiteral("Just this."));

    // Opening the chat room finishes running edits.
    QSignalSpy opened(f.panel.data(), &ReaderSidePanel::openChatSessionRequested);
    // The edit is left running on purpose. The click on the chat room button has to save it, so
    // that the room opens with the corrected answer.
    f.panel->_beginResponseEdit(second->id());
    f.card(second)->editor()->setPlainText(QStringLiteral("Room edit."));
    tapHeader(f.card(second));
    QTest::mouseClick(f.card(second)->chatRoomButton(), Qt::LeftButton);
    EXPECT_FALSE(f.panel->cardState()->isEditing(second->id()));
    EXPECT_EQ(second->response(), QStringLiteral("Room edit."));
    // The signal goes out once, with the session's id as its first argument, even though the panel
    // also shows the room itself.
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.first().first().toString(), second->id());
    // On a wide layout the room opens inside the panel.
    ASSERT_NE(f.panel->chatRoom(), nullptr);
    EXPECT_EQ(f.panel->chatRoom()->session(), second);
}

// The correction of a single answer is what is kept: the stored row holds
// it, and a window that opens the book again shows it. Wide cards correct in
// place (the pencil, then the check mark); narrow ones on the edit page.
TEST(SidePanelSessionCards, ACorrectedAnswerIsStoredAndComesBackWithTheBook)
{
    for (const bool narrow : {false, true}) {
        SCOPED_TRACE(narrow ? "narrow" : "wide");
        CardsWindow f;
        AIConversationSession *session = f.answered(QStringLiteral("The answer as it came."));
        f.open(narrow);
        AISessionCard *card = f.card(session);
        QTest::mouseClick(card->editButton(), Qt::LeftButton);
        if (narrow) {
            AIResponseEditRoute *page = nullptr;
            // The edit page arrives through the event loop, so the test waits until the
            // navigator's current page is one. The longer limit leaves room for a busy machine.
            ASSERT_TRUE(waitFor([&] {
                page = qobject_cast<AIResponseEditRoute *>(f.navigator()->currentPage());
                return page != nullptr;
            }, kLoadedMachineWaitMs));
            page->editor()->setPlainText(QStringLiteral("Corrected: The answer as it came."));
            page->save();
        } else {
            ASSERT_TRUE(f.panel->cardState()->isEditing(session->id()));
            // A cursor of its own on the editor's document, so the text can go in at the start
            // while the editor's own cursor stays where it is. Both branches end with the same
            // corrected sentence.
            QTextCursor start(card->editor()->document());
            start.movePosition(QTextCursor::Start);
            start.insertText(QStringLiteral("Corrected: "));
            // While the edit runs the same button saves it, so this second click ends the edit
            // that the first one began.
            QTest::mouseClick(card->editButton(), Qt::LeftButton);
        }
        // Both conditions are needed: an edit that has ended could also have been cancelled, and
        // only a saved one leaves a corrected text.
        ASSERT_TRUE(waitFor([&] { return !f.panel->cardState()->isEditing(session->id())
                                                 && f.panel->cardState()->editedText(session->id()); },
                                    kLoadedMachineWaitMs));

        const std::vector<AiChatSessionRecord> rows =
            f.manager().database()->getAiChatSessionRecordsForBook(f.book, QStringLiteral("guest"));
        // A single row shows that the correction changed the stored session instead of adding
        // another one.
        ASSERT_EQ(rows.size(), 1u);
        // A second manager on the same database starts with no sessions of its own, so the text it
        // returns has been read from storage.
        AIConversationManager reopened;
        reopened.setDatabase(f.manager().database());
        reopened.loadSessionsForBook(f.book);
        const QList<AIConversationSession *> loaded = reopened.getSessionsForBook(f.book);
        ASSERT_EQ(loaded.size(), 1);
        EXPECT_EQ(loaded.first()->response(), QStringLiteral("Corrected: The answer as it came."));
    }
}

// Collects what differs on the narrow card: no prompt details, a settings button of its own,
// editing on a separate page, and a panel that closes when the chat room opens or the session is
// deleted.
TEST(SidePanelSessionCards, TheNarrowCard)
{
    CardsWindow f;
    AIConversationSession *session = f.answered(QStringLiteral("Narrow answer."));
    f.open(true);
    AISessionCard *card = f.card(session);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isNarrow());
    EXPECT_EQ(card->promptDetails(), nullptr);
    ASSERT_NE(card->settingsButton(), nullptr);
    QTest::mouseClick(card->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(f.settingsOpened, 1);
    // Editing goes through the edit page.
    QTest::mouseClick(card->editButton(), Qt::LeftButton);
    AIResponseEditRoute *page = nullptr;
    ASSERT_TRUE(waitFor([&] {
        page = qobject_cast<AIResponseEditRoute *>(f.navigator()->currentPage());
        return page != nullptr;
    }));
    EXPECT_EQ(page->editor()->toPlainText(), QStringLiteral("Narrow answer."));
    page->editor()->setPlainText(QStringLiteral("Narrow <target>fix</target>."));
    page->save();
    // The text comes back from the page through the event loop, with its tags removed, and goes
    // into the session as it does after an edit in place.
    ASSERT_TRUE(waitFor([&] { return session->response() == QLatin1String("Narrow fix."); }));
    EXPECT_FALSE(f.panel->cardState()->isEditing(session->id()));
    // In-place editing (after a switch of layout) has its own header.
    f.panel->cardState()->setEditing(session->id(), true);
    // Together with the flag set above, this makes the state a card would have if an edit was
    // running when the layout changed. A click cannot lead there, since the narrow card's pencil
    // opens the page.
    f.panel->cardState()->ensureEditController(session->id(), QStringLiteral("Narrow fix."));
    QTest::qWait(30);
    EXPECT_TRUE(card->editHeader()->isVisible());
    EXPECT_FALSE(card->actionRow()->isVisible());
    f.panel->_cancelResponseEdit(session->id());
    QTest::qWait(20);
    EXPECT_FALSE(card->editHeader()->isVisible());
    for (const bool dark : {false, true}) {
        setCardsTheme(f, dark);
        f.shot(dark ? QStringLiteral("side-panel-card-narrow-dark") : QStringLiteral("side-panel-card-narrow-light"));
    }
    setCardsTheme(f, false);

    // The chat room opens as a page and the drawer closes.
    QTest::mouseClick(card->chatRoomButton(), Qt::LeftButton);
    // The first of two closings. Deleting the session at the end raises the count to 2.
    EXPECT_EQ(f.closed, 1);
    auto *room = qobject_cast<AIChatRoom *>(f.navigator()->currentPage());
    ASSERT_NE(room, nullptr);
    EXPECT_TRUE(room->isFullPage());
    EXPECT_EQ(room->session(), session);
    // Back to the page with the panel, where the delete button is.
    f.navigator()->pop();

    // Deleting closes the narrow panel too.
    const QString id = session->id();
    QTest::mouseClick(f.card(session)->deleteButton(), Qt::LeftButton);
    // Looked up by the id copied before the click, since the session is gone after it and its
    // pointer must not be used.
    EXPECT_FALSE(f.manager().sessionById(id));
    EXPECT_EQ(f.closed, 2);
}

TEST(SidePanelSessionCards, PromptDetailsScrollInsideTheWideCard)
{
    CardsWindow f;
    QString longPrompt;
    // Forty prompt lines, and sixty paragraphs of answer further down, are more than the two areas
    // may show at once, so both limits come into play.
    for (int i = 0; i < 40; ++i)
        longPrompt += QStringLiteral("Prompt line %1\n").arg(i);
    AIConversationSession *session = f.manager().startNewSession(f.book, f.chapter, QStringLiteral("en"),
                                                                 QStringLiteral("Grammar Usage"), longPrompt,
                                                                 QStringLiteral("brave"));
    QString answer;
    for (int i = 0; i < 60; ++i)
        answer += QStringLiteral("Paragraph %1 of a long answer.\n\n").arg(i);
    ChatScreenWindow::finish(session, f.streams.last(), answer);
    f.open();
    AISessionCard *card = f.card(session);
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->promptBox()->isVisible());
    EXPECT_EQ(card->promptDetailsToggle()->text(), QStringLiteral("Prompt Details"));
    QTest::mouseClick(card->promptDetailsToggle(), Qt::LeftButton);
    QTest::qWait(30);
    // That the details are open is kept in the card's state under the session's id, and not only
    // in the widget.
    EXPECT_TRUE(f.panel->cardState()->isPromptDetailsExpanded(session->id()));
    EXPECT_TRUE(card->promptBox()->isVisible());
    EXPECT_LE(card->promptBox()->height(), AISessionCard::kWidePromptMaxHeight);
    // A range above 0 means there is text beyond the visible part. Together with the height limit
    // it shows that a long prompt is scrolled and neither stretches the card nor is cut off.
    EXPECT_GT(card->promptBox()->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(card->bodyScroll()->height(), AISessionCard::kWideBodyMaxHeight);
    EXPECT_GT(card->bodyScroll()->verticalScrollBar()->maximum(), 0);
    // The answer has the full height that its text needs at this width, so the scrolling is left
    // to the body round it.
    EXPECT_EQ(card->answerView()->height(), card->answerView()->heightForWidth(card->answerView()->width()));
    for (const bool dark : {false, true}) {
        setCardsTheme(f, dark);
        f.shot(dark ? QStringLiteral("side-panel-card-prompt-details-dark")
                    : QStringLiteral("side-panel-card-prompt-details-light"));
    }
    setCardsTheme(f, false);
}

// The wide card's action row stays inside its card down to the narrowest
// panel: the buttons wrap to another line instead of running past the edge.
TEST(SidePanelSessionCards, TheActionRowStaysInsideItsCardAtEveryWidth)
{
    for (const int width : {420, 300, 240, 200}) {
        SCOPED_TRACE(width);
        CardsWindow f;
        AIConversationSession *session = f.answered(QStringLiteral("Brave means bold."));
        f.open(false, true, width);
        AISessionCard *card = f.card(session);
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(card->actionRow()->isVisible());
        // First the card must lie inside the panel. Buttons that fit their card would prove little
        // if the card itself ran past the edge.
        const QRect cardInPanel(card->mapTo(f.panel, QPoint()), card->size());
        EXPECT_TRUE(f.panel->rect().contains(cardInPanel))
            << "card " << cardInPanel.x() << "+" << cardInPanel.width() << " in a panel " << f.panel->width();
        // The buttons are found by their object names, so renaming one in the card makes this test
        // stop at the null check.
        for (const char *name : {"aiSessionDelete", "aiSessionRegenerate", "aiSessionCopy", "aiSessionSave"}) {
            auto *button = card->findChild<QToolButton *>(QLatin1String(name));
            ASSERT_NE(button, nullptr) << name;
            ASSERT_TRUE(button->isVisible()) << name;
            // The button's place is measured in the card's coordinates, whatever row or line of
            // the wrapped layout it ended up in.
            const QRect inCard(button->mapTo(card, QPoint()), button->size());
            EXPECT_TRUE(card->contentsRect().contains(inCard))
                << name << " at " << inCard.x() << "+" << inCard.width() << " in a card " << card->width();
        }
        if (width == 200) {
            for (const bool dark : {false, true}) {
                setCardsTheme(f, dark);
                f.shot(dark ? QStringLiteral("side-panel-card-200-dark") : QStringLiteral("side-panel-card-200-light"));
            }
            setCardsTheme(f, false);
        }
    }
}

namespace {

// The highest contrast any pixel of the area has against the area's most
// common colour (its background): what the text's darkest or lightest
// strokes reach.
double strongestContrast(const QImage &image, const QRect &area)
{
    // Counts how often each colour occurs. The alpha part is set to opaque, so pixels that differ
    // only there count as one colour.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    // The most frequent colour is taken as the background, which holds while the letters cover
    // less of the area than the surface behind them. The start value of -1 lets the first colour
    // in.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    // The relative luminance of the WCAG contrast formula: each channel is made linear first and
    // then weighted, which gives 0 for black and 1 for white.
    auto luminance = [](QRgb c) {
        auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double back = luminance(background);
    // 1.0 is the lowest ratio there is, and what an area of a single colour returns.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double l = luminance(it.key());
        // The lighter of the two always goes on top, so dark text on light and light text on dark
        // are measured alike. White against black gives 1.05 / 0.05 = 21.
        best = std::max(best, (std::max(l, back) + 0.05) / (std::min(l, back) + 0.05));
    }
    return best;
}

} // namespace

// "Prompt Details" is drawn in the card's own text colour: readable on the
// card in the light and both dark themes.
TEST(SidePanelSessionCards, PromptDetailsIsReadableOnTheCardInBothThemes)
{
    CardsWindow f;
    AIConversationSession *session = f.answered(QStringLiteral("Brave means bold."));
    f.open();
    AISessionCard *card = f.card(session);
    ASSERT_NE(card, nullptr);
    auto *toggle = qobject_cast<QToolButton *>(card->promptDetailsToggle());
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(toggle->isVisible());
    for (const char *theme : {"light", "dark", "true_dark_red"}) {
        SCOPED_TRACE(theme);
        // Set directly, since setCardsTheme() knows just the light and the dark theme and this
        // test needs a third.
        QCoro::waitFor(f.w.context->themeManager().setThemeId(QLatin1String(theme)));
        QTest::qWait(30);
        QWidget *window = f.panel->window();
        // The whole window is drawn, so the pixels behind the label are those of the card it lies
        // on.
        const QImage image = window->grab().toImage();
        // The text only: right of the chevron icon.
        const int textStart = toggle->iconSize().width() + 6;
        const QRect text(toggle->mapTo(window, QPoint(textStart, 0)),
                         QSize(toggle->width() - textStart, toggle->height()));
        // Pixels outside the image cannot be read, so the area has to lie inside it before its
        // contrast is measured.
        ASSERT_TRUE(image.rect().contains(text));
        // 4.5 to 1 is the least contrast that WCAG level AA asks for in text of normal size. The
        // best pixel is what counts, since the smoothed edges of thin letters are always paler
        // than their strokes.
        EXPECT_GE(strongestContrast(image, text), 4.5);
    }
    setCardsTheme(f, false);
}
