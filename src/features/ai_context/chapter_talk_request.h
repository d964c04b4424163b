#pragma once

#include "epub/toc_item.h"

#include <QList>
#include <QMap>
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
    // The book's author; empty when unknown.
    QString bookAuthor;

    // The paragraphs in ascending index order; of a repeated index the
    // later text counts.
    QMap<int, QString> orderedParagraphs() const;
    // Those paragraphs, each trimmed, joined with "\n" (an empty paragraph
    // gives an empty line).
    QString contentText() const;

    bool operator==(const ChapterTalkRequest &) const = default;
};
