/*
 * Drives the account service through configuration, session checks, sign-up, sign-in and sign-out,
 * and checks both its answers and what it leaves in the preferences. Each test prepares a
 * ServiceFixture first, with routes, cached values and scripted answers, and then calls make(),
 * because the service takes its starting user from the preferences at that moment. Most tests use
 * the scripted identity client to force a particular answer; the account test puts a real identity
 * client in front of a fake user pool instead. Results of the asynchronous calls are collected
 * with awaitOutcome, which keeps an error as a value that can be compared.
 */
#include "auth_test_support.h"
#include "fake_user_pool.h"

#include "core/network/network_http_client.h"
#include "features/auth/auth_service.h"
#include "platform/cognito_identity_client.h"
#include "platform/preferences_store.h"
#include "platform/user_pool_http_client.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The shared settings for tests that never talk to a user pool. Their pool id is searched for
// later to tell which settings the client received.
const QByteArray kSettings = poolSettingsJson("eu-west-1_Abc", "client-1");

} // namespace

TEST(AuthServiceConfig, DownloadsCachesAndConfiguresOnce)
{
    ServiceFixture f;
    f.s3.on("GET", "/config.json", FakeResponse::json(200, kSettings));
    auto service = f.make();
    QSignalSpy changes(service.get(), &AuthService::changed);

    // Two concurrent inits share one run.
    auto first = service->init();
    // Called before the first result is awaited, so the second call meets a run that is still in
    // progress. A second download or a second configure call would show up in the counts below.
    auto second = service->init();
    EXPECT_TRUE(service->isLoading());
    EXPECT_FALSE(awaitOutcome(std::move(first)).error);
    EXPECT_FALSE(awaitOutcome(std::move(second)).error);
    EXPECT_EQ(f.s3.requestCount(), 1);
    EXPECT_EQ(f.client.configureCalls, 1);
    EXPECT_TRUE(service->isInitialized());
    EXPECT_FALSE(service->isLoading());
    // The downloaded text is cached exactly as served, under a key that ends in the fixture's
    // environment name, "test".
    EXPECT_EQ(f.prefs->getString("s3_config_cache_test"), QString::fromUtf8(kSettings));
    // Qt returns an empty object for a missing key, so a wrong nesting at any level ends as an
    // empty PoolId in the comparison below and not as a crash.
    const QJsonObject pool = QJsonDocument::fromJson(f.client.lastDocument)
                                 .object()["auth"].toObject()["plugins"].toObject()["awsCognitoAuthPlugin"]
                                 .toObject()["CognitoUserPool"].toObject()["Default"].toObject();
    EXPECT_EQ(pool["PoolId"].toString(), "eu-west-1_Abc");
    EXPECT_EQ(pool["AppClientId"].toString(), "client-1");
    EXPECT_EQ(QJsonDocument::fromJson(f.client.lastDocument).object()["Version"].toString(), "1.0");
    // Only a lower bound, so the service remains free to signal more often while it initialises.
    EXPECT_GE(changes.count(), 2);
}

