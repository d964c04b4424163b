#pragma once

#include "features/ai_context/text_embedding_provider.h"

#include <memory>

class HttpClient;

// The OpenAI embeddings API ("<base>/embeddings", the base ending in "/v1").
// Documents and queries are embedded alike.
class OpenAIEmbeddingProvider final : public TextEmbeddingProvider
{
public:
    OpenAIEmbeddingProvider(std::shared_ptr<HttpClient> http, QString apiBase, QString apiKey, QString model);

    QCoro::Task<QVector<double>> embedDocument(QString text) override;
    QCoro::Task<QVector<double>> embedQuery(QString text) override;

private:
    QCoro::Task<QVector<double>> _embed(QString text);

    std::shared_ptr<HttpClient> _http;
    QString _apiBase;
    QString _apiKey;
    QString _model;
};
