// The chat room of one reader AI session: follow-ups (quoting a passage
// selected in the conversation), stop and regenerate, notes, copying,
// editing, titles, the seen mark and the sign-in and credits answers.
#include "reader_ai/ai_chat_room_support.h"

#include "services/theme_manager.h"
#include "features/auth/auth_service.h"
#include "features/reader_ai/ai_chat_message_bubble.h"
#include "features/reader_ai/ai_chat_message_list.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "features/reader_ai/ai_chat_room.h"
#include "features/ai_context/chapter_rag_service.h"
#include "shared/markdown/app_streamdown.h"
#include "services/ai_answer_utils.h"
#include "services/selected_context_message.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/ai_chat_selection_context_preview.h"
#include "shared/widgets/ai_model_picker.h"
#include "services/ai_config_manager.h"
#include "core/database/app_database.h"
#include "shared/widgets/ai_response_edit_route.h"
#include "shared/widgets/collapsible_thinking_section.h"
#include "shared/widgets/linkable_text.h"
#include "shared/widgets/progress_spinner.h"
#include "support/widget_snapshot.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// These tests open the chat room on sessions whose answers come from scripted streams, then act on
// it as a person would and check the room, the session and the stores behind it. A test first
// makes a session, feeds or fails its latest run, and then opens the room as a page of the window.
// Messages alternate, so bubble 0 is the first question, bubble 1 its answer, and a follow-up adds
// 2 and 3. Much of the work is asynchronous, so checks often wait for a state instead of reading
// it at once.
struct RoomWindow : ChatScreenWindow
{
    // The room as a page of the window (the narrow form), or embedded in a
    // frame of the window's size.
    QPointer<AIChatRoom> open(AIConversationSession *session, AIChatRoom::Options options = {})
    {
        // The caller gets a QPointer, which turns null once the room is deleted, so a test can see
        // the page go away without touching a dead object.
        auto *room = new AIChatRoom(session, services(), std::move(options));
        navigator()->push(room);
        (void)QTest::qWaitForWindowExposed(room->window());
        // The short wait lets the event loop run pending layout and paint work before a test
        // clicks at positions or reads visibility.
        QTest::qWait(20);
        return room;
    }

    // Double-clicks the first word of an answer: a selection inside it.
    static void selectFirstWord(AIChatRoom *room, int index)
    {
        AppStreamdown *answer = room->messageList()->bubble(index)->answerView();
        // The double-click below aims at a fixed point, so the answer's text has to be in place
        // first.
        answer->flush();
        // The point lies just inside the top left corner, on the first word: "Brave" in "Brave
        // means bold.".
        QTest::mouseDClick(answer, Qt::LeftButton, Qt::NoModifier, QPoint(6, 8));
    }
};

QString clipboardText()
{
    return QApplication::clipboard()->text();
}

} // namespace

TEST(AIChatRoom, AFollowUpQuotesTheChatSelectionAndIsRefusedWhileGenerating)
{
    struct Case
    {
        const char *name;
        bool contextAware;
        QString quoted;
    };
    const QList<Case> cases = {
        {"context-aware: the answer with the selection marked", true,
         QStringLiteral("<target>Brave</target> means bold.")},
        {"without context: the selection alone", false, QStringLiteral("Brave")},
    };
    // Every case gets a window of its own, so no selection, session or run of the first case
    // reaches the second.
    for (const Case &c : cases) {
        RoomWindow f;
        // Set before the follow-up is sent, since it decides whether the whole answer is quoted
        // with the selection marked, or the selected word alone.
        f.setContextAware(c.contextAware);
        AIConversationSession *session = f.answered(QStringLiteral("Brave means bold."));
        // The options are full page, no close callback and no callback for saving notes.
        QPointer<AIChatRoom> room = f.open(session, {true, {}, {}});
        RoomWindow::selectFirstWord(room, 1);
        ASSERT_EQ(room->messageList()->chatSelection(), std::optional<QString>(QStringLiteral("Brave"))) << c.name;
        EXPECT_TRUE(room->selectionPreview()->isVisible()) << c.name;
        room->inputBox()->setText(QStringLiteral("  Why?  "));
        room->_sendMessage();
        const QList<ChatMessage> messages = session->messages();
        // The first question and its answer, the follow-up, and the new answer, which has its
        // place in the list while it is still being generated.
        ASSERT_EQ(messages.size(), 4) << c.name;
        // The typed text is trimmed before it is joined to the quote: "  Why?  " is sent as
        // "Why?".
        EXPECT_EQ(messages[2].content, SelectedContextMessage::compose(c.quoted, QStringLiteral("Why?"))) << c.name;
        // Sending uses up the selection: it is cleared together with its preview and the input, so
        // the next question does not quote it again.
        EXPECT_FALSE(room->messageList()->chatSelection()) << c.name;
        EXPECT_FALSE(room->selectionPreview()->isVisible()) << c.name;
        EXPECT_TRUE(room->inputBox()->text().isEmpty()) << c.name;
        // The user bubble shows the quote above the question.
        AIChatMessageBubble *asked = room->messageList()->bubble(2);
        ASSERT_NE(asked, nullptr);
        EXPECT_TRUE(asked->quoteLabel()->isVisible()) << c.name;
        EXPECT_EQ(asked->questionView()->toPlainText(), QStringLiteral("Why?")) << c.name;

        // While the answer streams, sending is refused and the text stays.
        ASSERT_TRUE(session->isGenerating());
        EXPECT_TRUE(room->sendAction()->stopButton()->isVisible());
        EXPECT_FALSE(room->regenerateButton()->isVisible());
        EXPECT_EQ(room->inputBox()->hintText(), QStringLiteral("AI is replying..."));
        room->inputBox()->setText(QStringLiteral("And then?"));
        room->_sendMessage();
        // Still 4: the refused text adds neither a question nor an answer, and it stays in the
        // input for later.
        EXPECT_EQ(session->messages().size(), 4) << c.name;
        EXPECT_EQ(room->inputBox()->text(), QStringLiteral("And then?")) << c.name;
        // Only this case streams something before the stop, so the checks after it cover both a
        // partly written answer and one with no text yet.
        if (c.contextAware) {
            // One chunk holds the thinking and the start of the answer; the part between the think
            // tags must end up in the thinking section without its tags.
            f.streams.last().chunk(QStringLiteral("<think>Weighing the word.</think>Because it is **bold**."));
            QTest::qWait(30);
            AIChatMessageBubble *answer = room->messageList()->bubble(3);
            EXPECT_TRUE(answer->thinkingSection()->isVisible());
            EXPECT_EQ(answer->thinkingSection()->content(), QStringLiteral("Weighing the word."));
            saveWidgetSnapshot(room->window(), QStringLiteral("ai-chat-room-quoted-follow-up-streaming"));
        }
        QTest::mouseClick(room->sendAction()->stopButton(), Qt::LeftButton);
        // Checked without waiting: the click itself ends the generation.
        EXPECT_FALSE(session->isGenerating());
        // endsWith, because in the first case the text streamed so far comes before the stop mark.
        EXPECT_TRUE(session->latestAssistantText().endsWith(QStringLiteral("[Generation stopped by user]"))) << c.name;
        EXPECT_EQ(room->inputBox()->hintText(), QStringLiteral("Reply to this conversation..."));
    }
}

