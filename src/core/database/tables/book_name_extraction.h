#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "book_name_extractions": The earlier form of mentioned_books; kept in the schema, only read.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_BOOK_NAME_EXTRACTIONS_COLUMNS(X) \
    X(id, "id", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(titleKey, "title_key", Text, false, "", "", 0, 0) \
    X(displayTitle, "display_title", Text, false, "", "", 0, 0) \
    X(status, "status", Text, false, "'active'", "", 0, 0) \
    X(recommendationText, "recommendation_text", Text, true, "", "", 0, 0) \
    X(recommendationUpdatedAt, "recommendation_updated_at", DateTime, true, "", "", 0, 0) \
    X(linkedBookUuid, "linked_book_uuid", Text, true, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updatedAt, "updated_at", DateTime, false, kCurrentTimeDefault, "", 0, 0)

struct BookNameExtraction
{
    QDB_ROW_BODY(BookNameExtraction, QUORVEL_BOOK_NAME_EXTRACTIONS_COLUMNS)
};
size_t qHash(const BookNameExtraction &row, size_t seed = 0);

using $BookNameExtractionsTable = TypedTable<BookNameExtraction>;
