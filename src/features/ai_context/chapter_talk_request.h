#pragma once

#include "features/reader/data/services/resolvers/v2/toc_item.h"

#include <QList>
#include <QPair>
#include <QString>

// One chapter prepared for embedding and for a chapter talk: the book, the
// contents entry it was reached from, the chapter file and its paragraph
// texts (paragraph index → text, in the engine's order).
struct ChapterTalkRequest
{
    QString bookUuid;
    QString bookTitle;
    TocItem tocItem;
    QString chapterPath;
    QString chapterTitle;
    QList<QPair<int, QString>> paragraphs;

    bool operator==(const ChapterTalkRequest &) const = default;
};
