/*
 * Drives CognitoIdentityClient against FakeUserPool over loopback HTTP, from sign-in through
 * refresh, sign-up and sign-out to failures. Each test builds its own ClientFixture, whose pool,
 * clock and credential store outlast the clients made from it, so the server or the time can
 * change between two calls. Outcomes are checked together with the pool's counters, which show
 * what reached the server. The pool keeps its own time, so tests about expiry set it from the
 * fixture's clock.
 */
#include "fake_user_pool.h"

#include "platform/cognito_identity_client.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/user_pool_http_client.h"
#include "support/fake_clock.h"
#include "support/task_outcome.h"

#include <QCoro/QCoroTimer>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Nests the settings as an Amplify configuration file does, under auth, plugins,
// awsCognitoAuthPlugin, CognitoUserPool and Default.
QByteArray poolDocument(const QString &poolId, const QString &clientId)
{
    const QJsonObject pool{{"PoolId", poolId}, {"AppClientId", clientId}, {"Region", "eu-west-1"}};
    const QJsonObject doc{
        {"Version", "1.0"},
        {"auth", QJsonObject{{"plugins", QJsonObject{{"awsCognitoAuthPlugin",
                                                      QJsonObject{{"CognitoUserPool", QJsonObject{{"Default", pool}}}}}}}}}};
    return QJsonDocument(doc).toJson();
}

// Tests declare their clients after the fixture, so clients are destroyed before the pool and
// clock they were given.
struct ClientFixture
{
    FakeUserPool pool;
    FakeClock clock{QDateTime::currentDateTimeUtc()};
    std::shared_ptr<UserPoolHttpClient> http = std::make_shared<UserPoolHttpClient>();
    // The store outlives clients so that a "restart" finds the tokens.
    std::shared_ptr<InMemorySecureStorage> sharedStore = std::make_shared<InMemorySecureStorage>("quorvel_identity");

    // Each call gives a client that shares the store but nothing from an earlier client's memory,
    // so a second call plays a restart.
    std::unique_ptr<CognitoIdentityClient> makeClient()
    {
        auto client = std::make_unique<CognitoIdentityClient>(http, clock, pool.endpoint());
        auto shared = sharedStore;
        // The client takes a unique_ptr to its store, while the tokens must survive that client.
        // The factory therefore returns a thin Forward that passes each call on to the shared
        // store and keeps it alive through a shared_ptr.
        client->configure(poolDocument(FakeUserPool::poolId, FakeUserPool::clientId),
                          [shared](const QString &) -> std::unique_ptr<SecureStorage> {
                              struct Forward final : SecureStorage
                              {
                                  std::shared_ptr<InMemorySecureStorage> to;
                                  QString scope() const override { return to->scope(); }
                                  QCoro::Task<SecureStorageResult> read(const QString &k) override { return to->read(k); }
                                  QCoro::Task<SecureStorageResult> write(const QString &k, const QString &v) override
                                  {
                                      return to->write(k, v);
                                  }
                                  QCoro::Task<SecureStorageResult> remove(const QString &k) override
                                  {
                                      return to->remove(k);
                                  }
                              };
                              auto f = std::make_unique<Forward>();
                              f->to = shared;
                              return f;
                          });
        return client;
    }
};

} // namespace

TEST(CognitoIdentityClient, SignInProvesThePasswordAndKeepsTheSession)
{
    ClientFixture f;
    f.pool.addUser("reader@example.com", "Secret123");
    auto client = f.makeClient();

    auto result = awaitOutcome(client->signIn("reader@example.com", "Secret123"));
    ASSERT_FALSE(result.error) << result.error->toStdString();
    EXPECT_TRUE(result.value->isSignedIn);
    // The counter shows that the pool checked the SRP signature, which the signed-in flag alone
    // would not.
    EXPECT_EQ(f.pool.verifiedProofs(), 1);

    auto session = awaitOutcome(client->fetchAuthSession());
    ASSERT_TRUE(session.value);
    EXPECT_TRUE(session.value->isSignedIn);
    ASSERT_TRUE(session.value->idToken);
    const auto claims = CognitoIdentityClient::jwtClaims(*session.value->idToken);
    ASSERT_TRUE(claims);
    // The typed name is an e-mail address while the claim holds the pool's generated id, so this
    // catches a mix-up of the two.
    EXPECT_EQ(claims->value("sub").toString(), f.pool.subOf("reader@example.com"));

    auto user = awaitOutcome(client->getCurrentUser());
    ASSERT_TRUE(user.value);
    EXPECT_EQ(user.value->userId, f.pool.subOf("reader@example.com"));
    auto attributes = awaitOutcome(client->fetchUserAttributes());
    ASSERT_TRUE(attributes.value);
    bool customSeen = false;
    // The pool sends both custom:email and email. Only the first may end up with the key email and
    // the custom mark, so the plain attribute does not satisfy the loop.
    for (const auto &a : *attributes.value)
        if (a.key == "email" && a.isCustom)
            customSeen = true;
    EXPECT_TRUE(customSeen) << "custom: prefix must be stripped and marked";

    // A new client over the same credential store is still signed in.
    auto restarted = f.makeClient();
    auto again = awaitOutcome(restarted->fetchAuthSession());
    ASSERT_TRUE(again.value);
    EXPECT_TRUE(again.value->isSignedIn);
}

