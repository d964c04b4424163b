/*
 * Gives each part of an annotation a text tag and a numeric weight, and finds the part again from
 * its tag.
 */
#include "features/ai_context/annotation_embedding_part.h"

namespace AnnotationEmbeddingParts {

QString tag(AnnotationEmbeddingPart part)
{
    switch (part) {
    case AnnotationEmbeddingPart::targetText:
        return QStringLiteral("target_text");
    case AnnotationEmbeddingPart::context:
        return QStringLiteral("context");
    case AnnotationEmbeddingPart::note:
        return QStringLiteral("note");
    }
    // Reached only by a value outside the enum, as is the 0.0 in weight().
    return QString();
}

double weight(AnnotationEmbeddingPart part)
{
    switch (part) {
    case AnnotationEmbeddingPart::targetText:
        return 1.0;
    case AnnotationEmbeddingPart::context:
        return 0.55;
    case AnnotationEmbeddingPart::note:
        return 0.9;
    }
    return 0.0;
}

std::optional<AnnotationEmbeddingPart> fromTag(const QString &text)
{
    // Searching through tag() keeps both directions in step. The match is exact, so "Note" finds
    // nothing.
    for (const AnnotationEmbeddingPart part : all()) {
        if (tag(part) == text)
            return part;
    }
    return std::nullopt;
}

// A new part has to be listed here too, or fromTag() will not find it.
QList<AnnotationEmbeddingPart> all()
{
    return {AnnotationEmbeddingPart::targetText, AnnotationEmbeddingPart::context, AnnotationEmbeddingPart::note};
}

} // namespace AnnotationEmbeddingParts
