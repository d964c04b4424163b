/*
 * Drives a chat panel widget from typed question to drawn answer against a fake HTTP server in the
 * same process. The fixture wires settings, session storage and an AI service onto a temporary
 * folder and points their endpoints at that server. A typical test registers a response, puts text
 * in the input box, starts the send, lets the event loop run until the panel is idle, then
 * compares stored messages, the request body and the widgets. Panels made in one test share the
 * fixture's sessions, waiting room and sign-in state. A response has to be registered before the
 * send, and results read after the wait.
 */
#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "core/network/network_http_client.h"
#include "core/theme/app_theme.h"
#include "features/ai_context/ai_context_waiting_room.h"
#include "features/ai_context/annotation_rag_service.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/waiting_room_embedding_controller.h"
#include "features/book_library/presentation/widgets/ai_chat_panel.h"
#include "features/book_library/presentation/widgets/ai_chat_panel_message_bubble.h"
#include "features/book_library/presentation/widgets/ai_chat_waiting_room_view.h"
#include "features/book_library/presentation/widgets/library_chat_page.h"
#include "layout/paragraph_box.h"
#include "shared/markdown/app_streamdown.h"
#include "shared/markdown/markdown_column_box.h"
#include "shared/markdown/markdown_math_box.h"
#include "shared/markdown/streamdown.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_chat_service.h"
#include "services/ai_config_manager.h"
#include "services/ai_service.h"
#include "services/general_settings_manager.h"
#include "services/ui_settings_manager.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/ai_chat_selection_context_preview.h"
#include "shared/widgets/linkable_text.h"
#include "support/fake_http_server.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QAbstractButton>
#include <QFile>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotimer.h>

#include <cmath>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Answers token requests at once and records sign-in pop-up requests, so a test can see both that
// the panel asked for a sign-in and how often.
class ChatPanelAuth final : public AuthAccess
{
public:
    // Goes out with chat requests: the streaming test expects "Bearer test-token" in the
    // authorization header.
    std::optional<QString> token = QStringLiteral("test-token");
    // Counts calls with show set and ignores those that hide the pop-up. It is a running total for
    // the test, so a check against 1 also says that nothing earlier asked.
    int popupRequests = 0;
    // The last value passed to setShowLoginPopup; the panel reads it back through
    // loginPopupPending in services().
    bool pending = false;

    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        const std::optional<QString> copy = token;
        co_return copy;
    }
    void setShowLoginPopup(bool show, std::optional<QString>) override
    {
        pending = show;
        if (show)
            ++popupRequests;
    }
};

// An embedding that never finishes while the test looks at the panel.
class StalledEmbedding final : public TextEmbeddingProvider
{
public:
    QCoro::Task<QVector<double>> embedDocument(QString) override
    {
        // An hour outlasts the longest wait here, the 10 seconds of waitIdle, so the controller
        // stays in its embedding state and the value below is not reached while a test looks.
        co_await QCoro::sleepFor(std::chrono::hours(1));
        co_return QVector<double>{1.0};
    }
    QCoro::Task<QVector<double>> embedQuery(QString) override
    {
        // A question's embedding stalls just the same, so a send that waited for it would run into
        // the limit of waitIdle.
        co_await QCoro::sleepFor(std::chrono::hours(1));
        co_return QVector<double>{1.0};
    }
};

// The events of a whole answer: the payloads, then the end marker.
QByteArray chatEvents(const QList<QByteArray> &payloads)
{
    // Server-sent events end with a blank line, hence the two newlines. One payload X gives "data:
    // X", a blank line, "data: [DONE]", a blank line. That end marker takes 14 bytes, which
    // matters where a test uses the size of such a body as a cut point.
    QByteArray body;
    for (const QByteArray &payload : payloads)
        body += "data: " + payload + "\n\n";
    return body + "data: [DONE]\n\n";
}

