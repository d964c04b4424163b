#pragma once

#include "platform/secure_storage.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// An error answered by the identity provider (wrong password, user exists,
// bad code …) or met on the way to it. name is the provider's error type
// ("NotAuthorizedException"), or "NetworkException" when the provider could
// not be reached; what() is the text meant for the user. Neither ever holds a
// password, a token or an SRP value.
class IdentityException : public std::runtime_error
{
public:
    IdentityException(QString name, const QString &message)
        : std::runtime_error(message.toStdString())
        , _name(std::move(name))
    {
    }
    QString name() const { return _name; }
    QString message() const { return QString::fromStdString(what()); }

private:
    QString _name;
};

// The current session: whether someone is signed in and, for a user-pool
// session, its identity token or why the tokens could not be had.
struct IdentitySession
{
    bool isSignedIn = false;
    bool isUserPoolSession = false;
    std::optional<QString> idToken;
    std::optional<QString> tokensError;

    bool operator==(const IdentitySession &) const = default;
};

struct IdentityUser
{
    QString userId;
    QString username;
    bool operator==(const IdentityUser &) const = default;
};

struct IdentityUserAttribute
{
    // The key without the "custom:" prefix; isCustom tells whether it had one.
    QString key;
    bool isCustom = false;
    QString value;
    bool operator==(const IdentityUserAttribute &) const = default;
};

enum class SignInNextStep { done, confirmSignUp, other };

struct IdentitySignInResult
{
    bool isSignedIn = false;
    SignInNextStep nextStep = SignInNextStep::done;
    bool operator==(const IdentitySignInResult &) const = default;
};

enum class SignUpNextStep { done, confirmSignUp };

struct IdentitySignUpResult
{
    bool isSignUpComplete = false;
    SignUpNextStep nextStep = SignUpNextStep::done;
    std::optional<QString> userId;
    bool operator==(const IdentitySignUpResult &) const = default;
};

struct IdentityConfirmSignUpResult
{
    bool isSignUpComplete = false;
    bool operator==(const IdentityConfirmSignUpResult &) const = default;
};

// Makes the credential store of a scope (the client keeps its tokens there).
using CredentialStoreFactory = std::function<std::unique_ptr<SecureStorage>(const QString &scope)>;

// The client of the cloud identity provider's user pool that the account
// service drives. One per window engine.
class IdentityClient
{
public:
    virtual ~IdentityClient() = default;

    // Takes the configuration document (JSON text) naming the pool. Raises
    // IdentityException("AlreadyConfiguredException") when configured before,
    // and IdentityException("InvalidConfigurationException") for a document
    // without a usable pool.
    virtual void configure(const QByteArray &document, CredentialStoreFactory credentialStores) = 0;
    virtual bool isConfigured() const = 0;

    virtual QCoro::Task<IdentitySession> fetchAuthSession() = 0;
    virtual QCoro::Task<IdentityUser> getCurrentUser() = 0;
    virtual QCoro::Task<QList<IdentityUserAttribute>> fetchUserAttributes() = 0;
    virtual QCoro::Task<IdentitySignInResult> signIn(QString username, QString password) = 0;
    virtual QCoro::Task<IdentitySignUpResult> signUp(QString username, QString password,
                                                     QList<IdentityUserAttribute> attributes) = 0;
    virtual QCoro::Task<IdentityConfirmSignUpResult> confirmSignUp(QString username, QString code) = 0;
    virtual QCoro::Task<> signOut() = 0;
};
