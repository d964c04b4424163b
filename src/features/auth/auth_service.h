#pragma once

#include "core/network/auth_access.h"
#include "features/auth/cached_auth_data.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class PreferencesStore;

// The sign-in state of one window engine. This build has no identity
// provider client yet: the service reports the cached sign-in state and has
// no session token, so signed-in calls to the back end ask for a sign-in.
// The identity client replaces init() and getIdToken() when it lands; the
// interface is the one the start-up and the windows use.
class AuthService : public QObject, public AuthAccess
{
    Q_OBJECT
public:
    // Reads "auth_is_signed_in", "auth_user_id" and "auth_email"; failures
    // are logged and give the signed-out state.
    static QCoro::Task<CachedAuthData> preLoad(PreferencesStore &preferences);

    explicit AuthService(const CachedAuthData &cached, QObject *parent = nullptr);

    // Idempotent; concurrent callers share one run.
    QCoro::Task<> init();
    // The identity token of the current session, or none.
    QCoro::Task<std::optional<QString>> getIdToken() override;
    void setShowLoginPopup(bool show, std::optional<QString> prompt = std::nullopt) override;
    bool showLoginPopup() const { return _showLoginPopup; }
    std::optional<QString> loginPopupPrompt() const { return _loginPopupPrompt; }

    bool isInitialized() const { return _isInitialized; }
    bool isSignedIn() const { return _isSignedIn; }
    std::optional<QString> userId() const { return _userId; }
    std::optional<QString> email() const { return _email; }

signals:
    void changed();

private:
    bool _isInitialized = false;
    bool _isSignedIn = false;
    std::optional<QString> _userId;
    std::optional<QString> _email;
    bool _showLoginPopup = false;
    std::optional<QString> _loginPopupPrompt;
};
