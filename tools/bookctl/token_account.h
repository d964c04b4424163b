#pragma once
// quorvel-bookctl: the account of the network commands, a user signed in
// with the identity token given on the command line.

#include "core/network/signed_in_account.h"

class TokenAccount final : public SignedInAccount
{
public:
    TokenAccount(QString userId, QString token)
        : _userId(std::move(userId))
        , _token(std::move(token))
    {
    }

    bool isSignedIn() const override { return !_token.isEmpty(); }
    std::optional<QString> userId() const override { return _userId; }
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        const std::optional<QString> token = _token.isEmpty() ? std::nullopt : std::optional<QString>(_token);
        co_return token;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}

private:
    QString _userId;
    QString _token;
};