TEST(AIChatRoom, RegenerateAsksTheSameQuestionAgain)
{
    RoomWindow f;
    AIConversationSession *session = f.answered(QStringLiteral("First answer."));
    QPointer<AIChatRoom> room = f.open(session, {true, {}, {}});
    ASSERT_TRUE(room->regenerateButton()->isVisible());
    // Counted before the click, so that the next check proves a new run was started and the old
    // one was not used again.
    const size_t runs = f.streams.runs.size();
    // Copied now, because after the click the latest run is the new one.
    const QString question = f.streams.last().question;
    QTest::mouseClick(room->regenerateButton(), Qt::LeftButton);
    ASSERT_EQ(f.streams.runs.size(), runs + 1);
    EXPECT_EQ(f.streams.last().question, question);
    EXPECT_TRUE(session->isGenerating());
    EXPECT_TRUE(room->generatingSpinner()->isVisible());
    EXPECT_FALSE(room->regenerateButton()->isVisible());
    // The latest run is looked up only here, after the click, so the second answer goes into the
    // regenerated run.
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("Second answer.")));
    EXPECT_EQ(session->latestAssistantText(), QStringLiteral("Second answer."));
    // The new answer takes the old one's place at index 1 instead of being added after it.
    EXPECT_EQ(room->messageList()->bubble(1)->answerView()->data(), QStringLiteral("Second answer."));
}

// An answer to a follow-up streams in below the fold: the view follows it
// to its end, and stops following once the person scrolls up.
TEST(AIChatRoom, TheViewFollowsAStreamingAnswerUntilScrolledUp)
{
    RoomWindow f;
    AIConversationSession *session = f.answered(QStringLiteral("Brave means bold."));
    QPointer<AIChatRoom> room = f.open(session, {true, {}, {}});
    AIChatMessageList *list = room->messageList();
    QScrollBar *bar = list->verticalScrollBar();
    room->inputBox()->setText(QStringLiteral("Tell me more."));
    room->_sendMessage();
    ASSERT_TRUE(session->isGenerating());
    // Streams numbered lines, each a paragraph of its own, into the latest run. The wait after
    // each chunk lets the list lay out and scroll in steps, as with a real stream. The start
    // number goes on from call to call: 0 to 39, then 40 to 49, 50 to 59 and 60 to 69.
    auto streamLines = [&](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            f.streams.last().chunk(QStringLiteral("Line %1 of a long answer.\n\n").arg(i));
            QTest::qWait(5);
        }
    };
    streamLines(0, 40);
    // While the scroll animation runs, the bar's value is on its way to the end, so comparing it
    // with the maximum would say nothing yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->scrollAnimation()->state() == QAbstractAnimation::Stopped; }));
    // The maximum must be above 0, or a list too short to scroll would pass with both values at 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 2000))
        << "value " << bar->value() << " of " << bar->maximum();
    const int before = bar->maximum();
    streamLines(40, 10);
    // Waiting for the maximum to grow proves that the new lines were laid out; otherwise the
    // equality below could hold for the old end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > before; }));
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled up to read: the answer goes on growing below.
    bar->setValue(bar->maximum() / 3);
    const int kept = bar->value();
    // Taken before more lines arrive, so that the wait below notices the growth even though the
    // view itself must not move.
    const int grown = bar->maximum();
    streamLines(50, 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > grown; }));
    // The position is kept exactly, not merely somewhere above the end.
    EXPECT_EQ(bar->value(), kept);
    EXPECT_FALSE(list->isFollowing());

    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    const int end = bar->maximum();
    streamLines(60, 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > end; }));
    EXPECT_EQ(bar->value(), bar->maximum());
    // An empty answer sends no further chunk; it only ends the run, so the session is not left
    // generating when the window goes.
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QString()));
}

