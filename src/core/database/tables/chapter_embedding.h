/*
 * Defines the column list for chapter chunk embeddings and the row type built from it. The row
 * struct here and the definitions in the matching source file expand the same list, so a column is
 * added or changed in one place. There is no companion type, so a row carries a value for each
 * column.
 */
#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "chapter_embeddings": Embedding vectors of chapter chunks (written whole, no value holder).
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_CHAPTER_EMBEDDINGS_COLUMNS(X) \
    X(id, "id", Text, false, "", "", 0, 0) \
    X(bookUuid, "book_uuid", Text, false, "", "", 0, 0) \
    X(chapterPath, "chapter_path", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(modelId, "model_id", Text, false, "", "", 0, 0) \
    X(contentHash, "content_hash", Text, false, "", "", 0, 0) \
    X(chunkIndex, "chunk_index", Integer, false, "0", "", 0, 0) \
    X(chunkTextHash, "chunk_text_hash", Text, false, "''", "", 0, 0) \
    X(startParagraph, "start_paragraph", Integer, false, "0", "", 0, 0) \
    X(endParagraph, "end_paragraph", Integer, false, "0", "", 0, 0) \
    X(sourceStartOffset, "source_start_offset", Integer, false, "0", "", 0, 0) \
    X(sourceEndOffset, "source_end_offset", Integer, false, "0", "", 0, 0) \
    X(dimension, "dimension", Integer, false, "", "", 0, 0) \
    X(embedding, "embedding", Blob, false, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updatedAt, "updated_at", DateTime, false, kCurrentTimeDefault, "", 0, 0)

// The dimension and embedding columns are not nullable and have no SQL default, unlike the chunk,
// paragraph and offset columns, which default to 0.
struct ChapterEmbedding
{
    QDB_ROW_BODY(ChapterEmbedding, QUORVEL_CHAPTER_EMBEDDINGS_COLUMNS)
};
size_t qHash(const ChapterEmbedding &row, size_t seed = 0);

using $ChapterEmbeddingsTable = TypedTable<ChapterEmbedding>;
