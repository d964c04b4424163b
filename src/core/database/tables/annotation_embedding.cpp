/*
 * Defines the annotation_embeddings row from its column list, keyed by id.
 */
#include "core/database/tables/annotation_embedding.h"

QDB_DEFINE_ROW(AnnotationEmbedding, QUORVEL_ANNOTATION_EMBEDDINGS_COLUMNS, "annotation_embeddings", QStringLiteral("id"))
