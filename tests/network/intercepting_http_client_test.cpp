/*
 * Runs the HTTP client stack against a small local server and records what really goes over the
 * wire. Requests under the API base need a usable bearer token and are refused before sending
 * without one; other addresses are sent as they are, and both kinds get the client headers.
 * Answers come back to the caller whatever their status, but a 401 from the API also asks for the
 * login popup and a 429 may raise a cooldown notice. The last tests use the plain network client
 * alone, for time-outs, streaming and closing. The fake clock governs only the notifier's window,
 * so the delays in the time-out tests are real time.
 */
#include "network_test_support.h"

#include "core/network/client_headers.h"
#include "core/network/cooldown_notifier.h"
#include "core/network/http_exception.h"
#include "core/network/intercepting_http_client.h"
#include "core/network/network_http_client.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class InterceptingHttpClientTest : public ::testing::Test
{
protected:
    // The base URL is read from the running server, a member that is already constructed by the
    // time SetUp is called.
    void SetUp() override
    {
        BackendEndpoints endpoints;
        endpoints.apiBaseUrl = apiBase();
        client = std::make_unique<InterceptingHttpClient>(std::make_unique<NetworkHttpClient>(), endpoints,
                                                          clientHeaders, notifier);
        // A plain pointer to the recorder, which one test sets to null to act as an app without an
        // account service.
        client->authService = &auth;
    }

    QString apiBase() const { return server.baseUrl().toString() + QStringLiteral("/api"); }

    // Without an authorization the header is left out altogether, which is a different case from
    // sending an empty one.
    HttpRequest apiRequest(const QString &path, std::optional<QByteArray> authorization)
    {
        HttpRequest request;
        request.url = QUrl(apiBase() + path);
        if (authorization)
            request.setHeader("Authorization", *authorization);
        return request;
    }

    TaskOutcome<HttpResponse> fetch(const HttpRequest &request) { return awaitOutcome(client->fetch(request)); }

    FakeHttpServer server;
    FakeClock clock;
    ClientHeaders clientHeaders{[] { return ClientHeaders::AppInfo{QStringLiteral("1.4.2"), QStringLiteral("37")}; }};
    CooldownNotifier notifier{clock};
    RecordingAuth auth;
    // Declared last so that it is destroyed first, while the recorder it points to and the
    // notifier still exist.
    std::unique_ptr<InterceptingHttpClient> client;
};

// Version and build number are joined with a plus sign, 1.4.2 and 37 giving 1.4.2+37. The expected
// value is a list, so the order of the two headers counts.
TEST(ClientHeadersTest, VersionIsVersionPlusBuildAndHeadersComeInOrder)
{
    ClientHeaders headers([] { return ClientHeaders::AppInfo{QStringLiteral("1.4.2"), QStringLiteral("37")}; });
    const auto built = awaitOutcome(headers.buildClientHeaders());
    ASSERT_TRUE(built.value);
    const QList<QPair<QByteArray, QByteArray>> expected{{"X-Client-Platform", "macOS"},
                                                        {"X-Client-Version", "1.4.2+37"}};
    EXPECT_EQ(*built.value, expected);
}

// The thrown error must not reach the caller. The fallback is remembered like a real version: two
// questions, one lookup.
TEST(ClientHeadersTest, FailedLookupGivesUnknownAndIsNotRetried)
{
    int lookups = 0;
    ClientHeaders headers([&lookups]() -> ClientHeaders::AppInfo {
        ++lookups;
        throw std::runtime_error("plugin missing");
    });
    EXPECT_EQ(awaitOutcome(headers.getClientAppVersion()).value, QStringLiteral("Unknown"));
    EXPECT_EQ(awaitOutcome(headers.getClientAppVersion()).value, QStringLiteral("Unknown"));
    EXPECT_EQ(lookups, 1);
}

TEST_F(InterceptingHttpClientTest, ApiCallCarriesClientHeadersReplacingTheCallersOwn)
{
    server.on("GET", "/api/v1/sync", FakeResponse::json(200, R"({"ok":true})"));
    HttpRequest request = apiRequest(QStringLiteral("/v1/sync"), "Bearer abc.def");
    // Spelled in lower case on purpose of the comparison below: header names ignore case, so the
    // client's own value must replace this one and not be added beside it.
    request.setHeader("x-client-platform", "Linux");

    const auto outcome = fetch(request);
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(outcome.value->statusCode(), 200);
    EXPECT_EQ(outcome.value->body, R"({"ok":true})");
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest recorded = server.requests().first();
    EXPECT_EQ(recorded.headers.value("x-client-platform"), QStringLiteral("macOS"));
    EXPECT_EQ(recorded.headers.value("x-client-version"), QStringLiteral("1.4.2+37"));
    EXPECT_EQ(recorded.headers.value("authorization"), QStringLiteral("Bearer abc.def"));
    EXPECT_TRUE(auth.popupRequests.isEmpty());
}

