// Reader AI sessions over the real request service: a local provider on a
// fake server answers, splits, cuts, garbles, fails and stalls its streams.
#include "core/database/app_database.h"
#include "features/reader_ai/ai_chat_message_bubble.h"
#include "features/reader_ai/ai_chat_message_list.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "features/reader_ai/ai_chat_room.h"
#include "shared/markdown/app_streamdown.h"
#include "shared/widgets/ai_model_picker.h"
#include "shared/widgets/collapsible_thinking_section.h"
#include "shared/widgets/progress_spinner.h"
#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "core/network/network_http_client.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/ai_service.h"
#include "services/general_settings_manager.h"
#include "services/ui_settings_manager.h"
#include "support/fake_http_server.h"
#include "support/temp_documents.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

class NoAuth final : public AuthAccess
{
public:
    QCoro::Task<std::optional<QString>> getIdToken() override { co_return std::nullopt; }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

QByteArray delta(const QByteArray &text)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

const QByteArray kDone = "data: [DONE]\n\n";

struct NetworkFixture
{
    TempDocuments docs;
    FakeHttpServer server;
    AppDatabase db{AppDatabase::openConnection()};
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    AIConfigManager config{store, keyring, http, AiEndpoints{}};
    GeneralSettingsManager general{store, config};
    UISettingsManager ui{store, config};
    ClientHeaders headers{[] { return ClientHeaders::AppInfo{QStringLiteral("2.1.0"), QStringLiteral("7")}; }};
    NoAuth auth;
    std::unique_ptr<AIService> service;
    AIConversationManager manager;

    NetworkFixture()
    {
        QCoro::waitFor(config.loadConfig(false));
        AIConfig local = AIConfig::defaults(AIProvider::ollama, AiEndpoints{});
        local.modelName = QStringLiteral("llama3");
        local.isConfigured = true;
        local.baseUrl = server.baseUrl().toString() + QStringLiteral("/v1");
        QCoro::waitFor(config.updateConfig(local));
        AIService::Dependencies deps;
        deps.config = &config;
        deps.general = &general;
        deps.ui = &ui;
        deps.http = http;
        deps.clientHeaders = &headers;
        deps.auth = &auth;
        deps.apiBaseUrl = server.baseUrl().toString();
        service = std::make_unique<AIService>(deps);
        manager.setDatabase(&db);
        manager.setAIService(service.get());
        manager.setGeneralSettings(&general);
    }

    AIConversationSession *ask(const QString &question)
    {
        return manager.startNewSession(QStringLiteral("book"), QStringLiteral("c1.xhtml"), std::nullopt,
                                       QStringLiteral("General Chat"), question, QString());
    }

    std::optional<AiChatSessionRecord> row(const QString &id)
    {
        for (const AiChatSessionRecord &r : db.getAiChatSessionRecordsForBook(QStringLiteral("book"), QStringLiteral("guest")))
            if (r.id == id)
                return r;
        return std::nullopt;
    }
};

// Offsets every n bytes (inside events and UTF-8 sequences).
QList<int> every(int n, int size)
{
    QList<int> offsets;
    for (int offset = n; offset < size; offset += n)
        offsets << offset;
    return offsets;
}

} // namespace

