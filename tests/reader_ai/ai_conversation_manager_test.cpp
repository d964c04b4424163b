// The window's AI sessions: starting, deferred sessions, follow-ups,
// failures, stop, regenerate, expansion, deletion and clearing, the owner
// of a stored session, and the stored record read back.
#include "reader_ai/fake_answers.h"
#include "reader_ai/scripted_streams.h"

#include "core/database/app_database.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "support/log_collector.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A manager whose requests are answered by FakeAnswers from preset fields. No user source is set
// here, so the sessions it stores are filed under "guest", which is the owner the deferred test
// queries for.
struct ManagerFixture
{
    // Declaration order matters: docs is constructed before the connection opens, and the manager
    // comes last so that it is destroyed first, while the database it holds a pointer to still
    // exists.
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    FakeAnswers answers;
    AIConversationManager manager;

    ManagerFixture()
    {
        manager.setDatabase(&db);
        manager.setStreamFactory(answers.factory());
    }
};

} // namespace

// Runs one session from start to stored row, then loads that row with a second manager on the same
// database. The two managers share nothing but the database, so whatever the restored session
// holds must have come from the row.
TEST(AIConversationManager, AStartedSessionStreamsItsAnswerAndIsStoredAndReadBack)
{
    ManagerFixture f;
    // The answer has to be in place before the session starts, because starting also sends the
    // request.
    f.answers.answer = QStringLiteral("It means cat.");
    // The positions count characters of the plain sentence without the target tags: in "a neko
    // sat" the word begins at 2 and ends before 6, so the end is exclusive.
    AIConversationSession *session =
        f.manager.startNewSession(QStringLiteral("book"), QStringLiteral("c1.xhtml#frag"), QStringLiteral("en"),
                                  QStringLiteral("Explain"), QStringLiteral("Explain <target>neko</target>"),
                                  QStringLiteral("neko"), QStringLiteral("a <target>neko</target> sat"),
                                  at(QStringLiteral("c1.xhtml_2"), 2), at(QStringLiteral("c1.xhtml_2"), 6));
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->isExpanded());
    EXPECT_EQ(session->chapterPath(), QStringLiteral("c1.xhtml")); // fragment cut
    ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    EXPECT_EQ(session->latestAssistantText(), QStringLiteral("It means cat."));
    EXPECT_FALSE(session->error());

    // A second window's manager reads the stored session back.
    AIConversationManager other;
    // This manager gets no stream factory because it only reads stored sessions and sends no
    // request.
    other.setDatabase(&f.db);
    other.loadSessionsForBook(QStringLiteral("book"));
    other.loadSessionsForBook(QStringLiteral("book")); // twice: nothing added the second time
    ASSERT_EQ(other.getSessionsForBook(QStringLiteral("book")).size(), 1);
    AIConversationSession *restored = other.getSessionsForBook(QStringLiteral("book")).first();
    EXPECT_EQ(restored->id(), session->id());
    EXPECT_EQ(restored->messages(), session->messages());
    EXPECT_EQ(restored->contextText(), session->contextText());
    EXPECT_EQ(restored->start(), session->start());
    EXPECT_EQ(restored->promptTemplateName(), QStringLiteral("Explain"));
    EXPECT_FALSE(restored->isGenerating());
    // The fragment is cut from the path asked for as well as from the stored one, so "#other"
    // finds the session started with "#frag".
    EXPECT_EQ(other.getSessionsForChapter(QStringLiteral("book"), QStringLiteral("c1.xhtml#other")).size(), 1);
}

TEST(AIConversationManager, FollowUpsAreMultiTurnAndCarryTheEarlierTurnsAsHistory)
{
    ManagerFixture f;
    AIConversationSession *session = f.manager.startNewSession(
        QStringLiteral("book"), QString(), std::nullopt, QStringLiteral("General Chat"), QStringLiteral("Hi"), QString());
    ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    // The spy is attached after the first answer has ended, so its count covers the blank
    // follow-up alone and not the signals of the first turn.
    QSignalSpy changed(&f.manager, &AIConversationManager::changed);
    f.manager.sendFollowUp(session->id(), QStringLiteral("   "));
    EXPECT_EQ(changed.count(), 0); // blank text changes nothing
    // The text is trimmed before it is sent: the model is asked "And then?" without the outer
    // spaces.
    f.manager.sendFollowUp(session->id(), QStringLiteral(" And then? "));
    EXPECT_TRUE(session->isMultiTurnChat());
    ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    // One prompt from the start and one from the real follow-up; the blank one never reached the
    // stream.
    ASSERT_EQ(f.answers.prompts.size(), 2);
    EXPECT_EQ(f.answers.prompts.last(), QStringLiteral("And then?"));
    // The history holds the turns before the new question and not the question itself, which
    // travels as the prompt.
    EXPECT_EQ(f.answers.histories.last().size(), 2); // the first question and its answer
    EXPECT_EQ(session->messages().size(), 4);
}