struct AuthorizationCase
{
    const char *name;
    std::optional<QByteArray> authorization;
    // Whether the request should reach the server; if not, the login popup is expected instead.
    bool sent;
};

// The shared fixture is not parameterised, so the parameter comes in through the second base.
class BearerTokenTest : public InterceptingHttpClientTest, public ::testing::WithParamInterface<AuthorizationCase>
{
};

TEST_P(BearerTokenTest, ApiRequestNeedsAUsableBearerToken)
{
    const AuthorizationCase &c = GetParam();
    // Registered for the refused cases as well, so a request count of 0 shows that the client held
    // the request back.
    server.on("POST", "/api/v1/sync", FakeResponse::json(200, "{}"));
    HttpRequest request = apiRequest(QStringLiteral("/v1/sync"), c.authorization);
    request.method = "POST";

    const auto outcome = fetch(request);
    if (c.sent) {
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(server.requestCount(), 1);
        EXPECT_TRUE(auth.popupRequests.isEmpty());
    } else {
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error, QStringLiteral("Please login first to execute further actions."));
        EXPECT_EQ(server.requestCount(), 0);
        // Exactly one popup request per refusal.
        EXPECT_EQ(auth.popupRequests, QList<bool>{true});
    }
}

// The scheme must be "Bearer" in that very case, followed by a space, and what is left after
// trimming must be neither empty nor the word null. So "Bearer    " fails because nothing remains,
// while "Bearer   x  " passes with x. The word null is what a missing token looks like once it has
// been turned into text.
INSTANTIATE_TEST_SUITE_P(
    Cases, BearerTokenTest,
    ::testing::Values(AuthorizationCase{"missing", std::nullopt, false},
                      AuthorizationCase{"bearer_and_nothing", QByteArray("Bearer "), false},
                      AuthorizationCase{"bearer_and_spaces", QByteArray("Bearer    "), false},
                      AuthorizationCase{"bearer_null", QByteArray("Bearer null"), false},
                      AuthorizationCase{"lower_case_bearer", QByteArray("bearer abc"), false},
                      AuthorizationCase{"other_scheme", QByteArray("Token abc"), false},
                      AuthorizationCase{"no_space", QByteArray("Bearerabc"), false},
                      AuthorizationCase{"token", QByteArray("Bearer abc"), true},
                      AuthorizationCase{"token_with_spaces", QByteArray("Bearer   x  "), true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InterceptingHttpClientTest, UrlThatMerelyStartsWithTheApiBaseCountsAsApi)
{
    HttpRequest request;
    // Gives an address ending in /apiextra/v1/x. The API check is a plain comparison of the
    // leading text, not of whole path segments, so this request needs a token too and is refused
    // for lacking one.
    request.url = QUrl(apiBase() + QStringLiteral("extra/v1/x"));
    const auto outcome = fetch(request);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(InterceptingHttpClientTest, RefusalWithoutAccountStillFailsButAsksNobody)
{
    // With nobody to ask, the refusal must not go through the null pointer, yet the caller still
    // gets the same error.
    client->authService = nullptr;
    const auto outcome = fetch(apiRequest(QStringLiteral("/v1/sync"), std::nullopt));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, InterceptingHttpClient::loginRequiredMessage);
    EXPECT_TRUE(auth.popupRequests.isEmpty());
}

TEST_F(InterceptingHttpClientTest, OtherHostWithoutAuthorizationIsSentWithClientHeaders)
{
    server.on("GET", "/files/book.epub", FakeResponse::text(200, "epub bytes"));
    HttpRequest request;
    // The same server, but outside /api. Here "other host" means any address that does not begin
    // with the API base.
    request.url = server.url(QStringLiteral("/files/book.epub"));

    const auto outcome = fetch(request);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value->body, "epub bytes");
    const RecordedRequest recorded = server.requests().first();
    EXPECT_EQ(recorded.headers.value("x-client-platform"), QStringLiteral("macOS"));
    EXPECT_EQ(recorded.headers.value("x-client-version"), QStringLiteral("1.4.2+37"));
    // The client adds its own two headers but must not make up an authorization.
    EXPECT_FALSE(recorded.headers.contains("authorization"));
}

TEST_F(InterceptingHttpClientTest, Unauthorized401IsReturnedAndRaisesThePopupOnlyForTheApi)
{
    server.on("GET", "/api/v1/profile", FakeResponse::json(401, R"({"error":"expired"})"));
    server.on("GET", "/elsewhere", FakeResponse::json(401, R"({"error":"nope"})"));

    const auto api = fetch(apiRequest(QStringLiteral("/v1/profile"), "Bearer old"));
    // A 401 is an answer, not an error: status and body must still reach the caller after the
    // popup has been asked for.
    ASSERT_FALSE(api.error);
    EXPECT_EQ(api.value->statusCode(), 401);
    EXPECT_EQ(api.value->body, R"({"error":"expired"})");
    EXPECT_EQ(auth.popupRequests, QList<bool>{true});

    HttpRequest other;
    other.url = server.url(QStringLiteral("/elsewhere"));
    const auto elsewhere = fetch(other);
    ASSERT_FALSE(elsewhere.error);
    EXPECT_EQ(elsewhere.value->statusCode(), 401);
    // Still the one request from the API call; the 401 from outside the API added none.
    EXPECT_EQ(auth.popupRequests.size(), 1);
}

TEST_F(InterceptingHttpClientTest, BufferedErrorAnswerKeepsItsHeadAndIsReadOnce)
{
    FakeResponse answer = FakeResponse::json(500, R"({"error":"boom"})");
    answer.headers.insert("X-Request-Id", "r-42");
    server.on("GET", "/api/v1/x", answer);
    const auto sent = awaitOutcome(client->send(apiRequest(QStringLiteral("/v1/x"), "Bearer t")));
    ASSERT_TRUE(sent.value);
    HttpStreamedResponse &response = **sent.value;
    EXPECT_EQ(response.statusCode(), 500);
    // Reading an error body ahead of the caller must not lose the headers. The lookup also ignores
    // case, as the server sent X-Request-Id.
    EXPECT_EQ(response.head().header("x-request-id"), QByteArray("r-42"));
    EXPECT_EQ(awaitOutcome(response.readAll()).value, QByteArray(R"({"error":"boom"})"));
    // The body can be taken only once. A second read is not an error and gives an empty array.
    EXPECT_EQ(awaitOutcome(response.readAll()).value, QByteArray());
}

TEST_F(InterceptingHttpClientTest, EveryErrorStatusKeepsItsAnswer)
{
    // Qt reports some of these as protocol errors (400) or content errors
    // (403, 404, 409); all of them are answers, never transport failures.
    for (const int status : {400, 403, 404, 409, 422, 500, 503}) {
        // Each status gets its own body, so an answer mixed up with another one would show.
        const QByteArray body = QByteArray(R"({"status":)") + QByteArray::number(status) + "}";
        const QString path = QStringLiteral("/v1/status%1").arg(status);
        server.on("GET", QStringLiteral("/api") + path, FakeResponse::json(status, body));
        const auto sent = awaitOutcome(client->send(apiRequest(path, "Bearer t")));
        ASSERT_TRUE(sent.value) << status;
        EXPECT_EQ((*sent.value)->statusCode(), status);
        EXPECT_EQ(awaitOutcome((*sent.value)->readAll()).value, body) << status;
    }
}

struct CooldownCase
{
    const char *name;
    QByteArray body;
    // A notice without a text of its own uses the default text, so here none can only mean that no
    // notice is expected.
    std::optional<QString> message; // none: nothing is reported
    std::optional<QDateTime> until;
};

class CooldownAnswerTest : public InterceptingHttpClientTest, public ::testing::WithParamInterface<CooldownCase>
{
};

// The 429 reaches the caller with its full body in every case. Only the notice depends on what the
// body says.
TEST_P(CooldownAnswerTest, TooManyRequestsBodyDecidesTheNotice)
{
    const CooldownCase &c = GetParam();
    server.on("POST", "/api/v1/ai/chat", FakeResponse::json(429, c.body));
    HttpRequest request = apiRequest(QStringLiteral("/v1/ai/chat"), "Bearer t");
    request.method = "POST";

    const auto outcome = fetch(request);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value->statusCode(), 429);
    EXPECT_EQ(outcome.value->body, c.body);
    if (!c.message) {
        EXPECT_FALSE(notifier.value());
        return;
    }
    ASSERT_TRUE(notifier.value());
    EXPECT_EQ(notifier.value()->message, *c.message);
    EXPECT_EQ(notifier.value()->until, c.until);
}

