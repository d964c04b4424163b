#pragma once

#include <QString>

#include <optional>

// The last known sign-in state, as the preferences store remembers it
// between runs; read once early in a window's start-up.
struct CachedAuthData
{
    bool isSignedIn = false;
    std::optional<QString> userId;
    std::optional<QString> email;
    bool operator==(const CachedAuthData &) const = default;
};
