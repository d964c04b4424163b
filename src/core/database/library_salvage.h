#pragma once

#include "core/database/library_recovery.h"

#include <QString>

#include <functional>
#include <optional>

class SqliteConnection;

// Builds a new library file out of what can still be read of a damaged one.
//
// The damaged file is read page by page (SqlitePageReader, through its
// write-ahead log), never through SQLite's own b-tree code, which gives up
// on a whole table at its first bad page and on the whole file when the
// schema's pages are hit. So:
//  - the schema is read from the rows of sqlite_master that can be read;
//    where some of its pages are lost, its stray leaves are looked for and
//    the tables it no longer names are made from the program's own table
//    definitions; their rows are matched to columns by the orders the file
//    may store them in (StoredLayout: a migrated table keeps its older
//    columns first), never by today's order alone, and keep every column;
//  - each table's tree is read from its root, past the pages that fail;
//    table leaf pages that no tree reaches any more (their parent was lost,
//    or the table's schema row was) are given to the damaged table whose
//    columns their rows fit, so a lost interior page loses no row;
//  - every row is written with its rowid; where a broken unique index let
//    two rows share a key, the one changed last is kept (the later one in a
//    table that keeps no time of change);
//  - a table's rows that were lost are made again from the copies the
//    library keeps of them: a book lives in books, book_sync_records and
//    book_local_records, a highlight in highlight_sync_records and
//    annotations, so a book or highlight survives as long as one of its
//    rows does, with the same uuid (its highlights, notes, collection and
//    reading place stay attached);
//  - AUTOINCREMENT counters are carried over (never below the largest rowid
//    kept), the indexes are made again from their definitions, and the
//    file gets the damaged file's user_version, so the normal opening
//    migrates it as it would have the original;
//  - a part of the library is said to have lost entries only when, after
//    all that, a table of it still lacks rows: where SQLite can read one of
//    the table's unique indexes whole from the damaged file, its keys tell;
//    a table whose schema row was lost lacks none when every page of the
//    file is known for what it is and its leaves lost no cell.
// The new file is written whole, in one transaction, and synced to the disk
// before build() returns.
class LibrarySalvage
{
public:
    // Asked between the parts of a build (a leaf page of rows at a time);
    // true ends it at once.
    using StopRequested = std::function<bool()>;

    // Reads damagedPath and writes the new file at targetPath (which must
    // not exist). booksFolder is the folder of the books' own folders
    // (books/<uuid>/), where a book whose row is made again finds its file.
    // Throws DatabaseError (naming targetPath) when the new file cannot be
    // written, and one of SQLITE_INTERRUPT when stopRequested answered true;
    // the caller removes what was left of it. When nothing at all can be
    // read, answers schemaRead false and leaves no file.
    static LibraryRecovery build(const QString &damagedPath, const QString &targetPath, const QString &booksFolder,
                                 const StopRequested &stopRequested = {});

    // What a user reaches in a library file (books, live highlights and
    // notes of those books, collections, and the highlights and notes whose
    // book is missing), counted with connection; of one user when userId is
    // given, of all users otherwise.
    static LibraryRecovery countReachable(SqliteConnection &connection, const QString &userId = {});

    // A value of the settings table as far as the file at path can still be
    // read: through the schema, else on the settings' leaves wherever they
    // are (the schema's pages or the header lost); none when it cannot be
    // read or is not stored.
    static std::optional<QString> readSetting(const QString &path, const QString &key);

    // The title of the book uuid as far as the file at path can still be
    // read (its books row, else its sync record, wherever their pages
    // are); none when neither can be.
    static std::optional<QString> readBookTitle(const QString &path, const QString &uuid);

    // Sets the counts of recovery (books, highlights, notes, collections,
    // unattached notes) to those of userId's rows in the library at path;
    // leaves them as they were when it cannot be read.
    static void countFor(LibraryRecovery &recovery, const QString &path, const QString &userId);
};
