/*
 * Looks up a response header; one present with an empty value still counts as found.
 */
#include "core/network/http_response_head.h"

std::optional<QByteArray> HttpResponseHead::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}
