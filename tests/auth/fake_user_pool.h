#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>

// A user-pool server on 127.0.0.1 that speaks the provider's JSON API for
// the operations the identity client uses. It plays the server side of the
// SRP sign-in (B = k*v + g^b, S = (A * v^u)^b) and accepts a sign-in only
// when the client's claim signature matches, so a client that got any step
// of the arithmetic wrong cannot sign in.
class FakeUserPool
{
public:
    static const QString poolId;   // "eu-west-1_TestPool1"
    static const QString clientId; // "test-client"

    FakeUserPool();
    ~FakeUserPool();

    QUrl endpoint() const;

    void addUser(const QString &username, const QString &password, bool confirmed = true);
    QString subOf(const QString &username) const;
    // Lifetime of issued identity tokens (default one hour), stamped against
    // the given time source.
    void setTokenLifetime(qint64 seconds);
    void setNow(const QDateTime &now);
    // The confirmation code the pool "mailed" for a signed-up user.
    QString codeFor(const QString &username) const;
    bool isConfirmed(const QString &username) const;
    QString emailAttributeOf(const QString &username) const;
    // How often each operation ("InitiateAuth", "SignUp", …) was called.
    int calls(const QString &operation) const;
    // The last sign-in's SRP values were checked and matched.
    int verifiedProofs() const;
    int rejectedProofs() const;
    // Makes every refresh fail as refused (revoked session).
    void revokeAllRefreshTokens();
    // Answers every request with a 500 and no JSON.
    void setBroken(bool broken);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};