// Wraps the text in the JSON shape of one streamed answer piece. The text is spliced in as it is,
// without escaping, so a caller must pass valid JSON string content: a line break is written "\\n"
// in the C++ source, and a bare double quote would end the string early.
QByteArray textEvent(const char *text)
{
    return QByteArray(R"({"candidates":[{"content":{"parts":[{"text":")") + text + R"("}]}}]})";
}

// Sets the fields the tests compare or group by and leaves the others at their defaults. The user
// "guest" is also the one whose session file the failure test opens.
AIContextAnnotationItem annotation(const QString &id, const QString &book, const QString &title, const QString &text)
{
    AIContextAnnotationItem item;
    item.annotationId = id;
    item.userId = QStringLiteral("guest");
    item.bookUuid = book;
    item.bookTitle = title;
    item.highlightedText = text;
    return item;
}

// Member order is part of the design: a member's initializer uses those above it, and destruction
// runs from the bottom up. The host widget stands below the services, so the panels it owns go
// before the objects they point to.
class AIChatPanelTest : public ::testing::Test
{
protected:
    // Comes first because the preferences file and the session folder below are paths inside it.
    TempDocuments docs;
    FakeHttpServer server;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    // Both provider addresses lead to the fake server, so requests built from them stay inside the
    // test process. The lambda runs during construction and needs the server above it to exist.
    AiEndpoints endpoints = [this] {
        AiEndpoints local;
        local.openAiApiBase = server.url(QStringLiteral("/v1")).toString();
        local.googleApiBase = server.url(QStringLiteral("/v1beta")).toString();
        return local;
    }();
    AIConfigManager manager{store, keyring, http, endpoints};
    GeneralSettingsManager general{store, manager};
    UISettingsManager ui{store, manager};
    ClientHeaders headers{[] { return ClientHeaders::AppInfo{QStringLiteral("2.1.0"), QStringLiteral("7")}; }};
    ChatPanelAuth auth;
    // Built in SetUp, not here, because the configuration has to be loaded first.
    std::unique_ptr<AIService> ai;
    AIChatService sessions{docs.root() + QStringLiteral("/documents")};
    AIContextWaitingRoom room;
    QWidget host;
    // Empty unless a test sets it, which means no embedding provider. It is read when the panel
    // asks for a provider, so it should be set before the panel is made.
    std::optional<ResolvedEmbeddingProvider> embeddingProvider;

    void SetUp() override
    {
        // waitFor spins an event loop until the coroutine ends, so what follows sees a loaded
        // configuration.
        QCoro::waitFor(manager.loadConfig(false));
        // Pinned to off, so that no test depends on the default of this setting.
        QCoro::waitFor(general.setBriefAiResponses(false));
        AIService::Dependencies deps;
        deps.config = &manager;
        deps.general = &general;
        deps.ui = &ui;
        deps.http = http;
        deps.clientHeaders = &headers;
        deps.auth = &auth;
        deps.apiBaseUrl = server.baseUrl().toString();
        // The service gets plain pointers to fixture members. They are declared above it and so
        // outlive it.
        ai = std::make_unique<AIService>(deps);
        // Tests read currentSession() without a check, so the sessions have to be loaded before a
        // test body starts.
        QCoro::waitFor(sessions.loadSessions());
        host.resize(420, 720);
        // A layout constructed with a widget installs itself there and belongs to it, which is why
        // the result is not kept and host.layout() is valid on the next line.
        new QVBoxLayout(&host);
        host.layout()->setContentsMargins(0, 0, 0, 0);
    }

    // Builds a fresh set of borrowed pointers to the fixture's members, so panels made from
    // separate calls still share the same state. The caller may change its copy: the download test
    // adds a localModel, which is not set here.
    AIChatPanelServices services()
    {
        AIChatPanelServices s;
        s.sessions = &sessions;
        s.ai = ai.get();
        s.general = &general;
        s.config = &manager;
        s.auth = &auth;
        // Reads the flag when called, not when the panel is built, so later pop-up requests are
        // seen.
        s.loginPopupPending = [this] { return auth.pending; };
        s.waitingRoom = &room;
        // Looks up the fixture's provider anew at each call. The coroutine does not suspend before
        // it returns, so it finishes within the call that starts it.
        s.embeddingProviders = [this]() -> QCoro::Task<std::optional<ResolvedEmbeddingProvider>> {
            const std::optional<ResolvedEmbeddingProvider> copy = embeddingProvider;
            co_return copy;
        };
        return s;
    }

    // The panel becomes a child of the host, which deletes it at the end of the test. A second
    // call adds another panel below the first, so a test that makes them in a loop deletes one
    // before making the next.
    AIChatPanel *makePanel(bool fullScreen = false)
    {
        // A full screen panel gets a callback that does nothing, a side panel an empty
        // std::function. Naming the type in one branch gives the conditional a common type.
        auto *panel = new AIChatPanel(services(), &host, fullScreen ? std::function<void()>([] {}) : nullptr, fullScreen);
        host.layout()->addWidget(panel);
        host.show();
        // Lets the show and layout events run, so that sizes and visibility are settled when the
        // caller looks.
        QTest::qWait(10);
        return panel;
    }

    // Replaces the whole input text without key events, so typing alone does not send; the tests
    // call _sendMessage() themselves.
    static void type(AIChatPanel *panel, const QString &text) { panel->inputBox()->setText(text); }

    // Waits until both flags are down and returns false after 10 seconds, which callers turn into
    // a stop with ASSERT_TRUE. It works right after _sendMessage() because loading is already set
    // when that call returns; otherwise the wait could end before the request began.
    static bool waitIdle(AIChatPanel *panel)
    {
        return QTest::qWaitFor([panel] { return !panel->isLoading() && !panel->isStreaming(); }, 10000);
    }

    // Returns the text of the last entry in the newest request, which is the question as the model
    // gets it, with quotes or annotations added. There must have been a chat request already:
    // neither the list nor the JSON shape is checked here.
    QString lastPrompt() const
    {
        const QByteArray body = server.requests().last().body;
        const auto json = nlohmann::json::parse(body.constData(), body.constData() + body.size());
        return QString::fromStdString(json["contents"].back()["parts"][0]["text"].get<std::string>());
    }

    // A copy of the current session's messages at the time of the call. It does not follow later
    // changes, so polling code calls it again each time, and after a switch it shows the other
    // session.
    QList<ChatMessage> messages() const { return sessions.currentSession()->messages; }

    // Clears the earlier routes first, so that a response left from a previous step cannot answer
    // the next question. The route then stays for further questions.
    void answerWith(const QByteArray &body)
    {
        server.clearRoutes();
        server.on("POST", "/v1/ai/chat", FakeResponse::sse(body, {}, 1ms));
    }
};

// Spaces, a line break and a tab count as no question at all: no message is stored and no request
// leaves.
TEST_F(AIChatPanelTest, WhitespaceOnlyInputSendsNothing)
{
    AIChatPanel *panel = makePanel();
    type(panel, QStringLiteral("   \n\t "));
    // Waiting for the send to finish makes the zero checks below meaningful; without it they could
    // pass just because the request had not started yet.
    QCoro::waitFor(panel->_sendMessage());
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_FALSE(panel->isLoading());
    EXPECT_EQ(server.requestCount(), 0);
}

// Follows one answer through its stages: sent, waiting in the queue, streaming, done. A second
// question then shows what is sent back as history.
TEST_F(AIChatPanelTest, AnAnswerStreamsInAfterTheQueueNotice)
{
    AIChatPanel *panel = makePanel();
    answerWith(chatEvents({R"({"type":"queue","ahead":2})", textEvent("Hello"), textEvent(" there")}));
    // Hold the answer back until the queue notice was seen.
    server.clearRoutes();
    // The queue event is 34 bytes long and the "Hello" event ends at byte 99. Cuts at 40 and 120
    // therefore fall shortly after each of them, inside the following event, so a first piece
    // holds the whole queue notice but not yet any complete answer text.
    FakeResponse slow = FakeResponse::sse(chatEvents({R"({"type":"queue","ahead":2})", textEvent("Hello"),
                                                      textEvent(" there")}),
                                          {40, 120}, 300ms);
    server.on("POST", "/v1/ai/chat", slow);
    type(panel, QStringLiteral("What did I highlight?"));
    // Not waited for, so the checks below see the panel while the answer is still on its way.
    panel->_sendMessage();
    EXPECT_TRUE(panel->isLoading());
    EXPECT_TRUE(panel->inputBox()->text().isEmpty());
    EXPECT_TRUE(panel->sendAction()->isGenerating()) << "the stop button shows";
    // The notice takes the place of the answer's content for the time being: there are two
    // messages, not three. The final check on "Hello there" shows that the answer replaces it and
    // is not appended to it.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return messages().size() == 2 && messages().last().content == QStringLiteral("Waiting in queue: 2 people ahead...");
    }, 5000));
    ASSERT_TRUE(waitIdle(panel));
    EXPECT_EQ(messages().last(), (ChatMessage{false, QStringLiteral("Hello there")}));
    EXPECT_EQ(messages().first(), (ChatMessage{true, QStringLiteral("What did I highlight?")}));
    // No title was set, so it comes from the first question.
    EXPECT_EQ(sessions.currentSession()->title, QStringLiteral("What did I highlight?"));
    EXPECT_EQ(server.requests().last().headers.value("authorization"), QStringLiteral("Bearer test-token"));
    EXPECT_EQ(lastPrompt(), QStringLiteral("What did I highlight?"));
    // Gives the bubbles a moment to catch up with the finished session before they are inspected.
    QTest::qWait(20);
    ASSERT_EQ(panel->bubbles().size(), 2);
    ASSERT_NE(panel->bubbles().last()->answerView(), nullptr);
    EXPECT_EQ(panel->bubbles().last()->answerView()->data(), QStringLiteral("Hello there"));

    // The next question carries the conversation so far.
    answerWith(chatEvents({textEvent("Second")}));
    type(panel, QStringLiteral("And then?"));
    panel->_sendMessage();
    ASSERT_TRUE(waitIdle(panel));
    const QByteArray body = server.requests().last().body;
    const auto json = nlohmann::json::parse(body.constData(), body.constData() + body.size());
    // Three entries: the first question, its answer and the new question. The queue notice is not
    // among them.
    EXPECT_EQ(json["contents"].size(), 3u);
    EXPECT_EQ(json["contents"][1]["parts"][0]["text"], "Hello there");
}

