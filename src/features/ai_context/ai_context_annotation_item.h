#pragma once

#include "core/database/tables/annotation.h"
#include "core/database/tables/book.h"

#include <QString>

// One annotation picked as context for the library chat, with what the chat
// needs to quote it without reading the database again.
struct AIContextAnnotationItem
{
    QString annotationId;
    QString userId;
    QString bookUuid;
    QString bookTitle;
    std::optional<QString> bookAuthor;
    std::optional<QString> highlightedText;
    std::optional<QString> noteContent;

    bool operator==(const AIContextAnnotationItem &) const = default;

    // What the chat shows and embeds for the item: the trimmed note, else the
    // trimmed highlight, else "".
    QString displayText() const;

    // The book uuid is the annotation's, else the book's.
    static AIContextAnnotationItem fromAnnotation(const Annotation &annotation, const Book &book);
};
