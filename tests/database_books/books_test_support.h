/*
 * Fixtures and readers shared by the database tests for books. One builder makes a row to insert,
 * the row readers fetch it back by book uuid, and the op logs and dirty marks are flattened into
 * string lists so that one comparison checks both content and order. A hook on the executor
 * injects failures, and a recorder captures what a watched query emits.
 */
#pragma once

#include "database/database_test_support.h"

#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

inline const QString kGuest = QStringLiteral("guest");
inline const QString kUser = QStringLiteral("user-1");

inline QDateTime secs(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds);
}

// A fresh import's value holder: a book file under the documents folder.
inline BooksCompanion importedBook(const QString &uuid, BooksCompanion others = {})
{
    // An owner given by the caller wins; only an absent one falls back to the guest.
    if (!others.userId.present())
        others.userId = kGuest;
    return BooksCompanion::insert(uuid, QStringLiteral("Title ") + uuid,
                                  QStringLiteral("/docs/books/") + uuid + QStringLiteral("/book.epub"),
                                  QStringLiteral("epub"), others);
}

inline Book bookRow(AppDatabase &db, const QString &uuid)
{
    return db.selectSingle(db.books(), Where::eq(QStringLiteral("uuid"), uuid));
}

// Filters by uuid alone, so a test can check which user the row belongs to.
inline std::optional<BookSyncRecord> syncRow(AppDatabase &db, const QString &uuid)
{
    return db.selectSingleOrNull(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), uuid));
}

inline std::optional<BookLocalRecord> localRow(AppDatabase &db, const QString &uuid)
{
    return db.selectSingleOrNull(db.bookLocalRecords(), Where::eq(QStringLiteral("book_uuid"), uuid));
}

// Op logs of a book as "field=value" in the order they were written
// (rowid order), "null" for a null value.
inline QStringList opLogs(AppDatabase &db, const QString &bookUuid)
{
    QStringList result;
    for (const BookOpLog &log :
         db.select(db.bookOpLogs(), Where::eq(QStringLiteral("book_uuid"), bookUuid), QStringLiteral("rowid")))
        result << log.fieldName + QLatin1Char('=') + log.fieldValue.value_or(QStringLiteral("null"));
    return result;
}

// A mark reads as type/uuid/user, such as book_sync/a/user-1, sorted by these columns so that
// insertion order does not matter.
inline QStringList dirtyMarks(AppDatabase &db)
{
    QStringList result;
    for (const SyncDirtyRecord &mark : db.select(db.syncDirtyRecords(), {}, QStringLiteral("sync_type, uuid, user_id")))
        result << mark.syncType + QLatin1Char('/') + mark.uuid + QLatin1Char('/') + mark.userId;
    return result;
}

// Makes every statement whose SQL text contains `fragment` fail.
inline void failStatementsContaining(AppDatabase &db, const QString &fragment)
{
    // The fragment is captured by value because the hook outlives this call.
    db.executor().setStatementHook([fragment](const QString &sql) {
        if (sql.contains(fragment))
            throw DatabaseError(QStringLiteral("injected failure"));
    });
}

inline void clearStatementHook(AppDatabase &db)
{
    db.executor().setStatementHook({});
}

// Collects what a watched read delivers.
template <class T>
struct Recorder
{
    QObject context;
    std::vector<T> values;
    template <class Q>
    explicit Recorder(Q &query)
    {
        // The callback captures this, so the recorder must stay at its address; the QObject member
        // already rules out copying and moving.
        query.listen(&context, [this](const T &value) { values.push_back(value); });
    }
};
