/*
 * Runs the settings exchange between AIConfigManager and the cloud against a local fake HTTP
 * server, and checks how the sync JSON maps to AIConfig. A fixture joins the managers to one
 * preferences file, an in-memory keyring and a fake sign-in. A sync test sets a canned answer,
 * starts an exchange, then inspects the recorded request and what reached the store, the keyring
 * and the managers. Two stored times per user steer the merge, one for the settings as a whole and
 * one for the AI part, so one can be older than the server's copy while the other is newer.
 */
#include "core/network/auth_access.h"
#include "core/network/network_http_client.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/ai_config_sync_dto.h"
#include "services/general_settings_manager.h"
#include "services/ui_settings_manager.h"
#include "support/fake_http_server.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QFile>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

const QString kCloudUser = QStringLiteral("u1");
const char kCloudSecret[] = "sk-cloud-secret-123";

// Builds the per-user form of a key, so "ai_provider" becomes "ai_provider__owner__u1". The tests
// read the store and keyring directly, so this has to match the form the managers write.
QString cloudUserKey(const QString &key)
{
    return key + QStringLiteral("__owner__") + kCloudUser;
}

// Hands out whatever token the test has put in the public field; an empty optional plays the
// signed-out user.
class CloudFakeAuth : public AuthAccess
{
public:
    std::optional<QString> token;
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        // A local: GCC 12 moves a member named in co_return out of the object.
        const std::optional<QString> value = token;
        co_return value;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

class AISettingsCloudSyncTest : public ::testing::Test
{
protected:
    // Members are initialised in the order they are declared, and the later ones need the earlier:
    // the path comes from docs, the store from the path, and the managers from the store.
    TempDocuments docs;
    FakeHttpServer server;
    QString prefsPath = docs.root() + QStringLiteral("/prefs.ini");
    PreferencesStore store{prefsPath};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    AIConfigManager manager{store, keyring, http, AiEndpoints{}};
    UISettingsManager ui{store, manager};
    GeneralSettingsManager general{store, manager};
    CloudFakeAuth auth;
    // Plays the embedding choice that the manager reads and changes through the two link
    // callbacks. An upload before any change therefore carries quorvelAI.
    QPair<QString, QString> embedding{QStringLiteral("quorvelAI"), QStringLiteral("gemini-embedding-001")};
    // Counts calls, so a test can tell "never applied" from "applied with the same value".
    int embeddingApplied = 0;

    void SetUp() override
    {
        QCoro::waitFor(manager.setActiveSettingsUserId(kCloudUser));
        QCoro::waitFor(ui.load());
        QCoro::waitFor(general.setActiveSettingsUserId(kCloudUser));
        AIConfigCloudLinks links;
        links.auth = &auth;
        links.apiBaseUrl = server.baseUrl().toString();
        links.ui = &ui;
        links.general = &general;
        // The callbacks capture the fixture and read its field at call time, so a change to
        // embedding shows up in the next upload.
        links.embeddingChoice = [this] { return embedding; };
        links.applyEmbeddingChoice = [this](const QString &provider, const QString &model) -> QCoro::Task<> {
            embedding = {provider, model};
            ++embeddingApplied;
            // Makes the lambda a coroutine; with no co_return or co_await in the body there would
            // be no task to return.
            co_return;
        };
        manager.setCloudLinks(std::move(links));
        auth.token = QStringLiteral("id-token");
    }

    // Sets the server's reply for later syncs. The settings travel as JSON text inside the JSON
    // body, hence the inner dump(): {"a":1} is sent as "{\"a\":1}". Uploads differ, as they carry
    // settings as a plain object.
    void answer(const nlohmann::json &settings, const QString &updatedAt, int status = 200)
    {
        const nlohmann::json body = {{"changed", true}, {"settings", settings.dump()}, {"updated_at", updatedAt.toStdString()}};
        server.on(QStringLiteral("POST"), QStringLiteral("/v1/settings/sync"),
                  FakeResponse::json(status, QByteArray::fromStdString(body.dump())));
    }