// A failed answer keeps the text that arrived, in the session and in the
// stored file, and shows its error in a frame of its own after that text;
// the next question sends the text back as history, never the error.
TEST_F(AIChatPanelTest, FailuresShowAfterTheTextThatArrivedAndNeverGoBackAsHistory)
{
    // One way for an answer to fail, with what the panel should make of it.
    struct Case
    {
        const char *name;
        FakeResponse response;
        AIChatPanelMessageBubble::Kind kind;
        // Whether to look for the technical details and open them; where it is false, nothing is
        // said about them.
        bool details;
        // Empty where the request is refused before any text, so those cases leave it out of their
        // initializer.
        const char *kept = ""; // the answer text that arrived before the failure
    };
    // Cut before its end marker.
    FakeResponse cut = FakeResponse::sse(chatEvents({textEvent("Half an ans")}), {}, 1ms);
    // Replaces the prepared body with the single text event, leaving out the end marker. The text
    // itself arrives complete and the connection then drops, so the missing marker is what makes
    // this answer a failure.
    cut.chunks = {"data: " + textEvent("Half an ans") + "\n\n"};
    cut.dropAfterChunks = true;
    // The array copies the response, so cut has to be fully set up before this point.
    const Case cases[] = {
        {"cut", cut, AIChatPanelMessageBubble::Kind::error, true, "Half an ans"},
        {"malformed", FakeResponse::sse(chatEvents({textEvent("Hi"), "{not json"}), {}, 1ms),
         AIChatPanelMessageBubble::Kind::error, true, "Hi"},
        {"credits", FakeResponse::json(403, R"({"error":"out_of_credits"})"), AIChatPanelMessageBubble::Kind::credits,
         false},
        {"signIn", FakeResponse::json(401, R"({"error":"whatever"})"), AIChatPanelMessageBubble::Kind::signIn, false},
    };
    AIChatPanel *panel = makePanel();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString kept = QString::fromUtf8(c.kept);
        // A new conversation per case keeps the message, bubble and history counts below
        // independent of the cases before. The panel and the sign-in counter are carried over.
        QCoro::waitFor(sessions.createNewSession());
        server.clearRoutes();
        // Two responses on one route: the failure is for the first question and "Fine now" for the
        // "Again?" further down, so these two registrations must keep their order.
        server.on("POST", "/v1/ai/chat", c.response);
        server.on("POST", "/v1/ai/chat", FakeResponse::sse(chatEvents({textEvent("Fine now")}), {}, 1ms));
        type(panel, QStringLiteral("question"));
        panel->_sendMessage();
        ASSERT_TRUE(waitIdle(panel));
        QTest::qWait(30);
        EXPECT_EQ(messages().size(), 2) << "the question and its answer";
        EXPECT_EQ(messages()[1].content.toStdString(), kept.toStdString()) << "the text so far stays, without the error";

        // The stored answer: its text, and the error in a key of its own.
        QFile file(sessions.sessionsFilePath(QStringLiteral("guest")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The file also holds the sessions of earlier cases, so the right one is found by its id
        // and not by its position.
        const nlohmann::json stored = nlohmann::json::parse(file.readAll().toStdString());
        const QString id = sessions.currentSession()->id;
        for (const auto &session : stored)
            if (QString::fromStdString(session["id"].get<std::string>()) == id) {
                const auto &answer = session["messages"].back();
                EXPECT_EQ(answer["content"].get<std::string>(), kept.toStdString());
                EXPECT_TRUE(answer.contains("error") && answer["error"].is_string()) << answer.dump();
            }

        EXPECT_EQ(panel->bubbles().size(), 2);
        // Text and error share this last bubble: there are two bubbles for two messages, and the
        // kind describes the failure even when some text was kept.
        AIChatPanelMessageBubble *bubble = panel->bubbles().last();
        EXPECT_EQ(bubble->kind(), c.kind);
        if (!kept.isEmpty()) {
            EXPECT_NE(bubble->answerView(), nullptr) << "the text that arrived shows first";
            // EXPECT_NE reports a missing view but lets the test go on, so the pointer is checked
            // again before it is used.
            if (bubble->answerView()) {
                EXPECT_EQ(bubble->answerView()->data(), kept);
            }
        }
        EXPECT_TRUE(bubble->settingsButton()) << "every error offers the AI settings";
        if (c.details) {
            ASSERT_TRUE(bubble->detailsButton());
            EXPECT_EQ(bubble->detailsButton()->text(), QStringLiteral("Show technical details"));
            // The details start out folded away, and the click opens them. isVisible() also needs
            // the parents on screen, which makePanel has seen to.
            EXPECT_FALSE(bubble->detailsBox()->isVisible());
            bubble->detailsButton()->click();
            EXPECT_TRUE(bubble->detailsBox()->isVisible());
            saveWidgetSnapshot(&host, QStringLiteral("library-chat-error-%1").arg(QLatin1String(c.name)));
        }
        if (c.kind == AIChatPanelMessageBubble::Kind::credits) {
            EXPECT_TRUE(bubble->noticeText()->markup().contains(QStringLiteral("Daily free AI credit limit reached.")));
        }
        if (c.kind == AIChatPanelMessageBubble::Kind::signIn) {
            // The panel asks for the pop-up by itself when the request is refused, which makes 1;
            // the button in the bubble asks once more, which makes 2.
            EXPECT_EQ(auth.popupRequests, 1) << "one sign-in pop-up is requested";
            ASSERT_TRUE(bubble->signInButton());
            bubble->signInButton()->click();
            EXPECT_EQ(auth.popupRequests, 2);
            saveWidgetSnapshot(&host, QStringLiteral("library-chat-error-signin"));
        }

        // The next question: the history holds the question and the text
        // that arrived, nothing of the failure.
        type(panel, QStringLiteral("Again?"));
        panel->_sendMessage();
        ASSERT_TRUE(waitIdle(panel));
        const QByteArray body = server.requests().last().body;
        const auto contents = nlohmann::json::parse(body.constData(), body.constData() + body.size())["contents"];
        const std::string sent = contents.dump();
        EXPECT_EQ(sent.find("Error"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("Details"), std::string::npos) << sent;
        // An answer without text is left out, not sent as an empty entry. After the credits
        // failure the history is "question", "Again?", so 2; after the malformed answer it is
        // "question", "Hi", "Again?", so 3.
        EXPECT_EQ(contents.size(), kept.isEmpty() ? 2u : 3u) << sent;
        if (!kept.isEmpty()) {
            EXPECT_EQ(contents[1]["role"], "model");
            EXPECT_EQ(QString::fromStdString(contents[1]["parts"][0]["text"].get<std::string>()), kept);
        }
    }

    // A file written before errors had a key of their own: the answer that
    // was "Error: " and the request's own error shows as an error and is not
    // sent back; a real answer that begins "Error:" is an answer and is.
    {
        // The inner block matters: the file is closed when it goes out of scope, so its content is
        // on disk before the sessions are reloaded from it.
        QFile older(sessions.sessionsFilePath(QStringLiteral("older")));
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write(R"([{"id": "old", "title": "Loops", "updatedAt": "2025-03-06T10:00:00.000", "messages": [
            {"isUser": true, "content": "Why does my loop hang?"},
            {"isUser": false, "content": "Error: the loop never ends because i is never increased."},
            {"isUser": true, "content": "And now?"},
            {"isUser": false, "content": "Error: Server returned 502: Bad Gateway"}]}])");
    }
    // Loads the sessions of the user "older", the name the file path above was made for.
    QCoro::waitFor(sessions.reloadSessionsForUser(QStringLiteral("guest"), QStringLiteral("older")));
    QCoro::waitFor(sessions.selectSession(QStringLiteral("old")));
    QTest::qWait(20);
    ASSERT_EQ(panel->bubbles().size(), 4);
    // Both stored answers begin with "Error:", so that prefix alone does not decide. The one about
    // the loop stays an answer, while "Server returned 502: Bad Gateway" has the form of a failed
    // request.
    EXPECT_EQ(panel->bubbles()[1]->kind(), AIChatPanelMessageBubble::Kind::answer);
    EXPECT_EQ(panel->bubbles()[3]->kind(), AIChatPanelMessageBubble::Kind::error);
    answerWith(chatEvents({textEvent("Fine now")}));
    type(panel, QStringLiteral("Again?"));
    panel->_sendMessage();
    ASSERT_TRUE(waitIdle(panel));
    const QByteArray body = server.requests().last().body;
    const std::string sent =
        nlohmann::json::parse(body.constData(), body.constData() + body.size())["contents"].dump();
    // The two checks belong together: dropping every answer that starts with "Error:" would pass
    // the first and fail the second.
    EXPECT_EQ(sent.find("Bad Gateway"), std::string::npos) << sent;
    EXPECT_NE(sent.find("the loop never ends"), std::string::npos) << sent;
}

