/*
 * Drives AIConfigManager against a preferences file in a temporary directory, an in-memory keyring
 * and a local fake HTTP server. A test prepares stored state, then loads, changes or fetches
 * through the manager, and checks its getters as well as what ended up in the file, the keyring
 * and the server's request list. Settings of the guest and of users share one store and are told
 * apart by a key suffix. Building a second manager over the same store and keyring plays the part
 * of a restart. The parsers, the OpenAI filter and the base URL check are called directly, without
 * the fixture.
 */
#include "core/network/network_http_client.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_base_url.h"
#include "services/ai_config_manager.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Builds the stored name of an owner's setting: scoped("ai_provider", "u1") gives
// "ai_provider__owner__u1". The same name without a suffix is the legacy form, which several tests
// write directly.
QString scoped(const QString &key, const QString &user = QStringLiteral("guest"))
{
    return key + QStringLiteral("__owner__") + user;
}

// Builds the stored name of one provider field: "openai", "apiKey" and "u1" give
// "ai_provider_openai_apiKey__owner__u1". The preferences file and the keyring use the same names,
// so a key can be looked up in both.
QString providerKey(const char *provider, const char *field, const QString &user = QStringLiteral("guest"))
{
    return scoped(QStringLiteral("ai_provider_%1_%2").arg(QLatin1String(provider), QLatin1String(field)), user);
}

