#pragma once

#include "features/ai_context/text_embedding_provider.h"

#include <functional>
#include <memory>
#include <optional>

class AuthAccess;
class ClientHeaders;
class HttpClient;

// The service's own cloud embeddings ("/v1/ai/embed" on the back end). Sends
// the client headers and, when the window's account gives an ID token, the
// bearer token (without one the back end answers 401). Error texts start
// with the app-wide codes "not_authenticated: " and "out_of_credits: " that
// screens match.
class QuorvelAIEmbeddingProvider final : public TextEmbeddingProvider
{
public:
    static const QString supportEmail;

    struct Dependencies
    {
        std::shared_ptr<HttpClient> http;
        QString apiBaseUrl;
        ClientHeaders *clientHeaders = nullptr;
        AuthAccess *auth = nullptr;
        // The account's remaining embedding credits (daily, weekly).
        std::function<void(qint64, std::optional<qint64>)> updateEmbeddingCredits;
    };

    explicit QuorvelAIEmbeddingProvider(Dependencies dependencies);

    QCoro::Task<QVector<double>> embedDocument(QString text) override;
    QCoro::Task<QVector<double>> embedQuery(QString text) override;

private:
    QCoro::Task<QVector<double>> _embed(QString text, QString taskType);

    Dependencies _deps;
};