// Checks two ways for an answer to fail, and that the failure is written to the row and not only
// kept in memory, since a fresh manager finds it again.
TEST(AIConversationManager, FailuresEndTheSessionWithTheirText)
{
    // The answer and error fields script what the fake stream delivers; expectedError is what the
    // session must then report.
    struct Case
    {
        const char *name;
        QString answer;
        std::optional<QString> error;
        QString expectedError;
    };
    // The second case ends without any stream error, but an answer of white space alone counts as
    // empty and gets the manager's own error text.
    const QList<Case> cases = {
        {"stream error", QString(), QStringLiteral("boom"), QStringLiteral("boom")},
        {"only white space", QStringLiteral("  \n "), std::nullopt, AIConversationManager::emptyStreamError},
    };
    for (const Case &c : cases) {
        // Each case has its own fixture, so the book holds exactly one stored session when it is
        // read back.
        ManagerFixture f;
        f.answers.answer = c.answer;
        f.answers.error = c.error;
        AIConversationSession *session =
            f.manager.startNewSession(QStringLiteral("book"), QString(), std::nullopt, QStringLiteral("General Chat"),
                                      QStringLiteral("Hi"), QString());
        ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); })) << c.name;
        EXPECT_EQ(session->error(), c.expectedError) << c.name;
        // The failure stands beside the answer, whose blank text is none.
        EXPECT_TRUE(session->latestAssistantText().isEmpty()) << c.name;
        EXPECT_EQ(session->latestAssistantError(), c.expectedError) << c.name;
        EXPECT_TRUE(session->hasFailed()) << c.name;

        // Read back (the book reopened), it is still failed.
        AIConversationManager other;
        other.setDatabase(&f.db);
        other.loadSessionsForBook(QStringLiteral("book"));
        ASSERT_EQ(other.getSessionsForBook(QStringLiteral("book")).size(), 1) << c.name;
        const AIConversationSession *restored = other.getSessionsForBook(QStringLiteral("book")).first();
        EXPECT_TRUE(restored->hasFailed()) << c.name;
        EXPECT_EQ(restored->failure(), c.expectedError) << c.name;
    }
}

