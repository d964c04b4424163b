/*
 * Checks how settings are settled from two JSON files, built-in defaults and environment
 * variables. The file tests write assets under a temporary root, load an AppConfig from it and
 * compare the getters; the endpoint tests pass the loaded config on to BackendEndpoints and
 * compare the addresses it derives. Environment variables belong to the whole process, so a test
 * that sets one has to put the old value back before the next test runs. Variables must be set
 * before the load, and getters read before it show the initial values instead of the files'
 * values.
 */
#include "core/config/app_config.h"
#include "core/network/backend_endpoints.h"
#include "support/scoped_env.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture object for each test, so files written by one test do not reach
// the next through docs.
class AppConfigTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    // The test main points the back end at this machine; these tests read
    // the files' addresses.
    const QByteArray savedApi = qgetenv("QUORVEL_API_BASE_URL");
    // Members are initialised before this body runs, so savedApi already holds the original value
    // when the variable is removed. Saving it any later would lose it.
    AppConfigTest() { qunsetenv("QUORVEL_API_BASE_URL"); }
    // Runs after a failed assertion too, so tests may change this variable without restoring it
    // themselves.
    ~AppConfigTest() override { qputenv("QUORVEL_API_BASE_URL", savedApi); }

    // The fixture does not create this directory; writeAsset does, on first use. A test that
    // writes nothing therefore loads without any config file.
    QString root() const { return docs.root() + QStringLiteral("/res"); }

    void writeAsset(const QString &name, const QByteArray &content) const
    {
        // Opening a file for writing does not create missing parent directories, and mkpath also
        // succeeds when the path already exists.
        QDir().mkpath(root() + QStringLiteral("/assets"));
        QFile file(root() + QStringLiteral("/assets/") + name);
        // A failed ASSERT returns from this helper only, not from the calling test, and it needs
        // the helper to return void.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // WriteOnly truncates, so a second call with the same name replaces the content. The file
        // is closed when it goes out of scope, which flushes the data before the caller loads it.
        file.write(content);
    }

    AppConfig loaded() const
    {
        AppConfig config(root());
        // load() is a coroutine; waitFor blocks until it has finished, so the returned config is
        // already settled.
        QCoro::waitFor(config.load());
        return config;
    }
};

// These are the values after a load that found nothing usable. The env differs from the one before
// loading: "dev" here, "local" on a fresh object.
void expectDefaults(const AppConfig &config)
{
    EXPECT_EQ(config.env(), QStringLiteral("dev"));
    EXPECT_EQ(config.apiBaseUrl(), AppConfig::defaultApiBaseUrl);
    EXPECT_EQ(config.awsRegion(), QStringLiteral("ap-northeast-3"));
    EXPECT_EQ(config.awsAccountId(), AppConfig::defaultAwsAccountId);
}

TEST_F(AppConfigTest, BeforeLoadTheEngineIsLocalWithDefaults)
{
    AppConfig config(root());
    EXPECT_EQ(config.env(), QStringLiteral("local"));
    EXPECT_EQ(config.awsRegion(), QStringLiteral("ap-northeast-3"));
}

TEST_F(AppConfigTest, NoFileAtAllGivesDefaults)
{
    expectDefaults(loaded());
}

