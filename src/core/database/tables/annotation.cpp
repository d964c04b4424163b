/*
 * Defines the annotations row and holder from one column list, with insert factories that require
 * only id and type.
 */
#include "core/database/tables/annotation.h"

QDB_DEFINE_ROW(Annotation, QUORVEL_ANNOTATIONS_COLUMNS, "annotations", QStringLiteral("id"))
QDB_DEFINE_HOLDER(AnnotationsCompanion, Annotation, QUORVEL_ANNOTATIONS_COLUMNS)

AnnotationsCompanion AnnotationsCompanion::insert(const QString &id, const QString &type, AnnotationsCompanion others)
{
    // The explicit id and type override those in others.
    others.id = id;
    others.type = type;
    return others;
}

AnnotationsCompanion AnnotationsCompanion::insert(const QString &id, const QString &type)
{
    return insert(id, type, AnnotationsCompanion());
}