// A conversation chosen from the history opens at its latest message, also
// when the answers take their full height only after it opened.
TEST_F(AIChatPanelTest, AConversationFromTheHistoryOpensAtItsLatestMessage)
{
    AIChatPanel *panel = makePanel();
    // The doubled backslashes reach the JSON as "\\n" escapes and become line breaks in the
    // answer. Paragraphs and list items make it tall enough to overflow the panel.
    const QByteArray longAnswer = textEvent("A first paragraph that runs over a few lines of the panel, since the "
                                            "answer explains a good deal.\\n\\n- one point\\n- another point\\n- a "
                                            "third point\\n\\nA closing paragraph that also takes a few lines of the "
                                            "panel before it ends.");
    // Three rounds leave six messages, the count the final check expects.
    for (const char *question : {"First?", "Second?", "Third?"}) {
        answerWith(chatEvents({longAnswer}));
        type(panel, QString::fromLatin1(question));
        panel->_sendMessage();
        ASSERT_TRUE(waitIdle(panel));
    }
    // The person scrolls back up to reread, then starts another chat.
    panel->messageArea()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    // A precondition for the test: the panel has stopped following the newest message. Ending up
    // at the bottom later must then come from opening the conversation.
    EXPECT_FALSE(panel->followsBottom());
    const QString asked = sessions.currentSession()->id;
    panel->newChatButton()->click();
    // The click only starts the new session, so the test waits until the current id has changed.
    ASSERT_TRUE(waitFor([&] { return sessions.currentSession()->id != asked; }));
    panel->historyButton()->click();
    QWidget *row = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The rows are looked up again on each try, since the list may be filled after the click.
        // Matching by session id and visibility avoids picking the row of the new, empty chat.
        for (QWidget *candidate : panel->findChildren<QWidget *>(QStringLiteral("aiChatHistoryRow")))
            if (candidate->property("sessionId").toString() == asked && candidate->isVisible())
                row = candidate;
        return row != nullptr;
    }));
    QTest::mouseClick(row, Qt::LeftButton);
    // Checked without a wait: the click has to select the conversation before it returns.
    ASSERT_EQ(sessions.currentSession()->id, asked);

    // Opened at the end: the latest answer on screen, the first question
    // scrolled away above.
    QScrollArea *area = panel->messageArea();
    // Moves the bubble's rectangle into viewport coordinates. A partial overlap counts as in view,
    // so the negated check on the first bubble demands that it is completely gone: mapped to y =
    // -300 with a height of 80, it ends above 0 and does not intersect.
    const auto inView = [&](QWidget *bubble) {
        const QRect shown(bubble->mapTo(area->viewport(), QPoint(0, 0)), bubble->size());
        return area->viewport()->rect().intersects(shown);
    };
    // Polled, because the position can still change while the answers grow to their full height.
    EXPECT_TRUE(waitFor([&] {
        return panel->bubbles().size() == 6 && inView(panel->bubbles().last()) && !inView(panel->bubbles().first());
    })) << "scrolled to " << area->verticalScrollBar()->value() << " of " << area->verticalScrollBar()->maximum();
}

// A conversation reopened from the history shows its whole title in the
// header: the title was cut to the width the hidden header had last.
TEST_F(AIChatPanelTest, AConversationReopenedFromTheHistoryShowsItsWholeTitle)
{
    AIChatPanel *panel = makePanel();
    const QString title = QStringLiteral("First question on whales");
    // Stored directly, without a request. As the first question of the session it also becomes the
    // title.
    QCoro::waitFor(sessions.addMessageToCurrentSession(ChatMessage{true, title}));
    ASSERT_EQ(sessions.currentSession()->title, title);
    ASSERT_TRUE(waitFor([&] { return panel->titleLabel()->text() == title; }));
    // Makes another chat the current one, so that clicking the row is a real change of
    // conversation.
    QCoro::waitFor(sessions.createNewSession());
    panel->historyButton()->click();
    ASSERT_TRUE(panel->isHistoryView());
    QFrame *row = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // Searches below the history list and compares the row's title label, because the new chat
        // has a row of the same kind.
        for (QFrame *candidate : panel->historyList()->findChildren<QFrame *>(QStringLiteral("aiChatHistoryRow")))
            if (candidate->isVisible() &&
                candidate->findChild<QLabel *>(QStringLiteral("aiChatHistoryTitle"))->text() == title)
                row = candidate;
        return row != nullptr;
    }));
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_EQ(sessions.currentSession()->title, title);
    QLabel *shown = panel->titleLabel();
    // Makes sure first that the label is wider than the text. A shortened title after this point
    // cannot be explained by a lack of room.
    ASSERT_TRUE(waitFor([&] { return shown->width() > shown->fontMetrics().horizontalAdvance(title); }))
        << "the header has room for it";
    EXPECT_TRUE(waitFor([&] { return shown->text() == title; })) << shown->text().toStdString();
    // The tooltip carries the uncut title, whatever the label has room for.
    EXPECT_EQ(shown->toolTip(), title);
    // A header too narrow for it cuts it, and gives it back when wide again.
    host.resize(200, 720);
    // U+2026 is the ellipsis character. The title is shortened from its stored full text, which is
    // why widening the host below can bring it back.
    EXPECT_TRUE(waitFor([&] { return shown->text().endsWith(QChar(0x2026)); })) << shown->text().toStdString();
    host.resize(420, 720);
    EXPECT_TRUE(waitFor([&] { return shown->text() == title; })) << shown->text().toStdString();
}

