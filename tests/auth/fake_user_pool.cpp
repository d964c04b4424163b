/*
 * Runs an HTTP server on a loopback port that answers sign-in, sign-up, refresh and revocation
 * requests out of in-memory maps. A password sign-in takes two requests: InitiateAuth stores a
 * challenge under a fresh secret block, and RespondToAuthChallenge takes it back out, recomputes
 * the session key and compares signatures. Requests run on server threads while the test calls
 * setters and getters from its own, so both sides take the same mutex. Big numbers travel between
 * the helpers as hex strings; modular arithmetic goes straight to OpenSSL, while k, x, u, the key
 * and the signature come from CognitoSrp.
 */
#include "fake_user_pool.h"

#include "support/fake_http_server.h"

#include "platform/cognito_srp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <mutex>
#include <thread>

const QString FakeUserPool::poolId = QStringLiteral("eu-west-1_TestPool1");
const QString FakeUserPool::clientId = QStringLiteral("test-client");

namespace {

// The result has two characters for each byte asked for, so randomHex(16) is 32 characters long.
QString randomHex(int bytes)
{
    QByteArray data(bytes, 0);
    RAND_bytes(reinterpret_cast<unsigned char *>(data.data()), bytes);
    return QString::fromLatin1(data.toHex());
}

// Server-side arithmetic, written against OpenSSL directly rather than
// through the client's helpers it checks.
struct Big
{
    // BN_hex2bn fills a BIGNUM that already exists, so the one allocated here is the one the
    // destructor frees.
    BIGNUM *n = BN_new();
    Big() = default;
    explicit Big(const QString &hex) { BN_hex2bn(&n, hex.toLatin1().constData()); }
    ~Big() { BN_free(n); }
    // An object copied from another would hold the same pointer and free it a second time.
    Big(const Big &) = delete;
    QString hex() const
    {
        // OpenSSL allocates the text, so it goes back through OPENSSL_free once copied. BN_bn2hex
        // writes upper-case digits, hence the lowering.
        char *text = BN_bn2hex(n);
        QString out = QString::fromLatin1(text).toLower();
        OPENSSL_free(text);
        return out;
    }
};

// Computes base^exp mod N, with N from CognitoSrp::nHex(). In small numbers, with N = 23 and x =
// 5, the verifier v is 2^5 = 32, which reduces to 9.
QString modExp(const QString &base, const QString &exp)
{
    BN_CTX *ctx = BN_CTX_new();
    Big b(base), e(exp), m(CognitoSrp::nHex()), r;
    BN_mod_exp(r.n, b.n, e.n, m.n, ctx);
    BN_CTX_free(ctx);
    return r.hex();
}

// Computes (k*v + g^b) mod N, the server's public value B. Continuing with N = 23 and v = 9, k = 3
// and b = 3 give 27 + 8 = 35, which reduces to 12.
QString mulAddMod(const QString &k, const QString &v, const QString &gb)
{
    BN_CTX *ctx = BN_CTX_new();
    Big kk(k), vv(v), g(gb), m(CognitoSrp::nHex()), t, r;
    BN_mod_mul(t.n, kk.n, vv.n, m.n, ctx);
    BN_mod_add(r.n, t.n, g.n, m.n, ctx);
    BN_CTX_free(ctx);
    return r.hex();
}

QString mulMod(const QString &a, const QString &b)
{
    BN_CTX *ctx = BN_CTX_new();
    Big x(a), y(b), m(CognitoSrp::nHex()), r;
    BN_mod_mul(r.n, x.n, y.n, m.n, ctx);
    BN_CTX_free(ctx);
    return r.hex();
}

// JWT parts use this form: - and _ in place of + and /, and no trailing = signs.
QByteArray b64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

struct FakeUserPool::Impl
{
    // One account, keyed in the map by its sign-in name. The sub is a separate id made when the
    // account is added, and it is what tokens and proofs carry.
    struct User
    {
        QString password;
        QString sub;
        QString email;
        bool confirmed = true;
        QString code;
    };
    // What the first sign-in request leaves for the second: both public values, the server's
    // private exponent and the verifier.
    struct Challenge
    {
        QString username;
        QString largeA, largeB, smallB, v, salt, secretBlock;
    };

