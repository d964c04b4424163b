#pragma once

#include "core/network/signed_in_account.h"
#include "platform/identity_client.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppConfig;
class HttpClient;
class PreferencesStore;

// The last known sign-in state and user-pool settings, read from the
// preferences before the first AuthService of the engine is made.
struct AuthPreload
{
    bool isSignedIn = false;
    std::optional<QString> userId;
    std::optional<QString> email;
    std::optional<QString> s3Config;

    bool operator==(const AuthPreload &) const = default;
};

// The window's account (one per window engine).
//
// It configures the identity client from the user-pool settings (downloaded
// once from the public object store, then cached in the preferences and
// refreshed in the background), keeps the signed-in flag, user id and e-mail
// (also in the preferences, so a window shows the right user at once and
// keeps it offline), signs in, up and out, and hands out the identity token.
// It also carries the shared pop-up request and the action to replay after
// a sign-in.
//
//   created ──init──▶ initialising (isLoading) ──ok──▶ initialised
//      ▲                   │ failure: _initFuture cleared, init may run again
//      └───────────────────┘
//   initialised: signed in ◀──signIn / checkAuthStatus / signOut──▶ signed out
//
// Tokens, passwords and SRP values never reach a log line.
class AuthService : public QObject, public SignedInAccount
{
    Q_OBJECT
public:
    struct Dependencies
    {
        const AppConfig *config = nullptr;
        PreferencesStore *preferences = nullptr;
        IdentityClient *identityClient = nullptr;
        // For the user-pool settings download.
        std::shared_ptr<HttpClient> http;
        // Makes the identity client's credential store outside "local".
        CredentialStoreFactory keychainStores;
        // Where the settings object lies; empty: the public bucket of the
        // configured account and environment.
        QUrl configUrl;
        // Started after a sign-in (the AI configuration's cloud sync).
        std::function<QCoro::Task<bool>()> afterSignIn;
    };

    static AuthPreload preLoad(PreferencesStore &preferences, const QString &environment);
    static QUrl defaultConfigUrl(const QString &accountId, const QString &environment, const QString &region);

    AuthService(Dependencies dependencies, AuthPreload preload, QObject *parent = nullptr);
    ~AuthService() override;

    bool isInitialized() const { return _isInitialized; }
    bool isSignedIn() const override { return _isSignedIn; }
    std::optional<QString> email() const { return _email; }
    std::optional<QString> userId() const override { return _userId; }
    bool isLoading() const { return _isLoading; }
    bool showLoginPopup() const { return _showLoginPopup; }
    std::optional<QString> loginPopupPrompt() const { return _loginPopupPrompt; }

    using Intent = std::function<QCoro::Task<>()>;
    Intent pendingLoginIntent() const { return _pendingLoginIntent; }
    void setPendingLoginIntent(Intent intent) { _pendingLoginIntent = std::move(intent); }

    // Idempotent; concurrent callers share one run. Raises what the
    // configuration raised.
    QCoro::Task<> init();
    QCoro::Task<> ensureConfigured();
    QCoro::Task<> checkAuthStatus();
    QCoro::Task<std::optional<QString>> getIdToken() override;
    QCoro::Task<IdentitySignInResult> signIn(QString email, QString password);
    QCoro::Task<IdentitySignUpResult> signUp(QString email, QString password);
    QCoro::Task<IdentityConfirmSignUpResult> confirmSignUp(QString email, QString code);
    QCoro::Task<> signOut();
    void setShowLoginPopup(bool show, std::optional<QString> prompt = std::nullopt) override;
    QCoro::Task<> replayPendingLoginIntent();

    // The user-pool settings text last seen (cache or download).
    std::optional<QString> cachedS3Config() const { return _cachedS3Config; }

signals:
    void changed();

private:
    struct SharedRun;

    QCoro::Task<> _doInit();
    QCoro::Task<> _configureIdentityClient();
    QCoro::Task<> _configureIdentityClientWithJson(QJsonObject settings);
    QCoro::Task<> _fetchAndUpdateS3ConfigInBackground();
    void _updateAuthCache();
    void _setLoading(bool loading);
    QString _cacheKey() const;
    QUrl _configUrl() const;

    Dependencies _deps;
    AuthPreload _cachedAuthData;
    std::optional<QString> _cachedS3Config;

    bool _isInitialized = false;
    bool _isSignedIn = false;
    std::optional<QString> _email;
    std::optional<QString> _userId;
    bool _isLoading = false;
    bool _showLoginPopup = false;
    std::optional<QString> _loginPopupPrompt;
    Intent _pendingLoginIntent;

    // The running initialisation / configuration; their waiters.
    std::shared_ptr<SharedRun> _initRun;
    std::shared_ptr<SharedRun> _configureRun;
};
