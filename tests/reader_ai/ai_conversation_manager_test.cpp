// The window's AI sessions: starting, deferred sessions, follow-ups,
// failures, deletion, and the stored record read back.
#include "reader_ai/fake_answers.h"

#include "core/database/app_database.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "support/temp_documents.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ManagerFixture
{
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

TEST(AIConversationManager, AStartedSessionStreamsItsAnswerAndIsStoredAndReadBack)
{
    ManagerFixture f;
    f.answers.answer = QStringLiteral("It means cat.");
    AIConversationSession *session =
        f.manager.startNewSession(QStringLiteral("book"), QStringLiteral("c1.xhtml#frag"), QStringLiteral("en"),
                                  QStringLiteral("Explain"), QStringLiteral("Explain <target>neko</target>"),
                                  QStringLiteral("neko"), QStringLiteral("a <target>neko</target> sat"),
                                  at(QStringLiteral("c1.xhtml_2"), 2), at(QStringLiteral("c1.xhtml_2"), 6));
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->isExpanded());
    EXPECT_EQ(session->chapterPath(), QStringLiteral("c1.xhtml")); // fragment cut
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isGenerating(); }, 10000));
    EXPECT_EQ(session->latestAssistantText(), QStringLiteral("It means cat."));
    EXPECT_FALSE(session->error());

    // A second window's manager reads the stored session back.
    AIConversationManager other;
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
    EXPECT_EQ(other.getSessionsForChapter(QStringLiteral("book"), QStringLiteral("c1.xhtml#other")).size(), 1);
}

TEST(AIConversationManager, FollowUpsAreMultiTurnAndCarryTheEarlierTurnsAsHistory)
{
    ManagerFixture f;
    AIConversationSession *session = f.manager.startNewSession(
        QStringLiteral("book"), QString(), std::nullopt, QStringLiteral("General Chat"), QStringLiteral("Hi"), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isGenerating(); }, 10000));
    QSignalSpy changed(&f.manager, &AIConversationManager::changed);
    f.manager.sendFollowUp(session->id(), QStringLiteral("   "));
    EXPECT_EQ(changed.count(), 0); // blank text changes nothing
    f.manager.sendFollowUp(session->id(), QStringLiteral(" And then? "));
    EXPECT_TRUE(session->isMultiTurnChat());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isGenerating(); }, 10000));
    ASSERT_EQ(f.answers.prompts.size(), 2);
    EXPECT_EQ(f.answers.prompts.last(), QStringLiteral("And then?"));
    EXPECT_EQ(f.answers.histories.last().size(), 2); // the first question and its answer
    EXPECT_EQ(session->messages().size(), 4);
}

TEST(AIConversationManager, FailuresEndTheSessionWithTheirText)
{
    struct Case
    {
        const char *name;
        QString answer;
        std::optional<QString> error;
        QString expectedError;
    };
    const QList<Case> cases = {
        {"stream error", QString(), QStringLiteral("boom"), QStringLiteral("boom")},
        {"only white space", QStringLiteral("  \n "), std::nullopt, AIConversationManager::emptyStreamError},
    };
    for (const Case &c : cases) {
        ManagerFixture f;
        f.answers.answer = c.answer;
        f.answers.error = c.error;
        AIConversationSession *session =
            f.manager.startNewSession(QStringLiteral("book"), QString(), std::nullopt, QStringLiteral("General Chat"),
                                      QStringLiteral("Hi"), QString());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isGenerating(); }, 10000)) << c.name;
        EXPECT_EQ(session->error(), c.expectedError) << c.name;
        EXPECT_FALSE(session->latestAssistantText().trimmed().isEmpty()) << c.name;
    }
}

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

    AIConversationSession *second = f.manager.startNewSessionDeferred(
        QStringLiteral("book"), QString(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        QStringLiteral("Literacy Explain"), QStringLiteral("inu"));
    EXPECT_FALSE(first->isExpanded());
    f.manager.executeSession(second, QStringLiteral("Explain inu"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second->isGenerating(); }, 10000));
    EXPECT_EQ(second->promptText(), QStringLiteral("Explain inu"));

    const QString firstId = first->id();
    f.manager.deleteSession(second->id());
    ASSERT_EQ(f.manager.getSessionsForBook(QStringLiteral("book")).size(), 1);
    EXPECT_TRUE(f.manager.sessionById(firstId)->isExpanded());
    EXPECT_TRUE(f.db.getAiChatSessionRecordsForBook(QStringLiteral("book"), QStringLiteral("guest")).size() == 1);
}