    // Guards the maps, counters and settings below. It is not recursive, so a helper called from
    // handle() must not lock it again.
    mutable std::mutex mutex;
    QMap<QString, User> users;
    QMap<QString, Challenge> challenges; // by secret block
    QMap<QString, QString> accessTokens; // access token -> user
    QMap<QString, QString> refreshTokens; // refresh token -> user
    QMap<QString, int> calls;
    qint64 lifetime = 3600;
    // Stands still until setNow moves it, so token expiry does not depend on how long a test runs.
    QDateTime now = QDateTime::currentDateTimeUtc();
    int verified = 0;
    int rejected = 0;
    bool broken = false;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Failures carry status 400 and name their kind in __type. Callers return right after this, so
    // that no later branch overwrites the response.
    static httplib::Response &error(httplib::Response &res, const QString &type, const QString &message)
    {
        QJsonObject body{{"__type", type}, {"message", message}};
        res.status = 400;
        res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                        "application/x-amz-json-1.1");
        return res;
    }
    static void ok(httplib::Response &res, const QJsonObject &body)
    {
        res.status = 200;
        res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                        "application/x-amz-json-1.1");
    }

    // Needs the mutex held, because it records the tokens it makes. A refresh passes false for
    // withRefresh: the reply then has no RefreshToken and the old one stays in the map.
    QJsonObject issueTokens(const QString &username, bool withRefresh)
    {
        // The operator would add an empty account for an unknown name. Names that get here were
        // found in the map earlier, and accounts are not removed.
        const User &user = users[username];
        // The exp claim is an absolute time in seconds: with now at 1000 and a lifetime of 3600 it
        // is 4600.
        QJsonObject claims{{"sub", user.sub},
                           {"email", user.email},
                           {"cognito:username", user.sub},
                           {"exp", double(now.toSecsSinceEpoch() + lifetime)}};
        // The third part is random filler, so the token suits a reader that decodes the claims
        // without verifying a signature. It also makes two tokens with equal claims differ.
        const QString idToken = QString::fromLatin1(b64url(R"({"alg":"none"})") + "."
                                                    + b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact))
                                                    + "." + b64url(randomHex(8).toLatin1()));
        const QString access = QStringLiteral("access-") + randomHex(8);
        accessTokens.insert(access, username);
        QJsonObject result{{"IdToken", idToken}, {"AccessToken", access}, {"ExpiresIn", double(lifetime)},
                           {"TokenType", "Bearer"}};
        if (withRefresh) {
            const QString refresh = QStringLiteral("refresh-") + randomHex(8);
            refreshTokens.insert(refresh, username);
            result.insert("RefreshToken", refresh);
        }
        return result;
    }

    // Handles one request entirely under the lock. Each branch writes one response and returns, so
    // reaching the end means that the operation is unknown.
    void handle(const httplib::Request &req, httplib::Response &res)
    {
        std::lock_guard lock(mutex);
        const QString target = QString::fromStdString(req.get_header_value("X-Amz-Target"));
        // Keeps what follows the last dot, so "Service.SignUp" gives "SignUp".
        const QString op = target.section(QLatin1Char('.'), -1);
        // Counted before any check, so calls() includes requests that are refused or answered with
        // a 500.
        calls[op] += 1;
        if (broken) {
            res.status = 500;
            res.set_content("oops", "text/plain");
            return;
        }
        // A body that is not a JSON object becomes an empty one, whose missing ClientId fails the
        // next check. GetUser is exempt from that check, since it identifies its caller by access
        // token.
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        if (body.value("ClientId").toString() != clientId && op != QLatin1String("GetUser")) {
            error(res, "ResourceNotFoundException", "User pool client does not exist.");
            return;
        }
        if (op == QLatin1String("InitiateAuth")) {
            const QString flow = body.value("AuthFlow").toString();
            const QJsonObject params = body.value("AuthParameters").toObject();
            if (flow == QLatin1String("REFRESH_TOKEN_AUTH")) {
                const QString refresh = params.value("REFRESH_TOKEN").toString();
                if (!refreshTokens.contains(refresh)) {
                    error(res, "NotAuthorizedException", "Refresh Token has been revoked");
                    return;
                }
                ok(res, QJsonObject{{"AuthenticationResult", issueTokens(refreshTokens.value(refresh), false)}});
                return;
            }
            const QString username = params.value("USERNAME").toString();
            const QString largeA = params.value("SRP_A").toString();
            // Type and message equal those of a failed proof, so the text does not tell an unknown
            // name from a wrong password.
            if (!users.contains(username)) {
                error(res, "NotAuthorizedException", "Incorrect username or password.");
                return;
            }
            const User &user = users[username];
            // Decided before the password is proven, so the client learns it from the first
            // request.
            if (!user.confirmed) {
                error(res, "UserNotConfirmedException", "User is not confirmed.");
                return;
            }
            Challenge c;
            c.username = username;
            c.largeA = largeA;
            c.salt = randomHex(16);
            // The section call keeps what follows the first underscore, here TestPool1. The hash
            // is bound to the sub and not the typed name, so the client must use the
            // USER_ID_FOR_SRP it is sent.
            const QString x = CognitoSrp::x(poolId.section('_', 1), user.sub, user.password, c.salt);
            c.v = modExp(QStringLiteral("2"), x);
            c.smallB = randomHex(32);
            c.largeB = mulAddMod(CognitoSrp::k(), c.v, modExp(QStringLiteral("2"), c.smallB));
            // The hex text is turned back into raw bytes first; 48 bytes make 64 base64
            // characters. The string is both the map key and an input to the signature.
            c.secretBlock = QString::fromLatin1(QByteArray::fromHex(randomHex(48).toLatin1()).toBase64());
            challenges.insert(c.secretBlock, c);
            ok(res, QJsonObject{{"ChallengeName", "PASSWORD_VERIFIER"},
                                {"ChallengeParameters", QJsonObject{{"SALT", c.salt},
                                                                    {"SRP_B", c.largeB},
                                                                    {"SECRET_BLOCK", c.secretBlock},
                                                                    {"USER_ID_FOR_SRP", user.sub},
                                                                    {"USERNAME", user.sub}}}});
            return;
        }
        if (op == QLatin1String("RespondToAuthChallenge")) {
            const QJsonObject r = body.value("ChallengeResponses").toObject();
            const QString block = r.value("PASSWORD_CLAIM_SECRET_BLOCK").toString();
            if (!challenges.contains(block)) {
                error(res, "NotAuthorizedException", "Invalid session.");
                return;
            }
            // Taking the entry out means that a secret block serves one answer, right or wrong;
            // another try needs a new InitiateAuth.
            const Challenge c = challenges.take(block);
            const QString u = CognitoSrp::u(c.largeA, c.largeB);
            // With the small numbers above and A = 2^4 = 16, u = 2: v^u is 81, or 12; 16 * 12 is
            // 192, or 8; 8^3 is 512, or 6. The client's (B - k*v)^(a + u*x) = 8^14 is also 6 mod
            // 23.
            const QString s = modExp(mulMod(c.largeA, modExp(c.v, u)), c.smallB);
            const QByteArray key = CognitoSrp::passwordAuthenticationKey(s, u);
            const QString sub = users[c.username].sub;
            const QString expected = CognitoSrp::claimSignature(key, poolId.section('_', 1), sub, block,
                                                                r.value("TIMESTAMP").toString());
            // The name must be the sub handed out with the challenge; the name typed at sign-in is
            // refused even with a good signature.
            if (r.value("USERNAME").toString() != sub || r.value("PASSWORD_CLAIM_SIGNATURE").toString() != expected) {
                ++rejected;
                error(res, "NotAuthorizedException", "Incorrect username or password.");
                return;
            }
            ++verified;
            ok(res, QJsonObject{{"AuthenticationResult", issueTokens(c.username, true)}});
            return;
        }
        if (op == QLatin1String("SignUp")) {
            const QString username = body.value("Username").toString();
            if (users.contains(username)) {
                error(res, "UsernameExistsException", "User already exists");
                return;
            }
            User user;
            user.password = body.value("Password").toString();
            user.sub = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // The last email attribute wins, and without one the address stays empty.
            for (const QJsonValue &a : body.value("UserAttributes").toArray())
                if (a.toObject().value("Name").toString() == QLatin1String("email"))
                    user.email = a.toObject().value("Value").toString();
            user.confirmed = false;
            user.code = QStringLiteral("424242");
            users.insert(username, user);
            ok(res, QJsonObject{{"UserConfirmed", false}, {"UserSub", user.sub}});
            return;
        }
        if (op == QLatin1String("ConfirmSignUp")) {
            const QString username = body.value("Username").toString();
            // The contains test comes first because indexing with an unknown name would insert an
            // account.
            if (!users.contains(username) || users[username].code != body.value("ConfirmationCode").toString()) {
                error(res, "CodeMismatchException", "Invalid verification code provided, please try again.");
                return;
            }
            users[username].confirmed = true;
            ok(res, QJsonObject{});
            return;
        }
        if (op == QLatin1String("GetUser")) {
            const QString access = body.value("AccessToken").toString();
            if (!accessTokens.contains(access)) {
                error(res, "NotAuthorizedException", "Invalid Access Token");
                return;
            }
            const User &user = users[accessTokens.value(access)];
            // The custom:email entry sits beside the real one, so a client that strips the prefix
            // has to keep the two apart.
            ok(res, QJsonObject{{"Username", user.sub},
                                {"UserAttributes", QJsonArray{QJsonObject{{"Name", "sub"}, {"Value", user.sub}},
                                                              QJsonObject{{"Name", "custom:email"}, {"Value", "no"}},
                                                              QJsonObject{{"Name", "email"}, {"Value", user.email}}}}});
            return;
        }
        if (op == QLatin1String("RevokeToken")) {
            // Removing an absent token does nothing, so revoking twice succeeds as well. Access
            // tokens already issued keep working for GetUser.
            refreshTokens.remove(body.value("Token").toString());
            ok(res, QJsonObject{});
            return;
        }
        error(res, "InvalidActionException", "Unknown operation");
    }
};