TEST(AIChatRoom, SaveAsNoteNeedsTheSessionsPassage)
{
    struct Case
    {
        const char *name;
        bool start;
        bool end;
        QString chapter;
    };
    // Each row takes away one part of the passage and keeps the others, so each part is shown to
    // be needed by itself.
    const QList<Case> cases = {
        {"no start", false, true, QStringLiteral("c1.xhtml")},
        {"no end", true, false, QStringLiteral("c1.xhtml")},
        {"no chapter", true, true, QString()},
    };
    RoomWindow f;
    for (const Case &c : cases) {
        // All cases share one window, so sessions pile up in its manager; the latest run is still
        // the one just started here.
        AIConversationSession *session = f.manager().startNewSession(
            f.book, c.chapter, QStringLiteral("en"), QStringLiteral("Explanation"), QStringLiteral("Explain"),
            QStringLiteral("brave"), std::nullopt, c.start ? std::optional<SelectionPosition>(at(QStringLiteral("n_0"), 0)) : std::nullopt,
            c.end ? std::optional<SelectionPosition>(at(QStringLiteral("n_0"), 4)) : std::nullopt);
        ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("An answer.")));
        // This room has no parent and is never pushed as a page, so the test owns it and deletes
        // it at the end of the case.
        auto *room = new AIChatRoom(session, f.services(), {});
        EXPECT_FALSE(room->saveAsNoteButton()->isEnabled()) << c.name;
        // Called directly because the disabled button would swallow a click: the method has to
        // refuse by itself as well.
        QCoro::waitFor(room->_saveAsNote());
        // A successful save removes the session, so finding it here shows that nothing was saved
        // and no conversation was lost.
        EXPECT_NE(f.manager().sessionById(session->id()), nullptr) << c.name;
        delete room;
    }
}

TEST(AIChatRoom, AMultiTurnConversationBecomesAYellowNoteAndTheSessionGoes)
{
    RoomWindow f;
    AIConversationSession *session = f.answered(QStringLiteral("Brave means <target>bold</target>."));
    // Starts a second run in the same session, which makes the latest run the follow-up's when it
    // is finished below.
    f.manager().sendFollowUp(session->id(), QStringLiteral("And its opposite?"));
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("Cowardly.")));
    // The id and the expected text are taken before saving, because the session is gone afterwards
    // and its pointer must not be used.
    const QString sessionId = session->id();
    const QString expected = stripAiResponseTemplateTags(session->conversationMarkdown());
    int closed = 0;
    QPointer<AIChatRoom> room = f.open(session, {true, [&closed] { ++closed; }, {}});
    ASSERT_TRUE(room->saveAsNoteButton()->isEnabled());
    QTest::mouseClick(room->saveAsNoteButton(), Qt::LeftButton);
    // The close callback marks the end of the save, so the store is read only after it has fired.
    ASSERT_TRUE(waitFor([&] { return closed == 1; }));
    const QList<Highlight> stored = f.highlights().getHighlights(f.chapter, f.book);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().color, 0xFFFFEB3Bu);
    // The offsets are those given by answered(): in "Hello brave" the word starts after 6
    // characters and, being 5 long, ends at 11.
    EXPECT_EQ(stored.first().startOffset, 6);
    EXPECT_EQ(stored.first().endOffset, 11);
    EXPECT_EQ(stored.first().note, std::optional<QString>(expected));
    EXPECT_TRUE(stored.first().note->contains(QStringLiteral("User:\nAnd its opposite?")));
    EXPECT_TRUE(stored.first().note->contains(QStringLiteral("AI:\nCowardly.")));
    // The first answer was "Brave means <target>bold</target>."; the note keeps the word and loses
    // the tags around it.
    EXPECT_TRUE(stored.first().note->contains(QStringLiteral("Brave means bold.")));
    EXPECT_FALSE(stored.first().note->contains(QStringLiteral("<target>")));
    EXPECT_EQ(f.manager().sessionById(sessionId), nullptr);
}

TEST(AIChatRoom, TheSaveCallbackReplacesTheStoreAndAFailureKeepsTheSession)
{
    struct Case
    {
        const char *name;
        bool fails;
    };
    // The same steps run twice, and the expected outcome turns on the one flag: saved means
    // session gone and room closed, failed means both stay.
    for (const Case &c : {Case{"saved", false}, Case{"fails", true}}) {
        RoomWindow f;
        AIConversationSession *session = f.answered(QStringLiteral("Kept answer."));
        const QString sessionId = session->id();
        QStringList notes;
        int closed = 0;
        AIChatRoom::Options options;
        options.fullPage = true;
        options.onClose = [&closed] { ++closed; };
        // A copy for the lambda to capture by value, so the callback does not depend on the loop's
        // case.
        const bool fails = c.fails;
        // This callback takes the place of the highlight store. Being a coroutine, it does not
        // throw at the call: the exception is kept in its task and raised again where the task is
        // awaited. Its captures live in the lambda object, so that object has to last until the
        // task has finished.
        options.onSaveAsNote = [&notes, fails](AIConversationSession *, QString note) -> QCoro::Task<> {
            notes << note;
            if (fails)
                throw std::runtime_error("disk full");
            // Keeps the body a coroutine, which it has to be to return a task.
            co_return;
        };
        QPointer<AIChatRoom> room = f.open(session, options);
        // waitFor raises an exception that leaves the awaited task, so coming back normally in the
        // failing case shows that the room handled the error itself.
        QCoro::waitFor(room->_saveAsNote());
        EXPECT_EQ(notes, QStringList{QStringLiteral("Kept answer.")}) << c.name;
        // Empty in both cases: with a callback set, the room writes no highlight of its own.
        EXPECT_TRUE(f.highlights().getHighlights(f.chapter, f.book).isEmpty()) << c.name;
        EXPECT_EQ(f.manager().sessionById(sessionId) != nullptr, c.fails) << c.name;
        EXPECT_EQ(closed, c.fails ? 0 : 1) << c.name;
        // The close callback only counts, so the room stays alive even after a successful save and
        // can still be examined.
        ASSERT_TRUE(room) << c.name;
        EXPECT_FALSE(room->isSaving()) << c.name;
        // Enabled again after a failure, so the person can retry; after a save there is nothing
        // left to store.
        EXPECT_EQ(room->saveAsNoteButton()->isEnabled(), c.fails) << c.name;
    }
}

