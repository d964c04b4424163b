/*
 * Builds sample rows and sync records, reads back sync marks, and watches or breaks the SQL of a
 * connection. The builders derive their texts from the uuid and fix the rest, so a test states
 * only what it cares about. StatementLog and FailStatements both work through the connection's
 * statement hook and clear it when destroyed, so their lifetimes should not overlap on one
 * connection.
 */
#pragma once

#include "core/database/database_error.h"
#include "database/database_test_support.h"

#include <QDateTime>
#include <QStringList>

#include <functional>

// Shared helpers of the record-operation tests.

inline QDateTime at(qint64 unixSeconds)
{
    return QDateTime::fromSecsSinceEpoch(unixSeconds);
}

// Title and path follow from the uuid: "b1" gives "Title b1" and "/books/b1", so books with
// different uuids do not share them.
inline void addBook(AppDatabase &db, const QString &uuid, const QString &userId = QStringLiteral("guest"),
                    const std::optional<QString> &author = std::nullopt)
{
    db.insert(db.books(), BooksCompanion::insert(uuid, QStringLiteral("Title ") + uuid, QStringLiteral("/books/") + uuid,
                                                 QStringLiteral("epub"), {.author = author, .userId = userId}));
}

// A live highlight within a single node, from offset 2 to 9. The update time is 100 seconds after
// creation, so a mix-up of the two fields shows.
inline HighlightSyncRecord makeHighlight(const QString &uuid, const QString &bookUuid,
                                         const QString &userId = QStringLiteral("guest"))
{
    return HighlightSyncRecord{.uuid = uuid,
                               .userId = userId,
                               .bookUuid = bookUuid,
                               .contentId = QStringLiteral("OEBPS/ch1.xhtml"),
                               .type = QStringLiteral("highlight"),
                               .color = QStringLiteral("4294967040"),
                               .highlightedText = QStringLiteral("text of ") + uuid,
                               .startNodeId = QStringLiteral("OEBPS/ch1.xhtml_3"),
                               .startOffset = 2,
                               .endNodeId = QStringLiteral("OEBPS/ch1.xhtml_3"),
                               .endOffset = 9,
                               .createdAt = at(1'700'000'000),
                               .updateTime = at(1'700'000'100),
                               .isDeleted = false};
}

// contextJson has no default, so the caller has to choose between a text and null. Both times are
// equal here, unlike in makeHighlight.
inline DictionaryLookupSyncRecord makeLookup(const QString &uuid, const std::optional<QString> &contextJson,
                                             const QString &userId = QStringLiteral("guest"))
{
    return DictionaryLookupSyncRecord{.uuid = uuid,
                                      .userId = userId,
                                      .term = QStringLiteral("term ") + uuid,
                                      .sourceLanguage = QStringLiteral("ja"),
                                      .contextJson = contextJson,
                                      .createdAt = at(1'700'000'000),
                                      .updateTime = at(1'700'000'000),
                                      .isDeleted = false};
}

// Gives one entry per mark without removing repeats, so comparing the whole list also catches
// double marks. Expected lists must be sorted.
inline QStringList dirtyUuids(AppDatabase &db, const QString &syncType, const QString &userId)
{
    QStringList uuids;
    for (const auto &mark : db.select(db.syncDirtyRecords(), Where::eq(QStringLiteral("sync_type"), syncType)
                                                                 && Where::eq(QStringLiteral("user_id"), userId)))
        uuids << mark.uuid;
    uuids.sort();
    return uuids;
}

// Records the SQL of every statement the connection runs while it lives.
struct StatementLog
{
    explicit StatementLog(AppDatabase &db)
        : connection(db.connection())
    {
        // The hook keeps a pointer to this object, so the destructor has to remove it before the
        // list of statements goes away.
        connection.setStatementHook([this](const QString &sql) { statements << sql; });
    }
    ~StatementLog() { connection.setStatementHook({}); }
    // Counts statements, not occurrences: one that holds the text twice adds one.
    int countContaining(const QString &text) const
    {
        int n = 0;
        for (const QString &sql : statements)
            n += sql.contains(text, Qt::CaseInsensitive) ? 1 : 0;
        return n;
    }
    // Leading white space is skipped, so "  select 1" counts for "SELECT".
    int countStartingWith(const QString &verb) const
    {
        int n = 0;
        for (const QString &sql : statements)
            n += sql.trimmed().startsWith(verb, Qt::CaseInsensitive) ? 1 : 0;
        return n;
    }
    // A reference, so the database must outlive this object.
    SqliteConnection &connection;
    QStringList statements;
};

// Makes every statement whose SQL contains `text` fail while it lives.
struct FailStatements
{
    FailStatements(AppDatabase &db, const QString &text)
        : connection(db.connection())
    {
        // The text is captured by value and may be a temporary. The match is case-sensitive,
        // unlike the counts of StatementLog.
        connection.setStatementHook([text](const QString &sql) {
            if (sql.contains(text))
                throw DatabaseError(QStringLiteral("injected failure"));
        });
    }
    ~FailStatements() { connection.setStatementHook({}); }
    SqliteConnection &connection;
};
