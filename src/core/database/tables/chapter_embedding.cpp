/*
 * Generates the ChapterEmbedding row code from the header's column list.
 */
#include "core/database/tables/chapter_embedding.h"

QDB_DEFINE_ROW(ChapterEmbedding, QUORVEL_CHAPTER_EMBEDDINGS_COLUMNS, "chapter_embeddings", QStringLiteral("id"))