// The members are built in the order they are declared and each may use the ones above it: the
// path needs the directory, the endpoints need the server's address, and the manager needs the
// store, keyring, client and endpoints. Moving a member up past something it uses would read an
// object that does not exist yet. Destruction runs the other way, so the manager goes before what
// it works on.
class AIConfigManagerTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    FakeHttpServer server;
    QString prefsPath = docs.root() + QStringLiteral("/prefs.ini");
    PreferencesStore store{prefsPath};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    AiEndpoints endpoints = localEndpoints();
    std::unique_ptr<AIConfigManager> manager = makeManager();

    // Gives each cloud service its own path on the one fake server, so the path of a request shows
    // which provider was asked: OpenAI's models are read at /v1/models and Google's at
    // /v1beta/models.
    AiEndpoints localEndpoints() const
    {
        AiEndpoints local;
        local.openAiApiBase = server.url(QStringLiteral("/v1")).toString();
        local.googleApiBase = server.url(QStringLiteral("/v1beta")).toString();
        local.modelHubBase = server.url(QStringLiteral("/hub")).toString();
        return local;
    }

    // The default interval of five minutes keeps the periodic refresh from firing during a test;
    // tests of that refresh pass a few milliseconds. When the result is assigned to manager, the
    // new object is built before the old one is destroyed, so signal spies on the old one have to
    // be made again.
    std::unique_ptr<AIConfigManager> makeManager(std::chrono::milliseconds interval = 5min)
    {
        return std::make_unique<AIConfigManager>(store, keyring, http, endpoints, interval);
    }

    // Runs the event loop until the load is done. With fetch set, the load also starts background
    // requests and the periodic refresh of local models, so tests that count requests leave it
    // off.
    void load(bool fetch = false) { QCoro::waitFor(manager->loadConfig(fetch)); }

    // A failed outcome has no value, so the last call throws and the test fails here instead of
    // going on with an empty configuration.
    AIConfig config(AIProvider provider) { return awaitOutcome(manager->configForProvider(provider)).value.value(); }

    // A configured provider whose server is the fake one.
    AIConfig local(AIProvider provider, const QString &model = {})
    {
        AIConfig result = AIConfig::defaults(provider, endpoints);
        // The server's address has no path here. LM Studio is then asked at /api/v1/models and
        // Ollama at /models, which is why the tests register different routes for the two.
        result.baseUrl = server.baseUrl().toString();
        result.modelName = model;
        result.isConfigured = true;
        return result;
    }

    // Stores one provider's settings without making that provider the active one; updateConfig is
    // the call that also switches.
    void save(const AIConfig &value) { QCoro::waitFor(manager->saveProviderConfig(value)); }

    QString prefsText()
    {
        // The checks for leaked secrets have to see the bytes on disk, not values the store holds
        // in memory, so the file itself is read after the reload.
        store.reload();
        QFile file(prefsPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    // There are two layers of emptiness: a failed read has no outcome value and throws, while a
    // successful read of a missing entry returns an empty optional. Tests can therefore compare
    // with nullopt to prove that an entry is gone.
    std::optional<QString> keyringValue(const QString &entry)
    {
        return awaitOutcome(keyring.read(entry)).value.value().value;
    }
};

// --- Loading ------------------------------------------------------------------

TEST_F(AIConfigManagerTest, NothingStoredMeansTheFreeProviderWithItsModel)
{
    // The free provider counts as configured with nothing stored at all, while OpenAI does not.
    // The base URLs of the cloud providers come from the endpoints handed to the manager.
    load();
    EXPECT_EQ(manager->provider(), AIProvider::quorvelAI);
    EXPECT_EQ(manager->activeModel(), QStringLiteral("gemini-3.1-flash-lite"));
    EXPECT_TRUE(manager->currentConfig().isConfigured);
    EXPECT_EQ(manager->currentConfig().maxResponseLength, 8000);
    EXPECT_FALSE(manager->isProviderConfigured(AIProvider::openai));
    EXPECT_EQ(config(AIProvider::openai).baseUrl, endpoints.openAiApiBase);
    EXPECT_EQ(config(AIProvider::googleAI).baseUrl, endpoints.googleApiBase);
}

// The names without an owner suffix serve as the guest's settings as long as the guest has no
// scoped ones. All of them apply together: provider, address, key, model, temperature and token
// limit.
TEST_F(AIConfigManagerTest, AGuestWithOnlyLegacyKeysGetsThem)
{
    store.setString("ai_provider", "lmStudio");
    store.setString("ai_baseUrl", "http://127.0.0.1:1234");
    store.setString("ai_apiKey", "legacy-secret");
    store.setString("ai_modelName", "qwen3");
    store.setDouble("ai_temperature", 0.2);
    store.setInt("ai_maxTokens", 512);
    load();

    EXPECT_EQ(manager->provider(), AIProvider::lmStudio);
    EXPECT_EQ(manager->activeModel(), QStringLiteral("qwen3"));
    const AIConfig current = manager->currentConfig();
    EXPECT_EQ(current.baseUrl, QStringLiteral("http://127.0.0.1:1234"));
    EXPECT_EQ(current.apiKey, QStringLiteral("legacy-secret"));
    EXPECT_DOUBLE_EQ(current.temperature, 0.2);
    EXPECT_EQ(current.maxTokens, 512);
    // The legacy key moved out of the file.
    EXPECT_FALSE(store.contains("ai_apiKey"));
    // The entry keeps its unscoped name in the keyring; only the place of storage changes.
    EXPECT_EQ(keyringValue("ai_apiKey"), QStringLiteral("legacy-secret"));
    EXPECT_FALSE(prefsText().contains("legacy-secret"));
}

// The choice between legacy and scoped settings is made for the whole set, not field by field. The
// token limit of a provider that is not even active is enough to make all three legacy values
// disappear, and the defaults take their place.
TEST_F(AIConfigManagerTest, OneScopedKeyMakesAGuestIgnoreTheLegacyKeys)
{
    store.setString("ai_provider", "lmStudio");
    store.setString("ai_baseUrl", "http://127.0.0.1:1234");
    store.setString("ai_modelName", "qwen3");
    store.setInt(providerKey("ollama", "maxTokens"), 42);
    load();
    EXPECT_EQ(manager->provider(), AIProvider::quorvelAI);
    EXPECT_EQ(manager->activeModel(), QStringLiteral("gemini-3.1-flash-lite"));
    EXPECT_EQ(config(AIProvider::lmStudio).baseUrl, QString());
    EXPECT_EQ(config(AIProvider::ollama).maxTokens, 42);
}

// The preferences file holds nothing but a legacy provider here, so the decision to ignore it must
// also look into the keyring. If only the file were searched, the guest would end up on LM Studio.
TEST_F(AIConfigManagerTest, AScopedKeyInTheKeyringAlsoCountsAsTheGuestsOwnConfiguration)
{
    store.setString("ai_provider", "lmStudio");
    QCoro::waitFor(keyring.write(providerKey("openai", "apiKey"), "sk-own"));
    load();
    EXPECT_EQ(manager->provider(), AIProvider::quorvelAI);
    EXPECT_EQ(config(AIProvider::openai).apiKey, QStringLiteral("sk-own"));
}

TEST_F(AIConfigManagerTest, LegacyModelNameIsTheActiveModelOfLmStudioEvenForAUser)
{
    store.setString("ai_modelName", "legacy-model");
    store.setString(scoped("ai_provider", "u1"), "lmStudio");
    // The id is trimmed before use; with its blanks it would form other key names than the ones
    // stored for u1. The call also loads that user's settings, so no separate load is needed.
    QCoro::waitFor(manager->setActiveSettingsUserId(" u1 "));
    EXPECT_EQ(manager->activeSettingsUserId(), QStringLiteral("u1"));
    EXPECT_EQ(manager->provider(), AIProvider::lmStudio);
    EXPECT_EQ(manager->activeModel(), QStringLiteral("legacy-model"));
    // The provider's own field does not take the legacy value for a user.
    EXPECT_EQ(config(AIProvider::lmStudio).modelName, QString());
}

// For the cloud providers the endpoints win over the stored address on reading, and on saving they
// replace whatever address the configuration carries. Only local providers keep an address of
// their own, and a blank one is trimmed to empty.
TEST_F(AIConfigManagerTest, StoredCloudBaseUrlsHaveNoEffectAndAnEmptyLocalOneSavesEmpty)
{
    store.setString(providerKey("openai", "baseUrl"), "http://elsewhere.example/v1");
    store.setString(providerKey("googleAI", "baseUrl"), "http://elsewhere.example/v1beta");
    load();
    EXPECT_EQ(config(AIProvider::openai).baseUrl, endpoints.openAiApiBase);
    EXPECT_EQ(config(AIProvider::googleAI).baseUrl, endpoints.googleApiBase);

    AIConfig lmStudio = local(AIProvider::lmStudio);
    lmStudio.baseUrl = QStringLiteral("   ");
    lmStudio.isConfigured = false;
    save(lmStudio);
    EXPECT_EQ(store.getString(providerKey("lmStudio", "baseUrl")), QString());
    EXPECT_EQ(config(AIProvider::lmStudio).baseUrl, QString());

    AIConfig openai = AIConfig::defaults(AIProvider::openai, endpoints);
    openai.baseUrl = QStringLiteral("http://elsewhere.example/v1");
    save(openai);
    EXPECT_EQ(store.getString(providerKey("openai", "baseUrl")), endpoints.openAiApiBase);
}

// A base URL without a scheme, as older versions stored what was typed: an
// address of this machine or network is read and saved with http://, any
// other one leaves the provider not configured; the same text is asked for
// its models at http://.
TEST_F(AIConfigManagerTest, ABaseUrlWithoutSchemeGetsHttpForALocalAddressOrIsNotConfigured)
{
    struct Case
    {
        const char *stored;
        const char *read; // the base URL in force
        bool configured;
    };
    const Case cases[] = {
        {"localhost:18444", "http://localhost:18444", true},
        {" 127.0.0.1:18444/v1 ", "http://127.0.0.1:18444/v1", true},
        {"192.168.1.20:1234", "http://192.168.1.20:1234", true},
        {"https://127.0.0.1:18444", "https://127.0.0.1:18444", true},
        {"ollama.example.com:11434", "ollama.example.com:11434", false},
        {"ftp://127.0.0.1:11434", "ftp://127.0.0.1:11434", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        store.setString(providerKey("ollama", "baseUrl"), QString::fromUtf8(c.stored));
        // Stored as true for every row, so a provider that comes out as not configured can only be
        // due to its address. Each round overwrites the same two keys and loads again, which also
        // shows that nothing of the previous row sticks.
        store.setBool(providerKey("ollama", "isConfigured"), true);
        load();
        EXPECT_EQ(config(AIProvider::ollama).baseUrl, QString::fromUtf8(c.read).trimmed());
        EXPECT_EQ(manager->isProviderConfigured(AIProvider::ollama), c.configured);
    }

    // Saved (as quorvel-aictl saves its --base-url): stored with its scheme,
    // and the server is asked there.
    AIConfig studio = local(AIProvider::lmStudio);
    // Only host and port, as a user might type them. Saving must add the scheme, since the stored
    // text is compared with the server's full address and the request below has to reach it.
    studio.baseUrl = QStringLiteral("127.0.0.1:%1").arg(server.port());
    save(studio);
    EXPECT_EQ(store.getString(providerKey("lmStudio", "baseUrl")), server.baseUrl().toString());
    EXPECT_TRUE(manager->isProviderConfigured(AIProvider::lmStudio));
    server.on(QStringLiteral("GET"), QStringLiteral("/api/v1/models"), FakeResponse::json(200, R"({"models":[]})"));
    const auto models = awaitOutcome(manager->fetchAvailableModels(AIProvider::lmStudio));
    EXPECT_FALSE(models.error) << models.error.value_or(QString()).toStdString();
    // Exactly one request: the save itself did not ask the server for anything.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(AiBaseUrl, AddsHttpOnlyForAddressesOfThisMachineOrNetwork)
{
    using P = AiBaseUrl::Problem;
    struct Case
    {
        const char *text;
        const char *url;
        P problem;
        bool added;
    };
    const Case cases[] = {
        {"", "", P::none, false},
        {"http://127.0.0.1:1234", "http://127.0.0.1:1234", P::none, false},
        {"HTTPS://lm.example.com/v1", "HTTPS://lm.example.com/v1", P::none, false},
        {"localhost", "http://localhost", P::none, true},
        {"localhost:18444", "http://localhost:18444", P::none, true},
        {"127.0.0.1:18444/v1", "http://127.0.0.1:18444/v1", P::none, true},
        {"[::1]:11434", "http://[::1]:11434", P::none, true},
        {"10.0.0.7:1234", "http://10.0.0.7:1234", P::none, true},
        {"172.20.1.1:1234", "http://172.20.1.1:1234", P::none, true},
        {"studio.local:1234", "http://studio.local:1234", P::none, true},
        {"172.32.1.1:1234", "", P::needsScheme, false},
        {"8.8.8.8:1234", "", P::needsScheme, false},
        {"lm.example.com/v1", "", P::needsScheme, false},
        {"myserver:11434", "", P::needsScheme, false},
        {"http:/localhost:1234", "", P::needsScheme, false},
        {"ftp://127.0.0.1", "", P::needsScheme, false},
        {"http://", "", P::invalid, false},
        {"http://local host:1", "", P::invalid, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const AiBaseUrl checked = AiBaseUrl::check(QString::fromUtf8(c.text));
        EXPECT_EQ(checked.url, QString::fromUtf8(c.url));
        EXPECT_EQ(checked.problem, c.problem);
        EXPECT_EQ(checked.schemeAdded, c.added);
    }
}

// --- The OpenAI filter and the request check ------------------------------------

struct FilterCase
{
    const char *id;
    bool supported;
};

class OpenAIFilterTest : public ::testing::TestWithParam<FilterCase>
{
};

// Checks the filter on single ids; the fetch tests further down show it applied to OpenAI's list
// and not to Ollama's.
TEST_P(OpenAIFilterTest, OffersOnlyCurrentChatModels)
{
    EXPECT_EQ(AIConfigManager::isOpenAIModelSupported(QString::fromUtf8(GetParam().id)), GetParam().supported);
}

// The version must be above 5: gpt-5 fails, while gpt-5.1 and gpt-6 pass. A suffix rules an id out
// even when its version fits, as with nano, codex or a date, but pro is accepted. Letters glued to
// the version, as in gpt-5.1x, fail too. Without a name generator these cases are numbered by
// position, so inserting a row renames the ones after it.
INSTANTIATE_TEST_SUITE_P(Ids, OpenAIFilterTest,
                         ::testing::Values(FilterCase{"gpt-5", false}, FilterCase{"gpt-5.1", true},
                                           FilterCase{"gpt-6", true}, FilterCase{"gpt-5.2-pro", true},
                                           FilterCase{"gpt-5.1-2025-11-13", false}, FilterCase{"gpt-5.1-nano", false},
                                           FilterCase{"gpt-5.1-codex", false},
                                           FilterCase{"gpt-5.2-search-preview", false},
                                           FilterCase{"gpt-4o-latest", false}, FilterCase{"gpt-4o", false},
                                           FilterCase{"gpt-5.1-transcribe", false}, FilterCase{"gpt-5.1x", false},
                                           FilterCase{"o3-mini", false}, FilterCase{"gpt-5-mini", false}));

TEST_F(AIConfigManagerTest, RequestCheckAcceptsBuiltInsAndRefusesWithTheUsersText)
{
    AIConfig openai = AIConfig::defaults(AIProvider::openai, endpoints);
    // This id is accepted for a request although the list filter above refuses it, so the two
    // checks do not share one rule. The blanks around it must be gone in the result, which is what
    // would be sent.
    openai.modelName = QStringLiteral(" gpt-4o ");
    const auto accepted = awaitOutcome(manager->resolveConfigForRequest(openai));
    // Stops the test on a refusal, because the lines below dereference the value. The error text
    // is only read when the assertion fails, and then it is present.
    ASSERT_TRUE(accepted.value) << accepted.error->toStdString();
    EXPECT_EQ(accepted.value->modelName, QStringLiteral("gpt-4o"));
    EXPECT_TRUE(accepted.value->isConfigured);

    openai.modelName = QStringLiteral("gpt-5");
    EXPECT_EQ(awaitOutcome(manager->resolveConfigForRequest(openai)).error,
              QStringLiteral("Active model \"gpt-5\" is no longer available from OpenAI. Open AI settings to fix it "
                             "or switch LLM."));
    // Blanks alone are trimmed to nothing, which counts as no model chosen and gets a message of
    // its own, not the one about an unavailable model.
    openai.modelName = QStringLiteral("  ");
    EXPECT_EQ(awaitOutcome(manager->resolveConfigForRequest(openai)).error,
              QStringLiteral("No active AI model is selected. Open AI settings and choose a model."));
    // Other providers take any model.
    const auto ollama = awaitOutcome(manager->resolveConfigForRequest(local(AIProvider::ollama, "gpt-5")));
    EXPECT_TRUE(ollama.value);
}

// --- Parsing ------------------------------------------------------------------

struct ParseCase
{
    const char *name;
    const char *body;
    QStringList ids;
};

class OpenAICompatibleParseTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(OpenAICompatibleParseTest, ReadsIdsOfTheDataList)
{
    // The parser reports no errors: a body it cannot use gives an empty list, the same as a server
    // without models.
    EXPECT_EQ(AIConfigManager::parseOpenAICompatibleModelIds(GetParam().body), GetParam().ids);
}

// In sortedUnique the ids b, a with blanks around it, and b again become a and b: trimmed, without
// repeats and sorted. Items that are not objects, and ids that are blank or not text, are skipped
// one by one, so the good id d after them is still found. The list must sit under data in an
// object; a list at the top level is not read.
INSTANTIATE_TEST_SUITE_P(
    Bodies, OpenAICompatibleParseTest,
    ::testing::Values(
        ParseCase{"sortedUnique", R"({"data":[{"id":"b"},{"id":" a "},{"id":"b"}]})", {"a", "b"}},
        ParseCase{"blanksAndOddItems", R"({"data":[{"id":"  "},"c",3,null,{"id":7},{"name":"x"},{"id":"d"}]})", {"d"}},
        ParseCase{"dataNotAList", R"({"data":{"id":"a"}})", {}}, ParseCase{"topLevelList", R"([{"id":"a"}])", {}},
        ParseCase{"notJson", "<html>", {}}, ParseCase{"empty", "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AIConfigManagerParse, GoogleOffersGeneratingModelsWithoutExcludedOrPreviewIds)
{
    // Two ids are left of the nine named entries. The first is dropped as a preview,
    // gemini-2.5-pro as an excluded id although it can generate, and the embedding model for
    // lacking generateContent. The second gemini-3-flash has blanks around its name and is the
    // same id once trimmed and freed of its models/ prefix. The entry whose methods are a plain
    // string instead of a list is skipped as well.
    const QByteArray body = R"({"models":[
        {"name":"models/gemini-3-pro-preview","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent"]},
        {"name":"models/text-embedding-004","supportedGenerationMethods":["embedContent"]},
        {"name":"models/gemini-3-flash","supportedGenerationMethods":["countTokens","generateContent"]},
        {"name":"models/gemini-3.1-flash-lite","supportedGenerationMethods":["generateContent"]},
        {"name":" models/gemini-3-flash ","supportedGenerationMethods":["generateContent"]},
        {"name":"  ","supportedGenerationMethods":["generateContent"]},
        {"name":"gemini-3-pro","supportedGenerationMethods":"generateContent"},
        {"name":"aqa","supportedGenerationMethods":["generateContent"]},
        "models/loose"
    ]})";
    EXPECT_EQ(AIConfigManager::parseGoogleAIModelIds(body),
              (QStringList{"gemini-3-flash", "gemini-3.1-flash-lite"}));
    EXPECT_EQ(AIConfigManager::parseGoogleAIModelIds(R"({"models":"none"})"), QStringList());
    // Pins the length of the exclusion list, so adding or removing an id there has to be matched
    // by a change here.
    EXPECT_EQ(AIConfigManager::googleExcludedModelIds().size(), 43);
}

TEST(AIConfigManagerParse, LmStudioOffersLoadedInstancesAndLanguageModelsOnly)
{
    // The body mixes the shapes the parser accepts: plain strings under data count as loaded, and
    // entries under models may take their id from key, selected_variant or id. A model with loaded
    // instances yields one entry per instance, named by the instance id, so qwen3-8b appears twice
    // and never under its own key. The embedding model is left out even though it is loaded.
    const QByteArray body = R"({
        "data": ["  loaded-string  ", ""],
        "models": [
            {"type":"llm","key":"qwen3-8b","display_name":"Qwen 3","loaded_instances":[{"id":"qwen3-8b:1"},{"id":"qwen3-8b:2"}]},
            {"type":"embedding","key":"nomic-embed","display_name":"Nomic","loaded_instances":[{"id":"nomic-embed"}]},
            {"key":"zeta","display_name":"Alpha"},
            {"selected_variant":"beta-q4","display_name":" "},
            {"type":"llm","id":"gemma","display_name":"Gemma","loaded_instances":[]},
            7
        ]})";
    const QList<LmStudioModelInfo> models = AIConfigManager::parseLmStudioModels(body);
    // Loaded models come first, then the rest, each group ordered by display name. The blank
    // display name of beta-q4 is replaced by its id, and this lower-case name sorts after Alpha
    // and Gemma.
    const QList<LmStudioModelInfo> expected{
        {"qwen3-8b:1", "Qwen 3", true},
        {"qwen3-8b:2", "Qwen 3", true},
        {"loaded-string", "loaded-string", true},
        // Plain string order: capitals first.
        {"zeta", "Alpha", false},
        {"gemma", "Gemma", false},
        {"beta-q4", "beta-q4", false},
    };
    EXPECT_EQ(models, expected);
    EXPECT_TRUE(AIConfigManager::parseLmStudioModels("[1,2]").isEmpty());
}

TEST(AIConfigManagerParse, LmStudioKeepsWhatAnEarlierEntryKnew)
{
    // Listed as loaded in "data", again without a name in "models".
    const QByteArray body = R"({"data":[{"id":"m1","display_name":"Model One"}],"models":[{"key":"m1"}]})";
    // The second entry alone would give the name m1 and not loaded. Merging must not overwrite the
    // known name or the loaded state with these fallbacks.
    EXPECT_EQ(AIConfigManager::parseLmStudioModels(body), (QList<LmStudioModelInfo>{{"m1", "Model One", true}}));
}

// --- Fetching -----------------------------------------------------------------

TEST_F(AIConfigManagerTest, FetchErrorsCarryTheProvidersText)
{
    load();
    save(local(AIProvider::lmStudio));
    server.on("GET", "/api/v1/models", FakeResponse::text(500, "boom"));
    EXPECT_EQ(awaitOutcome(manager->fetchAvailableModels(AIProvider::lmStudio)).error,
              QStringLiteral("LM Studio returned 500: boom"));

    // Without a key Google is refused before a request goes out, so the count below still holds
    // only the LM Studio request.
    EXPECT_EQ(awaitOutcome(manager->fetchAvailableModels(AIProvider::googleAI)).error,
              QStringLiteral("Google AI API key is required to list models."));
    EXPECT_EQ(server.requestCount(), 1);
    // The free provider answers with an empty list, not with an error.
    EXPECT_EQ(awaitOutcome(manager->fetchAvailableModels(AIProvider::quorvelAI)).value, QStringList());
}

TEST_F(AIConfigManagerTest, GoogleSendsItsKeyInAHeaderNeverInTheUrl)
{
    load();
    AIConfig google = AIConfig::defaults(AIProvider::googleAI, endpoints);
    // The blanks are there on purpose: the header below must carry the bare key.
    google.apiKey = QStringLiteral(" g-secret ");
    save(google);
    server.on("GET", "/v1beta/models",
              FakeResponse::json(200, R"({"models":[{"name":"models/gemini-3-flash",
                                          "supportedGenerationMethods":["generateContent"]}]})"));
    EXPECT_EQ(awaitOutcome(manager->fetchAvailableModels(AIProvider::googleAI)).value,
              QStringList{"gemini-3-flash"});
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.headers.value("x-goog-api-key"), QStringLiteral("g-secret"));
    // Checks that the key is not sent as a query parameter, since URLs tend to end up in logs. The
    // header names are looked up in lower case.
    EXPECT_TRUE(request.query.isEmpty());
    EXPECT_FALSE(request.headers.contains("authorization"));
}

