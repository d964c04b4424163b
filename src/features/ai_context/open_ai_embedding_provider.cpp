/*
 * Gets one embedding vector per call from the OpenAI API. Both public methods lead to the same
 * request, which posts the trimmed text and the model name with a bearer token. The reply is then
 * taken apart step by step, and a bad status, an unexpected shape or a missing vector each raise
 * std::runtime_error with a text of their own.
 */
#include "features/ai_context/open_ai_embedding_provider.h"

#include "core/network/http_client.h"
#include "features/ai_context/embedding_http.h"

#include <stdexcept>

OpenAIEmbeddingProvider::OpenAIEmbeddingProvider(std::shared_ptr<HttpClient> http, QString apiBase, QString apiKey,
                                                 QString model)
    : _http(std::move(http))
    , _apiBase(std::move(apiBase))
    , _apiKey(std::move(apiKey))
    , _model(std::move(model))
{
}

QCoro::Task<QVector<double>> OpenAIEmbeddingProvider::embedDocument(QString text)
{
    co_return co_await _embed(text);
}

QCoro::Task<QVector<double>> OpenAIEmbeddingProvider::embedQuery(QString text)
{
    co_return co_await _embed(text);
}

QCoro::Task<QVector<double>> OpenAIEmbeddingProvider::_embed(QString text)
{
    nlohmann::ordered_json body;
    body["input"] = text.trimmed().toStdString();
    body["model"] = _model.toStdString();
    HttpRequest request =
        EmbeddingHttp::jsonPost(QUrl(EmbeddingHttp::trimmedBase(_apiBase) + QStringLiteral("/embeddings")), body);
    request.setHeader("Authorization", "Bearer " + _apiKey.toUtf8());
    const HttpResponse response = co_await _http->fetch(request);
    if (!EmbeddingHttp::isSuccess(response.statusCode()))
        throw std::runtime_error(QStringLiteral("OpenAI embeddings returned %1: %2")
                                     .arg(response.statusCode())
                                     .arg(QString::fromUtf8(response.body))
                                     .toStdString());
    const nlohmann::json decoded = nlohmann::json::parse(response.body.toStdString(), nullptr, false);
    // A body that is not JSON parses to a discarded value, which is no object, so it ends in the
    // "unexpected response" error along with a missing or empty "data" list.
    const auto data = decoded.is_object() ? decoded.find("data") : decoded.end();
    if (!decoded.is_object() || data == decoded.end() || !data->is_array() || data->empty())
        throw std::runtime_error("OpenAI embeddings returned an unexpected response");
    // The request carries a single input, so only the first entry is read.
    const nlohmann::json &first = data->front();
    std::optional<QVector<double>> vector;
    if (first.is_object() && first.contains("embedding"))
        vector = EmbeddingHttp::numbers(first["embedding"]);
    if (!vector)
        throw std::runtime_error("OpenAI embeddings response is missing the vector");
    co_return *vector;
}
