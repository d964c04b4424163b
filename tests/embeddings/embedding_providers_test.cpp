// The four embedding providers: requests and answers against a local fake
// server, and the local model through the stand-in native library.

#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "core/network/network_http_client.h"
#include "features/ai_context/google_ai_embedding_provider.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/local_gguf_embedding_provider.h"
#include "features/ai_context/open_ai_embedding_provider.h"
#include "features/ai_context/quorvel_ai_embedding_provider.h"
#include "native_bridge/native_bridge.h"
#include "support/fake_http_server.h"
#include "support/gguf_writer.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Parsing both sides makes the comparison structural, so key order and whitespace don't matter. A
// body that isn't JSON makes parse throw, which ends the test at that point.
Json bodyOf(const RecordedRequest &request)
{
    return Json::parse(request.body.toStdString());
}

// Stands in for sign-in. An unset token plays the signed-out user, and requests to show the login
// popup are ignored.
class FakeAuth : public AuthAccess
{
public:
    // Read again at each call of getIdToken, so a test can sign the user in between two requests.
    std::optional<QString> token;
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        const std::optional<QString> copy = token;
        co_return copy;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

// Shared by the three remote providers. The objects that cloud() points to live in the fixture, so
// a provider made in a test body is gone before they are.
class EmbeddingProvidersTest : public ::testing::Test
{
protected:
    FakeHttpServer server;
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    FakeAuth auth;
    ClientHeaders headers{[] { return ClientHeaders::AppInfo{QStringLiteral("2.1.0"), QStringLiteral("77")}; }};
    // One entry for each credit report, in order of arrival: the daily figure, then the weekly
    // one, which may be unset.
    QList<std::pair<qint64, std::optional<qint64>>> credits;

    // Returns a new provider on each call. The callback captures the fixture and the dependencies
    // hold raw pointers into it, so the provider must not outlive the test.
    QuorvelAIEmbeddingProvider cloud()
    {
        QuorvelAIEmbeddingProvider::Dependencies deps;
        deps.http = http;
        // The base URL is passed with a slash at the end, and requests still have to arrive at
        // exactly /v1/ai/embed.
        deps.apiBaseUrl = server.baseUrl().toString() + QStringLiteral("/");
        deps.clientHeaders = &headers;
        deps.auth = &auth;
        deps.updateEmbeddingCredits = [this](qint64 daily, std::optional<qint64> weekly) {
            credits.append({daily, weekly});
        };
        return QuorvelAIEmbeddingProvider(deps);
    }
};

TEST_F(EmbeddingProvidersTest, OpenAIPostsTrimmedInputWithBearerKey)
{
    // One registered response serves both calls below, so equal vectors there say nothing about
    // what was sent; the recorded requests do.
    server.on("POST", "/v1/embeddings", FakeResponse::json(200, R"({"data":[{"embedding":[0.5,-1,2]}]})"));
    OpenAIEmbeddingProvider provider(http, server.url(QStringLiteral("/v1")).toString(), QStringLiteral("sk-1"),
                                     QStringLiteral("text-embedding-3-small"));
    EXPECT_EQ(awaitOutcome(provider.embedDocument(QStringLiteral("  猫が好き \n"))).value, (QVector<double>{0.5, -1, 2}));
    EXPECT_EQ(awaitOutcome(provider.embedQuery(QStringLiteral("q"))).value, (QVector<double>{0.5, -1, 2}));
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].headers.value("authorization"), "Bearer sk-1");
    EXPECT_EQ(requests[0].headers.value("content-type"), "application/json");
    // The whole body is compared, so an extra field would fail the test. The spaces and the
    // newline around the text are gone, and the non-ASCII text arrives intact.
    EXPECT_EQ(bodyOf(requests[0]), Json::parse(R"({"input":"猫が好き","model":"text-embedding-3-small"})"));
    EXPECT_EQ(bodyOf(requests[1]), Json::parse(R"({"input":"q","model":"text-embedding-3-small"})"));
}