// Stopping is not a failure: the text that has arrived stays as the answer, with no notice added.
TEST_F(AIChatPanelTest, StopKeepsTheTextSoFar)
{
    AIChatPanel *panel = makePanel();
    // 84 bytes: 70 for the "First part" event and 14 for the end marker. Used as a cut in the
    // longer body, it lies past the whole first event and 14 bytes into the second, which is then
    // held back for 2 seconds.
    const int firstEvent = int(chatEvents({textEvent("First part")}).size());
    server.on("POST", "/v1/ai/chat",
              FakeResponse::sse(chatEvents({textEvent("First part"), textEvent(" never")}), {firstEvent}, 2000ms));
    type(panel, QStringLiteral("q"));
    panel->_sendMessage();
    // Stopping earlier would leave no text to keep, so the test waits for the streaming state
    // first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isStreaming(); }, 5000));
    panel->sendAction()->stopButton()->click();
    // No wait before these checks: the stop has to take effect within the click.
    EXPECT_FALSE(panel->isStreaming());
    EXPECT_FALSE(panel->isLoading());
    // Gives work that was already queued a chance to run, so that an unwanted addition would show
    // up below.
    QTest::qWait(50);
    EXPECT_EQ(messages().last().content, QStringLiteral("First part"));
    EXPECT_EQ(messages().size(), 2) << "nothing is appended";
}

// An answer belongs to the conversation it was asked in, not to the one on screen. Changing the
// conversation lets it run on; changing the user ends it.
TEST_F(AIChatPanelTest, ChoosingAnotherConversationMidStreamKeepsTheAnswerInItsOwn)
{
    AIChatPanel *panel = makePanel();
    const int firstEvent = int(chatEvents({textEvent("One")}).size());
    // The pause of 300 ms before " two" leaves time to switch conversations while the answer is
    // incomplete.
    server.on("POST", "/v1/ai/chat",
              FakeResponse::sse(chatEvents({textEvent("One"), textEvent(" two")}), {firstEvent}, 300ms));
    type(panel, QStringLiteral("first conversation"));
    panel->_sendMessage();
    // Remembered before the switch, because currentSession() names the other conversation
    // afterwards.
    const QString asked = sessions.currentSession()->id;
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isStreaming(); }, 5000));
    QCoro::waitFor(sessions.createNewSession());
    const QString other = sessions.currentSession()->id;
    ASSERT_TRUE(waitIdle(panel));
    // " two" arrived after the switch, so the full text proves that later pieces still find the
    // session by where the question was asked.
    EXPECT_EQ(sessions.session(asked)->messages.last().content, QStringLiteral("One two"));
    EXPECT_TRUE(sessions.session(other)->messages.isEmpty());

    // A switch of user stops the answer.
    server.clearRoutes();
    // The cut again lies just past the first event: 61 bytes for "A" plus the 14 of the end
    // marker. The rest is held for 2 seconds, so the switch of user comes while the answer is
    // open.
    server.on("POST", "/v1/ai/chat", FakeResponse::sse(chatEvents({textEvent("A"), textEvent("B")}),
                                                       {int(chatEvents({textEvent("A")}).size())}, 2000ms));
    type(panel, QStringLiteral("second"));
    panel->_sendMessage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isStreaming(); }, 5000));
    QCoro::waitFor(sessions.reloadSessionsForUser(QStringLiteral("guest"), QStringLiteral("someone")));
    // The reload itself has to end the answer, so this is read at once and not polled.
    EXPECT_FALSE(panel->isStreaming());
    QTest::qWait(50);
    EXPECT_TRUE(sessions.currentSession()->messages.isEmpty()) << "nothing reaches the other user's sessions";
}

// Four questions in one conversation, each adding a question and an answer, which is why the
// checked questions stand at indexes 2, 4 and 6. The same response serves them all.
TEST_F(AIChatPanelTest, ContextAwareAndTheChatSelection)
{
    room.addAnnotations({annotation("a1", "b1", "Walden", "Simplify, simplify.")});
    answerWith(chatEvents({textEvent("The answer is forty two.")}));
    AIChatPanel *panel = makePanel();
    // Text mode, in which the waiting room would be written into the prompt. That gives the later
    // check for "Simplify" something to rule out.
    panel->setEmbedMode(false);
    type(panel, QStringLiteral("hello"));
    panel->_sendMessage();
    ASSERT_TRUE(waitIdle(panel));

    // Off: no waiting room, no annotation text, the selection quoted alone.
    QCoro::waitFor(general.setContextAware(false));
    QTest::qWait(10);
    EXPECT_FALSE(panel->waitingRoomView()->isVisible());
    // The blanks at both ends are there on purpose: the quote below holds the trimmed "forty two".
    panel->setChatSelection(QStringLiteral(" forty two "));
    EXPECT_TRUE(panel->selectionPreview()->isVisible());
    type(panel, QStringLiteral("why?"));
    panel->_sendMessage();
    ASSERT_TRUE(waitIdle(panel));
    // The words do occur in the first answer, but with context awareness off they are quoted
    // without their sentence.
    const QString quotedAlone = QStringLiteral("Selected Context:\n\"\"\"\nforty two\n\"\"\"\n\nwhy?");
    EXPECT_EQ(messages()[2].content, quotedAlone);
    EXPECT_EQ(lastPrompt(), quotedAlone);
    EXPECT_FALSE(lastPrompt().contains(QStringLiteral("Simplify")));
    // Sending uses the selection up, so the following questions have to set it again.
    EXPECT_FALSE(panel->chatSelection());

    // On: a selection found in a message is quoted with it, one found nowhere alone.
    QCoro::waitFor(general.setContextAware(true));
    QTest::qWait(10);
    EXPECT_TRUE(panel->waitingRoomView()->isVisible());
    // The same words as before, now with context awareness on: the sentence around them is quoted
    // too, and the target tags mark the selected part.
    panel->setChatSelection(QStringLiteral("forty two"));
    type(panel, QStringLiteral("more"));
    panel->_sendMessage();
    ASSERT_TRUE(waitIdle(panel));
    EXPECT_EQ(messages()[4].content,
              QStringLiteral("Selected Context:\n\"\"\"\nThe answer is <target>forty two</target>.\n\"\"\"\n\nmore"));
    panel->setChatSelection(QStringLiteral("nowhere to be found"));
    type(panel, QStringLiteral("x"));
    panel->_sendMessage();
    ASSERT_TRUE(waitIdle(panel));
    EXPECT_EQ(messages()[6].content, QStringLiteral("Selected Context:\n\"\"\"\nnowhere to be found\n\"\"\"\n\nx"));
}

