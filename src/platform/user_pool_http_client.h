#pragma once

#include "core/network/http_client.h"

#include <QNetworkAccessManager>

#include <memory>

// The identity client's transport. The user pool answers every refusal
// (wrong password, unknown user, bad code) with status 400 and a JSON body
// naming the error; this client hands back any answer that has a status,
// whole, and raises HttpException only when no answer came (no connection,
// time-out). The general client treats Qt's "protocol" errors, which 400
// maps to, as transport failures and would lose the provider's message.
class UserPoolHttpClient final : public HttpClient
{
public:
    UserPoolHttpClient();
    ~UserPoolHttpClient() override;

    QCoro::Task<std::unique_ptr<HttpStreamedResponse>> send(HttpRequest request) override;
    void close() override;

private:
    std::unique_ptr<QNetworkAccessManager> _network;
    bool _closed = false;
};
