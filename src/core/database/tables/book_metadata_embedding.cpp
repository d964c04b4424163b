/*
 * Generates the BookMetadataEmbedding row code from the header's column list.
 */
#include "core/database/tables/book_metadata_embedding.h"

QDB_DEFINE_ROW(BookMetadataEmbedding, QUORVEL_BOOK_METADATA_EMBEDDINGS_COLUMNS, "book_metadata_embeddings", QStringLiteral("id"))
