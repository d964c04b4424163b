#pragma once

#include "core/config/app_config.h"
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
    QDir(dir.path()).mkpath(QStringLiteral("assets"));
    QFile file(dir.filePath(QStringLiteral("assets/config.json")));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(QJsonObject{{"env", env},
                                         {"api_base_url", apiBase},
                                         {"aws_region", "eu-west-1"},
                                         {"aws_account_id", "123456789012"}})
                   .toJson());
    file.close();
    auto config = std::make_unique<AppConfig>(dir.path() + QLatin1Char('/'));
    QCoro::waitFor(config->load());
    return config;
}

inline QByteArray poolSettingsJson(const QString &poolId, const QString &clientId)
{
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
    IdentitySignUpResult signUpResult{false, SignUpNextStep::confirmSignUp, std::nullopt};
    QStringList calls;
    // Set by signIn so checkAuthStatus afterwards sees a signed-in session.
    IdentitySession sessionAfterSignIn{true, true, std::nullopt, std::nullopt};

    void configure(const QByteArray &document, CredentialStoreFactory) override
    {
        ++configureCalls;
        if (configured)
            throw IdentityException("AlreadyConfiguredException", "AlreadyConfigured");
        lastDocument = document;
        configured = true;
    }
    bool isConfigured() const override { return configured; }
    QCoro::Task<IdentitySession> fetchAuthSession() override
    {
        calls << "fetchAuthSession";
        if (sessionError)
            throw IdentityException("X", *sessionError);
        co_return session;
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
        co_return attributes;
    }
    QCoro::Task<IdentitySignInResult> signIn(QString username, QString password) override
    {
        calls << "signIn:" + username + ":" + password;
        if (signInError)
            throw IdentityException("NotAuthorizedException", *signInError);
        if (signInResult.isSignedIn)
            session = sessionAfterSignIn;
        co_return signInResult;
    }
    QCoro::Task<IdentitySignUpResult> signUp(QString username, QString password,
                                             QList<IdentityUserAttribute> attrs) override
    {
        calls << "signUp:" + username + ":" + password + ":" + attrs.value(0).key + "=" + attrs.value(0).value;
        co_return signUpResult;
    }
    QCoro::Task<IdentityConfirmSignUpResult> confirmSignUp(QString username, QString code) override
    {
        calls << "confirm:" + username + ":" + code;
        co_return IdentityConfirmSignUpResult{true};
    }
    QCoro::Task<> signOut() override
    {
        calls << "signOut";
        session = IdentitySession{false, true, std::nullopt, std::nullopt};
        co_return;
    }
};
