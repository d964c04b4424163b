/*
 * Runs AIService against HTTP servers on this machine and checks both what a caller receives and
 * what went over the wire. A test normally picks a provider with use(), scripts an answer on the
 * fake server, then calls run() for a stream or sendMessage() for a one-shot answer, and finally
 * reads the recorded request. Configuration passes through a real AIConfigManager backed by
 * temporary preferences and an in-memory keyring, so the service sees it as it would in the app.
 * CloseDelimitedServer stands in where the body must end with the connection. The table at the end
 * needs no server: it maps errors directly to the text shown to the user.
 */
#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "core/network/network_http_client.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/ai_service.h"
#include "services/general_settings_manager.h"
#include "services/ui_settings_manager.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// Googletest finds this overload by argument-dependent lookup, which searches QString's own
// namespace, the global one. Inside the anonymous namespace below it would not be found, and
// failure messages would lose the readable text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// A test sets token directly; left empty, it means that nobody is signed in.
class TokenAuth final : public AuthAccess
{
public:
    std::optional<QString> token;
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        const std::optional<QString> copy = token; // co_return of a member would move it out
        co_return copy;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

// What one stream emitted.
struct StreamRun
{
    QStringList chunks;
    QList<int> statuses;
    std::optional<AiError> error;
    // Counts failed and finished together, so a stream that reports both, or one of them twice,
    // shows up as 2.
    int endings = 0;

    // For tests that care about the whole answer and not about where the pieces were divided.
    QString text() const { return chunks.join(QString()); }
};

// The events of a body, as one chunk and split every few bytes (inside
// lines and inside UTF-8 sequences).
QList<FakeResponse> sseVariants(const QByteArray &body)
{
    // Offsets stay below the body's size, so the last piece is not empty: a body of 12 bytes gives
    // 5 and 10, that is pieces of 5, 5 and 2 bytes.
    QList<int> everyFive;
    for (int offset = 5; offset < body.size(); offset += 5)
        everyFive << offset;
    return {FakeResponse::sse(body, {}, 1ms), FakeResponse::sse(body, everyFive, 1ms)};
}

// Turns each payload into one server-sent event, a data line closed by a blank line. A payload
// must not contain a line break itself, because only its first line would get the "data: " prefix.
QByteArray events(const QList<QByteArray> &payloads)
{
    QByteArray body;
    for (const QByteArray &payload : payloads)
        body += "data: " + payload + "\n\n";
    return body;
}

// Answers every request with a body that ends where the server closes the
// connection: no Content-Length and no chunked framing, so the client cannot
// tell a cut-off body from a whole one by the transport alone.
class CloseDelimitedServer
{
public:
    explicit CloseDelimitedServer(QByteArray body)
        : _body(std::move(body))
    {
        // No port is given, so the system picks a free one, and baseUrl() asks the server for it.
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained until it returns null.
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                // Each connection has its own buffer. The readyRead handler holds the shared
                // pointer, so the buffer lives as long as that connection between signal and
                // handler.
                auto received = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    *received += socket->readAll();
                    // A request can arrive in several pieces; until the blank line after the
                    // headers is there, the handler returns and waits for more.
                    const qsizetype headerEnd = received->indexOf("\r\n\r\n");
                    if (headerEnd < 0)
                        return;
                    qsizetype length = 0;
                    // Header names are case-insensitive, hence the lowered copy for the
                    // comparison. "content-length:" has 15 characters, so mid(15) is the value,
                    // and trimmed() also drops the "\r" that splitting at "\n" leaves behind.
                    for (const QByteArray &line : received->left(headerEnd).split('\n')) {
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    }
                    // The 4 is the length of the blank-line separator. With headers of 100 bytes
                    // and a length of 20, the answer waits for 124 bytes, so the connection is not
                    // closed while the client is still sending.
                    if (received->size() < headerEnd + 4 + length)
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
                    socket->write(_body);
                    // Pending bytes are written out before the socket closes, and that close is
                    // the only mark of the body's end.
                    socket->disconnectFromHost();
                });
                // The signal comes from the socket itself, so it must not be deleted on the spot;
                // deleteLater waits for the event loop.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

private:
    QByteArray _body;
    // Declared after _body, so it is destroyed first, along with the sockets it owns, while the
    // bytes their handlers read still exist.
    QTcpServer _server;
};