TEST(AuthServiceConfig, CachedSettingsAreUsedAndRefreshedOnlyWhenChanged)
{
    struct Case
    {
        const char *name;
        QByteArray cached;
        QByteArray served;
        int expectedDownloadsBeforeConfigure;
        QByteArray expectedCacheAfter;
    };
    const QByteArray newer = poolSettingsJson("eu-west-1_New", "client-2");
    // A usable cache needs no download before configuring, so init() succeeds from it and one
    // request follows in the background. An unparsable cache costs one download for the
    // configuration plus the background refresh, two requests in all. In each case the cache ends
    // up with the text that was served.
    const Case cases[] = {
        {"valid cache, same text served", kSettings, kSettings, 0, kSettings},
        {"valid cache, newer text served", kSettings, newer, 0, newer},
        {"unparsable cache", "{not json", kSettings, 1, kSettings},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture f;
        f.prefs->setString("s3_config_cache_test", QString::fromUtf8(c.cached));
        f.s3.on("GET", "/config.json", FakeResponse::json(200, c.served));
        auto service = f.make();
        // The first request (if any) is the configuration download itself.
        EXPECT_FALSE(awaitOutcome(service->init()).error);
        EXPECT_EQ(f.client.configureCalls, 1);
        if (c.expectedDownloadsBeforeConfigure == 0) {
            // Background refresh after a start from the cache.
            ASSERT_TRUE(f.s3.waitForRequests(1));
            // Leaves time for an unwanted second request to arrive before the count is checked.
            QTest::qWait(50);
            EXPECT_EQ(f.s3.requestCount(), 1);
            // In the second case the cache moves on to eu-west-1_New while the client still holds
            // eu-west-1_Abc. The new settings are only stored, not applied to the client that is
            // already configured.
            EXPECT_TRUE(QString::fromUtf8(f.client.lastDocument).contains("eu-west-1_Abc"))
                << "the running client keeps the cached settings";
        } else {
            // Downloaded for the configuration, then refreshed in the
            // background because a cached text was present.
            EXPECT_TRUE(f.s3.waitForRequests(2));
        }
        // Polls with the event loop running, because the background refresh writes the cache some
        // time after init() has returned.
        QTRY_COMPARE(f.prefs->getString("s3_config_cache_test").value_or(QString()), QString::fromUtf8(c.expectedCacheAfter));
    }
}

TEST(AuthServiceConfig, FailedDownloadLeavesInitRetryable)
{
    ServiceFixture f;
    // Written before make(), since the service reads the stored user when it is created.
    f.cacheUser("u-1", "a@b.c");
    f.s3.on("GET", "/config.json", FakeResponse::json(503, "{}"));
    auto service = f.make();
    auto failed = awaitOutcome(service->init());
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, "Failed to load S3 config. Status: 503");
    EXPECT_FALSE(service->isInitialized());
    EXPECT_FALSE(service->isLoading());
    // The cached user stays; no token while not initialised.
    EXPECT_TRUE(service->isSignedIn());
    EXPECT_EQ(service->userId(), "u-1");
    // The outcome holds a value and that value is an empty optional: asking for a token too early
    // is no error.
    EXPECT_FALSE(awaitOutcome(service->getIdToken()).value->has_value());

    // The 503 route is removed first, and then the same service object is started again. This
    // proves that the failed run was not remembered as the result of init().
    f.s3.clearRoutes();
    f.s3.on("GET", "/config.json", FakeResponse::json(200, kSettings));
    EXPECT_FALSE(awaitOutcome(service->init()).error);
    EXPECT_TRUE(service->isInitialized());
}