// Unlike OpenAI, this API tells documents and queries apart, so the two calls must differ in
// taskType as well as in text.
TEST_F(EmbeddingProvidersTest, GooglePostsTaskTypesWithTheKeyInAHeader)
{
    // The model name is part of the path, so a request for another model would not match this
    // route.
    server.on("POST", "/v1beta/models/gemini-embedding-001:embedContent",
              FakeResponse::json(200, R"({"embedding":{"values":[1,2]}})"));
    // The ampersand in the key would split a query string if the key were put there unescaped; in
    // the header it must arrive unchanged.
    GoogleAIEmbeddingProvider provider(http, server.url(QStringLiteral("/v1beta")).toString(), QStringLiteral("g&key"),
                                       QStringLiteral("gemini-embedding-001"));
    EXPECT_EQ(awaitOutcome(provider.embedDocument(QStringLiteral(" doc "))).value, (QVector<double>{1, 2}));
    EXPECT_EQ(awaitOutcome(provider.embedQuery(QStringLiteral("ask"))).value, (QVector<double>{1, 2}));
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].headers.value("x-goog-api-key"), "g&key");
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
    EXPECT_TRUE(requests[0].query.isEmpty()) << "the key never travels in the URL";
    EXPECT_EQ(bodyOf(requests[0]),
              Json::parse(R"({"content":{"parts":[{"text":"doc"}]},"embedContentConfig":{"taskType":"RETRIEVAL_DOCUMENT"}})"));
    // Indexing a missing key in this temporary object yields null, so an absent taskType shows up
    // as a failed comparison and not as a crash.
    EXPECT_EQ(bodyOf(requests[1])["embedContentConfig"]["taskType"], "RETRIEVAL_QUERY");
}

// Uses one provider for both calls and sets the token in between, which shows that the token is
// fetched for each request and not once at construction.
TEST_F(EmbeddingProvidersTest, CloudSendsClientHeadersAndBearerOnlyWithAToken)
{
    server.on("POST", "/v1/ai/embed",
              FakeResponse::json(200, R"({"embedding":{"values":[3]},"credits_remaining":41,"credits_remaining_week":null})"));
    QuorvelAIEmbeddingProvider provider = cloud();
    EXPECT_EQ(awaitOutcome(provider.embedQuery(QStringLiteral(" where? "))).value, (QVector<double>{3}));
    // From here on the user counts as signed in. The call above had no token and still succeeded.
    auth.token = QStringLiteral("id-token");
    EXPECT_EQ(awaitOutcome(provider.embedDocument(QStringLiteral("doc"))).value, (QVector<double>{3}));
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
    // The version and the build number from the fixture's AppInfo, joined by a plus sign.
    EXPECT_EQ(requests[0].headers.value("x-client-version"), "2.1.0+77");
    EXPECT_TRUE(requests[0].headers.contains("x-client-platform"));
    EXPECT_EQ(bodyOf(requests[0]), Json::parse(R"({"text":"where?","taskType":"RETRIEVAL_QUERY"})"));
    EXPECT_EQ(requests[1].headers.value("authorization"), "Bearer id-token");
    EXPECT_EQ(bodyOf(requests[1])["taskType"], "RETRIEVAL_DOCUMENT");
    // Both successful answers report credits, with or without a token.
    ASSERT_EQ(credits.size(), 2);
    // A weekly figure of null must arrive as an unset optional. Turning it into 0 would read as an
    // exhausted week.
    EXPECT_EQ(credits[0], (std::pair<qint64, std::optional<qint64>>{41, std::nullopt}));
}

TEST_F(EmbeddingProvidersTest, CloudPassesBothCreditFigures)
{
    server.on("POST", "/v1/ai/embed",
              FakeResponse::json(200, R"({"embedding":{"values":[1]},"credits_remaining":5,"credits_remaining_week":90})"));
    // The temporary provider lives until the end of this full expression, so it still exists while
    // awaitOutcome runs the task.
    ASSERT_TRUE(awaitOutcome(cloud().embedQuery(QStringLiteral("x"))).value);
    ASSERT_EQ(credits.size(), 1);
    EXPECT_EQ(credits[0], (std::pair<qint64, std::optional<qint64>>{5, 90}));
}

