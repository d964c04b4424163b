#pragma once

#include "core/database/tables/book_op_log.h"

#include <nlohmann/json.hpp>

#include <optional>

// One pending change of one field of one book ("bookOpLogs"); sent only.
// fieldValue is the op log's stored JSON text, passed on unchanged.
struct BookOpLogDto
{
    QString id;
    QString bookUuid;
    QString fieldName;
    std::optional<QString> fieldValue;
    QDateTime updateTime;

    nlohmann::ordered_json toJson() const;
    static BookOpLogDto fromRecord(const BookOpLog &record);

    bool operator==(const BookOpLogDto &) const = default;
};
