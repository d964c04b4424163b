#pragma once

#include "core/database/tables/book_sync_record.h"

#include <nlohmann/json.hpp>

#include <optional>

// One library book's synchronised metadata on the wire ("bookSyncRecords").
// The owner is never on the wire: toRecord() takes it.
struct BookSyncDto
{
    QString uuid;
    QString title;
    std::optional<QString> author;
    std::optional<QString> description;
    std::optional<QString> publisher;
    std::optional<QDateTime> publishDate;
    std::optional<QString> language;
    std::optional<QString> format;
    std::optional<QString> tags;
    std::optional<QString> collection;
    QDateTime createdAt;
    std::optional<QDateTime> lastReadAt;
    std::optional<double> progress;
    qint64 rate = 0;
    std::optional<QString> ttsLocation;
    std::optional<QString> cloudFileId;
    std::optional<QString> cloudFilePath;
    std::optional<qint64> cloudFileSize;
    std::optional<QString> cloudFileFormat;
    std::optional<QString> cloudFileStatus;
    QDateTime updateTime;
    bool isDeleted = false;
    bool isPinned = false;
    std::optional<QString> customTocJson;

    static BookSyncDto fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    static BookSyncDto fromRecord(const BookSyncRecord &record);
    // A missing format is "unknown", a missing progress 0.0; the row counts
    // as synced.
    BookSyncRecord toRecord(const QString &userId) const;

    bool operator==(const BookSyncDto &) const = default;
};
