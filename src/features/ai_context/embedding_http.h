#pragma once

#include "core/network/http_request.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

// What the online embedding providers share: the JSON request and the
// reading of the vector out of an answer.
namespace EmbeddingHttp {

// Embedding answers are small and quick; a stalled server should not hold a
// retrieval run for long.
constexpr std::chrono::milliseconds timeout{std::chrono::seconds(60)};

// A base URL without surrounding spaces or a trailing "/".
QString trimmedBase(const QString &baseUrl);
HttpRequest jsonPost(const QUrl &url, const nlohmann::ordered_json &body);
bool isSuccess(int status);
// The numbers of a JSON list; none when it is not a list of numbers.
std::optional<QVector<double>> numbers(const nlohmann::json &list);
// "embedding" → "values" of a decoded answer; none when missing.
std::optional<QVector<double>> embeddingValues(const nlohmann::json &body);

} // namespace EmbeddingHttp