TEST_F(AppConfigTest, DevelopmentFileWinsOverReleaseFile)
{
    writeAsset(QStringLiteral("config_dev.json"),
               R"({"env":"local","api_base_url":"http://127.0.0.1:9","aws_region":"eu-west-1","aws_account_id":"111111111111"})");
    // The two files disagree on env and address, so a value taken from the wrong one shows up.
    writeAsset(QStringLiteral("config.json"), R"({"env":"prod","api_base_url":"https://prod"})");
    const AppConfig config = loaded();
    EXPECT_EQ(config.env(), QStringLiteral("local"));
    EXPECT_EQ(config.apiBaseUrl(), QStringLiteral("http://127.0.0.1:9"));
    EXPECT_EQ(config.awsRegion(), QStringLiteral("eu-west-1"));
    EXPECT_EQ(config.awsAccountId(), QStringLiteral("111111111111"));
}

TEST_F(AppConfigTest, PartialFileTakesDefaultsForTheRest)
{
    // Defaults are filled in key by key: the address comes from the file while the three absent
    // keys keep their built-in values.
    writeAsset(QStringLiteral("config.json"), R"({"api_base_url":"https://api.example.test"})");
    const AppConfig config = loaded();
    EXPECT_EQ(config.env(), QStringLiteral("dev"));
    EXPECT_EQ(config.apiBaseUrl(), QStringLiteral("https://api.example.test"));
    EXPECT_EQ(config.awsRegion(), QStringLiteral("ap-northeast-3"));
    EXPECT_EQ(config.awsAccountId(), AppConfig::defaultAwsAccountId);
}

// A development file that cannot be used in full is ignored in full: nothing
// of it leaks into the values taken from the release file.
TEST_F(AppConfigTest, UnusableDevelopmentFileFallsBackToReleaseFile)
{
    const struct
    {
        const char *name;
        QByteArray devContent;
    } cases[] = {
        {"number where a string belongs", R"({"env":5,"api_base_url":"http://leak"})"},
        {"null value", R"({"env":null})"},
        {"nested object", R"({"aws_region":{"name":"x"}})"},
        {"array instead of object", R"(["env","local"])"},
        {"broken JSON", R"({"env":"local",)"},
        {"empty file", ""},
    };
    writeAsset(QStringLiteral("config.json"), R"({"env":"prod","aws_region":"us-east-1"})");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeAsset(QStringLiteral("config_dev.json"), c.devContent);
        const AppConfig config = loaded();
        EXPECT_EQ(config.env(), QStringLiteral("prod"));
        EXPECT_EQ(config.apiBaseUrl(), AppConfig::defaultApiBaseUrl);
        EXPECT_EQ(config.awsRegion(), QStringLiteral("us-east-1"));
    }
}

// Loads the same object twice on purpose. The second load must reset env from "prod" to "dev" and
// the region from "us-east-1" to the default, not keep what the first load stored.
TEST_F(AppConfigTest, BothFilesUnusableGivesDefaultsEvenAfterAnEarlierLoad)
{
    writeAsset(QStringLiteral("config.json"), R"({"env":"prod","aws_region":"us-east-1"})");
    AppConfig config(root());
    QCoro::waitFor(config.load());
    ASSERT_EQ(config.env(), QStringLiteral("prod"));

    writeAsset(QStringLiteral("config_dev.json"), R"({"env":true})");
    // The account id must be a JSON string; a bare number makes the whole file unusable.
    writeAsset(QStringLiteral("config.json"), R"({"aws_account_id":123456789012})");
    QCoro::waitFor(config.load());
    expectDefaults(config);
}

// Uses plain TEST, without the fixture's temporary root, because it examines the resources
// compiled into the binary.
TEST(AppConfigResources, DevelopmentFileIsEmbeddedOnlyInDevelopmentBuilds)
{
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/assets/config.json")));
    AppConfig config;
    QCoro::waitFor(config.load());
#ifdef QUORVEL_DEV_BUILD
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/assets/config_dev.json")));
    EXPECT_EQ(config.env(), QStringLiteral("local"));
#else
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/assets/config_dev.json")));
    EXPECT_EQ(config.env(), QStringLiteral("prod"));
#endif
    EXPECT_FALSE(config.apiBaseUrl().endsWith(QLatin1Char('/')));
}

} // namespace

TEST_F(AppConfigTest, IdentityAddressesFromTheEnvironmentOnlyOnThisMachine)
{
    const QByteArray savedConfig = qgetenv("QUORVEL_IDENTITY_CONFIG_URL");
    const QByteArray savedPool = qgetenv("QUORVEL_USER_POOL_ENDPOINT");
    struct Case
    {
        QByteArray value;
        QString expected;
    };
    // Accepted values have a loopback host, by name, IPv4 or IPv6, and come back unchanged,
    // trailing slash included. The host must match as a whole: "127.0.0.1.example.com" merely
    // begins like a loopback address and gives an empty URL.
    const Case cases[] = {
        {"http://127.0.0.1:8080/config.json", "http://127.0.0.1:8080/config.json"},
        {"https://localhost:9443/", "https://localhost:9443/"},
        {"http://[::1]:81/", "http://[::1]:81/"},
        {"https://evil.example.com/config.json", ""},
        {"http://127.0.0.1.example.com/", ""},
        {"file:///tmp/config.json", ""},
        {"not a url", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.constData());
        qputenv("QUORVEL_IDENTITY_CONFIG_URL", c.value);
        qputenv("QUORVEL_USER_POOL_ENDPOINT", c.value);
        const AppConfig config = loaded();
        EXPECT_EQ(config.identityConfigUrl().toString(), c.expected);
        EXPECT_EQ(config.userPoolEndpoint().toString(), c.expected);
    }
    // The fixture restores only the API address, so these two are put back by hand. EXPECT
    // failures do not leave the test early and still reach this point.
    qputenv("QUORVEL_IDENTITY_CONFIG_URL", savedConfig);
    qputenv("QUORVEL_USER_POOL_ENDPOINT", savedPool);
}

TEST_F(AppConfigTest, GaijiShardsComeFromTheResourceHostUnlessALoopbackAddressIsGiven)
{
    struct Case
    {
        QByteArray value;
        QString expected;
    };
    const Case cases[] = {
        {"", "https://resources.quorvel.app/aozora_gaiji"},
        {"http://127.0.0.1:8080/gaiji/", "http://127.0.0.1:8080/gaiji"},
        {"https://evil.example.com/gaiji", "https://resources.quorvel.app/aozora_gaiji"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.constData());
        // The test main points the resource host at a closed local port.
        ScopedEnv host("QUORVEL_RESOURCE_HOST_URL", "");
        ScopedEnv env("QUORVEL_GAIJI_BASE_URL", c.value);
        EXPECT_EQ(BackendEndpoints::fromConfig(loaded()).gaijiBaseUrl, c.expected);
    }
}

TEST_F(AppConfigTest, ResourceHostFromTheEnvironmentOnlyOnThisMachine)
{
    struct Case
    {
        QByteArray host;
        QByteArray gaiji;
        QString expectedHost;
        QString expectedGaiji;
    };
    // Without its own address, the gaiji base is the resource host plus "/aozora_gaiji", so the
    // second row moves both. In the third row the gaiji variable wins over the derived path, and
    // in the last a host outside this machine is ignored for both.
    const Case cases[] = {
        {"", "", "https://resources.quorvel.app", "https://resources.quorvel.app/aozora_gaiji"},
        {"http://127.0.0.1:8080/", "", "http://127.0.0.1:8080", "http://127.0.0.1:8080/aozora_gaiji"},
        {"http://127.0.0.1:8080", "http://localhost:9/g", "http://127.0.0.1:8080", "http://localhost:9/g"},
        {"https://resources.example.com", "", "https://resources.quorvel.app",
         "https://resources.quorvel.app/aozora_gaiji"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host.constData());
        ScopedEnv host("QUORVEL_RESOURCE_HOST_URL", c.host);
        ScopedEnv gaiji("QUORVEL_GAIJI_BASE_URL", c.gaiji);
        const BackendEndpoints endpoints = BackendEndpoints::fromConfig(loaded());
        EXPECT_EQ(endpoints.resourceHostUrl, c.expectedHost);
        EXPECT_EQ(endpoints.gaijiBaseUrl, c.expectedGaiji);
    }
}

TEST_F(AppConfigTest, BackEndAddressFromTheEnvironmentOnlyOnThisMachine)
{
    writeAsset(QStringLiteral("config.json"), R"({"env":"prod","api_base_url":"https://prod"})");
    const std::pair<QByteArray, QString> cases[] = {
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"http://localhost:9/", "http://localhost:9"},
        {"https://api.example.com", "https://prod"},
        {"", "https://prod"},
    };
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(value.constData());
        qputenv("QUORVEL_API_BASE_URL", value);
        const AppConfig config = loaded();
        EXPECT_EQ(config.apiBaseUrl(), expected);
        EXPECT_EQ(config.env(), QStringLiteral("prod"));
    }
    // A local back end named by the file stays.
    writeAsset(QStringLiteral("config.json"), R"({"env":"test","api_base_url":"http://127.0.0.1:4567"})");
    // The ports differ, 1 here and 4567 in the file, so the result tells which source won.
    qputenv("QUORVEL_API_BASE_URL", "http://127.0.0.1:1");
    EXPECT_EQ(loaded().apiBaseUrl(), QStringLiteral("http://127.0.0.1:4567"));
}