FakeUserPool::FakeUserPool()
    : _impl(std::make_unique<Impl>())
{
    _impl->server.Post("/", [this](const httplib::Request &req, httplib::Response &res) { _impl->handle(req, res); });
    // Idle connections hold up stop() until they time out.
    _impl->server.set_keep_alive_timeout(
        static_cast<time_t>(FakeHttpServer::defaultKeepAliveTimeout.count()));
    // Binding here and not in the thread makes the port known before endpoint() can be called.
    _impl->port = _impl->server.bind_to_any_port("127.0.0.1");
    _impl->thread = std::thread([this] { _impl->server.listen_after_bind(); });
    // Waits for the listening loop, so that a short test does not reach stop() before the server
    // runs.
    while (!_impl->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The thread has to be joined before Impl goes, since the handler uses it and destroying a
// joinable std::thread terminates the process.
FakeUserPool::~FakeUserPool()
{
    _impl->server.stop();
    if (_impl->thread.joinable())
        _impl->thread.join();
}

QUrl FakeUserPool::endpoint() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(_impl->port));
}

// Adds an account without a request, using the name as its e-mail address. An existing name is
// replaced and gets a new sub.
void FakeUserPool::addUser(const QString &username, const QString &password, bool confirmed)
{
    std::lock_guard lock(_impl->mutex);
    Impl::User user;
    user.password = password;
    user.sub = QUuid::createUuid().toString(QUuid::WithoutBraces);
    user.email = username;
    user.confirmed = confirmed;
    user.code = QStringLiteral("424242");
    _impl->users.insert(username, user);
}

QString FakeUserPool::subOf(const QString &username) const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->users.value(username).sub;
}

void FakeUserPool::setTokenLifetime(qint64 seconds)
{
    std::lock_guard lock(_impl->mutex);
    _impl->lifetime = seconds;
}

void FakeUserPool::setNow(const QDateTime &now)
{
    std::lock_guard lock(_impl->mutex);
    _impl->now = now;
}

QString FakeUserPool::codeFor(const QString &username) const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->users.value(username).code;
}

// An unknown name reads as confirmed, because value() returns a default User whose flag starts out
// true.
bool FakeUserPool::isConfirmed(const QString &username) const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->users.value(username).confirmed;
}

QString FakeUserPool::emailAttributeOf(const QString &username) const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->users.value(username).email;
}

int FakeUserPool::calls(const QString &operation) const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->calls.value(operation);
}

int FakeUserPool::verifiedProofs() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->verified;
}

int FakeUserPool::rejectedProofs() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->rejected;
}

void FakeUserPool::revokeAllRefreshTokens()
{
    std::lock_guard lock(_impl->mutex);
    _impl->refreshTokens.clear();
}

void FakeUserPool::setBroken(bool broken)
{
    std::lock_guard lock(_impl->mutex);
    _impl->broken = broken;
}
