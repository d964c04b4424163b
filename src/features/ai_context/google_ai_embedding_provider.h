#pragma once

#include "features/ai_context/text_embedding_provider.h"

#include <memory>

class HttpClient;

// The Google generative language API ("<base>/models/<model>:embedContent",
// the base ending in "/v1beta"). The key travels in the "x-goog-api-key"
// header, never in the URL, so it stays out of logs and error texts.
class GoogleAIEmbeddingProvider final : public TextEmbeddingProvider
{
public:
    GoogleAIEmbeddingProvider(std::shared_ptr<HttpClient> http, QString apiBase, QString apiKey, QString model);

    QCoro::Task<QVector<double>> embedDocument(QString text) override;
    QCoro::Task<QVector<double>> embedQuery(QString text) override;

private:
    QCoro::Task<QVector<double>> _embed(QString text, QString taskType);

    std::shared_ptr<HttpClient> _http;
    QString _apiBase;
    QString _apiKey;
    QString _model;
};
