#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "chapter_resources": Per-chapter results computed from a book's text (book mentions).
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_CHAPTER_RESOURCES_COLUMNS(X) \
    X(id, "id", Text, false, "", "", 0, 0) \
    X(bookUuid, "book_uuid", Text, false, "", "", 0, 0) \
    X(chapterPath, "chapter_path", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(resourceType, "resource_type", Text, false, "", "", 0, 0) \
    X(resourceKey, "resource_key", Text, false, "'default'", "", 0, 0) \
    X(resourceValue, "resource_value", Text, true, "", "", 0, 0) \
    X(resourceBlob, "resource_blob", Blob, true, "", "", 0, 0) \
    X(contentHash, "content_hash", Text, true, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updatedAt, "updated_at", DateTime, false, kCurrentTimeDefault, "", 0, 0)

struct ChapterResourcesCompanion;

struct ChapterResource
{
    QDB_ROW_BODY(ChapterResource, QUORVEL_CHAPTER_RESOURCES_COLUMNS)
    ChapterResourcesCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const ChapterResource &row, size_t seed = 0);

struct ChapterResourcesCompanion
{
    QDB_HOLDER_BODY(ChapterResourcesCompanion, QUORVEL_CHAPTER_RESOURCES_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static ChapterResourcesCompanion insert(const QString &id, const QString &bookUuid, const QString &chapterPath, const QString &resourceType);
    static ChapterResourcesCompanion insert(const QString &id, const QString &bookUuid, const QString &chapterPath, const QString &resourceType, ChapterResourcesCompanion others);
};

using $ChapterResourcesTable = TypedTable<ChapterResource>;