// Answers are drawn as markdown like the reader's (no raw "**", fences,
// bullets or dollars), and can still be selected and quoted.
TEST_F(AIChatPanelTest, AnswersAreDrawnAsMarkdownAndStaySelectable)
{
    // Stored before the panel exists, so the bubbles are built from an existing session and not
    // from a stream.
    QCoro::waitFor(sessions.addMessageToCurrentSession(ChatMessage{true, QStringLiteral("Explain it")}));
    QCoro::waitFor(sessions.addMessageToCurrentSession(ChatMessage{
        false, QStringLiteral("It is **bold** with a search_text name and $E=mc^2$.\n\n- a bullet\n\n"
                              "```py\nprint('x')\n```")}));
    AIChatPanel *panel = makePanel();
    ASSERT_EQ(panel->bubbles().size(), 2);
    AIChatPanelMessageBubble *bubble = panel->bubbles().last();
    EXPECT_EQ(bubble->textView(), nullptr) << "no plain text view for an answer";
    AppStreamdown *answer = bubble->answerView();
    ASSERT_NE(answer, nullptr);
    // The paragraphs are read right after this, with no event loop turn in between, so pending
    // text has to be drawn now.
    answer->flush();
    QStringList texts;
    for (ParagraphBox *paragraph : answer->streamdown().paragraphs())
        texts << Streamdown::plainText(*paragraph);
    const QString drawn = texts.join(QLatin1Char('\n'));
    // The prefix stops before the formula. It covers two rules at once: the stars around "bold"
    // are gone, and the underscore in search_text is kept as a letter and not taken for emphasis.
    EXPECT_TRUE(drawn.startsWith(QStringLiteral("It is bold with a search_text name and"))) << drawn.toStdString();
    EXPECT_FALSE(drawn.contains(QStringLiteral("**")));
    EXPECT_FALSE(drawn.contains(QStringLiteral("```")));
    EXPECT_FALSE(drawn.contains(QStringLiteral("$E")));
    EXPECT_TRUE(drawn.contains(QStringLiteral("a bullet")));
    EXPECT_TRUE(drawn.contains(QStringLiteral("print('x')")));
    bool typeset = false;
    // Walks the layout tree in search of a math box, since the missing "$E" alone would also fit a
    // formula that was dropped. It is a std::function so that the lambda can call itself by name.
    std::function<void(LayoutBox *)> find = [&](LayoutBox *box) {
        typeset = typeset || dynamic_cast<MarkdownMathBox *>(box);
        for (const auto &child : box->children())
            find(child.get());
    };
    find(&answer->streamdown().root());
    EXPECT_TRUE(typeset);
    // A smaller height would cut the answer off, a larger one would leave a gap below it.
    EXPECT_EQ(answer->height(), answer->heightForWidth(answer->width())) << "the bubble shows the whole answer";

    // Selecting in the answer view has to reach the panel as its chat selection, which is what the
    // next question quotes.
    answer->selectAll();
    ASSERT_TRUE(panel->chatSelection().has_value());
    EXPECT_TRUE(panel->chatSelection()->startsWith(QStringLiteral("It is bold"))) << panel->chatSelection()->toStdString();
    bubble->clearSelection();
    EXPECT_FALSE(answer->hasSelection());
}

// The annotations travel with the request but stay out of the stored conversation, so they are not
// kept as part of the user's own message.
TEST_F(AIChatPanelTest, TextModeSendsTheWholeWaitingRoomButStoresOnlyTheQuestion)
{
    room.addAnnotations({annotation("a1", "b1", "Walden", "Simplify, simplify."),
                         annotation("a2", "b1", "Walden", "I went to the woods."),
                         annotation("a3", "b2", "Emma", "A mind lively and at ease.")});
    answerWith(chatEvents({textEvent("ok")}));
    AIChatPanel *panel = makePanel();
    panel->setEmbedMode(false);
    QTest::qWait(10);
    ASSERT_TRUE(panel->waitingRoomView()->isVisible());
    EXPECT_TRUE(panel->waitingRoomView()->statusLabel()->text().startsWith(QStringLiteral("Estimated input ~")));
    saveWidgetSnapshot(&host, QStringLiteral("library-chat-waiting-room-text"));
    type(panel, QStringLiteral("Compare them"));
    panel->_sendMessage();
    ASSERT_TRUE(waitIdle(panel));
    // Copied into a QList, the type the prompt builder takes.
    QList<AIContextAnnotationItem> items;
    for (const AIContextAnnotationItem &item : room.items())
        items.append(item);
    // The expected text comes from the service's own builder. This test therefore checks how the
    // prompt is put together, not the wording of the annotation part.
    const std::optional<QString> full = AnnotationRagService::buildFullWaitingRoomPromptText(items);
    ASSERT_TRUE(full);
    EXPECT_EQ(lastPrompt(), *full + QStringLiteral("\n\nCompare them"));
    EXPECT_EQ(messages().first().content, QStringLiteral("Compare them"));
    for (const ChatMessage &message : messages())
        EXPECT_FALSE(message.content.contains(QStringLiteral("Simplify")));
}

// Discarding must not leave the panel without a current session: a new empty chat takes the place
// of the last one.
TEST_F(AIChatPanelTest, DiscardingTheOnlySessionLeavesOneEmptyNewChat)
{
    AIChatPanel *panel = makePanel();
    QCoro::waitFor(sessions.addMessageToCurrentSession(ChatMessage{true, QStringLiteral("to be discarded")}));
    ASSERT_EQ(sessions.sessions().size(), 1);
    const QString id = sessions.currentSession()->id;
    // Returns the open box instead of waiting for an answer, so the test can press its buttons.
    QMessageBox *box = panel->_confirmDiscardChat();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Discard Chat?"));
    auto *remove = box->findChild<QPushButton *>(QStringLiteral("aiChatDiscardDelete"));
    ASSERT_TRUE(remove);
    remove->click();
    // The click starts the removal; the session is gone some time later, so its id is polled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sessions.session(id); }, 3000));
    ASSERT_EQ(sessions.sessions().size(), 1);
    EXPECT_EQ(sessions.currentSession()->title, QStringLiteral("New Chat"));
    EXPECT_TRUE(sessions.currentSession()->messages.isEmpty());
    EXPECT_TRUE(panel->emptyState()->isVisible());
}

// A message box is a window of its own and inherits no theme.
TEST_F(AIChatPanelTest, MessageBoxesTakeTheWindowsTheme)
{
    const AppThemeData dark = AppTheme::dark();
    // Set on the host before the panel is made, so the box can take it from the window.
    AppTheme::apply(&host, dark);
    AIChatPanel *panel = makePanel();
    QMessageBox *box = panel->_confirmDiscardChat();
    EXPECT_EQ(AppTheme::of(box).colorScheme.surface, dark.colorScheme.surface);
    auto *remove = box->findChild<QPushButton *>(QStringLiteral("aiChatDiscardDelete"));
    ASSERT_TRUE(remove);
    // The surface colour shows that the theme data arrived; these roles show that it was also
    // turned into the palette the box is painted with.
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Button})
        EXPECT_EQ(box->palette().color(role), AppTheme::paletteFor(dark).color(role)) << int(role);
    // The delete button keeps its own red text.
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button})
        EXPECT_EQ(remove->palette().color(role), AppTheme::paletteFor(dark).color(role)) << int(role);
    saveWidgetSnapshot(box, QStringLiteral("library-chat-discard-dark"));
    // Closes the box without discarding the chat.
    box->reject();
}