TEST(AIChatRoom, CopyKeysButtonsAndEditing)
{
    RoomWindow f;
    AIConversationSession *session = f.answered(QStringLiteral("Brave means bold."));
    // The second answer consists of template tags with nothing between them; it becomes message 3
    // and is used for the empty copy below.
    f.manager().sendFollowUp(session->id(), QStringLiteral("Tags only?"));
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("<target></target>")));
    QPointer<AIChatRoom> room = f.open(session, {true, {}, {}});

    // Ctrl+C with a chat selection and the input unfocused copies it.
    RoomWindow::selectFirstWord(room, 1);
    ASSERT_TRUE(room->messageList()->chatSelection());
    // A known text goes in first, so that "Brave" can only have come from the key press.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Takes the focus off the input, since the input has the first claim on Ctrl+C when it holds a
    // selection.
    room->setFocus();
    QTest::keyClick(room, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), QStringLiteral("Brave"));

    // With text selected inside the input, the input copies its own.
    QPlainTextEdit *editor = room->inputBox()->editor();
    room->inputBox()->setText(QStringLiteral("typed words"));
    editor->setFocus();
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), QStringLiteral("typed words"));
    // Focused with nothing selected in it: the chat selection again.
    QTextCursor cursor = editor->textCursor();
    // textCursor() returns a copy, so the cleared selection counts only once the cursor is set
    // back on the editor.
    cursor.clearSelection();
    editor->setTextCursor(cursor);
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), QStringLiteral("Brave"));

    // An answer of template tags only copies nothing and shows no "Copied".
    QApplication::clipboard()->setText(QStringLiteral("unchanged"));
    AIChatMessageBubble *tags = room->messageList()->bubble(3);
    QTest::mouseClick(tags->copyButton(), Qt::LeftButton);
    // The clipboard keeps its old text: an answer that is empty without its tags must not wipe
    // what the person had copied before.
    EXPECT_EQ(clipboardText(), QStringLiteral("unchanged"));
    EXPECT_FALSE(room->messageList()->isCopied(3));
    EXPECT_TRUE(tags->copyButton()->text().isEmpty());
    // A real answer is copied and marked.
    AIChatMessageBubble *first = room->messageList()->bubble(1);
    QTest::mouseClick(first->copyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("Brave means bold."));
    EXPECT_TRUE(room->messageList()->isCopied(1));
    EXPECT_EQ(first->copyButton()->text(), QStringLiteral("Copied"));

    // Editing an answer stores it in the session.
    QTest::mouseClick(first->editButton(), Qt::LeftButton);
    AIResponseEditRoute *editPage = nullptr;
    // The edit page does not have to be there when the click returns, so the test waits until it
    // is the navigator's current page.
    ASSERT_TRUE(waitFor([&] {
        editPage = qobject_cast<AIResponseEditRoute *>(f.navigator()->currentPage());
        return editPage != nullptr;
    }));
    EXPECT_EQ(editPage->editor()->toPlainText(), QStringLiteral("Brave means bold."));
    editPage->editor()->setPlainText(QStringLiteral("Brave means fearless."));
    editPage->save();
    // Message 1 is the first answer; the edit replaces its text and leaves the messages after it
    // where they are.
    ASSERT_TRUE(waitFor([&] { return session->messages()[1].content == QLatin1String("Brave means fearless."); }));
    // Saving also closes the edit page, which brings the room back as the current page.
    EXPECT_TRUE(waitFor([&] { return f.navigator()->currentPage() == room.data(); }));
    EXPECT_EQ(room->messageList()->bubble(1)->answerView()->data(), QStringLiteral("Brave means fearless."));
    // The edit is stored with the session.
    AppDatabase *db = f.w.context->database();
    ASSERT_NE(db, nullptr);
    bool stored = false;
    // Reads the rows of this book and user from the database, not the session in memory, and looks
    // for the new text in the row with the session's id.
    for (const AiChatSessionRecord &row : db->getAiChatSessionRecordsForBook(f.book, f.manager().currentUserId()))
        stored = stored || (row.id == session->id() && row.sessionJson.contains(QStringLiteral("Brave means fearless.")));
    EXPECT_TRUE(stored);
}