// Googletest builds a new fixture for each test, so no configuration or recorded request carries
// over. The order of the members matters: manager is built from the four set up before it, general
// and ui from manager, and service, which keeps pointers to several of them, comes last and is
// destroyed first.
class AIServiceTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    FakeHttpServer server;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    // Both public endpoints are redirected to the fake server, so the OpenAI and Google tests can
    // leave the base URL alone and still stay on this machine.
    AiEndpoints endpoints = [this] {
        AiEndpoints local;
        local.openAiApiBase = server.url(QStringLiteral("/v1")).toString();
        local.googleApiBase = server.url(QStringLiteral("/v1beta")).toString();
        return local;
    }();
    AIConfigManager manager{store, keyring, http, endpoints};
    GeneralSettingsManager general{store, manager};
    UISettingsManager ui{store, manager};
    // Version and build number reappear joined as "2.1.0+7" in the header the cloud test checks.
    ClientHeaders headers{[] { return ClientHeaders::AppInfo{QStringLiteral("2.1.0"), QStringLiteral("7")}; }};
    TokenAuth auth;
    // One entry per credit update, daily amount first; the weekly one is empty when the server did
    // not send it.
    QList<std::pair<qint64, std::optional<qint64>>> credits;
    std::unique_ptr<AIService> service = makeService();

    // Builds a service on the fixture's own objects, which it does not own, so it must not outlive
    // the fixture. Without an argument the cloud address is the fake server; a test can pass
    // another address and replace the member.
    std::unique_ptr<AIService> makeService(const QString &apiBaseUrl = {})
    {
        AIService::Dependencies deps;
        deps.config = &manager;
        deps.general = &general;
        deps.ui = &ui;
        deps.http = http;
        deps.clientHeaders = &headers;
        deps.auth = &auth;
        deps.apiBaseUrl = apiBaseUrl.isEmpty() ? server.baseUrl().toString() : apiBaseUrl;
        deps.updateAiCredits = [this](qint64 daily, std::optional<qint64> weekly) { credits.append({daily, weekly}); };
        return std::make_unique<AIService>(deps);
    }

    // Waits until loading is done, so a test's own updateConfig() comes after it and not in the
    // middle of it.
    void SetUp() override { QCoro::waitFor(manager.loadConfig(false)); }

    // Starts from the provider's defaults, changes what the test names and stores the result as
    // the current configuration. A null baseUrl keeps the default address, while a string that is
    // empty but not null would replace it.
    void use(AIProvider provider, const QString &model, const QString &key = {}, const QString &baseUrl = {})
    {
        AIConfig config = AIConfig::defaults(provider, endpoints);
        config.modelName = model;
        config.apiKey = key;
        config.isConfigured = true;
        if (!baseUrl.isNull())
            config.baseUrl = baseUrl;
        QCoro::waitFor(manager.updateConfig(config));
    }

    // Drives one stream from creation to its end and returns everything it emitted. The stream is
    // declared after result and so is destroyed before it; its handlers hold references to result.
    StreamRun run(const QString &message, const QList<ChatMessage> &history = {}, bool disableThinking = false)
    {
        StreamRun result;
        std::unique_ptr<AiStream> stream = service->sendMessageStream(message, history, disableThinking);
        QObject::connect(stream.get(), &AiStream::chunk, [&](const QString &piece) { result.chunks << piece; });
        QObject::connect(stream.get(), &AiStream::status, [&](int value) { result.statuses << value; });
        QObject::connect(stream.get(), &AiStream::failed, [&](const AiError &error) {
            result.error = error;
            ++result.endings;
        });
        QObject::connect(stream.get(), &AiStream::finished, [&] { ++result.endings; });
        // Started only after all four signals are connected, so no early chunk or failure can be
        // lost.
        stream->start();
        // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and
        // this function has to return one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.endings > 0; }, 10000));
        // Keeps the event loop going a little longer, so that a second ending would arrive before
        // the count is checked.
        QTest::qWait(20);
        EXPECT_EQ(result.endings, 1);
        return result;
    }

    // The ordered JSON type keeps the keys as they were sent, so a comparison of dump() also
    // checks their order. At least one request must have been recorded, since last() has no
    // meaning on an empty list.
    nlohmann::ordered_json lastBody() const
    {
        const QByteArray body = server.requests().last().body;
        return nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size());
    }
};

// --- LM Studio ------------------------------------------------------------------

TEST_F(AIServiceTest, LmStudioStreamsReasoningThenTheMessage)
{
    // The trailing slash is deliberate: the route below has a single slash before "api", so the
    // service has to join the two parts without doubling it.
    use(AIProvider::lmStudio, "qwen3", "lm-key", server.baseUrl().toString() + "/");
    // Of these seven events only four carry text. The start, the empty delta and the end add no
    // chunk, and the two tags come from the stream itself, which makes six chunks.
    const QByteArray body = events({R"({"type":"chat.start"})", R"({"type":"reasoning.delta","content":"考え"})",
                                    R"({"type":"reasoning.delta","content":"中"})",
                                    R"({"type":"message.delta","content":""})",
                                    R"({"type":"message.delta","content":"答え🙂"})",
                                    R"({"type":"message.delta","content":" done"})", R"({"type":"chat.end"})"});
    for (const FakeResponse &response : sseVariants(body)) {
        server.clearRoutes();
        server.on("POST", "/api/v1/chat", response);
        // The first member of a history entry tells who spoke: true becomes "User: a" and false
        // "Assistant: b" in the request below.
        const StreamRun result = run("c", {{true, "a"}, {false, "b"}});
        ASSERT_FALSE(result.error) << result.error->text.toStdString();
        EXPECT_EQ(result.chunks, (QStringList{"<think>", "考え", "中", "</think>", "答え🙂", " done"}));
        const RecordedRequest request = server.requests().last();
        EXPECT_EQ(request.headers.value("authorization"), "Bearer lm-key");
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        const nlohmann::ordered_json sent = lastBody();
        // The conversation travels as one input string: earlier turns get a speaker prefix and are
        // separated by blank lines, while the new message stands last without a prefix.
        EXPECT_EQ(sent.dump(), R"({"model":"qwen3","input":"User: a\n\nAssistant: b\n\nc","temperature":0.7,)"
                               R"("stream":true,"store":false})");
    }
}

TEST_F(AIServiceTest, LmStudioClosesAThinkingSectionTheStreamLeftOpen)
{
    use(AIProvider::lmStudio, "qwen3", {}, server.baseUrl().toString());
    // Neither message text nor chat.end follows the reasoning, so no event prompts the closing
    // tag; it has to come when the body is over.
    server.on("POST", "/api/v1/chat", FakeResponse::sse(events({R"({"type":"reasoning.delta","content":"hm"})"}), {}));
    const StreamRun result = run("q");
    EXPECT_EQ(result.chunks, (QStringList{"<think>", "hm", "</think>"}));
    // Without a key the header is left out altogether, not sent with an empty value.
    EXPECT_FALSE(server.requests().last().headers.contains("authorization"));
}

TEST_F(AIServiceTest, LmStudioOneShotAndItsErrors)
{
    use(AIProvider::lmStudio, "qwen3", {}, server.baseUrl().toString());
    server.on("POST", "/api/v1/chat",
              FakeResponse::json(200, R"({"output":[{"type":"reasoning","content":"x"},{"type":"message","content":"Hi"}]})"));
    // Only the output item of type message is the answer; the reasoning item before it is dropped.
    EXPECT_EQ(awaitOutcome(service->sendMessage("q")).value, QStringLiteral("Hi"));
    EXPECT_EQ(lastBody()["stream"], false);
    server.clearRoutes();
    server.on("POST", "/api/v1/chat", FakeResponse::json(200, R"({"output":[]})"));
    // A successful reply with no output is a value with a fixed text, not an error.
    EXPECT_EQ(awaitOutcome(service->sendMessage("q")).value, QStringLiteral("No response"));
    server.clearRoutes();
    server.on("POST", "/api/v1/chat", FakeResponse::text(404, "model not found"));
    // The error carries the status and the server's own words; the user message rules at the end
    // of the file look at this wording.
    EXPECT_EQ(awaitOutcome(service->sendMessage("q")).error, QStringLiteral("LM Studio returned 404: model not found"));
}