// Checks the number and date formats first, then the grouping of the waiting room, and last the
// history rows.
TEST_F(AIChatPanelTest, TokenEstimatesGroupsAndHistoryRows)
{
    const struct
    {
        int n;
        const char *text;
    } tokens[] = {{0, "~0"}, {999, "~999"}, {1000, "~1.0k"}, {1500, "~1.5k"}, {9999, "~10.0k"}, {12345, "~12k"}};
    // Below 1000 the number is shown as it is. 1500 gives "~1.5k" with one decimal, and 9999 is
    // 9.999 thousand, which rounds up to "~10.0k". For 12345 the decimal is dropped.
    for (const auto &t : tokens)
        EXPECT_EQ(AIChatPanel::_formatEstimatedTokenCount(t.n), QString::fromUtf8(t.text)) << t.n;

    // The date is 7 March, so "3/7" puts the month first. The hour has no leading zero, while the
    // minutes keep theirs.
    EXPECT_EQ(AIChatPanel::historySubtitle(3, QDateTime(QDate(2025, 3, 7), QTime(9, 5)), nullptr),
              QStringLiteral("3 messages • 3/7 9:05"));

    // Five annotations for one book and one for another: enough to overflow the short list of a
    // group, and one group that goes away with a single click.
    std::vector<AIContextAnnotationItem> items;
    for (int i = 1; i <= 5; ++i)
        items.push_back(annotation(QStringLiteral("a%1").arg(i), QStringLiteral("b1"), QStringLiteral("Walden"),
                                   QStringLiteral("Line %1").arg(i)));
    items.push_back(annotation("c1", "b2", "Emma", "Only one"));
    room.addAnnotations(items);
    AIChatPanel *panel = makePanel();
    panel->setEmbedMode(false);
    QTest::qWait(10);
    const QList<WaitingRoomBookGroup> groups =
        AIChatPanel::_groupWaitingRoomAnnotationsByBook(QList<AIContextAnnotationItem>(items.begin(), items.end()));
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].items.size(), 5);
    QWidget *walden = nullptr;
    for (QWidget *box : panel->waitingRoomView()->groupsColumn()->findChildren<QWidget *>(QStringLiteral("aiChatBookGroup")))
        if (box->property("bookUuid") == QStringLiteral("b1"))
            walden = box;
    ASSERT_TRUE(walden);
    // A folded group shows three lines, and the remaining 5 - 3 = 2 are summed up in "+2 more".
    EXPECT_EQ(walden->findChildren<QLabel *>(QStringLiteral("aiChatAnnotationLine")).size(), 3);
    auto *more = walden->findChild<QLabel *>(QStringLiteral("aiChatAnnotationMore"));
    ASSERT_TRUE(more);
    EXPECT_EQ(more->text(), QStringLiteral("+2 more"));
    panel->waitingRoomView()->toggleBook(QStringLiteral("b1"));
    QTest::qWait(10);
    // Looked up again after the toggle, because the view may have replaced the box and the old
    // pointer must not be relied on.
    for (QWidget *box : panel->waitingRoomView()->groupsColumn()->findChildren<QWidget *>(QStringLiteral("aiChatBookGroup")))
        if (box->property("bookUuid") == QStringLiteral("b1"))
            walden = box;
    EXPECT_EQ(walden->findChildren<QToolButton *>(QStringLiteral("aiChatRemoveAnnotation")).size(), 5);
    walden->findChildren<QToolButton *>(QStringLiteral("aiChatRemoveAnnotation")).first()->click();
    // Six annotations less the removed one. Removing the book "b2" below takes its single
    // annotation and leaves 4.
    EXPECT_EQ(room.size(), 5);
    QTest::qWait(10);
    for (QWidget *box : panel->waitingRoomView()->groupsColumn()->findChildren<QWidget *>(QStringLiteral("aiChatBookGroup")))
        if (box->property("bookUuid") == QStringLiteral("b2"))
            box->findChild<QToolButton *>(QStringLiteral("aiChatRemoveBook"))->click();
    EXPECT_EQ(room.size(), 4);

    // The history view: newest first, the current one marked.
    QCoro::waitFor(sessions.addMessageToCurrentSession(ChatMessage{true, QStringLiteral("older chat")}));
    // The new chat becomes the current one, so a click on "older chat" has something to change.
    QCoro::waitFor(sessions.createNewSession());
    panel->historyButton()->click();
    ASSERT_TRUE(panel->isHistoryView());
    QTest::qWait(10);
    const QList<QFrame *> rows = panel->historyList()->findChildren<QFrame *>(QStringLiteral("aiChatHistoryRow"));
    ASSERT_EQ(rows.size(), 2);
    saveWidgetSnapshot(&host, QStringLiteral("library-chat-history"));
    QFrame *olderRow = nullptr;
    for (QFrame *row : rows)
        if (row->findChild<QLabel *>(QStringLiteral("aiChatHistoryTitle"))->text() == QStringLiteral("older chat"))
            olderRow = row;
    ASSERT_TRUE(olderRow);
    EXPECT_TRUE(olderRow->findChild<QLabel *>(QStringLiteral("aiChatHistorySubtitle"))
                    ->text()
                    .startsWith(QStringLiteral("1 messages • ")));
    QTest::mouseClick(olderRow, Qt::LeftButton);
    // The click both selects the conversation and leaves the history, before it returns.
    EXPECT_FALSE(panel->isHistoryView());
    EXPECT_EQ(sessions.currentSession()->title, QStringLiteral("older chat"));
}

// Runs the same stalled embedding under both layouts. The side panel sends regardless, while the
// full screen page holds the question until the embedding ends or the mode changes.
TEST_F(AIChatPanelTest, ARunningEmbeddingBlocksSendingOnlyInTheFullScreenEmbedMode)
{
    embeddingProvider = ResolvedEmbeddingProvider{std::make_shared<StalledEmbedding>(), QStringLiteral("stalled")};
    room.addAnnotations({annotation("a1", "b1", "Walden", "Simplify, simplify.")});
    answerWith(chatEvents({textEvent("ok")}));
    for (const bool fullScreen : {false, true}) {
        SCOPED_TRACE(fullScreen ? "full screen" : "side panel");
        AIChatPanel *panel = makePanel(fullScreen);
        // Both layouts reach this state, so the difference checked next comes from the layout and
        // not from whether an embedding runs.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return panel->embeddingController()->status() == WaitingRoomEmbeddingStatus::embedding;
        }, 3000));
        EXPECT_EQ(panel->_isAnnotationEmbeddingInProgress(), fullScreen);
        QTest::qWait(10);
        EXPECT_EQ(panel->embeddingSendProgress()->isVisible(), fullScreen);
        if (fullScreen) {
            EXPECT_TRUE(panel->embeddingSendProgress()->toolTip().startsWith(QStringLiteral("Embedding selected annotations")));
            saveWidgetSnapshot(&host, QStringLiteral("library-chat-fullscreen-embedding"));
        }
        // The server is shared by both rounds, so the check below is made against this starting
        // count.
        const int before = server.requestCount();
        type(panel, QStringLiteral("question"));
        panel->_sendMessage();
        if (fullScreen) {
            // A held question has to stay in the box, or the user's text would be lost.
            EXPECT_EQ(panel->inputBox()->text(), QStringLiteral("question")) << "held back";
            EXPECT_FALSE(panel->isLoading());
            panel->setEmbedMode(false);
            EXPECT_FALSE(panel->_isAnnotationEmbeddingInProgress()) << "Text mode does not wait";
        } else {
            // The provider would take an hour, so becoming idle in time shows that the side panel
            // did not wait for it.
            ASSERT_TRUE(waitIdle(panel));
            EXPECT_EQ(server.requestCount(), before + 1);
        }
        // Removes the panel from the shared host, so the next round starts with one panel in the
        // layout.
        delete panel;
    }
}

