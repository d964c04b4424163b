#include "features/ai_context/google_ai_embedding_provider.h"

#include "core/network/http_client.h"
#include "features/ai_context/embedding_http.h"

#include <stdexcept>

GoogleAIEmbeddingProvider::GoogleAIEmbeddingProvider(std::shared_ptr<HttpClient> http, QString apiBase,
                                                     QString apiKey, QString model)
    : _http(std::move(http))
    , _apiBase(std::move(apiBase))
    , _apiKey(std::move(apiKey))
    , _model(std::move(model))
{
}

QCoro::Task<QVector<double>> GoogleAIEmbeddingProvider::embedDocument(QString text)
{
    const QString taskType = QStringLiteral("RETRIEVAL_DOCUMENT");
    co_return co_await _embed(text, taskType);
}

QCoro::Task<QVector<double>> GoogleAIEmbeddingProvider::embedQuery(QString text)
{
    const QString taskType = QStringLiteral("RETRIEVAL_QUERY");
    co_return co_await _embed(text, taskType);
}

QCoro::Task<QVector<double>> GoogleAIEmbeddingProvider::_embed(QString text, QString taskType)
{
    nlohmann::ordered_json part;
    part["text"] = text.trimmed().toStdString();
    nlohmann::ordered_json body;
    // The inner braces make a list of one part, so the body reads
    // {"content":{"parts":[{"text":"..."}]},...}.
    body["content"]["parts"] = nlohmann::ordered_json::array({part});
    body["embedContentConfig"]["taskType"] = taskType.toStdString();
    // The model is a path segment: encoded, so that no model name can reach
    // another path.
    const QString model = QString::fromLatin1(QUrl::toPercentEncoding(_model));
    const QUrl url = QUrl(EmbeddingHttp::trimmedBase(_apiBase) + QStringLiteral("/models/") + model +
                          QStringLiteral(":embedContent"));
    HttpRequest request = EmbeddingHttp::jsonPost(url, body);
    request.setHeader("x-goog-api-key", _apiKey.toUtf8());
    const HttpResponse response = co_await _http->fetch(request);
    if (!EmbeddingHttp::isSuccess(response.statusCode()))
        throw std::runtime_error(QStringLiteral("Google AI embeddings returned %1: %2")
                                     .arg(response.statusCode())
                                     .arg(QString::fromUtf8(response.body))
                                     .toStdString());
    // With exceptions switched off, a body that is not JSON becomes a discarded value here instead
    // of raising the parser's error.
    const nlohmann::json decoded = nlohmann::json::parse(response.body.toStdString(), nullptr, false);
    const std::optional<QVector<double>> vector = EmbeddingHttp::embeddingValues(decoded);
    if (!vector)
        throw std::runtime_error("Google AI embeddings response is missing the vector");
    co_return *vector;
}