// --- Google ---------------------------------------------------------------------

TEST_F(AIServiceTest, GoogleStreamsThoughtsAsThinkingSectionsWithTheKeyInAHeader)
{
    // The model name already has its "models/" prefix and the key has spaces around it. The route
    // below contains the prefix once, and the header check expects the bare key.
    use(AIProvider::googleAI, "models/gemini-3-flash", " g-key ");
    // The second payload is a JSON array holding two responses in one event. Its parts "more",
    // "Ans" and "wer" must come out as a single chunk, "<think>more</think>Answer". Empty
    // candidates and pure usage data produce no chunk.
    const QByteArray body = events(
        {R"({"candidates":[{"content":{"parts":[{"text":"plan","thought":true}]}}]})",
         R"([{"candidates":[{"content":{"parts":[{"text":"more","thought":true},{"text":"Ans"}]}}]},)"
         R"({"candidates":[{"content":{"parts":[{"text":"wer"}]}}]}])",
         R"({"candidates":[]})", R"({"usageMetadata":{}})",
         R"({"candidates":[{"content":{"parts":[{"text":"！"}]},"finishReason":"STOP"}]})"});
    for (const FakeResponse &response : sseVariants(body)) {
        server.clearRoutes();
        server.on("POST", "/v1beta/models/gemini-3-flash:streamGenerateContent", response);
        const StreamRun result = run("now", {{true, "a"}, {false, "b"}}, true);
        ASSERT_FALSE(result.error) << result.error->text.toStdString();
        // Each event's thoughts get their own pair of tags, so the section is closed after "plan"
        // and opened again for "more", unlike LM Studio's one section across events.
        EXPECT_EQ(result.chunks, (QStringList{"<think>plan</think>", "<think>more</think>Answer", "！"}));
        const RecordedRequest request = server.requests().last();
        // The whole query is compared, which also proves that the key is not part of the URL.
        EXPECT_EQ(request.query, (QMap<QString, QString>{{"alt", "sse"}}));
        EXPECT_EQ(request.headers.value("x-goog-api-key"), "g-key");
        // Earlier answers carry the role "model". The thinking budget of 0 is there because run()
        // was called with disableThinking set.
        EXPECT_EQ(lastBody().dump(),
                  R"({"contents":[{"role":"user","parts":[{"text":"a"}]},{"role":"model","parts":[{"text":"b"}]},)"
                  R"({"role":"user","parts":[{"text":"now"}]}],)"
                  R"("generationConfig":{"temperature":0.7,"maxOutputTokens":1000,"thinkingConfig":{"thinkingBudget":0}}})");
    }
}

TEST_F(AIServiceTest, GoogleOneShotAndMissingKey)
{
    use(AIProvider::googleAI, "gemini-3-flash", "g-key");
    server.on("POST", "/v1beta/models/gemini-3-flash:generateContent",
              FakeResponse::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Hello"}]}}]})"));
    EXPECT_EQ(awaitOutcome(service->sendMessage("q")).value, QStringLiteral("Hello"));
    // The one-shot method returns plain JSON, so the alt=sse parameter of the stream has no place
    // here.
    EXPECT_TRUE(server.requests().last().query.isEmpty());
    EXPECT_FALSE(lastBody()["generationConfig"].contains("thinkingConfig"));

    // The changed copy is passed for this one call and the stored configuration keeps its key.
    AIConfig keyless = manager.currentConfig();
    keyless.apiKey.clear();
    EXPECT_EQ(awaitOutcome(service->sendMessage("q", keyless)).error, QStringLiteral("Google AI API key is required."));
    // Still the one request from above: the keyless call was refused before anything was sent.
    EXPECT_EQ(server.requestCount(), 1);
}

// --- OpenAI-compatible ------------------------------------------------------------

TEST_F(AIServiceTest, OpenAICompatibleBaseUrlLosesItsVersionPath)
{
    // Both the version segment and the slash after it go, since the service adds
    // "/v1/chat/completions" itself.
    EXPECT_EQ(AIService::openAICompatibleBaseUrl("http://127.0.0.1:11434/v1/"), "http://127.0.0.1:11434");
    EXPECT_EQ(AIService::openAICompatibleBaseUrl("https://api.example.com:8443/v1"), "https://api.example.com:8443");
    // "/v10" begins with "/v1" but is a different path segment, so it must stay whole.
    EXPECT_EQ(AIService::openAICompatibleBaseUrl("http://host/v10"), "http://host/v10");
}

TEST_F(AIServiceTest, OllamaStreamsDeltasWithThePlaceholderKey)
{
    // The base URL already ends in "/v1/", yet the route has "/v1" once; without the stripping
    // tested above the request would miss it.
    use(AIProvider::ollama, "llama3", {}, server.baseUrl().toString() + "/v1/");
    // Content comes both as a plain string and as a list of typed parts, and both must yield text.
    // The delta with only a role and the empty choices yield none, and whatever follows "[DONE]"
    // is not read as part of the answer.
    const QByteArray body = events({R"({"choices":[{"delta":{"role":"assistant"}}]})",
                                    R"({"choices":[{"delta":{"content":"Hé"}}]})", R"({"choices":[]})",
                                    R"({"choices":[{"delta":{"content":[{"type":"text","text":"llo"}]}}]})", "[DONE]",
                                    R"({"choices":[{"delta":{"content":"ignored"}}]})"});
    for (const FakeResponse &response : sseVariants(body)) {
        server.clearRoutes();
        server.on("POST", "/v1/chat/completions", response);
        const StreamRun result = run("hi", {{false, "earlier"}});
        ASSERT_FALSE(result.error) << result.error->text.toStdString();
        EXPECT_EQ(result.chunks, (QStringList{"Hé", "llo"}));
        // No key is configured, but unlike LM Studio this provider still gets an authorization
        // header, with a fixed value.
        EXPECT_EQ(server.requests().last().headers.value("authorization"), "Bearer zq-bolte-nav");
        const nlohmann::ordered_json sent = lastBody();
        // Roles stay separate messages here, and the text is sent as a list of typed parts even
        // when there is only one.
        EXPECT_EQ(sent["messages"].dump(), R"([{"role":"assistant","content":[{"type":"text","text":"earlier"}]},)"
                                           R"({"role":"user","content":[{"type":"text","text":"hi"}]}])");
        EXPECT_EQ(sent["max_tokens"], 1000);
        EXPECT_EQ(sent["temperature"], 0.7);
        EXPECT_FALSE(sent.contains("max_completion_tokens"));
    }
}

