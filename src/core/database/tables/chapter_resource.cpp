/*
 * Generates the ChapterResource row and companion code and builds companions from the four columns
 * an insert must supply.
 */
#include "core/database/tables/chapter_resource.h"

QDB_DEFINE_ROW(ChapterResource, QUORVEL_CHAPTER_RESOURCES_COLUMNS, "chapter_resources", QStringLiteral("id"))
QDB_DEFINE_HOLDER(ChapterResourcesCompanion, ChapterResource, QUORVEL_CHAPTER_RESOURCES_COLUMNS)

ChapterResourcesCompanion ChapterResourcesCompanion::insert(const QString &id, const QString &bookUuid, const QString &chapterPath, const QString &resourceType, ChapterResourcesCompanion others)
{
    others.id = id;
    // The four arguments share one type, so their order matters: id, book, chapter path, resource
    // type. resourceKey stays as others has it, with 'default' as its SQL fallback.
    others.bookUuid = bookUuid;
    others.chapterPath = chapterPath;
    others.resourceType = resourceType;
    return others;
}

ChapterResourcesCompanion ChapterResourcesCompanion::insert(const QString &id, const QString &bookUuid, const QString &chapterPath, const QString &resourceType)
{
    return insert(id, bookUuid, chapterPath, resourceType, ChapterResourcesCompanion());
}
