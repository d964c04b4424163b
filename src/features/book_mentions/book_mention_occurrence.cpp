/*
 * Builds occurrences from mention records and handles the text keys that identify them. A
 * paragraph key ends in an underscore and the paragraph's index, and two functions split it into
 * chapter path and index. The two builders differ in their source: a scanned record gives its
 * chapter through its paragraph key, while a chapter resource comes with its path.
 */
#include "features/book_mentions/book_mention_occurrence.h"

#include <exception>

// The range is part of the key, so two mentions in one paragraph stay apart: the same paragraph
// with 3 to 9 and 20 to 26 gives two keys.
QString BookMentionOccurrence::keyFor(const QString &bookUuid, const QString &chapterPath,
                                      const BookMentionRecord &record)
{
    return QStringList{bookUuid, chapterPath, record.paragraphNodeId, QString::number(record.start),
                       QString::number(record.end)}
        .join(QStringLiteral("::"));
}

QString BookMentionOccurrence::chapterPathOfParagraphKey(const QString &paragraphKey)
{
    // The last underscore is the separator, as the path may contain others: "my_book/c4.xhtml_12"
    // splits into "my_book/c4.xhtml" and 12.
    const qsizetype cut = paragraphKey.lastIndexOf(QLatin1Char('_'));
    return cut < 0 ? QString() : paragraphKey.left(cut);
}

std::optional<int> BookMentionOccurrence::paragraphIndexOfParagraphKey(const QString &paragraphKey)
{
    const qsizetype cut = paragraphKey.lastIndexOf(QLatin1Char('_'));
    if (cut < 0)
        return std::nullopt;
    bool ok = false;
    const int index = paragraphKey.mid(cut + 1).toInt(&ok);
    // An empty or non-numeric ending and a negative number count as no index.
    if (!ok || index < 0)
        return std::nullopt;
    return index;
}

BookMentionOccurrence BookMentionOccurrence::fromScannedRecord(const Book &book, const BookMentionRecord &record,
                                                               const QDateTime &now)
{
    return {book, chapterPathOfParagraphKey(record.paragraphNodeId), record,
            record.detectedAt.isValid() ? record.detectedAt : now};
}

QList<BookMentionOccurrence> BookMentionOccurrence::fromChapterResource(const Book &book, const QString &chapterPath,
                                                                        const std::optional<QString> &resourceValue,
                                                                        const QDateTime &resourceTime,
                                                                        const QDateTime &now)
{
    QList<BookMentionOccurrence> out;
    if (!resourceValue)
        return out;
    QList<BookMentionRecord> records;
    // Unreadable JSON gives an empty list, so one bad resource does not stop a caller that goes
    // through many chapters.
    try {
        records = BookMentionRecord::listFromJsonText(*resourceValue);
    } catch (const std::exception &) {
        return out;
    }
    for (const BookMentionRecord &record : std::as_const(records)) {
        // The record's own time comes first, then the resource's, and now when neither is valid.
        const QDateTime date =
            record.detectedAt.isValid() ? record.detectedAt : (resourceTime.isValid() ? resourceTime : now);
        out.append({book, chapterPath, record, date});
    }
    return out;
}
