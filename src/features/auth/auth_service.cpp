#include "features/auth/auth_service.h"

#include "core/utils/log_categories.h"
#include "platform/preferences_store.h"

#include <exception>

QCoro::Task<CachedAuthData> AuthService::preLoad(PreferencesStore &preferences)
{
    CachedAuthData data;
    try {
        data.isSignedIn = preferences.getBool(QStringLiteral("auth_is_signed_in")).value_or(false);
        data.userId = preferences.getString(QStringLiteral("auth_user_id"));
        data.email = preferences.getString(QStringLiteral("auth_email"));
    } catch (const std::exception &e) {
        qCDebug(lcAuth) << "Error preloading cached auth data:" << e.what();
        data = CachedAuthData{};
    }
    co_return data;
}

AuthService::AuthService(const CachedAuthData &cached, QObject *parent)
    : QObject(parent)
    , _isSignedIn(cached.isSignedIn)
    , _userId(cached.userId)
    , _email(cached.email)
{
}

QCoro::Task<> AuthService::init()
{
    if (_isInitialized)
        co_return;
    _isInitialized = true;
    emit changed();
}

void AuthService::setShowLoginPopup(bool show, std::optional<QString> prompt)
{
    if (_showLoginPopup == show && _loginPopupPrompt == prompt)
        return;
    _showLoginPopup = show;
    _loginPopupPrompt = show ? prompt : std::nullopt;
    emit changed();
}

QCoro::Task<std::optional<QString>> AuthService::getIdToken()
{
    // No identity client session in this build, hence no token.
    co_return std::nullopt;
}
