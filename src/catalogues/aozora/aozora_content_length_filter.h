#pragma once

#include <QString>

#include <optional>

// Text lengths of the catalogue's length filter, by character count, with
// inclusive bounds: Mini up to 5,000, Short 5,001-20,000, Medium
// 20,001-80,000, Long from 80,001.
enum class AozoraContentLengthFilter { Mini, Short, Medium, Long };

namespace aozora_content_length {

QString label(AozoraContentLengthFilter filter); // "Mini", "Short", ...
std::optional<qint64> minimum(AozoraContentLengthFilter filter);
std::optional<qint64> maximum(AozoraContentLengthFilter filter);
// "mini", "short", "medium", "long" (the command-line spelling).
QString name(AozoraContentLengthFilter filter);
std::optional<AozoraContentLengthFilter> fromName(const QString &name);

} // namespace aozora_content_length
