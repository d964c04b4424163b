/*
 * Implements header access and URL redaction for a request. Header lookups scan the list in order,
 * and redactUrl() builds on loggableUrl() to clean error texts.
 */
#include "core/network/http_request.h"

std::optional<QByteArray> HttpRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    // The first match keeps its place and takes the new spelling of the name; later matches are
    // removed. A, B, a set as "A" leaves A, B.
    qsizetype firstIndex = -1;
    for (qsizetype i = 0; i < headers.size();) {
        if (headers[i].first.compare(name, Qt::CaseInsensitive) == 0) {
            if (firstIndex < 0) {
                firstIndex = i;
                headers[i] = {name, value};
                ++i;
            } else {
                // The next header slides into position i, so the index must not advance here.
                headers.removeAt(i);
            }
        } else {
            ++i;
        }
    }
    if (firstIndex < 0)
        headers.append({name, value});
}

QString HttpRequest::loggableUrl() const
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

QString HttpRequest::redactUrl(QString text) const
{
    if (!url.hasQuery() && url.userInfo().isEmpty())
        return text;
    const QString shown = loggableUrl();
    for (const QString &full : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        text.replace(full, shown);
    // Whatever spelling remains, the query itself goes.
    const QString query = url.query(QUrl::FullyDecoded);
    // Replacing an empty string would insert the mark around each character; the query is empty
    // when only user info is present.
    if (!query.isEmpty())
        text.replace(query, QStringLiteral("…"));
    // A space may appear as "%20" in the text, which the decoded query does not match.
    const QString encodedQuery = url.query(QUrl::FullyEncoded);
    if (!encodedQuery.isEmpty())
        text.replace(encodedQuery, QStringLiteral("…"));
    return text;
}
