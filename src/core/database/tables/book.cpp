/*
 * Defines the books row and holder from one column list and builds insert holders.
 */
#include "core/database/tables/book.h"

QDB_DEFINE_ROW(Book, QUORVEL_BOOKS_COLUMNS, "books", QStringLiteral("id"))
QDB_DEFINE_HOLDER(BooksCompanion, Book, QUORVEL_BOOKS_COLUMNS)

BooksCompanion BooksCompanion::insert(const QString &uuid, const QString &title, const QString &filePath, const QString &format, BooksCompanion others)
{
    // The primary key is id, not uuid; id is no argument here, so a value for it can come only
    // through others.
    others.uuid = uuid;
    others.title = title;
    others.filePath = filePath;
    others.format = format;
    return others;
}

BooksCompanion BooksCompanion::insert(const QString &uuid, const QString &title, const QString &filePath, const QString &format)
{
    return insert(uuid, title, filePath, format, BooksCompanion());
}
