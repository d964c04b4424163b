/*
 * Resolves references between a book's files by text alone. dirName gives the folder of a
 * document, join puts a reference behind it, and normalize reduces the result to a path without a
 * leading slash.
 */
#include "features/reader/data/services/resolvers/v2/epub_paths.h"

#include <QStringList>

namespace EpubPaths {

QString dirName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString normalize(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    QStringList out;
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        // At the root ".." has nothing to remove and is dropped: "a/../../b" gives "b".
        if (segment == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out.append(segment);
    }
    return out.join(QLatin1Char('/'));
}

QString join(const QString &folder, const QString &relative)
{
    // A leading "/" means the root of the book.
    if (folder.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return normalize(relative);
    return normalize(folder + QLatin1Char('/') + relative);
}

} // namespace EpubPaths
