/*
 * Builds JSON POST requests for embedding calls and reads vectors out of decoded answers.
 * embeddingValues() steps through the nested objects and hands the list to numbers(); a shape that
 * does not fit gives none instead of an exception.
 */
#include "features/ai_context/embedding_http.h"

namespace EmbeddingHttp {

QString trimmedBase(const QString &baseUrl)
{
    QString base = baseUrl.trimmed();
    // Repeated slashes all go: "base//" becomes "base", so a path can be appended with a single
    // "/".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

HttpRequest jsonPost(const QUrl &url, const nlohmann::ordered_json &body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.setHeader("Content-Type", "application/json");
    // Compact output. Invalid UTF-8 in the text is written as a replacement character; the default
    // handler would throw.
    request.body = QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    request.timeout = timeout;
    return request;
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

std::optional<QVector<double>> numbers(const nlohmann::json &list)
{
    if (!list.is_array())
        return std::nullopt;
    QVector<double> out;
    out.reserve(qsizetype(list.size()));
    for (const nlohmann::json &value : list) {
        // One entry that is no number rejects the whole list, since a shortened vector would no
        // longer line up. An empty list gives an empty vector, not none.
        if (!value.is_number())
            return std::nullopt;
        out.append(value.get<double>());
    }
    return out;
}

std::optional<QVector<double>> embeddingValues(const nlohmann::json &body)
{
    if (!body.is_object())
        return std::nullopt;
    const auto embedding = body.find("embedding");
    if (embedding == body.end() || !embedding->is_object())
        return std::nullopt;
    const auto values = embedding->find("values");
    if (values == embedding->end())
        return std::nullopt;
    return numbers(*values);
}

} // namespace EmbeddingHttp
