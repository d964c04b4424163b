#pragma once

#include "core/database/tables/mentioned_book.h"

#include <nlohmann/json.hpp>

#include <optional>

// One book mentioned in the user's books on the wire
// ("mentionedBookSyncRecords"). The row's `updatedAt` travels as "updateTime".
struct MentionedBookSyncDto
{
    QString uuid;
    QString titleKey;
    QString displayTitle;
    std::optional<QString> sideTitle;
    QString status;
    std::optional<QString> recommendationText;
    std::optional<QDateTime> recommendationUpdatedAt;
    std::optional<QString> linkedBookUuid;
    QDateTime createdAt;
    QDateTime updateTime;
    bool isDeleted = false;

    static MentionedBookSyncDto fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    static MentionedBookSyncDto fromRecord(const MentionedBook &record);
    MentionedBook toRecord(const QString &userId) const;

    bool operator==(const MentionedBookSyncDto &) const = default;
};
