/*
 * Configures the identity client, follows the session it reports, and mirrors the signed-in flag,
 * user id and e-mail into the preferences. init() and the account calls first go through
 * ensureConfigured(), which takes the settings from the cached text or downloads them; init() and
 * signIn() then call checkAuthStatus() to derive the state from the session. Overlapping
 * initialisations, and likewise overlapping configurations, wait on one SharedRun. After a
 * suspension the coroutines test a QPointer before touching members, because the service may have
 * been destroyed meanwhile. State changes are announced through changed().
 */
#include "features/auth/auth_service.h"

#include "core/config/app_config.h"
#include "core/network/http_client.h"
#include "core/network/http_exception.h"
#include "core/utils/log_categories.h"
#include "platform/debug_file_secure_storage.h"
#include "platform/preferences_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <vector>

namespace {

// preLoad() reads the keys that _updateAuthCache() writes. Renaming one makes the next start miss
// the remembered state.
const QString kIsSignedInKey = QStringLiteral("auth_is_signed_in");
const QString kUserIdKey = QStringLiteral("auth_user_id");
const QString kEmailKey = QStringLiteral("auth_email");
// The environment name is appended, for example "s3_config_cache_local", so settings of different
// environments never overwrite each other.
const QString kS3CachePrefix = QStringLiteral("s3_config_cache_");
// The public bucket holding the user-pool settings: this prefix, the account
// id, "-" and the environment.
const QString kConfigBucketPrefix = QStringLiteral("quorvel-config-");

// Callers of ensureConfigured() wait on this download, while nobody waits on the background
// refresh below.
constexpr std::chrono::milliseconds kConfigTimeout{15000};
constexpr std::chrono::milliseconds kBackgroundConfigTimeout{10000};

// Yields nothing for a syntax error and also for valid JSON of another kind: "[1]" parses but is
// an array, so it is refused, while "{}" gives an empty object.
std::optional<QJsonObject> parseObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Rethrowing is how the content of an exception_ptr is reached. The pointer must not be null, so
// callers test it first.
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A readable message of a claims-free identity token error, for the log.
bool isOfflineError(const QString &text)
{
    // The needles are lower case, so the text is lowered before the search: "Network unreachable"
    // matches through "network". checkAuthStatus() uses the answer to choose between keeping the
    // remembered account and signing out.
    const QString lower = text.toLower();
    for (const char *needle : {"network", "connection", "failed to host", "socketexception", "httpclientexception"})
        if (lower.contains(QLatin1String(needle)))
            return true;
    return false;
}

// Lets a task run without anyone awaiting it. Both arguments are taken by value because the
// coroutine frame must own them after the caller has returned. The task's bool is not examined;
// only an exception is logged.
QCoro::Task<> logFailure(QCoro::Task<bool> task, QString what)
{
    try {
        co_await task;
    } catch (const std::exception &error) {
        qCWarning(lcAuth).noquote() << what + QString::fromUtf8(error.what());
    }
}

} // namespace

// One run shared by concurrent callers: they wait until it finishes and see
// its error, if any. Waiters resume in a later turn of the event loop.
struct AuthService::SharedRun
{
    bool finished = false;
    // Stays null when the run succeeded.
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    struct Awaiter
    {
        // Each waiter holds its own reference, so the run outlives a reset of _initRun or
        // _configureRun.
        std::shared_ptr<SharedRun> run;
        bool await_ready() const noexcept { return run->finished; }
        void await_suspend(std::coroutine_handle<> waiter) { run->waiters.push_back(waiter); }
        void await_resume() const
        {
            if (run->error)
                std::rethrow_exception(run->error);
        }
    };

    // The flag and error are set before any waiter is scheduled, since await_resume() reads the
    // error and later callers skip waiting through await_ready(). Going through the timer keeps
    // waiters from resuming inside the call stack of the run that is just ending.
    void finish(std::exception_ptr failure)
    {
        finished = true;
        error = failure;
        auto pending = std::move(waiters);
        waiters.clear();
        for (auto waiter : pending)
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }

