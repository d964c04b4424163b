#pragma once

#include "features/book_mentions/book_mention_record.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppDatabase;

// The book mentions found in a chapter, kept per chapter version: in memory
// for the window and in the "chapter_resources" table (resource type
// "book_mentions", key "default") with the hash of the paragraph texts they
// were found in, so a changed chapter is detected again. The stored value is
// a JSON array of mention records (BookMentionRecord::toJson).
//
// One per window; the memory cache is keyed purely by (book, chapter,
// content hash).
class BookMentionResourceService
{
public:
    // SHA-256 (lower-case hex) of the paragraph texts in index order, each
    // preceded by its index, so moving text between paragraphs changes it.
    static QString contentHashForParagraphs(const QList<QPair<int, QString>> &paragraphTexts);

    // The mentions held in memory for that chapter version; never touches
    // the database.
    std::optional<QList<BookMentionRecord>> peekCached(const QString &bookUuid, const QString &chapterPath,
                                                      const QString &contentHash) const;
    // The stored mentions of that chapter version, none when nothing (or
    // another version) is stored; found mentions are cached afterwards.
    QCoro::Task<std::optional<QList<BookMentionRecord>>> getPersisted(QString bookUuid, QString chapterPath,
                                                                      QString contentHash, AppDatabase *database,
                                                                      QString userId);
    // Stores the mentions for that chapter version and caches them.
    QCoro::Task<> persist(QString bookUuid, QString chapterPath, QString contentHash, AppDatabase *database,
                          QList<BookMentionRecord> mentions, QString userId);

    static QString encode(const QList<BookMentionRecord> &mentions);
    // Records that cannot be read are left out.
    static QList<BookMentionRecord> decode(const QString &json);

private:
    static QString _cacheKey(const QString &bookUuid, const QString &chapterPath, const QString &contentHash);
    QHash<QString, QList<BookMentionRecord>> _cache;
};