TEST(CognitoIdentityClient, WrongPasswordFailsTheProofWithTheProvidersMessage)
{
    ClientFixture f;
    f.pool.addUser("reader@example.com", "Secret123");
    auto client = f.makeClient();
    // Differs from the right password in its last character only, so the account is found and the
    // refusal comes from the signature check.
    auto result = awaitOutcome(client->signIn("reader@example.com", "Secret124"));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->toStdString(), "Incorrect username or password.");
    EXPECT_EQ(f.pool.rejectedProofs(), 1);
    // Both the right and the wrong password contain this word, so neither may leak into the
    // message.
    EXPECT_FALSE(result.error->contains("Secret"));
    auto session = awaitOutcome(client->fetchAuthSession());
    EXPECT_FALSE(session.value->isSignedIn);
}

TEST(CognitoIdentityClient, ExpiredTokenIsRefreshedAndARevokedRefreshSignsOut)
{
    ClientFixture f;
    f.pool.addUser("reader@example.com", "Secret123");
    // Ties the token's exp to the fixture's clock: it falls 3600 seconds after this moment.
    f.pool.setNow(f.clock.now());
    auto client = f.makeClient();
    ASSERT_TRUE(awaitOutcome(client->signIn("reader@example.com", "Secret123")).value);
    const QString first = *awaitOutcome(client->fetchAuthSession()).value->idToken;
    // The one call is the sign-in itself; fetching the session used the token already held.
    EXPECT_EQ(f.pool.calls("InitiateAuth"), 1);

    // Brings the clock to the first token's exp, so the next fetch has to refresh.
    f.clock.advanceSeconds(3600);
    // Without this the new token would be stamped with the old time and be expired on arrival.
    f.pool.setNow(f.clock.now());
    auto refreshed = awaitOutcome(client->fetchAuthSession());
    ASSERT_TRUE(refreshed.value);
    EXPECT_TRUE(refreshed.value->isSignedIn);
    EXPECT_NE(*refreshed.value->idToken, first);
    // A refresh goes through InitiateAuth too, with another AuthFlow, so the count rises to 2.
    EXPECT_EQ(f.pool.calls("InitiateAuth"), 2);

    // The pool's time can stay behind here, because the refused refresh stamps no token.
    f.clock.advanceSeconds(3600);
    f.pool.revokeAllRefreshTokens();
    auto revoked = awaitOutcome(client->fetchAuthSession());
    // A refused refresh is not an error to the caller: the session comes back signed out and the
    // stored tokens are gone.
    ASSERT_TRUE(revoked.value);
    EXPECT_FALSE(revoked.value->isSignedIn);
    EXPECT_EQ(f.sharedStore->size(), 0);
}

TEST(CognitoIdentityClient, SignUpConfirmAndSignOut)
{
    ClientFixture f;
    auto client = f.makeClient();
    // The middle value is the custom mark; with false the name goes out as plain email, which is
    // the name the pool looks for.
    const QList<IdentityUserAttribute> attrs{{"email", false, "new@example.com"}};
    auto signUp = awaitOutcome(client->signUp("new@example.com", "abcdefg1", attrs));
    ASSERT_TRUE(signUp.value);
    EXPECT_FALSE(signUp.value->isSignUpComplete);
    EXPECT_EQ(signUp.value->nextStep, SignUpNextStep::confirmSignUp);
    EXPECT_EQ(f.pool.emailAttributeOf("new@example.com"), "new@example.com");

    // The password is right, but the pool refuses unconfirmed accounts. The client has to turn
    // that refusal into a next step and not an error.
    auto unconfirmed = awaitOutcome(client->signIn("new@example.com", "abcdefg1"));
    ASSERT_TRUE(unconfirmed.value);
    EXPECT_EQ(unconfirmed.value->nextStep, SignInNextStep::confirmSignUp);

    // The pool gives each account the code 424242, so this one cannot match by chance.
    auto badCode = awaitOutcome(client->confirmSignUp("new@example.com", "000000"));
    ASSERT_TRUE(badCode.error);
    EXPECT_TRUE(badCode.error->startsWith("Invalid verification code"));
    auto confirm = awaitOutcome(client->confirmSignUp("new@example.com", f.pool.codeFor("new@example.com")));
    ASSERT_TRUE(confirm.value);
    EXPECT_TRUE(confirm.value->isSignUpComplete);

    ASSERT_TRUE(awaitOutcome(client->signIn("new@example.com", "abcdefg1")).value->isSignedIn);
    ASSERT_TRUE(awaitOutcome(client->signOut()).finished);
    // Sign-out has to do both halves: revoke the refresh token at the pool and empty the local
    // store.
    EXPECT_EQ(f.pool.calls("RevokeToken"), 1);
    EXPECT_FALSE(awaitOutcome(client->fetchAuthSession()).value->isSignedIn);
    EXPECT_EQ(f.sharedStore->size(), 0);
}

