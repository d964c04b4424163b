#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "annotations": Highlights and notes in the form the library's annotation views query.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_ANNOTATIONS_COLUMNS(X) \
    X(id, "id", Text, false, "", "", 0, 0) \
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
    X(updatedAt, "updated_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(isDeleted, "is_deleted", Boolean, false, "0", "", 0, 0) \
    X(serverTimestamp, "server_timestamp", BigInt, true, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0)

struct AnnotationsCompanion;

struct Annotation
{
    QDB_ROW_BODY(Annotation, QUORVEL_ANNOTATIONS_COLUMNS)
    AnnotationsCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const Annotation &row, size_t seed = 0);

struct AnnotationsCompanion
{
    QDB_HOLDER_BODY(AnnotationsCompanion, QUORVEL_ANNOTATIONS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static AnnotationsCompanion insert(const QString &id, const QString &type);
    static AnnotationsCompanion insert(const QString &id, const QString &type, AnnotationsCompanion others);
};

using $AnnotationsTable = TypedTable<Annotation>;
