// The library chat's waiting room: an ordered map of annotation items.
#include "features/ai_context/ai_context_waiting_room.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

AIContextAnnotationItem item(const QString &id, const QString &title = QStringLiteral("Book"))
{
    AIContextAnnotationItem result;
    result.annotationId = id;
    result.bookTitle = title;
    return result;
}

} // namespace

TEST(AIContextWaitingRoom, AddsInOrderReplacesEqualIdsAndNotifiesOnlyOnChange)
{
    AIContextWaitingRoom room;
    // The spy records each emission, so the counts below are running totals over the whole test.
    QSignalSpy changed(&room, &AIContextWaitingRoom::changed);
    EXPECT_EQ(room.addAnnotations({}), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(room.addAnnotations({item("a"), item("b")}), 2);
    // Only c is new, so the call returns 1. The signal still fires for the batch, and a keeps its
    // first place although its title was replaced.
    EXPECT_EQ(room.addAnnotations({item("c"), item("a", "Renamed")}), 1);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(room.annotationIds(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(room.item("a")->bookTitle, QStringLiteral("Renamed"));
    EXPECT_TRUE(room.contains("b"));

    // Ids the room does not hold change nothing, so no signal follows.
    room.removeAnnotations({"x", "y"});
    EXPECT_EQ(changed.count(), 2);
    room.removeAnnotations({"b", "x"});
    room.removeAnnotation("a");
    // The batch with the unknown x still removed b and counts once, and removing a counts once: 2
    // + 2 = 4.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(room.annotationIds(), QStringList({"c"}));
    room.clear();
    // The room is already empty here, so this second call is silent and the total is 5, not 6.
    room.clear();
    EXPECT_EQ(changed.count(), 5);
}

TEST(AIContextWaitingRoom, ItemsTakeTheAnnotationsBookUuidElseTheBooks)
{
    Book book;
    book.uuid = QStringLiteral("book-uuid");
    book.title = QStringLiteral("Kokoro");
    book.author = QStringLiteral("Natsume Sōseki");
    Annotation annotation;
    annotation.id = QStringLiteral("n1");
    annotation.userId = QStringLiteral("u1");
    annotation.highlightedText = QStringLiteral("text");
    annotation.noteContent = QStringLiteral("note");
    // The annotation has no bookUuid yet, so the book's uuid is taken.
    AIContextAnnotationItem fromBook = AIContextAnnotationItem::fromAnnotation(annotation, book);
    EXPECT_EQ(fromBook.bookUuid, QStringLiteral("book-uuid"));
    EXPECT_EQ(fromBook.annotationId, QStringLiteral("n1"));
    EXPECT_EQ(fromBook.userId, QStringLiteral("u1"));
    EXPECT_EQ(fromBook.bookAuthor, QStringLiteral("Natsume Sōseki"));
    EXPECT_EQ(fromBook.noteContent, QStringLiteral("note"));
    // Once the annotation carries its own uuid, that one wins over the book's.
    annotation.bookUuid = QStringLiteral("own");
    EXPECT_EQ(AIContextAnnotationItem::fromAnnotation(annotation, book).bookUuid, QStringLiteral("own"));
}