// A deferred session exists and shows as generating before its prompt is known. The caller then
// ends that state in one of two ways: executeSession sends a prompt, or failSessionImmediately
// closes the session with an error and no request.
TEST(AIConversationManager, DeferredSessionsRunOrFailAndDeletingTheExpandedOneExpandsTheLast)
{
    ManagerFixture f;
    AIConversationSession *first = f.manager.startNewSessionDeferred(
        QStringLiteral("book"), QStringLiteral("c1.xhtml"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        QStringLiteral("Literacy Explain"), QStringLiteral("neko"), QStringLiteral("neko"), QStringLiteral("Model"));
    EXPECT_TRUE(first->isGenerating());
    EXPECT_TRUE(first->messages().isEmpty());
    f.manager.failSessionImmediately(first, QStringLiteral("no model"));
    EXPECT_FALSE(first->isGenerating());
    EXPECT_EQ(first->error(), QStringLiteral("no model"));

    // Starting a session, deferred or not, expands it and collapses the one expanded before, which
    // the next check relies on.
    AIConversationSession *second = f.manager.startNewSessionDeferred(
        QStringLiteral("book"), QString(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        QStringLiteral("Literacy Explain"), QStringLiteral("inu"));
    EXPECT_FALSE(first->isExpanded());
    f.manager.executeSession(second, QStringLiteral("Explain inu"));
    ASSERT_TRUE(waitFor([&] { return !second->isGenerating(); }));
    // The prompt text was not given at the start; it is set when executeSession runs.
    EXPECT_EQ(second->promptText(), QStringLiteral("Explain inu"));

    // The id is copied before the delete so that the surviving session can be looked up afresh in
    // the manager afterwards.
    const QString firstId = first->id();
    f.manager.deleteSession(second->id());
    ASSERT_EQ(f.manager.getSessionsForBook(QStringLiteral("book")).size(), 1);
    EXPECT_TRUE(f.manager.sessionById(firstId)->isExpanded());
    // The one row left belongs to the first session: a session failed without any request is
    // stored too, and the deleted session's row is gone.
    EXPECT_TRUE(f.db.getAiChatSessionRecordsForBook(QStringLiteral("book"), QStringLiteral("guest")).size() == 1);
}

// --- stop, regenerate, expansion, clearing and owners, with hand-driven streams ----------

namespace {

// Written out here as a literal, so a change to the manager's wording makes these tests fail.
const QString kStopped = QStringLiteral("[Generation stopped by user]");

// Like ManagerFixture, but each stream stands still until the test sends it a status, a chunk, an
// end or a failure, so a test can act between any two events.
struct ScriptedFixture
{
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    ScriptedStreams streams;
    // Assigning this field switches the signed-in user in the middle of a test, because the
    // manager asks through the callback instead of holding a copy.
    QString user = QStringLiteral("user-a");
    AIConversationManager manager;

    ScriptedFixture()
    {
        manager.setDatabase(&db);
        manager.setStreamFactory(streams.factory());
        // The callback captures this, so the fixture must stay where it was built and must not be
        // copied or moved.
        manager.setCurrentUserIdSource([this] { return user; });
    }

    // Starts a session and with it one scripted run, which is streams.last() until another request
    // is made.
    AIConversationSession *chat(const QString &book, const QString &prompt = QStringLiteral("Hi"))
    {
        return manager.startNewSession(book, QStringLiteral("c1.xhtml"), std::nullopt, QStringLiteral("General Chat"),
                                       prompt, QString());
    }

    // Answers the session's running request with text and waits for its end.
    static void answer(ScriptedRun &run, AIConversationSession *session, const QString &text)
    {
        run.chunk(text);
        run.end();
        // The end reaches the session through the event loop, hence the wait. A failed ASSERT in a
        // helper returns from the helper only; the calling test goes on.
        ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    }

    // Looks the row up under one owner, so an empty result means that the session is not stored
    // for that user, though another user may have it.
    std::optional<AiChatSessionRecord> row(const QString &book, const QString &userId, const QString &id)
    {
        for (const AiChatSessionRecord &r : db.getAiChatSessionRecordsForBook(book, userId))
            if (r.id == id)
                return r;
        return std::nullopt;
    }
};

} // namespace

// Stops a session in each state its stream can be in. The shown text keeps what was there, a queue
// notice included, followed by a blank line and the stop notice; with nothing shown yet, the
// notice stands alone.
TEST(AIConversationManagerScripted, StopGenerationAtEachMoment)
{
    struct Case
    {
        const char *name;
        std::function<void(ScriptedRun &, AIConversationSession *)> before;
        QString expected;
        // Whether the stop must emit a change and rewrite the row. It is false only for an answer
        // that had already ended.
        bool changes;
    };
    // White space at the end of a partial answer is cut before the notice is added: "Half an  \n"
    // becomes "Half an", a blank line, then the notice.
    const QList<Case> cases = {
        {"before any chunk", [](ScriptedRun &, AIConversationSession *) {}, kStopped, true},
        {"while connecting", [](ScriptedRun &run, AIConversationSession *) { run.status(0); },
         QStringLiteral("Connecting to AI...\n\n") + kStopped, true},
        {"while queued", [](ScriptedRun &run, AIConversationSession *) { run.status(3); },
         QStringLiteral("Waiting in queue: 3 people ahead...\n\n") + kStopped, true},
        {"after a chunk", [](ScriptedRun &run, AIConversationSession *) { run.chunk(QStringLiteral("Half an  \n")); },
         QStringLiteral("Half an\n\n") + kStopped, true},
        {"after the end",
         [](ScriptedRun &run, AIConversationSession *session) { ScriptedFixture::answer(run, session, "Done."); },
         QStringLiteral("Done."), false},
    };
    for (const Case &c : cases) {
        ScriptedFixture f;
        AIConversationSession *session = f.chat(QStringLiteral("book"));
        ScriptedRun &run = f.streams.last();
        c.before(run, session);
        // Read after the case has brought the stream to its state. A row is demanded here only
        // where the stop must change nothing; in the other cases it may not exist yet.
        const std::optional<AiChatSessionRecord> before = f.row(QStringLiteral("book"), f.user, session->id());
        // Attached after the setup so that only signals caused by the stop are counted.
        QSignalSpy managerChanged(&f.manager, &AIConversationManager::changed);
        f.manager.stopGeneration(session->id());
        EXPECT_EQ(session->latestAssistantText(), c.expected) << c.name;
        EXPECT_FALSE(session->isGenerating()) << c.name;
        EXPECT_TRUE(session->isNotified()) << c.name;
        EXPECT_FALSE(run.active()) << c.name;
        EXPECT_EQ(managerChanged.count() > 0, c.changes) << c.name;
        const std::optional<AiChatSessionRecord> after = f.row(QStringLiteral("book"), f.user, session->id());
        ASSERT_TRUE(after) << c.name;
        if (c.changes) {
            EXPECT_NE(after->sessionJson.indexOf(kStopped), -1) << c.name;
        } else {
            ASSERT_TRUE(before) << c.name;
            // The time is compared as well as the JSON, to notice a row that was saved again with
            // the same content.
            EXPECT_EQ(after->sessionJson, before->sessionJson) << c.name;
            EXPECT_EQ(after->updatedAt, before->updatedAt) << c.name;
        }
        // A stream that ends after the stop changes nothing.
        run.chunk(QStringLiteral("late"));
        run.end();
        // Lets the event loop run, so that anything still queued by the late chunk and end would
        // be delivered before the checks.
        QTest::qWait(20);
        EXPECT_EQ(session->latestAssistantText(), c.expected) << c.name;
        // A stop by the user is not a failure, so the session reports no error.
        EXPECT_FALSE(session->error()) << c.name;
    }
}

// Regenerates an answer whose run is still going, with that run's failure already on its way. The
// old run must be cut off completely: neither its late chunk nor its late failure may touch the
// new attempt.
TEST(AIConversationManagerScripted, RegenerateAsksTheSameQuestionAgainInPlace)
{
    ScriptedFixture f;
    AIConversationSession *session = f.chat(QStringLiteral("book"), QStringLiteral("First?"));
    ScriptedFixture::answer(f.streams.last(), session, QStringLiteral("One."));
    f.manager.sendFollowUp(session->id(), QStringLiteral("Second?"));
    // This reference is used after further runs have been added, so the store behind streams must
    // not move its runs when it grows.
    ScriptedRun &cancelled = f.streams.last();
    cancelled.chunk(QStringLiteral("Half of two"));
    cancelled.fail(QStringLiteral("not yet delivered")); // ends in a later turn, after the regenerate
    // A second session collapses the first, which lets the test show that regenerating expands it
    // again.
    AIConversationSession *other = f.chat(QStringLiteral("book"));
    EXPECT_FALSE(session->isExpanded());

    f.manager.regenerateSession(session->id());
    EXPECT_FALSE(cancelled.active());
    // Four requests so far: the first question, the follow-up, the other session, and the
    // regenerate.
    ASSERT_EQ(f.streams.runs.size(), 4u);
    ScriptedRun &again = f.streams.last();
    EXPECT_EQ(again.question, QStringLiteral("Second?"));
    // The new request repeats the old one's history: the first question and its answer, without
    // the half answer being replaced.
    EXPECT_EQ(again.history, cancelled.history);
    EXPECT_EQ(again.history.size(), 2);
    // The half answer came from a run that had not ended, so it is dropped at once; an answer that
    // has ended is kept until the new one has text.
    const QList<ChatMessage> turns = session->messages();
    ASSERT_EQ(turns.size(), 4); // the answer turn stays in place, emptied
    EXPECT_TRUE(turns[3].content.isEmpty());
    EXPECT_FALSE(turns[3].isUser);
    EXPECT_TRUE(session->isGenerating());
    EXPECT_TRUE(session->isExpanded());
    EXPECT_FALSE(other->isExpanded());

    cancelled.chunk(QStringLiteral("stale"));
    QTest::qWait(20); // the cancelled run's failure would arrive now
    EXPECT_TRUE(session->latestAssistantText().isEmpty());
    EXPECT_FALSE(session->error());
    EXPECT_TRUE(session->isGenerating());

    ScriptedFixture::answer(again, session, QStringLiteral("Two."));
    EXPECT_EQ(session->messages().size(), 4);
    EXPECT_EQ(session->latestAssistantText(), QStringLiteral("Two."));
    EXPECT_FALSE(session->error());

    // A failed answer without text regenerates with its error cleared. A
    // queue notice is no text of the failed answer.
    AIConversationSession *failed = f.chat(QStringLiteral("book"));
    f.streams.last().fail(QStringLiteral("first boom"));
    ASSERT_TRUE(waitFor([&] { return !failed->isGenerating(); }));
    f.manager.regenerateSession(failed->id());
    f.streams.last().status(0);
    // A queue notice is shown through the same accessor as the answer, so a failure has to take it
    // away again or it would remain as if it were answer text.
    EXPECT_EQ(failed->latestAssistantText(), QStringLiteral("Connecting to AI..."));
    f.streams.last().fail(QStringLiteral("boom"));
    ASSERT_TRUE(waitFor([&] { return !failed->isGenerating(); }));
    EXPECT_EQ(failed->error(), QStringLiteral("boom"));
    EXPECT_TRUE(failed->latestAssistantText().isEmpty());
    EXPECT_EQ(failed->latestAssistantError(), QStringLiteral("boom"));
    f.manager.regenerateSession(failed->id());
    // Both errors go as soon as the regenerate is asked for, before its stream has sent anything.
    EXPECT_FALSE(failed->error());
    EXPECT_FALSE(failed->latestAssistantError());
    EXPECT_TRUE(failed->latestAssistantText().isEmpty());
    ScriptedFixture::answer(f.streams.last(), failed, QStringLiteral("Two again."));
    // Three attempts at this answer still leave one question and one answer.
    EXPECT_EQ(failed->messages().size(), 2);
}

// A regenerate keeps the answer it replaces, on screen and stored, until
// the new answer's first text; a new answer that fails (or is stopped)
// before any leaves the earlier one, with the failure beside it.
TEST(AIConversationManagerScripted, RegenerateKeepsTheEarlierAnswerUntilTheNewOnesFirstText)
{
    struct Case
    {
        const char *name;
        // The earlier answer ended with this failure (none: it is whole).
        std::optional<QString> earlierFailure;
        // Drives the new run after the regenerate. It gets the whole fixture because some cases
        // call the manager, and one starts a further run.
        std::function<void(ScriptedFixture &, AIConversationSession *)> run;
        QString text;
        std::optional<QString> error; // error() and the answer's failure
    };
    const QString earlier = QStringLiteral("Earlier answer.");
    // Only a chunk with visible text replaces the earlier answer. Notices and blank chunks do not,
    // but blank text that came first is not lost: "\n" and then "New par" gives "\nNew par".
    const QList<Case> cases = {
        {"fails before any text", std::nullopt,
         [](ScriptedFixture &f, AIConversationSession *) {
             f.streams.last().status(2);
             f.streams.last().chunk(QStringLiteral("  \n"));
             f.streams.last().fail(QStringLiteral("HTTP 500: model crashed"));
         },
         earlier, QStringLiteral("HTTP 500: model crashed")},
        {"ends without text", std::nullopt,
         [](ScriptedFixture &f, AIConversationSession *) { f.streams.last().end(); }, earlier,
         AIConversationManager::emptyStreamError},
        {"fails after new text", std::nullopt,
         [](ScriptedFixture &f, AIConversationSession *) {
             f.streams.last().chunk(QStringLiteral("\n"));
             f.streams.last().chunk(QStringLiteral("New par"));
             f.streams.last().fail(QStringLiteral("cut"));
         },
         QStringLiteral("\nNew par"), QStringLiteral("cut")},
        {"answers", QStringLiteral("old failure"),
         [](ScriptedFixture &f, AIConversationSession *) {
             f.streams.last().chunk(QStringLiteral("New answer."));
             f.streams.last().end();
         },
         QStringLiteral("New answer."), std::nullopt},
        {"a failed earlier answer fails again", QStringLiteral("old failure"),
         [](ScriptedFixture &f, AIConversationSession *) { f.streams.last().fail(QStringLiteral("new failure")); },
         earlier, QStringLiteral("new failure")},
        {"stopped before any text", QStringLiteral("old failure"),
         [](ScriptedFixture &f, AIConversationSession *session) { f.manager.stopGeneration(session->id()); }, earlier,
         std::nullopt},
        {"regenerated twice, then fails", std::nullopt,
         [](ScriptedFixture &f, AIConversationSession *session) {
             // The first new run is cancelled before it sends text, so the second must still fall
             // back on the original answer and not on an empty one.
             f.manager.regenerateSession(session->id());
             f.streams.last().fail(QStringLiteral("again"));
         },
         earlier, QStringLiteral("again")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFixture f;
        AIConversationSession *session = f.chat(QStringLiteral("book"));
        // The text is sent before the optional failure, so a failed earlier answer has both text
        // and an error, and the test can follow each of them.
        f.streams.last().chunk(earlier);
        if (c.earlierFailure)
            f.streams.last().fail(*c.earlierFailure);
        else
            f.streams.last().end();
        ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));

        f.manager.regenerateSession(session->id());
        EXPECT_TRUE(session->isGenerating());
        EXPECT_EQ(session->latestAssistantText(), earlier);
        // The old failure disappears from view while the new run goes on, even where a stop will
        // bring it back.
        EXPECT_FALSE(session->latestAssistantError());
        c.run(f, session);
        ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
        QTest::qWait(10); // a cancelled run's end would arrive now

        // The stopped case is recognised by its name, so renaming it would change what is expected
        // here.
        const bool stopped = QString::fromLatin1(c.name).startsWith(QLatin1String("stopped"));
        // Stopping before any text restores the earlier answer together with its own failure,
        // while error() stays empty. In the other cases the answer's failure and error() are the
        // same.
        const std::optional<QString> failure = stopped ? c.earlierFailure : c.error;
        EXPECT_EQ(session->messages().size(), 2);
        EXPECT_EQ(session->latestAssistantText(), c.text);
        EXPECT_EQ(session->error(), c.error);
        EXPECT_EQ(session->latestAssistantError(), failure);
        // The stored row holds the same: the answer kept and its failure beside it.
        const std::optional<AiChatSessionRecord> row = f.row(QStringLiteral("book"), f.user, session->id());
        ASSERT_TRUE(row);
        // Message 0 is the question and message 1 the answer.
        const nlohmann::json answer = nlohmann::json::parse(row->sessionJson.toStdString())["messages"][1];
        EXPECT_EQ(QString::fromStdString(answer["content"].get<std::string>()), c.text);
        // The "error" key is written only for a failed answer, so a missing key is read as no
        // failure.
        EXPECT_EQ(answer.contains("error") ? std::optional<QString>(QString::fromStdString(answer["error"].get<std::string>()))
                                           : std::nullopt,
                  failure);
    }
}

// Exactly one of the two sessions is expanded at any check. Toggling the expanded one does nothing
// and does not collapse it; toggling the collapsed one swaps the two.
TEST(AIConversationManagerScripted, ToggleExpandsOnlyACollapsedSession)
{
    ScriptedFixture f;
    AIConversationSession *first = f.chat(QStringLiteral("book"));
    AIConversationSession *second = f.chat(QStringLiteral("book"));
    ASSERT_TRUE(second->isExpanded());
    // The spies start after both sessions exist, because starting them changes the expansion as
    // well.
    QSignalSpy managerChanged(&f.manager, &AIConversationManager::changed);
    QSignalSpy firstChanged(first, &AIConversationSession::changed);
    QSignalSpy secondChanged(second, &AIConversationSession::changed);
    f.manager.toggleSessionExpanded(second->id());
    EXPECT_TRUE(second->isExpanded());
    EXPECT_EQ(managerChanged.count() + firstChanged.count() + secondChanged.count(), 0);

    f.manager.toggleSessionExpanded(first->id());
    EXPECT_TRUE(first->isExpanded());
    EXPECT_FALSE(second->isExpanded());
    EXPECT_GT(managerChanged.count(), 0);
}

// Clearing works on the manager's sessions and on the stored rows of the current user. Rows of
// another user must survive, even for the same book, and so must the current user's other books
// when one book is cleared.
TEST(AIConversationManagerScripted, ClearAllAndClearSessionsForBookDeleteOnlyTheirRows)
{
    ScriptedFixture f;
    const QString book1 = QStringLiteral("book-1"), book2 = QStringLiteral("book-2");
    const QString userA = QStringLiteral("user-a"), userB = QStringLiteral("user-b");
    // user B's stored session of book 1
    f.user = userB;
    // The session belongs to whoever is current when it starts, so the user has to be set before
    // this call.
    AIConversationSession *ofB = f.chat(book1);
    ScriptedFixture::answer(f.streams.last(), ofB, QStringLiteral("B's answer"));
    // user A: two answered sessions of book 1, one of book 2, one running of book 1
    f.user = userA;
    for (const QString &book : {book1, book1, book2}) {
        AIConversationSession *s = f.chat(book);
        ScriptedFixture::answer(f.streams.last(), s, QStringLiteral("A's answer"));
    }
    AIConversationSession *running = f.chat(book1);
    ScriptedRun &runningStream = f.streams.last();
    // User A has three sessions of this book but two rows: the running one has not been stored
    // yet. It must not be stored later either, once it has been cleared.
    ASSERT_EQ(f.db.getAiChatSessionRecordsForBook(book1, userA).size(), 2u);

    QSignalSpy changed(&f.manager, &AIConversationManager::changed);
    // A QPointer turns null when its object is destroyed, so the deletion can be checked without
    // touching the raw pointer.
    QPointer<AIConversationSession> runningGuard(running);
    f.manager.clearSessionsForBook(book1);
    EXPECT_GT(changed.count(), 0);
    // The manager lists no session of the book any more, although user B's row for it is still in
    // the database, as checked below.
    EXPECT_TRUE(f.manager.getSessionsForBook(book1).isEmpty());
    EXPECT_EQ(f.manager.getSessionsForBook(book2).size(), 1);
    EXPECT_FALSE(runningStream.active());
    EXPECT_TRUE(f.db.getAiChatSessionRecordsForBook(book1, userA).empty());
    EXPECT_EQ(f.db.getAiChatSessionRecordsForBook(book2, userA).size(), 1u);
    EXPECT_EQ(f.db.getAiChatSessionRecordsForBook(book1, userB).size(), 1u);
    runningStream.chunk(QStringLiteral("late"));
    runningStream.end();
    QTest::qWait(20);
    EXPECT_TRUE(f.db.getAiChatSessionRecordsForBook(book1, userA).empty()); // the cancelled run saved nothing
    EXPECT_FALSE(runningGuard); // deleted

    AIConversationSession *again = f.chat(book1);
    ScriptedRun &againStream = f.streams.last();
    f.manager.clearAll();
    EXPECT_TRUE(f.manager.getSessionsForBook(book1).isEmpty());
    EXPECT_TRUE(f.manager.getSessionsForBook(book2).isEmpty());
    EXPECT_EQ(f.manager.sessionById(again->id()), nullptr);
    EXPECT_FALSE(againStream.active());
    EXPECT_TRUE(f.db.getAiChatSessionRecordsForBook(book2, userA).empty());
    EXPECT_EQ(f.db.getAiChatSessionRecordsForBook(book1, userB).size(), 1u); // another user's rows stay
}

// The owner is fixed when a session is started or loaded, and later saves go to that owner whoever
// is signed in by then. Otherwise a switch of user during an answer would file one user's chat
// under another.
TEST(AIConversationManagerScripted, SessionsAreStoredUnderTheUserTheyBelongTo)
{
    ScriptedFixture f;
    const QString userA = QStringLiteral("user-a"), userB = QStringLiteral("user-b");
    // Started as A, answered after the window switched to B.
    AIConversationSession *asked = f.chat(QStringLiteral("book"));
    // The switch falls between the question and its answer, so the save at the end runs while B is
    // current.
    f.user = userB;
    ScriptedFixture::answer(f.streams.last(), asked, QStringLiteral("For A."));
    EXPECT_TRUE(f.row(QStringLiteral("book"), userA, asked->id()));
    EXPECT_FALSE(f.row(QStringLiteral("book"), userB, asked->id()));

    // A row loaded for A and followed up after the switch stays A's.
    AIConversationManager window;
    window.setDatabase(&f.db);
    // Both managers draw from the same scripted streams, so f.streams.last() below is the run that
    // this window starts.
    window.setStreamFactory(f.streams.factory());
    QString current = userA;
    // Captured by reference, so assigning current switches the user for this window and for the
    // third one further down.
    window.setCurrentUserIdSource([&current] { return current; });
    window.loadSessionsForBook(QStringLiteral("book"));
    AIConversationSession *loaded = window.sessionById(asked->id());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ownerUserId(), userA);
    current = userB;
    window.sendFollowUp(loaded->id(), QStringLiteral("More?"));
    ScriptedFixture::answer(f.streams.last(), loaded, QStringLiteral("More for A."));
    const std::optional<AiChatSessionRecord> row = f.row(QStringLiteral("book"), userA, asked->id());
    ASSERT_TRUE(row);
    EXPECT_NE(row->sessionJson.indexOf(QStringLiteral("More for A.")), -1);
    EXPECT_FALSE(f.row(QStringLiteral("book"), userB, asked->id()));

    // Loads read the user current when they run: B has nothing of this book.
    AIConversationManager third;
    third.setDatabase(&f.db);
    third.setCurrentUserIdSource([&current] { return current; });
    third.loadSessionsForBook(QStringLiteral("book"));
    EXPECT_TRUE(third.getSessionsForBook(QStringLiteral("book")).isEmpty());
    // An empty user id is mapped to "guest", the same owner that a manager without any user source
    // uses.
    current = QString(); // signed out: the guest
    AIConversationSession *guests = window.startNewSession(QStringLiteral("book"), QString(), std::nullopt,
                                                           QStringLiteral("General Chat"), QStringLiteral("Hi"), QString());
    EXPECT_EQ(guests->ownerUserId(), QStringLiteral("guest"));
}

