#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "highlight_sync_records": Highlights and notes as synchronised with the back end.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_HIGHLIGHT_SYNC_RECORDS_COLUMNS(X) \
    X(uuid, "uuid", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(bookUuid, "book_uuid", Text, true, "", "", 0, 0) \
    X(pageNumber, "page_number", Integer, true, "", "", 0, 0) \
    X(contentId, "content_id", Text, true, "", "", 0, 0) \
    X(type, "type", Text, false, "", "", 0, 0) \
    X(color, "color", Text, true, "", "", 0, 0) \
    X(highlightedText, "highlighted_text", Text, true, "", "", 0, 0) \
    X(noteContent, "note_content", Text, true, "", "", 0, 0) \
    X(startNodeId, "start_node_id", Text, true, "", "", 0, 0) \
    X(startOffset, "start_offset", Integer, true, "", "", 0, 0) \
    X(endNodeId, "end_node_id", Text, true, "", "", 0, 0) \
    X(endOffset, "end_offset", Integer, true, "", "", 0, 0) \
    X(locationData, "location_data", Text, true, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updateTime, "update_time", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(isDeleted, "is_deleted", Boolean, false, "0", "", 0, 0)

struct HighlightSyncRecordsCompanion;

struct HighlightSyncRecord
{
    QDB_ROW_BODY(HighlightSyncRecord, QUORVEL_HIGHLIGHT_SYNC_RECORDS_COLUMNS)
    HighlightSyncRecordsCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const HighlightSyncRecord &row, size_t seed = 0);

struct HighlightSyncRecordsCompanion
{
    QDB_HOLDER_BODY(HighlightSyncRecordsCompanion, QUORVEL_HIGHLIGHT_SYNC_RECORDS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static HighlightSyncRecordsCompanion insert(const QString &uuid, const QString &type);
    static HighlightSyncRecordsCompanion insert(const QString &uuid, const QString &type, HighlightSyncRecordsCompanion others);
};

using $HighlightSyncRecordsTable = TypedTable<HighlightSyncRecord>;