// A local provider's base URL without a scheme: of this machine it is
// asked at http://; another one is refused before sending, with the reason
// instead of the network layer's unknown protocol.
TEST_F(AIServiceTest, ALocalBaseUrlWithoutSchemeIsAskedAtHttpOrRefusedWithTheReason)
{
    use(AIProvider::ollama, "llama3", {}, QStringLiteral("127.0.0.1:%1/v1").arg(server.port()));
    server.on("POST", "/v1/chat/completions", FakeResponse::sse(events({R"({"choices":[{"delta":{"content":"Hi"}}]})", "[DONE]"}), {}));
    const StreamRun answered = run("hi");
    EXPECT_FALSE(answered.error);
    EXPECT_EQ(answered.chunks, QStringList{"Hi"});

    use(AIProvider::ollama, "llama3", {}, QStringLiteral("ollama.example.com:11434/v1"));
    // Taken before the refused run, so the equal count afterwards shows that nothing was sent for
    // it.
    const int requests = server.requestCount();
    const StreamRun refused = run("hi");
    ASSERT_TRUE(refused.error);
    // Only the end of the text is compared, which leaves the wording before the reason open.
    EXPECT_TRUE(refused.error->text.endsWith(
        QStringLiteral("Ollama(Beta) base URL: the URL needs http:// or https:// at its start")))
        << refused.error->text.toStdString();
    EXPECT_EQ(server.requestCount(), requests);
    // The user gets the reason in a sentence of its own instead of the general text about an
    // unreachable service.
    EXPECT_TRUE(service->userMessageForError(*refused.error)
                    .startsWith(QStringLiteral("Ollama(Beta) base URL cannot be used: it needs http:// or https://")));
}

TEST_F(AIServiceTest, OpenAIGetsItsOwnTokenFieldAndNoTemperatureForGpt5Models)
{
    use(AIProvider::openai, "gpt-5.1", "sk-1");
    server.on("POST", "/v1/chat/completions",
              FakeResponse::json(200, R"({"choices":[{"message":{"content":"Fine"}}]})"));
    // The last argument turns thinking off, which is what puts the three fields checked below into
    // the request.
    EXPECT_EQ(awaitOutcome(service->sendMessage("q", std::nullopt, {}, true)).value, QStringLiteral("Fine"));
    EXPECT_EQ(server.requests().last().headers.value("authorization"), "Bearer sk-1");
    nlohmann::ordered_json sent = lastBody();
    // The limit is sent under one name only; the Ollama test expects the same 1000 under
    // max_tokens instead.
    EXPECT_EQ(sent["max_completion_tokens"], 1000);
    EXPECT_FALSE(sent.contains("temperature"));
    EXPECT_FALSE(sent.contains("max_tokens"));
    // Thinking is switched off in three ways at once: reasoning_effort, enable_thinking and the
    // same flag inside chat_template_kwargs.
    EXPECT_EQ(sent["reasoning_effort"], "none");
    EXPECT_EQ(sent["enable_thinking"], false);
    EXPECT_EQ(sent["chat_template_kwargs"].dump(), R"({"enable_thinking":false})");

    // Passed for a single call, so the stored model is still gpt-5.1 when the last request of this
    // test is made.
    AIConfig older = manager.currentConfig();
    older.modelName = QStringLiteral("gpt-4o");
    server.clearRoutes();
    server.on("POST", "/v1/chat/completions", FakeResponse::json(200, R"({"choices":[]})"));
    EXPECT_EQ(awaitOutcome(service->sendMessage("q", older)).value, QStringLiteral("No response"));
    sent = lastBody();
    // The temperature is back for the older model, so leaving it out depends on the model and not
    // on the provider.
    EXPECT_EQ(sent["temperature"], 0.7);
    EXPECT_FALSE(sent.contains("reasoning_effort"));

    server.clearRoutes();
    server.on("POST", "/v1/chat/completions", FakeResponse::json(400, R"({"error":"bad"})"));
    // Stream and one-shot errors of this provider carry a prefix before "HTTP 400", so code that
    // looks for the status cannot expect it at the start.
    EXPECT_EQ(awaitOutcome(service->sendMessage("q")).error,
              QStringLiteral(R"(Failed to get response from AI (openai): HTTP 400: {"error":"bad"})"));
}

// --- Cloud AI -------------------------------------------------------------------

