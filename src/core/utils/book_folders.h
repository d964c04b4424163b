#pragma once

#include <QString>

#include <optional>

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

// The small file in a book's folder that keeps the book's source MD5 (the
// digest of the file it was imported from, lower-case hex, or "gutenberg:"
// and the work's id), written at import beside the book's file. The
// library's other copies of a book row do not hold it, and the stored file
// is not the source's bytes where the import rewrote it (a sanitised EPUB,
// a converted MOBI): a repair that makes the row again reads it back here.
QString sourceMd5Path(const QString &bookFolder);
// False when it could not be written; what was there is then left whole.
bool writeSourceMd5(const QString &bookFolder, const QString &sourceMd5);
// None when there is none, or what is there is not a source MD5.
std::optional<QString> readSourceMd5(const QString &bookFolder);

// The small file beside it that keeps the name of the file the book was
// imported from: a PDF (or an EPUB without a title) is titled after it, so
// a book imported again from its own folder is titled as it was, not
// "book".
QString sourceNamePath(const QString &bookFolder);
// As writeSourceMd5.
bool writeSourceName(const QString &bookFolder, const QString &fileName);
// None when there is none, or what is there is no file name.
std::optional<QString> readSourceName(const QString &bookFolder);

} // namespace BookFolders
