#pragma once

#include <QList>
#include <QString>

#include <optional>

// Which text of an annotation a stored vector belongs to. The tag is what the
// database rows and the prompts carry; the weight scales the part's cosine
// when annotations are ranked (a note says less about the request than the
// marked passage itself).
enum class AnnotationEmbeddingPart { targetText, context, note };

namespace AnnotationEmbeddingParts {

// "target_text", "context", "note".
QString tag(AnnotationEmbeddingPart part);
// 1.0, 0.55, 0.9.
double weight(AnnotationEmbeddingPart part);
std::optional<AnnotationEmbeddingPart> fromTag(const QString &tag);
// All parts in declaration order.
QList<AnnotationEmbeddingPart> all();

} // namespace AnnotationEmbeddingParts
