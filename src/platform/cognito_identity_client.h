#pragma once

#include "platform/identity_client.h"

#include <QJsonObject>
#include <QUrl>

#include <memory>

class Clock;
class HttpClient;

// The user-pool client over the provider's JSON API (one POST per operation,
// the operation named in "X-Amz-Target"). Sign-in runs USER_SRP_AUTH and
// answers the PASSWORD_VERIFIER challenge with CognitoSrp, so the password
// never leaves the machine.
//
// Tokens: kept in memory and written (as one JSON value) to the credential
// store of the scope "quorvel_identity". When the store is unavailable they
// stay in memory for the session only. An identity token that expires within
// a minute is refreshed with the refresh token before it is handed out; a
// refresh that the pool refuses signs the client out.
class CognitoIdentityClient final : public IdentityClient
{
public:
    static const QString credentialScope;

    // endpoint: where the pool's API is; empty means the provider's regional
    // endpoint for the configured region (tests pass a local server).
    CognitoIdentityClient(std::shared_ptr<HttpClient> http, const Clock &clock, QUrl endpoint = {});
    ~CognitoIdentityClient() override;

    void configure(const QByteArray &document, CredentialStoreFactory credentialStores) override;
    bool isConfigured() const override { return _configured; }

    QCoro::Task<IdentitySession> fetchAuthSession() override;
    QCoro::Task<IdentityUser> getCurrentUser() override;
    QCoro::Task<QList<IdentityUserAttribute>> fetchUserAttributes() override;
    QCoro::Task<IdentitySignInResult> signIn(QString username, QString password) override;
    QCoro::Task<IdentitySignUpResult> signUp(QString username, QString password,
                                             QList<IdentityUserAttribute> attributes) override;
    QCoro::Task<IdentityConfirmSignUpResult> confirmSignUp(QString username, QString code) override;
    QCoro::Task<> signOut() override;

    QString poolId() const { return _poolId; }
    QString clientId() const { return _clientId; }
    QString region() const { return _region; }

    // The claims (payload) of a JWT, or none when it is not three parts of
    // URL-safe Base64 with a JSON object in the middle.
    static std::optional<QJsonObject> jwtClaims(const QString &token);

private:
    struct Tokens
    {
        QString idToken;
        QString accessToken;
        QString refreshToken;
    };

    // operation: the API name ("InitiateAuth"); body: its JSON request.
    QCoro::Task<QJsonObject> _call(const char *operation, QJsonObject body);
    QCoro::Task<> _loadTokens();
    QCoro::Task<> _storeTokens();
    QCoro::Task<> _clearTokens();
    // Valid tokens (refreshed when needed) or none when signed out.
    QCoro::Task<std::optional<Tokens>> _validTokens();
    QCoro::Task<QJsonObject> _passwordVerifier(QString username, QString password);
    QString _poolName() const;
    void _requireConfigured() const;

    std::shared_ptr<HttpClient> _http;
    const Clock &_clock;
    QUrl _endpoint;
    bool _configured = false;
    QString _poolId;
    QString _clientId;
    QString _region;
    std::unique_ptr<SecureStorage> _store;
    bool _loaded = false;
    // Cleared by the destructor: a secure-storage read may answer after the
    // window (and this client) is gone.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::optional<Tokens> _tokens;
};
