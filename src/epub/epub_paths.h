#pragma once

#include <QString>

// Paths inside a book: always "/"-separated and relative to the archive root.
namespace EpubPaths {
// The folder part of a path ("" for a top-level file).
QString dirName(const QString &path);
// Removes "." segments and resolves ".." against the previous segment; ".."
// above the root is dropped, so a result never leaves the book.
QString normalize(const QString &path);
// `folder` + "/" + `relative`, normalised ("" folder joins to `relative`).
QString join(const QString &folder, const QString &relative);
// A reference with its path and its fragment percent-decoded
// ("ch%202.xhtml#%E7%AB%A0" is "ch 2.xhtml#章").
QString decodeHref(const QString &href);
} // namespace EpubPaths
