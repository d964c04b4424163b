#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "mentioned_books": Books mentioned by the user's books, with the user's decision about each.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_MENTIONED_BOOKS_COLUMNS(X) \
    X(uuid, "uuid", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(titleKey, "title_key", Text, false, "", "", 0, 0) \
    X(displayTitle, "display_title", Text, false, "", "", 0, 0) \
    X(sideTitle, "side_title", Text, true, "", "", 0, 0) \
    X(status, "status", Text, false, "'active'", "", 0, 0) \
    X(recommendationText, "recommendation_text", Text, true, "", "", 0, 0) \
    X(recommendationUpdatedAt, "recommendation_updated_at", DateTime, true, "", "", 0, 0) \
    X(linkedBookUuid, "linked_book_uuid", Text, true, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updatedAt, "updated_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(isDeleted, "is_deleted", Boolean, false, "0", "", 0, 0)

struct MentionedBooksCompanion;

struct MentionedBook
{
    QDB_ROW_BODY(MentionedBook, QUORVEL_MENTIONED_BOOKS_COLUMNS)
    MentionedBooksCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const MentionedBook &row, size_t seed = 0);

struct MentionedBooksCompanion
{
    QDB_HOLDER_BODY(MentionedBooksCompanion, QUORVEL_MENTIONED_BOOKS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static MentionedBooksCompanion insert(const QString &uuid, const QString &titleKey, const QString &displayTitle);
    static MentionedBooksCompanion insert(const QString &uuid, const QString &titleKey, const QString &displayTitle, MentionedBooksCompanion others);
};

using $MentionedBooksTable = TypedTable<MentionedBook>;