// Pins the exact text of a stored session, shows that reading and writing it again gives the same
// text, and then feeds in incomplete and broken rows.
TEST(AIConversationManagerScripted, TheStoredSessionJsonAndItsRoundTrip)
{
    ScriptedFixture f;
    SelectionPosition start{QStringLiteral("c1.xhtml_4"), 3, QStringLiteral("猫"), 12};
    // Context text and end are left out on purpose, so the expected JSON shows that absent values
    // are written as null and not dropped.
    AIConversationSession *session = f.manager.startNewSession(
        QStringLiteral("book"), QStringLiteral("text/c1.xhtml#p4"), QStringLiteral("ja"), QStringLiteral("Explain"),
        QStringLiteral("Explain \"猫\"\n"), QStringLiteral("猫"), std::nullopt, start, std::nullopt);
    ScriptedFixture::answer(f.streams.last(), session, QStringLiteral("A cat."));
    const std::optional<AiChatSessionRecord> row = f.row(QStringLiteral("book"), f.user, session->id());
    ASSERT_TRUE(row);
    // Compared as a string, so the order of the keys counts too. The backslashes belong to the
    // JSON, since raw literals do not process them, and the character 猫 is stored as it is, not as
    // an escape.
    const QString golden = QStringLiteral(
        R"({"promptTemplateName":"Explain","promptText":"Explain \"猫\"\n","selectedText":"猫","contextText":null,)"
        R"("start":{"nodeId":"c1.xhtml_4","offset":3,"character":"猫","charIndex":12},"end":null,)"
        R"("dictionaryLookupTerm":null,"dictionaryLookupModelName":null,"languageCode":"ja","isMultiTurnChat":false,)"
        R"("messages":[{"isUser":true,"content":"Explain \"猫\"\n"},{"isUser":false,"content":"A cat."}]})");
    EXPECT_EQ(row->sessionJson, golden);
    // The chapter path is not part of the JSON; it has its own column, already without the
    // fragment.
    EXPECT_EQ(row->chapterPath, QStringLiteral("text/c1.xhtml"));
    EXPECT_EQ(row->bookUuid, QStringLiteral("book"));

    AIConversationManager other;
    other.setDatabase(&f.db);
    other.setCurrentUserIdSource([&f] { return f.user; });
    other.loadSessionsForBook(QStringLiteral("book"));
    AIConversationSession *restored = other.sessionById(session->id());
    ASSERT_NE(restored, nullptr);
    // Serialising the restored session must reproduce the row exactly, so a field lost in reading
    // would show up here.
    EXPECT_EQ(AIConversationManager::sessionJson(*restored), golden);
    // Loaded sessions come back collapsed and already notified, unlike a newly started one, which
    // is expanded.
    EXPECT_FALSE(restored->isExpanded());
    EXPECT_TRUE(restored->isNotified());

    // Missing and null keys take their defaults; a position without its
    // node id and a non-list of messages do not decode and are skipped.
    struct Stored
    {
        const char *id;
        const char *json;
        bool loads;
    };
    // The first row loads with defaults. The others fail at different points: a position that
    // lacks its node id, messages of the wrong type, and text that is not JSON at all.
    const QList<Stored> rows = {
        {"bare", R"({"messages":null,"promptText":null,"isMultiTurnChat":null})", true},
        {"no-node", R"({"start":{"offset":1}})", false},
        {"bad-messages", R"({"messages":"hi"})", false},
        {"not-json", "{", false},
    };
    for (const Stored &s : rows)
        f.db.upsertAiChatSessionRecord(AiChatSessionRecordsCompanion::insert(
            QString::fromLatin1(s.id), QString::fromUtf8(s.json),
            AiChatSessionRecordsCompanion{.bookUuid = QStringLiteral("book2"), .userId = f.user}));
    // The collector has to exist before the load, since the messages are logged while the rows are
    // read.
    LogCollector logs;
    other.loadSessionsForBook(QStringLiteral("book2"));
    // A row that cannot be decoded is skipped by itself and does not stop the load.
    for (const Stored &s : rows)
        EXPECT_EQ(other.sessionById(QString::fromLatin1(s.id)) != nullptr, s.loads) << s.id;
    // Only the fixed beginning with the session id is checked; the reason that follows is left
    // open.
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to restore AI chat session no-node: ")));
    const AIConversationSession *bare = other.sessionById(QStringLiteral("bare"));
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->messages().isEmpty());
    EXPECT_TRUE(bare->promptText().isEmpty());
    EXPECT_FALSE(bare->isMultiTurnChat());
    EXPECT_FALSE(bare->start());
}