// Runs one embedDocument call per row and compares the complete error text, so a change of wording
// in a provider has to be matched here.
TEST_F(EmbeddingProvidersTest, ErrorTexts)
{
    // Expected after a cloud failure that is neither a sign-in nor a credit problem. Those two,
    // and the missing vector, come without it.
    const QString support = QStringLiteral("\n\nFor technical support, please contact: ") +
                            QuorvelAIEmbeddingProvider::supportEmail;
    struct Case
    {
        const char *name;
        const char *provider; // "openai", "google", "cloud"
        FakeResponse response;
        QString error;
    };
    // OpenAI and Google quote the raw body after the status. The cloud provider picks its text in
    // steps: status 401 means not signed in whatever the body says, then the error codes for
    // sign-in and credits use the server's message or a default, and other failures use message,
    // then error, then the bare status. So 500 with error "boom" and a message shows the message,
    // without a message it shows "boom", and 502 with {} shows "returned 502".
    const QList<Case> cases = {
        {"openai status", "openai", FakeResponse::json(429, R"({"error":"slow"})"),
         R"(OpenAI embeddings returned 429: {"error":"slow"})"},
        {"openai no data", "openai", FakeResponse::json(200, R"({"data":[]})"),
         "OpenAI embeddings returned an unexpected response"},
        {"openai not json", "openai", FakeResponse::text(200, "<html>"), "OpenAI embeddings returned an unexpected response"},
        {"openai no vector", "openai", FakeResponse::json(200, R"({"data":[{"embedding":"x"}]})"),
         "OpenAI embeddings response is missing the vector"},
        {"google status", "google", FakeResponse::json(403, "denied"), "Google AI embeddings returned 403: denied"},
        {"google no values", "google", FakeResponse::json(200, R"({"embedding":{}})"),
         "Google AI embeddings response is missing the vector"},
        {"google not an object", "google", FakeResponse::json(200, "[1,2]"),
         "Google AI embeddings response is missing the vector"},
        {"cloud 401 any body", "cloud", FakeResponse::json(401, R"({"error":"out_of_credits","message":"m"})"),
         "not_authenticated: Please sign in to use AI embedding."},
        {"cloud unauthorized", "cloud", FakeResponse::json(403, R"({"error":"unauthorized"})"),
         "not_authenticated: Please sign in to use AI embedding."},
        {"cloud not_authenticated with message", "cloud",
         FakeResponse::json(403, R"({"error":"not_authenticated","message":"Session expired"})"),
         "not_authenticated: Session expired"},
        {"cloud out of credits", "cloud", FakeResponse::json(429, R"({"error":"out_of_credits"})"),
         "out_of_credits: Daily embedding credit limit reached."},
        {"cloud out of credits with message", "cloud",
         FakeResponse::json(429, R"({"error":"out_of_credits","message":"Come back tomorrow"})"),
         "out_of_credits: Come back tomorrow"},
        {"cloud message", "cloud", FakeResponse::json(500, R"({"error":"boom","message":"Model overloaded"})"),
         "Model overloaded" + support},
        {"cloud error only", "cloud", FakeResponse::json(500, R"({"error":"boom"})"), "boom" + support},
        {"cloud neither", "cloud", FakeResponse::json(502, R"({})"), "Quorvel AI embeddings returned 502" + support},
        {"cloud missing vector", "cloud", FakeResponse::json(200, R"({"embedding":{"values":null}})"),
         "Quorvel AI embeddings response is missing the vector"},
    };
    for (const Case &c : cases) {
        // Dropping the previous row's routes leaves this row's response as the one answer each
        // path can give.
        server.clearRoutes();
        // The same response waits on all three paths, so the provider chosen below decides which
        // one is used.
        server.on("POST", "/v1/embeddings", c.response);
        server.on("POST", "/v1beta/models/m:embedContent", c.response);
        server.on("POST", "/v1/ai/embed", c.response);
        std::unique_ptr<TextEmbeddingProvider> provider;
        // Wrapping the names in QLatin1String compares their characters; comparing the char
        // pointers would not. A name that matches neither branch gets the cloud provider.
        if (QLatin1String(c.provider) == QLatin1String("openai"))
            provider = std::make_unique<OpenAIEmbeddingProvider>(http, server.url(QStringLiteral("/v1")).toString(),
                                                                 QStringLiteral("k"), QStringLiteral("m"));
        else if (QLatin1String(c.provider) == QLatin1String("google"))
            provider = std::make_unique<GoogleAIEmbeddingProvider>(http, server.url(QStringLiteral("/v1beta")).toString(),
                                                                   QStringLiteral("k"), QStringLiteral("m"));
        else
            provider = std::make_unique<QuorvelAIEmbeddingProvider>(cloud());
        const TaskOutcome<QVector<double>> outcome = awaitOutcome(provider->embedDocument(QStringLiteral("t")));
        // Must stop here if no error came back, because the next line dereferences the optional.
        // That also skips the remaining rows, while a wrong text lets them run.
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_EQ(*outcome.error, c.error) << c.name;
    }
    // No row reports credits, not even the cloud answer with status 200, whose body carries no
    // credit figures.
    EXPECT_TRUE(credits.isEmpty());
}

// The cloud provider reads its error body as JSON to find the code and message, so plain text
// surfaces as the parser's own error and the status 500 is not what the caller sees.
TEST_F(EmbeddingProvidersTest, CloudErrorBodyThatIsNotJsonFailsWithTheParseError)
{
    server.on("POST", "/v1/ai/embed", FakeResponse::text(500, "Internal Server Error"));
    const TaskOutcome<QVector<double>> outcome = awaitOutcome(cloud().embedQuery(QStringLiteral("t")));
    ASSERT_TRUE(outcome.error);
    // Checks for a fragment because the parser's full message also holds details such as the
    // position.
    EXPECT_TRUE(outcome.error->contains(QLatin1String("parse error"))) << outcome.error->toStdString();
}

