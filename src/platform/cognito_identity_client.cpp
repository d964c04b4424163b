/*
 * Turns user-pool operations into JSON POST requests and keeps the resulting session in memory and
 * in a credential store. Calls that need a session load the stored tokens first, and those that
 * need them current go through _validTokens, which renews an identity token near its end. Every
 * request passes through _call, which reports transport failures and refusals alike as
 * IdentityException, so callers choose their path by the exception's name. The operations require
 * configure to have succeeded. Tokens are shared by all operations, so a sign-in, refresh or
 * sign-out is seen by whatever runs next.
 */
#include "platform/cognito_identity_client.h"

#include "core/network/http_client.h"
#include "core/network/http_exception.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "platform/cognito_srp.h"

#include <QJsonArray>
#include <QJsonDocument>

const QString CognitoIdentityClient::credentialScope = QStringLiteral("quorvel_identity");

namespace {

// Reading, writing and removing must use this same key; a session stored under another key would
// not be found on the next start.
const QString kTokensKey = QStringLiteral("tokens");
// An identity token this close to its end is refreshed before use.
constexpr qint64 kExpiryMarginSeconds = 60;

// Malformed JSON and JSON that is not an object both come back as an empty object. Lookups on it
// yield empty strings, so callers test the fields they need rather than a parse status.
QJsonObject parseObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object();
}

} // namespace

// The clock is kept by reference and must outlive the client. An empty endpoint is allowed here
// and filled in by configure, once the region is known.
CognitoIdentityClient::CognitoIdentityClient(std::shared_ptr<HttpClient> http, const Clock &clock, QUrl endpoint)
    : _http(std::move(http))
    , _clock(clock)
    , _endpoint(std::move(endpoint))
{
}

// Writes through the shared flag rather than dropping it: a suspended coroutine holds its own copy
// of the pointer and can still read false after the members are gone.
CognitoIdentityClient::~CognitoIdentityClient()
{
    *_alive = false;
}

// Accepts one successful configuration per client. The document is checked before any member is
// assigned, so a rejected one leaves the client unconfigured and configure may be called again.
void CognitoIdentityClient::configure(const QByteArray &document, CredentialStoreFactory credentialStores)
{
    if (_configured)
        throw IdentityException(QStringLiteral("AlreadyConfiguredException"),
                                QStringLiteral("AlreadyConfigured: the identity client is configured already"));
    const QJsonObject root = parseObject(document);
    // A missing level yields an empty object and then empty strings, so a gap anywhere on this
    // path ends in the single check below.
    const QJsonObject pool = root.value("auth").toObject().value("plugins").toObject()
                                 .value("awsCognitoAuthPlugin").toObject()
                                 .value("CognitoUserPool").toObject().value("Default").toObject();
    const QString poolId = pool.value("PoolId").toString();
    const QString clientId = pool.value("AppClientId").toString();
    const QString region = pool.value("Region").toString();
    // The underscore is required because _poolName takes what follows it; without one the pool
    // name used in the sign-in proof would be empty.
    if (poolId.isEmpty() || clientId.isEmpty() || region.isEmpty() || !poolId.contains(QLatin1Char('_')))
        throw IdentityException(QStringLiteral("InvalidConfigurationException"),
                                QStringLiteral("The identity configuration names no usable user pool"));
    _poolId = poolId;
    _clientId = clientId;
    _region = region;
    // Without a factory the store stays null, and loading, storing and clearing then work on
    // memory alone.
    _store = credentialStores ? credentialStores(credentialScope) : nullptr;
    // An endpoint given to the constructor wins over the regional one.
    if (_endpoint.isEmpty())
        _endpoint = QUrl(QStringLiteral("https://cognito-idp.%1.amazonaws.com/").arg(_region));
    // Set last, so isConfigured turns true only when the ids, store and endpoint are in place.
    _configured = true;
}

void CognitoIdentityClient::_requireConfigured() const
{
    if (!_configured)
        throw IdentityException(QStringLiteral("ConfigurationException"),
                                QStringLiteral("The identity client is not configured"));
}

// The pool id without its region prefix: "eu-west-1_AbC" gives "AbC". The password proof is
// computed over this short name, not the full id.
QString CognitoIdentityClient::_poolName() const
{
    return _poolId.section(QLatin1Char('_'), 1);
}

