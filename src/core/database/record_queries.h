#pragma once

// Small query helpers shared by the record operations of AppDatabase
// (annotations, look-ups, embeddings, mentions, AI records, reading sessions,
// account hand-over). Every value is bound; SQL text comes from code only.

#include "core/database/query_row.h"
#include "core/database/table_descriptor.h"
#include "core/database/where.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

class AppDatabase;

namespace RecordQueries {

// Sync types of the dirty marks.
inline const QString kBookSync = QStringLiteral("book_sync");
inline const QString kHighlightSync = QStringLiteral("highlight_sync");
inline const QString kDictionaryLookupSync = QStringLiteral("dictionary_lookup_sync");
inline const QString kMentionedBookSync = QStringLiteral("mentioned_book_sync");

// A LIKE pattern that matches `text` anywhere, literally: "\", "%" and "_"
// are escaped with "\" (use with ESCAPE '\').
QString likeContainsPattern(const QString &text);

// "column" IN (...) over texts; an empty list matches nothing.
Where inTexts(const QString &column, const QStringList &values);

// SELECT of the table's columns with LIMIT ? OFFSET ? (both bound).
std::vector<QueryRow> selectPage(AppDatabase &db, const TableDescriptor &table, const Where &where,
                                 const QString &orderBy, qint64 limit, qint64 offset);

// SELECT COUNT(expression) under the filter; a missing result reads as 0.
qint64 count(AppDatabase &db, const TableDescriptor &table, const QString &expression, const Where &where);

// Marks (syncType, uuid, userId) dirty with markedAt = now; marking again
// only refreshes markedAt.
void markDirty(AppDatabase &db, const QString &syncType, const QString &uuid, const QString &userId,
               const QDateTime &now);

} // namespace RecordQueries