TEST_F(AIServiceTest, CloudReportsQueueAndCreditsAndStreamsText)
{
    // Must be set before the first run: the cloud provider sends nothing without a token, as the
    // next test shows.
    auth.token = QStringLiteral("id-token");
    const QByteArray body = events({R"({"type":"queue","ahead":3})", R"({"type":"status","credits_remaining":5})",
                                    R"({"candidates":[{"content":{"parts":[{"text":"Hi"}]},"finishReason":"STOP"}]})"});
    for (const FakeResponse &response : sseVariants(body)) {
        server.clearRoutes();
        // The count of 1 below is meant per variant, so the entry from the round before has to go.
        credits.clear();
        server.on("POST", "/v1/ai/chat", response);
        const StreamRun result = run("q", {{true, "a"}});
        ASSERT_FALSE(result.error) << result.error->text.toStdString();
        EXPECT_EQ(result.chunks, QStringList{"Hi"});
        // The 3 is the queue position from the first event. No payload contains a 0; the stream
        // adds it to say that the waiting is over.
        EXPECT_EQ(result.statuses, (QList<int>{3, 0}));
        // The status event names only the daily credits, so there is one update, with 5 and an
        // empty weekly amount.
        ASSERT_EQ(credits.size(), 1);
        EXPECT_EQ(credits.first().first, 5);
        EXPECT_EQ(credits.first().second, std::nullopt);
        const RecordedRequest request = server.requests().last();
        EXPECT_EQ(request.headers.value("authorization"), "Bearer id-token");
        EXPECT_EQ(request.headers.value("x-client-platform"), "macOS");
        EXPECT_EQ(request.headers.value("x-client-version"), "2.1.0+7");
        // The body has the same shape as a request to Google, but the model is not named in it.
        EXPECT_EQ(lastBody().dump(), R"({"contents":[{"role":"user","parts":[{"text":"a"}]},)"
                                     R"({"role":"user","parts":[{"text":"q"}]}],)"
                                     R"("generationConfig":{"temperature":0.7,"maxOutputTokens":1000}})");
    }
    // One-shot: the pieces joined.
    EXPECT_EQ(awaitOutcome(service->sendMessage("q")).value, QStringLiteral("Hi"));
}

TEST_F(AIServiceTest, CloudFailures)
{
    // Nobody signed in: nothing is sent.
    StreamRun result = run("q");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, AiError::Kind::auth);
    EXPECT_TRUE(result.error->text.startsWith("not_authenticated: Sign in to use the free AI (Default)"));
    // The check for a token comes before the request, so the server must not have seen one.
    EXPECT_EQ(server.requestCount(), 0);

    auth.token = QStringLiteral("id-token");
    struct Case
    {
        FakeResponse response;
        QString text;
    };
    // The expected texts pin down how an error is put together. A 401 counts as not signed in
    // whatever its code says, and a known code keeps its name in front of the server's message or,
    // without one, a default text. A message without a code stands alone, and a body that is not
    // JSON is quoted after its status. An error event inside a successful stream follows the same
    // pattern.
    const QList<Case> cases{
        {FakeResponse::json(403, R"({"error":"out_of_credits"})"), "out_of_credits: Daily AI credit limit reached."},
        {FakeResponse::json(401, R"({"error":"whatever"})"), "not_authenticated: Please sign in to use AI features."},
        {FakeResponse::json(400, R"({"error":"unauthorized","message":"Expired"})"), "not_authenticated: Expired"},
        {FakeResponse::json(500, R"({"message":"Overloaded"})"), "Overloaded"},
        {FakeResponse::text(502, "bad gateway"), "Server returned 502: bad gateway"},
        {FakeResponse::sse(events({R"({"error":"out_of_credits","message":"Weekly limit"})"}), {}),
         "out_of_credits: Weekly limit"},
        {FakeResponse::sse(events({R"({"error":"model_failed"})"}), {}), "model_failed"},
    };
    for (const Case &item : cases) {
        server.clearRoutes();
        server.on("POST", "/v1/ai/chat", item.response);
        result = run("q");
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->text, item.text);
    }
    server.clearRoutes();
    // The first event is valid but empty, so the failure can only come from the second, whose data
    // is not JSON.
    server.on("POST", "/v1/ai/chat", FakeResponse::sse("data: {\"candidates\":[]}\n\ndata: not json\n\n", {}));
    result = run("q");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, AiError::Kind::protocol);
}

// --- Streams that end early -------------------------------------------------------

// A body ends before the provider's end signal when the connection closes
// mid-answer: the answer so far arrives and then the stream fails; the end
// signal ("[DONE]" or the provider's finish reason) makes the same body whole.
TEST_F(AIServiceTest, AStreamWithoutItsEndSignalFailsAndKeepsItsText)
{
    // Joined, partial and endSignal make a complete answer; partial alone is the same answer cut
    // short.
    struct Case
    {
        const char *name;
        AIProvider provider;
        QByteArray partial;   // events up to the cut
        QByteArray endSignal; // the provider's last event
    };
    // Ollama appears twice because either a finish_reason or "[DONE]" completes its answer. The
    // end events carry no text, so both rounds of a case expect the same "Half an".
    const QList<Case> cases{
        {"finish_reason", AIProvider::ollama, events({R"({"choices":[{"delta":{"content":"Half an"}}]})"}),
         events({R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"})},
        {"ollama [DONE]", AIProvider::ollama, events({R"({"choices":[{"delta":{"content":"Half an"}}]})"}),
         events({"[DONE]"})},
        {"google", AIProvider::googleAI, events({R"({"candidates":[{"content":{"parts":[{"text":"Half an"}]}}]})"}),
         events({R"({"candidates":[{"content":{"parts":[{"text":""}]},"finishReason":"STOP"}]})"})},
        {"lm studio", AIProvider::lmStudio, events({R"({"type":"message.delta","content":"Half an"})"}),
         events({R"({"type":"chat.end"})"})},
        {"cloud", AIProvider::quorvelAI, events({R"({"candidates":[{"content":{"parts":[{"text":"Half an"}]}}]})"}),
         events({"[DONE]"})},
    };
    auth.token = QStringLiteral("id-token");
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        // Both rounds use the same text, so the end signal is the only difference that can decide
        // between success and failure.
        for (const bool whole : {false, true}) {
            SCOPED_TRACE(whole ? "with its end signal" : "cut off");
            // The last line without its line break, as a cut leaves it.
            QByteArray body = item.partial + (whole ? item.endSignal : QByteArray());
            // events() closes each event with two line feeds. Without them the last data line is
            // unterminated, and the parser still has to handle it when the body ends: in the cut
            // round it holds the text, in the whole round the end signal.
            body.chop(2);
            // A new server for each round, alive until the loop body ends and so for the whole of
            // run().
            CloseDelimitedServer cut(body);
            const QString base = cut.baseUrl();
            // Google's address is the configured endpoint: its body comes
            // from the scripted server, with a length.
            const bool google = item.provider == AIProvider::googleAI;
            server.clearRoutes();
            server.on("POST", "/v1beta/models/gpt-4o:streamGenerateContent", FakeResponse::sse(body, {}, 1ms));
            // For Google a null address keeps the fixture's endpoint; the others get the address
            // of this round's server.
            use(item.provider, "gpt-4o", "key", google ? QString() : base);
            // The cloud provider takes its address from the service's dependencies and not from
            // its configuration, so the service has to be rebuilt whenever the server changes.
            service = makeService(base);
            const StreamRun result = run("q");
            // Checked before the error, because a stream that fails must still have delivered what
            // came before the cut.
            EXPECT_EQ(result.text(), QStringLiteral("Half an"));
            if (whole) {
                EXPECT_FALSE(result.error) << result.error->text.toStdString();
            } else {
                ASSERT_TRUE(result.error);
                EXPECT_EQ(result.error->kind, AiError::Kind::network);
                EXPECT_TRUE(result.error->text.contains(QStringLiteral("connection closed")))
                    << result.error->text.toStdString();
            }
        }
    }

    // The same holds for a body that came with its length.
    use(AIProvider::ollama, "m", {}, server.baseUrl().toString());
    server.on("POST", "/v1/chat/completions",
              FakeResponse::sse(events({R"({"choices":[{"delta":{"content":"Half"}}]})"}), {}));
    // The service still carries the address of the last round's server, which is gone. That does
    // no harm here, because Ollama's address comes from its configuration.
    const StreamRun result = run("q");
    EXPECT_EQ(result.chunks, QStringList{"Half"});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, AiError::Kind::network);
}

// --- Limits -----------------------------------------------------------------------

TEST_F(AIServiceTest, OverlongInputIsRefusedWithoutARequest)
{
    use(AIProvider::lmStudio, "m", {}, server.baseUrl().toString());
    // One character over the limit of 30,000, with an otherwise usable configuration, so only the
    // length can be the reason for the refusal.
    const StreamRun result = run(QString(30001, QLatin1Char('x')));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, AiError::Kind::input);
    EXPECT_TRUE(result.error->text.startsWith("input_too_long"));
    EXPECT_TRUE(awaitOutcome(service->sendMessage(QString(30001, QLatin1Char('x')))).error->startsWith("input_too_long"));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(service->userMessageForError(*result.error),
              QStringLiteral("Input size exceeds the maximum limit of 30,000 characters."));
}

