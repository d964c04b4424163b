// The embedding choice per user, its resolution into a provider, and the
// vector format shared by every embedding store.

#include "core/network/network_http_client.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_model_option.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/ai_context/embedding_vectors.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "native_bridge/native_bridge.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "support/gguf_writer.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Builds the key under which a user's setting is stored, for example
// "embedding_provider__owner__guest". No test here signs in, so the manager reads and writes the
// guest keys.
QString scoped(const QString &key, const QString &user = QStringLiteral("guest"))
{
    return key + QStringLiteral("__owner__") + user;
}

// Member order matters, because C++ builds members from top to bottom: the store needs the folder
// of docs, ai needs the store, keyring and http, and the manager needs the store and ai.
class EmbeddingConfigTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    AIConfigManager ai{store, keyring, http};
    EmbeddingConfigManager manager{store, ai};

    // Writes the raw preferences and so bypasses the trimming and defaults of setConfig(). Without
    // a model the stored model is left as it is, not cleared.
    void storeChoice(const QString &provider, const std::optional<QString> &model)
    {
        store.setString(scoped(QStringLiteral("embedding_provider")), provider);
        if (model)
            store.setString(scoped(QStringLiteral("embedding_model_name")), *model);
    }

    void load() { QCoro::waitFor(manager.load()); }

    // The flag isConfigured is set whatever the key holds. A key of spaces is therefore stored as
    // configured, which the resolver test uses to show that the key itself is looked at.
    void saveKey(AIProvider provider, const QString &key)
    {
        AIConfig config = AIConfig::defaults(provider, ai.endpoints());
        config.apiKey = key;
        config.isConfigured = true;
        QCoro::waitFor(ai.saveProviderConfig(config));
    }
};

TEST_F(EmbeddingConfigTest, DefaultIsTheCloudWithGemini)
{
    // The default is in place before load() has run, and loading from an empty store does not
    // change it.
    EXPECT_EQ(manager.config(), (EmbeddingConfig{EmbeddingProvider::quorvelAI, "gemini-embedding-001"}));
    load();
    EXPECT_EQ(manager.config(), (EmbeddingConfig{EmbeddingProvider::quorvelAI, "gemini-embedding-001"}));
    // This text form has a type prefix, unlike the stored preference, which is the bare name, such
    // as "openai".
    EXPECT_EQ(EmbeddingProviders::text(EmbeddingProvider::googleAI), "EmbeddingProvider.googleAI");
}

TEST_F(EmbeddingConfigTest, LoadTakesStoredValuesAndFallsBackPerProvider)
{
    struct Case
    {
        const char *name;
        QString provider;
        std::optional<QString> model;
        EmbeddingConfig expected;
    };
    // A blank or missing model becomes the default of its own provider, which is empty for local
    // and disabled. A model that is not blank is loaded with its leading space intact; trimming
    // happens in setConfig() and not here.
    const Case cases[] = {
        {"unknown provider", "cloud", std::nullopt, {EmbeddingProvider::quorvelAI, "gemini-embedding-001"}},
        {"blank model, openai", "openai", "   ", {EmbeddingProvider::openai, "text-embedding-3-small"}},
        {"blank model, local", "local", "", {EmbeddingProvider::local, ""}},
        {"missing model, googleAI", "googleAI", std::nullopt, {EmbeddingProvider::googleAI, "gemini-embedding-001"}},
        {"model kept as written", "openai", " text-embedding-3-large", {EmbeddingProvider::openai, " text-embedding-3-large"}},
        {"disabled", "disabled", std::nullopt, {EmbeddingProvider::disabled, ""}},
    };
    for (const Case &c : cases) {
        // storeChoice() leaves the model key alone when a case has none, so the value of the case
        // before would leak into this one.
        store.remove(scoped(QStringLiteral("embedding_model_name")));
        storeChoice(c.provider, c.model);
        // A new spy for each case starts its count at 0, so the check below means one signal per
        // load().
        QSignalSpy changed(&manager, &EmbeddingConfigManager::changed);
        load();
        EXPECT_EQ(manager.config(), c.expected) << c.name;
        EXPECT_EQ(changed.count(), 1) << c.name;
    }
}

