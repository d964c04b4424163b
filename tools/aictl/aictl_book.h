#pragma once
// quorvel-aictl: an EPUB book opened for the retrieval commands.

#include <QList>
#include <QString>

class EpubV2Resolver;
struct TocItem;

namespace aictl {

// Loads the book file into the resolver; false with the reason when the
// file cannot be read or is not a book the engine opens.
bool loadBook(EpubV2Resolver &resolver, const QString &path, QString *error);
// The title of the first contents entry of the chapter file (anchors
// ignored); empty when the contents do not list it.
QString chapterTitleIn(const QList<TocItem> &toc, const QString &chapterPath);

} // namespace aictl
