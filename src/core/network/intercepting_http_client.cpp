/*
 * Wraps another HTTP client: send() adds the client headers, sorts requests into API and other by
 * their URL text, and passes only the API ones through the token check and the error handling. A
 * failed API answer is read whole; a 429 body goes on to _maybeReportCooldown(), and the caller
 * gets a response rebuilt from the same bytes. authService may be null, in which case a refusal
 * still throws but no pop-up is asked for. The header source and the notifier are held by
 * reference, so both must outlive this client.
 */
#include "core/network/intercepting_http_client.h"

#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "core/network/cooldown_notifier.h"

#include <nlohmann/json.hpp>

#include <QStringDecoder>
#include <QTimeZone>

#include <stdexcept>

const QString InterceptingHttpClient::loginRequiredMessage =
    QStringLiteral("Please login first to execute further actions.");
const QString InterceptingHttpClient::defaultCooldownMessage =
    QStringLiteral("Daily credit limit reached. Resource operations are temporarily locked.");

InterceptingHttpClient::InterceptingHttpClient(std::unique_ptr<HttpClient> inner, BackendEndpoints endpoints,
                                               ClientHeaders &clientHeaders, CooldownNotifier &cooldownNotifier)
    : _inner(std::move(inner))
    , _endpoints(std::move(endpoints))
    , _clientHeaders(clientHeaders)
    , _cooldownNotifier(cooldownNotifier)
{
}

// An empty base URL is ruled out first, because every text starts with the empty text and each
// request would then count as an API one.
bool InterceptingHttpClient::_isApiRequest(const HttpRequest &request) const
{
    // Plain text comparison, as the back end's URLs are built by text.
    return !_endpoints.apiBaseUrl.isEmpty() && request.url.toString().startsWith(_endpoints.apiBaseUrl);
}

// The scheme is matched with its case, so "bearer abc" counts as having no token.
bool InterceptingHttpClient::_lacksBearerToken(const HttpRequest &request)
{
    const std::optional<QByteArray> authorization = request.header("Authorization");
    if (!authorization)
        return true;
    const QString text = QString::fromUtf8(*authorization);
    if (!text.startsWith(QLatin1String("Bearer ")))
        return true;
    // 7 is the length of "Bearer ", so a header of "Bearer" and blanks leaves nothing here and
    // counts as missing.
    if (text.mid(7).trimmed().isEmpty())
        return true;
    // What a caller sends when it formatted a missing token.
    return text == QLatin1String("Bearer null");
}

QCoro::Task<std::unique_ptr<HttpStreamedResponse>> InterceptingHttpClient::send(HttpRequest request)
{
    const QList<QPair<QByteArray, QByteArray>> clientHeaders = co_await _clientHeaders.buildClientHeaders();
    // This runs before the token check, which therefore judges the request with these headers in
    // place.
    for (const auto &[name, value] : clientHeaders)
        request.setHeader(name, value);

    const bool isApi = _isApiRequest(request);
    if (isApi && _lacksBearerToken(request)) {
        if (authService)
            authService->setShowLoginPopup(true);
        // Thrown inside the coroutine, so the caller meets it when it awaits the task.
        throw std::runtime_error(loginRequiredMessage.toStdString());
    }

    std::unique_ptr<HttpStreamedResponse> response = co_await _inner->send(request);
    if (!isApi || response->statusCode() < 400)
        co_return response;

    // From here on the answer is an API one with status 400 or more. An exception from the read
    // reaches the caller instead of a response.
    const QByteArray body = co_await response->readAll();
    if (response->statusCode() == 401 && authService)
        authService->setShowLoginPopup(true);
    if (response->statusCode() == 429)
        _maybeReportCooldown(body);
    HttpResponseHead head = response->head();
    co_return std::make_unique<HttpStreamedResponse>(head, response->request(), body);
}

void InterceptingHttpClient::close()
{
    _inner->close();
}

// Reports only when the body is a JSON object that names a cooldown. Any other body returns
// quietly, and send() still hands the 429 to the caller.
void InterceptingHttpClient::_maybeReportCooldown(const QByteArray &body)
{
    // With Stateless, a UTF-8 sequence cut off at the end of the body is an error too, rather than
    // being kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return;
    const std::string utf8 = text.toStdString();
    // With exceptions off, malformed text gives a discarded value, which the object check below
    // also turns away.
    const nlohmann::json doc = nlohmann::json::parse(utf8, nullptr, false);
    if (!doc.is_object())
        return;

    const auto error = doc.find("error");
    const auto inCooldown = doc.find("in_cooldown");
    // One sign is enough: "error" equal to "cooldown_active", or "in_cooldown" as the boolean
    // true. The string "true" does not count.
    const bool errorSaysCooldown = error != doc.end() && error->is_string() && *error == "cooldown_active";
    const bool flagSaysCooldown = inCooldown != doc.end() && inCooldown->is_boolean() && inCooldown->get<bool>();
    if (!errorSaysCooldown && !flagSaysCooldown)
        return;

    QString message = defaultCooldownMessage;
    const auto messageValue = doc.find("message");
    if (messageValue != doc.end() && !messageValue->is_null()) {
        // A message of another type means the body is not one we understand.
        if (!messageValue->is_string())
            return;
        message = QString::fromStdString(messageValue->get<std::string>());
    }

    std::optional<QDateTime> until;
    const auto untilValue = doc.find("cooldown_until");
    if (untilValue != doc.end() && untilValue->is_string()) {
        const QString untilText = QString::fromStdString(untilValue->get<std::string>());
        // An unreadable time only leaves the end open; the cooldown is still reported. A valid one
        // becomes local time: 10:00:00Z is 12:00 on a machine at UTC+2.
        QDateTime parsed = QDateTime::fromString(untilText, Qt::ISODateWithMs);
        if (!parsed.isValid())
            parsed = QDateTime::fromString(untilText, Qt::ISODate);
        if (parsed.isValid())
            until = parsed.toLocalTime();
    }

    _cooldownNotifier.report(CooldownEvent{message, until});
}