TEST(CognitoIdentityClient, TokensStayInMemoryWhenTheKeyringIsUnavailable)
{
    ClientFixture f;
    // Set before the client exists, so the store is unavailable from its first access.
    f.sharedStore->setAvailable(false);
    f.pool.addUser("reader@example.com", "Secret123");
    auto client = f.makeClient();
    ASSERT_TRUE(awaitOutcome(client->signIn("reader@example.com", "Secret123")).value->isSignedIn);
    EXPECT_TRUE(awaitOutcome(client->fetchAuthSession()).value->isSignedIn);
    // Nothing was stored, so the session fetched above can only have come from the client's
    // memory.
    EXPECT_EQ(f.sharedStore->size(), 0);
}

TEST(CognitoIdentityClient, ConfigurationAndTransportErrors)
{
    ClientFixture f;
    CognitoIdentityClient bare(f.http, f.clock, f.pool.endpoint());
    // An empty document names no pool. The failed call must also leave the client unconfigured.
    EXPECT_THROW(bare.configure("{}", {}), IdentityException);
    EXPECT_FALSE(bare.isConfigured());
    auto client = f.makeClient();
    // EXPECT_THROW would not give access to the message, so the exception is caught by hand and
    // FAIL covers the case where none comes.
    try {
        client->configure(poolDocument(FakeUserPool::poolId, FakeUserPool::clientId), {});
        FAIL() << "configured twice";
    } catch (const IdentityException &e) {
        EXPECT_TRUE(e.message().contains("AlreadyConfigured"));
    }

    // Nothing listens on the port: a network-kind error.
    CognitoIdentityClient offline(f.http, f.clock, QUrl("http://127.0.0.1:9/"));
    // The store factory is left empty, and configure must accept that.
    offline.configure(poolDocument(FakeUserPool::poolId, FakeUserPool::clientId), {});
    auto result = awaitOutcome(offline.signIn("a@b.c", "Secret123"));
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->toLower().contains("network"));

    // The pool now answers with plain text, so there is no JSON message to show and the status
    // code has to appear in the error.
    f.pool.setBroken(true);
    auto broken = awaitOutcome(client->signUp("x@y.z", "abcdefg1", {}));
    ASSERT_TRUE(broken.error);
    EXPECT_TRUE(broken.error->contains("500"));
}

TEST(CognitoIdentityClient, ACallWaitingOnTheKeyringWhenTheClientGoesEndsWithoutTouchingIt)
{
    // The keyring answers after the window (and its client) closed: the
    // waiting call must end with an error, not write into the freed client.
    struct SlowStore final : SecureStorage
    {
        QString scope() const override { return QStringLiteral("quorvel_identity"); }
        QCoro::Task<SecureStorageResult> read(const QString &) override
        {
            // Suspends the read long enough for the client to be destroyed first; the event loop
            // runs again only inside awaitOutcome.
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            // With the client still there, this answer would just mean that no session is stored.
            co_return SecureStorageResult{SecureStorageResult::Status::NotFound, std::nullopt, {}};
        }
        QCoro::Task<SecureStorageResult> write(const QString &, const QString &) override
        {
            co_return SecureStorageResult{};
        }
        QCoro::Task<SecureStorageResult> remove(const QString &) override { co_return SecureStorageResult{}; }
    };
    ClientFixture f;
    auto client = std::make_unique<CognitoIdentityClient>(f.http, f.clock, f.pool.endpoint());
    client->configure(poolDocument(FakeUserPool::poolId, FakeUserPool::clientId),
                      [](const QString &) -> std::unique_ptr<SecureStorage> { return std::make_unique<SlowStore>(); });
    // A QCoro task starts running when it is called, so the client is already inside this call
    // when reset() destroys it.
    QCoro::Task<IdentitySession> session = client->fetchAuthSession();
    client.reset();
    const auto outcome = awaitOutcome(std::move(session));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains("closed")) << outcome.error->toStdString();
}