TEST_F(AIConfigManagerTest, OpenAICompatibleListsSendTheBearerKeyAndFilterOpenAI)
{
    load();
    AIConfig openai = AIConfig::defaults(AIProvider::openai, endpoints);
    openai.apiKey = QStringLiteral("sk-test");
    save(openai);
    AIConfig ollama = local(AIProvider::ollama);
    // The trailing slash must not lead to /v1//models. With it handled, Ollama is asked at the
    // same path as OpenAI, so one route serves both and the two results can be compared for the
    // same answer.
    ollama.baseUrl = server.url(QStringLiteral("/v1/")).toString();
    save(ollama);
    server.on("GET", "/v1/models",
              FakeResponse::json(200, R"({"data":[{"id":"gpt-5.1"},{"id":"gpt-4o"},{"id":"gpt-5.1-nano"},{"id":"llama3"}]})"));

    // Of the four ids only gpt-5.1 passes the OpenAI filter; Ollama keeps all four and sorts them.
    EXPECT_EQ(awaitOutcome(manager->fetchAvailableModels(AIProvider::openai)).value, QStringList{"gpt-5.1"});
    EXPECT_EQ(awaitOutcome(manager->fetchAvailableModels(AIProvider::ollama)).value,
              (QStringList{"gpt-4o", "gpt-5.1", "gpt-5.1-nano", "llama3"}));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[0].headers.value("authorization"), QStringLiteral("Bearer sk-test"));
    // Without a key the header is left out altogether; it is not sent with an empty value.
    EXPECT_FALSE(server.requests()[1].headers.contains("authorization"));
}

