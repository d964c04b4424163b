#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "book_metadata_embeddings": One embedding vector per book of its metadata text (written whole, no value holder).
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_BOOK_METADATA_EMBEDDINGS_COLUMNS(X) \
    X(id, "id", Text, false, "", "", 0, 0) \
    X(bookUuid, "book_uuid", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(modelId, "model_id", Text, false, "", "", 0, 0) \
    X(contentHash, "content_hash", Text, false, "", "", 0, 0) \
    X(dimension, "dimension", Integer, false, "", "", 0, 0) \
    X(embedding, "embedding", Blob, false, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updatedAt, "updated_at", DateTime, false, kCurrentTimeDefault, "", 0, 0)

struct BookMetadataEmbedding
{
    QDB_ROW_BODY(BookMetadataEmbedding, QUORVEL_BOOK_METADATA_EMBEDDINGS_COLUMNS)
};
size_t qHash(const BookMetadataEmbedding &row, size_t seed = 0);

using $BookMetadataEmbeddingsTable = TypedTable<BookMetadataEmbedding>;