TEST(AIChatRoom, TitlesOfTheTemplateNames)
{
    // Only "Custom Select Prompt" is shown under another title. A name that is no built-in
    // template, such as "My Own Prompt", comes back unchanged.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("Explanation"), QStringLiteral("Explanation")},
        {QStringLiteral("Translation"), QStringLiteral("Translation")},
        {QStringLiteral("Literacy Explain"), QStringLiteral("Literacy Explain")},
        {QStringLiteral("Grammar Usage"), QStringLiteral("Grammar Usage")},
        {QStringLiteral("Custom Select Prompt"), QStringLiteral("Custom Question")},
        {QStringLiteral("General Chat"), QStringLiteral("General Chat")},
        {QStringLiteral("My Own Prompt"), QStringLiteral("My Own Prompt")},
    };
    RoomWindow f;
    for (const auto &[name, title] : cases)
        EXPECT_EQ(AIChatRoom::_localizeSessionTitle(name, f.w.context->root()), title) << name.toStdString();
    // Only what follows the marker line is kept, then trimmed: "  Why? " becomes "Why?". The case
    // below has no marker, so its whole text is trimmed and kept.
    EXPECT_EQ(AIChatRoom::_extractUserDisplayText(QStringLiteral("Target: x\n\nUser question / instruction:\n  Why? ")),
              QStringLiteral("Why?"));
    EXPECT_EQ(AIChatRoom::_extractUserDisplayText(QStringLiteral("  Plain  ")), QStringLiteral("Plain"));
    AIConversationSession *session = f.answered(QStringLiteral("Answer."), true, QStringLiteral("Custom Select Prompt"));
    QPointer<AIChatRoom> room = f.open(session, {true, {}, {}});
    EXPECT_EQ(room->titleLabel()->toolTip(), QStringLiteral("Custom Question"));
}

// The title takes what the bar leaves beside its actions and ends in an
// ellipsis there; shown again after an answer, "Regenerate" must not cut it
// mid-word at the width it had while the answer streamed.
TEST(AIChatRoom, TheTitleIsElidedToTheRoomLeftBesideTheActions)
{
    RoomWindow f;
    const QString name = QStringLiteral("Talk to Chapter about the whale, the sea and every harpoon of the ship");
    AIConversationSession *session = f.answered(QStringLiteral("Answer."), true, name);
    QPointer<AIChatRoom> room = f.open(session, {true, {}, {}});
    // Narrow enough that the long name cannot fit beside the buttons, which forces the ellipsis.
    room->window()->resize(420, room->window()->height());
    QLabel *title = room->titleLabel();
    // True when the shown text is no wider than its label and ends in an ellipsis. Both are
    // needed: a text cut off by the label would fail the first part, and a short title that fits
    // whole would fail the second.
    const auto fits = [&] {
        return title->fontMetrics().horizontalAdvance(title->text()) <= title->width()
               && title->text().endsWith(QChar(0x2026));
    };
    ASSERT_TRUE(waitFor([&] { return room->regenerateButton()->isVisible() && fits(); }))
        << title->text().toStdString() << " in " << title->width();

    room->inputBox()->setText(QStringLiteral("And then?"));
    // Sending hides "Regenerate", which leaves the title more room; the title must shrink again
    // when the button returns.
    room->_sendMessage();
    ASSERT_TRUE(waitFor([&] { return !room->regenerateButton()->isVisible(); }));
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("Then more.")));
    ASSERT_TRUE(waitFor([&] { return room->regenerateButton()->isVisible(); }));
    // Waits because the title is fitted anew only after the layout has given the returning button
    // its place.
    EXPECT_TRUE(waitFor(fits)) << title->text().toStdString() << " in " << title->width();
    // The tooltip keeps the full name, however much of it the bar has cut.
    EXPECT_EQ(title->toolTip(), name);
}

