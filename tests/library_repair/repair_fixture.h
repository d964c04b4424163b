#pragma once

// A library as the program writes it (books in their three tables, each
// highlight in two, collections, settings, reading history, saved look-ups)
// and what a test needs to know of it before it is damaged: every row of
// every table, and the leaf page each row lives on, read with SQLite's own
// dbstat. From that, a test knows which rows a page-by-page read can still
// find after it zeroed, cut or overwrote pages: those whose leaf page is
// untouched.

#include "core/database/sql_value.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

namespace repair_fixture {

// The tables the harness follows, and the columns that name a row across
// its copies (the uuid of a book, the id of a highlight).
inline const QStringList kTables{
    QStringLiteral("books"),
    QStringLiteral("book_sync_records"),
    QStringLiteral("book_local_records"),
    QStringLiteral("annotations"),
    QStringLiteral("highlight_sync_records"),
    QStringLiteral("setting_entries"),
    QStringLiteral("reading_session_records"),
    QStringLiteral("dictionary_lookup_sync_records"),
    QStringLiteral("book_name_extractions"),
};

struct TableRows
{
    // rowid -> the row's values, in column order.
    QMap<qint64, std::vector<SqlValue>> rows;
    // rowid -> the leaf page that holds it.
    QHash<qint64, int> leafOf;
    // Every page of the table's tree (interior and leaf).
    QSet<int> pages;
    QList<int> leaves;
};

// What the library held, table by table.
struct Snapshot
{
    QHash<QString, TableRows> tables;
    // The leaf page of the schema that holds each table's or index's row.
    QHash<QString, int> schemaLeafOf;
    // Every page of the schema's tree.
    QSet<int> schemaPages;
    // The AUTOINCREMENT counters (sqlite_sequence) and their pages.
    QHash<QString, qint64> counters;
    QSet<int> counterPages;
    int pageSize = 4096;
    int pageCount = 0;
};

// Sizes: enough that each big table spans several leaf pages under an
// interior root.
struct LibrarySize
{
    int books = 90;
    int highlights = 240;
    int sessions = 160;
    int lookups = 120;
    int mentions = 100;
};

// Writes the library at path (through AppDatabase, as the program does)
// and its books' files under booksFolder/<uuid>/. Everything is in the main
// file when it returns (no log beside it).
void makeLibrary(const QString &path, const QString &booksFolder, const LibrarySize &size = {});

// A library as users have them: made by the present version or by an older
// one (a script of tests/database/old_versions) and migrated by the present
// one; with its newest rows still in its log (a kill before a checkpoint),
// one of them on a page the log took from the free list; with rows deleted
// under secure_delete off, so that freed pages still hold them; or large.
struct LibraryKind
{
    const char *name;
    const char *oldVersion = nullptr;
    bool rowsInLog = false;
    bool deletedOnFreedPages = false;
    LibrarySize size = {};
};

inline void PrintTo(const LibraryKind &kind, std::ostream *out)
{
    *out << kind.name;
}

// Makes a library of kind as folder/quorvel.sqlite (with its -wal beside it
// when its rows are in the log) and its books under folder/books.
void makeLibraryOfKind(const QString &folder, const LibraryKind &kind);
// Copies the library of one folder (file and log) into another; its books'
// folder is linked.
void copyLibrary(const QString &from, const QString &to);
// Pages whose current copy is in the log beside path: those of its frames up
// to its last commit.
QSet<int> pagesInLog(const QString &path);
// The pages on the free list of the file at path, as its own header has it
// (not its log's).
QSet<int> freePagesOf(const QString &path);
QString bookUuid(int i);
// The source MD5 of book i, in its row and beside its file.
QString bookSourceMd5(int i);

Snapshot snapshot(const QString &path);

// Pages a damage made unreadable, and what it did.
struct Damage
{
    QSet<int> pages = {};
    // Everything from this page on is gone (a file cut short); 0 for none.
    int cutFrom = 0;
    // Rows a later row with the same key replaces (a broken unique index).
    QHash<QString, QSet<qint64>> replaced = {};
    // Nothing at all can be read.
    bool nothingReadable = false;
    // Pages whose current copy is in the log: a damage of the file does not
    // reach them.
    QSet<int> inLog = {};
};

void zeroPages(const QString &path, const QSet<int> &pages);
// Overwrites [from, from + length) with bytes of a fixed seed; answers the
// pages it touched.
QSet<int> scribble(const QString &path, qint64 from, qint64 length, quint32 seed);
// Cuts the file to fraction of its pages; answers the first page lost.
int cutTo(const QString &path, double fraction);
// Lets a second books row share the uuid of an existing one (a unique index
// that no longer holds its keys), then leaves the index as it was: answers
// the rowid of the later row.
qint64 duplicateBook(const QString &path, int ofBook);
// The same for a highlight's sync record, the later row an older copy of it
// (changed before the one it shares its uuid with).
qint64 duplicateHighlight(const QString &path, const QString &uuid);

// Whether a row survives the damage: its leaf page is readable.
bool readable(const TableRows &table, qint64 rowid, const Damage &damage);

// Every row of table in the file at path, by rowid.
QMap<qint64, std::vector<SqlValue>> rowsOf(const QString &path, const QString &table);
// The values of column of every row of table, as text (the uuids).
QSet<QString> keysOf(const QString &path, const QString &table, const QString &column,
                     const QString &condition = QStringLiteral("1"));
QString columnOf(const QString &table, const QString &column, const std::vector<SqlValue> &row, const QString &path);
// The same with the table's columns read once (columnsOf) for many rows.
QStringList columnsOf(const QString &path, const QString &table);
QString columnOf(const QStringList &columns, const QString &column, const std::vector<SqlValue> &row);

QByteArray fileBytes(const QString &path);
void writeBytes(const QString &path, const QByteArray &bytes);

} // namespace repair_fixture
