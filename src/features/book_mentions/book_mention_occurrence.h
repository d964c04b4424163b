#pragma once

#include "core/database/tables/book.h"
#include "reader_stores/book_mention_record.h"

#include <QDateTime>
#include <QString>

// One mention of a title in one book: the book it was found in, the chapter
// file, the stored record and when it was found (the record's detection
// time, else the chapter resource's time, else the moment it was read).
// The extraction dialog lists these; the connection graph builds its edges
// from them.
struct BookMentionOccurrence
{
    Book book;
    QString chapterPath;
    BookMentionRecord record;
    QDateTime date;

    bool operator==(const BookMentionOccurrence &other) const
    {
        return book.uuid == other.book.uuid && chapterPath == other.chapterPath && record == other.record
            && date == other.date;
    }

    // "<bookUuid>::<chapterPath>::<paragraphKey>::<start>::<end>": one
    // mention in one book, whichever list it came from.
    QString key() const { return keyFor(book.uuid, chapterPath, record); }
    static QString keyFor(const QString &bookUuid, const QString &chapterPath, const BookMentionRecord &record);

    // The chapter of a paragraph key "<chapterPath>_<index>": the part
    // before its last "_", empty when it has none.
    static QString chapterPathOfParagraphKey(const QString &paragraphKey);
    // The number after the last "_"; none without one or when it does not
    // parse.
    static std::optional<int> paragraphIndexOfParagraphKey(const QString &paragraphKey);

    // A scanned record of `book`, dated by its detection time or now.
    static BookMentionOccurrence fromScannedRecord(const Book &book, const BookMentionRecord &record,
                                                   const QDateTime &now);
    // A stored chapter resource's records as occurrences of `book`; a value
    // that does not decode gives none.
    static QList<BookMentionOccurrence> fromChapterResource(const Book &book, const QString &chapterPath,
                                                            const std::optional<QString> &resourceValue,
                                                            const QDateTime &resourceTime, const QDateTime &now);
};