// The "You" bubble shows what the person asked; the prompt built around it
// (tags, the context, a whole chapter) is only what the model is sent.
TEST(AIChatRoom, TheUserBubbleShowsTheQuestionNotThePrompt)
{
    ChapterTalkRequest chapter;
    chapter.bookTitle = QStringLiteral("A Book");
    chapter.chapterTitle = QStringLiteral("Chapter One");
    chapter.paragraphs = {{0, QStringLiteral("The whole chapter text, long enough to fill the bubble.")}};
    // This prompt carries the chapter's text around the request "Who speaks?", so showing it
    // unchanged would fill the bubble with the chapter.
    const QString chapterPrompt =
        ChapterRagService::buildFallbackPromptAcross({chapter}, QStringLiteral("Chapter One"), QStringLiteral("Who speaks?"));
    const QString contextPrompt = QStringLiteral("Please explain <target>brave</target>.\n\n"
                                                 "the context for better understand:\n\nHello brave new world");
    struct Case
    {
        const char *name;
        QString templateName;
        QString prompt;
        QString selected;
        QString quote; // "" when no quote shows
        QString question;
        bool brief = false; // the first prompt ends with the brief-answer instruction
    };
    // Each row pairs the prompt sent with what the bubble may show of it. A template card shows
    // its title as the question and the trimmed selection as the quote, so "  x " is quoted as
    // "x". A custom question has a selection but shows no quote, only the typed text.
    const QList<Case> cases = {
        {"a template card: the action on the selection", QStringLiteral("Explanation"), contextPrompt,
         QStringLiteral("brave"), QStringLiteral("brave"), QStringLiteral("Explanation")},
        {"a template card in another language", QStringLiteral("Grammar Usage"), QStringLiteral("Explain <target>x</target>"),
         QStringLiteral("  x "), QStringLiteral("x"), QStringLiteral("Grammar Usage")},
        {"talk to chapter: the request under the chapter's name", QStringLiteral("Talk to Chapter"), chapterPrompt,
         QStringLiteral("Chapter One"), QStringLiteral("Chapter One"), QStringLiteral("Who speaks?"), true},
        {"a custom question: what was typed", QStringLiteral("Custom Select Prompt"),
         QStringLiteral("Target: <target>brave</target>\n\nUser question / instruction:\nWhy brave?"),
         QStringLiteral("brave"), QString(), QStringLiteral("Why brave?")},
        {"a general chat: the text as typed", QStringLiteral("General Chat"), QStringLiteral("  Hello there  "),
         QString(), QString(), QStringLiteral("Hello there"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RoomWindow f;
        // Brief answers are on only while the session is started, because the first prompt is
        // built there; they are switched off again right after, so later prompts are not touched.
        QCoro::waitFor(f.w.context->generalSettingsManager().setBriefAiResponses(c.brief, false));
        AIConversationSession *session = f.manager().startNewSession(f.book, f.chapter, QStringLiteral("en"),
                                                                     c.templateName, c.prompt, c.selected);
        QCoro::waitFor(f.w.context->generalSettingsManager().setBriefAiResponses(false, false));
        ASSERT_TRUE(RoomWindow::finish(session, f.streams.last(), QStringLiteral("An answer.")));
        // The model is sent the whole prompt.
        ASSERT_TRUE(session->messages().first().content.contains(c.prompt.trimmed()));
        // The brief-answer instruction comes after a dividing line, so the divider must be there
        // exactly in the rows marked brief.
        ASSERT_EQ(session->messages().first().content.contains(QStringLiteral("\n---\n")), c.brief);
        QPointer<AIChatRoom> room = f.open(session, {true, {}, {}});
        AIChatMessageBubble *asked = room->messageList()->bubble(0);
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(asked->questionView()->toPlainText(), c.question);
        EXPECT_EQ(asked->quoteLabel()->isVisible(), !c.quote.isEmpty());
        if (!c.quote.isEmpty()) {
            // contains, not equality, so the label is free to put something around the quoted
            // words.
            EXPECT_TRUE(asked->quoteLabel()->text().contains(c.quote));
        }
        // Holds for every row: the surrounding context must never slip into the quote, even where
        // the prompt includes it.
        EXPECT_FALSE(asked->quoteLabel()->text().contains(QStringLiteral("context for better")));
        if (c.templateName == QLatin1String("Talk to Chapter")) {
            // A later question carries the chapter again; it shows the request alone.
            f.manager().sendFollowUp(session->id(), ChapterRagService::buildFallbackPromptAcross(
                                                        {chapter}, QStringLiteral("Chapter One"), QStringLiteral("And then?")));
            QTest::qWait(20);
            AIChatMessageBubble *later = room->messageList()->bubble(2);
            ASSERT_NE(later, nullptr);
            EXPECT_EQ(later->questionView()->toPlainText(), QStringLiteral("And then?"));
            // Unlike the first question, the later one shows no chapter name above it.
            EXPECT_FALSE(later->quoteLabel()->isVisible());
        }
        if (c.templateName == QLatin1String("Explanation"))
            saveWidgetSnapshot(room->window(), QStringLiteral("ai-chat-room-template-question"));
    }
}

TEST(AIChatRoom, AFinishedUnseenAnswerBecomesSeenOnceShown)
{
    RoomWindow f;
    // An answer that ends while another session is the expanded one.
    AIConversationSession *session = f.manager().startNewSession(
        f.book, f.chapter, QStringLiteral("en"), QStringLiteral("Explanation"), QStringLiteral("First"),
        QStringLiteral("brave"));
    // Taken before the second session starts, because from then on the latest run is the second
    // session's.
    ScriptedRun &first = f.streams.last();
    f.manager().startNewSession(f.book, f.chapter, QStringLiteral("en"), QStringLiteral("Explanation"),
                                QStringLiteral("Second"), QStringLiteral("brave"));
    // The first session ends while the second is the expanded one, so its answer counts as not yet
    // seen.
    ASSERT_TRUE(ChatScreenWindow::finish(session, first, QStringLiteral("Unseen answer.")));
    ASSERT_FALSE(session->isNotified());
    // Creating a room is not enough to mark the answer: this one is never shown, and after a short
    // wait the session is still unseen.
    auto *hidden = new AIChatRoom(session, f.services(), {});
    QTest::qWait(20);
    EXPECT_FALSE(session->isNotified());
    delete hidden;
    QPointer<AIChatRoom> room = f.open(session, {true, {}, {}});
    // The mark comes some time after the room is shown, so it is waited for.
    EXPECT_TRUE(waitFor([&] { return session->isNotified(); }));
}

TEST(AIChatRoom, SignInAndCreditsAnswers)
{
    RoomWindow f;
    AuthService &auth = f.w.auth();
    // No pop-up may be open at the start, or the room's own request could not be told from an
    // earlier one.
    ASSERT_FALSE(auth.showLoginPopup());
    AIConversationSession *session = f.manager().startNewSession(
        f.book, f.chapter, QStringLiteral("en"), QStringLiteral("Explanation"), QStringLiteral("Explain"),
        QStringLiteral("brave"));
    // The run fails with an error code instead of an answer; the room has to turn the code into a
    // sign-in notice.
    f.streams.last().fail(QStringLiteral("not_authenticated"));
    ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    QPointer<AIChatRoom> room = f.open(session, {false, [] {}, {}});
    AIChatMessageBubble *answer = room->messageList()->bubble(1);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->answerKind(), QStringLiteral("signIn"));
    EXPECT_TRUE(answer->signInNotice()->isVisible());
    // Opening the room raises the pop-up by itself, with no click on the notice.
    ASSERT_TRUE(waitFor([&] { return auth.showLoginPopup(); }));
    EXPECT_EQ(auth.loginPopupPrompt(), std::optional<QString>(QStringLiteral("Please sign in to use AI features.")));
    saveWidgetSnapshot(room, QStringLiteral("ai-chat-room-sign-in-notice"));
    // Asked once: a later change of the session asks no more.
    auth.setShowLoginPopup(false);
    // Flipping the expanded state changes the session without touching its messages, which makes
    // the room look at the same failed answer again.
    session->setExpanded(!session->isExpanded());
    // The wait gives a second request time to appear; without it the check below could pass too
    // early.
    QTest::qWait(30);
    EXPECT_FALSE(auth.showLoginPopup());

    // Not while a pop-up is pending: the pending prompt stays.
    auth.setShowLoginPopup(true, QStringLiteral("Another prompt"));
    AIConversationSession *second = f.manager().startNewSession(
        f.book, f.chapter, QStringLiteral("en"), QStringLiteral("Explanation"), QStringLiteral("Again"),
        QStringLiteral("brave"));
    f.streams.last().fail(QStringLiteral("not_authenticated"));
    ASSERT_TRUE(waitFor([&] { return !second->isGenerating(); }));
    QPointer<AIChatRoom> pending = f.open(second, {true, {}, {}});
    QTest::qWait(30);
    EXPECT_EQ(auth.loginPopupPrompt(), std::optional<QString>(QStringLiteral("Another prompt")));
    // Closed again, so the prompt of this part does not reach into the credits part.
    auth.setShowLoginPopup(false);

    AIConversationSession *credits = f.manager().startNewSession(
        f.book, f.chapter, QStringLiteral("en"), QStringLiteral("Explanation"), QStringLiteral("More"),
        QStringLiteral("brave"));
    // The text before the colon decides the kind of answer. The message after it is not shown as
    // it stands: the bubble has its own wording, checked below.
    f.streams.last().fail(QStringLiteral("out_of_credits: Daily AI credit limit reached."));
    ASSERT_TRUE(waitFor([&] { return !credits->isGenerating(); }));
    QPointer<AIChatRoom> creditsRoom = f.open(credits, {true, {}, {}});
    AIChatMessageBubble *limit = creditsRoom->messageList()->bubble(1);
    EXPECT_EQ(limit->answerKind(), QStringLiteral("credits"));
    EXPECT_EQ(limit->creditsText()->markup(), QStringLiteral("**Daily free AI credit limit reached.**"));
    EXPECT_TRUE(limit->creditsText()->isVisible());
    saveWidgetSnapshot(creditsRoom->window(), QStringLiteral("ai-chat-room-credits"));
}

TEST(AIChatRoom, LooksInLightAndDarkEmbeddedAndAsAPage)
{
    RoomWindow f;
    // The answer mixes thinking, bold, italics, a list and a quote, so one picture shows how each
    // of them looks in a theme.
    AIConversationSession *session = f.answered(
        QStringLiteral("<think>The reader asks about a word in a quiet sentence.</think>"
                       "**Brave** means *ready to face danger*.\n\n- bold\n- fearless\n\n> A brave new world."));
    // The follow-up carries a quote, which puts a user bubble with a quoted passage in the picture
    // too.
    f.manager().sendFollowUp(session->id(),
                             SelectedContextMessage::compose(QStringLiteral("<target>Brave</target> means ready"),
                                                             QStringLiteral("Is it always positive?")));
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(),
                                         QStringLiteral("<think>Check the connotations.</think>Mostly, yes.")));
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        // The theme is changed before the room is built, and the wait after it lets the window
        // take on the new colours.
        QCoro::waitFor(f.w.context->themeManager().setThemeId(theme));
        QTest::qWait(30);
        QPointer<AIChatRoom> page = f.open(session, {true, {}, {}});
        RoomWindow::selectFirstWord(page, 1);
        QTest::qWait(30);
        saveWidgetSnapshot(page->window(), QStringLiteral("ai-chat-room-page-") + theme);
        // The page is removed first, so that the embedded room is pictured over the window's
        // content and not over another room.
        f.navigator()->pop();
        // Embedded beside the window's content, as the side panel shows it.
        QWidget *root = f.w.context->root();
        auto *embedded = new AIChatRoom(session, f.services(), {false, [] {}, {}}, root);
        // 420 wide with a gap of 8 on every side: in a root 900 wide the room starts at 472 and
        // ends at 892.
        embedded->setGeometry(root->width() - 428, 8, 420, root->height() - 16);
        embedded->show();
        // Brings the room above its siblings, since it lies over them without belonging to a
        // layout.
        embedded->raise();
        QTest::qWait(50);
        EXPECT_FALSE(embedded->isFullPage());
        saveWidgetSnapshot(root, QStringLiteral("ai-chat-room-embedded-") + theme);
        // Deleted by hand, because its parent lives on and would show it in the next theme's page
        // picture.
        delete embedded;
    }
    // The loop ends on the dark theme, so the light one is put back.
    QCoro::waitFor(f.w.context->themeManager().setThemeId(QStringLiteral("light")));
}

