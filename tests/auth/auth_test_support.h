/*
 * Builds an account service whose surroundings are all under the test's control: configuration and
 * preferences in temporary folders, a local HTTP server for the pool settings and an identity
 * client that answers from its public fields. A test fills the fixture, calls make() and then
 * reads the same fields, the recorded calls and the preferences to see what the service did. The
 * scripted client also keeps a little state, since configuring, signing in and signing out change
 * what later calls return.
 */
#pragma once

#include "core/config/app_config.h"
#include "core/network/network_http_client.h"
#include "features/auth/auth_service.h"
#include "platform/preferences_store.h"
#include "support/fake_http_server.h"
#include "platform/identity_client.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

// An AppConfig of the given environment, read from a temporary resource root.
inline std::unique_ptr<AppConfig> makeAppConfig(QTemporaryDir &dir, const QString &env,
                                                const QString &apiBase = QStringLiteral("http://127.0.0.1:1"))
{
    // Opening a file for writing does not create missing folders, so the folder has to come first.
    QDir(dir.path()).mkpath(QStringLiteral("assets"));
    QFile file(dir.filePath(QStringLiteral("assets/config.json")));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(QJsonObject{{"env", env},
                                         {"api_base_url", apiBase},
                                         {"aws_region", "eu-west-1"},
                                         {"aws_account_id", "123456789012"}})
                   .toJson());
    // Closing flushes the text to disk before load() reads it through the same path.
    file.close();
    auto config = std::make_unique<AppConfig>(dir.path() + QLatin1Char('/'));
    // Runs an event loop until loading is done, so the caller gets a configuration that is ready
    // to use.
    QCoro::waitFor(config->load());
    return config;
}

inline QByteArray poolSettingsJson(const QString &poolId, const QString &clientId)
{
    // The additional "ignored" key makes sure that unknown settings do no harm. The compact output
    // is the same for the same ids, so tests can compare it byte for byte with the cached text.
    return QJsonDocument(QJsonObject{{"cognito_user_pool_id", poolId},
                                     {"cognito_user_pool_client_id", clientId},
                                     {"cognito_region", "eu-west-1"},
                                     {"ignored", 1}})
        .toJson(QJsonDocument::Compact);
}

// A scripted identity client for the account service's own decisions
// (error kinds, missing user data). Operations answer at once.
class ScriptedIdentityClient final : public IdentityClient
{
public:
    bool configured = false;
    int configureCalls = 0;
    QByteArray lastDocument;
    IdentitySession session;
    std::optional<QString> sessionError;
    std::optional<IdentityUser> user;
    QList<IdentityUserAttribute> attributes;
    bool attributesFail = false;
    IdentitySignInResult signInResult{true, SignInNextStep::done};
    std::optional<QString> signInError;
    // Raised as a plain error (not one of the provider).
    std::optional<QString> signInPlainError;
    IdentitySignUpResult signUpResult{false, SignUpNextStep::confirmSignUp, std::nullopt};
    // Holds the arguments as they arrived, passwords included, so a test can see whether input was
    // trimmed. Configuring and the two user queries leave no entry here.
    QStringList calls;
    // Set by signIn so checkAuthStatus afterwards sees a signed-in session.
    IdentitySession sessionAfterSignIn{true, true, std::nullopt, std::nullopt};

