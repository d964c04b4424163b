#pragma once

#include "core/network/auth_access.h"

#include <QList>

// An account that records the sign-in pop-up requests it gets.
class RecordingAuth final : public AuthAccess
{
public:
    std::optional<QString> token;
    QList<bool> popupRequests;

    QCoro::Task<std::optional<QString>> getIdToken() override { co_return token; }
    void setShowLoginPopup(bool show, std::optional<QString>) override { popupRequests.append(show); }
};
