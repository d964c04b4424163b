#pragma once

#include "core/network/backend_endpoints.h"
#include "core/network/http_client.h"

#include <memory>

class AuthAccess;
class ClientHeaders;
class CooldownNotifier;

// The checked client of the window's back-end calls.
//
// Every request gets the client headers. A request to the API (its URL text
// starts with the API base URL) must carry a usable bearer token, otherwise
// it is refused before anything is sent and the sign-in pop-up is asked for.
// API answers with status 400 or more are read into memory so that a 401 can
// raise the pop-up and a 429 cooldown body can raise the cooldown notice;
// the caller still gets the answer (status and body) unchanged. All other
// answers stream through untouched.
class InterceptingHttpClient final : public HttpClient
{
public:
    static const QString loginRequiredMessage;
    static const QString defaultCooldownMessage;

    InterceptingHttpClient(std::unique_ptr<HttpClient> inner, BackendEndpoints endpoints,
                           ClientHeaders &clientHeaders, CooldownNotifier &cooldownNotifier);

    // The window's account; none until the start-up binds it, and replaced
    // whenever the account service changes.
    AuthAccess *authService = nullptr;

    QCoro::Task<std::unique_ptr<HttpStreamedResponse>> send(HttpRequest request) override;
    void close() override;

private:
    // True when the request may not go to the API as it is.
    static bool _lacksBearerToken(const HttpRequest &request);
    bool _isApiRequest(const HttpRequest &request) const;
    void _maybeReportCooldown(const QByteArray &body);

    std::unique_ptr<HttpClient> _inner;
    BackendEndpoints _endpoints;
    ClientHeaders &_clientHeaders;
    CooldownNotifier &_cooldownNotifier;
};