TEST(AIChatRoom, WithoutACloseCallbackTheRoomClosesItsPage)
{
    RoomWindow f;
    AIConversationSession *session = f.answered(QStringLiteral("Answer."));
    // Counted before the room is pushed, so the test does not depend on how many pages the window
    // starts with.
    const int pages = f.navigator()->pageCount();
    QPointer<AIChatRoom> room = f.open(session, {true, {}, {}});
    EXPECT_EQ(f.navigator()->pageCount(), pages + 1);
    QTest::mouseClick(room->closeButton(), Qt::LeftButton);
    // The page leaves the navigator at once, but the room object may be deleted later, hence the
    // wait on the next line.
    EXPECT_EQ(f.navigator()->pageCount(), pages);
    EXPECT_TRUE(waitFor([&] { return room.isNull(); }));
}

TEST(AIChatRoom, TheChatSelectionSearchOverVisibleTexts)
{
    struct Case
    {
        const char *name;
        std::optional<QString> selection;
        QStringList texts;
        ChatSelectionContext expected;
        QString quotedWithContext;
    };
    const QStringList texts = {QStringLiteral("Why brave?"), QStringLiteral("Brave means bold. Bold is brave.")};
    // The texts are searched from the oldest, and the first one holding the trimmed selection has
    // its first occurrence marked. " bold " is not in "Why brave?", so the second text is marked.
    // "brave" is in both, and the question wins. A selection found nowhere keeps only its target,
    // and a text that already has tags is returned as it is, without a second pair.
    const QList<Case> cases = {
        {"no selection", std::nullopt, texts, {}, QString()},
        {"blank selection", QStringLiteral("   "), texts, {}, QString()},
        {"the oldest holder, first occurrence", QStringLiteral(" bold "), texts,
         {QStringLiteral("Brave means <target>bold</target>. Bold is brave."), QStringLiteral("bold")},
         QStringLiteral("Brave means <target>bold</target>. Bold is brave.")},
        {"in the question", QStringLiteral("brave"), texts,
         {QStringLiteral("Why <target>brave</target>?"), QStringLiteral("brave")}, QStringLiteral("Why <target>brave</target>?")},
        {"in no message", QStringLiteral("cowardly"), texts, {std::nullopt, QStringLiteral("cowardly")},
         QStringLiteral("cowardly")},
        {"a text already marked stays", QStringLiteral("x"), {QStringLiteral("a <target>y</target> x")},
         {QStringLiteral("a <target>y</target> x"), QStringLiteral("x")}, QStringLiteral("a <target>y</target> x")},
    };
    for (const Case &c : cases) {
        const ChatSelectionContext found = ChatSelectionContext::find(c.selection, c.texts);
        EXPECT_EQ(found, c.expected) << c.name;
        // With context, the marked text is quoted; where no text holds the selection, the
        // selection itself stands in, as with "cowardly".
        EXPECT_EQ(found.quotedPart(true), c.quotedWithContext) << c.name;
        // Without context only the trimmed selection is quoted, and nothing at all when it was
        // missing or blank.
        EXPECT_EQ(found.quotedPart(false), c.expected.target.value_or(QString())) << c.name;
    }
    // The search works on what the person can see: a question loses the context quoted with it,
    // and an answer loses its thinking.
    EXPECT_EQ(ChatSelectionContext::visibleUserText(SelectedContextMessage::compose(QStringLiteral("ctx"), QStringLiteral(" Q? "))),
              QStringLiteral("Q?"));
    EXPECT_EQ(ChatSelectionContext::visibleAnswerText(QStringLiteral("<think>hm</think> Answer ")), QStringLiteral("Answer"));
}