    void configure(const QByteArray &document, CredentialStoreFactory) override
    {
        // Counted before the check, so a rejected second attempt is visible as 2 while
        // lastDocument still holds the document that was accepted.
        ++configureCalls;
        if (configured)
            throw IdentityException("AlreadyConfiguredException", "AlreadyConfigured");
        lastDocument = document;
        configured = true;
    }
    bool isConfigured() const override { return configured; }
    QCoro::Task<IdentitySession> fetchAuthSession() override
    {
        // Noted before a scripted error is thrown, so failed attempts appear in the list as well.
        calls << "fetchAuthSession";
        if (sessionError)
            throw IdentityException("X", *sessionError);
        auto copy = session; // QCoro 0.8 moves from a co_return lvalue
        co_return copy;
    }
    QCoro::Task<IdentityUser> getCurrentUser() override
    {
        if (!user)
            throw IdentityException("SignedOutException", "no user");
        co_return *user;
    }
    QCoro::Task<QList<IdentityUserAttribute>> fetchUserAttributes() override
    {
        if (attributesFail)
            throw IdentityException("X", "attributes failed");
        auto copy = attributes; // QCoro 0.8 moves from a co_return lvalue
        co_return copy;
    }
    QCoro::Task<IdentitySignInResult> signIn(QString username, QString password) override
    {
        calls << "signIn:" + username + ":" + password;
        // When both errors are set, the provider's error wins. Either one leaves the session as it
        // was.
        if (signInError)
            throw IdentityException("NotAuthorizedException", *signInError);
        if (signInPlainError)
            throw std::runtime_error(signInPlainError->toStdString());
        // Only a completed sign-in switches the session; a result that asks for a further step
        // leaves the old one in place.
        if (signInResult.isSignedIn)
            session = sessionAfterSignIn;
        auto copy = signInResult; // QCoro 0.8 moves from a co_return lvalue
        co_return copy;
    }
    QCoro::Task<IdentitySignUpResult> signUp(QString username, QString password,
                                             QList<IdentityUserAttribute> attrs) override
    {
        // value(0) yields an empty attribute for an empty list, so a sign-up without attributes is
        // logged with a bare "=" at the end.
        calls << "signUp:" + username + ":" + password + ":" + attrs.value(0).key + "=" + attrs.value(0).value;
        auto copy = signUpResult; // QCoro 0.8 moves from a co_return lvalue
        co_return copy;
    }
    QCoro::Task<IdentityConfirmSignUpResult> confirmSignUp(QString username, QString code) override
    {
        calls << "confirm:" + username + ":" + code;
        co_return IdentityConfirmSignUpResult{true};
    }
    QCoro::Task<> signOut() override
    {
        calls << "signOut";
        // Overwrites whatever session the test had scripted. A test that wants to be signed in
        // afterwards must set it again.
        session = IdentitySession{false, true, std::nullopt, std::nullopt};
        co_return;
    }
};

// A window's account service over a scripted identity client (or a given
// one), a temporary preferences file and a fake object store.
struct ServiceFixture
{
    QTemporaryDir dir;
    QTemporaryDir resources;
    FakeHttpServer s3;
    // Built from the resources folder while the fixture is being constructed, so that folder must
    // stay declared above it.
    std::unique_ptr<AppConfig> config = makeAppConfig(resources, QStringLiteral("test"));
    std::unique_ptr<PreferencesStore> prefs =
        std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini")));
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    ScriptedIdentityClient client;
    int afterSignInCalls = 0;

    // The service receives plain pointers to the configuration, the preferences and the client, so
    // the fixture must outlive it. Passing no client selects the scripted one.
    std::unique_ptr<AuthService> make(IdentityClient *identity = nullptr)
    {
        AuthService::Dependencies deps;
        deps.config = config.get();
        deps.preferences = prefs.get();
        deps.identityClient = identity ? identity : &client;
        deps.http = http;
        deps.configUrl = s3.url(QStringLiteral("/config.json"));
        // Captures the fixture's address, so the fixture must not be copied or moved once a
        // service has been made.
        deps.afterSignIn = [this]() -> QCoro::Task<bool> {
            ++afterSignInCalls;
            co_return true;
        };
        // The stored user is read here, at creation. Preferences changed later do not alter the
        // state the service starts with.
        return std::make_unique<AuthService>(deps, AuthService::preLoad(*prefs, config->env()));
    }

    // Stores the three values that a signed-in user leaves behind. Call it before make(), or the
    // service starts without this user.
    void cacheUser(const QString &userId, const QString &email)
    {
        prefs->setBool("auth_is_signed_in", true);
        prefs->setString("auth_user_id", userId);
        prefs->setString("auth_email", email);
    }
};

