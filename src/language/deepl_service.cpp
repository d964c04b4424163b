/*
 * Turns a translate() call into one HTTP exchange and reduces its outcome to a translated text or
 * a std::runtime_error. Control runs in a fixed order: the token is awaited, the request is built
 * from requestBody(), the status is checked, and only then is the body read for the translation
 * and the remaining credits. Error statuses go through errorText(), which puts a machine-readable
 * prefix before the texts that callers tell apart.
 */
#include "language/deepl_service.h"

#include "core/network/auth_access.h"
#include "core/network/http_client.h"
#include "core/network/intercepting_http_client.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

const QString DeepLService::defaultNotAuthenticatedMessage = QStringLiteral("Please sign in to use DeepL translation.");
const QString DeepLService::defaultOutOfCreditsMessage = QStringLiteral("Daily DeepL character limit reached.");

namespace {

// Marked noreturn so that code after a guard can rely on the guarded condition, as translate()
// does when it dereferences deps.http.
[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

} // namespace

DeepLService::DeepLService(Dependencies dependencies)
    : _deps(std::move(dependencies))
{
}

QByteArray DeepLService::requestBody(const QString &text, const std::optional<QString> &sourceLang,
                                     const QString &targetLang)
{
    // The ordered variant keeps insertion order, where plain nlohmann::json sorts its keys. "Hi"
    // from "EN" to "DE" gives {"text":"Hi","targetLang":"DE","sourceLang":"EN"}; without a source
    // language the last key is left out rather than sent as null.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["text"] = text.toStdString();
    body["targetLang"] = targetLang.toStdString();
    if (sourceLang)
        body["sourceLang"] = sourceLang->toStdString();
    return QByteArray::fromStdString(body.dump());
}

QString DeepLService::errorText(int status, const QByteArray &body)
{
    // A 401 settles the matter by itself, so its body is not parsed and the default sign-in text
    // is used.
    if (status == 401)
        return QStringLiteral("not_authenticated: ") + defaultNotAuthenticatedMessage;
    QString message = QStringLiteral("DeepL translation returned %1").arg(status);
    // With exceptions turned off, malformed JSON yields a discarded value that is not an object. A
    // 500 with a plain text body therefore ends as "DeepL translation returned 500".
    const nlohmann::json doc = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (!doc.is_object())
        return message;
    const auto error = doc.find("error");
    const auto text = doc.find("message");
    const std::optional<QString> errorCode = error != doc.end() && error->is_string()
        ? std::optional<QString>(QString::fromStdString(error->get<std::string>()))
        : std::nullopt;
    const std::optional<QString> messageText = text != doc.end() && text->is_string()
        ? std::optional<QString>(QString::fromStdString(text->get<std::string>()))
        : std::nullopt;
    // Known codes come before the bare message so that their prefix is not lost. A 403 with error
    // "unauthorized" and message "Expired" becomes "not_authenticated: Expired".
    if (errorCode == QLatin1String("not_authenticated") || errorCode == QLatin1String("unauthorized"))
        return QStringLiteral("not_authenticated: ") + messageText.value_or(defaultNotAuthenticatedMessage);
    if (errorCode == QLatin1String("out_of_credits"))
        return QStringLiteral("out_of_credits: ") + messageText.value_or(defaultOutOfCreditsMessage);
    if (messageText)
        return *messageText;
    if (errorCode)
        return *errorCode;
    return message;
}

QCoro::Task<DeepLTranslationResult> DeepLService::translate(QString text, std::optional<QString> sourceLang,
                                                            QString targetLang)
{
    // The service may go while the request runs: work on a copy.
    const Dependencies deps = _deps;
    if (!deps.http)
        fail(QStringLiteral("DeepL translation is not available in this window"));
    // Trailing slashes are dropped because the path appended below starts with one; "host//"
    // becomes "host".
    QString base = deps.apiBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);

    std::optional<QString> token;
    if (deps.auth)
        token = co_await deps.auth->getIdToken();

    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(base + QStringLiteral("/v1/deepl/translate"));
    request.setHeader("Content-Type", "application/json");
    if (token && !token->isEmpty())
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    request.body = requestBody(text, sourceLang, targetLang);
    request.timeout = deps.timeout;

    HttpResponse response;
    // A refusal by the client gets the same prefix as a 401 from the server, so callers handle
    // both alike. Other exceptions pass through unchanged.
    bool refused = false;
    try {
        response = co_await deps.http->fetch(request);
    } catch (const std::runtime_error &error) {
        // The checked client refuses an API call without a token and asks
        // for the sign-in pop-up itself; the page shows its sign-in offer.
        if (QString::fromUtf8(error.what()) != InterceptingHttpClient::loginRequiredMessage)
            throw;
        refused = true;
    }
    if (refused)
        fail(QStringLiteral("not_authenticated: ") + InterceptingHttpClient::loginRequiredMessage);

    const int status = response.statusCode();
    if (status < 200 || status > 299)
        fail(errorText(status, response.body));

    const nlohmann::json doc = nlohmann::json::parse(response.body.toStdString(), nullptr, false);
    // find() is called only on an object; for other JSON values the end iterator stands in and the
    // next check rejects the response.
    const auto translated = doc.is_object() ? doc.find("translatedText") : doc.end();
    if (!doc.is_object() || translated == doc.end() || !translated->is_string())
        fail(QStringLiteral("DeepL translation response is missing translated text"));
    // Credits are reported only once the translation is known to be present. A missing or
    // non-integer daily count skips the callback, while a missing weekly count is passed as
    // nullopt.
    const auto daily = doc.find("chars_remaining");
    if (daily != doc.end() && daily->is_number_integer() && deps.updateDeeplCredits) {
        const auto weekly = doc.find("chars_remaining_week");
        const std::optional<qint64> week = weekly != doc.end() && weekly->is_number_integer()
            ? std::optional<qint64>(weekly->get<qint64>())
            : std::nullopt;
        deps.updateDeeplCredits(daily->get<qint64>(), week);
    }
    co_return DeepLTranslationResult{QString::fromStdString(translated->get<std::string>())};
}