TEST_F(AIChatPanelTest, AFailedModelDownloadShowsInTheBannerUntilDismissed)
{
    // The model's download address is the fake server, where no route is registered.
    LocalEmbeddingModelManager model(docs.root() + QStringLiteral("/support"), nullptr, http,
                                     server.baseUrl().toString());
    // makePanel() uses the plain services, so this panel is built by hand with the model added.
    AIChatPanelServices withModel = services();
    withModel.localModel = &model;
    auto *panel = new AIChatPanel(withModel, &host);
    host.layout()->addWidget(panel);
    host.show();
    // The state is found out in the background; the download starts once it is known that no model
    // is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.status() == LocalEmbeddingModelManager::Status::notDownloaded; }, 3000));
    EXPECT_FALSE(panel->downloadBanner()->isVisible());
    model.startDownload(); // the hub answers 404
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.status() == LocalEmbeddingModelManager::Status::failed; }, 5000));
    QTest::qWait(10);
    ASSERT_TRUE(panel->downloadBanner()->isVisible());
    auto *text = panel->downloadBanner()->findChild<QLabel *>(QStringLiteral("aiChatDownloadBannerText"));
    // Compares the fixed beginning only, as the reason follows after it.
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("Download failed: "))) << text->text().toStdString();
    auto *retry = panel->downloadBanner()->findChild<QPushButton *>(QStringLiteral("aiChatDownloadRetry"));
    ASSERT_TRUE(retry && retry->isVisible());
    saveWidgetSnapshot(&host, QStringLiteral("library-chat-download-banner"));
    panel->downloadBanner()->findChild<QToolButton *>(QStringLiteral("aiChatDownloadDismiss"))->click();
    QTest::qWait(10);
    EXPECT_FALSE(panel->downloadBanner()->isVisible());
    // The model is a local of this test, while the host outlives it. The panel has to go first, or
    // it would keep a pointer to a destroyed model.
    delete panel;
}

// The most common colour of a widget as its window shows it.
QRgb chatPanelFill(QWidget *w)
{
    // Takes the picture from the window and not from the widget, so that what shows through its
    // transparent parts is counted too.
    const QImage image = w->window()->grab(QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size())).toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    // Zero is not among the keys, since they all carry full alpha, and value() gives 0 for a
    // missing key. The first entry therefore wins against it, and later ones replace it only with
    // a higher count.
    QRgb most = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > counts.value(most))
            most = it.key();
    return most;
}

// The WCAG contrast ratio of two colours, in either order. Equal colours give 1; black and white
// give 1.05 / 0.05 = 21.
double chatPanelContrast(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            // Undoes the sRGB curve, because luminance adds up linear light: very dark values are
            // on a straight line, the others on a power curve.
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A conversation longer than the panel: its scroll bar is a part of the
// panel in every theme, not a black strip.
TEST_F(AIChatPanelTest, ALongConversationsScrollBarBelongsToThePanelInEveryTheme)
{
    // Twelve pairs make 24 messages, more than a panel of this height can show, so a scroll bar is
    // needed.
    for (int i = 0; i < 12; ++i) {
        QCoro::waitFor(sessions.addMessageToCurrentSession(ChatMessage{true, QStringLiteral("Question %1?").arg(i)}));
        QCoro::waitFor(sessions.addMessageToCurrentSession(
            ChatMessage{false, QStringLiteral("An answer long enough to take a few lines of the panel, number %1.").arg(i)}));
    }
    for (const char *theme : {"light", "dark", "true_dark_red"}) {
        SCOPED_TRACE(theme);
        // A window for each theme, with the theme applied before the panel is added. It is
        // destroyed at the end of the round together with its panel.
        QWidget window;
        window.resize(420, 720);
        AppTheme::apply(&window, AppTheme::forThemeId(QString::fromLatin1(theme)));
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *panel = new AIChatPanel(services(), &window);
        column->addWidget(panel);
        window.show();
        QScrollBar *bar = panel->messageArea()->verticalScrollBar();
        // Without a range the bar would not be drawn as in use, so the test waits for it to be
        // visible and to have something to scroll.
        ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->isVisible() && bar->maximum() > 0; }));
        const QRgb surface = window.palette().color(QPalette::Window).rgb();
        const QRgb fill = chatPanelFill(bar);
        // A bar in the window's own colour gives 1, and the limit leaves room for a slight tint. A
        // black strip on a white surface would give 21.
        EXPECT_LT(chatPanelContrast(fill, surface), 1.5)
            << "scroll bar " << QColor(fill).name().toStdString() << " on " << QColor(surface).name().toStdString();
    }
}

// Saves pictures and compares nothing, so it fails through crashes or the helpers and not through
// a changed look.
TEST_F(AIChatPanelTest, Screenshots)
{
    room.addAnnotations({annotation("a1", "b1", "Walden", "Simplify, simplify."),
                         annotation("a2", "b1", "Walden", "I went to the woods because I wished to live deliberately."),
                         annotation("a3", "b2", "Emma", "A mind lively and at ease.")});
    QCoro::waitFor(sessions.addMessageToCurrentSession(ChatMessage{true, QStringLiteral("What ties these together?")}));
    // Brings the harder parts of an answer into one picture: a thinking block, bold and italic
    // text, a list and a formula.
    QCoro::waitFor(sessions.addMessageToCurrentSession(
        ChatMessage{false, QStringLiteral("<think>They share a theme of simplicity.</think>Both passages praise a "
                                          "**simple, deliberate** life:\n\n- *Walden*: less is more\n- *Emma*: "
                                          "ease of mind\n\nAs a formula: $\\text{life} = \\frac{1}{\\text{things}}$")}));
    QCoro::waitFor(sessions.addMessageToCurrentSession(ChatMessage{true, QStringLiteral("Again?")}));
    // An answer with no text and an error in its third field, worded by the service itself, so the
    // picture shows a failure as a real one would be stored.
    QCoro::waitFor(sessions.addMessageToCurrentSession(ChatMessage{
        false, QString(),
        AIService::userMessageForError(
            AiError{AiError::Kind::network, QStringLiteral("Connection closed before the answer ended")},
            AIProvider::quorvelAI)}));
    for (const char *theme : {"light", "dark"}) {
        // A window of its own per theme, themed before anything is in it.
        QWidget window;
        window.resize(420, 720);
        AppTheme::apply(&window, AppTheme::forThemeId(QString::fromLatin1(theme)));
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *panel = new AIChatPanel(services(), &window);
        column->addWidget(panel);
        window.show();
        QTest::qWait(40);
        saveWidgetSnapshot(&window, QStringLiteral("library-chat-embed-%1").arg(QLatin1String(theme)));
        // The same panel is switched to text mode and then to the history, so the three pictures
        // have to be taken in this order.
        panel->setEmbedMode(false);
        QTest::qWait(10);
        saveWidgetSnapshot(&window, QStringLiteral("library-chat-text-%1").arg(QLatin1String(theme)));
        panel->historyButton()->click();
        QTest::qWait(10);
        saveWidgetSnapshot(&window, QStringLiteral("library-chat-history-%1").arg(QLatin1String(theme)));
        // Frees the column for the full page, which would otherwise share the height with the
        // panel.
        delete panel;
        auto *page = new LibraryChatPage(services(), &window);
        column->addWidget(page);
        QTest::qWait(40);
        saveWidgetSnapshot(&window, QStringLiteral("library-chat-page-%1").arg(QLatin1String(theme)));
    }
}

} // namespace