// Must match the client's own fallback text, which it is compared with word for word.
const QString defaultNotice = QStringLiteral("Daily credit limit reached. Resource operations are temporarily locked.");

// A notice needs a JSON object with in_cooldown as a real true, or error equal to cooldown_active;
// the string "true" and the error name in_cooldown do not count. Bad details are treated
// unequally. An unusable cooldown_until loses only the time, and a null message falls back to the
// default text, but a message of another type, such as 5, drops the whole notice. Bytes that are
// not valid UTF-8 drop it too. A good time is converted to local time.
INSTANTIATE_TEST_SUITE_P(
    Cases, CooldownAnswerTest,
    ::testing::Values(
        CooldownCase{"in_cooldown_flag", R"({"in_cooldown":true})", defaultNotice, std::nullopt},
        CooldownCase{"error_code_with_message_and_until",
                     R"({"error":"cooldown_active","message":"Back tomorrow","cooldown_until":"2030-05-01T12:30:00Z"})",
                     QStringLiteral("Back tomorrow"),
                     QDateTime(QDate(2030, 5, 1), QTime(12, 30), Qt::UTC).toLocalTime()},
        CooldownCase{"null_message_is_default", R"({"error":"cooldown_active","message":null})", defaultNotice,
                     std::nullopt},
        CooldownCase{"until_not_a_date", R"({"error":"cooldown_active","cooldown_until":"tomorrow"})", defaultNotice,
                     std::nullopt},
        CooldownCase{"until_not_a_string", R"({"in_cooldown":true,"cooldown_until":12})", defaultNotice,
                     std::nullopt},
        CooldownCase{"error_named_in_cooldown", R"({"error":"in_cooldown"})", std::nullopt, std::nullopt},
        CooldownCase{"flag_false", R"({"in_cooldown":false,"error":"rate_limited"})", std::nullopt, std::nullopt},
        CooldownCase{"flag_as_string", R"({"in_cooldown":"true"})", std::nullopt, std::nullopt},
        CooldownCase{"message_not_a_string", R"({"error":"cooldown_active","message":5})", std::nullopt,
                     std::nullopt},
        CooldownCase{"not_json", "Too Many Requests", std::nullopt, std::nullopt},
        CooldownCase{"json_array", R"([{"in_cooldown":true}])", std::nullopt, std::nullopt},
        CooldownCase{"not_utf8", QByteArray("{\"in_cooldown\":true,\"message\":\"\xff\xfe\"}"), std::nullopt,
                     std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InterceptingHttpClientTest, CooldownOnAnotherHostIsNotReported)
{
    // The very body that raises a notice for an API address, so the address alone makes the
    // difference.
    server.on("GET", "/other", FakeResponse::json(429, R"({"in_cooldown":true})"));
    HttpRequest request;
    request.url = server.url(QStringLiteral("/other"));
    ASSERT_FALSE(fetch(request).error);
    EXPECT_FALSE(notifier.value());
}

TEST_F(InterceptingHttpClientTest, CooldownAnswersWithinFiveSecondsReportOnce)
{
    // Three answers for one path, served in the order they were added.
    server.on("GET", "/api/v1/x", FakeResponse::json(429, R"({"error":"cooldown_active","message":"first"})"));
    server.on("GET", "/api/v1/x", FakeResponse::json(429, R"({"error":"cooldown_active","message":"second"})"));
    server.on("GET", "/api/v1/x", FakeResponse::json(429, R"({"in_cooldown":true,"message":"third"})"));
    QSignalSpy changes(&notifier, &CooldownNotifier::valueChanged);
    const HttpRequest request = apiRequest(QStringLiteral("/v1/x"), "Bearer t");

    // Reports come at 0, 3 and 6 seconds. The second falls inside the five-second window and is
    // dropped; the third counts from the first, not from the dropped one, and replaces the notice
    // although nobody acknowledged it.
    fetch(request);
    clock.advanceSeconds(3);
    fetch(request);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(notifier.value()->message, QStringLiteral("first"));

    clock.advanceSeconds(3); // 6 s after the accepted report
    fetch(request);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(notifier.value()->message, QStringLiteral("third"));
}

TEST_F(InterceptingHttpClientTest, TimeOutSurfacesAsError)
{
    FakeResponse slow = FakeResponse::json(200, "{}");
    slow.delayBeforeResponse = std::chrono::milliseconds(1500);
    server.on("GET", "/api/v1/slow", slow);
    HttpRequest request = apiRequest(QStringLiteral("/v1/slow"), "Bearer t");
    // Far below the server's 1500 ms delay, so the time runs out before any answer and send()
    // itself fails.
    request.timeout = std::chrono::milliseconds(200);

    const auto sent = awaitOutcome(client->send(request));
    ASSERT_TRUE(sent.error);
    EXPECT_TRUE(sent.error->contains(QStringLiteral("timed out"))) << sent.error->toStdString();
}

TEST(NetworkHttpClientTest, EveryRequestHasAThirtySecondTimeOutUnlessGiven)
{
    // The default belongs to the request, so code that sends through another client gets it as
    // well.
    EXPECT_EQ(HttpRequest().timeout, std::chrono::milliseconds(30000));
}

TEST(NetworkHttpClientTest, StalledBodyTimesOutWhileReading)
{
    FakeHttpServer server;
    FakeResponse stalled;
    stalled.contentType = "application/octet-stream";
    // The first part goes out at once and the second 1500 ms later, well past the 300 ms allowed.
    stalled.chunks = {"first part ", "late part"};
    stalled.delayBetweenChunks = std::chrono::milliseconds(1500);
    server.on("GET", "/stream", stalled);
    NetworkHttpClient client;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/stream"));
    request.timeout = std::chrono::milliseconds(300);

    const auto sent = awaitOutcome(client.send(request));
    // The head arrived in time, so sending succeeds. The time-out shows up only when the body is
    // read, which means callers have to handle errors in both places.
    ASSERT_TRUE(sent.value) << sent.error->toStdString();
    const auto body = awaitOutcome((*sent.value)->readAll());
    ASSERT_TRUE(body.error);
    EXPECT_TRUE(body.error->contains(QStringLiteral("timed out"))) << body.error->toStdString();
}

TEST(NetworkHttpClientTest, SuccessfulAnswerStreamsInsteadOfBeingBuffered)
{
    FakeHttpServer server;
    FakeResponse streamed;
    streamed.contentType = "application/octet-stream"; // not compressed by the server
    streamed.chunks = {"one,", "two,", "three"};
    streamed.delayBetweenChunks = std::chrono::milliseconds(150);
    server.on("GET", "/stream", streamed);
    // The plain client, which passes the body on as it arrives.
    NetworkHttpClient client;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/stream"));

    const auto sent = awaitOutcome(client.send(request));
    ASSERT_TRUE(sent.value);
    HttpStreamedResponse &response = **sent.value;
    const auto first = awaitOutcome(response.readChunk());
    // Two layers of optional: the outer one is empty if the read failed, the inner one if the body
    // has ended.
    ASSERT_TRUE(first.value && *first.value);
    // With a buffered body the first read could not stop after "one,", as all three parts would be
    // there together.
    EXPECT_EQ(**first.value, "one,");
    QByteArray rest;
    // Joins whatever is left, since the network may split or merge the later parts. Only their
    // order and content are fixed.
    for (;;) {
        const auto chunk = awaitOutcome(response.readChunk());
        ASSERT_FALSE(chunk.error);
        if (!*chunk.value)
            break;
        rest += **chunk.value;
    }
    EXPECT_EQ(rest, "two,three");
}

TEST(NetworkHttpClientTest, UnreachableHostAndClosedClientRaise)
{
    NetworkHttpClient client;
    HttpRequest request;
    {
        // The server is destroyed at the end of this block, which leaves an address where nothing
        // listens any more.
        FakeHttpServer gone;
        request.url = gone.url(QStringLiteral("/x"));
    }
    const auto unreachable = awaitOutcome(client.send(request));
    ASSERT_TRUE(unreachable.error);
    // A refused connection must not be worded as a time-out, because the two are told apart by
    // this text.
    EXPECT_FALSE(unreachable.error->contains(QStringLiteral("timed out")));

    client.close();
    const auto closed = awaitOutcome(client.send(request));
    ASSERT_TRUE(closed.error);
    // The address is still dead, so any attempt would fail. Only the word "closed" shows that the
    // closed client was the cause.
    EXPECT_TRUE(closed.error->contains(QStringLiteral("closed")));
}

} // namespace
