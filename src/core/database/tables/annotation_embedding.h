#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "annotation_embeddings": Embedding vectors of highlights and notes (written whole, no value holder).
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_ANNOTATION_EMBEDDINGS_COLUMNS(X) \
    X(id, "id", Text, false, "", "", 0, 0) \
    X(annotationId, "annotation_id", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(part, "part", Text, false, "", "", 0, 0) \
    X(modelId, "model_id", Text, false, "", "", 0, 0) \
    X(contentHash, "content_hash", Text, false, "", "", 0, 0) \
    X(chunkIndex, "chunk_index", Integer, false, "0", "", 0, 0) \
    X(chunkTextHash, "chunk_text_hash", Text, false, "''", "", 0, 0) \
    X(sourceStartOffset, "source_start_offset", Integer, false, "0", "", 0, 0) \
    X(sourceEndOffset, "source_end_offset", Integer, false, "0", "", 0, 0) \
    X(dimension, "dimension", Integer, false, "", "", 0, 0) \
    X(embedding, "embedding", Blob, false, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updatedAt, "updated_at", DateTime, false, kCurrentTimeDefault, "", 0, 0)

struct AnnotationEmbedding
{
    QDB_ROW_BODY(AnnotationEmbedding, QUORVEL_ANNOTATION_EMBEDDINGS_COLUMNS)
};
size_t qHash(const AnnotationEmbedding &row, size_t seed = 0);

using $AnnotationEmbeddingsTable = TypedTable<AnnotationEmbedding>;
