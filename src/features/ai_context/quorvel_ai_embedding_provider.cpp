/*
 * Gets embeddings from the app's own cloud service on behalf of the signed-in user. The public
 * methods choose a task type; the shared request method then collects the ID token and client
 * headers, posts the text and reads the vector. Failed statuses go to one helper that turns the
 * reply into an error text, in some cases with a leading code such as "out_of_credits: ". After a
 * success the remaining credits are passed to a callback, if one is set.
 */
#include "features/ai_context/quorvel_ai_embedding_provider.h"

#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "core/network/http_client.h"
#include "features/ai_context/embedding_http.h"

#include <stdexcept>

const QString QuorvelAIEmbeddingProvider::supportEmail = QStringLiteral("support@quorvel.app");

namespace {

const QString kSignInMessage = QStringLiteral("Please sign in to use AI embedding.");

// Expects a JSON object. A missing or null field gives an empty string, and a value that is not a
// string gives its JSON text, so the number 42 becomes "42".
QString textAt(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    return found->is_string() ? QString::fromStdString(found->get<std::string>())
                              : QString::fromStdString(found->dump());
}

[[noreturn]] void throwCloudError(int status, const QByteArray &body)
{
    // Tested before the body is parsed, so a 401 gives the sign-in message even when its body is
    // not JSON.
    if (status == 401)
        throw std::runtime_error(("not_authenticated: " + kSignInMessage).toStdString());
    QString message = QStringLiteral("Quorvel AI embeddings returned %1").arg(status);
    // A body that is not JSON fails with the parser's own error.
    const nlohmann::json decoded = nlohmann::json::parse(body.toStdString());
    if (decoded.is_object()) {
        const QString error = textAt(decoded, "error");
        const QString detail = textAt(decoded, "message");
        if (error == QLatin1String("not_authenticated") || error == QLatin1String("unauthorized"))
            throw std::runtime_error(("not_authenticated: " + (detail.isEmpty() ? kSignInMessage : detail)).toStdString());
        if (error == QLatin1String("out_of_credits"))
            throw std::runtime_error(
                ("out_of_credits: " + (detail.isEmpty() ? QStringLiteral("Daily embedding credit limit reached.") : detail))
                    .toStdString());
        // The server's message wins over its error code, and both win over the general text:
        // status 500 with {"error":"busy"} gives "busy" followed by the support line.
        if (!detail.isEmpty())
            message = detail;
        else if (!error.isEmpty())
            message = error;
    }
    throw std::runtime_error(
        (message + QStringLiteral("\n\nFor technical support, please contact: ") + QuorvelAIEmbeddingProvider::supportEmail)
            .toStdString());
}

} // namespace

QuorvelAIEmbeddingProvider::QuorvelAIEmbeddingProvider(Dependencies dependencies)
    : _deps(std::move(dependencies))
{
}

QCoro::Task<QVector<double>> QuorvelAIEmbeddingProvider::embedDocument(QString text)
{
    const QString taskType = QStringLiteral("RETRIEVAL_DOCUMENT");
    co_return co_await _embed(text, taskType);
}

QCoro::Task<QVector<double>> QuorvelAIEmbeddingProvider::embedQuery(QString text)
{
    const QString taskType = QStringLiteral("RETRIEVAL_QUERY");
    co_return co_await _embed(text, taskType);
}

QCoro::Task<QVector<double>> QuorvelAIEmbeddingProvider::_embed(QString text, QString taskType)
{
    // Without an auth object, or with no token or an empty one, the request still goes out, only
    // without the Authorization header.
    std::optional<QString> token;
    if (_deps.auth)
        token = co_await _deps.auth->getIdToken();
    nlohmann::ordered_json body;
    body["text"] = text.trimmed().toStdString();
    body["taskType"] = taskType.toStdString();
    HttpRequest request = EmbeddingHttp::jsonPost(
        QUrl(EmbeddingHttp::trimmedBase(_deps.apiBaseUrl) + QStringLiteral("/v1/ai/embed")), body);
    if (_deps.clientHeaders) {
        const QList<QPair<QByteArray, QByteArray>> headers = co_await _deps.clientHeaders->buildClientHeaders();
        for (const auto &[name, value] : headers)
            request.setHeader(name, value);
    }
    if (token && !token->isEmpty())
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    const HttpResponse response = co_await _deps.http->fetch(request);
    // throwCloudError does not return, so the code below sees only successful replies.
    if (!EmbeddingHttp::isSuccess(response.statusCode()))
        throwCloudError(response.statusCode(), response.body);
    const nlohmann::json decoded = nlohmann::json::parse(response.body.toStdString(), nullptr, false);
    const std::optional<QVector<double>> vector = EmbeddingHttp::embeddingValues(decoded);
    if (!vector)
        throw std::runtime_error("Quorvel AI embeddings response is missing the vector");
    // Credits are reported only once a vector was found. The weekly figure is optional:
    // {"credits_remaining":12} beside the vector calls back with 12 and nullopt, while a missing
    // or non-integer "credits_remaining" means no call at all.
    if (decoded.is_object() && _deps.updateEmbeddingCredits) {
        const auto remaining = decoded.find("credits_remaining");
        if (remaining != decoded.end() && remaining->is_number_integer()) {
            const auto week = decoded.find("credits_remaining_week");
            const std::optional<qint64> weekly = week != decoded.end() && week->is_number_integer()
                                                     ? std::optional<qint64>(week->get<qint64>())
                                                     : std::nullopt;
            _deps.updateEmbeddingCredits(remaining->get<qint64>(), weekly);
        }
    }
    co_return *vector;
}