    // Parses the body of one recorded request, counted from 0 in order of arrival. Tests that read
    // index 1 first assert that two requests came in.
    nlohmann::json sentBody(int index = 0) const
    {
        return nlohmann::json::parse(server.requests().at(index).body.toStdString());
    }

    // A stamp that was never written reads as an empty string.
    QString stamp(const char *key) { return store.getString(cloudUserKey(QString::fromLatin1(key))).value_or(QString()); }

    // Writes both times straight to the store, past the manager, to fix what the next exchange
    // compares and sends.
    void setStamps(const QString &settings, const QString &ai)
    {
        store.setString(cloudUserKey(QStringLiteral("settings_last_updated")), settings);
        store.setString(cloudUserKey(QStringLiteral("ai_config_last_updated")), ai);
    }

    // Returns the raw file text rather than single values, so a secret stored under an unexpected
    // key would still be found. A file that can't be opened gives an empty string.
    QString prefsText()
    {
        store.reload();
        QFile file(prefsPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // For "openai" the entry read is "ai_provider_openai_apiKey__owner__u1". The result is nullopt
    // when the keyring has no such entry.
    std::optional<QString> storedKey(const char *provider)
    {
        const QString entry = cloudUserKey(QStringLiteral("ai_provider_%1_apiKey").arg(QLatin1String(provider)));
        return awaitOutcome(keyring.read(entry)).value.value().value;
    }

    // Passes the token as an argument, whereas syncNow() takes none and depends on the linked auth
    // object.
    void sync() { QCoro::waitFor(manager.syncWithCloud(QStringLiteral("id-token"))); }
};

TEST(AIConfigSyncDtoTest, ReadsMissingFieldsAsDefaultsAndWritesNoResponseLimit)
{
    AiEndpoints endpoints;
    const AIConfig read = AIConfigSyncDto::toConfig(nlohmann::json{{"provider", "openai"}}, endpoints);
    EXPECT_EQ(read.provider, AIProvider::openai);
    EXPECT_EQ(read.baseUrl, AIConfig::defaults(AIProvider::openai, endpoints).baseUrl);
    EXPECT_EQ(read.apiKey, QString());
    EXPECT_EQ(read.modelName, QString());
    EXPECT_DOUBLE_EQ(read.temperature, 0.7);
    EXPECT_EQ(read.maxTokens, 1000);
    EXPECT_FALSE(read.isConfigured);
    EXPECT_EQ(read.maxResponseLength, 8000);

    // An unknown provider name is not an error: it turns into quorvelAI.
    EXPECT_EQ(AIConfigSyncDto::toConfig(nlohmann::json{{"provider", "nonsense"}}, endpoints).provider, AIProvider::quorvelAI);
    EXPECT_EQ(AIConfigSyncDto::toConfig(nlohmann::json{{"provider", "ollama"}, {"maxResponseLength", 123}}, endpoints)
                  .maxResponseLength,
              123);

    AIConfig config = AIConfig::defaults(AIProvider::googleAI, endpoints);
    config.apiKey = QStringLiteral("k");
    config.maxResponseLength = 50;
    const nlohmann::json written = AIConfigSyncDto::fromConfig(config).toJson();
    EXPECT_EQ(written.at("provider"), "googleAI");
    EXPECT_EQ(written.at("apiKey"), "k");
    EXPECT_FALSE(written.contains("maxResponseLength"));
    // The response limit is read when present but never written, so the 50 set above is lost on
    // the way out. It is put back here so that the rest can be compared.
    EXPECT_EQ(AIConfigSyncDto::toConfig(written, endpoints).copyWith({.maxResponseLength = 50}), config);
}

TEST_F(AISettingsCloudSyncTest, FreshInstallationSendsEpochAndTakesTheServerCopy)
{
    // Each prompt template is itself JSON text kept as a string, so the list holds strings, not
    // objects.
    const nlohmann::json settings = {
        {"ai_providers", {{"openai", {{"provider", "openai"}, {"apiKey", kCloudSecret}, {"modelName", "gpt-x"},
                                      {"isConfigured", true}, {"temperature", 0.2}, {"maxTokens", 77}}}}},
        {"main_provider", "openai"},
        {"active_model", "gpt-x"},
        {"embedding_config", {{"provider", "openai"}, {"modelName", "text-embedding-3-small"}}},
        {"ai_config_updated_at", "2026-03-01T10:00:00.000Z"},
        {"ui_settings", {{"ui_language", "ja"}}},
        {"reader_settings", {{"show_left_panel", false}, {"left_panel_width", 321.5}}},
        {"prompt_templates", {"{\"id\":\"custom\"}"}},
        {"general_settings", {{"brief_ai_responses", true}, {"aux_language", "zh"}, {"auto_cloud_sync", true}}}};
    answer(settings, QStringLiteral("2026-03-01T10:00:00.000Z"));
    // Created before the first exchange, so the check at the end covers both the arrival of the
    // key and its upload.
    LogCollector logs;

    EXPECT_TRUE(QCoro::waitFor(manager.syncNow()));

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().at(0);
    EXPECT_EQ(request.headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer id-token"));
    EXPECT_EQ(request.headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
    const nlohmann::json sent = sentBody();
    // With no stamps stored, both times go out as the epoch, which makes any real server copy
    // newer.
    EXPECT_EQ(sent.at("updated_at"), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(sent.at("settings").at("ai_config_updated_at"), "1970-01-01T00:00:00.000Z");
    // Nothing has been stored for the reader yet, but the upload still holds the full set with
    // default values.
    EXPECT_EQ(sent.at("settings").at("reader_settings"),
              (nlohmann::json{{"show_floating_toolbar", true}, {"show_left_panel", true}, {"show_right_panel", true},
                    {"left_panel_width", 250.0}, {"right_panel_width", 300.0}}));
    EXPECT_EQ(sent.at("settings").at("prompt_templates"), nlohmann::json::array());
    EXPECT_EQ(sent.at("settings").at("embedding_config").at("provider"), "quorvelAI");

    EXPECT_EQ(manager.provider(), AIProvider::openai);
    EXPECT_EQ(manager.activeModel(), QStringLiteral("gpt-x"));
    // The key lands in the keyring while the provider's other fields go to the preferences, which
    // is why the file is searched for the key further down.
    EXPECT_EQ(storedKey("openai"), QString::fromLatin1(kCloudSecret));
    EXPECT_EQ(store.getInt(cloudUserKey(QStringLiteral("ai_provider_openai_maxTokens"))), 77);
    EXPECT_EQ(embedding, qMakePair(QStringLiteral("openai"), QStringLiteral("text-embedding-3-small")));
    EXPECT_EQ(ui.languageCode(), QStringLiteral("ja"));
    EXPECT_EQ(store.getBool(cloudUserKey(QStringLiteral("show_left_panel"))), false);
    EXPECT_EQ(store.getDouble(cloudUserKey(QStringLiteral("left_panel_width"))), 321.5);
    EXPECT_EQ(store.getStringList(cloudUserKey(QStringLiteral("reader_ai_prompt_templates"))),
              QStringList{QStringLiteral("{\"id\":\"custom\"}")});
    EXPECT_TRUE(general.briefAiResponses());
    EXPECT_EQ(general.auxLanguage(), QStringLiteral("zh"));
    EXPECT_EQ(stamp("settings_last_updated"), QStringLiteral("2026-03-01T10:00:00.000Z"));
    EXPECT_EQ(stamp("ai_config_last_updated"), QStringLiteral("2026-03-01T10:00:00.000Z"));
    EXPECT_TRUE(manager.lastCloudSyncResult().aiApplied);
    EXPECT_FALSE(prefsText().contains(QString::fromLatin1(kCloudSecret)));

    // The next exchange uploads the key it now holds; no log line shows it.
    server.clearRoutes();
    // The failing reply has the key as its body, so an error message that quoted the response
    // would be caught as well.
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/settings/sync"), FakeResponse::json(500, kCloudSecret));
    sync();
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(sentBody(1).at("settings").at("ai_providers").at("openai").at("apiKey"), kCloudSecret);
    // Proves that the failure was logged; without it the loop below would also pass on an empty
    // log.
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to sync settings with cloud: ")));
    for (const QString &line : logs.lines())
        EXPECT_FALSE(line.contains(QString::fromLatin1(kCloudSecret))) << line.toStdString();
}

// The server's whole copy (February 2026) is newer than the local one (January), but its AI part
// (December 2025) is older. The two are judged apart, so the reader settings and templates come in
// while the local providers stay.
TEST_F(AISettingsCloudSyncTest, OlderServerAiTimeKeepsProvidersButTakesTheRest)
{
    setStamps(QStringLiteral("2026-01-01T00:00:00.000Z"), QStringLiteral("2026-01-01T00:00:00.000Z"));
    const nlohmann::json settings = {{"ai_providers", {{"openai", {{"apiKey", "other"}, {"isConfigured", true}}}}},
                           {"main_provider", "openai"},
                           {"ai_config_updated_at", "2025-12-01T00:00:00.000Z"},
                           {"reader_settings", {{"right_panel_width", 410}}},
                           {"prompt_templates", {"{\"id\":\"mine\"}"}}};
    answer(settings, QStringLiteral("2026-02-01T00:00:00.000Z"));

    sync();

    EXPECT_EQ(manager.provider(), AIProvider::quorvelAI);
    EXPECT_EQ(storedKey("openai"), std::nullopt);
    EXPECT_EQ(embeddingApplied, 0);
    EXPECT_EQ(store.getDouble(cloudUserKey(QStringLiteral("right_panel_width"))), 410.0);
    EXPECT_EQ(store.getStringList(cloudUserKey(QStringLiteral("reader_ai_prompt_templates"))),
              QStringList{QStringLiteral("{\"id\":\"mine\"}")});
    // One millisecond past the server's time. The local state is now a mix of both sides, and this
    // stamp makes it count as newer than the server's copy.
    EXPECT_EQ(stamp("settings_last_updated"), QStringLiteral("2026-02-01T00:00:00.001Z"));
    // The AI part was not taken over, so its stamp stays as it was.
    EXPECT_EQ(stamp("ai_config_last_updated"), QStringLiteral("2026-01-01T00:00:00.000Z"));
}

TEST_F(AISettingsCloudSyncTest, ProviderWithoutKeyClearsItAndUnknownMainProviderFallsBack)
{
    AIConfig openai = AIConfig::defaults(AIProvider::openai, AiEndpoints{});
    openai.apiKey = QStringLiteral("old-key");
    openai.isConfigured = true;
    QCoro::waitFor(manager.updateConfig(openai.copyWith({.modelName = QStringLiteral("gpt-old")})));
    // Makes sure there is a key to lose; otherwise the check after the sync would prove nothing.
    ASSERT_EQ(storedKey("openai"), QStringLiteral("old-key"));
    // "providers" is the older name of the list.
    const nlohmann::json settings = {{"providers", {{"openai", {{"modelName", "gpt-new"}, {"isConfigured", true}}}}},
                           {"main_provider", "no-such-provider"}};
    // The far-off year keeps the answer newer than any stamp the update above may have written. It
    // has no ai_config_updated_at, yet the providers are applied.
    answer(settings, QStringLiteral("2099-01-01T00:00:00.000Z"));

    sync();

    // Accepts either a removed entry or an empty one as cleared.
    EXPECT_EQ(storedKey("openai").value_or(QString()), QString());
    EXPECT_EQ(QCoro::waitFor(manager.configForProvider(AIProvider::openai)).modelName, QStringLiteral("gpt-new"));
    EXPECT_EQ(manager.provider(), AIProvider::quorvelAI);
    EXPECT_EQ(manager.activeModel(), QString());
    EXPECT_EQ(store.getString(cloudUserKey(QStringLiteral("ai_provider"))), QStringLiteral("quorvelAI"));
}

TEST_F(AISettingsCloudSyncTest, BadAnswersChangeNothing)
{
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
    };
    // If applied, this would store show_left_panel as false, so the status 500 case shows that the
    // status alone is enough to reject a well-formed body.
    const nlohmann::json good = {{"reader_settings", {{"show_left_panel", false}}}};
    const QByteArray goodBody = QByteArray::fromStdString(
        nlohmann::json{{"changed", true}, {"settings", good.dump()}, {"updated_at", "2099-01-01T00:00:00.000Z"}}.dump());
    const QList<Case> cases = {
        {"status 500", 500, goodBody},
        {"malformed JSON", 200, "{\"changed\": true, \"settings\": "},
        {"settings not JSON", 200, R"({"changed": true, "settings": "{oops", "updated_at": "2099-01-01T00:00:00Z"})"},
        {"bad time", 200, R"({"changed": true, "settings": "{}", "updated_at": "yesterday"})"},
        {"not changed", 200, R"({"changed": false})"},
    };
    setStamps(QStringLiteral("2026-01-01T00:00:00.000Z"), QStringLiteral("2026-01-01T00:00:00.000Z"));
    // Taken once for all cases. The text includes the stamps, so an answer that altered nothing
    // but a time would fail too.
    const QString before = prefsText();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRoutes();
        server.on(QStringLiteral("POST"), QStringLiteral("/v1/settings/sync"), FakeResponse::json(c.status, c.body));
        sync();
        EXPECT_EQ(prefsText(), before);
    }
    // One request per case also means that a failed exchange is not retried, not even after status
    // 500.
    EXPECT_EQ(server.requestCount(), cases.size());
}

TEST_F(AISettingsCloudSyncTest, WithoutTokenNothingIsSent)
{
    auth.token.reset();
    // A usable answer is ready, so the zero count below comes from the missing token and not from
    // a missing route.
    answer(nlohmann::json::object(), QStringLiteral("2099-01-01T00:00:00.000Z"));
    EXPECT_FALSE(QCoro::waitFor(manager.syncNow()));
    QCoro::waitFor(manager.triggerSettingsSync());
    EXPECT_EQ(server.requestCount(), 0);
    // The trigger still stamps the local change, so a later exchange can tell that these settings
    // are newer.
    EXPECT_FALSE(stamp("settings_last_updated").isEmpty());
}

TEST_F(AISettingsCloudSyncTest, TriggersWhileOneRunsFoldIntoOneFollowUp)
{
    FakeResponse slow = FakeResponse::json(200, R"({"changed": false})");
    // Holds the first exchange open long enough for the next two triggers to arrive while it runs.
    slow.delayBeforeResponse = 150ms;
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/settings/sync"), slow);

    // A QCoro task starts running when it is called, not when it is awaited. The three calls
    // therefore overlap, although they are waited for in turn.
    QCoro::Task<> first = manager.triggerSettingsSync();
    QCoro::Task<> second = manager.triggerAiConfigSync();
    QCoro::Task<> third = manager.triggerSettingsSync();
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(third));

    // Three triggers give two requests: the first call's own, and one shared by the two that came
    // during it.
    ASSERT_EQ(server.requestCount(), 2);
    // The follow-up carries the stamps as they are after the last call.
    EXPECT_EQ(QString::fromStdString(sentBody(1).at("updated_at").get<std::string>()), stamp("settings_last_updated"));
}

TEST_F(AISettingsCloudSyncTest, SignInSendsTheStoredStampAndTakesTheNewerServerCopy)
{
    // The two stamps differ on purpose for the check on the sent time: mixing them up would send
    // 2024-06-01 instead of 2025-01-01.
    setStamps(QStringLiteral("2025-01-01T00:00:00.000Z"), QStringLiteral("2024-06-01T00:00:00.000Z"));
    answer(nlohmann::json{{"ui_settings", {{"ui_language", "fr"}}}}, QStringLiteral("2025-06-01T00:00:00.000Z"));

    EXPECT_TRUE(QCoro::waitFor(manager.syncNow()));

    EXPECT_EQ(sentBody().at("updated_at"), "2025-01-01T00:00:00.000Z");
    EXPECT_EQ(ui.languageCode(), QStringLiteral("fr"));
    // Here the server's time is kept exactly, without the extra millisecond used when local AI
    // settings win.
    EXPECT_EQ(stamp("settings_last_updated"), QStringLiteral("2025-06-01T00:00:00.000Z"));
}

} // namespace