    // Static and holding the run by shared_ptr, so it needs no living service to finish. It
    // catches everything, because an exception that escaped here would leave the waiters suspended
    // for good.
    static QCoro::Task<> drive(std::shared_ptr<SharedRun> run, QCoro::Task<> task)
    {
        std::exception_ptr failure;
        try {
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        run->finish(failure);
    }
};

// A missing flag counts as signed out. When a read throws, the fields read before it are kept: a
// failure at the e-mail still returns the flag and user id, with the e-mail and settings empty.
AuthPreload AuthService::preLoad(PreferencesStore &preferences, const QString &environment)
{
    AuthPreload preload;
    try {
        preload.isSignedIn = preferences.getBool(kIsSignedInKey).value_or(false);
        preload.userId = preferences.getString(kUserIdKey);
        preload.email = preferences.getString(kEmailKey);
        // This must be the same key as _cacheKey() builds, so the environment passed in has to
        // equal the configuration's env(); otherwise the settings are downloaded again.
        preload.s3Config = preferences.getString(kS3CachePrefix + environment);
    } catch (const std::exception &error) {
        qCDebug(lcAuth) << "Error preloading cached auth data:" << error.what();
    }
    return preload;
}

QUrl AuthService::defaultConfigUrl(const QString &accountId, const QString &environment, const QString &region)
{
    // The four-argument arg() replaces all placeholders in one pass, so a percent sign inside a
    // value is not expanded again. Account "123" and environment "dev" give a bucket name ending
    // in "123-dev".
    return QUrl(QStringLiteral("https://%1%2-%3.s3.%4.amazonaws.com/config.json")
                    .arg(kConfigBucketPrefix, accountId, environment, region));
}

// The preload fills the visible state at once, so the getters answer before init() has run. A
// separate copy stays in _cachedAuthData as the fallback for checkAuthStatus().
AuthService::AuthService(Dependencies dependencies, AuthPreload preload, QObject *parent)
    : QObject(parent)
    , _deps(std::move(dependencies))
    , _cachedAuthData(preload)
    , _cachedS3Config(preload.s3Config)
    , _isSignedIn(preload.isSignedIn)
    , _email(preload.email)
    , _userId(preload.userId)
{
}

AuthService::~AuthService() = default;

QString AuthService::_cacheKey() const
{
    return kS3CachePrefix + _deps.config->env();
}

QUrl AuthService::_configUrl() const
{
    if (!_deps.configUrl.isEmpty())
        return _deps.configUrl;
    return defaultConfigUrl(_deps.config->awsAccountId(), _deps.config->env(), _deps.config->awsRegion());
}

void AuthService::_setLoading(bool loading)
{
    // Directly connected slots run inside the emit, so the flag is set first.
    _isLoading = loading;
    emit changed();
}

QCoro::Task<> AuthService::init()
{
    if (_isInitialized)
        co_return;
    if (!_deps.identityClient) {
        // No identity client wired: the cached sign-in state stands.
        _isInitialized = true;
        emit changed();
        co_return;
    }
    // Keep the run: a run that ends at once may already have dropped it.
    std::shared_ptr<SharedRun> run = _initRun;
    // The run is stored before it is driven, because QCoro tasks start at once: a _doInit() that
    // fails without suspending resets _initRun, and storing it afterwards would bring the failed
    // run back. Dropping the returned task object does not stop the coroutine.
    if (!run) {
        run = std::make_shared<SharedRun>();
        _initRun = run;
        auto started = SharedRun::drive(run, _doInit());
    }
    SharedRun::Awaiter waiting{run};
    co_await waiting;
}

// The body of one initialisation run. Errors from configuring are kept until the loading flag is
// cleared, then raised to all waiters. Errors of the session check are handled in
// checkAuthStatus() and do not fail the initialisation.
QCoro::Task<> AuthService::_doInit()
{
    QPointer<AuthService> self(this);
    _setLoading(true);
    // Noted before configuring, because a download fills _cachedS3Config too. Without this,
    // settings fetched a moment ago would be fetched a second time by the refresh below.
    const bool fromCache = _cachedS3Config.has_value();
    std::exception_ptr failure;
    try {
        co_await ensureConfigured();
        if (!self)
            co_return;
        // Must precede checkAuthStatus(), which returns without doing anything while this flag is
        // false.
        _isInitialized = true;
        co_await checkAuthStatus();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure && fromCache) {
        auto refresh = _fetchAndUpdateS3ConfigInBackground();
    }
    if (failure) {
        qCDebug(lcAuth).noquote() << "AuthService init failed:" << errorText(failure);
        // Clearing the run lets the next init() try again. Callers already waiting keep their own
        // reference and still see this error.
        _initRun.reset();
    } else {
        _configureRun.reset();
    }
    _setLoading(false);
    if (failure)
        std::rethrow_exception(failure);
}

// Returns at once when the client is configured; otherwise joins the running configuration or
// starts one. It raises NotConfigured when there is no client, which makes signIn(), signUp(),
// confirmSignUp() and signOut() fail the same way.
QCoro::Task<> AuthService::ensureConfigured()
{
    if (!_deps.identityClient)
        throw IdentityException(QStringLiteral("NotConfigured"), QStringLiteral("No identity client is available"));
    if (_deps.identityClient->isConfigured())
        co_return;
    std::shared_ptr<SharedRun> run = _configureRun;
    if (!run) {
        run = std::make_shared<SharedRun>();
        _configureRun = run;
        auto started = SharedRun::drive(run, _configureIdentityClient());
    }
    QPointer<AuthService> self(this);
    bool failed = false;
    std::exception_ptr failure;
    try {
        SharedRun::Awaiter waiting{run};
        co_await waiting;
    } catch (...) {
        failed = true;
        failure = std::current_exception();
    }
    if (failed) {
        // Several waiters may see the same failure. The first drops the run, and a retry may
        // already have stored a new one before the next waiter resumes; the comparison keeps that
        // waiter from discarding the newer run.
        if (self && _configureRun == run)
            _configureRun.reset();
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> AuthService::_configureIdentityClient()
{
    if (_deps.identityClient->isConfigured())
        co_return;
    QPointer<AuthService> self(this);
    std::optional<QJsonObject> settings;
    // A usable cached text avoids the network altogether. An unreadable one leaves settings empty
    // and falls through to the download, which then replaces it.
    if (_cachedS3Config) {
        settings = parseObject(*_cachedS3Config);
        if (!settings)
            qCDebug(lcAuth) << "Error decoding cached S3 config: not a JSON object";
    }
    if (!settings) {
        HttpRequest request;
        request.url = _configUrl();
        request.timeout = kConfigTimeout;
        // The local copy keeps the HTTP client alive while the request is pending, even if the
        // service is destroyed.
        std::shared_ptr<HttpClient> http = _deps.http;
        const HttpResponse response = co_await http->fetch(request);
        if (!self)
            co_return;
        if (response.statusCode() != 200)
            throw std::runtime_error(
                QStringLiteral("Failed to load S3 config. Status: %1").arg(response.statusCode()).toStdString());
        const QString body = QString::fromUtf8(response.body);
        settings = parseObject(body);
        if (!settings)
            throw std::runtime_error("Failed to load S3 config: the answer is not a JSON object");
        // Stored only after it parsed as an object, so a broken answer is not cached here. The raw
        // text is kept because the background refresh compares bodies as text.
        _cachedS3Config = body;
        _deps.preferences->setString(_cacheKey(), body);
    }
    co_await _configureIdentityClientWithJson(*settings);
}

QCoro::Task<> AuthService::_configureIdentityClientWithJson(QJsonObject settings)
{
    IdentityClient *client = _deps.identityClient;
    if (client->isConfigured())
        co_return;
    // A setting missing from the object yields an undefined value, and QJsonObject leaves such a
    // key out instead of writing null.
    const QJsonObject pool{{"PoolId", settings.value("cognito_user_pool_id")},
                           {"AppClientId", settings.value("cognito_user_pool_client_id")},
                           {"Region", settings.value("cognito_region")}};
    const QJsonObject plugin{{"CognitoUserPool", QJsonObject{{"Default", pool}}},
                             {"Auth", QJsonObject{{"Default", QJsonObject{{"authenticationFlowType", "USER_SRP_AUTH"}}}}}};
    const QJsonObject auth{{"plugins", QJsonObject{{"awsCognitoAuthPlugin", plugin}}}};
    const QJsonObject document{{"Version", "1.0"}, {"auth", auth}};
    // The "local" environment keeps credentials in debug files, one store for each scope; the
    // others use the factory from the dependencies.
    CredentialStoreFactory stores;
    if (_deps.config->env() == QLatin1String("local"))
        stores = [](const QString &scope) -> std::unique_ptr<SecureStorage> {
            return std::make_unique<DebugFileSecureStorage>(scope);
        };
    else
        stores = _deps.keychainStores;
    try {
        client->configure(QJsonDocument(document).toJson(QJsonDocument::Compact), stores);
    } catch (const std::exception &error) {
        // Being configured already is the wanted end state, so such an error is swallowed. The
        // exception goes on only when its text lacks "AlreadyConfigured" and the client also
        // reports that it is not configured.
        if (!QString::fromUtf8(error.what()).contains(QLatin1String("AlreadyConfigured")) && !client->isConfigured())
            throw;
    }
}

QCoro::Task<> AuthService::_fetchAndUpdateS3ConfigInBackground()
{
    QPointer<AuthService> self(this);
    try {
        HttpRequest request;
        request.url = _configUrl();
        request.timeout = kBackgroundConfigTimeout;
        std::shared_ptr<HttpClient> http = _deps.http;
        const HttpResponse response = co_await http->fetch(request);
        if (!self)
            co_return;
        const QString body = QString::fromUtf8(response.body);
        // A changed text is only stored; the client configured in this run keeps its settings, and
        // the new ones serve a later start. Failures are logged and change nothing.
        if (response.statusCode() == 200 && body != _cachedS3Config) {
            _cachedS3Config = body;
            _deps.preferences->setString(_cacheKey(), body);
        }
    } catch (const std::exception &error) {
        qCDebug(lcAuth) << "Background fetch of S3 config failed:" << error.what();
    }
}

// Derives the state from the client's session. User id and e-mail are filled from several sources
// in turn: current user, user attributes, token claims, then the preloaded values. The lookups
// have their own handlers, so one that fails leaves the work to the next source instead of ending
// the check.
QCoro::Task<> AuthService::checkAuthStatus()
{
    if (!_isInitialized || !_deps.identityClient)
        co_return;
    QPointer<AuthService> self(this);
    IdentityClient *client = _deps.identityClient;
    std::exception_ptr failure;
    try {
        const IdentitySession session = co_await client->fetchAuthSession();
        if (!self)
            co_return;
        _isSignedIn = session.isSignedIn;
        if (_isSignedIn) {
            try {
                const IdentityUser user = co_await client->getCurrentUser();
                if (!self)
                    co_return;
                _userId = user.userId;
                if (!_email)
                    _email = user.username;
            } catch (const std::exception &error) {
                qCDebug(lcAuth) << "Error getting current user:" << error.what();
            }
            if (!self)
                co_return;
            try {
                const QList<IdentityUserAttribute> attributes = co_await client->fetchUserAttributes();
                if (!self)
                    co_return;
                for (const IdentityUserAttribute &attribute : attributes) {
                    if (!attribute.isCustom && attribute.key == QLatin1String("email")) {
                        _email = attribute.value;
                        break;
                    }
                }
            } catch (const std::exception &error) {
                qCDebug(lcAuth) << "Error fetching user attributes:" << error.what();
            }
            if (!self)
                co_return;
            // The token is decoded only when a value is still missing after both lookups.
            if ((!_userId || !_email) && session.isUserPoolSession && session.idToken) {
                const QStringList parts = session.idToken->split(QLatin1Char('.'));
                bool parsed = false;
                // A JSON Web Token has three parts separated by dots; the claims are the middle
                // one, in base64url. With the abort flag a bad character makes decoding fail
                // rather than being skipped.
                if (parts.size() == 3) {
                    const auto decoded = QByteArray::fromBase64Encoding(
                        parts.at(1).toLatin1(),
                        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
                    if (decoded) {
                        const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
                        if (doc.isObject()) {
                            const QJsonObject claims = doc.object();
                            if (!_userId && claims.value("sub").isString())
                                _userId = claims.value("sub").toString();
                            // The "email" claim wins over "cognito:username", and neither replaces
                            // an e-mail already found.
                            if (!_email && claims.value("email").isString())
                                _email = claims.value("email").toString();
                            else if (!_email && claims.value("cognito:username").isString())
                                _email = claims.value("cognito:username").toString();
                            parsed = true;
                        }
                    }
                }
                if (!parsed)
                    qCDebug(lcAuth) << "Error parsing ID token claims: not a readable token";
            }
            if (!_userId)
                _userId = _cachedAuthData.userId;
            if (!_email)
                _email = _cachedAuthData.email;
        } else {
            _email.reset();
            _userId.reset();
        }
        _updateAuthCache();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString text = errorText(failure);
        qCDebug(lcAuth).noquote() << "Error checking auth session:" << text;
        // Being offline says nothing about the account, so the values from _cachedAuthData stand.
        // Any other error means signed out. Both outcomes are written to the preferences.
        if (isOfflineError(text)) {
            _isSignedIn = _cachedAuthData.isSignedIn;
            _userId = _cachedAuthData.userId;
            _email = _cachedAuthData.email;
        } else {
            _isSignedIn = false;
            _userId.reset();
            _email.reset();
        }
        _updateAuthCache();
    }
    // Emitted last, so slots read the settled state.
    emit changed();
}

// An absent value removes its key, so preLoad() returns it as absent rather than as an empty
// string. A failing write is logged and leaves the state in memory as it is.
void AuthService::_updateAuthCache()
{
    try {
        PreferencesStore &prefs = *_deps.preferences;
        prefs.setBool(kIsSignedInKey, _isSignedIn);
        if (_userId)
            prefs.setString(kUserIdKey, *_userId);
        else
            prefs.remove(kUserIdKey);
        if (_email)
            prefs.setString(kEmailKey, *_email);
        else
            prefs.remove(kEmailKey);
    } catch (const std::exception &error) {
        qCDebug(lcAuth) << "Error updating auth cache:" << error.what();
    }
}

// Standard exceptions become an empty result, as do a token error and a session that is not from
// the user pool. No QPointer is needed, because only locals are used after the await.
QCoro::Task<std::optional<QString>> AuthService::getIdToken()
{
    // Without an identity client there is no session, hence no token.
    if (!_isInitialized || !_deps.identityClient)
        co_return std::nullopt;
    IdentityClient *client = _deps.identityClient;
    std::optional<QString> token;
    std::optional<QString> problem;
    try {
        const IdentitySession session = co_await client->fetchAuthSession();
        if (session.isUserPoolSession) {
            if (session.tokensError)
                problem = *session.tokensError;
            else
                token = session.idToken;
        }
    } catch (const std::exception &error) {
        problem = QString::fromUtf8(error.what());
    }
    if (problem) {
        qCDebug(lcAuth).noquote() << "Error getting ID token:" << *problem;
        co_return std::nullopt;
    }
    co_return token;
}

// The arguments are by value since they must survive the suspensions. The e-mail is trimmed, the
// password is passed on unchanged.
QCoro::Task<IdentitySignInResult> AuthService::signIn(QString email, QString password)
{
    QPointer<AuthService> self(this);
    _setLoading(true);
    std::exception_ptr failure;
    IdentitySignInResult result;
    try {
        co_await ensureConfigured();
        IdentityClient *client = _deps.identityClient;
        const QString username = email.trimmed();
        result = co_await client->signIn(username, password);
        // Comes before the sync, which depends on the _isSignedIn value refreshed here.
        if (self)
            co_await checkAuthStatus();
        if (self && _isSignedIn && _deps.afterSignIn) {
            // Not awaited: signIn() returns without waiting for the sync, and a failed sync does
            // not fail the sign-in.
            auto sync = logFailure(_deps.afterSignIn(), QStringLiteral("Failed to sync the AI configuration: "));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The error was held back so that the loading flag is cleared on both paths before the caller
    // sees it.
    if (failure)
        qCDebug(lcAuth).noquote() << "AuthService.signIn error:" << errorText(failure);
    if (self)
        _setLoading(false);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// Registers the account without touching the signed-in state. The trimmed address serves as
// username and as the "email" attribute, so the two agree.
QCoro::Task<IdentitySignUpResult> AuthService::signUp(QString email, QString password)
{
    QPointer<AuthService> self(this);
    _setLoading(true);
    std::exception_ptr failure;
    IdentitySignUpResult result;
    try {
        co_await ensureConfigured();
        IdentityClient *client = _deps.identityClient;
        const QString username = email.trimmed();
        const QList<IdentityUserAttribute> attributes{{QStringLiteral("email"), false, username}};
        result = co_await client->signUp(username, password, attributes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _setLoading(false);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<IdentityConfirmSignUpResult> AuthService::confirmSignUp(QString email, QString code)
{
    QPointer<AuthService> self(this);
    _setLoading(true);
    std::exception_ptr failure;
    IdentityConfirmSignUpResult result;
    try {
        co_await ensureConfigured();
        IdentityClient *client = _deps.identityClient;
        const QString username = email.trimmed();
        // Pasted codes may carry blanks: " 123456 " is sent as "123456".
        const QString trimmedCode = code.trimmed();
        result = co_await client->confirmSignUp(username, trimmedCode);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _setLoading(false);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<> AuthService::signOut()
{
    QPointer<AuthService> self(this);
    _setLoading(true);
    std::exception_ptr failure;
    try {
        co_await ensureConfigured();
        IdentityClient *client = _deps.identityClient;
        co_await client->signOut();
        // Reached only when the client's sign-out succeeded. If it raised, the state and the
        // preferences keep the user signed in.
        if (self) {
            _isSignedIn = false;
            _email.reset();
            _userId.reset();
            _updateAuthCache();
            emit changed();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _setLoading(false);
    if (failure)
        std::rethrow_exception(failure);
}

void AuthService::setShowLoginPopup(bool show, std::optional<QString> prompt)
{
    _showLoginPopup = show;
    _loginPopupPrompt = std::move(prompt);
    // Closing the pop-up while signed out abandons the waiting action. After a sign-in it is kept
    // for replayPendingLoginIntent(), so _isSignedIn must be true before the pop-up is closed.
    if (!show && !_isSignedIn)
        _pendingLoginIntent = nullptr;
    emit changed();
}

QCoro::Task<> AuthService::replayPendingLoginIntent()
{
    // Taken out before it runs, so it is replayed once and may itself set a new pending intent
    // without losing it. The local also keeps the callable and its captures alive while its
    // coroutine is suspended.
    Intent intent = std::move(_pendingLoginIntent);
    _pendingLoginIntent = nullptr;
    if (intent)
        co_await intent();
}
