#pragma once

#include "features/reader/data/services/resolvers/v2/toc_item.h"

#include <QList>
#include <QPair>
#include <QString>

// One chapter prepared for a chapter talk: the book, the contents entry it
// was reached from, the chapter file and its paragraph texts (paragraph
// index, text) in reading order.
struct ChapterTalkRequest
{
    QString bookUuid;
    QString bookTitle;
    TocItem tocItem;
    QString chapterPath;
    QString chapterTitle;
    QList<QPair<int, QString>> paragraphs;

    // The paragraph texts joined by blank lines.
    QString plainText() const;
    bool operator==(const ChapterTalkRequest &) const = default;
};
