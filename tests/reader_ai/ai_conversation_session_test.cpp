// A session's texts: the typed input of its turns, the display text, the
// conversation export, the stored response text and edited turns.
#include "services/ai_conversation_session.h"
#include "services/selected_context_message.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Test fixture around one session. The constructor sets the template name before the turns, so
// both are in place when a test first reads a text from it.
struct Session
{
    AIConversationSession session{QStringLiteral("id"), QString(), std::nullopt, std::nullopt};

    // Leaving out the turns gives a session without messages, which the tests of the empty and
    // stored-response cases need.
    explicit Session(const QString &templateName, QList<ChatMessage> turns = {})
    {
        session.setPromptTemplateName(templateName);
        session.setMessages(std::move(turns));
    }
};

// The leading flag of a ChatMessage tells the two sides apart: true for the user's turn, false for
// the answer.
ChatMessage userTurn(const QString &text) { return ChatMessage{true, text}; }
ChatMessage aiTurn(const QString &text) { return ChatMessage{false, text}; }

} // namespace

// Checks that parse() undoes compose(), and that a text missing one part of the form yields no
// value rather than a half-filled message.
TEST(SelectedContextMessage, ParsesOnlyTheWholeForm)
{
    struct Case
    {
        const char *name;
        QString text;
        std::optional<SelectedContextMessage> expected;
    };
    // The selection holds quotes and a line break on purpose: single quote marks inside the
    // context must not be taken for the closing line of three.
    const QString composed = SelectedContextMessage::compose(QStringLiteral("a \"cat\"\nsat"), QStringLiteral("Why?"));
    // In the third case the question itself contains a closing line. The context must still end at
    // the first one, giving "x"; a search for the last would move "Q" into the context. The header
    // is matched with its case, so "Selected context:" is plain text.
    const QList<Case> cases = {
        {"composed", composed, SelectedContextMessage{QStringLiteral("a \"cat\"\nsat"), QStringLiteral("Why?")}},
        {"outer white space and a padded question", QStringLiteral("  \n") + composed + QStringLiteral("  \n"),
         SelectedContextMessage{QStringLiteral("a \"cat\"\nsat"), QStringLiteral("Why?")}},
        {"the first closing line ends the context",
         SelectedContextMessage::compose(QStringLiteral("x"), QStringLiteral("Q\n\"\"\"\n\nmore")),
         SelectedContextMessage{QStringLiteral("x"), QStringLiteral("Q\n\"\"\"\n\nmore")}},
        {"empty context", SelectedContextMessage::compose(QString(), QStringLiteral("Q")),
         SelectedContextMessage{QString(), QStringLiteral("Q")}},
        {"multi-line question", SelectedContextMessage::compose(QStringLiteral("c"), QStringLiteral("one\ntwo")),
         SelectedContextMessage{QStringLiteral("c"), QStringLiteral("one\ntwo")}},
        {"no blank line before the question", QStringLiteral("Selected Context:\n\"\"\"\nc\n\"\"\"\nWhy?"), std::nullopt},
        {"never closed", QStringLiteral("Selected Context:\n\"\"\"\nc and Why?"), std::nullopt},
        {"other header", QStringLiteral("Selected context:\n\"\"\"\nc\n\"\"\"\n\nWhy?"), std::nullopt},
        {"plain text", QStringLiteral("Why?"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SelectedContextMessage::parse(c.text), c.expected) << c.name;
}

TEST(AIConversationSession, TypedInputAndDisplayTexts)
{
    // The blanks around the question are there to be trimmed: typedInput(0) must give "Why?",
    // without the selection it was composed with.
    const QString quoted = SelectedContextMessage::compose(QStringLiteral("The cat sat."), QStringLiteral(" Why? "));
    struct Case
    {
        const char *name;
        QString templateName;
        QList<ChatMessage> turns;
        bool multiTurn;
        QString typedFirst;
        QString response;
    };
    // Sections are trimmed, headed "User:" or "AI:" and joined by a line of dashes. A template's
    // first user turn was not typed, so it is left out; while that template has just one answer,
    // the answer is returned as it is, blanks included. A blank answer adds neither a section nor
    // a separator.
    const QList<Case> cases = {
        {"own question with its selection", QStringLiteral("Custom Select Prompt"),
         {userTurn(quoted), aiTurn(QStringLiteral("  Because.  \n"))}, false, QStringLiteral("Why?"),
         QStringLiteral("User:\nWhy?\n\n---\n\nAI:\nBecause.")},
        {"template card shows its answer only", QStringLiteral("Explain"),
         {userTurn(QStringLiteral("Explain <target>x</target>")), aiTurn(QStringLiteral(" It is x. "))}, false, QString(),
         QStringLiteral(" It is x. ")},
        {"template card after a follow-up", QStringLiteral("Explain"),
         {userTurn(QStringLiteral("Explain x")), aiTurn(QStringLiteral("It is x.")), userTurn(QStringLiteral("More?")),
          aiTurn(QStringLiteral("More x."))},
         true, QString(), QStringLiteral("AI:\nIt is x.\n\n---\n\nUser:\nMore?\n\n---\n\nAI:\nMore x.")},
        {"the instruction marker", QStringLiteral("Explain"),
         {userTurn(QStringLiteral("Target: x\nUser question / instruction:\n  What now? ")), aiTurn(QStringLiteral("This."))},
         false, QStringLiteral("What now?"), QStringLiteral("User:\nWhat now?\n\n---\n\nAI:\nThis.")},
        {"general chat, blank turns left out", QStringLiteral("General Chat"),
         {userTurn(QStringLiteral("Hi")), aiTurn(QStringLiteral("  "))}, false, QStringLiteral("Hi"),
         QStringLiteral("User:\nHi")},
    };
    for (const Case &c : cases) {
        Session s(c.templateName, c.turns);
        // The mark changes the display text: with it the template card gets headed sections,
        // without it the bare answer.
        if (c.multiTurn)
            s.session.markAsMultiTurnChat();
        EXPECT_EQ(s.session.typedInput(0), c.typedFirst) << c.name;
        EXPECT_EQ(s.session.response(), c.response) << c.name;
    }
    // Index 0 does not exist in a session without turns; the result is an empty text.
    EXPECT_EQ(Session(QStringLiteral("General Chat")).session.typedInput(0), QString());
}

// Without turns the answer lives in the stored response text, and chunks, appended notes and the
// setter all work on that text while messages() stays empty.
TEST(AIConversationSession, TheStoredResponseTextOfASessionWithoutAnAnswerTurn)
{
    Session s(QStringLiteral("Literacy Explain"));
    QSignalSpy changed(&s.session, &AIConversationSession::changed);
    EXPECT_FALSE(s.session.hasConversationContent());
    s.session.appendAssistantChunk(QStringLiteral("Part "));
    s.session.appendAssistantText(QStringLiteral("[Generation stopped by user]"));
    // The chunk "Part " loses its trailing space before the note follows after a blank line.
    EXPECT_EQ(s.session.latestAssistantText(), QStringLiteral("Part\n\n[Generation stopped by user]"));
    EXPECT_EQ(s.session.response(), s.session.latestAssistantText());
    EXPECT_TRUE(s.session.hasConversationContent());
    EXPECT_TRUE(s.session.messages().isEmpty());
    s.session.clearLatestAssistantMessage();
    EXPECT_FALSE(s.session.hasConversationContent());
    // The spy has already counted the earlier edits, so the check below is relative to this value.
    const int before = int(changed.count());
    s.session.setResponse(QStringLiteral("Edited"));
    s.session.setResponse(QStringLiteral("Edited")); // unchanged: no second notice
    EXPECT_EQ(changed.count(), before + 1);
    EXPECT_EQ(s.session.latestAssistantText(), QStringLiteral("Edited"));

    // With turns, the setter writes the latest answer turn.
    s.session.setMessages({userTurn(QStringLiteral("Q")), aiTurn(QStringLiteral("A")), userTurn(QStringLiteral("Q2")),
                           aiTurn(QStringLiteral("A2"))});
    s.session.setResponse(QStringLiteral("A2 edited"));
    // Index 3 is the last answer. Index 1 is checked too, because a setter that picked the first
    // answer would change that one.
    EXPECT_EQ(s.session.messages()[3].content, QStringLiteral("A2 edited"));
    EXPECT_EQ(s.session.messages()[1].content, QStringLiteral("A"));
}

TEST(AIConversationSession, UpdateMessageContentOutsideTheListChangesNothing)
{
    Session s(QStringLiteral("General Chat"), {userTurn(QStringLiteral("Q")), aiTurn(QStringLiteral("A"))});
    QSignalSpy changed(&s.session, &AIConversationSession::changed);
    // Two turns make 0 and 1 the valid indices: -1 lies below them, 2 is the first one past the
    // end and 99 is far outside.
    for (int index : {-1, 2, 99})
        s.session.updateMessageContent(index, QStringLiteral("x"));
    s.session.updateMessageContent(1, QStringLiteral("A")); // the same text
    EXPECT_EQ(changed.count(), 0);
    // The signal count alone would miss a silent write, so the turns themselves are compared as
    // well.
    EXPECT_EQ(s.session.messages(), (QList<ChatMessage>{userTurn(QStringLiteral("Q")), aiTurn(QStringLiteral("A"))}));
    s.session.updateMessageContent(1, QStringLiteral("A, edited"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(s.session.latestAssistantText(), QStringLiteral("A, edited"));

    // The seen flag notifies only when it changes.
    s.session.setNotified(true);
    EXPECT_EQ(changed.count(), 1);
    // The call with true sent nothing, so the flag was already set; this one flips it and brings
    // the count from 1 to 2.
    s.session.setNotified(false);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(s.session.isNotified());
}