// The parser would also return the idle model, marked as not loaded; the fetch drops it. The two
// instances share one display name and keep the order in which the server listed them.
TEST_F(AIConfigManagerTest, LmStudioOffersOnlyItsLoadedModels)
{
    load();
    save(local(AIProvider::lmStudio));
    server.on("GET", "/api/v1/models", FakeResponse::json(200, R"({"models":[
        {"type":"llm","key":"idle","display_name":"A idle"},
        {"type":"llm","key":"busy","display_name":"B busy","loaded_instances":[{"id":"busy:2"},{"id":"busy:1"}]}]})"));
    EXPECT_EQ(awaitOutcome(manager->fetchAvailableModels(AIProvider::lmStudio)).value,
              (QStringList{"busy:2", "busy:1"}));
}

TEST_F(AIConfigManagerTest, AServerThatNeverAnswersFailsAfterTheTimeOut)
{
    load();
    save(local(AIProvider::lmStudio));
    FakeResponse slow = FakeResponse::json(200, R"({"data":[]})");
    // Ten times the time-out set below, so the manager gives up long before the answer arrives,
    // even on a slow machine.
    slow.delayBeforeResponse = 1500ms;
    server.on("GET", "/api/v1/models", slow);
    manager->setRequestTimeout(150ms);
    const auto outcome = awaitOutcome(manager->fetchAvailableModels(AIProvider::lmStudio));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains("timed out")) << outcome.error->toStdString();
}

