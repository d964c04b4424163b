#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// What back-end access needs of the window's account: the identity token
// that signed-in calls send as a bearer token, and the request for the
// sign-in pop-up. The account service implements it.
class AuthAccess
{
public:
    virtual ~AuthAccess() = default;

    // The raw identity token of the current session, or none when signed out.
    virtual QCoro::Task<std::optional<QString>> getIdToken() = 0;
    // Asks the screens to show (or hide) the sign-in pop-up, with an
    // optional text for it.
    virtual void setShowLoginPopup(bool show, std::optional<QString> prompt = std::nullopt) = 0;
};