TEST(AuthServiceStatus, SessionErrorsByKind)
{
    struct Case
    {
        const char *error;
        bool keepsCachedUser;
    };
    // The scripted client throws all of these with the same code, so the message text alone
    // decides. Connection trouble says nothing about the account and keeps the cached user, so a
    // start without network does not sign anyone out. A refusal or an unknown error removes the
    // user.
    const Case cases[] = {
        {"SocketException: connection refused", true},
        {"Network error while reaching the identity provider: timed out", true},
        {"Failed to host lookup", true},
        {"NotAuthorizedException: refresh revoked", false},
        {"Something else broke", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        ServiceFixture f;
        f.cacheUser("u-1", "a@b.c");
        // With valid settings in the cache the configuration cannot fail, so the session error is
        // the only trouble in this run.
        f.prefs->setString("s3_config_cache_test", QString::fromUtf8(kSettings));
        f.s3.on("GET", "/config.json", FakeResponse::json(200, kSettings));
        f.client.sessionError = QString::fromLatin1(c.error);
        auto service = f.make();
        // init() itself succeeds for every kind of session error; only the sign-in state differs.
        EXPECT_FALSE(awaitOutcome(service->init()).error);
        EXPECT_EQ(service->isSignedIn(), c.keepsCachedUser);
        EXPECT_EQ(service->userId().has_value(), c.keepsCachedUser);
        // Memory and preferences have to agree, otherwise a user dropped here would be back at the
        // next start.
        EXPECT_EQ(f.prefs->contains("auth_user_id"), c.keepsCachedUser);
        EXPECT_EQ(f.prefs->contains("auth_email"), c.keepsCachedUser);
    }
}

TEST(AuthServiceStatus, UserFieldsFallBackThroughAttributesTokenAndCache)
{
    const QByteArray claims = QJsonDocument(QJsonObject{{"sub", "sub-from-token"}, {"cognito:username", "name-from-token"}})
                                  .toJson(QJsonDocument::Compact)
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Three parts joined by dots, with the claims in the middle as unpadded URL-safe Base64, the
    // form a JWT uses. The outer parts are mere filler, so the fields must come from the middle
    // part.
    const QString token = "h." + QString::fromLatin1(claims) + ".s";
    struct Case
    {
        const char *name;
        std::optional<IdentityUser> user;
        QList<IdentityUserAttribute> attributes;
        std::optional<QString> idToken;
        QString expectedUserId;
        QString expectedEmail;
    };
    // Sources are tried from best to weakest. A mail attribute flagged true is passed over even
    // though it comes first, so "mail@x" wins over "custom@x". Without attributes the user name
    // serves as e-mail, then come the token claims "sub" and "cognito:username". A token that has
    // two parts instead of three is ignored and the cached values are used.
    const Case cases[] = {
        {"user and attributes", IdentityUser{"sub-1", "name-1"}, {{"email", true, "custom@x"}, {"email", false, "mail@x"}},
         std::nullopt, "sub-1", "mail@x"},
        {"user only", IdentityUser{"sub-1", "name-1"}, {}, std::nullopt, "sub-1", "name-1"},
        {"token claims", std::nullopt, {}, token, "sub-from-token", "name-from-token"},
        {"token of two parts", std::nullopt, {}, QString("a.b"), "cached-id", "cached@x"},
        {"nothing anywhere", std::nullopt, {}, std::nullopt, "cached-id", "cached@x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture f;
        f.cacheUser("cached-id", "cached@x");
        f.prefs->remove("auth_email");
        f.prefs->setString("auth_email", "cached@x");
        f.s3.on("GET", "/config.json", FakeResponse::json(200, kSettings));
        f.client.session = IdentitySession{true, true, c.idToken, std::nullopt};
        f.client.user = c.user;
        f.client.attributes = c.attributes;
        auto service = f.make();
        // A signed-out start so the cached e-mail does not pre-fill the field.
        EXPECT_FALSE(awaitOutcome(service->signOut()).error);
        // Set again because signOut() on the scripted client replaced the session with a
        // signed-out one.
        f.client.session = IdentitySession{true, true, c.idToken, std::nullopt};
        EXPECT_FALSE(awaitOutcome(service->init()).error);
        // signOut cleared the stored user; the fallback reads the values
        // the service started with.
        EXPECT_TRUE(service->isSignedIn());
        EXPECT_EQ(service->userId().value_or(""), c.expectedUserId);
        EXPECT_EQ(service->email().value_or(""), c.expectedEmail);
    }
}

TEST(AuthServiceAccount, SignInUpConfirmOutAgainstTheFakePool)
{
    ServiceFixture f;
    FakeUserPool pool;
    FakeClock clock(QDateTime::currentDateTimeUtc());
    // The real client logic runs here and only its endpoint is the fake pool. Pool, clock and
    // client are declared before the service and therefore outlive it.
    CognitoIdentityClient identity(std::make_shared<UserPoolHttpClient>(), clock, pool.endpoint());
    f.s3.on("GET", "/config.json", FakeResponse::json(200, poolSettingsJson(FakeUserPool::poolId, FakeUserPool::clientId)));
    auto service = f.make(&identity);
    EXPECT_FALSE(awaitOutcome(service->init()).error);
    EXPECT_FALSE(service->isSignedIn());

    // Blanks around the e-mail address must be cut off before it reaches the pool; the lookup
    // below uses the bare address. The same is checked for the confirmation code and again at
    // sign-in.
    auto up = awaitOutcome(service->signUp("  new@example.com ", "abcdefg1"));
    ASSERT_TRUE(up.value);
    EXPECT_EQ(up.value->nextStep, SignUpNextStep::confirmSignUp);
    EXPECT_EQ(pool.emailAttributeOf("new@example.com"), "new@example.com");
    auto confirm = awaitOutcome(service->confirmSignUp("new@example.com ", " " + pool.codeFor("new@example.com") + " "));
    ASSERT_TRUE(confirm.value);
    EXPECT_TRUE(pool.isConfirmed("new@example.com"));

    auto in = awaitOutcome(service->signIn(" new@example.com", "abcdefg1"));
    ASSERT_TRUE(in.value) << in.error->toStdString();
    EXPECT_TRUE(in.value->isSignedIn);
    EXPECT_TRUE(service->isSignedIn());
    EXPECT_EQ(service->userId(), pool.subOf("new@example.com"));
    EXPECT_EQ(service->email(), "new@example.com");
    EXPECT_EQ(f.prefs->getString("auth_user_id"), pool.subOf("new@example.com"));
    // The hook has run once for this sign-in; neither init() nor sign-up has called it.
    EXPECT_EQ(f.afterSignInCalls, 1);
    auto token = awaitOutcome(service->getIdToken());
    ASSERT_TRUE(token.value && token.value->has_value());
    EXPECT_EQ(CognitoIdentityClient::jwtClaims(**token.value)->value("sub").toString(), pool.subOf("new@example.com"));
    // No secret reaches the preferences file.
    QFile prefsFile(f.prefs->filePath());
    f.prefs->reload();
    ASSERT_TRUE(prefsFile.open(QIODevice::ReadOnly));
    const QByteArray stored = prefsFile.readAll();
    EXPECT_FALSE(stored.contains("abcdefg1"));
    // The first 20 characters are enough to detect the token, even if only a part of it had been
    // written.
    EXPECT_FALSE(stored.contains(token.value->value().toUtf8().left(20)));

    EXPECT_FALSE(awaitOutcome(service->signOut()).error);
    EXPECT_FALSE(service->isSignedIn());
    EXPECT_FALSE(f.prefs->contains("auth_user_id"));
    // Signing out removes the user id but leaves the signed-in flag readable as false.
    EXPECT_EQ(f.prefs->getBool("auth_is_signed_in"), false);
    EXPECT_FALSE(awaitOutcome(service->getIdToken()).value->has_value());

    auto wrong = awaitOutcome(service->signIn("new@example.com", "abcdefg2"));
    ASSERT_TRUE(wrong.error);
    EXPECT_EQ(*wrong.error, "Incorrect username or password.");
    // The loading flag must also be cleared on the error path, or the service would look busy
    // after a wrong password.
    EXPECT_FALSE(service->isLoading());
}

TEST(AuthServiceAccount, PopupFlagAndPendingIntent)
{
    ServiceFixture f;
    auto service = f.make();
    int ran = 0;
    // The captured reference lives in the lambda object and not in the coroutine it starts, so the
    // lambda must exist for as long as the task runs. Keeping it in a named local also lets it be
    // registered twice.
    auto intent = [&ran]() -> QCoro::Task<> {
        ++ran;
        co_return;
    };
    service->setPendingLoginIntent(intent);
    service->setShowLoginPopup(true, QStringLiteral("Sign in to sync"));
    EXPECT_TRUE(service->showLoginPopup());
    EXPECT_EQ(service->loginPopupPrompt(), "Sign in to sync");
    service->setShowLoginPopup(false);
    EXPECT_FALSE(service->loginPopupPrompt());
    EXPECT_FALSE(service->pendingLoginIntent()) << "closing while signed out drops the action";

    // While signed in the action survives the close and runs once.
    f.s3.on("GET", "/config.json", FakeResponse::json(200, kSettings));
    // Signed in without a token, which is enough here because the user comes from the scripted
    // client.
    f.client.session = IdentitySession{true, true, std::nullopt, std::nullopt};
    f.client.user = IdentityUser{"u", "n"};
    EXPECT_FALSE(awaitOutcome(service->init()).error);
    // Registered anew, since closing the popup while signed out dropped the first one.
    service->setPendingLoginIntent(intent);
    service->setShowLoginPopup(false);
    EXPECT_TRUE(service->pendingLoginIntent());
    EXPECT_TRUE(awaitOutcome(service->replayPendingLoginIntent()).finished);
    // The second replay finishes normally but finds nothing left to do, so the counter stays at 1.
    EXPECT_TRUE(awaitOutcome(service->replayPendingLoginIntent()).finished);
    EXPECT_EQ(ran, 1);
}
