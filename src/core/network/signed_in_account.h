#pragma once

#include "core/network/auth_access.h"

#include <QString>

#include <optional>

// The account as the background services (cloud sync, reading records) see
// it: the signed-in flag and user id on top of the identity token. The
// account service implements it; tools and tests give a fixed account.
class SignedInAccount : public AuthAccess
{
public:
    virtual bool isSignedIn() const = 0;
    virtual std::optional<QString> userId() const = 0;

    // Signed in with a user id other than "guest".
    bool hasSignedInUser() const
    {
        const std::optional<QString> id = userId();
        return isSignedIn() && id && !id->isEmpty() && *id != QStringLiteral("guest");
    }
};
