/*
 * Works on book paths as plain strings, without touching a file system. join() hands its result to
 * normalize(), so joined paths come out in the same form as archive keys without "." or empty
 * segments.
 */
#include "epub/epub_paths.h"

#include <QStringList>
#include <QUrl>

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
        // Empty segments go too, so "/a//b" becomes "a/b".
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            // With nothing left to remove the ".." is simply dropped: "a/../../b" gives "b".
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

QString decodeHref(const QString &href)
{
    if (!href.contains(QLatin1Char('%')))
        return href;
    // Path and fragment are decoded apart, so an encoded "#" stays in its part.
    const qsizetype hash = href.indexOf(QLatin1Char('#'));
    // The split comes before the decoding: "a%23b.xhtml#c" gives "a#b.xhtml#c", with the fragment
    // still "c".
    const QString path = QUrl::fromPercentEncoding((hash < 0 ? href : href.left(hash)).toUtf8());
    if (hash < 0)
        return path;
    return path + QLatin1Char('#') + QUrl::fromPercentEncoding(href.mid(hash + 1).toUtf8());
}

} // namespace EpubPaths