std::optional<QJsonObject> CognitoIdentityClient::jwtClaims(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    // Only the middle part is decoded. The abort option makes a stray character fail the decoding
    // instead of being skipped, so damaged input gives none rather than altered claims.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Sends one operation and returns its answer object. Transport failures become "NetworkException"
// and any status but 200 becomes an exception under the provider's own error name. Callers compare
// these names, so changing one here changes how sign-in, refresh and session fetching branch.
QCoro::Task<QJsonObject> CognitoIdentityClient::_call(const char *operation, QJsonObject body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = _endpoint;
    request.setHeader("Content-Type", "application/x-amz-json-1.1");
    request.setHeader("X-Amz-Target", QByteArray("AWSCognitoIdentityProviderService.") + operation);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = std::chrono::milliseconds(30000);
    HttpResponse response;
    bool failed = false;
    QString failure;
    try {
        response = co_await _http->fetch(request);
    } catch (const HttpException &error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
    }
    if (failed)
        throw IdentityException(QStringLiteral("NetworkException"),
                                QStringLiteral("Network error while reaching the identity provider: ") + failure);
    // Parsed before the status is looked at, since a refusal carries its name and message in the
    // body too. An unreadable body gives an empty object, and the fallbacks below then fill in
    // both.
    const QJsonObject answer = parseObject(response.body);
    if (response.statusCode() != 200) {
        QString name = answer.value("__type").toString();
        // The type may carry a namespace before "#": "some.namespace#NotAuthorizedException"
        // becomes "NotAuthorizedException". A name without "#" is kept whole.
        name = name.section(QLatin1Char('#'), -1);
        QString message = answer.value("message").toString();
        // The text is looked up under both spellings because JSON keys are case-sensitive.
        if (message.isEmpty())
            message = answer.value("Message").toString();
        if (name.isEmpty())
            name = QStringLiteral("UnknownException");
        if (message.isEmpty())
            message = QStringLiteral("The identity provider answered with status %1").arg(response.statusCode());
        throw IdentityException(name, message);
    }
    co_return answer;
}

// Reads the store at most once per client. A failed or empty read is not repeated; it leaves the
// client without tokens until a sign-in.
QCoro::Task<> CognitoIdentityClient::_loadTokens()
{
    if (_loaded)
        co_return;
    _loaded = true;
    if (!_store)
        co_return;
    // A copy held by the coroutine itself, so it stays readable if the client is destroyed during
    // the read. It has to be tested first after resuming, before any member is touched.
    const std::shared_ptr<bool> alive = _alive;
    const SecureStorageResult stored = co_await _store->read(kTokensKey);
    if (!*alive || !stored.ok() || !stored.value)
        co_return;
    const QJsonObject object = parseObject(stored.value->toUtf8());
    Tokens tokens{object.value("idToken").toString(), object.value("accessToken").toString(),
                  object.value("refreshToken").toString()};
    // The identity and access tokens are required together; a missing refresh token is accepted,
    // and such a session lasts until its identity token expires.
    if (!tokens.idToken.isEmpty() && !tokens.accessToken.isEmpty())
        _tokens = tokens;
}

// Failing to write is logged and not thrown: the tokens in memory stay valid, so the sign-in or
// refresh that led here still succeeds.
QCoro::Task<> CognitoIdentityClient::_storeTokens()
{
    if (!_store || !_tokens)
        co_return;
    QJsonObject object{{"idToken", _tokens->idToken},
                       {"accessToken", _tokens->accessToken},
                       {"refreshToken", _tokens->refreshToken}};
    const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    const SecureStorageResult result = co_await _store->write(kTokensKey, text);
    if (result.status == SecureStorageResult::Status::Unavailable)
        qCInfo(lcAuth) << "No secure storage: the session is kept in memory only";
    else if (!result.ok())
        qCWarning(lcAuth) << "Failed to store the session:" << result.error;
}

// Memory is cleared before the store is asked, so the client counts as signed out even if the
// removal fails. Nothing stored and no store available are ordinary outcomes here and are not
// logged.
QCoro::Task<> CognitoIdentityClient::_clearTokens()
{
    _tokens.reset();
    if (!_store)
        co_return;
    const SecureStorageResult result = co_await _store->remove(kTokensKey);
    if (!result.ok() && result.status != SecureStorageResult::Status::NotFound
        && result.status != SecureStorageResult::Status::Unavailable)
        qCWarning(lcAuth) << "Failed to remove the stored session:" << result.error;
}

// Three outcomes: tokens that are current or just refreshed; none when there is no session or it
// has ended; an exception when a refresh failed for a reason that does not end the session. In the
// last case the old tokens are kept, so a later call can try again.
QCoro::Task<std::optional<CognitoIdentityClient::Tokens>> CognitoIdentityClient::_validTokens()
{
    const std::shared_ptr<bool> alive = _alive;
    co_await _loadTokens();
    if (!*alive || !_tokens)
        co_return std::nullopt;
    const auto claims = jwtClaims(_tokens->idToken);
    // Unreadable claims or a missing "exp" count as 0, long expired, which leads to a refresh
    // instead of an error.
    const qint64 expires = claims ? static_cast<qint64>(claims->value("exp").toDouble()) : 0;
    // Returned as a copy: QCoro 0.8 moves from any lvalue named in co_return.
    const std::optional<Tokens> current = _tokens;
    // With "exp" at 1000 the token is handed out at 939 (940 > 939) and refreshed from 940 on.
    if (expires - kExpiryMarginSeconds > _clock.now().toSecsSinceEpoch())
        co_return current;
    // An expired session that cannot be renewed is cleared, the same end as a refused refresh.
    if (_tokens->refreshToken.isEmpty()) {
        co_await _clearTokens();
        co_return std::nullopt;
    }
    QJsonObject body{{"AuthFlow", "REFRESH_TOKEN_AUTH"},
                     {"ClientId", _clientId},
                     {"AuthParameters", QJsonObject{{"REFRESH_TOKEN", _tokens->refreshToken}}}};
    QJsonObject answer;
    bool refused = false;
    try {
        answer = co_await _call("InitiateAuth", body);
    } catch (const IdentityException &error) {
        // Only this name means the pool rejects the refresh token. Network trouble and other
        // errors pass on with the session untouched.
        if (error.name() != QLatin1String("NotAuthorizedException"))
            throw;
        refused = true;
    }
    // Handled after the catch block because co_await is not allowed inside a handler.
    if (refused) {
        co_await _clearTokens();
        co_return std::nullopt;
    }
    const QJsonObject result = answer.value("AuthenticationResult").toObject();
    const QString idToken = result.value("IdToken").toString();
    const QString accessToken = result.value("AccessToken").toString();
    if (idToken.isEmpty() || accessToken.isEmpty())
        throw IdentityException(QStringLiteral("InvalidResponseException"),
                                QStringLiteral("The identity provider answered the refresh without tokens"));
    _tokens->idToken = idToken;
    _tokens->accessToken = accessToken;
    // The answer may omit a refresh token; the present one then stays in use. Overwriting it with
    // an empty string would end the session at the next expiry.
    const QString newRefresh = result.value("RefreshToken").toString();
    if (!newRefresh.isEmpty())
        _tokens->refreshToken = newRefresh;
    co_await _storeTokens();
    const std::optional<Tokens> refreshed = _tokens;
    co_return refreshed;
}

// Separates being signed out from being unable to refresh. Network errors are thrown; other
// refresh errors are returned in tokensError without an identity token.
QCoro::Task<IdentitySession> CognitoIdentityClient::fetchAuthSession()
{
    _requireConfigured();
    IdentitySession session;
    session.isUserPoolSession = true;
    std::optional<Tokens> tokens;
    bool tokenError = false;
    QString tokenErrorText;
    try {
        tokens = co_await _validTokens();
    } catch (const IdentityException &error) {
        // Unreachable provider: the caller decides what offline means.
        if (error.name() == QLatin1String("NetworkException"))
            throw;
        tokenError = true;
        tokenErrorText = error.message();
    }
    if (tokenError) {
        // Read from the stored member because _validTokens returned nothing: tokens that survived
        // the failed refresh still mean signed in.
        session.isSignedIn = _tokens.has_value();
        session.tokensError = tokenErrorText;
        co_return session;
    }
    session.isSignedIn = tokens.has_value();
    if (tokens)
        session.idToken = tokens->idToken;
    co_return session;
}

// Answers from the claims of the held token without checking its expiry or calling the provider,
// so it works offline and with an expired token.
QCoro::Task<IdentityUser> CognitoIdentityClient::getCurrentUser()
{
    _requireConfigured();
    co_await _loadTokens();
    if (!_tokens)
        throw IdentityException(QStringLiteral("SignedOutException"), QStringLiteral("No user is signed in"));
    const auto claims = jwtClaims(_tokens->idToken);
    if (!claims)
        throw IdentityException(QStringLiteral("InvalidTokenException"),
                                QStringLiteral("The stored identity token cannot be read"));
    co_return IdentityUser{claims->value("sub").toString(), claims->value("cognito:username").toString()};
}

QCoro::Task<QList<IdentityUserAttribute>> CognitoIdentityClient::fetchUserAttributes()
{
    _requireConfigured();
    const std::optional<Tokens> tokens = co_await _validTokens();
    if (!tokens)
        throw IdentityException(QStringLiteral("SignedOutException"), QStringLiteral("No user is signed in"));
    QJsonObject body{{"AccessToken", tokens->accessToken}};
    const QJsonObject answer = co_await _call("GetUser", body);
    QList<IdentityUserAttribute> attributes;
    for (const QJsonValue &entry : answer.value("UserAttributes").toArray()) {
        const QJsonObject object = entry.toObject();
        QString name = object.value("Name").toString();
        // The prefix is turned into a flag: "custom:plan" becomes key "plan" with the flag set.
        // signUp puts the prefix back, so both sides must agree on it.
        const bool custom = name.startsWith(QLatin1String("custom:"));
        if (custom)
            name = name.mid(7);
        attributes.append({name, custom, object.value("Value").toString()});
    }
    co_return attributes;
}

// Runs the two-step password proof and returns the provider's last answer. The ephemeral pair made
// here must serve both steps: largeA goes out in the first request, and smallA is needed to derive
// the key from the reply.
QCoro::Task<QJsonObject> CognitoIdentityClient::_passwordVerifier(QString username, QString password)
{
    const QString smallA = CognitoSrp::newSmallA();
    const QString largeA = CognitoSrp::largeA(smallA);
    QJsonObject start{{"AuthFlow", "USER_SRP_AUTH"},
                      {"ClientId", _clientId},
                      {"AuthParameters", QJsonObject{{"USERNAME", username}, {"SRP_A", largeA}}}};
    const QJsonObject challenge = co_await _call("InitiateAuth", start);
    // Any other answer is handed back unchanged; signIn finds tokens in it or reports a further
    // step.
    if (challenge.value("ChallengeName").toString() != QLatin1String("PASSWORD_VERIFIER"))
        co_return challenge;
    const QJsonObject parameters = challenge.value("ChallengeParameters").toObject();
    const QString userId = parameters.value("USER_ID_FOR_SRP").toString();
    const QString salt = parameters.value("SALT").toString();
    const QString largeB = parameters.value("SRP_B").toString();
    const QString secretBlock = parameters.value("SECRET_BLOCK").toString();
    QString signature;
    QString timestamp;
    bool invalid = false;
    try {
        const QString u = CognitoSrp::u(largeA, largeB);
        const QString x = CognitoSrp::x(_poolName(), userId, password, salt);
        const QString s = CognitoSrp::s(largeB, x, smallA, u);
        const QByteArray key = CognitoSrp::passwordAuthenticationKey(s, u);
        // The timestamp is part of what is signed, so the very string used here must be sent in
        // the response; formatting the time again could give a different one.
        timestamp = CognitoSrp::timestamp(_clock.now());
        signature = CognitoSrp::claimSignature(key, _poolName(), userId, secretBlock, timestamp);
    } catch (const std::invalid_argument &) {
        invalid = true;
    }
    // Values CognitoSrp rejects with invalid_argument and missing challenge fields end in the same
    // error, before a response is sent.
    if (invalid || userId.isEmpty() || secretBlock.isEmpty())
        throw IdentityException(QStringLiteral("InvalidResponseException"),
                                QStringLiteral("The identity provider sent an unusable sign-in challenge"));
    // USERNAME here is the id from the challenge, the one the signature was computed with, and not
    // necessarily what the user typed.
    QJsonObject respond{{"ChallengeName", "PASSWORD_VERIFIER"},
                        {"ClientId", _clientId},
                        {"ChallengeResponses", QJsonObject{{"USERNAME", userId},
                                                           {"PASSWORD_CLAIM_SECRET_BLOCK", secretBlock},
                                                           {"TIMESTAMP", timestamp},
                                                           {"PASSWORD_CLAIM_SIGNATURE", signature}}}};
    // The session value ties the response to its challenge and is passed back as received, only
    // when there was one.
    if (challenge.contains("Session"))
        respond.insert("Session", challenge.value("Session"));
    co_return co_await _call("RespondToAuthChallenge", respond);
}

// An account awaiting confirmation is a result with a next step, not an error; other refusals are
// thrown. An answer without an authentication result, such as a further challenge, gives
// SignInNextStep::other and leaves any held tokens as they were.
QCoro::Task<IdentitySignInResult> CognitoIdentityClient::signIn(QString username, QString password)
{
    _requireConfigured();
    QJsonObject answer;
    bool unconfirmed = false;
    try {
        answer = co_await _passwordVerifier(username, password);
    } catch (const IdentityException &error) {
        if (error.name() != QLatin1String("UserNotConfirmedException"))
            throw;
        unconfirmed = true;
    }
    if (unconfirmed)
        co_return IdentitySignInResult{false, SignInNextStep::confirmSignUp};
    const QJsonObject result = answer.value("AuthenticationResult").toObject();
    if (result.isEmpty())
        co_return IdentitySignInResult{false, SignInNextStep::other};
    Tokens tokens{result.value("IdToken").toString(), result.value("AccessToken").toString(),
                  result.value("RefreshToken").toString()};
    if (tokens.idToken.isEmpty() || tokens.accessToken.isEmpty())
        throw IdentityException(QStringLiteral("InvalidResponseException"),
                                QStringLiteral("The identity provider answered the sign-in without tokens"));
    // Marks the store as read, so a later _loadTokens does not replace the new tokens with an
    // older stored session.
    _loaded = true;
    _tokens = tokens;
    co_await _storeTokens();
    co_return IdentitySignInResult{true, SignInNextStep::done};
}

QCoro::Task<IdentitySignUpResult> CognitoIdentityClient::signUp(QString username, QString password,
                                                                QList<IdentityUserAttribute> attributes)
{
    _requireConfigured();
    QJsonArray list;
    for (const IdentityUserAttribute &attribute : attributes)
        list.append(QJsonObject{
            {"Name", attribute.isCustom ? QStringLiteral("custom:") + attribute.key : attribute.key},
            {"Value", attribute.value}});
    QJsonObject body{{"ClientId", _clientId}, {"Username", username}, {"Password", password}, {"UserAttributes", list}};
    const QJsonObject answer = co_await _call("SignUp", body);
    IdentitySignUpResult result;
    // A missing "UserConfirmed" reads as false, which sends the user to the confirmation step. No
    // tokens come from signing up; signIn has to follow.
    result.isSignUpComplete = answer.value("UserConfirmed").toBool();
    result.nextStep = result.isSignUpComplete ? SignUpNextStep::done : SignUpNextStep::confirmSignUp;
    if (answer.contains("UserSub"))
        result.userId = answer.value("UserSub").toString();
    co_return result;
}

QCoro::Task<IdentityConfirmSignUpResult> CognitoIdentityClient::confirmSignUp(QString username, QString code)
{
    _requireConfigured();
    QJsonObject body{{"ClientId", _clientId}, {"Username", username}, {"ConfirmationCode", code}};
    co_await _call("ConfirmSignUp", body);
    // Reached only when the provider accepted the code, since _call throws on a refusal.
    co_return IdentityConfirmSignUpResult{true};
}

// Loads first so that a session still only in the store is revoked as well. Local tokens go before
// the network call, which may fail without undoing the sign-out.
QCoro::Task<> CognitoIdentityClient::signOut()
{
    _requireConfigured();
    co_await _loadTokens();
    // Copied before _clearTokens resets the member; the refresh token is still needed for the
    // revocation below.
    const std::optional<Tokens> tokens = _tokens;
    co_await _clearTokens();
    if (!tokens || tokens->refreshToken.isEmpty())
        co_return;
    // The local sign-out stands even when the pool cannot be told.
    QJsonObject body{{"Token", tokens->refreshToken}, {"ClientId", _clientId}};
    try {
        co_await _call("RevokeToken", body);
    } catch (const IdentityException &error) {
        qCWarning(lcAuth) << "Failed to revoke the session at the identity provider:" << error.name();
    }
}