// --- Changing the configuration -------------------------------------------------

TEST_F(AIConfigManagerTest, UpdateConfigRemembersTheModelOrKeepsThePreviousOne)
{
    // Runs through three updates in a row, each building on the state the one before it left.
    load();
    QSignalSpy changed(manager.get(), &AIConfigManager::changed);
    // The default is to remember the model. The update stores the provider's fields, the active
    // provider and the active model, and all of it results in a single change notice.
    QCoro::waitFor(manager->updateConfig(local(AIProvider::lmStudio, " model-a ")));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(manager->provider(), AIProvider::lmStudio);
    EXPECT_EQ(manager->activeModel(), QStringLiteral("model-a"));
    EXPECT_EQ(store.getString(scoped("ai_provider")), QStringLiteral("lmStudio"));
    EXPECT_EQ(store.getString(scoped("ai_active_model")), QStringLiteral("model-a"));
    EXPECT_EQ(store.getString(providerKey("lmStudio", "modelName")), QStringLiteral("model-a"));
    EXPECT_TRUE(store.getString(scoped("ai_config_last_updated")));
    // Both time stamps are written with the same value, and only under the owner's names, as the
    // next check shows.
    EXPECT_EQ(store.getString(scoped("settings_last_updated")), store.getString(scoped("ai_config_last_updated")));
    EXPECT_FALSE(store.contains("ai_config_last_updated"));

    // Same provider, not remembered: the active model and the stored one stay.
    QCoro::waitFor(manager->updateConfig(local(AIProvider::lmStudio, "model-b"), false));
    EXPECT_EQ(manager->activeModel(), QStringLiteral("model-a"));
    EXPECT_EQ(store.getString(scoped("ai_active_model")), QStringLiteral("model-a"));
    EXPECT_EQ(config(AIProvider::lmStudio).modelName, QStringLiteral("model-a"));

    // Another provider, not remembered: no active model.
    QCoro::waitFor(manager->updateConfig(local(AIProvider::ollama, "llama"), false));
    EXPECT_EQ(manager->provider(), AIProvider::ollama);
    EXPECT_EQ(manager->activeModel(), QString());
    EXPECT_EQ(config(AIProvider::ollama).modelName, QString());

    // A fresh manager reads back what was stored.
    manager = makeManager();
    load();
    EXPECT_EQ(manager->provider(), AIProvider::ollama);
    // The switch to Ollama cleared the active model in memory but did not touch the stored one.
    // After a restart the model remembered last, model-a, is therefore read back next to the
    // provider Ollama.
    EXPECT_EQ(manager->activeModel(), QStringLiteral("model-a"));
}