TEST_F(EmbeddingConfigTest, SetConfigTrimsFillsTheDefaultAndStampsTheSync)
{
    const QString stamp = scoped(QStringLiteral("ai_config_last_updated"));
    QSignalSpy changed(&manager, &EmbeddingConfigManager::changed);
    // The false is triggerSync. The choice is still saved and announced, but the sync time stamp
    // is not written.
    QCoro::waitFor(manager.setConfig({EmbeddingProvider::openai, "  "}, false));
    EXPECT_EQ(manager.modelName(), "text-embedding-3-small");
    EXPECT_EQ(store.getString(scoped(QStringLiteral("embedding_provider"))), "openai");
    EXPECT_EQ(store.getString(scoped(QStringLiteral("embedding_model_name"))), "text-embedding-3-small");
    EXPECT_FALSE(store.getString(stamp)) << "no sync without triggerSync";
    // Two preferences were written but one signal was sent, so listeners see provider and model
    // change together.
    EXPECT_EQ(changed.count(), 1);

    // Leaving out the second argument asks for a sync, which writes the stamp. The spaces around
    // the model name must be gone from the result.
    QCoro::waitFor(manager.setConfig({EmbeddingProvider::googleAI, " gemini-embedding-001 "}));
    EXPECT_EQ(manager.config(), (EmbeddingConfig{EmbeddingProvider::googleAI, "gemini-embedding-001"}));
    EXPECT_TRUE(store.getString(stamp));

    // Read back by another manager of the same store.
    EmbeddingConfigManager other(store, ai);
    QCoro::waitFor(other.load());
    EXPECT_EQ(other.config(), manager.config());
}

TEST_F(EmbeddingConfigTest, GuestTransferIgnoresABlankUser)
{
    storeChoice(QStringLiteral("openai"), QStringLiteral("text-embedding-3-large"));
    // A blank name must leave the guest settings where they are; moving them would put them under
    // a key that belongs to nobody.
    QCoro::waitFor(manager.transferGuestSettingsToUser(QStringLiteral("  ")));
    EXPECT_EQ(store.getString(scoped(QStringLiteral("embedding_provider"))), "openai");
    QCoro::waitFor(manager.transferGuestSettingsToUser(QStringLiteral("u1")));
    // The transfer is a move: the guest key is gone afterwards, and the value is found under the
    // key of u1.
    EXPECT_FALSE(store.getString(scoped(QStringLiteral("embedding_provider"))));
    EXPECT_EQ(store.getString(scoped(QStringLiteral("embedding_model_name"), QStringLiteral("u1"))),
              "text-embedding-3-large");
}

TEST_F(EmbeddingConfigTest, UsableProvidersAndDefaults)
{
    EXPECT_EQ(EmbeddingConfigManager::defaultModelNameFor(EmbeddingProvider::local), "");
    EXPECT_EQ(EmbeddingConfigManager::defaultModelNameFor(EmbeddingProvider::openai), "text-embedding-3-small");
    EXPECT_EQ(EmbeddingModelOption::optionsFor(EmbeddingProvider::openai).size(), 2);
    // These three need no API key. Usable does not mean ready: local passes here without a model
    // file, while resolve() gives nothing for it until the file is there.
    for (EmbeddingProvider always : {EmbeddingProvider::local, EmbeddingProvider::quorvelAI, EmbeddingProvider::disabled})
        EXPECT_TRUE(manager.isProviderUsable(always));
    EXPECT_FALSE(manager.isProviderUsable(EmbeddingProvider::openai));
    saveKey(AIProvider::openai, QStringLiteral("sk-test"));
    EXPECT_TRUE(manager.isProviderUsable(EmbeddingProvider::openai));
    // Keys count per provider, so the OpenAI key does not make Google usable.
    EXPECT_FALSE(manager.isProviderUsable(EmbeddingProvider::googleAI));
}