TEST_F(AIServiceTest, TheBriefInstructionIsAppendedToStreamsOnly)
{
    use(AIProvider::lmStudio, "m", {}, server.baseUrl().toString());
    QCoro::waitFor(general.setBriefAiResponses(true, false));
    server.on("POST", "/api/v1/chat",
              FakeResponse::sse(events({R"({"type":"message.delta","content":"ok"})", R"({"type":"chat.end"})"}), {}));
    run("Explain", {}, false);
    // With no language given, the English instruction is used, set off from the message by a rule
    // between blank lines.
    EXPECT_EQ(lastBody()["input"], "Explain\n\n---\n\nRespond briefly without bullshit.");
    // run() has no parameter for the language, so this stream is connected and started by hand.
    std::unique_ptr<AiStream> japanese = service->sendMessageStream("説明", {}, false, QStringLiteral("ja"));
    bool ended = false;
    // Only finished is watched, so a failure would leave ended false and the assertion below would
    // stop the test after 10 seconds.
    QObject::connect(japanese.get(), &AiStream::finished, [&] { ended = true; });
    japanese->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
    EXPECT_EQ(lastBody()["input"], "説明\n\n---\n\n無駄話なしで簡潔に回答してください。");

    server.clearRoutes();
    server.on("POST", "/api/v1/chat", FakeResponse::json(200, R"({"output":[{"type":"message","content":"ok"}]})"));
    QCoro::waitFor(service->sendMessage("Explain"));
    // The setting is still on, so the unchanged text shows that one-shot calls ignore it.
    EXPECT_EQ(lastBody()["input"], "Explain");
}

TEST_F(AIServiceTest, AnswersAreCutAtTheLimitWithoutSplittingACharacter)
{
    // use() cannot set a response limit, so the configuration is put together here.
    AIConfig config = AIConfig::defaults(AIProvider::lmStudio, endpoints);
    config.baseUrl = server.baseUrl().toString();
    config.modelName = QStringLiteral("m");
    config.isConfigured = true;
    // The limit counts UTF-16 units, as QString does, so an emoji such as the one below takes two
    // of the ten.
    config.maxResponseLength = 10;
    QCoro::waitFor(manager.updateConfig(config));

    // Exactly the limit: the note follows and nothing more is read.
    server.on("POST", "/api/v1/chat",
              FakeResponse::sse(events({R"({"type":"message.delta","content":"12345"})",
                                        R"({"type":"message.delta","content":"67890"})",
                                        R"({"type":"message.delta","content":"never"})"}),
                                {}, 1ms));
    StreamRun result = run("q");
    // The scripted body has no chat.end, yet the stream finishes without an error, because
    // reaching the limit ends the answer by itself.
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.chunks, (QStringList{"12345", "67890", AiStream::truncationNote}));

    // An emoji across the limit stays whole: the piece ends one unit early.
    server.clearRoutes();
    server.on("POST", "/api/v1/chat",
              FakeResponse::sse(events({R"({"type":"message.delta","content":"123456789🙂x"})"}), {}));
    result = run("q");
    // Nine digits and the emoji's two units make 11. A cut at 10 would leave half of a surrogate
    // pair, so the piece stops at 9.
    EXPECT_EQ(result.chunks, (QStringList{"123456789", AiStream::truncationNote}));

    server.clearRoutes();
    server.on("POST", "/api/v1/chat",
              FakeResponse::json(200, R"({"output":[{"type":"message","content":"12345678🙂abc"}]})"));
    // Eight digits and two units fill the limit exactly, so the emoji fits and only "abc" is
    // dropped.
    EXPECT_EQ(awaitOutcome(service->sendMessage("q")).value, QStringLiteral("12345678🙂") + AiStream::truncationNote);
}

