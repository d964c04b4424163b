/*
 * Generates the MentionedBook row and companion code and builds companions from the uuid and both
 * title forms.
 */
#include "core/database/tables/mentioned_book.h"

QDB_DEFINE_ROW(MentionedBook, QUORVEL_MENTIONED_BOOKS_COLUMNS, "mentioned_books", QStringLiteral("uuid"))
QDB_DEFINE_HOLDER(MentionedBooksCompanion, MentionedBook, QUORVEL_MENTIONED_BOOKS_COLUMNS)

MentionedBooksCompanion MentionedBooksCompanion::insert(const QString &uuid, const QString &titleKey, const QString &displayTitle, MentionedBooksCompanion others)
{
    others.uuid = uuid;
    // titleKey and displayTitle are separate required columns; neither is derived from the other
    // here, so the caller prepares both.
    others.titleKey = titleKey;
    others.displayTitle = displayTitle;
    return others;
}

MentionedBooksCompanion MentionedBooksCompanion::insert(const QString &uuid, const QString &titleKey, const QString &displayTitle)
{
    return insert(uuid, titleKey, displayTitle, MentionedBooksCompanion());
}
