/*
 * Flattens an annotation and its book into one self-contained item and picks the text that stands
 * for it.
 */
#include "features/ai_context/ai_context_annotation_item.h"

AIContextAnnotationItem AIContextAnnotationItem::fromAnnotation(const Annotation &annotation, const Book &book)
{
    AIContextAnnotationItem item;
    item.annotationId = annotation.id;
    item.userId = annotation.userId;
    item.bookUuid = annotation.bookUuid.value_or(book.uuid);
    item.bookTitle = book.title;
    item.bookAuthor = book.author;
    item.highlightedText = annotation.highlightedText;
    item.noteContent = annotation.noteContent;
    return item;
}

QString AIContextAnnotationItem::displayText() const
{
    // Trimming comes before the test, so a note of blanks counts as none: note "  " with highlight
    // " abc " gives "abc".
    const QString note = noteContent.value_or(QString()).trimmed();
    if (!note.isEmpty())
        return note;
    return highlightedText.value_or(QString()).trimmed();
}
