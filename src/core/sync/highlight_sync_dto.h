/*
 * Declares the wire form of a highlight or note, with conversions to and from JSON and the
 * database row. Equality compares every field, including the times and the deleted flag.
 */
#pragma once

#include "core/database/tables/highlight_sync_record.h"

#include <nlohmann/json.hpp>

#include <optional>

// One highlight or note on the wire ("highlightSyncRecords"). The owner is
// never on the wire: toRecord() takes it.
struct HighlightSyncDto
{
    // Fields without std::optional are required by fromJson(), which throws SyncRecordError when
    // one is missing.
    QString uuid;
    std::optional<QString> bookUuid;
    std::optional<qint64> pageNumber;
    std::optional<QString> contentId;
    QString type;
    std::optional<QString> color;
    std::optional<QString> highlightedText;
    std::optional<QString> noteContent;
    std::optional<QString> startNodeId;
    // Optional so that offset 0 stays distinct from no offset at all.
    std::optional<qint64> startOffset;
    std::optional<QString> endNodeId;
    std::optional<qint64> endOffset;
    std::optional<QString> locationData;
    QDateTime createdAt;
    QDateTime updateTime;
    bool isDeleted = false;

    static HighlightSyncDto fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    static HighlightSyncDto fromRecord(const HighlightSyncRecord &record);
    HighlightSyncRecord toRecord(const QString &userId) const;

    bool operator==(const HighlightSyncDto &) const = default;
};