TEST_F(EmbeddingConfigTest, ResolveGivesAProviderOnlyWhenItCanEmbed)
{
    LocalEmbeddingModelManager models(docs.root() + QStringLiteral("/support"));
    NativeBridge bridge;
    // The dependencies are passed as plain addresses, apart from http. The resolver is declared
    // after the objects it points to, so it is destroyed before them.
    EmbeddingProviderResolver::Dependencies deps;
    deps.config = &manager;
    deps.aiConfig = &ai;
    deps.localModel = &models;
    deps.bridge = &bridge;
    deps.http = http;
    EmbeddingProviderResolver resolver(deps);
    // One key is blank and one is merely padded. The blank one must give no provider although it
    // is flagged as configured; the padded one must resolve.
    saveKey(AIProvider::openai, QStringLiteral("   "));
    saveKey(AIProvider::googleAI, QStringLiteral(" g-key "));

    struct Case
    {
        const char *name;
        EmbeddingConfig config;
        std::optional<QString> modelId;
    };
    // A model id is the provider name, a colon and the model. The cloud puts its own model there,
    // so "other" does not show up in the id. A missing id means that resolve() must return no
    // provider.
    const Case cases[] = {
        {"cloud ignores the model", {EmbeddingProvider::quorvelAI, "other"}, "quorvelAI:gemini-embedding-001"},
        {"openai key of spaces", {EmbeddingProvider::openai, "text-embedding-3-small"}, std::nullopt},
        {"google", {EmbeddingProvider::googleAI, " gemini-embedding-001 "}, "googleAI:gemini-embedding-001"},
        {"local not downloaded", {EmbeddingProvider::local, ""}, std::nullopt},
        {"disabled", {EmbeddingProvider::disabled, ""}, std::nullopt},
    };
    for (const Case &c : cases) {
        QCoro::waitFor(manager.setConfig(c.config, false));
        // The last value() unwraps the outcome of the task. What is left is the optional that
        // resolve() returned, where empty means "cannot embed" and is not an error.
        const std::optional<ResolvedEmbeddingProvider> resolved = awaitOutcome(resolver.resolve()).value.value();
        // This has to be an ASSERT: the loop goes on to dereference c.modelId whenever a provider
        // came back.
        ASSERT_EQ(resolved.has_value(), c.modelId.has_value()) << c.name;
        if (resolved) {
            EXPECT_EQ(resolved->modelId, *c.modelId) << c.name;
            EXPECT_TRUE(resolved->provider) << c.name;
        }
    }
    // A ready local model resolves to its own, unprefixed id.
    QDir().mkpath(docs.root() + QStringLiteral("/support/embedding_models"));
    QFile model(docs.root() + QStringLiteral("/support/embedding_models/") + LocalEmbeddingModelManager::modelFileName);
    // QFile does not create folders, so opening for writing depends on the mkpath() above.
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.write(GgufWriter::embeddingModel());
    model.close();
    // The file is written and closed before init(), so the manager looks at a complete model.
    QCoro::waitFor(models.init());
    QCoro::waitFor(manager.setConfig({EmbeddingProvider::local, ""}, false));
    const std::optional<ResolvedEmbeddingProvider> local = awaitOutcome(resolver.resolve()).value.value();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->modelId, "nomic-embed-text-v1.5.Q4_K_M");

    // Replaces the key of spaces. The same provider that gave nothing in the table now resolves,
    // so the key made the difference.
    saveKey(AIProvider::openai, QStringLiteral("sk-real"));
    QCoro::waitFor(manager.setConfig({EmbeddingProvider::openai, "text-embedding-3-large"}, false));
    const std::optional<ResolvedEmbeddingProvider> openai = awaitOutcome(resolver.resolve()).value.value();
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->modelId, "openai:text-embedding-3-large");
}

TEST(EmbeddingVectorsTest, CosineCases)
{
    struct Case
    {
        const char *name;
        QVector<double> a, b;
        double expected;
    };
    // Different lengths, a zero norm and empty input give 0 and not an error or a division by
    // zero. Length does not count: (1, 2) and (2, 4) give 10 / (sqrt(5) * sqrt(20)) = 1.
    const Case cases[] = {
        {"lengths differ", {1, 0}, {1, 0, 0}, 0.0},
        {"zero norm", {0, 0}, {1, 1}, 0.0},
        {"empty", {}, {}, 0.0},
        {"parallel", {1, 2}, {2, 4}, 1.0},
        {"opposite", {1, 0}, {-3, 0}, -1.0},
        {"orthogonal", {1, 0}, {0, 5}, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(EmbeddingVectors::cosineSimilarity(c.a, c.b), c.expected, 1e-12) << c.name;
}

TEST(EmbeddingVectorsTest, BlobsKeepLengthAndFloatPrecision)
{
    // The values include one with no exact binary form, a negative, a very small one and one just
    // under the largest 32-bit float. Four values of four bytes make the 16 bytes checked below.
    const QVector<double> vector{0.1, -2.5, 1e-8, 3.4e38};
    const QByteArray blob = EmbeddingVectors::vectorToBytes(vector);
    ASSERT_EQ(blob.size(), 16);
    // Little-endian 32-bit floats: -2.5 is 0xC0200000.
    EXPECT_EQ(blob.mid(4, 4), QByteArray::fromHex("000020c0"));
    const QVector<double> back = EmbeddingVectors::vectorFromBytes(blob);
    ASSERT_EQ(back.size(), vector.size());
    // The stored form is float, so 0.1 does not come back as the same double. Comparing with the
    // value rounded to float allows an exact check.
    for (qsizetype i = 0; i < vector.size(); ++i)
        EXPECT_EQ(back[i], double(float(vector[i])));
    // 19 bytes hold four whole floats and three spare bytes, which are dropped. Two bytes alone
    // hold no float and give an empty vector.
    EXPECT_EQ(EmbeddingVectors::vectorFromBytes(blob + QByteArray("\x01\x02\x03", 3)), back) << "trailing bytes ignored";
    EXPECT_TRUE(EmbeddingVectors::vectorFromBytes(QByteArray("\x01\x02", 2)).isEmpty());
}

TEST(EmbeddingVectorsTest, ContentHashIsSha256HexOfUtf8)
{
    EXPECT_EQ(EmbeddingVectors::contentHash(QString()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A SHA-256 digest is 32 bytes, written as 64 hex digits whatever the length of the input.
    EXPECT_EQ(EmbeddingVectors::contentHash(QStringLiteral("猫")).size(), 64);
    EXPECT_NE(EmbeddingVectors::contentHash(QStringLiteral("猫")), EmbeddingVectors::contentHash(QStringLiteral("犬")));
}

} // namespace