TEST_F(AIConfigManagerTest, CombinedOptionsAreUniqueAndOrderedByProviderThenModel)
{
    load();
    AIConfig google = AIConfig::defaults(AIProvider::googleAI, endpoints);
    google.apiKey = QStringLiteral("g-key");
    google.isConfigured = true;
    save(google);
    server.on("GET", "/v1beta/models", FakeResponse::json(200, R"({"models":[
        {"name":"models/gemini-3.1-flash-lite","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-3-flash","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-4","supportedGenerationMethods":["generateContent"]}]})"));
    QCoro::waitFor(manager->refreshModelsForProvider(AIProvider::googleAI));
    // The fetched list keeps the server's order; sorting by model only happens when the options of
    // all providers are combined.
    EXPECT_EQ(manager->modelsForProvider(AIProvider::googleAI),
              (QStringList{"gemini-3.1-flash-lite", "gemini-3-flash", "gemini-4"}));

    google.modelName = QStringLiteral(" my-tuned ");
    // The tuned model is not in the fetched list. It is offered only because it is the current
    // model of the active provider, trimmed like any other.
    QCoro::waitFor(manager->updateConfig(google));
    // Asks the manager afresh on each call, so the same helper serves before and after the second
    // update.
    auto keys = [&] {
        QStringList result;
        for (const AIModelOption &option : manager->getCombinedModelOptions())
            result << option.key();
        return result;
    };
    // The id gemini-3.1-flash-lite appears twice because uniqueness is judged by provider and
    // model together. Within Google, gemini-3-flash comes before gemini-3.1-flash-lite since a
    // hyphen sorts before a dot.
    EXPECT_EQ(keys(), (QStringList{"quorvelAI::gemini-3.1-flash-lite", "googleAI::gemini-3-flash",
                                   "googleAI::gemini-3.1-flash-lite", "googleAI::gemini-4", "googleAI::my-tuned"}));
    // The fourth option is gemini-4, while the saved configuration names my-tuned. Each option
    // must carry its own model together with the provider's key, so that it can be used for a
    // request as it is.
    const AIModelOption option = manager->getCombinedModelOptions().at(3);
    EXPECT_EQ(option.config.modelName, QStringLiteral("gemini-4"));
    EXPECT_EQ(option.config.apiKey, QStringLiteral("g-key"));

    // The current model already offered is not added twice.
    google.modelName = QStringLiteral("gemini-4");
    QCoro::waitFor(manager->updateConfig(google));
    EXPECT_EQ(keys().count("googleAI::gemini-4"), 1);
    // my-tuned is no longer current and was never fetched, so it drops out and five options become
    // four.
    EXPECT_EQ(keys().size(), 4);
}

TEST_F(AIConfigManagerTest, OpenAIOffersOnlyFilteredModels)
{
    load();
    AIConfig openai = AIConfig::defaults(AIProvider::openai, endpoints);
    openai.isConfigured = true;
    save(openai);
    // Listed newest first, to show that OpenAI's ids come out sorted, unlike Google's, which stay
    // in the server's order.
    server.on("GET", "/v1/models", FakeResponse::json(200, R"({"data":[{"id":"gpt-5.2"},{"id":"gpt-5.1"}]})"));
    QCoro::waitFor(manager->refreshModelsForProvider(AIProvider::openai));
    EXPECT_EQ(manager->modelsForProvider(AIProvider::openai), (QStringList{"gpt-5.1", "gpt-5.2"}));
}

TEST_F(AIConfigManagerTest, AProviderSwitchedOffLosesItsListAtOnce)
{
    load();
    save(local(AIProvider::lmStudio));
    server.on("GET", "/api/v1/models", FakeResponse::json(200, R"({"data":["m1"]})"));
    QCoro::waitFor(manager->refreshModelsForProvider(AIProvider::lmStudio));
    EXPECT_EQ(manager->modelsForProvider(AIProvider::lmStudio), QStringList{"m1"});

    AIConfig off = local(AIProvider::lmStudio);
    // Only the flag differs from the saved configuration. Saving it must clear the fetched list
    // right away, without waiting for a refresh, or models of a disabled provider would still be
    // offered.
    off.isConfigured = false;
    save(off);
    EXPECT_TRUE(manager->fetchedModels(AIProvider::lmStudio).isEmpty());
    EXPECT_TRUE(manager->modelsForProvider(AIProvider::lmStudio).isEmpty());
}