TEST(AIConversationNetwork, AnswersAndFailuresOfALocalProvider)
{
    struct Case
    {
        const char *name;
        std::function<FakeResponse()> response;
        std::chrono::milliseconds idleTimeout;
        QString answerStart; // the text the answer keeps
        bool failed;
        QString errorPart;
    };
    const QByteArray answer = delta("Hé") + delta("🙂 猫") + delta(" end") + kDone;
    const QList<Case> cases = {
        {"split inside lines and UTF-8 sequences",
         [&] { return FakeResponse::sse(answer, every(3, int(answer.size())), 1ms); }, 10s,
         QStringLiteral("Hé🙂 猫 end"), false, {}},
        {"several events in one chunk", [&] { return FakeResponse::sse(answer, {}, 1ms); }, 10s,
         QStringLiteral("Hé🙂 猫 end"), false, {}},
        {"cut mid-stream",
         [] {
             const QByteArray body = delta("Partial") + delta(" text");
             FakeResponse cut = FakeResponse::sse(body + "data: {\"cho", {int(body.size())}, 5ms);
             cut.dropAfterChunks = true;
             return cut;
         },
         10s, QStringLiteral("Partial text\n\n"), true, {}},
        {"closed before its end marker",
         [] { return FakeResponse::sse(delta("Partial") + delta(" text"), {}, 1ms); }, 10s,
         QStringLiteral("Partial text\n\n"), true, QStringLiteral("connection closed")},
        {"malformed event",
         [] { return FakeResponse::sse(delta("Partial") + "data: {not json\n\n" + delta("never") + kDone, {}, 1ms); },
         10s, QStringLiteral("Partial\n\n"), true, QStringLiteral("Invalid JSON in a streamed event")},
        {"HTTP 500", [] { return FakeResponse::text(500, "model crashed"); }, 10s, QString(), true, {}},
        {"stalled stream",
         [] {
             const QByteArray first = delta("Slow");
             return FakeResponse::sse(first + delta(" never") + kDone, {int(first.size())}, 1500ms);
         },
         300ms, QStringLiteral("Slow\n\n"), true, {}},
    };
    for (const Case &c : cases) {
        NetworkFixture f;
        f.service->setIdleTimeouts(c.idleTimeout, c.idleTimeout);
        f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), c.response());
        AIConversationSession *session = f.ask(QStringLiteral("Hi"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isGenerating(); }, 15000)) << c.name;
        const QString text = session->latestAssistantText();
        EXPECT_TRUE(text.startsWith(c.answerStart)) << c.name << ": " << text.toStdString();
        EXPECT_EQ(session->error().has_value(), c.failed) << c.name;
        if (c.failed) {
            // The service's message for the error follows the partial answer.
            const QString message = text.mid(c.answerStart.size());
            EXPECT_FALSE(message.trimmed().isEmpty()) << c.name;
            EXPECT_TRUE(message.endsWith(QStringLiteral("Details: ") + *session->error()))
                << c.name << ": " << text.toStdString();
            if (!c.errorPart.isEmpty()) {
                EXPECT_TRUE(session->error()->contains(c.errorPart)) << c.name << ": " << session->error()->toStdString();
            }
        } else {
            EXPECT_EQ(text, c.answerStart) << c.name;
        }
        const std::optional<AiChatSessionRecord> row = f.row(session->id());
        ASSERT_TRUE(row) << c.name;
        EXPECT_NE(row->sessionJson.indexOf(text.left(4)), -1) << c.name;
    }
}

TEST(AIConversationNetwork, AStopMidStreamKeepsThePartAndSilencesTheRest)
{
    NetworkFixture f;
    const QByteArray first = delta("First");
    f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"),
                FakeResponse::sse(first + delta(" second") + kDone, {int(first.size())}, 400ms));
    AIConversationSession *session = f.ask(QStringLiteral("Hi"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->latestAssistantText() == QLatin1String("First"); }, 10000));
    f.manager.stopGeneration(session->id());
    QTest::qWait(700);
    EXPECT_EQ(session->latestAssistantText(), QStringLiteral("First\n\n[Generation stopped by user]"));
    EXPECT_FALSE(session->isGenerating());
    EXPECT_FALSE(session->error());
    ASSERT_TRUE(f.row(session->id()));
    EXPECT_NE(f.row(session->id())->sessionJson.indexOf(QStringLiteral("[Generation stopped by user]")), -1);
}

TEST(AIConversationNetwork, TheChatRoomFollowsAStreamWithItsThinking)
{
    NetworkFixture f;
    const QByteArray thinking = delta("<think>Weigh") + delta("ing it.</think>");
    const QByteArray body = thinking + delta("**Bold** ") + delta("answer.") + kDone;
    f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"),
                FakeResponse::sse(body, {int(thinking.size())}, 300ms));
    AIConversationSession *session = f.ask(QStringLiteral("Hi"));
    AIChatScreenServices services;
    services.conversations = &f.manager;
    services.config = &f.config;
    services.general = &f.general;
    AIChatRoom room(session, services, {true, [] {}, {}});
    room.resize(420, 600);
    room.show();
    AIChatMessageBubble *answer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        answer = room.messageList()->bubble(1);
        return answer && answer->thinkingSection()->content() == QLatin1String("Weighing it.");
    }, 10000));
    EXPECT_TRUE(session->isGenerating());
    EXPECT_TRUE(room.generatingSpinner()->isVisible());
    EXPECT_TRUE(room.sendAction()->stopButton()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isGenerating(); }, 10000));
    answer->answerView()->flush();
    EXPECT_EQ(answer->answerView()->data(), QStringLiteral("**Bold** answer."));
    EXPECT_FALSE(room.generatingSpinner()->isVisible());
    EXPECT_TRUE(room.regenerateButton()->isVisible());
    EXPECT_EQ(room.modelPicker()->pickerButton()->text(), QStringLiteral("llama3 (Ollama(Beta)) ▾"));
}