TEST_F(AIServiceTest, CancelSilencesTheStream)
{
    use(AIProvider::lmStudio, "m", {}, server.baseUrl().toString());
    // Byte 10 lies inside the first event, so that event is complete only with the second piece,
    // which brings the second event too. After a is delivered, b may already be in the received
    // data, and cancel() has to hold it back.
    FakeResponse slow = FakeResponse::sse(events({R"({"type":"message.delta","content":"a"})",
                                                  R"({"type":"message.delta","content":"b"})"}),
                                          {10}, 500ms);
    server.on("POST", "/api/v1/chat", slow);
    std::unique_ptr<AiStream> stream = service->sendMessageStream("q");
    QStringList chunks;
    int endings = 0;
    QObject::connect(stream.get(), &AiStream::chunk, [&](const QString &piece) {
        chunks << piece;
        // Called from inside the stream's own signal, so the stream must cope with being stopped
        // while it is still handing out a chunk.
        stream->cancel();
    });
    QObject::connect(stream.get(), &AiStream::failed, [&] { ++endings; });
    QObject::connect(stream.get(), &AiStream::finished, [&] { ++endings; });
    // Cold until started.
    QTest::qWait(50);
    // Creating the stream and letting the event loop run must not be enough to send the request.
    EXPECT_EQ(server.requestCount(), 0);
    stream->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chunks.isEmpty(); }, 10000));
    // Longer than the 500 ms between the pieces, so a late chunk or ending would have time to show
    // up.
    QTest::qWait(800);
    EXPECT_EQ(chunks, QStringList{"a"});
    // A cancelled stream reports neither success nor failure; whoever cancels has to tidy up
    // without waiting for a signal.
    EXPECT_EQ(endings, 0);
    EXPECT_FALSE(stream->isRunning());
}

TEST_F(AIServiceTest, ASilentServerFailsWithATimeout)
{
    use(AIProvider::lmStudio, "m", {}, server.baseUrl().toString());
    // Shortened so the test ends quickly: the server stays silent for 1500 ms, well past 200 ms,
    // and run() would wait up to 10 seconds.
    service->setIdleTimeouts(200ms, 200ms);
    FakeResponse silent = FakeResponse::sse(events({R"({"type":"message.delta","content":"a"})"}), {});
    silent.delayBeforeResponse = 1500ms;
    server.on("POST", "/api/v1/chat", silent);
    const StreamRun result = run("q");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, AiError::Kind::timeout);
    // To the user a timeout reads the same as a service that cannot be reached.
    EXPECT_TRUE(service->userMessageForError(*result.error).startsWith("LM Studio is not reachable."));
}

// A key the provider refuses is named as such, whichever provider and
// whichever way the answer was asked for: a bare "failed" sends the user
// looking at the network instead of AI Settings.
TEST_F(AIServiceTest, ARefusedKeyIsToldForEveryProvider)
{
    const QByteArray openAiRefusal =
        R"({"error":{"message":"Incorrect API key provided: sk-bad.","type":"invalid_request_error","code":"invalid_api_key"}})";
    // This refusal arrives with status 400, which also stands for ordinary bad requests. The
    // reason in the body has to be recognised, since the status alone would not tell that the key
    // is at fault.
    const QByteArray googleRefusal =
        R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT",)"
        R"("details":[{"reason":"API_KEY_INVALID"}]}})";
    struct Case
    {
        AIProvider provider;
        QString baseUrl; // null: the provider's own endpoint
        QString streamPath;
        QString oneShotPath;
        // Used for both the stream and the one-shot route, so one row checks both ways of asking.
        int status;
        QByteArray body;
    };
    const QString local = server.baseUrl().toString();
    const QList<Case> cases = {
        {AIProvider::openai, {}, "/v1/chat/completions", "/v1/chat/completions", 401, openAiRefusal},
        {AIProvider::ollama, local, "/v1/chat/completions", "/v1/chat/completions", 401, openAiRefusal},
        {AIProvider::ollama, local, "/v1/chat/completions", "/v1/chat/completions", 403, R"({"error":"forbidden"})"},
        {AIProvider::lmStudio, local, "/api/v1/chat", "/api/v1/chat", 401, R"({"error":"Invalid API token"})"},
        {AIProvider::googleAI, {}, "/v1beta/models/m:streamGenerateContent", "/v1beta/models/m:generateContent", 403,
         R"({"error":{"code":403,"status":"PERMISSION_DENIED"}})"},
        {AIProvider::googleAI, {}, "/v1beta/models/m:streamGenerateContent", "/v1beta/models/m:generateContent", 400,
         googleRefusal},
    };
    for (const Case &item : cases) {
        const QString name = AIProviders::displayName(item.provider);
        // Names the provider and the status in a failure message, since all rows share the same
        // assertions.
        SCOPED_TRACE(QStringLiteral("%1 answering %2").arg(name).arg(item.status).toStdString());
        // A model OpenAI offers: an unknown one is refused before any request.
        use(item.provider, item.provider == AIProvider::openai ? "gpt-5.1" : "m", "sk-bad", item.baseUrl);
        server.clearRoutes();
        server.on("POST", item.streamPath, FakeResponse::json(item.status, item.body));
        server.on("POST", item.oneShotPath, FakeResponse::json(item.status, item.body));
        // Ends right after "Details: ", and the checks below compare only that many characters, so
        // the provider's own error text may vary from row to row.
        const QString told = name + QStringLiteral(" refused the API key. Check the key in AI Settings.\n\nDetails: ");
        const StreamRun streamed = run("q");
        ASSERT_TRUE(streamed.error);
        EXPECT_EQ(service->userMessageForError(*streamed.error).left(told.size()).toStdString(), told.toStdString());
        const std::optional<QString> oneShot = awaitOutcome(service->sendMessage("q")).error;
        ASSERT_TRUE(oneShot);
        // A one-shot call hands back only the error's text, so the error is rebuilt here with the
        // general http kind. The refusal must therefore be recognisable from the text alone.
        EXPECT_EQ(service->userMessageForError(AiError{AiError::Kind::http, *oneShot}).left(told.size()).toStdString(),
                  told.toStdString());
    }
}