// Nothing is expected to listen on port 1 of the loopback address, so the connection fails before
// there is any HTTP status. The error must then come through without the provider's own prefix.
TEST_F(EmbeddingProvidersTest, NetworkErrorsPassThrough)
{
    OpenAIEmbeddingProvider provider(http, QStringLiteral("http://127.0.0.1:1/v1"), QStringLiteral("k"),
                                     QStringLiteral("m"));
    const TaskOutcome<QVector<double>> outcome = awaitOutcome(provider.embedQuery(QStringLiteral("t")));
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.error->startsWith(QLatin1String("OpenAI embeddings")));
}

// Runs the real bridge against a fake native library, with a support folder inside the temporary
// documents.
class LocalProviderTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    // Built from docs, so it must stay declared after it: members are initialised in order of
    // declaration.
    QString support = docs.root() + QStringLiteral("/support");
    NativeBridge bridge;

    void SetUp() override
    {
        // The path has to be set before init, which loads the library from it.
        bridge.setLibraryPath(QStringLiteral(QUORVEL_NATIVE_FAKE_LIBRARY));
        // Finishing init does not prove that the library loaded, so availability is checked
        // separately and the load error is printed if it is missing.
        ASSERT_TRUE(awaitOutcome(bridge.init()).finished);
        ASSERT_TRUE(bridge.isAvailable()) << bridge.loadError().toStdString();
    }

    // Call this before the first embedding, since the manager looks for the file when it
    // initialises. A failed assertion here leaves just this helper, not the calling test.
    void placeModel()
    {
        QDir().mkpath(support + QStringLiteral("/embedding_models"));
        QFile file(support + QStringLiteral("/embedding_models/") + LocalEmbeddingModelManager::modelFileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes are flushed when the QFile goes out of scope at the end of the helper.
        file.write(GgufWriter::embeddingModel());
    }
};

TEST_F(LocalProviderTest, EmbedsThroughTheNativeLibraryOnceTheModelIsReady)
{
    // The test never calls init on the manager itself; the first embedding has to trigger it and
    // find this file.
    placeModel();
    LocalEmbeddingModelManager models(support, &bridge);
    LocalGgufEmbeddingProvider provider(models, bridge);
    // The stand-in answers [UTF-8 length, isQuery].
    EXPECT_EQ(awaitOutcome(provider.embedDocument(QStringLiteral("abc"))).value, (QVector<double>{3, 0}));
    EXPECT_EQ(models.status(), LocalEmbeddingModelManager::Status::ready) << "the provider ran init";
    EXPECT_EQ(awaitOutcome(provider.embedQuery(QStringLiteral("abc"))).value, (QVector<double>{3, 1}));
    // The batch keeps the input order and embeds as documents, hence the 0 flags. The two
    // characters of the second text take three bytes each in UTF-8, which gives 6.
    const auto many = awaitOutcome(provider.embedDocuments({QStringLiteral("a"), QStringLiteral("日本")}));
    ASSERT_TRUE(many.value) << many.error.value_or(QString()).toStdString();
    EXPECT_EQ(*many.value, (QList<QVector<double>>{{1, 0}, {6, 0}}));
}

TEST_F(LocalProviderTest, RefusesWithoutTheModel)
{
    LocalEmbeddingModelManager models(support, &bridge);
    LocalGgufEmbeddingProvider provider(models, bridge);
    // An empty batch has nothing to embed, so it succeeds with an empty list even though no model
    // is there.
    const auto none = awaitOutcome(provider.embedDocuments({}));
    ASSERT_TRUE(none.value);
    EXPECT_TRUE(none.value->isEmpty());
    // The path may be unset or may name a file that doesn't exist; either is accepted. The
    // optional is dereferenced only after it is found to be set.
    EXPECT_FALSE(models.modelPath() && QFile::exists(*models.modelPath()));
    // Single documents, queries and the batch below must all refuse with the same text.
    for (bool query : {false, true}) {
        const auto outcome = awaitOutcome(query ? provider.embedQuery(QStringLiteral("t"))
                                                : provider.embedDocument(QStringLiteral("t")));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error, "Local embedding model is not downloaded.");
    }
    const auto batch = awaitOutcome(provider.embedDocuments({QStringLiteral("t")}));
    ASSERT_TRUE(batch.error);
    EXPECT_EQ(*batch.error, "Local embedding model is not downloaded.");
}

} // namespace
