#pragma once

#include <QString>

// The library's folders on disk: <documents>/books holds one folder per
// book, named by the book's uuid. Paths stored in the database and uuids of
// pulled records come from outside, so nothing is removed there unless it
// resolves (symbolic links and ".." included) to a place strictly inside
// the books folder.
namespace BookFolders {

// <documents>/books, as built (not resolved).
QString booksFolder(const QString &documentsFolder);
// <documents>/books/<uuid>; empty when uuid is not a canonical UUID (a
// value with "/" or "..", or an empty one, never names a folder).
QString bookFolder(const QString &documentsFolder, const QString &uuid);
// The resolved books folder; empty when it does not exist.
QString resolvedBooksFolder(const QString &documentsFolder);
// Whether resolvedPath (already resolved) lies strictly inside resolvedRoot.
bool isStrictlyInside(const QString &resolvedPath, const QString &resolvedRoot);

} // namespace BookFolders
