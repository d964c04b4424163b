#pragma once

#include "reader_stores/book_mention_record.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class AppDatabase;

// A chapter's mentions grouped by paragraph node id, as the widget builder
// takes them (EpubWidgetBuilderOptions::precomputedBookMentions).
using BookMentionsByParagraph = QHash<QString, QList<BookMentionRecord>>;

// The stored book mentions of each chapter version: a row of
// "chapter_resources" (type "book_mentions", key "default") per book,
// chapter and user, holding the JSON list of records and the content hash
// of the chapter's text they were found in; plus a memory cache of the
// grouped records keyed by "<bookUuid>::<chapterPath>::<contentHash>", so an
// edited chapter misses both.
//
// One per window engine. The cache is filled by persist() and by
// getPersisted(); it is never trimmed (a book has few chapters).
class BookMentionResourceService : public QObject
{
    Q_OBJECT
public:
    explicit BookMentionResourceService(QObject *parent = nullptr) : QObject(parent) {}

    // SHA-256 (lower-case hex) of the paragraph texts, each trimmed, in
    // ascending paragraph index order, joined by "\n".
    static QString contentHashForParagraphs(const QMap<int, QString> &paragraphs);
    static QString contentHashForParagraphs(const QList<QPair<int, QString>> &paragraphs);

    // The cached records of the chapter version, or none; never reads the
    // database.
    std::optional<BookMentionsByParagraph> peekCached(const QString &bookUuid, const QString &chapterPath,
                                                      const QString &contentHash) const;
    // The stored records of the chapter version (none when no row is stored
    // or the row was made for other text); found records are cached. A
    // malformed stored value throws (callers treat the chapter as unstored).
    QCoro::Task<std::optional<QList<BookMentionRecord>>> getPersisted(QString bookUuid, QString chapterPath,
                                                                      QString contentHash, AppDatabase *database,
                                                                      QString userId);
    // Caches the records and stores them as the chapter's resource,
    // replacing an older row. Database errors reach the caller.
    QCoro::Task<> persist(QString bookUuid, QString chapterPath, QString contentHash, AppDatabase *database,
                          QList<BookMentionRecord> records, QString userId);

    // The bracket mentions in a chapter's paragraphs (index → text), with
    // paragraph node ids "<chapterPath>_<index>", the book's own title left
    // out. 『』 count when any of the first 50 paragraphs holds kana. Pure:
    // safe to run off the UI thread.
    static QList<BookMentionRecord> detectFromParagraphs(const QString &chapterPath,
                                                         const QMap<int, QString> &paragraphs,
                                                         const std::optional<QString> &bookTitle);
    // Whether a chapter takes 『』 as title brackets: any of its first 50
    // paragraphs holds kana.
    static bool usesDoubleCornerBrackets(const QMap<int, QString> &paragraphs);
    // Forgets the cached records of every key that starts with prefix
    // (a chapter's: "<bookUuid>::<chapterPath>::"); answers how many.
    int removeCachedWithPrefix(const QString &prefix);
    static QString chapterCachePrefix(const QString &bookUuid, const QString &chapterPath);

    // Forgets the chapter's cached records and deletes its stored row.
    // Database errors reach the caller.
    void clear(const QString &bookUuid, const QString &chapterPath, AppDatabase *database, const QString &userId);
    // The same for every chapter of the book (the user's rows only).
    void clearForBook(const QString &bookUuid, AppDatabase *database, const QString &userId);

    // A mention's title key: leading 《『〈「"“” and trailing 》』〉」"“” cut
    // once from the text as given, then trimmed (the text itself when
    // nothing is left) and lower-cased. 《Book：Sub》 gives "book：sub".
    static QString titleKeyFor(const QString &text);

    // Records grouped by paragraph node id, each group in record order.
    static BookMentionsByParagraph groupByParagraph(const QList<BookMentionRecord> &records);
    static QString cacheKey(const QString &bookUuid, const QString &chapterPath, const QString &contentHash);
    // "<bookUuid>::<chapterPath>::<userId>::book_mentions::default"
    static QString rowId(const QString &bookUuid, const QString &chapterPath, const QString &userId);

private:
    QHash<QString, BookMentionsByParagraph> _cache;
};