TEST(AIChatRoom, TheModelPickerListsTheModelsAndOpensTheSettings)
{
    RoomWindow f;
    AIConfigManager &config = f.w.context->aiConfigManager();
    int opened = 0;
    // Created after the counter it captures, so it is destroyed first and its callback cannot
    // outlive the counter.
    AIModelPicker picker(&config, [&opened] { ++opened; });
    const QList<AIModelOption> options = config.getCombinedModelOptions();
    ASSERT_FALSE(options.isEmpty());
    ASSERT_NE(picker.pickerButton(), nullptr);
    EXPECT_EQ(picker.pickerButton()->toolTip(), QStringLiteral("Change AI Model"));
    // Only the start is compared, which leaves the button free to add something after the label.
    EXPECT_TRUE(picker.pickerButton()->text().startsWith(AIModelPicker::labelFor(config.currentConfig(), &picker)));
    const QList<QAction *> actions = picker.menu()->actions();
    ASSERT_EQ(actions.size(), options.size() + 2); // the models, a divider, the settings
    int active = 0;
    for (int i = 0; i < options.size(); ++i) {
        EXPECT_EQ(actions[i]->text(), options[i].modelName + QStringLiteral(" (")
                                          + AIProviders::displayName(options[i].provider) + QStringLiteral(")"));
        // Counts the entries marked active; exactly one may be, however many models are listed.
        active += actions[i]->property("active").toBool() ? 1 : 0;
    }
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(actions[options.size()]->isSeparator());
    EXPECT_EQ(actions.last()->text(), QStringLiteral("AI Settings..."));
    // Triggering the last entry must call the callback once, which opens the settings.
    actions.last()->trigger();
    EXPECT_EQ(opened, 1);

    AIConfig unnamed = config.currentConfig();
    // A name of blanks counts as no name, so the label falls back to the invitation to choose a
    // model.
    unnamed.modelName = QStringLiteral("  ");
    EXPECT_EQ(AIModelPicker::labelFor(unnamed, nullptr), QStringLiteral("Select Model..."));
    // Without a config manager there are no models to list, so the picker offers a button to
    // configure one instead.
    AIModelPicker none(nullptr, [&opened] { ++opened; });
    ASSERT_NE(none.configureButton(), nullptr);
    EXPECT_EQ(none.configureButton()->text(), QStringLiteral("Configure model"));
    QTest::mouseClick(none.configureButton(), Qt::LeftButton);
    // Both pickers raise the same counter, so 2 means that each path to the settings has fired
    // once.
    EXPECT_EQ(opened, 2);
}