// The first refresh fills the list, so the failing one has something to clear. A failure does
// both: it raises the error for the caller and replaces the old list with an empty one, with a
// single change notice.
TEST_F(AIConfigManagerTest, RefreshStoresAnEmptyListOnFailureAndRaises)
{
    load();
    save(local(AIProvider::ollama));
    server.on("GET", "/models", FakeResponse::json(200, R"({"data":[{"id":"llama"}]})"));
    QCoro::waitFor(manager->refreshModelsForProvider(AIProvider::ollama));
    EXPECT_EQ(manager->fetchedModels(AIProvider::ollama), QStringList{"llama"});
    server.clearRoutes();
    server.on("GET", "/models", FakeResponse::text(503, "down"));
    QSignalSpy changed(manager.get(), &AIConfigManager::changed);
    EXPECT_EQ(awaitOutcome(manager->refreshModelsForProvider(AIProvider::ollama)).error,
              QStringLiteral("Ollama(Beta) returned 503: down"));
    EXPECT_TRUE(manager->fetchedModels(AIProvider::ollama).isEmpty());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(AIConfigManagerTest, BackgroundFetchesStoreNewListsAndRoundsEmptyAFailedOneOnce)
{
    // Saved through the first manager, whose long interval keeps it quiet. The second one finds
    // the provider in the store when it loads.
    save(local(AIProvider::lmStudio));
    server.on("GET", "/api/v1/models", FakeResponse::json(200, R"({"data":["m1","m2"]})"));
    manager = makeManager(30ms);
    // The spy must be attached after the manager was replaced and before the load, or it would
    // watch the wrong object or miss the load's own notice.
    QSignalSpy changed(manager.get(), &AIConfigManager::changed);
    load(true);
    EXPECT_TRUE(manager->isLocalModelsBackgroundSyncRunning());
    // The load's own notice, then the first fetch's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 2; }, 5000));
    EXPECT_EQ(manager->fetchedModels(AIProvider::lmStudio), (QStringList{"m1", "m2"}));

    // Rounds with the same answer change nothing and stay silent.
    const int seen = server.requestCount();
    // Counted from the requests seen so far, so three more rounds are certain to have reached the
    // server. A request is counted before its answer has been handled, which is why a short wait
    // follows before the notices are checked.
    ASSERT_TRUE(server.waitForRequests(seen + 3));
    QTest::qWait(50);
    EXPECT_EQ(changed.count(), 2);

    // A failing server empties the list, with one notice for all rounds.
    server.clearRoutes();
    server.on("GET", "/api/v1/models", FakeResponse::text(500, "gone"));
    const int before = server.requestCount();
    // Several failing rounds are needed to show that only the first one sends a notice; the later
    // ones find the list already empty.
    ASSERT_TRUE(server.waitForRequests(before + 4));
    QTest::qWait(50);
    EXPECT_TRUE(manager->fetchedModels(AIProvider::lmStudio).isEmpty());
    EXPECT_EQ(changed.count(), 3);

    QCoro::waitFor(manager->loadConfig(false));
    // Loading without fetching also stops a refresh that is already running.
    EXPECT_FALSE(manager->isLocalModelsBackgroundSyncRunning());
}

TEST_F(AIConfigManagerTest, ARefreshRoundNeverOverlapsTheNextTick)
{
    save(local(AIProvider::lmStudio));
    FakeResponse slow = FakeResponse::json(200, R"({"data":["m1"]})");
    // Longer than the wait of 250 ms below, so both requests are still unanswered when they are
    // counted. With a tick every 10 ms, about 25 more would arrive in that time if a tick did not
    // skip a round that is still busy.
    slow.delayBeforeResponse = 400ms;
    server.on("GET", "/api/v1/models", slow);
    manager = makeManager(10ms);
    // Only the periodic refresh runs: the first fetch of all lists is done.
    QCoro::waitFor(manager->loadConfig(true));
    ASSERT_TRUE(server.waitForRequests(2));
    // The first fetch and the first round are in flight; ticks keep coming.
    QTest::qWait(250);
    EXPECT_EQ(server.requestCount(), 2);
    manager->stopLocalModelsBackgroundSync();
}

TEST_F(AIConfigManagerTest, ReaderWindowsNeverFetch)
{
    // Loading without fetching must hold for what follows too: neither a change of user nor a
    // newly saved local provider may start a request. The wait gives a stray background request
    // time to show up.
    save(local(AIProvider::lmStudio));
    QCoro::waitFor(manager->loadConfig(false));
    QCoro::waitFor(manager->setActiveSettingsUserId("u1"));
    QCoro::waitFor(manager->saveProviderConfig(local(AIProvider::ollama)));
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(manager->isLocalModelsBackgroundSyncRunning());
}

// --- API keys -------------------------------------------------------------------

TEST_F(AIConfigManagerTest, SavedKeysLiveInTheKeyringOnly)
{
    load();
    // Each provider gets a different secret, so a failed check names the one that leaked into the
    // file.
    QStringList secrets;
    for (AIProvider provider : AIProviders::all()) {
        AIConfig value = AIConfig::defaults(provider, endpoints);
        value.apiKey = QStringLiteral("secret-%1-value").arg(AIProviders::name(provider));
        secrets << value.apiKey;
        save(value);
    }
    const QString text = prefsText();
    // An empty text would contain no secret either; the checks below only mean something if the
    // file was read and has content.
    EXPECT_FALSE(text.isEmpty());
    for (const QString &secret : secrets)
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
    // One entry for each provider, the free one included.
    EXPECT_EQ(keyring.size(), 5);
    EXPECT_EQ(keyringValue(providerKey("googleAI", "apiKey")), QStringLiteral("secret-googleAI-value"));

    manager = makeManager();
    load();
    EXPECT_EQ(config(AIProvider::ollama).apiKey, QStringLiteral("secret-ollama-value"));

    // Clearing a key removes it from the keyring.
    AIConfig cleared = config(AIProvider::ollama);
    // A key of blanks counts as no key: the entry is removed from the keyring, not stored as an
    // empty one, so the number of entries falls from five to four.
    cleared.apiKey = QStringLiteral("  ");
    save(cleared);
    EXPECT_EQ(keyring.size(), 4);
    EXPECT_EQ(config(AIProvider::ollama).apiKey, QString());
}

TEST_F(AIConfigManagerTest, APlaintextKeyOfAnOlderFileMovesIntoTheKeyring)
{
    store.setString(providerKey("openai", "apiKey"), "sk-old-file");
    // A key of a user who is not active. The guest's load must move it as well, since otherwise it
    // would stay readable in the file until that user signs in.
    store.setString(providerKey("openai", "apiKey", "u7"), "sk-other-user");
    load();
    EXPECT_EQ(config(AIProvider::openai).apiKey, QStringLiteral("sk-old-file"));
    EXPECT_FALSE(store.contains(providerKey("openai", "apiKey")));
    EXPECT_FALSE(prefsText().contains("sk-"));
    EXPECT_EQ(keyringValue(providerKey("openai", "apiKey")), QStringLiteral("sk-old-file"));
    EXPECT_EQ(keyringValue(providerKey("openai", "apiKey", "u7")), QStringLiteral("sk-other-user"));
}

// The copy in the file may only be deleted once the keyring has accepted the key. In the other
// order, a refused write would lose the only copy.
TEST_F(AIConfigManagerTest, APlaintextKeyStaysWhereItIsWhenTheKeyringRefusesIt)
{
    keyring.setAvailable(false);
    store.setString(providerKey("openai", "apiKey"), "sk-old-file");
    load();
    EXPECT_EQ(config(AIProvider::openai).apiKey, QStringLiteral("sk-old-file"));
    EXPECT_EQ(store.getString(providerKey("openai", "apiKey")), QStringLiteral("sk-old-file"));
}

// The key is usable although it could not be stored, and it must not fall back to the file as
// plain text. The price is that a new manager over the same store no longer knows it.
TEST_F(AIConfigManagerTest, WithoutAKeyringANewKeyLivesInMemoryForThisRunOnly)
{
    keyring.setAvailable(false);
    load();
    AIConfig openai = AIConfig::defaults(AIProvider::openai, endpoints);
    openai.apiKey = QStringLiteral("sk-session");
    save(openai);
    EXPECT_EQ(config(AIProvider::openai).apiKey, QStringLiteral("sk-session"));
    EXPECT_FALSE(prefsText().contains("sk-session"));
    // A reload in this run still has it.
    QCoro::waitFor(manager->loadConfig(false, true));
    EXPECT_EQ(config(AIProvider::openai).apiKey, QStringLiteral("sk-session"));

    manager = makeManager();
    load();
    EXPECT_EQ(config(AIProvider::openai).apiKey, QString());
}

// The manager learns the state from its own reads and writes, so each switch of the keyring is
// followed by a save or a load before the answer is checked. The last step shows that reading
// alone is enough.
TEST_F(AIConfigManagerTest, TellsWhetherTheKeyringIsThereFromItsAnswers)
{
    load();
    EXPECT_TRUE(manager->isKeyringAvailable());
    AIConfig openai = AIConfig::defaults(AIProvider::openai, endpoints);
    openai.apiKey = QStringLiteral("sk-1");
    keyring.setAvailable(false);
    save(openai);
    EXPECT_FALSE(manager->isKeyringAvailable());
    keyring.setAvailable(true);
    save(openai);
    EXPECT_TRUE(manager->isKeyringAvailable());
    keyring.setAvailable(false);
    load();
    EXPECT_FALSE(manager->isKeyringAvailable());
}

TEST_F(AIConfigManagerTest, SignInMovesTheGuestsSettingsAndKeysToTheUser)
{
    load();
    AIConfig openai = AIConfig::defaults(AIProvider::openai, endpoints);
    openai.apiKey = QStringLiteral("sk-guest");
    openai.modelName = QStringLiteral("gpt-5.1");
    openai.isConfigured = true;
    openai.maxResponseLength = 1234;
    // Makes OpenAI the guest's active provider, which is what the transfer has to carry over to
    // the user.
    QCoro::waitFor(manager->updateConfig(openai));
    // Another store of the guest's key: an older file that kept it.
    keyring.setAvailable(false);
    QCoro::waitFor(manager->saveProviderConfig(local(AIProvider::ollama)));
    // Written past the manager, so this key exists only as plain text in the file. It tests the
    // second source of keys next to the one in the keyring.
    store.setString(providerKey("ollama", "apiKey"), "ollama-file-key");
    keyring.setAvailable(true);
    // The user already has a provider of their own; the guest's choice is expected to replace it.
    store.setString(scoped("ai_provider", "u1"), "quorvelAI");

    QCoro::waitFor(manager->transferGuestSettingsToUser(" u1 "));
    EXPECT_EQ(keyringValue(providerKey("openai", "apiKey", "u1")), QStringLiteral("sk-guest"));
    // The key is moved, not copied: after the transfer the guest has no entry left.
    EXPECT_EQ(keyringValue(providerKey("openai", "apiKey")), std::nullopt);
    // The transfer moves a key within the store it is found in. This one stays in the file under
    // the user's name until the next load of that user takes it into the keyring.
    EXPECT_EQ(store.getString(providerKey("ollama", "apiKey", "u1")), QStringLiteral("ollama-file-key"));
    EXPECT_FALSE(store.contains(providerKey("ollama", "apiKey")));
    EXPECT_EQ(store.getString(scoped("ai_provider", "u1")), QStringLiteral("openai"));
    EXPECT_FALSE(store.contains(scoped("ai_provider")));
    EXPECT_FALSE(store.contains(providerKey("openai", "modelName")));
    EXPECT_TRUE(store.contains(scoped("ai_config_last_updated", "u1")));
    // The response limit stays with the guest.
    EXPECT_TRUE(store.contains(providerKey("openai", "maxResponseLength")));
    EXPECT_FALSE(store.contains(providerKey("openai", "maxResponseLength", "u1")));

    // Loads what was transferred, which proves that the moved names are the ones the manager reads
    // for this user.
    QCoro::waitFor(manager->setActiveSettingsUserId("u1"));
    EXPECT_EQ(manager->provider(), AIProvider::openai);
    EXPECT_EQ(manager->activeModel(), QStringLiteral("gpt-5.1"));
    EXPECT_EQ(manager->currentConfig().apiKey, QStringLiteral("sk-guest"));
    EXPECT_EQ(config(AIProvider::ollama).apiKey, QStringLiteral("ollama-file-key"));
    // The file's key went into the keyring on that load.
    EXPECT_FALSE(prefsText().contains("ollama-file-key"));

    // The plain id "guest" selects the guest's settings again. These are back to the defaults,
    // because everything that named a provider or a key went to the user.
    QCoro::waitFor(manager->setActiveSettingsUserId("guest"));
    EXPECT_EQ(manager->provider(), AIProvider::quorvelAI);
    EXPECT_EQ(config(AIProvider::openai).apiKey, QString());
}

// A blank id stands for the guest, so source and target would be the same names. The stored
// provider must survive the call.
TEST_F(AIConfigManagerTest, NoTransferForTheGuestItself)
{
    store.setString(scoped("ai_provider"), "ollama");
    QCoro::waitFor(manager->transferGuestSettingsToUser("  "));
    EXPECT_EQ(store.getString(scoped("ai_provider")), QStringLiteral("ollama"));
}

TEST(AIConfigValues, CopyAndJson)
{
    const AIConfig base = AIConfig::defaults(AIProvider::ollama, AiEndpoints());
    // Only the named fields are replaced; those left out of the initializer keep the value of the
    // base.
    const AIConfig copy = base.copyWith({.apiKey = QStringLiteral("k"), .maxResponseLength = 10});
    EXPECT_EQ(copy.apiKey, QStringLiteral("k"));
    EXPECT_EQ(copy.maxResponseLength, 10);
    EXPECT_EQ(copy.provider, AIProvider::ollama);
    // Compared as one string, so the order of the fields and the form of the numbers are fixed
    // along with the values.
    EXPECT_EQ(copy.toJson().dump(),
              R"({"provider":"ollama","baseUrl":"","apiKey":"k","modelName":"","temperature":0.7,"maxTokens":1000,)"
              R"("isConfigured":false,"maxResponseLength":10})");
    EXPECT_EQ((AIModelOption{AIProvider::googleAI, "gemini-3.1-flash-lite", {}}.key()),
              QStringLiteral("googleAI::gemini-3.1-flash-lite"));
    EXPECT_EQ(AIProviders::fromName("lmStudio"), AIProvider::lmStudio);
    // Names are matched with their exact case, and an unknown one gives an empty optional instead
    // of a default provider.
    EXPECT_EQ(AIProviders::fromName("LMStudio"), std::nullopt);
}

} // namespace