// --- Messages for the user ------------------------------------------------------------

struct MessageCase
{
    // Becomes part of the generated test's name, so it has to be unique in the table and may hold
    // only letters, digits and underscores.
    const char *name;
    // Empty when the provider is not known; the message then says "AI service" in place of a name.
    std::optional<AIProvider> provider;
    AiError error;
    QString message;
};

// Needs no setup, because the function under test is static and works on its arguments alone.
class UserMessageTest : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(UserMessageTest, FollowsTheRulesInOrder)
{
    // The order of the rules shows in rows that could match more than one: "input_too_long:
    // not_authenticated" must give the length message, so that rule is tried before the one about
    // signing in.
    EXPECT_EQ(AIService::userMessageForError(GetParam().error, GetParam().provider), GetParam().message);
}

// Longer than the 500 units of detail a message may quote. After 499 letters an emoji would take
// units 500 and 501, so there the quote ends at 499 instead of splitting it.
const QString kLong = QString(800, QLatin1Char('e'));

// The rows also mark where a rule stops. A 503 in the text counts as unreachable, but an LM Studio
// 500 gets that provider's own advice to load the model. "HTTP 401" means a refused key even
// behind the service's prefix, yet not in an error of kind protocol, where it may be quoted from
// an answer. Being signed out gives the bare "not_authenticated" without details, while spent
// credits keep theirs.
INSTANTIATE_TEST_SUITE_P(
    Errors, UserMessageTest,
    ::testing::Values(
        MessageCase{"inputFirst", AIProvider::openai, {AiError::Kind::input, "input_too_long: not_authenticated"},
                    "Input size exceeds the maximum limit of 30,000 characters."},
        MessageCase{"signedOut", AIProvider::quorvelAI, {AiError::Kind::http, "SignedOutException: x"},
                    "not_authenticated"},
        MessageCase{"credits", AIProvider::quorvelAI, {AiError::Kind::credits, "out_of_credits: Daily"},
                    "out_of_credits\n\nDetails: out_of_credits: Daily"},
        MessageCase{"retiredModel", AIProvider::openai, {AiError::Kind::config, "Active model \"gpt-5\" is no longer available from OpenAI."},
                    "The selected AI model is not available anymore. Open AI settings to fix it or switch LLM.\n\n"
                    "Details: Active model \"gpt-5\" is no longer available from OpenAI."},
        MessageCase{"lmStudioNotLoaded", AIProvider::lmStudio, {AiError::Kind::http, "LM Studio returned 404: model not found"},
                    "No loaded LM Studio model responded. Load the LLM in LM Studio and try again.\n\n"
                    "Details: LM Studio returned 404: model not found"},
        MessageCase{"lmStudioRefused", AIProvider::lmStudio, {AiError::Kind::network, "Connection refused"},
                    "LM Studio is not reachable. Make sure LM Studio is running, the local server is started, and the "
                    "configured base URL/model are correct.\n\nDetails: Connection refused"},
        MessageCase{"lmStudioOther", AIProvider::lmStudio, {AiError::Kind::http, "LM Studio returned 500: x"},
                    "LM Studio model failed to respond. Load the LLM in LM Studio and try again.\n\n"
                    "Details: LM Studio returned 500: x"},
        MessageCase{"refusedQtText", AIProvider::ollama,
                    {AiError::Kind::network, "Request to http://127.0.0.1:1/v1 failed: Connection refused"},
                    "Ollama(Beta) is not reachable. Check the service, network, base URL, and model settings.\n\n"
                    "Details: Request to http://127.0.0.1:1/v1 failed: Connection refused"},
        MessageCase{"timeoutKind", AIProvider::googleAI, {AiError::Kind::timeout, "Request timed out after 120000 ms"},
                    "Google AI is not reachable. Check the service, network, base URL, and model settings.\n\n"
                    "Details: Request timed out after 120000 ms"},
        MessageCase{"gatewayText", AIProvider::openai, {AiError::Kind::http, "Server returned 503: busy"},
                    "OpenAI(Beta) is not reachable. Check the service, network, base URL, and model settings.\n\n"
                    "Details: Server returned 503: busy"},
        MessageCase{"refusedKeyAfterThePrefix", AIProvider::openai,
                    {AiError::Kind::http, "Failed to get streaming response from AI (openai): HTTP 401: Incorrect API key"},
                    "OpenAI(Beta) refused the API key. Check the key in AI Settings.\n\n"
                    "Details: Failed to get streaming response from AI (openai): HTTP 401: Incorrect API key"},
        MessageCase{"refusedKeyOfAnUnknownProvider", std::nullopt, {AiError::Kind::http, "LM Studio returned 403: no"},
                    "AI service refused the API key. Check the key in AI Settings.\n\nDetails: LM Studio returned 403: no"},
        // The cloud's own 403 is no key of the user's.
        MessageCase{"cloudForbidden", AIProvider::quorvelAI, {AiError::Kind::http, "Server returned 403: blocked"},
                    "Default(Free) failed while generating this response.\n\nDetails: Server returned 403: blocked"},
        MessageCase{"aStatusInsideAnAnswerIsNoRefusal", AIProvider::openai,
                    {AiError::Kind::protocol, "Invalid JSON in a streamed event: HTTP 401 means"},
                    "OpenAI(Beta) failed while generating this response.\n\n"
                    "Details: Invalid JSON in a streamed event: HTTP 401 means"},
        MessageCase{"otherwise", std::nullopt, {AiError::Kind::http, "odd"},
                    "AI service failed while generating this response.\n\nDetails: odd"},
        MessageCase{"longDetails", AIProvider::openai, {AiError::Kind::http, kLong},
                    "OpenAI(Beta) failed while generating this response.\n\nDetails: " + kLong.left(500) + "..."},
        MessageCase{"emojiAtTheCut", AIProvider::openai, {AiError::Kind::http, QString(499, 'x') + "🙂" + kLong},
                    "OpenAI(Beta) failed while generating this response.\n\nDetails: " + QString(499, 'x') + "..."}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
